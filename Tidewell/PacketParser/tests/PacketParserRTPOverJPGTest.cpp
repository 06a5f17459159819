#include "PacketParserRTPOverJPG.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "JpegTestSupport.h"
#include "testpeers/AvDecodeCheck.h"

namespace {

using jpegtest::Bytes;
using testpeers::AvDecodeCheck;

// The DQT tables of a rebuilt picture, in order.
Bytes dqtTables(const Bytes& jpeg) { return jpegtest::split(jpeg).tables; }

bool containsSegment(const Bytes& jpeg, const Bytes& segment) {
    return std::search(jpeg.begin(), jpeg.end(), segment.begin(), segment.end()) != jpeg.end();
}

struct Fixture {
    QNTR::t_PacketParserCreateInfo info{};
    QNTR::PacketParserRTPOverJPG parser{&info};
    jpegtest::Recorder recorder;
    Fixture() {
        EXPECT_EQ(parser.initialize(0), 0);
        recorder.attach(parser);
    }
    // The first refusal among the packets' results, else 0.
    int feedAll(const std::vector<Bytes>& packets) {
        int result = 0;
        for (const Bytes& p : packets) {
            const int r = jpegtest::feedRtp(parser, p);
            result = result != 0 ? result : r;
        }
        return result;
    }
};

TEST(RTPOverJPGTables, FiftyGivesTheAppendixTablesAndTenScalesThemByFive) {
    const auto q50 = QNTR::PacketParserRTPOverJPG::makeTables(50);
    const auto q10 = QNTR::PacketParserRTPOverJPG::makeTables(10);
    EXPECT_EQ(q50[0], 16);
    EXPECT_EQ(q50[63], 99);
    EXPECT_EQ(q50[64], 17);
    for (std::size_t i = 0; i < 128; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(q10[i], std::min(255, q50[i] * 5));
    }
    // Q 99 scales to 2 %: every value at least 1.
    const auto q99 = QNTR::PacketParserRTPOverJPG::makeTables(99);
    EXPECT_TRUE(std::all_of(q99.begin(), q99.end(), [](std::uint8_t v) { return v >= 1; }));
}

// Pictures made by libjpeg at a quality Q carry the tables RFC 2435 derives from Q: sent with
// only Q (or with the tables in band), the rebuilt picture has the original's tables and scan
// and decodes to the original's size.
struct RebuildCase {
    const char* name;
    const char* file;
    std::uint8_t q;  // 0: the picture's own quality, derived from the file name
    std::uint8_t fileQuality;
    std::size_t fragment;
};

class RTPOverJPGRebuild : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(RTPOverJPGRebuild, PictureDecodesWithItsOwnTables) {
    const RebuildCase& c = GetParam();
    const Bytes original = jpegtest::readFile(c.file);
    const jpegtest::Split split = jpegtest::split(original);
    ASSERT_EQ(split.tables.size(), 128u);
    Fixture f;
    jpegtest::RtpOptions options;
    options.q = c.q;
    options.fragment = c.fragment;
    AvDecodeCheck check(AvDecodeCheck::Codec::MJPEG);
    for (int picture = 0; picture < 3; ++picture) {
        EXPECT_EQ(f.feedAll(jpegtest::packetize(split, options, static_cast<std::uint16_t>(picture * 100),
                                                static_cast<std::uint32_t>(picture * 3000))),
                  0);
    }
    ASSERT_EQ(f.recorder.frames.size(), 3u);
    for (const jpegtest::Frame& frame : f.recorder.frames) {
        EXPECT_EQ(frame.mediaType, kTidewellMediaJPEG);
        EXPECT_EQ(frame.width, split.width);
        EXPECT_EQ(frame.height, split.height);
        EXPECT_EQ(dqtTables(frame.payload), split.tables);
        const jpegtest::Split rebuilt = jpegtest::split(frame.payload);
        EXPECT_EQ(rebuilt.scan, split.scan);
        EXPECT_EQ(rebuilt.type, split.type);
        EXPECT_TRUE(check.decode(frame.payload.data(), frame.payload.size())) << check.firstError();
    }
    EXPECT_TRUE(check.flush());
    EXPECT_EQ(check.errors(), 0) << check.firstError();
    EXPECT_EQ(check.pictures(), 3);
    EXPECT_EQ(check.width(), split.width);
}

INSTANTIATE_TEST_SUITE_P(Cases, RTPOverJPGRebuild,
                         ::testing::Values(RebuildCase{"Q10", "jpeg-q10-i420.jpg", 10, 10, 300},
                                           RebuildCase{"Q50", "jpeg-q50-i420.jpg", 50, 50, 1000},
                                           RebuildCase{"Q90Type0", "jpeg-q90-y42b.jpg", 90, 90, 700},
                                           RebuildCase{"Q255InBand", "jpeg-q50-i420.jpg", 255, 50, 500},
                                           RebuildCase{"Q128InBand", "jpeg-q90-y42b.jpg", 128, 90, 64000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RTPOverJPGCache, TablesOfTheFirstPictureServeLaterOnes) {
    const jpegtest::Split split = jpegtest::split(jpegtest::readFile("jpeg-q50-i420.jpg"));
    Fixture f;
    jpegtest::RtpOptions first;
    first.q = 200;
    jpegtest::RtpOptions later = first;
    later.tablesInBand = false;
    EXPECT_EQ(f.feedAll(jpegtest::packetize(split, first, 0, 0)), 0);
    EXPECT_EQ(f.feedAll(jpegtest::packetize(split, later, 10, 3000)), 0);
    ASSERT_EQ(f.recorder.frames.size(), 2u);
    EXPECT_EQ(dqtTables(f.recorder.frames[1].payload), split.tables);

    // Another Q has nothing cached; Q 255 never uses the cache.
    jpegtest::RtpOptions other = later;
    other.q = 201;
    EXPECT_EQ(f.feedAll(jpegtest::packetize(split, other, 20, 6000)), -1);
    other.q = 255;
    EXPECT_EQ(f.feedAll(jpegtest::packetize(split, other, 30, 9000)), -1);
    EXPECT_EQ(f.recorder.frames.size(), 2u);
}

TEST(RTPOverJPGCache, SixteenBitTablesAreUsedButNotCachedWhenTheyDoNotFit) {
    const jpegtest::Split split = jpegtest::split(jpegtest::readFile("jpeg-q50-i420.jpg"));
    // The same tables widened to 16-bit entries: 256 bytes, above what one cache entry keeps.
    Bytes wide;
    for (std::uint8_t v : split.tables) {
        wide.push_back(0);
        wide.push_back(v);
    }
    Fixture f;
    jpegtest::RtpOptions first;
    first.q = 150;
    first.precision = 0x03;
    first.tablesOverride = wide;
    EXPECT_EQ(f.feedAll(jpegtest::packetize(split, first, 0, 0)), 0);
    ASSERT_EQ(f.recorder.frames.size(), 1u);
    AvDecodeCheck check(AvDecodeCheck::Codec::MJPEG);
    EXPECT_TRUE(check.decode(f.recorder.frames[0].payload.data(), f.recorder.frames[0].payload.size()))
        << check.firstError();
    jpegtest::RtpOptions later = first;
    later.tablesInBand = false;
    EXPECT_EQ(f.feedAll(jpegtest::packetize(split, later, 10, 3000)), -1);
    EXPECT_EQ(f.recorder.frames.size(), 1u);
}

// Crafted first packets, each refused cleanly (under ASan: no read past the packet).
struct RefusalCase {
    const char* name;
    Bytes payload;  // RTP payload of a single packet with the marker bit
};

TEST(RTPOverJPGRefusals, CraftedPayloadsAreRefused) {
    const std::vector<RefusalCase> cases = {
        {"MainHeaderShort", {0, 0, 0, 0, 1, 50, 20}},
        {"RestartHeaderShort", {0, 0, 0, 0, 0x41, 50, 20, 15, 0x01}},
        {"ReservedQ0", {0, 0, 0, 0, 1, 0, 20, 15, 0xAA}},
        {"ReservedQ100", {0, 0, 0, 0, 1, 100, 20, 15, 0xAA}},
        {"ReservedQ127", {0, 0, 0, 0, 1, 127, 20, 15, 0xAA}},
        {"QuantHeaderShort", {0, 0, 0, 0, 1, 255, 20, 15, 0, 0}},
        {"TablesPastPayload", {0, 0, 0, 0, 1, 255, 20, 15, 0, 0, 0x00, 0x80, 1, 2, 3}},
        {"TableLengthTooSmall",
         {0, 0, 0, 0, 1, 255, 20, 15, 0, 0, 0x00, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"Q255WithoutTables", {0, 0, 0, 0, 1, 255, 20, 15, 0, 0, 0, 0, 0xAA}},
        {"Q200NothingCached", {0, 0, 0, 0, 1, 200, 20, 15, 0, 0, 0, 0, 0xAA}},
        {"Type2", {0, 0, 0, 0, 2, 50, 20, 15, 0xAA}},
        {"Type63", {0, 0, 0, 0, 63, 50, 20, 15, 0xAA}},
        {"Type128", {0, 0, 0, 0, 128, 50, 20, 15, 0xAA}},
        {"ZeroSizeWithoutSOF", {0, 0, 0, 0, 1, 50, 0, 0, 0xAA, 0xBB}},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        EXPECT_EQ(jpegtest::feedRtp(f.parser, jpegtest::rtpPacket(1, 0, true, 26, c.payload)), -1);
        EXPECT_TRUE(f.recorder.frames.empty());
        // The parser starts afresh with the next picture.
        const jpegtest::Split split = jpegtest::split(jpegtest::readFile("jpeg-q50-i420.jpg"));
        jpegtest::RtpOptions options;
        options.q = 50;
        EXPECT_EQ(f.feedAll(jpegtest::packetize(split, options, 2, 3000)), 0);
        EXPECT_EQ(f.recorder.frames.size(), 1u);
    }
}

TEST(RTPOverJPGRefusals, ZeroPictureSizeRaisesEvent11) {
    Fixture f;
    EXPECT_EQ(jpegtest::feedRtp(f.parser, jpegtest::rtpPacket(1, 0, true, 26, {0, 0, 0, 0, 1, 50, 0, 0, 0xAA})), -1);
    ASSERT_EQ(f.recorder.count(QNTR::kParserEventPictureSize0), 1u);
    EXPECT_EQ(f.recorder.events.back().second, 111u);
}

TEST(RTPOverJPGRefusals, OtherPayloadTypesAreIgnored) {
    Fixture f;
    EXPECT_EQ(jpegtest::feedRtp(f.parser, jpegtest::rtpPacket(1, 0, true, 96, {0, 0, 0, 0, 1, 50, 20, 15, 0xAA})), 0);
    EXPECT_TRUE(f.recorder.frames.empty());
}

// Loss at the start, in the middle and at the end of a picture, and reordering: no picture with
// a hole is delivered, and the next whole picture is.
struct LossCase {
    const char* name;
    std::vector<std::size_t> order;  // indexes into the picture's packets, in sending order
};

TEST(RTPOverJPGFragments, PicturesWithAHoleAreDropped) {
    const jpegtest::Split split = jpegtest::split(jpegtest::readFile("jpeg-q90-y42b.jpg"));
    jpegtest::RtpOptions options;
    options.q = 90;
    options.fragment = 1000;
    const std::vector<Bytes> packets = jpegtest::packetize(split, options, 0, 0);
    ASSERT_GE(packets.size(), 5u);
    const auto allBut = [&](std::size_t lost) {
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            if (i != lost) {
                order.push_back(i);
            }
        }
        return order;
    };
    std::vector<std::size_t> reordered = allBut(packets.size());
    std::swap(reordered[1], reordered[2]);
    const std::vector<LossCase> cases = {
        {"FirstLost", allBut(0)},
        {"MiddleLost", allBut(2)},
        {"Reordered", reordered},
        {"LastLost", allBut(packets.size() - 1)},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (std::size_t i : c.order) {
            jpegtest::feedRtp(f.parser, packets[i]);
        }
        EXPECT_TRUE(f.recorder.frames.empty());
        EXPECT_EQ(f.feedAll(jpegtest::packetize(split, options, 100, 3000)), 0);
        ASSERT_EQ(f.recorder.frames.size(), 1u);
        AvDecodeCheck check(AvDecodeCheck::Codec::MJPEG);
        EXPECT_TRUE(check.decode(f.recorder.frames[0].payload.data(), f.recorder.frames[0].payload.size()));
        EXPECT_EQ(check.errors(), 0) << check.firstError();
    }
}

TEST(RTPOverJPGFragments, AFrameOutgrowingItsBufferIsDroppedBeforeTheMarker) {
    // An 8x8 picture gets 8 * 8 * 2 bytes of scan room (plus the header room); 40 fragments of
    // 1000 bytes cannot fit, and the parser refuses the first that does not.
    Fixture f;
    Bytes first = {0, 0, 0, 0, 1, 50, 1, 1};
    first.resize(first.size() + 1000, 0x11);
    EXPECT_EQ(jpegtest::feedRtp(f.parser, jpegtest::rtpPacket(0, 0, false, 26, first)), 0);
    int refused = 0;
    std::uint32_t offset = 1000;
    for (std::uint16_t seq = 1; seq < 40; ++seq) {
        Bytes next = {0,
                      static_cast<std::uint8_t>(offset >> 16),
                      static_cast<std::uint8_t>(offset >> 8),
                      static_cast<std::uint8_t>(offset),
                      1,
                      50,
                      1,
                      1};
        next.resize(next.size() + 1000, 0x22);
        refused += jpegtest::feedRtp(f.parser, jpegtest::rtpPacket(seq, 0, seq == 39, 26, next)) != 0 ? 1 : 0;
        offset += 1000;
    }
    EXPECT_GE(refused, 1);
    EXPECT_TRUE(f.recorder.frames.empty());
    EXPECT_GE(f.parser.droppedFrames(), 1u);
}

TEST(RTPOverJPGHeaders, RestartIntervalGivesADRISegment) {
    const jpegtest::Split split = jpegtest::split(jpegtest::readFile("jpeg-q50-i420.jpg"));
    Fixture f;
    jpegtest::RtpOptions options;
    options.q = 50;
    options.restartInterval = 300;
    EXPECT_EQ(f.feedAll(jpegtest::packetize(split, options, 0, 0)), 0);
    ASSERT_EQ(f.recorder.frames.size(), 1u);
    EXPECT_TRUE(containsSegment(f.recorder.frames[0].payload, {0xFF, 0xDD, 0x00, 0x04, 0x01, 0x2C}));
}

TEST(RTPOverJPGHeaders, ASegmentInTheHeaderExtensionFollowsSOI) {
    const jpegtest::Split split = jpegtest::split(jpegtest::readFile("jpeg-q50-i420.jpg"));
    jpegtest::RtpOptions options;
    options.q = 50;
    options.fragment = 100000;
    Bytes packet = jpegtest::packetize(split, options, 0, 0).front();
    // X bit and a 12-byte extension: fill byte, then a COM segment of 8 bytes, then padding.
    const Bytes extension = {0xAB, 0xAC, 0x00, 0x03, 0xFF, 0xFF, 0xFE, 0x00,
                             0x06, 'n',  'o',  't',  'e',  0x00, 0x00, 0x00};
    packet[0] |= 0x10;
    packet.insert(packet.begin() + 12, extension.begin(), extension.end());
    // A segment whose length runs past the extension is not copied.
    Bytes bad = packet;
    bad[12 + 4 + 3] = 0x40;
    Fixture f;
    EXPECT_EQ(jpegtest::feedRtp(f.parser, packet), 0);
    EXPECT_EQ(jpegtest::feedRtp(f.parser, bad), 0);
    ASSERT_EQ(f.recorder.frames.size(), 2u);
    const Bytes expected = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x06, 'n', 'o', 't', 'e'};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f.recorder.frames[0].payload.begin()));
    EXPECT_EQ(f.recorder.frames[1].payload[2], 0xFF);
    EXPECT_EQ(f.recorder.frames[1].payload[3], 0xE0);  // straight on with APP0
    AvDecodeCheck check(AvDecodeCheck::Codec::MJPEG);
    EXPECT_TRUE(check.decode(f.recorder.frames[0].payload.data(), f.recorder.frames[0].payload.size()));
    EXPECT_EQ(check.errors(), 0) << check.firstError();
}

}  // namespace
