/*
 * Checks the way from raw NAL bytes to a picture size in stages: removing emulation prevention,
 * reading bit fields and Exp-Golomb codes, finding start codes, and parsing whole H.264 and H.265
 * parameter sets. The builders write the input field by field, so each expected size can be worked
 * out from macroblocks, crop units and window offsets. Size cases are parsed as a bare NAL unit
 * and again inside a start-code stream. Truncated input makes the bit reader throw
 * NALUParserException, while the parsers above it answer kSPSFailed.
 */
#include "SPSReader.h"

#include "CodecTestSupport.h"
#include "SPSBuilder.h"

#include <gtest/gtest.h>

#include <boost/iostreams/copy.hpp>
#include <boost/iostreams/device/back_inserter.hpp>

#include <string>

namespace {

// Pulls the bytes through a Boost filter chain. The filter is pushed before the source because the
// stream is complete, and readable, only once a device ends the chain. array_source refers to the
// caller's bytes without copying them, which works here because `in` outlives the stream.
std::vector<std::uint8_t> throughFilter(const std::vector<std::uint8_t>& in) {
    boost::iostreams::filtering_istream stream;
    stream.push(NALUtoRBSP{});
    stream.push(boost::iostreams::array_source(reinterpret_cast<const char*>(in.data()), in.size()));
    std::vector<std::uint8_t> out;
    // get() returns an int so that a data byte 0xFF, delivered as 255, stays distinct from eof.
    // Narrowing to a byte before the comparison could end the loop early.
    for (int c = stream.get(); c != std::char_traits<char>::eof(); c = stream.get()) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
}

// A 03 is dropped when at least two zeros stand directly before it, and the drop resets the count.
// In 00 00 03 00 03 the first 03 goes, then a single zero precedes the second one, so that one
// stays.
TEST(NALUtoRBSP, DropsOnlyTheByteAfterTwoZeros) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> out;
    };
    const Case cases[] = {
        {"escaped start code", {0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
        {"escaped 03", {0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},
        {"three zeros", {0x00, 0x00, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x00, 0x00}},
        {"one zero", {0x00, 0x03, 0x00}, {0x00, 0x03, 0x00}},
        {"twice in a row", {0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x02}, {0x00, 0x00, 0x00, 0x00, 0x02}},
        {"zero count restarts after a drop", {0x00, 0x00, 0x03, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x03}},
        {"at the end", {0x11, 0x00, 0x00, 0x03}, {0x11, 0x00, 0x00}},
        {"no zeros", {0x03, 0xFF, 0x03}, {0x03, 0xFF, 0x03}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(throughFilter(c.in), c.out);
    }
}

// A code of n zeros, a 1 and n more bits has the unsigned value 2^n - 1 plus those last bits. For
// 00101, n is 2 and the last bits are 01, so ue is 3 + 1 = 4. The signed reading alternates around
// zero: an odd ue k means (k + 1) / 2 and an even one means -(k / 2), so 3 becomes 2 and 4 becomes
// -2.
TEST(SPSReader, ExpGolombCodes) {
    struct Case {
        std::string bits;
        std::uint32_t ue;
        std::int64_t se;
    };
    // The two long codes have 31 leading zeros. With all ones after the middle 1, ue is 2^31 - 1 +
    // 2^31 - 1 = 0xFFFFFFFE, which needs the full unsigned 32 bits, and se is -0x7FFFFFFF.
    const Case cases[] = {
        {"1", 0, 0},
        {"010", 1, 1},
        {"011", 2, -1},
        {"00100", 3, 2},
        {"00101", 4, -2},
        {"00111", 6, -3},
        {"0001000", 7, 4},
        {std::string(31, '0') + "1" + std::string(31, '0'), 0x7FFFFFFFu, 0x40000000},
        {std::string(31, '0') + "1" + std::string(31, '1'), 0xFFFFFFFEu, -0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        BitWriter w;
        for (const char bit : c.bits) {
            w.putBit(bit == '1');
        }
        w.putBit(1);  // one more bit after the code, which must stay unread
        w.align();
        const ExactBuffer bytes(w.data());
        // The unsigned and signed readings each get a fresh reader, since decoding moves the
        // position and both must start at the first bit.
        SPSReader ue(bytes.span());
        EXPECT_EQ(SPSReader_ReadUE(ue), c.ue);
        EXPECT_EQ(SPSReader_PeekBit(ue), 1u);
        SPSReader se(bytes.span());
        EXPECT_EQ(SPSReader_ReadSE(se), c.se);
        EXPECT_EQ(SPSReader_ReadBit(se), 1u);
    }
}

TEST(SPSReader, EndOfDataAndOverlongCodesRaise) {
    const std::vector<std::uint8_t> two{0xAB, 0xCD};
    const ExactBuffer bytes(two);
    SPSReader r(bytes.span());
    // Of the 16 bits, 12 are taken here and 4 remain. The request for 5 must then throw rather
    // than return a partial value.
    EXPECT_EQ(SPSReader_ReadBits(r, 12), 0xABCu);
    EXPECT_THROW(SPSReader_ReadBits(r, 5), NALUParserException);

    // Six bytes give 48 zero bits, so the prefix becomes too long before the data runs out.
    const std::vector<std::uint8_t> zeros(6, 0x00);
    const ExactBuffer zeroBytes(zeros);
    SPSReader z(zeroBytes.span());
    EXPECT_THROW(SPSReader_ReadUE(z), NALUParserException);  // 32 zeros: longer than any field

    SPSReader empty(std::span<const std::uint8_t>{});
    EXPECT_THROW(SPSReader_PeekBit(empty), NALUParserException);
}

// The first 4-bit read shifts every later 8-bit read off the byte boundary. Read i covers bits 4 +
// 8i to 11 + 8i, so read 7 takes bits 60 to 67 and read 15 takes bits 124 to 131, each spanning a
// multiple of 64.
TEST(SPSReader, ReadsAcrossTheSixtyFourBitCache) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 20; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(0x10 + i));
    }
    const ExactBuffer input(bytes);
    SPSReader r(input.span());
    EXPECT_EQ(SPSReader_ReadBits(r, 4), 0x1u);
    for (int i = 0; i < 19; ++i) {
        SCOPED_TRACE(i);
        // The expected value joins the low nibble of byte i with the high nibble of byte i + 1.
        // For i = 7 the bytes are 0x17 and 0x18, which gives 0x71.
        EXPECT_EQ(SPSReader_ReadBits(r, 8), static_cast<std::uint32_t>(((0x10 + i) & 0x0F) << 4 | ((0x11 + i) >> 4)));
    }
    // 4 + 19 * 8 = 156 bits are used by now, so the low nibble of the last byte, 0x23, is all that
    // is left of the 160. One more bit must throw.
    EXPECT_EQ(SPSReader_ReadBits(r, 4), 0x3u);
    EXPECT_THROW(SPSReader_ReadBit(r), NALUParserException);
}

// A four-byte start code is reported at its first zero, but only if that zero lies inside the
// searched range. Two zeros without a following 1 don't count, and a search without a hit returns
// the end pointer.
TEST(NALFindStartCode, FindsThreeAndFourByteStartCodes) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t from;
        std::ptrdiff_t expected;  // -1: end
    };
    const Case cases[] = {
        {"three-byte", {0x00, 0x00, 0x01, 0x67}, 0, 0},
        {"four-byte", {0x00, 0x00, 0x00, 0x01, 0x67}, 0, 0},
        {"after data", {0x65, 0x00, 0x00, 0x01}, 0, 1},
        {"zero before it outside the range", {0x00, 0x00, 0x00, 0x01}, 1, 1},
        {"none", {0x00, 0x00, 0x02, 0x00, 0x00}, 0, -1},
        {"cut", {0x00, 0x00}, 0, -1},
        {"empty", {}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBuffer bytes(c.bytes);
        const std::uint8_t* end = bytes.data() + bytes.size();
        const std::uint8_t* found = NAL_FindStartCode(bytes.data() + c.from, end);
        // The offset is measured from the start of the buffer, not from `from`, so a hit at the
        // start of a search from 1 is expected as 1.
        EXPECT_EQ(found == end ? -1 : found - bytes.data(), c.expected);
    }
}

