// One device, one report whatever the transport: a DESCRIBE answered 401 with a Digest challenge
// that no client can answer (a 60 KB nonce, an unknown algorithm, only "auth-int") ends the
// session once, as a refused DESCRIBE with status 401, over TCP, UDP and the HTTP tunnel alike -
// never as a wrong password. The TCP and UDP modes meet the scripted RTSP peer, the tunnel the
// scripted tunnel device.
#include "ModeSession.h"

#include "testpeers/PeerProcess.h"
#include "testpeers/RtspScriptServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace QNTR::Network::RTSP;
using namespace std::chrono_literals;

struct Challenge {
    const char* kind;
};

class DescribeChallenge : public ::testing::TestWithParam<Challenge> {
protected:
    // Waits for the end of the session and checks it was reported once, as a refused DESCRIBE.
    static void expectRefusedDescribe(modetest::Recorder& recorder, std::int32_t describeStatus) {
        ASSERT_TRUE(recorder.waitForStop(10s)) << "no waiting for the connection's time-out";
        std::this_thread::sleep_for(300ms);  // a second report would show now
        const auto stops = recorder.stops();
        ASSERT_EQ(stops.size(), 1u) << recorder.describe();
        EXPECT_EQ(stops[0].code, eRTSPEventSetupFailed) << "not an authentication failure";
        EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(describeStatus));
        EXPECT_EQ(stops[0].extra, 401u);
    }
};

TEST_P(DescribeChallenge, IsARefusedDescribeOverTCP) {
    testpeers::RtspScriptServer server({.unusableChallenge = GetParam().kind});
    tcpmode::Session s(server.port(), "/scripted", kRTSPMediaVideo, "admin", "secret");
    ASSERT_EQ(s.connect(), 0);
    expectRefusedDescribe(s.recorder, kTCPStopDescribeStatus);
}

TEST_P(DescribeChallenge, IsARefusedDescribeOverUDP) {
    testpeers::RtspScriptServer server({.unusableChallenge = GetParam().kind});
    tcpmode::Session s(server.port(), "/scripted", kRTSPMediaVideo, "admin", "secret");
    s.option.transport = eRTSPModeUDP;
    ASSERT_EQ(s.connect(), 0);
    expectRefusedDescribe(s.recorder, kUDPStopDescribeStatus);
}

TEST_P(DescribeChallenge, IsARefusedDescribeOverTheTunnel) {
    testpeers::PeerProcess fixture({testpeers::python(), testpeers::peerScript("rtsp_tunnel_fixture.py"), "--scenario",
                                    std::string("describe401-") + GetParam().kind, "--lifetime", "60"});
    tunnelmode::Session s(fixture.port(), "/live", kRTSPMediaVideo, "secret");
    ASSERT_EQ(s.connect(), 0);
    expectRefusedDescribe(s.recorder, kHTTPStopDescribeStatus);
}

INSTANTIATE_TEST_SUITE_P(Unusable, DescribeChallenge,
                         ::testing::Values(Challenge{"bignonce"}, Challenge{"algorithm"}, Challenge{"authint"}),
                         [](const ::testing::TestParamInfo<Challenge>& info) { return std::string(info.param.kind); });

}  // namespace
