// Live RTSP over UDP end to end, as an application sees it: the function API asks for the UDP
// transport, the GStreamer RTSP server sends RTP and RTCP to the client ports, and every
// delivered frame is decoded with libavcodec. Nothing in between is faked.
#include "Tidewell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Connection.h"
#include "LiveRtspViewer.h"
#include "UDPPortAllocator.h"
#include "UDPPortLock.h"
#include "UDPTestSupport.h"
#include "Worker.h"
#include "testpeers/RtspServer.h"

namespace {

using namespace std::chrono_literals;
using namespace livertsp;
using testpeers::AvDecodeCheck;

std::size_t requestsSeen(testpeers::RtspServer& server, const std::string& method) {
    const std::string out = server.process().stdoutText();
    std::size_t count = 0;
    for (std::size_t at = 0; (at = out.find("REQUEST " + method + " ", at)) != std::string::npos; ++at) {
        ++count;
    }
    return count;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The first pair the library's allocator will try next in this process.
std::uint16_t nextRtpPort() {
    using namespace QNTR::Network::RTSP;
    return static_cast<std::uint16_t>(kUDPFirstClientPort + UDPPortAllocator::instance().nextOffset());
}

// The client ports of the range this process holds now, less those it held before. Other test
// programs take ports of the same range at the same time, so which pair a session gets is found
// out, not foretold.
std::set<std::uint16_t> clientPortsTakenSince(const std::set<std::uint16_t>& before) {
    using namespace QNTR::Network::RTSP;
    std::set<std::uint16_t> taken;
    for (const std::uint16_t port :
         udptest::portsHeldByThisProcess(kUDPFirstClientPort, kUDPFirstClientPort + kUDPLastPairOffset + 1)) {
        if (before.count(port) == 0) {
            taken.insert(port);
        }
    }
    return taken;
}

std::set<std::uint16_t> clientPortsHeld() { return clientPortsTakenSince({}); }

class LiveRtspUdp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testpeers::RtspServerOptions options;
        options.extraArguments = {"--log-requests"};
        server_ = std::make_unique<testpeers::RtspServer>(options);
    }
    static void TearDownTestSuite() { server_.reset(); }
    static inline std::unique_ptr<testpeers::RtspServer> server_;
    udptest::UDPPortLock lock_;
};

// 300 frames of H.264 over UDP decode without a single error; the session took its client ports
// (so the API's transport reached the UDP mode), and a disconnect ends it with one TEARDOWN.
TEST_F(LiveRtspUdp, ThreeHundredFramesDecodeWithoutError) {
    const std::uint16_t first = nextRtpPort();
    const std::set<std::uint16_t> before = clientPortsHeld();
    const std::size_t teardowns = requestsSeen(*server_, "TEARDOWN");
    Viewer viewer(*server_, "/h264", "secret", 2, kTidewellTransportUDP);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(10)) << viewer.app.describe();
    const std::set<std::uint16_t> taken = clientPortsTakenSince(before);
    ASSERT_EQ(taken.size(), 2u) << "the video RTP and RTCP ports are the session's";
    const std::uint16_t rtp = *taken.begin();
    EXPECT_EQ(rtp % 2, 0) << rtp;
    EXPECT_GE(rtp, first) << "the allocator moves on from where it stood";
    EXPECT_EQ(*taken.rbegin(), rtp + 1);
    ASSERT_TRUE(viewer.app.waitForFrames(300)) << viewer.app.describe();
    ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
    EXPECT_TRUE(eventually([&] { return requestsSeen(*server_, "TEARDOWN") == teardowns + 1; }, 5s))
        << server_->process().stdoutText();

    std::vector<Frame> frames = viewer.app.frames();
    ASSERT_GE(frames.size(), 300u);
    frames.resize(300);
    EXPECT_EQ(frames.front().frameType, 0u) << "the stream starts at a key frame";
    for (const Frame& frame : frames) {
        ASSERT_EQ(frame.mediaType, kTidewellMediaH264);
    }
    const auto check = decodeAll(frames, AvDecodeCheck::Codec::H264);
    EXPECT_EQ(check->errors(), 0) << check->firstError();
    EXPECT_EQ(check->pictures(), 300) << "one picture per frame";
    EXPECT_EQ(viewer.app.count(kTidewellStatusConnected), 1u);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u) << viewer.app.describe();
    EXPECT_TRUE(clientPortsTakenSince(before).empty()) << "the client ports are given back after the stop";
}

// A connection with a Worker of its own, deleted while it streams: the instance keeps that Worker
// until it has written the TEARDOWN and closed the connection, instead of dropping the TEARDOWN
// with the Worker's queue; the monitor that frees the connection does not wait for it.
TEST_F(LiveRtspUdp, DeletedConnectionsOwnWorkerIsKeptUntilItEndedTheSession) {
    const std::size_t teardowns = requestsSeen(*server_, "TEARDOWN");
    Viewer viewer(*server_, "/h264", "secret", 2, kTidewellTransportUDP);
    ASSERT_EQ(Tidewell_SetParameter(viewer.connection(), kTidewellParamSharedWorker, 0, 0), kTidewellOk);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(10)) << viewer.app.describe();
    auto* connection = static_cast<QNTR::Connection*>(static_cast<QNTR::ITDWL2Connection*>(viewer.connection()));
    QNTR::Worker* worker = connection->getWorker();
    ASSERT_NE(worker, nullptr);
    ASSERT_NE(worker, viewer.imp()->sharedWorker());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    worker->post([released] { released.wait_for(30s); });
    viewer.deleteConnection();
    EXPECT_TRUE(eventually([&] { return viewer.imp()->retiredWorkerCount() == 1; }, 10s));
    EXPECT_EQ(requestsSeen(*server_, "TEARDOWN"), teardowns) << "the Worker was held";
    release.set_value();
    EXPECT_TRUE(eventually([&] { return requestsSeen(*server_, "TEARDOWN") == teardowns + 1; }, 10s))
        << server_->process().stdoutText();
    EXPECT_TRUE(eventually([&] { return viewer.imp()->retiredWorkerCount() == 0; }, 10s));
}

