// The multicast mode against real peers inside a private network namespace (the test process
// makes its own in main, so groups never leave it and parallel tests never hear each other):
// GStreamer's RTSP server with multicast (the RTSP dialogue: DESCRIBE, SETUP with multicast
// transports, PLAY, keep-alives, TEARDOWN), and a source whose description is served over HTTP
// (testpeers/mcast_sdp_server.py), to which the test sends its own datagrams.
#include "MulticastMode.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ModeSession.h"
#include "testpeers/PeerProcess.h"
#include "testpeers/PrivateNetwork.h"
#include "testpeers/RtspScriptServer.h"
#include "testpeers/RtspServer.h"
#include "testpeers/VlcPeer.h"

namespace {

using namespace mcastmode;

constexpr auto kWait = 20s;

#define SKIP_WITHOUT_PRIVATE_NETWORK()                                           \
    do {                                                                         \
        if (!testpeers::privateNetwork().ready) {                                \
            GTEST_SKIP() << "multicast tests need a private network namespace: " \
                         << testpeers::privateNetwork().reason;                  \
        }                                                                        \
    } while (false)

std::unique_ptr<testpeers::RtspServer> multicastServer(int sessionTimeout = 0) {
    testpeers::RtspServerOptions options;
    options.multicast = true;
    options.sessionTimeoutSeconds = sessionTimeout;
    options.extraArguments = {"--log-requests"};
    options.process.environment = {{"LD_PRELOAD", testpeers::reuseShimPath()}};
    return std::make_unique<testpeers::RtspServer>(options);
}

int requests(testpeers::RtspServer& server, const std::string& method) {
    const std::string text = server.process().stdoutText();
    const std::string needle = "REQUEST " + method + " ";
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// This process's TCP connections to the given port that are still open on its side: established,
// or in CLOSE_WAIT when the server closed and the client kept its socket. The test process has the
// network namespace to itself, so the servers' own ends (whose local port this is) are all else.
int openConnectionsTo(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    int open = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        fields >> slot >> local >> remote >> state;
        const std::size_t colon = remote.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const bool toPort = std::stoul(remote.substr(colon + 1), nullptr, 16) == port;
        if (toPort && (state == "01" || state == "08")) {
            ++open;
        }
    }
    return open;
}

std::uint16_t sequenceOf(const std::vector<std::uint8_t>& datagram) {
    return static_cast<std::uint16_t>((datagram[2] << 8) | datagram[3]);
}

// --- the RTSP dialogue with GStreamer's server --------------------------------------------------

// The server answers the GET for the description with 503, so the mode takes the RTSP way: it
// joins the group the SETUP reply names on the loopback interface and receives the server's RTP
// there. A normal stop sends TEARDOWN and reports stop code 59 once.
TEST(MulticastRtsp, JoinsTheGroupFromSetupAndTearsDownOnStop) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    auto server = multicastServer();
    Session session("127.0.0.1", server->port(), "/h264");
    ASSERT_EQ(session.connect(), 0);
    EXPECT_EQ(session.option.localInterfaceAddress, "127.0.0.1");
    ASSERT_TRUE(session.recorder.waitForDatagrams(50, kWait)) << session.recorder.describe();
    MulticastMode* mode = session.mode();
    ASSERT_NE(mode, nullptr);
    EXPECT_FALSE(mode->describedOverHTTP());
    EXPECT_EQ(mode->group(kMcastTrackVideo), "239.255.42.1");
    EXPECT_EQ(mode->port(kMcastTrackVideo), "50000");
    for (const std::vector<std::uint8_t>& d : session.recorder.datagrams()) {
        ASSERT_GE(d.size(), 12u);
        EXPECT_EQ(d[0] >> 6, 2) << "RTP version 2";
        EXPECT_EQ(d[1] & 0x7F, 96) << "the H.264 payload type";
    }
    std::int32_t info[2] = {0, 0};
    EXPECT_EQ(session.client->getSocketInfo(info), 0);
    EXPECT_EQ(info[0], 1);
    EXPECT_GE(info[1], 0);
    EXPECT_TRUE(session.recorder.stops().empty()) << session.recorder.describe();

