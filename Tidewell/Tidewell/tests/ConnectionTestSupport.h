// Test doubles for the connection tests: a streamer and a packet parser registered through the
// factories, a probe client answered by the test, frames in pooled blocks, and a recorder of the
// statuses and frames the application receives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Connection.h"
#include "EventLog.h"
#include "IStreamer.h"
#include "MediaBlock.h"
#include "PacketParser.h"
#include "ProbeClient.h"
#include "Tidewell.h"

namespace QNTR::TestSupport {

// One status as the application saw it.
struct SeenStatus {
    std::uint32_t code;
    std::uintptr_t value1;
    std::uintptr_t value2;
    std::vector<std::uint32_t> words;  // status 0: the connection-information record
    std::string text;                  // status 31: the model name
};

// What one connection's application received. Thread-safe; the callbacks are plain functions
// with the recorder as context.
class Recorder {
public:
    static std::intptr_t statusCallback(void* context, std::uint32_t code, std::uintptr_t value1,
                                        std::uintptr_t value2);
    static std::intptr_t mediaCallback(void* context, TMediaDataPacketInfo* info);

    std::vector<SeenStatus> statuses() const;
    std::vector<std::uint32_t> codes() const;
    std::vector<std::uint32_t> frames() const;  // frameCount field of each frame taken (its tag)
    std::vector<TMediaDataPacketInfo> frameRecords() const;
    std::size_t count(std::uint32_t code) const;
    // Waits (real time, at most timeoutMs) until `code` has been seen `times` times.
    bool waitFor(std::uint32_t code, std::size_t times = 1, int timeoutMs = 5000) const;
    bool waitForFrames(std::size_t frames, int timeoutMs = 5000) const;

    // Results handed back to the library.
    std::atomic<std::intptr_t> transportAnswer{0};  // status 5
    std::atomic<std::intptr_t> mediaTypeAnswer{0};  // status 13
    std::atomic<bool> busy{false};                  // media callback answers 0x60002
    std::atomic<int> throwOnFrameTag{-1};           // media callback throws for this tag
    // Runs inside the callbacks (after recording), e.g. to block or to call the API back.
    std::function<void(std::uint32_t code)> onStatus;
    std::function<void(std::uint32_t tag)> onFrame;

private:
    testsupport::EventLog<SeenStatus> statuses_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::uint32_t> frames_;
    std::vector<TMediaDataPacketInfo> records_;
};

// A streamer that records what the connection asks of it. Events and frames are raised by the
// test (on the test thread, or posted to the Worker when `postToWorker` is set).
class FakeStreamer final : public IStreamer {
public:
    explicit FakeStreamer(const t_StreamerCreateInfo& info);
    ~FakeStreamer() override;

    int setOptions(const t_StreamerOption& options) override;
    int setDataCallback(StreamerDataCallback callback) override;
    int setPacketParser(PacketParser* parser) override;
    int connect() override;
    int pause() override;
    int resume() override;
    int setScale(float scale) override;
    int disconnect(int reason) override;
    int pauseReceive() override;
    int resumeReceive() override;
    int customPlay(const t_StreamerCustomPlay& block) override;

    // Raises an event as the streamer would.
    void event(e_streamer_status code, std::uintptr_t a = 0, std::uintptr_t b = 0) { raise(code, a, b); }
    // Event 0 with a stream-information record.
    void connected(std::uint32_t mediaFlags, std::uint32_t videoCodec, std::uint32_t audioCodec,
                   std::uint32_t streamerValue = 0, std::uint32_t extra = 0);

