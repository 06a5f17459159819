/*
 * Feeds synthetic H.265 RTP payloads to a packet parser and compares the frames that come out with
 * expected Annex B byte strings. Small builders make NAL units, pack them into aggregation packets
 * or fragmentation units, and group them into access units that share a timestamp. A Feeder passes
 * the packets to the parser and collects the frames, which the tests then inspect. Each test
 * initializes a new parser before feeding it, so cached parameter sets never carry over from one
 * case to the next.
 */
#include "PacketParserHEVC.h"

#include "Base64.h"
#include "H26xRTPBuilder.h"
#include "SPSBuilder.h"

#include <gtest/gtest.h>

#include <string>

using namespace h26xtest;

namespace {

// A NAL unit with temporal id 1; for slices, `first` sets first_slice_segment_in_pic_flag.
Bytes hevcNAL(std::uint8_t type, std::size_t size, std::uint8_t seed, bool first = true) {
    // The type sits in bits 1 to 6 of the first header byte, hence the shift: type 19 gives 0x26.
    // The third byte carries the flag in its top bit, so seed 9 gives 0x89 when `first` is true,
    // while seed 11 gives 0x0B when it is false.
    return nal(
        {static_cast<std::uint8_t>(type << 1), 0x01, static_cast<std::uint8_t>(first ? 0x80 | seed : seed & 0x7F)},
        size, seed);
}

const Bytes kVPS = hevcNAL(32, 24, 1);
const Bytes kSPS = hevcSPS(HEVCSPSFields{});  // 1920x1080
const Bytes kPPS = hevcNAL(34, 8, 3);
const Bytes kTrail = hevcNAL(1, 100, 5);
const Bytes kTrail2 = hevcNAL(1, 120, 6);
// Type 48 is the RTP aggregation packet, so the first byte is 0x60.
const Bytes kAPHeader{48 << 1, 0x01};

Bytes ap(const std::vector<Bytes>& nals) { return aggregate(kAPHeader, nals); }

// The parameter sets travel together in one aggregation packet ahead of the picture, which follows
// either whole or as fragments. Every packet gets the same timestamp, so they form a single access
// unit.
std::vector<Packet> keyUnit(const Bytes& irap, bool fragmented, std::uint32_t timestamp) {
    std::vector<Bytes> payloads{ap({kVPS, kSPS, kPPS})};
    if (fragmented) {
        for (Bytes& f : fuHEVC(irap, 3)) {
            payloads.push_back(std::move(f));
        }
    } else {
        payloads.push_back(irap);
    }
    return accessUnit(payloads, timestamp);
}

TEST(PacketParserHEVC, IRAPTypesAreKeyFramesWithParameterSets) {
    // 16 to 23 is the whole IRAP range of H.265, including the reserved types 22 and 23.
    for (std::uint8_t type = 16; type <= 23; ++type) {
        for (bool fragmented : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "type " << int(type) << (fragmented ? " in FU" : " whole"));
            QNTR::PacketParserHEVC parser(nullptr);
            ASSERT_EQ(parser.initialize(0), 0);
            Feeder feeder(parser);
            const Bytes irap = hevcNAL(type, 2500, type);
            feeder.feedAll(keyUnit(irap, fragmented, 1000));
            feeder.feedAll(accessUnit({kTrail}, 2000));
            // Must be an ASSERT, because the checks below index into the vector.
            ASSERT_EQ(feeder.frames.size(), 2u);
            EXPECT_EQ(feeder.frames[0].payload, annexB({kVPS, kSPS, kPPS, irap}));
            EXPECT_EQ(feeder.frames[0].frameType, 0u);
            EXPECT_EQ(feeder.frames[0].mediaType, kTidewellMediaH265);
            EXPECT_EQ(feeder.frames[0].width, 1920u);
            EXPECT_EQ(feeder.frames[0].height, 1080u);
            EXPECT_EQ(feeder.frames[0].parameterEntry, annexB({kVPS, kSPS, kPPS}));
            // The parser has already seen parameter sets here, yet a non-key frame must come out
            // without them.
            EXPECT_EQ(feeder.frames[1].payload, annexB({kTrail}));
            EXPECT_EQ(feeder.frames[1].frameType, 1u);
        }
    }
}

struct ExpectedFrame {
    Bytes payload;
    // True is compared with frameType 0, false with frameType 1.
    bool key;
};