    ASSERT_EQ(session.client->stopStreaming(0), 0);
    ASSERT_TRUE(session.recorder.waitFor(eRTSPEventStopped, kWait)) << session.recorder.describe();
    EXPECT_TRUE(eventually([&] { return requests(*server, "TEARDOWN") == 1; }, kWait));
    const std::vector<std::uint8_t> last = session.recorder.datagrams().back();
    EXPECT_EQ(mode->lastSequence(kMcastTrackVideo), sequenceOf(last));
    // Nothing more after the one report, whatever else stops it.
    EXPECT_EQ(session.client->stopStreaming(1), 0);
    std::this_thread::sleep_for(200ms);
    const std::vector<Event> stops = session.recorder.stops();
    ASSERT_EQ(stops.size(), 1u) << session.recorder.describe();
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kMcastStopNormal));
    EXPECT_EQ(requests(*server, "DESCRIBE"), 1);
    EXPECT_EQ(requests(*server, "SETUP"), 1);
    EXPECT_EQ(requests(*server, "PLAY"), 1);
}

// The GET for the description, answered with an error, is closed once answered: while the stream
// runs the mode keeps its RTSP connection alone, not a second, idle one to the same server.
TEST(MulticastRtsp, KeepsOnlyTheRtspConnectionOnceTheGetIsAnswered) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    auto server = multicastServer();
    Session session("127.0.0.1", server->port(), "/h264");
    ASSERT_EQ(session.connect(), 0);
    ASSERT_TRUE(session.recorder.waitForDatagrams(10, kWait)) << session.recorder.describe();
    ASSERT_NE(session.mode(), nullptr);
    EXPECT_FALSE(session.mode()->describedOverHTTP());
    EXPECT_TRUE(eventually([&] { return openConnectionsTo(server->port()) == 1; }, kWait))
        << openConnectionsTo(server->port()) << " connections open to the server";
    ASSERT_EQ(session.client->stopStreaming(0), 0);
    ASSERT_TRUE(session.recorder.waitFor(eRTSPEventStopped, kWait)) << session.recorder.describe();
    EXPECT_TRUE(eventually([&] { return openConnectionsTo(server->port()) == 0; }, kWait));
}

// Replies are matched to their requests by CSeq: an unsolicited empty "200 OK" with another CSeq
// just before the DESCRIBE reply and the SETUP reply (in the same write or one of its own) is
// skipped, and the SETUP reply that follows it leads to the PLAY. The scripted peer names a group
// but sends nothing to it, so only its record of the dialogue is checked.
TEST(MulticastRtsp, SkipsAnUnsolicitedReplyWithAnotherCSeq) {
    for (const std::string where : {"same", "separate"}) {
        SCOPED_TRACE(where);
        testpeers::RtspScriptServer server({.strayBeforeDescribe = where});
        Session session("127.0.0.1", server.port(), "/scripted");
        ASSERT_EQ(session.connect(), 0);
        auto sent = [&](const char* method) { return server.requests(method).size(); };
        EXPECT_TRUE(eventually([&] { return sent("PLAY") == 1u; }, kWait)) << session.recorder.describe();
        EXPECT_EQ(sent("SETUP"), 1u);
        for (const Event& stop : session.recorder.stops()) {
            EXPECT_NE(stop.value, static_cast<std::uint64_t>(kMcastStopSetup))
                << "the stray was taken for the SETUP reply";
        }
    }
}

// An owner that destroys the client right after stopStreaming(0) still ends the session on the
// server: the TEARDOWN is written before the socket closes.
TEST(MulticastRtspStop, TeardownIsWrittenBeforeTheSocketCloses) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    auto server = multicastServer();
    Session session("127.0.0.1", server->port(), "/h264");
    ASSERT_EQ(session.connect(), 0);
    ASSERT_TRUE(session.recorder.waitForDatagrams(10, kWait)) << session.recorder.describe();
    ASSERT_EQ(session.client->stopStreaming(0), 0);
    session.destroy();
    EXPECT_TRUE(eventually([&] { return requests(*server, "TEARDOWN") == 1; }, kWait))
        << server->process().stdoutText();
}

