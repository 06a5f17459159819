// Live RTSP end to end, as an application sees it: the function API connects to the real
// GStreamer RTSP server over RTSP-over-TCP, and every delivered frame is decoded with libavcodec.
// Nothing in between is faked: option store, connection, RTSP streamer, TCP mode, container and
// H.264/HEVC parsers all run for real.
#include "Tidewell.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LibraryClock.h"
#include "LiveRtspViewer.h"
#include "RTSPStopCodes.h"
#include "TCPMode.h"
#include "testpeers/RtspScriptServer.h"
#include "testpeers/RtspServer.h"

namespace {

using namespace std::chrono_literals;
using namespace livertsp;
using testpeers::AvDecodeCheck;

struct StreamCase {
    const char* name;
    const char* mount;
    std::uint32_t mediaType;
    AvDecodeCheck::Codec codec;
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.mount; }

class LiveRtsp : public ::testing::TestWithParam<StreamCase> {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<testpeers::RtspServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    static inline std::unique_ptr<testpeers::RtspServer> server_;
};

// 300 frames of each stream decode without a single error; the first is a key frame, each frame
// is one picture (four slices of /h264slices included), and the frame records carry the picture
// size the decoder finds.
TEST_P(LiveRtsp, ThreeHundredFramesDecodeWithoutError) {
    const StreamCase& c = GetParam();
    Viewer viewer(*server_, c.mount);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(300)) << viewer.app.describe();
    ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();

    std::vector<Frame> frames = viewer.app.frames();
    ASSERT_GE(frames.size(), 300u);
    frames.resize(300);
    EXPECT_EQ(frames.front().frameType, 0u) << "the stream starts at a key frame";
    std::size_t keys = 0;
    for (const Frame& frame : frames) {
        ASSERT_EQ(frame.mediaType, c.mediaType);
        keys += frame.frameType == 0 ? 1 : 0;
    }
    EXPECT_GE(keys, 2u) << "key frames recur (the server's key interval is well below 300)";

    const auto check = decodeAll(frames, c.codec);
    EXPECT_EQ(check->errors(), 0) << check->firstError();
    EXPECT_EQ(check->pictures(), 300) << "one picture per frame";
    for (const Frame& frame : frames) {
        if (frame.frameType == 0) {
            EXPECT_EQ(static_cast<int>(frame.width), check->width());
            EXPECT_EQ(static_cast<int>(frame.height), check->height());
        }
    }

    const std::vector<std::uint32_t> codes = viewer.app.codes();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes.front(), kTidewellStatusModelResolved);
    EXPECT_EQ(viewer.app.count(kTidewellStatusConnected), 1u);
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u);
}

INSTANTIATE_TEST_SUITE_P(Streams, LiveRtsp,
                         ::testing::Values(StreamCase{"H264", "/h264", kTidewellMediaH264, AvDecodeCheck::Codec::H264},
                                           StreamCase{"H264FourSlices", "/h264slices", kTidewellMediaH264,
                                                      AvDecodeCheck::Codec::H264},
                                           StreamCase{"H265", "/h265", kTidewellMediaH265, AvDecodeCheck::Codec::HEVC}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

class LiveRtspDigest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ =
            std::make_unique<testpeers::RtspServer>(testpeers::RtspServerOptions{.auth = testpeers::RtspAuth::digest});
    }
    static void TearDownTestSuite() { server_.reset(); }
    static inline std::unique_ptr<testpeers::RtspServer> server_;
};

TEST_F(LiveRtspDigest, RightPasswordStreams) {
    Viewer viewer(*server_, "/h264");
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(30)) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusAuthFailed), 0u);
}

// A wrong password ends the attempt with one authentication failure and one stop, and nothing
// retries behind the application's back.
TEST_F(LiveRtspDigest, WrongPasswordGivesOneAuthFailureAndOneStop) {
    Viewer viewer(*server_, "/h264", "wrong");
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
    std::this_thread::sleep_for(1s);  // a retry or a second report would show now
    EXPECT_EQ(viewer.app.count(kTidewellStatusAuthFailed), 1u) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u) << viewer.app.describe();
    EXPECT_EQ(viewer.app.frameCount(), 0u);
}

