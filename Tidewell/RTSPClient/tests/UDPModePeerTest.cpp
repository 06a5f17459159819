// The UDP mode through the client handle against GStreamer's RTSP server: the client ports each
// medium announces, RTP and RTCP on them, forged datagrams from other ports and addresses kept
// out, a session kept alive past the server's time-out, TEARDOWN and a wrong password. Against
// servers whose ports are not open when the client's datagrams reach them (a small server that
// opens them late, and VLC, which opens its RTCP ports only at PLAY): the refusals do not end
// the stream.
#include "LatePortsServer.h"
#include "ModeSession.h"
#include "TidewellLog.h"
#include "UDPMode.h"
#include "UDPPortAllocator.h"
#include "UDPPortLock.h"
#include "UDPTestSupport.h"

#include "testpeers/RtspServer.h"
#include "testpeers/VlcPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace QNTR::Network::RTSP;
using namespace std::chrono_literals;
using tcpmode::eventually;

constexpr auto kStartTimeout = 20s;
constexpr int kPcmuType = 0;
constexpr int kH264Type = 96;
constexpr int kForgedType = 77;

// One UDP client session against a GStreamer peer.
struct Session : tcpmode::Session {
    Session(const testpeers::RtspServer& server, const std::string& mount, std::int32_t mask,
            const std::string& password = "")
        : tcpmode::Session(server.port(), mount, mask, server.options().user, password) {
        option.transport = eRTSPModeUDP;
    }
    Session(std::uint16_t port, const std::string& path, std::int32_t mask) : tcpmode::Session(port, path, mask) {
        option.transport = eRTSPModeUDP;
    }
    UDPMode* udp() const { return client != nullptr ? dynamic_cast<UDPMode*>(client->imp()->mode()) : nullptr; }
    // Connects and waits for the PLAY reply.
    void play() {
        ASSERT_EQ(connect(), 0);
        ASSERT_TRUE(recorder.waitFor(eRTSPEventActionAccepted, kStartTimeout)) << "the PLAY reply never came";
        ASSERT_NE(udp(), nullptr);
        ASSERT_EQ(udp()->state(), kUDPStateStreaming);
    }
    // Asks for an action and waits until `accepted` replies (PLAY's included) were accepted.
    void actAndWait(std::int32_t what, int accepted) {
        t_RTSPStreamAction action;
        action.action = what;
        EXPECT_EQ(client->streamingAction(action), 0);
        ASSERT_TRUE(recorder.waitFor(eRTSPEventActionAccepted, 5s, accepted));
    }
    // Stops with TEARDOWN and expects its reply to end the session with one report.
    void stopWithTeardown() {
        EXPECT_EQ(client->stopStreaming(0), 0);
        ASSERT_TRUE(recorder.waitFor(eRTSPEventStopped, 10s)) << "no reply to TEARDOWN";
        std::this_thread::sleep_for(200ms);
        const auto stops = recorder.stops();
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops[0].code, eRTSPEventStopped);
        EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kUDPStopNormal));
        EXPECT_EQ(udp()->state(), kUDPStateStopped);
    }
};

std::size_t requestsSeen(testpeers::RtspServer& server, const std::string& method) {
    const std::string out = server.process().stdoutText();
    std::size_t count = 0;
    for (std::size_t at = 0; (at = out.find("REQUEST " + method + " ", at)) != std::string::npos; ++at) {
        ++count;
    }
    return count;
}

// The first pair the process-wide allocator will try next. Other test programs open client ports
// of the same range at the same time, so a pair may be taken by them and passed by: the tests
// check the order of the pairs, not that none is skipped.
std::uint16_t nextRtpPort() {
    return static_cast<std::uint16_t>(kUDPFirstClientPort + UDPPortAllocator::instance().nextOffset());
}