// Destroyed while streaming without any stop: the TEARDOWN still owed is sent.
TEST(MulticastRtspStop, DestroyedWhileStreamingSendsTeardown) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    auto server = multicastServer();
    Session session("127.0.0.1", server->port(), "/h264");
    ASSERT_EQ(session.connect(), 0);
    ASSERT_TRUE(session.recorder.waitForDatagrams(10, kWait)) << session.recorder.describe();
    session.destroy();
    EXPECT_TRUE(eventually([&] { return requests(*server, "TEARDOWN") == 1; }, kWait))
        << server->process().stdoutText();
}

// The server drops a session it hears nothing from for its time-out plus 5 s, and its groups go
// quiet with it. The mode's keep-alive at half the time-out keeps the session (and the data)
// going well past that.
TEST(MulticastRtspKeepAlive, SessionOutlivesTheServersTimeout) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    auto server = multicastServer(2);  // expires after about 7 s without a keep-alive
    Session session("127.0.0.1", server->port(), "/h264");
    ASSERT_EQ(session.connect(), 0);
    ASSERT_TRUE(session.recorder.waitForDatagrams(10, kWait)) << session.recorder.describe();
    ASSERT_NE(session.mode(), nullptr);
    EXPECT_EQ(session.mode()->keepAliveIntervalMs(), 1000u);
    std::this_thread::sleep_for(13s);
    const std::size_t before = session.recorder.datagramCount();
    std::this_thread::sleep_for(2s);
    EXPECT_GT(session.recorder.datagramCount(), before + 20) << "the groups still carry the stream after 15 s";
    EXPECT_GE(requests(*server, "GET-PARAMETER"), 5);
    EXPECT_EQ(requests(*server, "SET-PARAMETER"), 0);
    EXPECT_EQ(session.mode()->keepAlivesRefused(), 0u);
    EXPECT_TRUE(session.recorder.stops().empty()) << session.recorder.describe();
    ASSERT_EQ(session.client->stopStreaming(0), 0);
    ASSERT_TRUE(session.recorder.waitFor(eRTSPEventStopped, kWait));
    EXPECT_EQ(session.recorder.stops().at(0).value, static_cast<std::uint64_t>(kMcastStopNormal))
        << "the server still knew the session at TEARDOWN";
}

// VLC keeps sending to its group whatever becomes of the RTSP session, so only the session's own
// answers show whether it lives: with a 4 s time-out, a keep-alive that met a dropped session
// would be answered 454, and SET_PARAMETER would have been answered 501 with the connection
// closed. Twenty seconds on, every keep-alive was answered, and TEARDOWN ends the session.
TEST(MulticastRtspKeepAlive, VlcSessionOutlivesFiveOfItsTimeOuts) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    testpeers::VlcPeer vlc({.clip = "h264-aac", .multicast = true, .sessionTimeoutSeconds = 4, .lifetimeSeconds = 120});
    Session session("127.0.0.1", vlc.port(), testpeers::VlcPeer::path());
    ASSERT_EQ(session.connect(), 0);
    ASSERT_TRUE(session.recorder.waitForDatagrams(10, kWait)) << session.recorder.describe();
    ASSERT_NE(session.mode(), nullptr);
    EXPECT_EQ(session.mode()->keepAliveIntervalMs(), 2000u);
    std::this_thread::sleep_for(20s);
    EXPECT_TRUE(session.recorder.stops().empty()) << session.recorder.describe();
    EXPECT_GE(session.mode()->keepAlivesAnswered(), 8u) << "a keep-alive every half time-out, each answered";
    EXPECT_EQ(session.mode()->keepAlivesRefused(), 0u) << "VLC no longer knew the session";
    EXPECT_LE(openConnectionsTo(vlc.port()), 1) << "the GET VLC answered with an error was closed";
    const std::size_t before = session.recorder.datagramCount();
    EXPECT_TRUE(eventually([&] { return session.recorder.datagramCount() > before + 20; }, 5s));
    ASSERT_EQ(session.client->stopStreaming(0), 0);
    ASSERT_TRUE(session.recorder.waitFor(eRTSPEventStopped, kWait));
    EXPECT_EQ(session.recorder.stops().size(), 1u);
    EXPECT_EQ(session.recorder.stops().at(0).value, static_cast<std::uint64_t>(kMcastStopNormal));
}

// --- the description over HTTP ------------------------------------------------------------------