// The user's disconnect of a "Darwin" server type (a recording server) ends the session on the
// server as a camera's does: TEARDOWN, over UDP and over TCP, and one stop.
TEST_F(LiveRtspUdp, UserDisconnectOfADarwinServerSendsTeardown) {
    for (const std::int32_t transport : {kTidewellTransportUDP, kTidewellTransportTCP}) {
        SCOPED_TRACE(transport == kTidewellTransportUDP ? "UDP" : "TCP");
        const std::size_t teardowns = requestsSeen(*server_, "TEARDOWN");
        Viewer viewer(server_->port(), "/h264", "secret", 2, transport, "Darwin");
        viewer.app.keepFrames(false);
        ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
        ASSERT_TRUE(viewer.app.waitForFrames(10)) << viewer.app.describe();
        ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
        ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
        EXPECT_TRUE(eventually([&] { return requestsSeen(*server_, "TEARDOWN") == teardowns + 1; }, 5s))
            << server_->process().stdoutText();
        EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u) << viewer.app.describe();
    }
}

// Video then audio take a client port pair each; a pair in use is skipped whole.
TEST_F(LiveRtspUdp, VideoAndAudioTakeConsecutivePairsSkippingOneInUse) {
    const std::uint16_t first = nextRtpPort();
    // The first pair's RTP port is held here. Another test program may hold it for a moment
    // (each starts its allocator at the range's start), and could give it back just before this
    // session's allocator tries it: the test waits until the holder has it.
    std::optional<udptest::DatagramSocket> holder;
    ASSERT_TRUE(eventually(
        [&] {
            holder.emplace(first, "0.0.0.0");
            return holder->valid();
        },
        60s))
        << "port " << first << " stayed taken";
    const std::set<std::uint16_t> before = clientPortsHeld();
    Viewer viewer(*server_, "/h264pcmu", "secret", 3, kTidewellTransportUDP);
    viewer.app.keepFrames(false);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(60)) << viewer.app.describe();
    const std::set<std::uint16_t> taken = clientPortsTakenSince(before);
    EXPECT_EQ(taken.count(first + 1), 0u) << "the skipped pair's other half is not kept";
    ASSERT_EQ(taken.size(), 4u) << "two pairs, video's and audio's";
    const std::vector<std::uint16_t> ports(taken.begin(), taken.end());
    EXPECT_GT(ports[0], first + 1);
    EXPECT_EQ(ports[0] % 2, 0) << ports[0];
    EXPECT_EQ(ports[1], ports[0] + 1);
    EXPECT_EQ(ports[2] % 2, 0) << ports[2];
    EXPECT_EQ(ports[3], ports[2] + 1);
    ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
}

// With a 3 s session time-out the server drops a session it does not hear from after about
// 8 s; this one streams for 14 s and frames still come at the end.
TEST(LiveRtspUdpTimeout, SessionOutlivesTheServersTimeOut) {
    udptest::UDPPortLock lock;
    testpeers::RtspServerOptions options;
    options.sessionTimeoutSeconds = 3;
    options.extraArguments = {"--log-requests"};
    testpeers::RtspServer server(options);
    Viewer viewer(server, "/h264", "secret", 2, kTidewellTransportUDP);
    viewer.app.keepFrames(false);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(10)) << viewer.app.describe();
    std::this_thread::sleep_for(14s);
    const std::size_t before = viewer.app.frameCount();
    EXPECT_TRUE(viewer.app.waitForFrames(before + 25, 3s)) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 0u) << viewer.app.describe();
    // The keep-alive the server's Public lists, never the SET_PARAMETER some servers refuse.
    EXPECT_GE(requestsSeen(server, "GET-PARAMETER"), 4u);
    EXPECT_EQ(requestsSeen(server, "SET-PARAMETER"), 0u);
}

class LiveRtspUdpDigest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ =
            std::make_unique<testpeers::RtspServer>(testpeers::RtspServerOptions{.auth = testpeers::RtspAuth::digest});
    }
    static void TearDownTestSuite() { server_.reset(); }
    static inline std::unique_ptr<testpeers::RtspServer> server_;
    udptest::UDPPortLock lock_;
};

// A wrong password ends the attempt with one authentication failure and one stop.
TEST_F(LiveRtspUdpDigest, WrongPasswordGivesOneAuthFailureAndOneStop) {
    Viewer viewer(*server_, "/h264", "wrong", 2, kTidewellTransportUDP);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(viewer.app.count(kTidewellStatusAuthFailed), 1u) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u) << viewer.app.describe();
    EXPECT_EQ(viewer.app.frameCount(), 0u);
}

TEST_F(LiveRtspUdpDigest, RightPasswordStreams) {
    Viewer viewer(*server_, "/h264", "secret", 2, kTidewellTransportUDP);
    viewer.app.keepFrames(false);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(30)) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusAuthFailed), 0u);
}

}  // namespace