class UDPModePeer : public ::testing::Test {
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

// Video then audio take consecutive pairs; both media arrive; TEARDOWN ends the session once.
TEST_F(UDPModePeer, VideoAndAudioTakeConsecutivePairsAndStream) {
    const std::uint16_t first = nextRtpPort();
    Session s(*server_, "/h264pcmu", kRTSPMediaVideo | kRTSPMediaAudio);
    const std::size_t teardownsBefore = requestsSeen(*server_, "TEARDOWN");
    s.play();
    const std::int32_t video = s.udp()->clientPort(kRTSPMediumVideo, false);
    const std::int32_t audio = s.udp()->clientPort(kRTSPMediumAudio, false);
    EXPECT_GE(video, first);
    EXPECT_EQ(video % 2, 0) << video;
    EXPECT_EQ(s.udp()->clientPort(kRTSPMediumVideo, true), video + 1);
    EXPECT_GT(audio, video) << "video takes its pair first";
    EXPECT_EQ(audio % 2, 0) << audio;
    EXPECT_EQ(s.udp()->clientPort(kRTSPMediumAudio, true), audio + 1);
    const auto held = udptest::portsHeldByThisProcess();
    for (const std::int32_t port : {video, video + 1, audio, audio + 1}) {
        EXPECT_EQ(held.count(static_cast<std::uint16_t>(port)), 1u) << "port " << port << " is the session's";
    }
    EXPECT_TRUE(s.recorder.waitForPackets(kH264Type, 0, 40, 10s)) << "25 pictures a second";
    EXPECT_TRUE(s.recorder.waitForPackets(kPcmuType, 0, 50, 10s)) << "50 PCMU packets a second";
    EXPECT_TRUE(s.recorder.stops().empty());
    s.stopWithTeardown();
    EXPECT_TRUE(eventually([&] { return requestsSeen(*server_, "TEARDOWN") == teardownsBefore + 1; }, 5s));
}

// The next session of the process takes a later pair, not the one just given back; a pair held
// by someone else is skipped whole.
TEST_F(UDPModePeer, NextSessionTakesTheNextPairAndSkipsAPortInUse) {
    const std::uint16_t first = nextRtpPort();
    std::int32_t previous = 0;
    {
        Session s(*server_, "/h264", kRTSPMediaVideo);
        s.play();
        previous = s.udp()->clientPort(kRTSPMediumVideo, false);
        EXPECT_GE(previous, first);
        s.stopWithTeardown();
    }
    {
        Session s(*server_, "/h264", kRTSPMediaVideo);
        s.play();
        const std::int32_t port = s.udp()->clientPort(kRTSPMediumVideo, false);
        EXPECT_GT(port, previous) << "the pair given back is not offered again at once";
        previous = port;
        s.stopWithTeardown();
    }
    const std::uint16_t held = nextRtpPort();
    // Held here, or (then the holder does not bind) by another program: passed by either way.
    udptest::DatagramSocket holder(held, "0.0.0.0");
    Session s(*server_, "/h264", kRTSPMediaVideo);
    s.play();
    EXPECT_GT(s.udp()->clientPort(kRTSPMediumVideo, false), held + 1);
    EXPECT_EQ(udptest::portsHeldByThisProcess().count(static_cast<std::uint16_t>(held + 1)), 0u)
        << "the free half of the skipped pair is not kept";
    EXPECT_TRUE(s.recorder.waitForPackets(kH264Type, 0, 20, 10s));
    s.stopWithTeardown();
}

// Datagrams to the client ports from another port of the server's address, or from another
// address, never reach the media callback, and a forged BYE does not end the session.
TEST_F(UDPModePeer, ForgedDatagramsAreNotDelivered) {
    Session s(*server_, "/h264", kRTSPMediaVideo);
    s.play();
    ASSERT_TRUE(s.recorder.waitForPackets(kH264Type, 0, 10, 10s));
    const std::uint16_t rtpPort = s.udp()->clientPort(kRTSPMediumVideo, false);
    const std::uint16_t rtcpPort = s.udp()->clientPort(kRTSPMediumVideo, true);
    ASSERT_NE(rtpPort, 0);
    udptest::DatagramSocket samePlace(0, "127.0.0.1");  // the server's address, another port
    udptest::DatagramSocket elsewhere(0, "127.0.0.2");  // another address
    ASSERT_TRUE(samePlace.valid());
    ASSERT_TRUE(elsewhere.valid());
    for (std::uint16_t i = 0; i < 50; ++i) {
        EXPECT_TRUE(samePlace.sendTo(udptest::rtpPacket(kForgedType, i), rtpPort));
        EXPECT_TRUE(elsewhere.sendTo(udptest::rtpPacket(kForgedType, i), rtpPort));
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(samePlace.sendTo(udptest::rtcpBye(0x12345678), rtcpPort));
    EXPECT_TRUE(elsewhere.sendTo(udptest::rtcpBye(0x12345678), rtcpPort));
    const int before = s.recorder.packets(kH264Type);
    EXPECT_TRUE(s.recorder.waitForPackets(kH264Type, before, 25, 10s)) << "the real stream goes on";
    EXPECT_EQ(s.recorder.packets(kForgedType), 0);
    EXPECT_TRUE(s.recorder.stops().empty()) << "a forged BYE ended the session";
    s.stopWithTeardown();
}

// Destroying the client right after the stop still ends the session on the server.
TEST_F(UDPModePeer, DestroyRightAfterStopStillSendsTeardown) {
    const std::size_t before = requestsSeen(*server_, "TEARDOWN");
    Session s(*server_, "/h264", kRTSPMediaVideo);
    s.play();
    EXPECT_EQ(s.client->stopStreaming(0), 0);
    s.destroy();
    EXPECT_TRUE(eventually([&] { return requestsSeen(*server_, "TEARDOWN") == before + 1; }, 5s));
    EXPECT_LE(s.recorder.stops().size(), 1u);
}

// A Worker too busy to write the TEARDOWN within the destructor's wait still writes it when it
// gets there: the destructor hands it over instead of closing the socket without it.
TEST_F(UDPModePeer, DestroyWhileTheWorkerIsBusyStillSendsTeardown) {
    const std::size_t before = requestsSeen(*server_, "TEARDOWN");
    Session s(*server_, "/h264", kRTSPMediaVideo);
    s.play();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    s.worker.post([released] { released.wait_for(30s); });
    EXPECT_EQ(s.client->stopStreaming(0), 0);
    s.destroy();  // waits its bound, then leaves the TEARDOWN to the Worker
    EXPECT_EQ(requestsSeen(*server_, "TEARDOWN"), before) << "the Worker was held";
    release.set_value();
    EXPECT_TRUE(eventually([&] { return requestsSeen(*server_, "TEARDOWN") == before + 1; }, 10s));
    EXPECT_LE(s.recorder.stops().size(), 1u);
}

// The owner may destroy the Worker right after the client (a connection with a Worker of its
// own does): the TEARDOWN left to it still goes out, when the Worker shuts down.
TEST_F(UDPModePeer, WorkerDestroyedBeforeItGetsToTheTeardownStillSendsIt) {
    const std::size_t before = requestsSeen(*server_, "TEARDOWN");
    std::promise<void> release;
    std::thread releaser;
    {
        Session s(*server_, "/h264", kRTSPMediaVideo);
        s.play();
        std::shared_future<void> released = release.get_future().share();
        s.worker.post([released] { released.wait_for(30s); });
        s.destroy();
        EXPECT_EQ(requestsSeen(*server_, "TEARDOWN"), before) << "the Worker was held";
        // Released only once the Worker's destructor has stopped it: the hand-over never runs.
        releaser = std::thread([&release] {
            std::this_thread::sleep_for(300ms);
            release.set_value();
        });
    }
    releaser.join();
    EXPECT_TRUE(eventually([&] { return requestsSeen(*server_, "TEARDOWN") == before + 1; }, 10s));
}

// A stop with a reason is reported once, with its code, whatever else the owner calls then.
TEST_F(UDPModePeer, StopWithAReasonIsReportedOnce) {
    Session s(*server_, "/h264", kRTSPMediaVideo);
    s.play();
    EXPECT_EQ(s.client->stopStreaming(4), 0);
    EXPECT_EQ(s.client->stopStreaming(1), 0);
    EXPECT_EQ(s.client->stopStreaming(0), 0);
    std::this_thread::sleep_for(300ms);
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kUDPStopBye));
    const int packets = s.recorder.packets(kH264Type);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(s.recorder.packets(kH264Type), packets) << "nothing is delivered after the stop";
}