// Width and height are compared only when result is kSPSOk; failing cases put zeros there as
// fillers.
struct SizeCase {
    const char* name;
    H264SPSFields fields;
    int result;
    std::int32_t width;
    std::int32_t height;
};

// Applies the changes in order to the default fields, so a case names only what differs from 1080p
// baseline. The parameter is a list of plain function pointers, so only lambdas without captures
// convert to it.
H264SPSFields with(std::initializer_list<void (*)(H264SPSFields&)> changes) {
    H264SPSFields f;
    for (auto change : changes) {
        change(f);
    }
    return f;
}

// The coded size is 16 samples per macroblock, less the crop offsets times their units. By default
// that is 120 * 16 = 1920 by 68 * 16 = 1088, and a bottom crop of 4 units of 2 rows leaves 1080.
// The optional fields come before the size in the bit stream, so a scaling list or cycle entry
// read with the wrong length would shift everything after it.
TEST(H264SPS, PictureSizeAfterCropping) {
    const SizeCase cases[] = {
        {"baseline 1080p: 120 x 68 macroblocks, bottom crop 4", {}, kSPSOk, 1920, 1080},
        {"no cropping", with({[](H264SPSFields& f) { f.crop = false; }}), kSPSOk, 1920, 1088},
        {"high profile with every scaling list", with({[](H264SPSFields& f) {
             f.profile = 100;
             f.scalingMatrix = true;
         }}),
         kSPSOk, 1920, 1080},
        {"interlaced: 34 map units", with({[](H264SPSFields& f) {
             f.profile = 77;
             f.frameMbsOnly = 0;
             f.heightInMapUnits = 34;
             f.crop = false;
         }}),
         kSPSOk, 1920, 1088},
        {"interlaced with a bottom crop of 2 field units", with({[](H264SPSFields& f) {
             // With frameMbsOnly 0 a map unit covers two macroblock rows, so 34 * 2 * 16 = 1088.
             // The vertical crop unit doubles as well, to 4 rows, and 2 * 4 = 8 leaves 1080.
             f.frameMbsOnly = 0;
             f.heightInMapUnits = 34;
             f.cropBottom = 2;
         }}),
         kSPSOk, 1920, 1080},
        {"picture order count type 1", with({[](H264SPSFields& f) {
             f.pocType = 1;
             // Three signed offsets follow their count in the bit stream and have to be consumed
             // before the size fields.
             f.pocCycle = {1, -1, 5};
         }}),
         kSPSOk, 1920, 1080},
        {"picture order count type 2", with({[](H264SPSFields& f) { f.pocType = 2; }}), kSPSOk, 1920, 1080},
        {"horizontal crop: 1366 from 86 macroblocks", with({[](H264SPSFields& f) {
             // 86 * 16 = 1376, less 5 units of 2 columns, is 1366. The default bottom crop is
             // cleared so that 48 * 16 = 768 stays whole.
             f.widthInMbs = 86;
             f.heightInMapUnits = 48;
             f.cropRight = 5;
             f.cropBottom = 0;
         }}),
         kSPSOk, 1366, 768},
        {"4:2:2 crop units 2 x 1", with({[](H264SPSFields& f) {
             f.profile = 122;
             // Chroma has full height in 4:2:2, so 8 vertical units remove 8 rows, while one
             // horizontal unit still removes 2 columns.
             f.chromaFormat = 2;
             f.cropBottom = 8;
             f.cropLeft = 1;
         }}),
         kSPSOk, 1918, 1080},
        {"4:4:4 with twelve scaling lists", with({[](H264SPSFields& f) {
             f.profile = 244;
             // Format 3 makes the builder write the colour plane flag and twelve lists instead of
             // eight. Crop units are one sample each way.
             f.chromaFormat = 3;
             f.scalingMatrix = true;
             f.cropBottom = 8;
         }}),
         kSPSOk, 1920, 1080},
        {"separate colour planes: crop units 1 x 1", with({[](H264SPSFields& f) {
             f.profile = 244;
             f.chromaFormat = 3;
             f.separateColourPlane = 1;
             f.cropBottom = 8;
         }}),
         kSPSOk, 1920, 1080},
        {"monochrome", with({[](H264SPSFields& f) {
             f.profile = 100;
             f.chromaFormat = 0;
             f.cropBottom = 8;
         }}),
         kSPSOk, 1920, 1080},
        {"high 10 is read", with({[](H264SPSFields& f) { f.profile = 110; }}), kSPSOk, 1920, 1080},
        {"crop wider than the picture", with({[](H264SPSFields& f) {
             // 500 + 500 units of 2 columns make 2000, more than the 1920 coded columns.
             f.cropLeft = 500;
             f.cropRight = 500;
         }}),
         kSPSFailed, 0, 0},
        {"crop as high as the picture", with({[](H264SPSFields& f) {
             // 272 + 272 units of 2 rows make exactly 1088, so no row would be left; equality has
             // to fail too.
             f.cropTop = 272;
             f.cropBottom = 272;
         }}),
         kSPSFailed, 0, 0},
        {"chroma format 4", with({[](H264SPSFields& f) {
             f.profile = 100;
             f.chromaFormat = 4;
         }}),
         kSPSFailed, 0, 0},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBuffer nal(h264SPS(c.fields));
        // Starting at -1 keeps an output the parser never wrote from matching an expected size.
        std::int32_t w = -1;
        std::int32_t h = -1;
        // A wrong result ends the whole test here, because the sizes below have a meaning only
        // after the expected one.
        ASSERT_EQ(H264SPS_Parse(nal.span(), &w, &h), c.result);
        if (c.result == kSPSOk) {
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
        }
        // The same through the byte-stream search.
        const ExactBuffer stream(h264AccessUnit(h264SPS(c.fields)));
        std::int32_t w2 = -1;
        std::int32_t h2 = -1;
        EXPECT_EQ(H264SPS_GetPictureSize(stream.span(), &w2, &h2), c.result);
        if (c.result == kSPSOk) {
            EXPECT_EQ(w2, c.width);
            EXPECT_EQ(h2, c.height);
        }
    }
}

