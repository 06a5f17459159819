/*
 * Checks the two channel ids that IDParser takes, as text, from the interleaved parameter of a
 * reply. Each table row expects both strings, empty when there is no dash, and a separate test
 * covers a reply of 65536 bytes.
 */
#include "IDParser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using QNTR::Network::RTSP::IDParser;

TEST(IDParser, Table) {
    struct Case {
        const char* name;
        std::string reply;
        const char* rtp;
        const char* rtcp;
    } cases[] = {
        {"pair before another parameter", "Transport: RTP/AVP/TCP;unicast;interleaved=2-3;ssrc=1\r\n", "2", "3"},
        {"pair at the end of the line", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 9\r\n", "0", "1"},
        {"spaces trimmed", "Transport: interleaved= 4 - 5 ;x\r\n", "4", "5"},
        {"no dash", "Transport: RTP/AVP/TCP;interleaved=4\r\n", "", ""},
        {"no interleaved", "Transport: RTP/AVP;unicast;client_port=3400-3401\r\n", "", ""},
        {"nothing after the dash", "interleaved=6-", "6", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IDParser parser(c.reply);
        EXPECT_EQ(parser.rtpId(), c.rtp);
        EXPECT_EQ(parser.rtcpId(), c.rtcp);
    }
}

TEST(IDParser, AFullBufferIsNotRead) {
    std::string reply = "Transport: interleaved=0-1;\r\n";
    // The pair stands at the front, unchanged from a readable reply; the padded length alone is
    // what makes the expected id empty.
    reply.resize(65536, ' ');
    const IDParser parser(reply);
    EXPECT_EQ(parser.rtpId(), "");
}

}  // namespace