struct Case {
    const char* name;
    std::vector<Packet> packets;
    // Zero-based positions in `packets` that are withheld from the parser.
    std::set<std::size_t> lost;
    std::vector<ExpectedFrame> frames;
};

std::vector<Case> cases() {
    const Bytes idr = hevcNAL(19, 3000, 9);
    const Bytes slice0 = hevcNAL(1, 400, 10);
    const Bytes slice1 = hevcNAL(1, 410, 11, false);
    const Bytes prefixSEI = hevcNAL(39, 12, 12);
    const Bytes suffixSEI = hevcNAL(40, 12, 13);
    std::vector<Packet> keyThenTrail = keyUnit(idr, true, 1000);  // packets 0 (AP) to 3 (FU end)
    append(keyThenTrail, accessUnit({kTrail}, 2000));
    // One NAL unit per packet: 0 is the prefix SEI, 1 and 2 are the slices, 3 is the suffix SEI
    // and 4 is the next picture. Losing packet 2 therefore removes slice1.
    std::vector<Packet> multiSlice = accessUnit({prefixSEI, slice0, slice1, suffixSEI}, 1000);
    append(multiSlice, accessUnit({kTrail2}, 2000));
    // The last argument leaves out the RTP marker, so only the timestamp change from 1000 to 2000
    // can end this picture.
    std::vector<Packet> noMarker = accessUnit({slice0, slice1}, 1000, false);
    append(noMarker, accessUnit({kTrail}, 2000));
    return {
        {"FU key frame reassembled",
         keyThenTrail,
         {},
         {{annexB({kVPS, kSPS, kPPS, idr}), true}, {annexB({kTrail}), false}}},
        {"FU loss at start drops the access unit", keyThenTrail, {1}, {{annexB({kTrail}), false}}},
        {"FU loss in the middle drops the access unit", keyThenTrail, {2}, {{annexB({kTrail}), false}}},
        {"FU loss at end (with the marker) drops the access unit", keyThenTrail, {3}, {{annexB({kTrail}), false}}},
        {"multi-slice picture with its SEI units is one frame",
         multiSlice,
         {},
         {{annexB({prefixSEI, slice0, slice1, suffixSEI}), false}, {annexB({kTrail2}), false}}},
        {"multi-slice picture with a lost slice is dropped whole", multiSlice, {2}, {{annexB({kTrail2}), false}}},
        {"multi-slice picture whose first slice was lost is dropped",
         [&] {
             // The leading picture takes position 0, which makes position 1 slice0. The surviving
             // slice1 has its first-slice flag clear and must not come out as a frame.
             auto p = accessUnit({kTrail}, 500);
             append(p, accessUnit({slice0, slice1}, 1000));
             append(p, accessUnit({kTrail2}, 2000));
             return p;
         }(),
         {1},
         {{annexB({kTrail}), false}, {annexB({kTrail2}), false}}},
        {"access unit without marker ends at the next timestamp",
         noMarker,
         {},
         {{annexB({slice0, slice1}), false}, {annexB({kTrail}), false}}},
        {"single trailing picture is not a key frame and carries no parameter sets",
         accessUnit({kTrail}, 1000),
         {},
         {{annexB({kTrail}), false}}},
        {"FU with start and end bits together drops the access unit",
         [] {
             // The FU header 0xC0 | 19 sets both the start bit (0x80) and the end bit (0x40) for
             // type 19, a combination the RTP payload format forbids.
             auto p = accessUnit({Bytes{49 << 1, 0x01, 0xC0 | 19, 1, 2, 3}}, 1000);
             append(p, accessUnit({kTrail}, 2000));
             return p;
         }(),
         {},
         {{annexB({kTrail}), false}}},
        {"aggregation unit size past the packet drops the access unit",
         [] {
             // The 16-bit size field 0x0020 announces 32 bytes, but only three follow it.
             auto p = accessUnit({Bytes{48 << 1, 0x01, 0x00, 0x20, 0x40, 0x01, 0x0C}}, 1000);
             append(p, accessUnit({kTrail}, 2000));
             return p;
         }(),
         {},
         {{annexB({kTrail}), false}}},
    };
}

