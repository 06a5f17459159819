// Each RTP header is decoded once: by the transport as the packet arrives, or by the streamer when
// no transport did. The parser gets the decoded view, the receiver statistics get the fixed header,
// also of a packet whose header the parser would refuse.
#include "StreamerQNTRRTSP.h"

#include "PacketParser.h"
#include "StreamerTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace streamer_test;
using QNTR::StreamerQNTRRTSP;
using QNTR::StreamerQNTRRTSPTestAccess;
namespace rtsp = QNTR::Network::RTSP;

// Keeps the view each packet arrives with (the fields only: the packet is gone afterwards).
class ViewParser : public QNTR::PacketParser {
public:
    int inputPacket(QNTR::t_streamermedia_buffer* record, std::uint8_t*, std::uint32_t, std::uint32_t) override {
        views.push_back(*record->rtp);
        payloads.emplace_back(
            record->rtp->headerParsed != 0
                ? std::vector<std::uint8_t>(record->rtp->payload, record->rtp->payload + record->rtp->payloadLength)
                : std::vector<std::uint8_t>{});
        return 0;
    }
    int getVideoFrameCount(std::int32_t* count) override {
        *count = 0;
        return 0;
    }
    int getAudioFrameCount(std::int32_t* count) override {
        *count = 0;
        return 0;
    }

    std::vector<QNTR::t_RTPView> views;
    std::vector<std::vector<std::uint8_t>> payloads;
};

TEST(StreamerQNTRRTSPRtp, HeaderIsDecodedOnceAndHandedOnDecoded) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> packet;
        bool decoded;
        std::vector<std::uint8_t> payload;
    };
    const Case cases[] = {
        {"fixed header only", {0x80, 0xE0, 0x12, 0x34, 0, 0, 0x10, 0, 1, 2, 3, 4, 0x41, 0x9A}, true, {0x41, 0x9A}},
        {"CSRC, extension and padding",
         {0xB1, 0xE0, 0x12, 0x34, 0,    0,    0x10, 0,    1, 2, 3, 4,  // padding, extension, 1 CSRC
          9,    9,    9,    9,                                         // the CSRC
          0x70, 0x70, 0,    1,    0xAA, 0xBB, 0xCC, 0xDD,              // one word of extension
          0x41, 0x9A, 0x55, 0,    0,    3},                            // payload, 3 bytes of padding
         true,
         {0x41, 0x9A, 0x55}},
        {"CSRC list past the end: the parser decides",
         {0x8F, 0xE0, 0x12, 0x34, 0, 0, 0x10, 0, 1, 2, 3, 4, 0x41, 0x9A},
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusRecorder status;
        ViewParser parser;
        QNTR::IStreamer* out = nullptr;
        ASSERT_EQ(QNTR::StreamerQNTRRTSP_Create(&out, createInfo(nullptr, status)), 0);
        std::unique_ptr<StreamerQNTRRTSP> s(static_cast<StreamerQNTRRTSP*>(out));
        s->setPacketParser(&parser);
        std::vector<std::uint8_t> bytes = c.packet;
        rtsp::t_RTSPRtpHeader header{};
        rtsp::t_RTSPPacket packet{};
        packet.data = bytes.data();
        packet.rtpHeader = &header;
        packet.length = packet.size = static_cast<std::int32_t>(bytes.size());
        StreamerQNTRRTSPTestAccess::media(*s, &packet, packet.length);

        // The statistics get the fixed header either way.
        EXPECT_EQ(header.sequence, 0x1234);
        EXPECT_EQ(header.timestamp, 0x1000u);
        EXPECT_EQ(header.marker, 1);
        ASSERT_EQ(parser.views.size(), 1u);
        const QNTR::t_RTPView& view = parser.views[0];
        EXPECT_EQ(view.packet, bytes.data());
        EXPECT_EQ(view.packetLength, bytes.size());
        EXPECT_EQ(view.headerParsed != 0, c.decoded);
        if (c.decoded) {
            EXPECT_EQ(view.sequence, 0x1234);
            EXPECT_EQ(view.timestamp, 0x1000u);
            EXPECT_EQ(view.payloadType, 96);
            EXPECT_EQ(view.ssrc, 0x01020304u);
            EXPECT_EQ(parser.payloads[0], c.payload);
        }
    }
}

TEST(StreamerQNTRRTSPRtp, HeaderTheTransportDecodedIsTakenAsItStands) {
    // The record says what the transport made of the header. The bytes say otherwise on purpose:
    // a streamer that decoded them again would hand on sequence 0x1234 and the whole payload.
    std::vector<std::uint8_t> bytes = {0x80, 0xE0, 0x12, 0x34, 0, 0, 0x10, 0, 1, 2, 3, 4, 0x41, 0x9A, 0x55, 0x66};
    struct Case {
        const char* name;
        QNTR::e_RTPHeaderState state;
        bool decoded;
        std::uint16_t sequence;  // what the parser sees
    };
    const Case cases[] = {
        {"checked: taken as it stands", QNTR::e_RTPHeaderState::Checked, true, 0x4242},
        {"fixed part only: the parser decides", QNTR::e_RTPHeaderState::FixedOnly, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusRecorder status;
        ViewParser parser;
        QNTR::IStreamer* out = nullptr;
        ASSERT_EQ(QNTR::StreamerQNTRRTSP_Create(&out, createInfo(nullptr, status)), 0);
        std::unique_ptr<StreamerQNTRRTSP> s(static_cast<StreamerQNTRRTSP*>(out));
        s->setPacketParser(&parser);
        rtsp::t_RTSPRtpHeader header{};
        header.sequence = 0x4242;
        header.timestamp = 0x2000;
        header.payloadType = 97;
        header.payloadOffset = 14;
        header.payloadLength = 2;
        rtsp::t_RTSPPacket packet{};
        packet.data = bytes.data();
        packet.rtpHeader = &header;
        packet.headerState = c.state;
        packet.length = packet.size = static_cast<std::int32_t>(bytes.size());
        StreamerQNTRRTSPTestAccess::media(*s, &packet, packet.length);

        EXPECT_EQ(header.sequence, 0x4242) << "the transport's header is not written over";
        ASSERT_EQ(parser.views.size(), 1u);
        const QNTR::t_RTPView& view = parser.views[0];
        EXPECT_EQ(view.headerParsed != 0, c.decoded);
        EXPECT_EQ(view.sequence, c.sequence);
        if (c.decoded) {
            EXPECT_EQ(view.timestamp, 0x2000u);
            EXPECT_EQ(view.payloadType, 97);
            EXPECT_EQ(parser.payloads[0], (std::vector<std::uint8_t>{0x55, 0x66}));
        }
    }
}

}  // namespace