    t_StreamerCreateInfo info;
    t_StreamerOption options;
    PacketParser* parser = nullptr;
    std::atomic<int> connects{0};
    std::atomic<int> pauses{0};
    std::atomic<int> resumes{0};
    std::atomic<int> pauseReceives{0};
    std::atomic<int> resumeReceives{0};
    std::vector<int> disconnects;  // reasons
    std::vector<float> scales;
    std::vector<t_StreamerCustomPlay> customPlays;
    int connectResult = 0;
    int pauseReceiveResult = -1;  // -1: socket reading cannot be paused
    // When set, disconnect posts eOnStopped (stop value 0) to the Worker.
    bool stopOnDisconnect = false;
    // Runs first in the destructor (which also reads the option records it was given, so that
    // a streamer outliving its connection's option shows up under AddressSanitizer).
    std::function<void()> onDestroy;

private:
    t_StreamInformation streamInfo_{};
    std::shared_ptr<std::mutex> alive_;  // serialises posted handlers with destruction
    std::shared_ptr<bool> destroyed_;
};

// A parser that hands frames and events to the connection as a real parser would.
class FakeParser final : public PacketParser {
public:
    explicit FakeParser(const t_PacketParserCreateInfo& info) : info(info) {}
    ~FakeParser() override;

    int setAppData(const char*, std::uint32_t) override { return 0; }
    int getVideoFrameCount(std::int32_t* count) override {
        *count = 0;
        return 0;
    }
    int getAudioFrameCount(std::int32_t* count) override {
        *count = 0;
        return 0;
    }

    // Hands one finished frame to the connection (the plain callback takes precedence).
    void emitFrame(IBlock* block);
    void emitEvent(e_streamer_status code, std::uintptr_t a = 0, std::uintptr_t b = 0);
    int requestBuffer(std::uint8_t** buffer, std::uint32_t* size);

    t_PacketParserCreateInfo info;
    static std::atomic<int> live;
};

// Frames in pooled blocks laid out as the parsers lay them out (preamble, frame record, parameter
// sets, extension, frame). `tag` goes into frameCount so that tests can follow each frame.
class FramePool {
public:
    FramePool();
    ~FramePool();
    // A block with one reference (the parser's); the caller releases it after emitting.
    IBlock* make(std::uint32_t mediaType, std::uint32_t tag, std::uint32_t frameType = 0,
                 std::uint32_t payloadLength = 16);

private:
    std::shared_ptr<Buffer> pool_;
};

// Registers the fake streamer for every stream type and the fake parser for every family while it
// lives, and keeps the streamers it made.
class FakeDevice {
public:
    FakeDevice();
    ~FakeDevice();

    FakeStreamer* streamer(std::size_t index = static_cast<std::size_t>(-1)) const;  // default: the newest
    std::size_t streamerCount() const;
    FakeParser* parser() const;
    // Stops building streamers (start fails), or builds them again.
    void setBuildStreamers(bool build);
    // Disconnect reasons of every streamer, in order (they outlive the streamers).
    std::vector<int> disconnectReasons() const;
    std::atomic<bool> postToWorker{false};
    std::atomic<int> destroyedStreamers{0};
    // Runs inside every streamer's connect() (on the thread that starts the attempt), e.g. to
    // raise the stop of a streamer that learns its end before connect() returns.
    std::function<void(FakeStreamer&)> onConnect;

private:
    friend class FakeStreamer;
    friend class FakeParser;
    mutable std::mutex lock_;
    std::vector<FakeStreamer*> streamers_;  // owned by the connections; cleared on destruction
    std::vector<int> disconnectReasons_;
    FakeParser* parser_ = nullptr;
    std::atomic<bool> build_{true};
};

extern FakeDevice* g_device;

// A probe client answered by the test: it keeps the last request.
class FakeProbeClient final : public ProbeClient {
public:
    struct Shared {
        std::mutex lock;
        std::vector<std::string> paths;
        ResponseCallback callback;
        int disconnects = 0;
    };
    explicit FakeProbeClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    int connect(const std::string&, const std::string&, const std::string&, std::uint16_t) override { return 0; }
    int disconnect() override;
    int asyncRequest(const std::string& path, ResponseCallback callback,
                     const Network::HTTP::t_httprequest_option& options) override;

    // Answers the pending request; false when there is none.
    static bool respond(const std::shared_ptr<Shared>& shared, std::uint32_t status, const std::string& body);

private:
    std::shared_ptr<Shared> shared_;
};

// A zeroed option record for a server type and host, with the application's usual flags.
TConnectionOption makeOption(const char* serverType, const char* host, Recorder* recorder);

}  // namespace QNTR::TestSupport
