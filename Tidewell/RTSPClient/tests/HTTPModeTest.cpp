// The HTTP-tunnel mode through the client handle: against GStreamer's RTSP server, which serves
// the tunnel on its RTSP port (plain and Digest), and against the scripted tunnel device
// (testpeers/rtsp_tunnel_fixture.py) for the cuts of the byte stream and the refusals, and
// against the scripted RTSP peer's tunnel for a flood of sender reports.
#include "HTTPMode.h"
#include "LogCapture.h"
#include "ModeSession.h"
#include "RTSPClient.h"
#include "RTSPTunnelInfo.h"
#include "Worker.h"
#include "testpeers/PeerProcess.h"
#include "testpeers/RtspScriptServer.h"
#include "testpeers/RtspServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace QNTR::Network::RTSP;

using tunnelmode::Event;
using tunnelmode::Session;

std::size_t linesSeen(testpeers::PeerProcess& process, const std::string& line) {
    const std::string out = process.stdoutText();
    std::size_t count = 0;
    for (std::size_t at = 0; (at = out.find(line, at)) != std::string::npos; ++at) {
        ++count;
    }
    return count;
}

bool waitForLine(testpeers::PeerProcess& process, const std::string& line, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (linesSeen(process, line) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
    }
    return linesSeen(process, line) != 0;
}

constexpr auto kStart = 10s;

// --- the tunnel description ---

TEST(RTSPTunnelInfo, DescribesTheRtspTunnel) {
    RTSPTunnelInfo info(nullptr, 0, {}, "/live.sdp", 2);
    EXPECT_EQ(info.useTunnelHeaders(), 1);
    EXPECT_EQ(info.postType(), 2);
    EXPECT_STREQ(info.path(), "/live.sdp");
    EXPECT_STREQ(info.contentType(), "application/x-rtsp-tunnelled");
    EXPECT_EQ(info.needsReplyCheck(), 0) << "the first data is RTSP already: the tunnel opens on the POST";
    EXPECT_EQ(info.checkReply(nullptr, 0), 1);
    const std::uint8_t reply[] = "RTSP/1.0 200 OK\r\n";
    EXPECT_EQ(info.checkReply(reply, sizeof reply - 1), 1);
}

TEST(RTSPTunnelInfo, PostTypesOutsideTheThreeKindsBecomeTheLongLivedPost) {
    const struct {
        std::int32_t given;
        std::int32_t kept;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {7, 0}, {-1, 0}};
    for (const auto& c : cases) {
        RTSPTunnelInfo info(nullptr, 0, {}, "/p", c.given);
        EXPECT_EQ(info.postType(), c.kept) << c.given;
    }
}

// --- against GStreamer's RTSP server ---

class HTTPModeGStreamer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<testpeers::RtspServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    static inline std::unique_ptr<testpeers::RtspServer> server_;
};

TEST_F(HTTPModeGStreamer, VideoAndAudioArriveOnTheirOwnChannels) {
    Session s(server_->port(), "/h264pcmu", kRTSPMediaVideo | kRTSPMediaAudio);
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitForType(96, 50, kStart)) << "H.264";
    ASSERT_TRUE(s.recorder.waitForType(0, 20, kStart)) << "PCMU";
    EXPECT_TRUE(s.recorder.stops().empty());
    EXPECT_EQ(s.mode()->state(), kHTTPStateStreaming);
}

// The long-lived POST and one POST per message on a new connection. (GStreamer reads one POST
// per connection as the whole stream, so the kept-open kind, whose second POST header would be
// read as Base64, is not for it.)
TEST_F(HTTPModeGStreamer, BothPostKindsItAcceptsCarryTheSession) {
    for (const std::int32_t postType : {0, 1}) {
        SCOPED_TRACE(postType);
        Session s(server_->port(), "/h264", kRTSPMediaVideo);
        s.option.tunnelPostType = postType;
        ASSERT_EQ(s.connect(), 0);
        EXPECT_TRUE(s.recorder.waitForType(96, 30, kStart)) << "post type " << postType;
    }
}

TEST_F(HTTPModeGStreamer, StopWithAReasonIsReportedOnce) {
    Session s(server_->port(), "/h264", kRTSPMediaVideo);
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitForPackets(10, kStart));
    EXPECT_EQ(s.client->stopStreaming(3), 0);
    EXPECT_EQ(s.client->stopStreaming(1), 0);
    std::this_thread::sleep_for(300ms);  // the closed tunnel's own reports come meanwhile
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].code, eRTSPEventStopped);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kHTTPStopReason3));
}

TEST_F(HTTPModeGStreamer, NormalStopSendsTeardownAndEndsOnItsReply) {
    Session s(server_->port(), "/h264", kRTSPMediaVideo);
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitForPackets(10, kStart));
    EXPECT_EQ(s.client->stopStreaming(0), 0);
    ASSERT_TRUE(s.recorder.waitForStop(5s));
    std::this_thread::sleep_for(300ms);
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kHTTPStopEnded)) << "the TEARDOWN's 200 ended it";
}