constexpr const char* kGroup = "239.255.43.1";
constexpr std::uint16_t kGroupPort = 51000;

class MulticastHttp : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PRIVATE_NETWORK();
        source_ = std::make_unique<testpeers::PeerProcess>(
            std::vector<std::string>{testpeers::python(), testpeers::peerScript("mcast_sdp_server.py"), "--group",
                                     kGroup, "--video-port", std::to_string(kGroupPort), "--lifetime", "120"});
        sender_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sender_, 0);
        in_addr loopback{};
        inet_pton(AF_INET, "127.0.0.1", &loopback);
        ASSERT_EQ(::setsockopt(sender_, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback), 0);
    }
    void TearDown() override {
        if (sender_ >= 0) {
            ::close(sender_);
        }
    }
    void send(const std::vector<std::uint8_t>& datagram) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kGroupPort);
        inet_pton(AF_INET, kGroup, &to.sin_addr);
        ASSERT_EQ(::sendto(sender_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(datagram.size()));
    }
    static std::vector<std::uint8_t> rtp(std::uint16_t sequence, std::size_t length = 20) {
        std::vector<std::uint8_t> d(length, 0xAB);
        d[0] = 0x80;
        d[1] = 96;
        d[2] = static_cast<std::uint8_t>(sequence >> 8);
        d[3] = static_cast<std::uint8_t>(sequence & 0xFF);
        return d;
    }
    // Sends probes until the mode has joined and delivers; returns how many it delivered.
    std::size_t joined(Session& session) {
        for (std::uint16_t i = 1; i < 500; ++i) {
            send(rtp(i));
            if (session.recorder.waitForDatagrams(1, 20ms)) {
                std::this_thread::sleep_for(100ms);  // the probes still on their way
                return session.recorder.datagramCount();
            }
        }
        return 0;
    }

    std::unique_ptr<testpeers::PeerProcess> source_;
    int sender_ = -1;
};

// The description names a group: the mode joins it at once, with no RTSP dialogue, and hands every
// datagram on as it came - short ones included - while the RTP sequence is read only from
// datagrams long enough to hold an RTP header. The stop closes at once with stop code 60.
TEST_F(MulticastHttp, JoinsFromTheDescriptionAndReadsSequencesOnlyFromWholeHeaders) {
    Session session("127.0.0.1", source_->port(), "/live.sdp");
    ASSERT_EQ(session.connect(), 0);
    ASSERT_TRUE(session.recorder.waitFor(eRTSPEventSDP, kWait)) << session.recorder.describe();
    const std::size_t probes = joined(session);
    ASSERT_GT(probes, 0u) << session.recorder.describe();
    MulticastMode* mode = session.mode();
    ASSERT_NE(mode, nullptr);
    EXPECT_TRUE(mode->describedOverHTTP());
    EXPECT_EQ(mode->group(kMcastTrackVideo), kGroup);
    std::int32_t info[2] = {0, 0};
    EXPECT_EQ(session.client->getSocketInfo(info), -1) << "no RTSP connection";
    EXPECT_EQ(session.option.videoCodec, 8) << "H.264 from the description";

    struct Case {
        const char* name;
        std::vector<std::uint8_t> datagram;
    };
    std::vector<std::uint8_t> ff(11, 0xFF);
    const std::vector<Case> cases = {
        {"whole RTP header", rtp(0x1234, 12)},
        {"empty", {}},
        {"one byte", {0x80}},
        {"three bytes", {0x80, 96, 0xFF}},
        {"four bytes", {0x80, 96, 0xFF, 0xFF}},
        {"eleven bytes", ff},
    };
    for (const Case& c : cases) {
        send(c.datagram);
    }
    ASSERT_TRUE(session.recorder.waitForDatagrams(probes + cases.size(), kWait)) << session.recorder.describe();
    const std::vector<std::vector<std::uint8_t>> got = session.recorder.datagrams();
    ASSERT_EQ(got.size(), probes + cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(got[probes + i], cases[i].datagram) << "handed on whole and in place";
    }
    EXPECT_EQ(mode->lastSequence(kMcastTrackVideo), 0x1234) << "short datagrams leave the sequence alone";

    ASSERT_EQ(session.client->stopStreaming(0), 0);
    const std::vector<Event> stops = session.recorder.stops();
    ASSERT_EQ(stops.size(), 1u) << session.recorder.describe();
    EXPECT_EQ(stops[0].code, eRTSPEventStopped);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(kMcastStopDescribedOverHTTP));
    EXPECT_NE(source_->stdoutText().find("REQUEST GET /live.sdp"), std::string::npos);
}

