#include "PacketParserMetaData.h"

#include <gtest/gtest.h>

#include <string>

#include "JaskPayloadMap.h"
#include "JpegTestSupport.h"
#include "PacketParserJask.h"

namespace {

using jpegtest::Bytes;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Harness {
    QNTR::t_PacketParserCreateInfo info{};
    QNTR::PacketParserMetaData parser{&info};
    jpegtest::Recorder recorder;
    Harness() {
        EXPECT_EQ(parser.initialize(0), 0);
        recorder.attach(parser);
    }
};

TEST(MetaDataText, PacketsUpToTheMarkerMakeOneTextFrame) {
    Harness h;
    EXPECT_EQ(jpegtest::feedRtp(h.parser, jpegtest::rtpPacket(1, 0, false, 107, text("<tt:Meta"))), 0);
    EXPECT_TRUE(h.recorder.frames.empty());
    Bytes end = text("data/>");
    end.push_back(0);
    end.push_back('x');  // after the zero byte: not part of the text
    EXPECT_EQ(jpegtest::feedRtp(h.parser, jpegtest::rtpPacket(2, 0, true, 107, end)), 0);
    ASSERT_EQ(h.recorder.frames.size(), 1u);
    const jpegtest::Frame& f = h.recorder.frames[0];
    EXPECT_EQ(f.mediaType, QNTR::kMetaDataMediaType);
    EXPECT_EQ(std::string(f.payload.begin(), f.payload.end()), "<tt:Metadata/>");
    ASSERT_EQ(f.header.size(), QNTR::kMetaDataHeaderSize);
    EXPECT_EQ(std::string(f.header.begin() + 4, f.header.begin() + 8), "metx");
    EXPECT_EQ(f.header[19], 1);

    // The next frame starts empty.
    EXPECT_EQ(jpegtest::feedRtp(h.parser, jpegtest::rtpPacket(3, 0, true, 107, text("two"))), 0);
    ASSERT_EQ(h.recorder.frames.size(), 2u);
    EXPECT_EQ(std::string(h.recorder.frames[1].payload.begin(), h.recorder.frames[1].payload.end()), "two");
}

TEST(MetaDataText, AFrameWithoutMarkerPastTheLimitIsDroppedAndTheParserGoesOn) {
    Harness h;
    const Bytes chunk(60'000, 'a');
    int refused = 0;
    for (int i = 0; i < 90; ++i) {
        refused +=
            jpegtest::feedRtp(h.parser, jpegtest::rtpPacket(static_cast<std::uint16_t>(i), 0, false, 107, chunk));
    }
    EXPECT_LT(refused, 0);
    EXPECT_EQ(jpegtest::feedRtp(h.parser, jpegtest::rtpPacket(90, 0, true, 107, text("end"))), -1);
    EXPECT_TRUE(h.recorder.frames.empty());
    EXPECT_EQ(jpegtest::feedRtp(h.parser, jpegtest::rtpPacket(91, 0, true, 107, text("next"))), 0);
    ASSERT_EQ(h.recorder.frames.size(), 1u);
    EXPECT_EQ(std::string(h.recorder.frames[0].payload.begin(), h.recorder.frames[0].payload.end()), "next");
}

TEST(MetaDataText, MalformedRtpIsRefused) {
    Harness h;
    EXPECT_EQ(jpegtest::feedRtp(h.parser, Bytes{0x80, 0x6B, 0, 1}), -1);
    EXPECT_EQ(jpegtest::feedRtp(h.parser, Bytes{0x90, 0xEB, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB, 0xAC, 0x00, 0x09}), -1);
    EXPECT_TRUE(h.recorder.frames.empty());
}

// Through the RTSP container: a packet whose maker extension holds a frame-header item gives
// a frame of that header and the packet's payload.
TEST(MetaDataDeviceHeader, ContainerHeaderAndPayloadMakeTheFrame) {
    QNTR::t_PacketParserCreateInfo info{};
    QNTR::PacketParserJask jask(&info);
    ASSERT_EQ(jask.initialize(0), 0);
    jpegtest::Recorder recorder;
    recorder.attach(jask);
    QNTR::JaskPayloadMap map;
    map.emplace(107, QNTR::t_JaskPayloadEntry{QNTR::eJaskMedia_Metadata, "vnd.onvif.metadata"});
    jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);

    const Bytes payload = text("<event/>");
    // The device's header: "metx", total length = payload + 4 * 1 + 16, one zero word.
    Bytes header(24, 0);
    QNTR::PacketParserMetaData::writeHeader(header.data(), static_cast<std::uint32_t>(payload.size()), 1'500'000'000,
                                            250, 0);
    Bytes items = {1, static_cast<std::uint8_t>(header.size())};
    items.insert(items.end(), header.begin(), header.end());
    while (items.size() % 4 != 0) {
        items.push_back(0);
    }
    Bytes packet = jpegtest::rtpPacket(7, 0, true, 107, {});
    packet[0] |= 0x10;
    const Bytes extensionHead = {0x70, 0x70, 0x00, static_cast<std::uint8_t>(items.size() / 4)};
    packet.insert(packet.end(), extensionHead.begin(), extensionHead.end());
    packet.insert(packet.end(), items.begin(), items.end());
    packet.insert(packet.end(), payload.begin(), payload.end());
    EXPECT_EQ(jpegtest::feedRtp(jask, packet, 8), 0);
    ASSERT_EQ(recorder.frames.size(), 1u);
    EXPECT_EQ(recorder.frames[0].mediaType, QNTR::kMetaDataMediaType);
    // The device's header as sent; the check byte (9) and the time zone (11, 12) are filled in.
    ASSERT_EQ(recorder.frames[0].header.size(), header.size());
    EXPECT_TRUE(std::equal(header.begin(), header.begin() + 9, recorder.frames[0].header.begin()));
    EXPECT_TRUE(std::equal(header.begin() + 13, header.end(), recorder.frames[0].header.begin() + 13));
    EXPECT_EQ(recorder.frames[0].payload, payload);
    EXPECT_EQ(recorder.frames[0].milliseconds, 250u);
}

}  // namespace