TEST(H264SPS, EmulationPreventionBytesAreRemovedBeforeParsing) {
    // Level 0 and a long seq_parameter_set_id put 00 00 01 into the payload, which the encoder
    // escapes as 00 00 03 01; read without removing the 03 the fields after it shift.
    H264SPSFields f;
    // After the profile byte 0x42 come two zero bytes. An id of 127 is coded as seven zeros, a 1
    // and seven zeros, so the next byte is 0x01 and the payload starts 42 00 00 01.
    f.constraints = 0x00;
    f.level = 0;
    f.id = 127;
    f.widthInMbs = 80;
    f.heightInMapUnits = 45;
    f.crop = false;
    const std::vector<std::uint8_t> raw = h264SPSPayload(f);
    const std::vector<std::uint8_t> escaped = escapeRBSP(raw);
    // Confirms that the chosen fields really trigger an escape; without one the rest would pass
    // even if the parser never removed a 03.
    ASSERT_NE(raw, escaped);
    ASSERT_EQ(std::vector<std::uint8_t>(escaped.begin() + 1, escaped.begin() + 5),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x03, 0x01}));
    std::int32_t w = 0;
    std::int32_t h = 0;
    const ExactBuffer nal(h264SPS(f));
    ASSERT_EQ(H264SPS_Parse(nal.span(), &w, &h), kSPSOk);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    // The unescaped payload holds no 00 00 03 and reads the same.
    const ExactBuffer plain(raw);
    // This entry point takes the payload without the NAL header byte, as h264SPSPayload builds it.
    // The size is again 80 * 16 by 45 * 16.
    ASSERT_EQ(H264SPS_ParsePayload(plain.span(), H264SPSProfiles::All, &w, &h), kSPSOk);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
}

