// A SETUP refused for the transport it asked for ends the session with a stop code of its own,
// so that the owner can try another transport; any other refusal stays a failed SETUP. Servers
// that do not interleave answer an interleaved SETUP "461 Unsupported Transport" or "400 Bad
// Request", so over TCP and the tunnel both mean a refused transport; over UDP and multicast
// only 461 does. Every mode meets the scripted RTSP peer answering every SETUP with one status,
// and the wire shows that nothing follows the refused SETUP.
#include "ModeSession.h"

#include "RTSPStopCodes.h"
#include "testpeers/RtspScriptServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace {

using namespace QNTR::Network::RTSP;
using namespace std::chrono_literals;

struct Refusal {
    const char* name;
    std::int32_t transport;  // e_RTSPMode
    int status;
    std::uint64_t event;
    std::int32_t stopCode;
    std::uint64_t extra;
};

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

class SetupRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SetupRefusal, EndsTheSessionOnceWithWhatItRefused) {
    const Refusal& r = GetParam();
    testpeers::RtspScriptServer server({.setupStatus = r.status});
    // The multicast mode first asks the port for a description over HTTP; the peer holds that
    // request open, and the mode turns to RTSP after its bounded wait.
    std::unique_ptr<tcpmode::Session> unicast;
    std::unique_ptr<mcastmode::Session> multicast;
    modetest::Recorder* recorder = nullptr;
    if (r.transport == eRTSPModeMulticast) {
        multicast = std::make_unique<mcastmode::Session>("127.0.0.1", server.port(), "/scripted");
        ASSERT_EQ(multicast->connect(), 0);
        recorder = &multicast->recorder;
    } else if (r.transport == eRTSPModeHTTP) {
        unicast = std::make_unique<tcpmode::Session>(server.port(), "/scripted", kRTSPMediaVideo, "admin", "secret",
                                                     server.port());
        unicast->option.transport = eRTSPModeHTTP;
        ASSERT_EQ(unicast->connect(), 0);
        recorder = &unicast->recorder;
    } else {
        unicast = std::make_unique<tcpmode::Session>(server.port(), "/scripted", kRTSPMediaVideo);
        unicast->option.transport = r.transport;
        ASSERT_EQ(unicast->connect(), 0);
        recorder = &unicast->recorder;
    }
    ASSERT_TRUE(recorder->waitForStop(20s)) << recorder->describe();
    std::this_thread::sleep_for(300ms);  // a second report would show now
    const auto stops = recorder->stops();
    ASSERT_EQ(stops.size(), 1u) << recorder->describe();
    EXPECT_EQ(stops[0].code, r.event);
    EXPECT_EQ(stops[0].value, static_cast<std::uint64_t>(r.stopCode));
    EXPECT_EQ(stops[0].extra, r.extra);
    EXPECT_EQ(server.requests("SETUP").size(), 1u) << "no SETUP after the refused one";
    EXPECT_TRUE(server.requests("PLAY").empty());
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, SetupRefusal,
    ::testing::Values(Refusal{"tcp461", eRTSPModeTCP, 461, eRTSPEventStopped, kRTSPStopTransportRefused, 0},
                      Refusal{"tcp400", eRTSPModeTCP, 400, eRTSPEventStopped, kRTSPStopTransportRefused, 0},
                      // Forbidden: another transport would be refused alike, and the reason would be lost.
                      Refusal{"tcp403", eRTSPModeTCP, 403, eRTSPEventSetupFailed, kTCPStopSetupStatus, 403},
                      // Not enough bandwidth: a matter of the server's load, not of the transport.
                      Refusal{"tcp453", eRTSPModeTCP, 453, eRTSPEventSetupFailed, kTCPStopSetupStatus, 453},
                      Refusal{"tunnel461", eRTSPModeHTTP, 461, eRTSPEventStopped, kRTSPStopTransportRefused, 0},
                      Refusal{"tunnel400", eRTSPModeHTTP, 400, eRTSPEventStopped, kRTSPStopTransportRefused, 0},
                      Refusal{"tunnel453", eRTSPModeHTTP, 453, eRTSPEventServiceUnavailable, kHTTPStopSetupStatus, 0},
                      Refusal{"udp461", eRTSPModeUDP, 461, eRTSPEventStopped, kRTSPStopTransportRefused, 0},
                      // Client ports asked for, not interleaving: a 400 is about the request itself.
                      Refusal{"udp400", eRTSPModeUDP, 400, eRTSPEventSetupFailed, kUDPStopSetupVideo, 400},
                      Refusal{"multicast461", eRTSPModeMulticast, 461, eRTSPEventStopped, kRTSPStopTransportRefused, 0},
                      Refusal{"multicast400", eRTSPModeMulticast, 400, eRTSPEventSetupFailed, kMcastStopSetup, 400}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