struct TransportCase {
    const char* name;
    std::int32_t transport;
};

void PrintTo(const TransportCase& c, std::ostream* out) { *out << c.name; }

class LiveRtspTeardown : public ::testing::TestWithParam<TransportCase> {};

// A user disconnect ends the RTSP session with TEARDOWN, once, and reports one stop.
TEST_P(LiveRtspTeardown, DisconnectSendsTeardown) {
    testpeers::RtspServer server(loggingServer());
    Viewer viewer(server.port(), "/h264", "secret", 2, GetParam().transport);
    viewer.app.keepFrames(false);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(10)) << viewer.app.describe();
    EXPECT_EQ(requestsSeen(server, "TEARDOWN"), 0u);
    ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
    EXPECT_TRUE(waitForRequest(server, "TEARDOWN")) << server.process().stdoutText();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(requestsSeen(server, "TEARDOWN"), 1u);
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u);
}

// Deleting a streaming connection without a disconnect first still ends the session properly.
TEST_P(LiveRtspTeardown, DeletingAStreamingConnectionSendsTeardown) {
    testpeers::RtspServer server(loggingServer());
    {
        Viewer viewer(server.port(), "/h264", "secret", 2, GetParam().transport);
        viewer.app.keepFrames(false);
        ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
        ASSERT_TRUE(viewer.app.waitForFrames(10)) << viewer.app.describe();
    }
    EXPECT_TRUE(waitForRequest(server, "TEARDOWN")) << server.process().stdoutText();
}

INSTANTIATE_TEST_SUITE_P(Transports, LiveRtspTeardown,
                         ::testing::Values(TransportCase{"TCP", kTidewellTransportTCP},
                                           TransportCase{"HTTPTunnel", kTidewellTransportHTTPTunnel}),
                         [](const ::testing::TestParamInfo<TransportCase>& info) {
                             return std::string(info.param.name);
                         });

// A user disconnect against a server that never answers the TEARDOWN, or has stopped reading
// what the client sends, still ends with exactly one stop, soon, and as a user disconnect: the
// stop the transport reports when its TEARDOWN is answered, never a streaming time-out.
struct UnansweredCase {
    const char* name;
    std::int32_t transport;
    bool readsNothing;       // the server reads nothing after PLAY (else: never answers TEARDOWN)
    std::int32_t stopValue;  // the transport's stop after an answered TEARDOWN
};

void PrintTo(const UnansweredCase& c, std::ostream* out) { *out << c.name; }

class LiveRtspUnansweredTeardown : public ::testing::TestWithParam<UnansweredCase> {};