TEST(H264SPS, EveryCutShortSPSFailsInsideItsInput) {
    H264SPSFields f;
    // The scaling lists lengthen the unit, so many of the cuts fall inside a list as well as
    // between fields.
    f.profile = 100;
    f.scalingMatrix = true;
    const std::vector<std::uint8_t> nal = h264SPS(f);
    // The fields end in the last byte (the crop offsets and the trailing bits).
    for (std::size_t length = 0; length + 1 < nal.size(); ++length) {
        SCOPED_TRACE(length);
        const ExactBuffer cut(std::span<const std::uint8_t>(nal.data(), length));
        std::int32_t w = 0;
        std::int32_t h = 0;
        EXPECT_EQ(H264SPS_Parse(cut.span(), &w, &h), kSPSFailed);
    }
}

TEST(H264SPS, ByteStreamSearch) {
    std::int32_t w = 0;
    std::int32_t h = 0;
    const std::vector<std::uint8_t> sps = h264SPS({});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stream;
        int result;
    };
    // The search needs a start code in front of the SPS but none behind it: an SPS at the end runs
    // to the end of the data. A bare SPS fails because nothing marks its start, and a start code
    // in the last three bytes has no NAL header after it.
    const Case cases[] = {
        {"after an access unit delimiter and leading bytes",
         concat({{0xAA, 0xBB}, kStartCode3, {0x09, 0x10}, kStartCode4, sps}), kSPSOk},
        {"SPS last, up to the end", concat({kStartCode3, kPPS, kStartCode3, sps}), kSPSOk},
        {"no SPS", concat({kStartCode4, kPPS, kStartCode3, kIDRStart}), kSPSFailed},
        {"no start code", sps, kSPSFailed},
        {"start code at the very end", {0x67, 0x00, 0x00, 0x01}, kSPSFailed},
        {"zeros only", std::vector<std::uint8_t>(16, 0), kSPSFailed},
        {"empty", {}, kSPSFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBuffer stream(c.stream);
        EXPECT_EQ(H264SPS_GetPictureSize(stream.span(), &w, &h), c.result);
    }
    // The low five bits of 0x68 give NAL type 8, a PPS, where an SPS has type 7.
    const ExactBuffer wrongType(std::vector<std::uint8_t>{0x68, 0x42});
    EXPECT_EQ(H264SPS_Parse(wrongType.span(), &w, &h), kSPSFailed);
}

