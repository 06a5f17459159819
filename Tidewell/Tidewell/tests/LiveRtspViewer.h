// The application side of a live RTSP test: a library instance with one connection to an RTSP
// mount, the statuses it reports and copies of the frames it delivers, and a decode of them all
// with libavcodec. Only the public function API is used.
#pragma once

#include "Tidewell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EventLog.h"
#include "TidewellImp.h"
#include "testpeers/AvDecodeCheck.h"
#include "testpeers/RtspServer.h"

namespace livertsp {

using namespace std::chrono_literals;
using testpeers::AvDecodeCheck;

constexpr auto kWait = 30s;
// Every codec the RTSP path can deliver (the application's own mask leaves some out).
constexpr std::uint32_t kAllMedia = 0xFF1F;

struct Status {
    std::uint32_t code;
    std::uintptr_t value1;
    std::uintptr_t value2;
};

struct Frame {
    std::uint32_t mediaType = 0;
    std::uint32_t frameType = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t headerLength = 0;
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
    std::uint32_t digitalInputs = 0;
    std::uint32_t digitalOutputs = 0;
    std::uint8_t localTime = 0;
    TMediaMotionWindow windows[3]{};
    std::uint16_t coordinates[3][4]{};
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> header;  // the frame header (audio: its frame size table)
};

// The application side: statuses and copies of the frames (the record is valid only during the
// callback).
class App {
public:
    static std::intptr_t onStatus(void* context, std::uint32_t code, std::uintptr_t value1, std::uintptr_t value2) {
        auto* app = static_cast<App*>(context);
        {
            // What the status points at is copied before the status shows, so a test that waited
            // for it finds the copy.
            std::lock_guard<std::mutex> lock(app->lock_);
            app->copyStatus(code, value1);
        }
        app->statuses_.add({code, value1, value2});
        // A wait for frames ends at a stop too; taking its lock first means it cannot miss it.
        { std::lock_guard<std::mutex> lock(app->lock_); }
        app->changed_.notify_all();
        return 0;
    }

    static std::intptr_t onMedia(void* context, TMediaDataPacketInfo* info) {
        auto* app = static_cast<App*>(context);
        Frame frame;
        frame.mediaType = info->mediaType;
        frame.frameType = info->frameType;
        frame.width = info->width;
        frame.height = info->height;
        frame.headerLength = info->headerLength;
        frame.seconds = info->seconds;
        frame.milliseconds = info->milliseconds;
        frame.digitalInputs = info->digitalInputs;
        frame.digitalOutputs = info->digitalOutputs;
        frame.localTime = info->localTime;
        for (int w = 0; w < 3; ++w) {
            frame.windows[w] = info->motionWindows[w];
            for (int c = 0; c < 4; ++c) {
                frame.coordinates[w][c] = info->windowCoordinates[w][c];
            }
        }
        frame.payload.assign(info->data + info->headerLength, info->data + info->headerLength + info->payloadLength);
        frame.header.assign(info->data, info->data + info->headerLength);
        std::lock_guard<std::mutex> lock(app->lock_);
        if (app->keepFrames_) {
            app->frames_.push_back(std::move(frame));
        }
        ++app->frameCount_;
        app->changed_.notify_all();
        return 0;
    }

    bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout = kWait) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, timeout, [&] { return frameCount_ >= count || stopped(); }) &&
               frameCount_ >= count;
    }
    bool waitFor(std::uint32_t code, std::size_t times = 1, std::chrono::milliseconds timeout = kWait) {
        return statuses_.waitFor(code, timeout, times);
    }
    std::size_t count(std::uint32_t code) { return statuses_.count(code); }
    std::vector<Status> statuses() { return statuses_.events(); }
    std::vector<std::uint32_t> codes() { return statuses_.codes(); }
    // The application texts of status 8, in order.
    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> lock(lock_);
        return texts_;
    }
    // The model names of status 31, in order.
    std::vector<std::string> models() {
        std::lock_guard<std::mutex> lock(lock_);
        return models_;
    }
    // The connection-information record of the last status 0 (empty before one).
    std::vector<std::uint32_t> connectionInfo() {
        std::lock_guard<std::mutex> lock(lock_);
        return connectionInfo_;
    }
    std::vector<Frame> frames() {
        std::lock_guard<std::mutex> lock(lock_);
        return frames_;
    }
    std::size_t frameCount() {
        std::lock_guard<std::mutex> lock(lock_);
        return frameCount_;
    }
    // Kept frames whose media type is in mask.
    std::size_t framesOf(std::uint32_t mask) {
        std::lock_guard<std::mutex> lock(lock_);
        std::size_t n = 0;
        for (const Frame& frame : frames_) {
            n += (frame.mediaType & mask) != 0 ? 1 : 0;
        }
        return n;
    }
    bool stopped() const { return statuses_.count(kTidewellStatusStopped) != 0; }
    void keepFrames(bool keep) {
        std::lock_guard<std::mutex> lock(lock_);
        keepFrames_ = keep;
    }
    std::string describe() {
        std::string text = "statuses:";
        for (const Status& s : statuses_.events()) {
            text +=
                " " + std::to_string(s.code) + "(" + std::to_string(s.value1) + "," + std::to_string(s.value2) + ")";
        }
        return text + ", frames: " + std::to_string(frameCount());
    }