// Actions during streaming are answered and matched to their requests; the stream goes on.
TEST_F(UDPModePeer, PauseAndResumeAreAnswered) {
    Session s(*server_, "/h264", kRTSPMediaVideo);
    s.play();
    t_RTSPStreamAction action;
    action.action = eRTSPActionPause;
    EXPECT_EQ(s.client->streamingAction(action), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, 5s, 2));
    action.action = eRTSPActionResume;
    EXPECT_EQ(s.client->streamingAction(action), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, 5s, 3));
    const int before = s.recorder.packets(kH264Type);
    EXPECT_TRUE(s.recorder.waitForPackets(kH264Type, before, 20, 10s));
    EXPECT_TRUE(s.recorder.stops().empty());
    s.stopWithTeardown();
}

// With a 3 s session time-out the server drops a silent session after about 8 s; this one
// streams for 12 s and is still served at the end, with keep-alives the server saw.
class UDPModeTimeout : public UDPModePeer {
protected:
    static void SetUpTestSuite() {
        testpeers::RtspServerOptions options;
        options.sessionTimeoutSeconds = 3;
        options.extraArguments = {"--log-requests"};
        server_ = std::make_unique<testpeers::RtspServer>(options);
    }
};

TEST_F(UDPModeTimeout, SessionOutlivesTheServersTimeOut) {
    Session s(*server_, "/h264", kRTSPMediaVideo);
    s.play();
    EXPECT_EQ(s.udp()->sessionTimeout(), "3");
    std::this_thread::sleep_for(12s);
    const int before = s.recorder.packets(kH264Type);
    EXPECT_TRUE(s.recorder.waitForPackets(kH264Type, before, 25, 3s)) << "the server stopped serving the session";
    EXPECT_TRUE(s.recorder.stops().empty());
    // OPTIONS first; its Public lists GET_PARAMETER, which keeps the session from then on.
    EXPECT_GE(requestsSeen(*server_, "OPTIONS"), 1u);
    EXPECT_GE(requestsSeen(*server_, "GET-PARAMETER"), 4u) << "a keep-alive every half time-out";
    EXPECT_EQ(requestsSeen(*server_, "SET-PARAMETER"), 0u) << "only the devices that want it get SET_PARAMETER";
    EXPECT_EQ(s.udp()->keepAlivesRefused(), 0u);
    EXPECT_GE(s.recorder.count(eRTSPEventSenderReport), 1);
    // The keep-alives' replies were consumed as theirs: only PLAY, PAUSE and PLAY are answered
    // as the owner's requests.
    EXPECT_EQ(s.recorder.count(eRTSPEventActionAccepted), 1);
    t_RTSPStreamAction action;
    action.action = eRTSPActionPause;
    EXPECT_EQ(s.client->streamingAction(action), 0);
    std::this_thread::sleep_for(1s);
    action.action = eRTSPActionResume;
    EXPECT_EQ(s.client->streamingAction(action), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventActionAccepted, 5s, 3));
    const int resumed = s.recorder.packets(kH264Type);
    EXPECT_TRUE(s.recorder.waitForPackets(kH264Type, resumed, 25, 5s));
    EXPECT_EQ(s.recorder.count(eRTSPEventActionAccepted), 3);
    EXPECT_TRUE(s.recorder.stops().empty());
    s.stopWithTeardown();
}

