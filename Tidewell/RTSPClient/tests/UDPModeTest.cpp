// The UDP mode's own readers (the server ports of a SETUP reply, the CSeq of a reply) and its
// connection failures, which must reach the owner as one event and never as an exception.
#include "UDPMode.h"

#include "RTSPClient.h"
#include "ModeSession.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace QNTR::Network::RTSP;
using namespace std::chrono_literals;

struct PortCase {
    const char* name;
    const char* reply;
    bool found;
    std::uint16_t rtp;
    std::uint16_t rtcp;
};

std::string setupReply(const std::string& transport) {
    return "RTSP/1.0 200 OK\r\nCSeq: 3\r\n" + transport + "\r\nSession: 1234\r\n\r\n";
}

TEST(UDPModeServerPorts, ReadsOnlyWellFormedPortPairs) {
    const PortCase cases[] = {
        {"plain", "Transport: RTP/AVP;unicast;client_port=3400-3401;server_port=6970-6971;ssrc=9A608FF4", true, 6970,
         6971},
        {"last parameter", "Transport: RTP/AVP;unicast;client_port=3400-3401;server_port=43858-43859", true, 43858,
         43859},
        {"header name in lower case", "transport: RTP/AVP;server_port=5000-5001", true, 5000, 5001},
        {"highest port", "Transport: RTP/AVP;server_port=65534-65535", true, 65534, 65535},
        {"longer name ending in it", "Transport: RTP/AVP;xserver_port=1-2;server_port=5-6", true, 5, 6},
        {"absent", "Transport: RTP/AVP;unicast;client_port=3400-3401", false, 0, 0},
        {"no second number", "Transport: RTP/AVP;server_port=6970", false, 0, 0},
        {"dash without number", "Transport: RTP/AVP;server_port=6970-;ssrc=1", false, 0, 0},
        {"six digits", "Transport: RTP/AVP;server_port=123456-123457", false, 0, 0},
        {"many digits", "Transport: RTP/AVP;server_port=6970000000000000000000-1", false, 0, 0},
        {"above 65535", "Transport: RTP/AVP;server_port=70000-70001", false, 0, 0},
        {"port zero", "Transport: RTP/AVP;server_port=0-1", false, 0, 0},
        {"trailing garbage", "Transport: RTP/AVP;server_port=6970-6971x", false, 0, 0},
        {"not a number", "Transport: RTP/AVP;server_port=abc-def", false, 0, 0},
        {"no Transport header", "X-Note: server_port=6970-6971", false, 0, 0},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t rtp = 7;
        std::uint16_t rtcp = 7;
        const std::string reply = setupReply(c.reply);
        EXPECT_EQ(UDPMode_ParseServerPorts(reply, &rtp, &rtcp), c.found);
        EXPECT_EQ(rtp, c.found ? c.rtp : 7) << "ports are left alone when none are read";
        EXPECT_EQ(rtcp, c.found ? c.rtcp : 7);
    }
}

TEST(UDPModeServerPorts, ReadsNothingPastTheText) {
    // Heap copies of exactly the text: a read past either end is an ASan report.
    const std::string whole = "RTSP/1.0 200 OK\r\nTransport: RTP/AVP;server_port=6970-6971\r\n";
    std::uint16_t rtp = 0;
    std::uint16_t rtcp = 0;
    const std::string copy(whole);
    EXPECT_TRUE(UDPMode_ParseServerPorts(std::string_view(copy.data(), copy.size()), &rtp, &rtcp));
    EXPECT_EQ(rtcp, 6971);
    // The header line is cut inside the numbers: an unfinished line is not read at all.
    for (std::size_t cut = whole.find("server_port"); cut < whole.size() - 2; ++cut) {
        const std::string part = whole.substr(0, cut);
        EXPECT_FALSE(UDPMode_ParseServerPorts(std::string_view(part.data(), part.size()), &rtp, &rtcp)) << cut;
    }
}

TEST(UDPModeReplyCSeq, ReadsTheNumberOrMinusOne) {
    const struct {
        const char* reply;
        std::int32_t cseq;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\nCSeq: 7\r\n\r\n", 7},           {"RTSP/1.0 200 OK\r\ncseq:12\r\n\r\n", 12},
        {"RTSP/1.0 200 OK\r\nSession: 1\r\n\r\n", -1},       {"RTSP/1.0 200 OK\r\nCSeq: 7a\r\n\r\n", -1},
        {"RTSP/1.0 200 OK\r\nCSeq: 1234567890\r\n\r\n", -1}, {"RTSP/1.0 200 OK\r\nCSeq: \r\n\r\n", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(UDPMode_ReplyCSeq(c.reply), c.cseq);
    }
}

// A session whose host does not resolve or whose port refuses: connect starts (the resolution is
// asynchronous, no exception leaves the constructor) and the owner hears exactly one failure.
TEST(UDPModeConnect, FailuresAreOneEventAndNoException) {
    struct Case {
        const char* name;
        const char* host;
        std::uint64_t stopCode;
    };
    const Case cases[] = {
        {"host that does not resolve", "no-such-host.invalid", kRTSPStopResolveFailed},
        {"port that refuses", "127.0.0.1", kUDPStopConnect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tcpmode::Session s(1, "/h264", kRTSPMediaVideo);  // port 1: nothing listens there
        s.option.transport = eRTSPModeUDP;
        s.option.host = c.host;
        int result = -2;
        EXPECT_NO_THROW(result = s.connect());
        EXPECT_EQ(result, 0);
        ASSERT_NE(dynamic_cast<UDPMode*>(s.client->imp()->mode()), nullptr) << "the factory makes the UDP mode";
        ASSERT_TRUE(s.recorder.waitFor(eRTSPEventConnectFailed, 10s));
        std::this_thread::sleep_for(200ms);
        const auto stops = s.recorder.stops();
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops[0].value, c.stopCode);
        EXPECT_EQ(s.client->stopStreaming(0), 0);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(s.recorder.stops().size(), 1u) << "a stop after the failure is not reported again";
    }
}

}  // namespace
