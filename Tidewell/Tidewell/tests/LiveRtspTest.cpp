// Live RTSP end to end, as an application sees it: the function API connects to the real
// GStreamer RTSP server over RTSP-over-TCP, and every delivered frame is decoded with libavcodec.
// Nothing in between is faked: option store, connection, RTSP streamer, TCP mode, container and
// H.264/HEVC parsers all run for real.
#include "Tidewell.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "LibraryClock.h"
#include "LiveRtspViewer.h"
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
