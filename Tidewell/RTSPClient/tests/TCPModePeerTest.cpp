// The TCP (interleaved) mode through the client handle against GStreamer's RTSP server: the
// session reaches PLAY, RTP arrives for every medium set up, a wrong password is one
// authentication failure, and an orderly stop sends TEARDOWN, whose reply ends the session -
// also when the owner destroys the client right after asking for the stop.
#include "ModeSession.h"

#include "testpeers/RtspServerSuite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace QNTR::Network::RTSP;
using namespace std::chrono_literals;
using tcpmode::eventually;

// One client session against the suite's GStreamer peer.
struct Session : tcpmode::Session {
    Session(const testpeers::RtspServer& server, const std::string& mount, std::int32_t mask,
            const std::string& password)
        : tcpmode::Session(server.port(), mount, mask, server.options().user, password) {}
};

constexpr auto kStartTimeout = 20s;
constexpr auto kStreamTime = 2s;
constexpr int kPcmuType = 0;
constexpr int kH264Type = 96;

// Plays for ~2 s, then stops with TEARDOWN and expects its reply to end the session, once.
void playThenTeardown(Session& s, bool audio) {
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, kStartTimeout)) << "the PLAY reply never came";
    ASSERT_NE(s.mode(), nullptr);
    EXPECT_EQ(s.mode()->state(), kTCPStateStreaming);
    std::this_thread::sleep_for(kStreamTime);
    EXPECT_TRUE(s.recorder.stops().empty());
    EXPECT_GT(s.recorder.packets(kH264Type), 20) << "25 pictures a second for 2 s";
    if (audio) {
        EXPECT_GT(s.recorder.packets(kPcmuType), 50) << "50 PCMU packets a second for 2 s";
        const auto& ids = s.mode()->channelIds();
        EXPECT_EQ((std::vector<int>{ids[0], ids[1], ids[2], ids[3]}), (std::vector<int>{0, 1, 2, 3}));
    } else {
        EXPECT_EQ(s.recorder.packets(kPcmuType), 0);
    }
    EXPECT_GT(s.recorder.count(eRTSPEventStreamData), 0);

    EXPECT_EQ(s.client->stopStreaming(0), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventStopped, 10s)) << "no reply to TEARDOWN";
    std::this_thread::sleep_for(200ms);  // a second report would come now
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].code, eRTSPEventStopped);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kTCPStopEnded)) << "the TEARDOWN reply ends the session";
    EXPECT_EQ(s.mode()->state(), kTCPStateStopped);
}

class TCPModePlain : public testpeers::RtspServerSuite {};

TEST_F(TCPModePlain, VideoStreamsThenTeardownEndsIt) {
    Session s(server(), "/h264", kRTSPMediaVideo, "");
    playThenTeardown(s, false);
}

TEST_F(TCPModePlain, VideoAndAudioStreamOnTheirOwnChannels) {
    Session s(server(), "/h264pcmu", kRTSPMediaVideo | kRTSPMediaAudio, "");
    playThenTeardown(s, true);
}

TEST_F(TCPModePlain, AbsentAudioIsReportedAndVideoStillPlays) {
    Session s(server(), "/h264", kRTSPMediaVideo | kRTSPMediaAudio, "");
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, kStartTimeout));
    EXPECT_EQ(s.recorder.count(eRTSPEventNoAudio), 1);
    EXPECT_TRUE(s.recorder.stops().empty());
}

TEST_F(TCPModePlain, DestroyWhileStreamingEndsWithoutAFurtherReport) {
    Session s(server(), "/h264", kRTSPMediaVideo, "");
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, kStartTimeout));
    // The owner's usual end: stop and delete at once; the TEARDOWN goes out on the Worker.
    EXPECT_EQ(s.client->stopStreaming(0), 0);
    RTSPClient::destroy(s.client);
    s.client = nullptr;
    RTSPClient::create(&s.client);
    EXPECT_LE(s.recorder.stops().size(), 1u);
}

TEST_F(TCPModePlain, StopWithAReasonIsReportedOnce) {
    Session s(server(), "/h264", kRTSPMediaVideo, "");
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, kStartTimeout));
    EXPECT_EQ(s.client->stopStreaming(4), 0);
    EXPECT_EQ(s.client->stopStreaming(1), 0);
    std::this_thread::sleep_for(300ms);  // the aborted read completes meanwhile
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kTCPStopBye));
    EXPECT_EQ(s.mode()->state(), kTCPStateStopped);
}

TEST_F(TCPModePlain, ActionsDuringStreamingKeepTheStream) {
    Session s(server(), "/h264", kRTSPMediaVideo, "");
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, kStartTimeout));
    // GStreamer refuses the device-specific OPTIONS headers or answers them: neither ends the stream.
    t_RTSPStreamAction action;
    action.action = eRTSPActionForceIFrame;
    EXPECT_EQ(s.client->streamingAction(action), 0);
    action.action = eRTSPActionSetFrameRate;
    action.level = 3;
    EXPECT_EQ(s.client->streamingAction(action), 0);
    action.action = eRTSPActionPause;
    EXPECT_EQ(s.client->streamingAction(action), 0);
    action.action = eRTSPActionResume;
    EXPECT_EQ(s.client->streamingAction(action), 0);
    std::this_thread::sleep_for(1s);
    const int before = s.recorder.packets(kH264Type);
    std::this_thread::sleep_for(1s);
    EXPECT_GT(s.recorder.packets(kH264Type), before) << "the stream goes on after the actions";
    EXPECT_TRUE(s.recorder.stops().empty());
}