TEST(PacketParserHEVC, AccessUnitsFromPacketSequences) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        QNTR::PacketParserHEVC parser(nullptr);
        ASSERT_EQ(parser.initialize(0), 0);
        Feeder feeder(parser);
        feeder.feedAll(c.packets, c.lost);
        ASSERT_EQ(feeder.frames.size(), c.frames.size());
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(feeder.frames[i].payload, c.frames[i].payload);
            EXPECT_EQ(feeder.frames[i].frameType, c.frames[i].key ? 0u : 1u);
        }
    }
}

TEST(PacketParserHEVC, RefusedPacketsCountAsLost) {
    struct Refusal {
        const char* name;
        Bytes payload;
    };
    // Each payload breaks one rule. In the second header byte, the low three bits hold the
    // temporal id and the bits above them the layer id, so 0x00 means temporal id 0 and 0x09 means
    // layer 1 with temporal id 1.
    const Refusal refusals[] = {
        {"temporal id 0", {0x02, 0x00, 1, 2}},
        {"layer id 1", {0x02, 0x09, 1, 2}},
        {"payload of 2 bytes", {0x02, 0x01}},
        {"type 55", {55 << 1, 0x01, 1, 2}},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        QNTR::PacketParserHEVC parser(nullptr);
        ASSERT_EQ(parser.initialize(0), 0);
        Feeder feeder(parser);
        const Bytes slice0 = hevcNAL(1, 50, 1);
        EXPECT_EQ(feeder.feed({slice0, 1000, false}), 0);
        EXPECT_EQ(feeder.feed({r.payload, 1000, false}), -1);
        // Accepted with 0 although its access unit is already spoiled: the refusal at timestamp
        // 1000 discards slice0 and this packet too, so only the picture at 2000 is delivered.
        EXPECT_EQ(feeder.feed({kTrail, 1000, true}), 0);
        EXPECT_EQ(feeder.feed({kTrail2, 2000, true}), 0);
        ASSERT_EQ(feeder.frames.size(), 1u);
        EXPECT_EQ(feeder.frames[0].payload, annexB({kTrail2}));
    }
}

std::string base64(const Bytes& bytes) {
    // Base64 needs four characters per three bytes, rounded up, so twice the input plus 8 is
    // always enough: 24 bytes encode to 32 characters in a buffer of 56. The returned length then
    // trims the rest.
    std::string out(bytes.size() * 2 + 8, '\0');
    const int n = Base64_Encode(bytes.data(), bytes.size(), out.data(), out.size());
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(PacketParserHEVC, SDPParameterSetsReachKeyFrames) {
    QNTR::PacketParserHEVC parser(nullptr);
    ASSERT_EQ(parser.initialize(0), 0);
    const std::string sdp = "m=video 0 RTP/AVP 96\r\na=fmtp:96 sprop-vps=" + base64(kVPS) +
                            "; sprop-sps=" + base64(kSPS) + "; sprop-pps=" + base64(kPPS) + "\r\n";
    // Set before any packet is fed, since the CRA picture below arrives with no parameter sets of
    // its own and the expected frame can only get them from here.
    parser.setSDP(0, sdp.data(), static_cast<std::uint32_t>(sdp.size()));
    Feeder feeder(parser);
    const Bytes cra = hevcNAL(21, 500, 4);
    feeder.feedAll(accessUnit({cra}, 1000));
    ASSERT_EQ(feeder.frames.size(), 1u);
    EXPECT_EQ(feeder.frames[0].payload, annexB({kVPS, kSPS, kPPS, cra}));
    EXPECT_EQ(feeder.frames[0].width, 1920u);
}

TEST(PacketParserHEVC, NewParameterSetReplacesOnlyItsKind) {
    QNTR::PacketParserHEVC parser(nullptr);
    ASSERT_EQ(parser.initialize(0), 0);
    Feeder feeder(parser);
    const Bytes idr = hevcNAL(19, 200, 4);
    // Differs from kPPS in both size and seed, so the comparison can tell which of the two was
    // used.
    const Bytes pps2 = hevcNAL(34, 9, 40);
    feeder.feedAll(keyUnit(idr, false, 1000));
    feeder.feedAll(accessUnit({pps2, idr}, 2000));
    ASSERT_EQ(feeder.frames.size(), 2u);
    // The second access unit brought only a PPS. The VPS and SPS must come from the first one, and
    // the new PPS must appear once, in place of the old.
    EXPECT_EQ(feeder.frames[1].payload, annexB({kVPS, kSPS, pps2, idr}));
}

}  // namespace
