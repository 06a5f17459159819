// The RTSP streamer and the RTSP container parser against the scripted RTSP peer: a device whose
// SDP declares payload 96 twice (H265/90000, then H264/90000) over H.264 media is reported as a
// stream no parser takes (event 10 with the code and the payload type, once) instead of running
// silently, and the packets the parsers refuse are logged by the streamer with the host, the
// path and their RTP sequence.
#include "StreamerQNTRRTSP.h"

#include "PacketParserJask.h"
#include "StreamerTestSupport.h"
#include "TidewellLog.h"
#include "Worker.h"
#include "testpeers/RtspScriptServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace streamer_test;
using QNTR::StreamerQNTRRTSP;
namespace rtsp = QNTR::Network::RTSP;

// The library's log lines, kept while the object lives (written on the Worker).
class LogLines {
public:
    LogLines() {
        std::lock_guard lock(mutex());
        lines().clear();
        previous_ = TidewellLog_SetHook(&LogLines::hook);
    }
    ~LogLines() { TidewellLog_SetHook(previous_); }

    static std::vector<std::string> containing(const std::string& text) {
        std::lock_guard lock(mutex());
        std::vector<std::string> out;
        for (const std::string& line : lines()) {
            if (line.find(text) != std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }

private:
    static void hook(const char*, int, const char* format, va_list args) {
        char buffer[512];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        std::lock_guard lock(mutex());
        lines().emplace_back(buffer);
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    TidewellLogHook previous_ = nullptr;
};

// One streamer on its own Worker feeding a real RTSP container parser.
struct Session {
    QNTR::Worker worker{true};
    StatusRecorder status;
    QNTR::t_PacketParserCreateInfo info{};
    std::unique_ptr<QNTR::PacketParserJask> parser;
    std::atomic<int> frames{0};
    std::unique_ptr<StreamerQNTRRTSP> streamer;

    explicit Session(std::uint16_t port) {
        info.streamType = QNTR::eStreamer_QNTRRTSP;
        parser = std::make_unique<QNTR::PacketParserJask>(&info);
        parser->initialize(0);
        parser->setEventCallback(status.callback());  // as the connection does: one status path
        parser->setMediaCallback([this](QNTR::IBlock*) { ++frames; });
        QNTR::IStreamer* out = nullptr;
        EXPECT_EQ(QNTR::StreamerQNTRRTSP_Create(&out, createInfo(&worker, status)), 0);
        streamer.reset(static_cast<StreamerQNTRRTSP*>(out));
        EXPECT_EQ(streamer->setOptions(streamOptions(port, "/scripted", rtsp::kRTSPMediaVideo)), 0);
        EXPECT_EQ(streamer->setPacketParser(parser.get()), 0);
    }
    ~Session() { streamer.reset(); }  // before the parser and the Worker it uses
};

TEST(StreamerScriptedSDP, AVideoPayloadTypeNoParserTakesIsReportedOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> rtpmaps;
        bool frames;
    };
    const Case cases[] = {
        {"one H264 declaration: frames, no report", {}, true},
        {"96 declared H265 then H264 over H.264 media: reported, no frame", {"H265/90000", "H264/90000"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log;
        testpeers::RtspScriptServer server({.packetIntervalMs = 10, .videoRtpmaps = c.rtpmaps});
        Session s(server.port());
        ASSERT_EQ(s.streamer->connect(), 0);
        ASSERT_TRUE(s.status.waitFor(QNTR::eOnConnected, 20s)) << "no packet came";
        // Long enough for many packets either way.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline &&
               (c.frames ? s.frames.load() < 20 : s.status.count(QNTR::eOnOtherError) == 0)) {
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(300ms);  // more packets of the same payload type
        s.streamer->disconnect(QNTR::kStreamerDisconnectUser);
        ASSERT_TRUE(s.status.waitFor(QNTR::eOnStopped, 10s));

        const auto errors = s.status.only({QNTR::eOnOtherError});
        if (c.frames) {
            EXPECT_GE(s.frames.load(), 20);
            EXPECT_TRUE(errors.empty());
            EXPECT_TRUE(LogLines::containing("RTP packet refused").empty());
        } else {
            EXPECT_EQ(s.frames.load(), 0);
            ASSERT_EQ(errors.size(), 1u) << "once, however many packets came";
            EXPECT_EQ(errors[0].a, kTidewellErrorUnsupportedCodec);
            EXPECT_EQ(errors[0].b, 96u);
            EXPECT_EQ(s.status.count(QNTR::eOnStopped), 1) << "reported, not stopped by it";
            // Each refused packet is logged where the connection is known: host, path and the
            // packet's RTP sequence.
            const auto refused = LogLines::containing("RTP packet refused (payload type not in the SDP), sequence ");
            ASSERT_GE(refused.size(), 2u);
            EXPECT_NE(refused[0].find("127.0.0.1-/scripted"), std::string::npos) << refused[0];
            EXPECT_NE(refused[0], refused[1]) << "each line names its own sequence";
        }
    }
}

}  // namespace