// The server logs every request it reads (GStreamer's "rtspclient" category at level INFO), so
// the test sees what reached it on the wire.
class TCPModeTeardownOnTheWire : public testpeers::RtspServerSuite {
protected:
    static void SetUpTestSuite() {
        testpeers::RtspServerOptions options;
        options.process.environment = {{"GST_DEBUG", "rtspclient:4"}, {"GST_DEBUG_NO_COLOR", "1"}};
        startServer(options);
    }
    static int teardownsLogged() {
        const std::string log = server().process().stderrText();
        int n = 0;
        for (std::size_t at = log.find("received a request TEARDOWN"); at != std::string::npos;
             at = log.find("received a request TEARDOWN", at + 1)) {
            ++n;
        }
        return n;
    }
};

TEST_F(TCPModeTeardownOnTheWire, StopThenDestroyAtOnceStillSendsTeardown) {
    // The owner's usual end: stopStreaming(0) and the client deleted in the same breath, from
    // the owner's thread. The TEARDOWN must be on the wire before the socket closes.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int before = teardownsLogged();
        Session s(server(), "/h264", kRTSPMediaVideo, "");
        ASSERT_EQ(s.connect(), 0);
        ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, kStartTimeout));
        ASSERT_TRUE(s.recorder.waitForPackets(kH264Type, 0, 5, 10s));
        EXPECT_EQ(s.client->stopStreaming(0), 0);
        s.destroy();
        EXPECT_TRUE(eventually([&] { return teardownsLogged() == before + 1; }, 3s)) << "the server read no TEARDOWN";
        EXPECT_LE(s.recorder.stops().size(), 1u);
    }
}

TEST_F(TCPModeTeardownOnTheWire, DestroyWhileStreamingSendsTeardown) {
    // No stopStreaming at all: deleting a streaming session still ends it on the server.
    const int before = teardownsLogged();
    Session s(server(), "/h264", kRTSPMediaVideo, "");
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, kStartTimeout));
    s.destroy();
    EXPECT_TRUE(eventually([&] { return teardownsLogged() == before + 1; }, 3s)) << "the server read no TEARDOWN";
}

TEST_F(TCPModeTeardownOnTheWire, DestroyWhileTheWorkerIsBusyStillSendsTeardown) {
    // The Worker is held past the destructor's wait: the TEARDOWN goes out once it runs again,
    // on the socket the destructor left it.
    const int before = teardownsLogged();
    Session s(server(), "/h264", kRTSPMediaVideo, "");
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, kStartTimeout));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    s.worker.post([released] { released.wait_for(30s); });
    s.destroy();
    EXPECT_EQ(teardownsLogged(), before) << "the Worker was held";
    release.set_value();
    EXPECT_TRUE(eventually([&] { return teardownsLogged() == before + 1; }, 10s)) << "the server read no TEARDOWN";
}

// --- the address family comes from the endpoint, not from the host's text ---

// "localhost" holds no dot and resolves to 127.0.0.1 here: the socket takes the endpoint's family.
TEST_F(TCPModePlain, HostNameWithoutADotStreams) {
    Session s(server(), "/h264", kRTSPMediaVideo, "");
    s.option.host = "localhost";
    playThenTeardown(s, false);
}

// GStreamer's server listening on ::1 only streams to the TCP mode.
TEST(TCPModeIPv6, ServerOnTheIPv6LoopbackStreams) {
    if (!modetest::hasIPv6Loopback()) {
        GTEST_SKIP() << "this machine has no ::1";
    }
    testpeers::RtspServer server({.extraArguments = {"--address", "::1"}});
    Session s(server, "/h264", kRTSPMediaVideo, "");
    s.option.host = "::1";
    playThenTeardown(s, false);
}

class TCPModeDigest : public testpeers::RtspServerSuite {
protected:
    static void SetUpTestSuite() { startServer({.auth = testpeers::RtspAuth::digest}); }
};

TEST_F(TCPModeDigest, RightPasswordStreamsBothMedia) {
    Session s(server(), "/h264pcmu", kRTSPMediaVideo | kRTSPMediaAudio, server().options().password);
    playThenTeardown(s, true);
}

TEST_F(TCPModeDigest, RightPasswordStreamsVideo) {
    Session s(server(), "/h264", kRTSPMediaVideo, server().options().password);
    playThenTeardown(s, false);
}

TEST_F(TCPModeDigest, WrongPasswordIsOneAuthenticationFailure) {
    Session s(server(), "/h264", kRTSPMediaVideo, "wrong");
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventAuthFailed, kStartTimeout));
    std::this_thread::sleep_for(300ms);
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].code, eRTSPEventAuthFailed);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kTCPStopAuthFailed));
    EXPECT_EQ(s.recorder.packets(kH264Type), 0);
    // The owner's stop after a failure reports nothing more.
    EXPECT_EQ(s.client->stopStreaming(0), 0);
    EXPECT_EQ(s.recorder.stops().size(), 1u);
}

}  // namespace