// GStreamer's server listening on ::1 only streams to the UDP mode: IPv6 client ports, media
// from the server's IPv6 address.
TEST_F(UDPModePeer, ServerOnTheIPv6LoopbackStreams) {
    if (!modetest::hasIPv6Loopback()) {
        GTEST_SKIP() << "this machine has no ::1";
    }
    testpeers::RtspServerOptions options;
    options.extraArguments = {"--address", "::1", "--log-requests"};
    testpeers::RtspServer v6(options);
    Session s(v6, "/h264", kRTSPMediaVideo);
    s.option.host = "::1";
    s.play();
    EXPECT_TRUE(s.recorder.waitForPackets(kH264Type, 0, 25, 10s));
    EXPECT_TRUE(s.recorder.stops().empty());
    s.stopWithTeardown();
}

// Paused, the session gets no RTP at all: the keep-alives come from the Worker's tick, so the
// server keeps the session past its time-out and the stream resumes.
TEST_F(UDPModeTimeout, PausedSessionOutlivesTheServersTimeOut) {
    Session s(*server_, "/h264", kRTSPMediaVideo);
    s.play();
    s.actAndWait(eRTSPActionPause, 2);
    const std::size_t keepAlivesBefore = requestsSeen(*server_, "GET-PARAMETER");
    std::this_thread::sleep_for(1s);
    const int paused = s.recorder.packets(kH264Type);
    std::this_thread::sleep_for(9s);
    EXPECT_LE(s.recorder.packets(kH264Type), paused + 2) << "the server paused the stream";
    EXPECT_GE(requestsSeen(*server_, "GET-PARAMETER"), keepAlivesBefore + 3) << "a keep-alive every half time-out";
    s.actAndWait(eRTSPActionResume, 3);  // the server still knows the session
    const int resumed = s.recorder.packets(kH264Type);
    EXPECT_TRUE(s.recorder.waitForPackets(kH264Type, resumed, 25, 5s));
    EXPECT_TRUE(s.recorder.stops().empty());
    s.stopWithTeardown();
}