TEST_P(LiveRtspUnansweredTeardown, DisconnectGivesOneStopWithinItsBound) {
    const UnansweredCase& c = GetParam();
    testpeers::RtspScriptServer server(
        {.packetIntervalMs = 10, .readNothingAfterPlay = c.readsNothing, .teardownUnanswered = !c.readsNothing});
    Viewer viewer(server.port(), "/live", "secret", 2, c.transport);
    viewer.app.keepFrames(false);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(50)) << viewer.app.describe();
    if (c.readsNothing) {
        // Receiver reports and the like fill what the kernel holds for the peer first.
        std::this_thread::sleep_for(1s);
    }
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped, 1, 20s)) << viewer.app.describe();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::printf("measured: %s: status 11 %lld ms after the disconnect\n", c.name, static_cast<long long>(took.count()));
    // The bound is a second and a half and the tick's second; the rest is room for a loaded machine.
    EXPECT_LT(took, 10s) << "the answer is not waited for past its bound";
    std::this_thread::sleep_for(2s);  // a second stop, or a time-out's, would show now
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusTimeOut), 0u) << viewer.app.describe();
    const std::vector<Status> seen = viewer.app.statuses();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().code, kTidewellStatusStopped);
    EXPECT_EQ(seen.back().value1, kTidewellStopStreamerStopped);
    EXPECT_EQ(seen.back().value2, static_cast<std::uintptr_t>(c.stopValue));
    if (!c.readsNothing) {
        EXPECT_EQ(server.requests("TEARDOWN").size(), 1u);
        // Nothing more goes to the server after its TEARDOWN: no receiver report follows it.
        const std::vector<testpeers::RtspScriptRecord> records = server.records();
        bool teardownSeen = false;
        std::size_t framesAfter = 0;
        for (const testpeers::RtspScriptRecord& r : records) {
            teardownSeen = teardownSeen || (r.what == "REQUEST" && r.method == "TEARDOWN");
            framesAfter += teardownSeen && r.what == "FRAME" ? 1 : 0;
        }
        EXPECT_EQ(framesAfter, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, LiveRtspUnansweredTeardown,
    ::testing::Values(
        UnansweredCase{"TCP", kTidewellTransportTCP, false, QNTR::Network::RTSP::kTCPStopEnded},
        UnansweredCase{"UDP", kTidewellTransportUDP, false, QNTR::Network::RTSP::kUDPStopNormal},
        UnansweredCase{"HTTPTunnel", kTidewellTransportHTTPTunnel, false, QNTR::Network::RTSP::kHTTPStopEnded},
        UnansweredCase{"TCPReadingNothing", kTidewellTransportTCP, true, QNTR::Network::RTSP::kTCPStopEnded},
        UnansweredCase{"HTTPTunnelReadingNothing", kTidewellTransportHTTPTunnel, true,
                       QNTR::Network::RTSP::kHTTPStopEnded}),
    [](const ::testing::TestParamInfo<UnansweredCase>& info) { return std::string(info.param.name); });

// An RTCP BYE from the server ends the stream: one stop, carrying the transport's BYE stop code.
TEST(LiveRtspBye, ByeEndsTheStreamWithItsStopCode) {
    testpeers::RtspScriptServer server({.senderReportEvery = 10, .byeAfter = 60});
    Viewer viewer(server.port(), "/live");
    viewer.app.keepFrames(false);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
    std::this_thread::sleep_for(500ms);
    const std::vector<Status> seen = viewer.app.statuses();
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u) << viewer.app.describe();
    EXPECT_EQ(seen.back().code, kTidewellStatusStopped);
    EXPECT_EQ(seen.back().value1, kTidewellStopStreamerStopped);
    EXPECT_EQ(seen.back().value2, static_cast<std::uintptr_t>(QNTR::Network::RTSP::kTCPStopBye));
    EXPECT_EQ(server.requests("TEARDOWN").size(), 0u) << "the server ended the session itself";
}

// Server failures mid-stream. Each test has a server of its own, since it stops it.
class LiveRtspServerLoss : public ::testing::Test {};

// A server that dies (its socket closed by the kernel) ends the stream with one stop.
TEST_F(LiveRtspServerLoss, KilledServerEndsTheStreamOnce) {
    testpeers::RtspServer server;
    Viewer viewer(server, "/h264");
    viewer.app.keepFrames(false);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(10)) << viewer.app.describe();
    ::kill(server.process().pid(), SIGKILL);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u) << viewer.app.describe();
}

// A server that stops sending without closing (frozen) is found by the streaming time-out:
// status 4, then status 11 with the streaming time-out reason.
TEST_F(LiveRtspServerLoss, SilentServerEndsAtTheStreamingTimeOut) {
    testpeers::RtspServer server;
    QNTR::Clock::ManualLibraryClock clock;
    Viewer viewer(server, "/h264");
    viewer.app.keepFrames(false);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(10)) << viewer.app.describe();
    ::kill(server.process().pid(), SIGSTOP);
    std::this_thread::sleep_for(500ms);  // what was in flight arrives
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 0u);
    for (int i = 0; i < 60 && viewer.app.count(kTidewellStatusStopped) == 0; ++i) {
        clock.advance(1000);
        std::this_thread::sleep_for(50ms);
    }
    ::kill(server.process().pid(), SIGCONT);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
    const std::vector<Status> seen = viewer.app.statuses();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2].code, kTidewellStatusTimeOut) << viewer.app.describe();
    EXPECT_EQ(seen.back().code, kTidewellStatusStopped);
    EXPECT_EQ(seen.back().value1, kTidewellStopStreamingTimeOut);
}

}  // namespace