TEST_F(HTTPModeGStreamer, ActionsKeepTheStream) {
    Session s(server_->port(), "/h264", kRTSPMediaVideo);
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitForPackets(10, kStart));
    // GStreamer refuses the force-I-frame OPTIONS header it does not know, or answers it: either
    // way the stream goes on.
    t_RTSPStreamAction action{};
    action.action = eRTSPActionForceIFrame;
    EXPECT_EQ(s.client->streamingAction(action), 0);
    action.action = eRTSPActionSetFrameRate;
    action.level = 3;
    EXPECT_EQ(s.client->streamingAction(action), 0);
    const std::size_t before = s.recorder.packetCount();
    EXPECT_TRUE(s.recorder.waitForPackets(before + 30, kStart));
    EXPECT_TRUE(s.recorder.stops().empty());
}

TEST(HTTPModeGStreamerDigest, RightPasswordStreamsWrongOneFailsOnce) {
    testpeers::RtspServer server({.auth = testpeers::RtspAuth::digest});
    {
        Session s(server.port(), "/h264", kRTSPMediaVideo, "secret");
        ASSERT_EQ(s.connect(), 0);
        EXPECT_TRUE(s.recorder.waitForPackets(10, kStart));
        EXPECT_TRUE(s.recorder.stops().empty());
    }
    Session s(server.port(), "/h264", kRTSPMediaVideo, "wrong");
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitForStop(5s));
    std::this_thread::sleep_for(500ms);
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].code, eRTSPEventAuthFailed);
    EXPECT_EQ(s.recorder.packetCount(), 0u);
}

// The first DESCRIBE with Basic credentials at once (preset 1) needs no challenge.
TEST(HTTPModeGStreamerBasic, PresetOneSendsBasicAtOnce) {
    testpeers::RtspServer server({.auth = testpeers::RtspAuth::basic});
    Session s(server.port(), "/h264", kRTSPMediaVideo, "secret");
    s.option.authenticationPreset = 1;
    ASSERT_EQ(s.connect(), 0);
    EXPECT_TRUE(s.recorder.waitForPackets(10, kStart));
    EXPECT_TRUE(s.recorder.stops().empty());
}

// --- against the scripted tunnel device ---

testpeers::PeerProcess startFixture(const std::string& scenario) {
    return testpeers::PeerProcess({testpeers::python(), testpeers::peerScript("rtsp_tunnel_fixture.py"), "--scenario",
                                   scenario, "--lifetime", "60"});
}

// Frames cut at the tunnel's read size and around it, split across writes, after the PLAY reply
// in the same write, each delivered once and whole; a frame on a channel nobody set up is
// skipped; a refused action leaves the stream going; TEARDOWN ends it.
TEST(HTTPModeTunnelStream, EveryCutOfTheStreamGivesWholePackets) {
    testpeers::PeerProcess fixture = startFixture("stream");
    Session s(fixture.port(), "/live", kRTSPMediaVideo);
    ASSERT_EQ(s.connect(), 0);
    const std::vector<std::int32_t> expected = {100, 1596, 1597, 700, 900, 5000};
    ASSERT_TRUE(s.recorder.waitForPackets(expected.size(), kStart)) << fixture.stderrText();
    ASSERT_TRUE(waitForLine(fixture, "FRAMES SENT"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(s.recorder.lengths(), expected);
    EXPECT_TRUE(s.recorder.stops().empty()) << "the frame on channel 9 is no reason to stop";
    EXPECT_GE(s.recorder.count(eRTSPEventActionAccepted), 1) << "the PLAY's 200";

    t_RTSPStreamAction action{};
    action.action = eRTSPActionForceIFrame;
    EXPECT_EQ(s.client->streamingAction(action), 0);
    ASSERT_TRUE(s.recorder.waitForPackets(expected.size() + 1, 5s)) << "the stream goes on after a 551";
    EXPECT_EQ(s.recorder.lengths().back(), 321);
    EXPECT_TRUE(s.recorder.stops().empty());

    EXPECT_EQ(s.client->stopStreaming(0), 0);
    ASSERT_TRUE(s.recorder.waitForStop(5s));
    EXPECT_EQ(linesSeen(fixture, "REQUEST TEARDOWN"), 1u);
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kHTTPStopEnded));
}

// Deleting the client right after a normal stop still gets the TEARDOWN written.
TEST(HTTPModeTunnelStream, DestroyRightAfterStopStillSendsTeardown) {
    testpeers::PeerProcess fixture = startFixture("stream");
    Session s(fixture.port(), "/live", kRTSPMediaVideo);
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitForPackets(1, kStart));
    EXPECT_EQ(s.client->stopStreaming(0), 0);
    s.destroy();
    EXPECT_TRUE(waitForLine(fixture, "REQUEST TEARDOWN"));
    EXPECT_LE(s.recorder.stops().size(), 1u);
}