class UDPModeDigest : public UDPModePeer {
protected:
    static void SetUpTestSuite() {
        server_ =
            std::make_unique<testpeers::RtspServer>(testpeers::RtspServerOptions{.auth = testpeers::RtspAuth::digest});
    }
};

TEST_F(UDPModeDigest, RightPasswordStreams) {
    Session s(*server_, "/h264", kRTSPMediaVideo, server_->options().password);
    s.play();
    EXPECT_TRUE(s.recorder.waitForPackets(kH264Type, 0, 20, 10s));
    s.stopWithTeardown();
}

TEST_F(UDPModeDigest, WrongPasswordIsOneAuthenticationFailure) {
    Session s(*server_, "/h264", kRTSPMediaVideo, "wrong");
    ASSERT_EQ(s.connect(), 0);
    ASSERT_TRUE(s.recorder.waitFor(eRTSPEventAuthFailed, kStartTimeout));
    std::this_thread::sleep_for(500ms);
    const auto stops = s.recorder.stops();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].code, eRTSPEventAuthFailed);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kUDPStopAuthFailed));
    EXPECT_EQ(s.udp()->clientPort(kRTSPMediumVideo, false), 0) << "no ports are taken before the SETUP";
}

// ---- Datagrams of ours that the server refuses ------------------------------------------------

// The library's log lines that say a datagram was refused, kept while an instance lives.
class RefusalLog {
public:
    RefusalLog() {
        lines().clear();
        previous_ = TidewellLog_SetHook(&RefusalLog::hook);
    }
    ~RefusalLog() { TidewellLog_SetHook(previous_); }
    RefusalLog(const RefusalLog&) = delete;
    RefusalLog& operator=(const RefusalLog&) = delete;

