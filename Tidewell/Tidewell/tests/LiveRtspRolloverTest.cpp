// A connection whose transport the server refuses rolls over to the next one, through the
// function API as an application sees it (the application accepts every status 5). VLC's RTSP
// output refuses TCP interleaving with 461 and serves UDP: the stream plays over UDP. The
// scripted RTSP peer refuses every SETUP: the connection offers each transport once and reports
// one stop when none is left, or stops at the first refusal that is not about the transport.
#include "Tidewell.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LiveRtspViewer.h"
#include "LogCapture.h"
#include "RTSPStopCodes.h"
#include "testpeers/RtspScriptServer.h"
#include "testpeers/VlcPeer.h"

namespace {

using namespace std::chrono_literals;
using namespace livertsp;
using Offer = std::pair<std::uintptr_t, std::uintptr_t>;  // status 5: (current, proposal)

constexpr std::uint32_t kVideoMask = 0xFF;

std::vector<Offer> offers(App& app) {
    std::vector<Offer> out;
    for (const Status& s : app.statuses()) {
        if (s.code == kTidewellStatusChangeTransport) {
            out.emplace_back(s.value1, s.value2);
        }
    }
    return out;
}

Status lastStop(App& app) {
    Status stop{0, 0, 0};
    for (const Status& s : app.statuses()) {
        if (s.code == kTidewellStatusStopped) {
            stop = s;
        }
    }
    return stop;
}

TEST(LiveRtspRollover, TcpRefusedByVlcPlaysOverUdp) {
    testpeers::VlcPeerOptions options;
    options.clip = "h264-aac";
    testpeers::VlcPeer peer(options);
    Viewer viewer(peer.port(), peer.path(), "", /*mediaMode=*/3, kTidewellTransportTCP);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(50)) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 0u) << viewer.app.describe();
    EXPECT_EQ(offers(viewer.app), (std::vector<Offer>{{kTidewellTransportTCP, kTidewellTransportUDP}}));
    const std::vector<std::uint32_t> info = viewer.app.connectionInfo();
    ASSERT_EQ(info.size(), kTidewellConnInfoWords) << viewer.app.describe();
    EXPECT_EQ(info[kTidewellConnInfoStreamerValue], static_cast<std::uint32_t>(kTidewellTransportUDP));
    EXPECT_GT(viewer.app.framesOf(kVideoMask), 0u) << "video came over UDP";

    ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u);
}