private:
    // Keeps what a status points at, which is valid only during the callback. Under lock_.
    void copyStatus(std::uint32_t code, std::uintptr_t value1) {
        if (code == kTidewellStatusAppData) {
            const char* text = reinterpret_cast<const char*>(value1);
            texts_.emplace_back(text != nullptr ? text : "");
        }
        if (code == kTidewellStatusModelResolved) {
            const char* text = reinterpret_cast<const char*>(value1);
            models_.emplace_back(text != nullptr ? text : "");
        }
        if (code == kTidewellStatusConnected && value1 != 0) {
            const auto* words = reinterpret_cast<const std::uint32_t*>(value1);
            connectionInfo_.assign(words, words + kTidewellConnInfoWords);
        }
    }

    testsupport::EventLog<Status> statuses_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
    std::vector<std::string> texts_;
    std::vector<std::string> models_;
    std::vector<std::uint32_t> connectionInfo_;
    std::size_t frameCount_ = 0;
    bool keepFrames_ = true;
};

// One library instance and one connection to a mount of the server, over RTSP-over-TCP unless
// told otherwise. The model is one of the RTSP-only family unless told otherwise, so the
// connection needs no device probe; another model name
// from the table (a device of an older protocol, say) needs no probe either.
class Viewer {
public:
    Viewer(const testpeers::RtspServer& server, const std::string& mount, const char* password = "secret",
           std::int32_t mediaMode = 2, std::int32_t transport = kTidewellTransportTCP)
        : Viewer(server.port(), mount, password, mediaMode, transport) {}
    // port is both the device's HTTP port (tunnels go there) and its RTSP port.
    Viewer(std::uint16_t port, const std::string& mount, const char* password = "secret", std::int32_t mediaMode = 2,
           std::int32_t transport = kTidewellTransportTCP, const char* serverType = "Dunmore-QAK1") {
        EXPECT_EQ(
            Tidewell_Initial(&instance_, 8, &App::onStatus, &App::onMedia, kAllMedia, nullptr, kTidewellAPIVersion),
            kTidewellOk);
        EXPECT_EQ(Tidewell_CreateConnection(instance_, &connection_), kTidewellOk);
        TConnectionOption option{};
        option.serverType = serverType;
        option.host = "127.0.0.1";
        option.user = "admin";
        option.password = password;
        option.protocol = transport;
        option.mediaMode = mediaMode;
        option.port = port;
        option.statusCallback = &App::onStatus;
        option.mediaCallback = &App::onMedia;
        option.statusContext = &app;
        option.mediaContext = &app;
        option.flags = kTidewellOptPort | kTidewellOptMediaMode | kTidewellOptStatusCallback |
                       kTidewellOptMediaCallback | kTidewellOptStatusContext | kTidewellOptMediaContext;
        EXPECT_EQ(Tidewell_SetConnectionOption(connection_, &option), kTidewellOk);
        EXPECT_EQ(Tidewell_SetParameter(connection_, kTidewellParamRTSPPort, port, 0), kTidewellOk);
        EXPECT_EQ(Tidewell_SetURL(connection_, mount.c_str(), nullptr), kTidewellOk);
    }
    ~Viewer() {
        if (connection_ != nullptr) {
            Tidewell_Disconnect(connection_);
            Tidewell_DeleteConnection(instance_, &connection_);
        }
        auto* imp = static_cast<QNTR::TidewellImp*>(instance_);
        for (int i = 0; i < 500 && imp->deadCount() != 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        delete imp;
    }

    TTidewellConnection connection() const { return connection_; }
    QNTR::TidewellImp* imp() const { return static_cast<QNTR::TidewellImp*>(instance_); }
    // Deletes the connection as it stands (without a disconnect first).
    void deleteConnection() { EXPECT_EQ(Tidewell_DeleteConnection(instance_, &connection_), kTidewellOk); }
    // The device speaks HTTPS: the HTTP tunnel goes over TLS (set after the option record, which
    // would otherwise move the port to 443).
    void useHttps() { EXPECT_EQ(Tidewell_SetParameter(connection_, kTidewellParamHTTPS, 1, 0), kTidewellOk); }

    // Streams until `count` frames arrived, then disconnects and waits for the stop.
    std::vector<Frame> stream(std::size_t count) {
        EXPECT_EQ(Tidewell_Connect(connection_), kTidewellOk);
        EXPECT_TRUE(app.waitForFrames(count)) << app.describe();
        EXPECT_EQ(Tidewell_Disconnect(connection_), kTidewellOk);
        EXPECT_TRUE(app.waitFor(kTidewellStatusStopped)) << app.describe();
        return app.frames();
    }

    App app;

private:
    TTidewellHandle instance_ = nullptr;
    TTidewellConnection connection_ = nullptr;
};

// Decodes every frame in order; returns the checker for its counts.
std::unique_ptr<AvDecodeCheck> decodeAll(const std::vector<Frame>& frames, AvDecodeCheck::Codec codec) {
    auto check = std::make_unique<AvDecodeCheck>(codec);
    for (const Frame& frame : frames) {
        check->decode(frame.payload.data(), frame.payload.size());
    }
    check->flush();
    return check;
}

// The server started with --log-requests: it prints "REQUEST <METHOD> <path>" per request.
inline testpeers::RtspServerOptions loggingServer() {
    testpeers::RtspServerOptions options;
    options.extraArguments = {"--log-requests"};
    return options;
}

// How many requests of a method a logging server has seen so far.
inline std::size_t requestsSeen(testpeers::RtspServer& server, const std::string& method) {
    const std::string out = server.process().stdoutText();
    std::size_t count = 0;
    for (std::size_t at = 0; (at = out.find("REQUEST " + method + " ", at)) != std::string::npos; ++at) {
        ++count;
    }
    return count;
}

// Waits (up to 20 s: the server logs a request from its own thread, which a loaded machine may
// hold back well after the client has its reply) until a logging server has seen a request of
// the method.
inline bool waitForRequest(testpeers::RtspServer& server, const std::string& method) {
    for (int i = 0; i < 400 && requestsSeen(server, method) == 0; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    return requestsSeen(server, method) != 0;
}

}  // namespace livertsp