// The server keeps its HTTP/1.1 connection open for more requests; the mode has none, so it closes
// the connection once the description is in, and streams from the group with no connection open.
TEST_F(MulticastHttp, ClosesTheConnectionOnceTheDescriptionIsIn) {
    Session session("127.0.0.1", source_->port(), "/live.sdp");
    ASSERT_EQ(session.connect(), 0);
    ASSERT_TRUE(session.recorder.waitFor(eRTSPEventSDP, kWait)) << session.recorder.describe();
    ASSERT_GT(joined(session), 0u) << session.recorder.describe();
    EXPECT_TRUE(eventually([&] { return openConnectionsTo(source_->port()) == 0; }, kWait))
        << openConnectionsTo(source_->port()) << " connections open to the source";
    send(rtp(3000));
    EXPECT_TRUE(eventually([&] { return session.mode()->lastSequence(kMcastTrackVideo) == 3000; }, kWait))
        << "still streaming";
}

// A multicast description over HTTP usually names no control attribute: nothing is set up by one,
// so the stream is joined and plays, and the log says nothing of it at error level.
TEST_F(MulticastHttp, ADescriptionWithoutControlsIsNoFailure) {
    source_ = std::make_unique<testpeers::PeerProcess>(
        std::vector<std::string>{testpeers::python(), testpeers::peerScript("mcast_sdp_server.py"), "--group", kGroup,
                                 "--video-port", std::to_string(kGroupPort), "--no-control", "--lifetime", "120"});
    testsupport::LogCapture log;
    Session session("127.0.0.1", source_->port(), "/live.sdp");
    ASSERT_EQ(session.connect(), 0);
    ASSERT_TRUE(session.recorder.waitFor(eRTSPEventSDP, kWait)) << session.recorder.describe();
    ASSERT_GT(joined(session), 0u) << session.recorder.describe();
    ASSERT_EQ(session.client->stopStreaming(0), 0);
    EXPECT_TRUE(log.linesUpTo(QNTR::Log::kError).empty()) << log.text();
    EXPECT_NE(log.text().find("can't find video control symbol"), std::string::npos) << "still said: " << log.text();
}

// With the pause gate set, datagrams are received and dropped; Resume delivers the next one.
TEST_F(MulticastHttp, PauseDropsDatagramsUntilResume) {
    Session session("127.0.0.1", source_->port(), "/live.sdp");
    ASSERT_EQ(session.connect(), 0);
    ASSERT_TRUE(session.recorder.waitFor(eRTSPEventSDP, kWait)) << session.recorder.describe();
    const std::size_t probes = joined(session);
    ASSERT_GT(probes, 0u);
    t_RTSPStreamAction action{};
    action.action = eRTSPActionPause;
    ASSERT_EQ(session.client->streamingAction(action), 0);
    ASSERT_TRUE(session.recorder.waitFor(eRTSPEventActionAccepted, kWait));
    for (std::uint16_t i = 0; i < 5; ++i) {
        send(rtp(static_cast<std::uint16_t>(1000 + i)));
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(session.recorder.datagramCount(), probes) << "dropped while paused";
    EXPECT_EQ(session.mode()->lastSequence(kMcastTrackVideo), 1004) << "but received";
    action.action = eRTSPActionResume;
    ASSERT_EQ(session.client->streamingAction(action), 0);
    ASSERT_TRUE(session.recorder.waitFor(eRTSPEventActionAccepted, kWait, 2));
    send(rtp(2000));
    ASSERT_TRUE(session.recorder.waitForDatagrams(probes + 1, kWait));
    EXPECT_EQ(sequenceOf(session.recorder.datagrams().back()), 2000);
}

}  // namespace

int main(int argc, char** argv) {
    testpeers::enterPrivateNetwork();  // before any thread: the whole process moves
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