// What the log says of a stop and of a refused transport: the caller's own stop and a refusal
// that rolls over to the next transport are no failures, so a run of them writes nothing at error
// level; a stream that ends with no transport left still does.
TEST(LiveRtspRolloverLog, OnlyAStopNobodyAskedForIsAFailure) {
    struct Case {
        const char* name;
        std::function<void()> run;
        bool failure;  // a line at error level says the stream ended
    };
    const Case cases[] = {
        {"stop asked for while playing",
         [] {
             testpeers::RtspScriptServer server;
             Viewer viewer(server.port(), "/scripted", "secret", /*mediaMode=*/2, kTidewellTransportTCP);
             ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
             ASSERT_TRUE(viewer.app.waitForFrames(5)) << viewer.app.describe();
             ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
             ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
         },
         false},
        {"stop asked for while the device has not answered",
         [] {
             // A device that takes the connection and never answers the DESCRIBE.
             const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
             ASSERT_GE(silent, 0);
             sockaddr_in address{};
             address.sin_family = AF_INET;
             address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             socklen_t length = sizeof address;
             ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ASSERT_EQ(::listen(silent, 4), 0);
             ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
             {
                 Viewer viewer(ntohs(address.sin_port), "/silent", "secret", /*mediaMode=*/2, kTidewellTransportTCP);
                 ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
                 std::this_thread::sleep_for(200ms);  // the DESCRIBE on its way
                 ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
                 EXPECT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
             }
             ::close(silent);
         },
         false},
        {"TCP refused, the stream plays over UDP, then stopped",
         [] {
             testpeers::VlcPeerOptions options;
             options.clip = "h264-aac";
             testpeers::VlcPeer peer(options);
             Viewer viewer(peer.port(), peer.path(), "", /*mediaMode=*/3, kTidewellTransportTCP);
             ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
             ASSERT_TRUE(viewer.app.waitForFrames(20)) << viewer.app.describe();
             EXPECT_EQ(offers(viewer.app), (std::vector<Offer>{{kTidewellTransportTCP, kTidewellTransportUDP}}));
             ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
             ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
         },
         false},
        {"every transport refused",
         [] {
             testpeers::RtspScriptServer server({.setupStatus = 461});
             Viewer viewer(server.port(), "/scripted", "secret", /*mediaMode=*/2, kTidewellTransportTCP);
             ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
             ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
             EXPECT_EQ(lastStop(viewer.app).value1, kTidewellStopClose);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        c.run();
        const std::vector<std::string> failures = log.linesUpTo(QNTR::Log::kError);
        if (!c.failure) {
            EXPECT_TRUE(failures.empty()) << log.text();
            continue;
        }
        ASSERT_FALSE(failures.empty()) << log.text();
        EXPECT_NE(failures.back().find("eOnStoppped Error status:4"), std::string::npos) << log.text();
        for (const std::string& line : failures) {
            EXPECT_EQ(line.find("refused"), std::string::npos) << "a refusal that rolled over: " << line;
        }
    }
}

struct Refusing {
    const char* name;
    std::int32_t transport;  // what the application asks for
    int setupStatus;         // the peer's answer to every SETUP
    std::vector<Offer> offered;
    std::uintptr_t reason;  // of the one status 11
    std::uintptr_t value;
    std::size_t setups;  // SETUPs the peer saw: one per transport tried
};

void PrintTo(const Refusing& c, std::ostream* out) { *out << c.name; }

class LiveRtspRefusingServer : public ::testing::TestWithParam<Refusing> {};

TEST_P(LiveRtspRefusingServer, EachTransportOnceThenOneStop) {
    const Refusing& c = GetParam();
    testpeers::RtspScriptServer server({.setupStatus = c.setupStatus});
    Viewer viewer(server.port(), "/scripted", "secret", /*mediaMode=*/2, c.transport);
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
    std::this_thread::sleep_for(300ms);  // another attempt or a second stop would show now
    EXPECT_EQ(viewer.app.count(kTidewellStatusStopped), 1u) << viewer.app.describe();
    EXPECT_EQ(offers(viewer.app), c.offered) << viewer.app.describe();
    const Status stop = lastStop(viewer.app);
    EXPECT_EQ(stop.value1, c.reason) << viewer.app.describe();
    EXPECT_EQ(stop.value2, c.value) << viewer.app.describe();
    EXPECT_EQ(server.requests("SETUP").size(), c.setups);
    EXPECT_TRUE(server.requests("PLAY").empty());
}

using namespace QNTR::Network::RTSP;

INSTANTIATE_TEST_SUITE_P(
    ScriptedPeer, LiveRtspRefusingServer,
    ::testing::Values(
        // TCP, then UDP, then multicast; the tunnel is passed over, it carries TCP's interleaving.
        Refusing{"tcp461",
                 kTidewellTransportTCP,
                 461,
                 {{kTidewellTransportTCP, kTidewellTransportUDP}, {kTidewellTransportUDP, kTidewellTransportMulticast}},
                 kTidewellStopClose,
                 kRTSPStopTransportRefused,
                 3},
        Refusing{"udp461",
                 kTidewellTransportUDP,
                 461,
                 {{kTidewellTransportUDP, kTidewellTransportTCP}, {kTidewellTransportTCP, kTidewellTransportMulticast}},
                 kTidewellStopClose,
                 kRTSPStopTransportRefused,
                 3},
        // 400 refuses interleaving only: the UDP SETUP's 400 ends the stream as a failed SETUP.
        Refusing{"tcp400",
                 kTidewellTransportTCP,
                 400,
                 {{kTidewellTransportTCP, kTidewellTransportUDP}},
                 kTidewellStopStreamerStopped,
                 kUDPStopSetupVideo,
                 2},
        Refusing{"tunnel400",
                 kTidewellTransportHTTPTunnel,
                 400,
                 {{kTidewellTransportHTTPTunnel, kTidewellTransportUDP}},
                 kTidewellStopStreamerStopped,
                 kUDPStopSetupVideo,
                 2}),
    [](const ::testing::TestParamInfo<Refusing>& info) { return std::string(info.param.name); });

}  // namespace