// Offsets count in chroma units, so at 4:2:0 a bottom offset of 4 removes 8 rows. The left crop is
// also rounded down, and the expected sizes fit steps of 32 bytes per row: 16 samples at 8 bits
// become 0, but at 10 bits, with two bytes per sample, they stay. A window that leaves nothing is
// ignored in both directions and the coded size is returned, unlike H.264 cropping, where it
// fails.
TEST(HEVCSPS, PictureSizeAfterTheConformanceWindow) {
    struct Case {
        const char* name;
        HEVCSPSFields fields;
        int result;
        std::int32_t width;
        std::int32_t height;
    };
    auto make = [](auto change) {
        HEVCSPSFields f;
        change(f);
        return f;
    };
    const Case cases[] = {
        {"1080p coded as 1088 with a bottom offset of 4", {}, kSPSOk, 1920, 1080},
        {"no window", make([](HEVCSPSFields& f) { f.window = false; }), kSPSOk, 1920, 1088},
        {"left offset 8 at 8 bits: the aligned left crop is 0", make([](HEVCSPSFields& f) {
             // The left offset is 16 samples and rounds to 0, so only the right 4 * 2 = 8 come
             // off: 1920 - 8 = 1912.
             f.left = 8;
             f.right = 4;
             f.bottom = 0;
         }),
         kSPSOk, 1912, 1088},
        {"left offset 8 at 10 bits keeps 16 samples", make([](HEVCSPSFields& f) {
             // Here the left 16 samples count, so 1920 - 16 - 8 = 1896.
             f.left = 8;
             f.right = 4;
             f.bottom = 0;
             f.bitDepthLumaMinus8 = 2;
         }),
         kSPSOk, 1896, 1088},
        {"left offset 16 at 8 bits keeps 32 samples", make([](HEVCSPSFields& f) {
             f.left = 16;
             f.bottom = 0;
         }),
         kSPSOk, 1888, 1088},
        {"window as wide as the picture: coded size", make([](HEVCSPSFields& f) { f.right = 960; }), kSPSOk, 1920,
         1088},
        {"window as high as the picture: coded size", make([](HEVCSPSFields& f) {
             f.top = 540;
             f.bottom = 4;
         }),
         kSPSOk, 1920, 1088},
        {"sub-layers with profile and level", make([](HEVCSPSFields& f) {
             // Each sub-layer adds 88 bits for a profile and 8 for a level, so the parser must
             // skip 96, 8 and 88 bits here. The builder reads both vectors with at(), so they need
             // at least subLayers entries.
             f.subLayers = 3;
             f.subLayerProfilePresent = {1, 0, 1};
             f.subLayerLevelPresent = {1, 1, 0};
         }),
         kSPSOk, 1920, 1080},
        {"4:2:2: vertical unit 1", make([](HEVCSPSFields& f) {
             f.chromaFormat = 2;
             f.bottom = 8;
         }),
         kSPSOk, 1920, 1080},
        {"separate colour planes: units 1", make([](HEVCSPSFields& f) {
             f.chromaFormat = 3;
             f.separateColourPlane = 1;
             f.bottom = 8;
         }),
         kSPSOk, 1920, 1080},
        {"chroma format 4", make([](HEVCSPSFields& f) { f.chromaFormat = 4; }), kSPSFailed, 0, 0},
        {"zero-sized picture", make([](HEVCSPSFields& f) { f.width = 0; }), kSPSFailed, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> nal = hevcSPS(c.fields);
        const ExactBuffer exact(nal);
        std::int32_t w = -1;
        std::int32_t h = -1;
        ASSERT_EQ(HEVCSPS_Parse(exact.span(), &w, &h), c.result);
        if (c.result == kSPSOk) {
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
        }
        // The SPS sits between a NAL unit of type 32 (0x40 >> 1) and one of type 34 (0x44 >> 1),
        // so the search must pass the first and match type 33.
        const ExactBuffer stream(
            concat({kStartCode4, {0x40, 0x01, 0x0C}, kStartCode4, nal, kStartCode4, {0x44, 0x01}}));
        EXPECT_EQ(HEVCSPS_GetPictureSize(stream.span(), &w, &h), c.result);
    }
}

TEST(HEVCSPS, CutShortOrMissingFails) {
    const std::vector<std::uint8_t> nal = hevcSPS({});
    for (std::size_t length = 0; length + 1 < nal.size(); ++length) {
        SCOPED_TRACE(length);
        const ExactBuffer cut(std::span<const std::uint8_t>(nal.data(), length));
        std::int32_t w = 0;
        std::int32_t h = 0;
        EXPECT_EQ(HEVCSPS_Parse(cut.span(), &w, &h), kSPSFailed);
    }
    std::int32_t w = 0;
    std::int32_t h = 0;
    const ExactBuffer noSPS(concat({kStartCode4, {0x40, 0x01, 0x0C}, kStartCode4, {0x44, 0x01, 0xC1}}));
    EXPECT_EQ(HEVCSPS_GetPictureSize(noSPS.span(), &w, &h), kSPSFailed);
    // An H.264 SPS is no HEVC SPS.
    const ExactBuffer h264(h264AccessUnit(h264SPS({})));
    // Read with the H.265 header layout, the first bytes 0x67, 0x68 and 0x65 give types 51, 52 and
    // 50, and none of them is 33.
    EXPECT_EQ(HEVCSPS_GetPictureSize(h264.span(), &w, &h), kSPSFailed);
}

}  // namespace