    static std::vector<std::string> refusals() {
        std::lock_guard lock(mutex());
        return lines();
    }

private:
    static void hook(const char*, int, const char* format, va_list args) {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        if (std::string(text).find("refused our datagram") != std::string::npos) {
            std::lock_guard lock(mutex());
            lines().emplace_back(text);
        }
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

using Open = udptest::LatePortsServer::Open;

struct LatePortsCase {
    const char* name;
    Open rtp;
    Open rtcp;
    bool senderReports;  // the server's RTCP port opens at PLAY and sends reports from there
};
void PrintTo(const LatePortsCase& c, std::ostream* os) { *os << c.name; }

class UDPModeLatePorts : public ::testing::TestWithParam<LatePortsCase> {
protected:
    udptest::UDPPortLock lock_;
};

// The opener to a port the server has not bound yet draws a port unreachable before PLAY; with no
// RTCP port at all every receiver report draws one after PLAY too. Neither ends the stream: the
// media arrive, the refused RTCP port still takes the sender reports once it opens, each port's
// refusal is logged once however often it comes, and TEARDOWN ends the session.
TEST_P(UDPModeLatePorts, RefusedDatagramsDoNotEndTheStream) {
    const LatePortsCase& c = GetParam();
    RefusalLog log;
    udptest::LatePortsServer server(c.rtp, c.rtcp);
    Session s(server.port(), "/late", kRTSPMediaVideo);
    s.play();
    EXPECT_TRUE(s.recorder.waitForPackets(kH264Type, 0, 50, 10s)) << s.recorder.describe();
    const std::uint64_t refusedPorts = (c.rtp != Open::AtSetup ? 1 : 0) + (c.rtcp != Open::AtSetup ? 1 : 0);
    if (c.senderReports) {
        EXPECT_TRUE(s.recorder.waitFor(eRTSPEventSenderReport, 10s)) << "the refused RTCP port receives no more";
        EXPECT_EQ(s.udp()->refusedDatagrams(), refusedPorts) << "one opener refused on each late port";
    } else {
        // Every receiver report goes to the closed RTCP port as well: refused after PLAY.
        EXPECT_TRUE(eventually([&] { return s.udp()->reportsSent() >= 1 && s.udp()->refusedDatagrams() >= 2; }, 10s))
            << "reports sent " << s.udp()->reportsSent() << ", refused " << s.udp()->refusedDatagrams();
        const int before = s.recorder.packets(kH264Type);
        EXPECT_TRUE(s.recorder.waitForPackets(kH264Type, before, 50, 10s)) << "the stream goes on after it";
    }
    EXPECT_TRUE(s.recorder.stops().empty()) << s.recorder.describe();
    EXPECT_EQ(RefusalLog::refusals().size(), refusedPorts) << "one line per refusing port";
    s.stopWithTeardown();
    EXPECT_TRUE(server.waitForMethod("TEARDOWN", 5s));
}

INSTANTIATE_TEST_SUITE_P(Servers, UDPModeLatePorts,
                         ::testing::Values(LatePortsCase{"NoRtcpPortEver", Open::AtSetup, Open::Never, false},
                                           LatePortsCase{"BothPortsOpenAtPlay", Open::AtPlay, Open::AtPlay, true}),
                         [](const ::testing::TestParamInfo<LatePortsCase>& info) {
                             return std::string(info.param.name);
                         });

// VLC's RTSP output opens its RTCP ports only at PLAY, so the opener to each RTCP port is refused.
class UDPModeVlc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            vlc_ = std::make_unique<testpeers::VlcPeer>(testpeers::VlcPeerOptions{.clip = "h264-aac"});
        } catch (const std::exception& e) {
            startError_ = e.what();
        }
    }
    static void TearDownTestSuite() { vlc_.reset(); }
    void SetUp() override {
        if (!vlc_) {
            GTEST_FAIL() << "VLC did not start: " << startError_;
        }
    }
    static inline std::unique_ptr<testpeers::VlcPeer> vlc_;
    static inline std::string startError_;
    udptest::UDPPortLock lock_;
};

// Video and audio (both payload type 96 from VLC) play on; TEARDOWN ends the session.
TEST_F(UDPModeVlc, VideoAndAudioPlayAlthoughTheRtcpPortsRefuseTheOpeners) {
    Session s(vlc_->port(), testpeers::VlcPeer::path(), kRTSPMediaVideo | kRTSPMediaAudio);
    s.play();
    EXPECT_TRUE(s.recorder.waitForPackets(kH264Type, 0, 200, 20s)) << s.recorder.describe().substr(0, 300);
    EXPECT_TRUE(s.recorder.stops().empty()) << s.recorder.describe().substr(0, 300);
    EXPECT_GE(s.udp()->refusedDatagrams(), 1u) << "VLC's RTCP ports were expected closed until PLAY";
    s.stopWithTeardown();
}

// VLC with a 4 s session time-out drops a session it hears nothing from, and answers
// SET_PARAMETER "501" with "Connection: close". Twenty seconds (five of its time-outs) later the
// session still streams: the keep-alives (OPTIONS, then the GET_PARAMETER its Public lists) were
// all answered, and TEARDOWN ends it normally.
TEST(UDPModeVlcKeepAlive, SessionOutlivesFiveOfTheServersTimeOuts) {
    udptest::UDPPortLock lock;
    testpeers::VlcPeer vlc({.clip = "h264-aac", .sessionTimeoutSeconds = 4, .lifetimeSeconds = 120});
    Session s(vlc.port(), testpeers::VlcPeer::path(), kRTSPMediaVideo | kRTSPMediaAudio);
    s.play();
    EXPECT_EQ(s.udp()->sessionTimeout(), "4");
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end && s.recorder.stops().empty()) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(s.recorder.stops().empty()) << s.recorder.describe().substr(0, 400);
    const int before = s.recorder.packets(kH264Type);
    EXPECT_TRUE(s.recorder.waitForPackets(kH264Type, before, 25, 5s)) << "VLC dropped the session";
    EXPECT_GE(s.udp()->keepAlivesAnswered(), 5u) << "a keep-alive every half time-out";
    EXPECT_EQ(s.udp()->keepAlivesRefused(), 0u);
    s.stopWithTeardown();
}

}  // namespace