// A Worker too busy to write the TEARDOWN while the client is deleted: the destructor waits for
// nothing, and the TEARDOWN still goes out on the tunnel when the Worker gets to it.
TEST(HTTPModeTunnelStream, DestroyWhileTheWorkerIsBusyStillSendsTeardown) {
    testpeers::PeerProcess fixture = startFixture("stream");
    Session s(fixture.port(), "/live", kRTSPMediaVideo);
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitForPackets(1, kStart));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    s.worker.post([released] { released.wait_for(30s); });
    s.destroy();
    EXPECT_EQ(linesSeen(fixture, "REQUEST TEARDOWN"), 0u) << "the Worker was held";
    release.set_value();
    EXPECT_TRUE(waitForLine(fixture, "REQUEST TEARDOWN"));
}

// Every refusal before streaming reaches the owner once, as what it is, and at once. The log
// says it at error level unless it refuses the transport only (the owner then rolls over to the
// next one, which is no failure).
struct Refusal {
    const char* scenario;
    std::uint64_t event;
    std::uint64_t stopCode;
    std::uint64_t extra;
    bool failure = true;
};

class HTTPModeRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(HTTPModeRefusal, IsReportedOnceWithItsOwnStatus) {
    const Refusal& r = GetParam();
    testpeers::PeerProcess fixture = startFixture(r.scenario);
    testsupport::LogCapture log;
    Session s(fixture.port(), "/live", kRTSPMediaVideo, "secret");
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitForStop(5s)) << "no waiting for the connection's time-out";
    std::this_thread::sleep_for(500ms);  // a second report would show now
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].code, r.event);
    EXPECT_EQ(stops[0].value, r.stopCode);
    EXPECT_EQ(stops[0].extra, r.extra);
    EXPECT_EQ(s.mode()->state(), kHTTPStateStopped);
    EXPECT_EQ(!log.linesUpTo(QNTR::Log::kError).empty(), r.failure) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Tunnel, HTTPModeRefusal,
    ::testing::Values(Refusal{"get401", eRTSPEventAuthFailed, 120, 0},
                      Refusal{"get503", eRTSPEventServiceUnavailable, 123, 0},
                      Refusal{"post401", eRTSPEventAuthFailed, 120, 0},
                      Refusal{"post503", eRTSPEventServiceUnavailable, 123, 0},
                      // A device without the tunnel refuses the transport, not the stream: the owner may roll
                      // over to RTSP over TCP or UDP.
                      Refusal{"get404", eRTSPEventStopped, kRTSPStopTunnelRefused, 0, false},
                      Refusal{"get400", eRTSPEventStopped, kRTSPStopTunnelRefused, 0, false},
                      Refusal{"post404", eRTSPEventStopped, kRTSPStopTunnelRefused, 0, false},
                      Refusal{"describe401ntlm", eRTSPEventAuthFailed, kHTTPStopAuthFailed, 0},
                      Refusal{"describe503", eRTSPEventServiceUnavailable, kHTTPStopUnavailable, 0},
                      Refusal{"describe404", eRTSPEventSetupFailed, kHTTPStopDescribeStatus, 404},
                      // A refused transport is no failure of the session: the owner may roll over.
                      Refusal{"setup461", eRTSPEventStopped, kRTSPStopTransportRefused, 0, false},
                      Refusal{"play454", eRTSPEventSetupFailed, kHTTPStopPlayStatus, 454}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.scenario); });

TEST(HTTPModeRequests, UnknownPresetFailsAtOnce) {
    testpeers::PeerProcess fixture = startFixture("stream");
    Session s(fixture.port(), "/live", kRTSPMediaVideo);
    s.option.authenticationPreset = 2;
    EXPECT_EQ(s.connect(), -1);
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kHTTPStopBadPreset));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(linesSeen(fixture, "REQUEST "), 0u);
}

// A request whose Base64 text would not fit is refused whole, never cut.
TEST(HTTPModeRequests, RequestTooLargeForTheBase64AreaIsRefused) {
    testpeers::PeerProcess fixture = startFixture("stream");
    Session s(fixture.port(), "/" + std::string(1500, 'a'), kRTSPMediaVideo);
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitForStop(5s));
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kHTTPStopRequestTooLarge));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(linesSeen(fixture, "REQUEST "), 0u) << "nothing (no cut DESCRIBE) reached the device";
}

// --- A sender-report flood from a peer that reads nothing ---

// Over the tunnel the peer sends 200 sender reports with every packet on the GET half and takes
// none of the POST half's bytes after PLAY: the client answers at the RTCP interval, not once
// per sender report, so the bytes waiting on the POST half stay under the bound and the stream
// goes on.
TEST(HTTPModeFlood, SenderReportFloodKeepsThePostHalfBoundedAndReportsAtTheInterval) {
    testpeers::RtspScriptServer server(
        {.packetIntervalMs = 5, .floodSenderReports = true, .readNothingAfterPlay = true});
    Session s(server.port(), "/scripted", kRTSPMediaVideo);
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, kStart)) << "the PLAY reply never came";
    ASSERT_NE(s.mode(), nullptr);
    ASSERT_EQ(s.mode()->state(), kHTTPStateStreaming);
    ASSERT_EQ(server.requests("PLAY").size(), 1u) << "the requests went through the tunnel";
    modetest::expectSenderReportFloodAbsorbed(s);
}

}  // namespace
