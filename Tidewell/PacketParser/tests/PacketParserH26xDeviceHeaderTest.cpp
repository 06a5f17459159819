// H.264 and HEVC parsers fed by the RTSP container: frames headed by the device's own frame header
// (handed over with the packet), and the cases where the parser must use its own header instead.
#include "PacketParserH264.h"
#include "PacketParserHEVC.h"

#include "DataPacket.h"
#include "FrameHeaderBuilder.h"
#include "H26xContainerFeeder.h"
#include "H26xRTPBuilder.h"
#include "SPSBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

using namespace h26xtest;

namespace {

// Must differ from kViewSeconds, as the checks tell the device's header from the parser's own by
// the delivered time.
constexpr std::uint32_t kDeviceSeconds = 1'650'000'123;
constexpr std::uint32_t kDeviceMilliseconds = 777;

// ---- H.264 and HEVC units --------------------------------------------------------------------

const Bytes kSPS264 = h264SPS(H264SPSFields{});  // 1920x1080
const Bytes kPPS264 = kPPS;
const Bytes kIDR = nal({0x65, 0x88}, 2500, 1);
const Bytes kP1 = nal({0x41, 0x9A}, 40, 7);
const Bytes kBigP = nal({0x41, 0x9A}, 3000, 8);
// Slices of one picture: the first has first_mb_in_slice 0, the others do not.
const Bytes kSlice[3] = {nal({0x41, 0x9A, 0x00}, 300, 20), nal({0x41, 0x5A, 0x11}, 310, 21),
                         nal({0x41, 0x5A, 0x22}, 320, 22)};
// 0x65 is an IDR slice in both. The second goes on with 0x48, which starts with a 0 bit, so its
// first_mb_in_slice is not 0 and it continues the picture instead of opening one.
const Bytes kIDRSlice[2] = {nal({0x65, 0x88, 0x00}, 400, 30), nal({0x65, 0x48, 0x11}, 410, 31)};

Bytes stapA(const std::vector<Bytes>& nals) { return aggregate({0x78}, nals); }

// The type sits in bits 1 to 6 of the first header byte, hence the shift; 0x01 means layer 0 and
// temporal id 0. The top bit of the third byte is first_slice_segment_in_pic_flag, so first
// decides whether a slice opens a picture: type 1 with seed 5 gives 02 01 85, and with first false
// 02 01 05. The flag has a meaning for slices, not for the parameter sets made here.
Bytes hevcNAL(std::uint8_t type, std::size_t size, std::uint8_t seed, bool first = true) {
    return nal(
        {static_cast<std::uint8_t>(type << 1), 0x01, static_cast<std::uint8_t>(first ? 0x80 | seed : seed & 0x7F)},
        size, seed);
}
const Bytes kVPS = hevcNAL(32, 24, 1);
const Bytes kSPS265 = hevcSPS(HEVCSPSFields{});  // 1920x1080
const Bytes kPPS265 = hevcNAL(34, 8, 3);
const Bytes kTrail = hevcNAL(1, 100, 5);
// Type 19 is an IDR picture and so within the IRAP range, 16 to 23; the parser must treat it as a
// key frame.
const Bytes kIRAP = hevcNAL(19, 2500, 9);
// 48 is the HEVC aggregation packet type, shifted into place as in hevcNAL.
Bytes apHEVC(const std::vector<Bytes>& nals) { return aggregate({48 << 1, 0x01}, nals); }

// ---- Device headers --------------------------------------------------------------------------

frameheader::Spec deviceSpec(std::uint32_t mediaType, std::uint32_t frameType, std::uint32_t payloadLength) {
    // The values are chosen to show mix-ups: window 1 stays absent between two present ones with
    // different trigger states, and coordinates up to 1023 do not fit in a byte.
    frameheader::Spec spec;
    spec.mediaType = mediaType;
    spec.frameType = frameType;
    spec.seconds = kDeviceSeconds;
    spec.milliseconds = kDeviceMilliseconds;
    spec.digitalInputs = 0xA5;  // inputs 0 and 2, and 5 and 7 in the extended bits
    spec.digitalOutputs = 0x9;
    spec.stateA = true;
    spec.stateV = true;
    spec.windows[0] = {true, true, 100, {1, 2, 1000, 1023}};
    spec.windows[2] = {true, false, 5, {10, 20, 30, 40}};
    // An announced size, not that of the picture sent with it; the delivered header must carry the
    // real one.
    spec.payloadLength = payloadLength;
    return spec;
}

Bytes deviceHeader(std::uint32_t mediaType, std::uint32_t frameType, std::uint32_t payloadLength = 3000) {
    return frameheader::build(deviceSpec(mediaType, frameType, payloadLength));
}

std::vector<ContainerPacket> concat(std::initializer_list<std::vector<ContainerPacket>> parts) {
    std::vector<ContainerPacket> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Widens the bytes before shifting, so a top byte of 0x80 or more does not reach a sign bit. The
// caller makes sure that four bytes are there from at.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// The delivered header is the device's: every byte as sent except the total length (the frame's
// own), byte 8 (masked), the check byte 9 and the time-zone bytes 11 and 12 the receiver fills in.
void expectDeviceHeader(const Delivered& d, const Bytes& sent, std::uint8_t byte8) {
    // Checked first because the comparisons below index and iterate by the sent size. An ASSERT in
    // a helper leaves only the helper, so the calling test goes on after a failure.
    ASSERT_EQ(d.header.size(), sent.size());
    // The length field does not count its own four bytes: a 44-byte header with 100 bytes of
    // payload gives 140.
    EXPECT_EQ(d.totalLengthField, d.header.size() - 4 + d.payload.size());
    EXPECT_TRUE(std::equal(sent.begin() + 4, sent.begin() + 8, d.header.begin() + 4));
    EXPECT_EQ(d.header[8], byte8);
    EXPECT_EQ(d.header[10], sent[10]);
    EXPECT_TRUE(std::equal(sent.begin() + 13, sent.end(), d.header.begin() + 13));
    EXPECT_EQ(d.record.headerLength, sent.size());
    EXPECT_EQ(d.record.seconds, kDeviceSeconds);
    EXPECT_EQ(d.record.milliseconds, kDeviceMilliseconds);
    EXPECT_EQ(d.record.digitalInputs, 0xA5u);
    EXPECT_EQ(d.record.digitalOutputs, 0x9u);
    EXPECT_EQ(d.record.stateA, 1);
    EXPECT_EQ(d.record.stateV, 1);
    EXPECT_EQ(d.record.motionWindows[0].present, 1);
    EXPECT_EQ(d.record.motionWindows[0].triggered, 1);
    EXPECT_EQ(d.record.motionWindows[0].level, 100);
    EXPECT_EQ(d.record.windowCoordinates[0][2], 1000);
    EXPECT_EQ(d.record.windowCoordinates[0][3], 1023);
    EXPECT_EQ(d.record.motionWindows[1].present, 0);
    EXPECT_EQ(d.record.motionWindows[2].present, 1);
    EXPECT_EQ(d.record.motionWindows[2].triggered, 0);
    EXPECT_EQ(d.record.windowCoordinates[2][1], 20);
}

// The parser's own header: its code, the view's time, no device states.
void expectOwnHeader(const Delivered& d, std::uint32_t mediaType) {
    // Bytes 4 to 7 are read below as the four-letter media code, so a header that is too short
    // must stop here.
    ASSERT_GE(d.header.size(), 20u);
    EXPECT_EQ(d.record.mediaType, mediaType);
    EXPECT_EQ(std::string(d.header.begin() + 4, d.header.begin() + 8),
              mediaType == kTidewellMediaH264 ? "h264" : "h265");
    EXPECT_EQ(d.record.seconds, kViewSeconds);
    EXPECT_EQ(d.record.milliseconds, kViewMilliseconds);
    // The parser's own header carries no inputs or windows; values left over from an earlier
    // device frame would show up here.
    EXPECT_EQ(d.record.digitalInputs, 0u);
    EXPECT_EQ(d.record.motionWindows[0].present, 0);
    EXPECT_EQ(d.totalLengthField, d.header.size() - 4 + d.payload.size());
}

// ---- Device header heads the frame -----------------------------------------------------------

TEST(H26xDeviceHeader, H264FramesStartWithTheDeviceHeader) {
    // Byte 8 keeps the inputs for an IDR picture (frame type 0) and also the frame type's lowest
    // bit for other slices, whatever frame type the device wrote.
    struct Row {
        const char* name;
        bool idr;
        std::uint32_t deviceFrameType;
        std::uint8_t byte8;
        std::uint32_t frameType;
    };
    // Byte 8 has the low four input bits (0xA5 gives 5) and the frame type's lowest bit at 0x10.
    // For a P slice the device's 3 gives 3 & 1 = 1, so 0x15 and type 1; its 2 gives 0, so 0x05 and
    // type 0, although the slice is not an IDR. For an IDR the device's type has no say.
    const Row rows[] = {
        {"IDR, device says key", true, 0, 0x05, 0}, {"IDR, device says 3", true, 3, 0x05, 0},
        {"P, device says 1", false, 1, 0x15, 1},    {"P, device says 3", false, 3, 0x15, 1},
        {"P, device says 2", false, 2, 0x05, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QNTR::PacketParserH264 parser(nullptr);
        ASSERT_EQ(parser.initialize(0), 0);
        ContainerFeeder feeder(parser);
        const Bytes header = deviceHeader(kTidewellMediaH264, r.deviceFrameType);
        if (r.idr) {
            // SPS and PPS in a STAP-A, the IDR in three FU-A fragments.
            std::vector<Bytes> payloads{stapA({kSPS264, kPPS264})};
            for (Bytes& f : fuA(kIDR, 3)) {
                payloads.push_back(std::move(f));
            }
            feeder.feedAll(unit(payloads, 1000, header));
        } else {
            feeder.feedAll(unit({kP1}, 1000, header));
        }
        ASSERT_EQ(feeder.frames.size(), 1u);
        const Delivered& d = feeder.frames[0];
        expectDeviceHeader(d, header, r.byte8);
        EXPECT_EQ(d.record.frameType, r.frameType);
        EXPECT_EQ(d.record.mediaType, kTidewellMediaH264);
        EXPECT_EQ(d.payload, r.idr ? annexB({kSPS264, kPPS264, kIDR}) : annexB({kP1}));
        // The size comes from the SPS, which the P rows never send.
        if (r.idr) {
            EXPECT_EQ(d.record.width, 1920u);
            EXPECT_EQ(d.record.height, 1080u);
        }
    }
}

TEST(H26xDeviceHeader, HEVCFramesStartWithTheDeviceHeader) {
    struct Row {
        const char* name;
        bool irap;
        std::uint32_t deviceFrameType;
        std::uint8_t byte8;
        std::uint32_t frameType;
    };
    // The same byte 8 rule as for H.264: an IRAP picture gives type 0 even if the device wrote 1,
    // and other slices take the lowest bit of the device's value.
    const Row rows[] = {
        {"IRAP, device says key", true, 0, 0x05, 0},
        {"IRAP, device says 1", true, 1, 0x05, 0},
        {"trailing, device says 1", false, 1, 0x15, 1},
        {"trailing, device says 2", false, 2, 0x05, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QNTR::PacketParserHEVC parser(nullptr);
        ASSERT_EQ(parser.initialize(0), 0);
        ContainerFeeder feeder(parser);
        const Bytes header = deviceHeader(kTidewellMediaH265, r.deviceFrameType);
        if (r.irap) {
            // The three parameter sets travel in one aggregation packet and the picture in three
            // fragments, so the frame is complete only with the fourth packet.
            std::vector<Bytes> payloads{apHEVC({kVPS, kSPS265, kPPS265})};
            for (Bytes& f : fuHEVC(kIRAP, 3)) {
                payloads.push_back(std::move(f));
            }
            feeder.feedAll(unit(payloads, 1000, header));
        } else {
            feeder.feedAll(unit({kTrail}, 1000, header));
        }
        ASSERT_EQ(feeder.frames.size(), 1u);
        const Delivered& d = feeder.frames[0];
        expectDeviceHeader(d, header, r.byte8);
        EXPECT_EQ(d.record.frameType, r.frameType);
        EXPECT_EQ(d.record.mediaType, kTidewellMediaH265);
        EXPECT_EQ(d.payload, r.irap ? annexB({kVPS, kSPS265, kPPS265, kIRAP}) : annexB({kTrail}));
    }
}

TEST(H26xDeviceHeader, HeaderItemsReachRecordAndExtensionBlock) {
    // Extension items override the header's fixed part. The outputs are 0x9 there and 0x6 from tag
    // 18. Windows 0 and 2 are present there but give way to tag 17, whose window number 2 lands at
    // index 1.
    frameheader::Spec spec = deviceSpec(kTidewellMediaH264, 1, 100);
    std::array<std::uint16_t, 8> values{1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<frameheader::Bytes> items{
        frameheader::tag16Item({11, 12, 13, 14, 15, 16}),
        frameheader::tag17Item({{2, true, 33, {100, 200, 300, 400}}}),
        frameheader::tag18Item(0x6),
        frameheader::tag20Item({{7, true, 9, values}, {8, false, 10, values}}),
        frameheader::tag24Item(true),
    };
    for (const auto& i : items) {
        spec.extension.insert(spec.extension.end(), i.begin(), i.end());
    }
    const Bytes header = frameheader::build(spec);

    QNTR::PacketParserH264 parser(nullptr);
    ASSERT_EQ(parser.initialize(0), 0);
    ContainerFeeder feeder(parser);
    // The container did not announce the record count: the header's own count gives the room.
    feeder.feedAll(concat({unit({kP1}, 1000, header), unit({kSlice[0]}, 2000, header)}));
    ASSERT_EQ(feeder.frames.size(), 2u);
    // Two frames with the same items: the second shows that they are read afresh and that its two
    // tag 20 records are not added to those of the first.
    for (const Delivered& d : feeder.frames) {
        EXPECT_EQ(d.record.tag16Present, 1);
        EXPECT_EQ(d.record.tag16Values[5], 16);
        EXPECT_EQ(d.record.motionWindows[1].present, 1);  // tag 17 replaces the bit-string windows
        EXPECT_EQ(d.record.motionWindows[1].level, 33);
        EXPECT_EQ(d.record.windowCoordinates[1][3], 400);
        EXPECT_EQ(d.record.motionWindows[0].present, 0);
        EXPECT_EQ(d.record.digitalOutputs, 0x6u);
        EXPECT_EQ(d.record.tag24Word, 0x10001u);
        ASSERT_EQ(d.extRecords.size(), 2u);
        EXPECT_EQ(d.extRecords[0].identifier, 7);
        EXPECT_EQ(d.extRecords[0].flag, 1);
        EXPECT_EQ(d.extRecords[0].value, 9);
        EXPECT_EQ(d.extRecords[1].identifier, 8);
        EXPECT_EQ(d.extRecords[1].values[7], 8);

        // The extension block: its length, then the frame header as item 1.
        ASSERT_GE(d.extensionBlock.size(), 4u);
        EXPECT_EQ(be32(d.extensionBlock, 0), d.extensionBlock.size() - 4);
        struct Found {
            Bytes header;
        } found;
        // The lambda captures nothing and gets its target through the context pointer. The item's
        // bytes are copied while the walk runs, so found does not depend on the block afterwards;
        // an empty header there would mean that tag 1 was not seen.
        DataPacket_WalkTLV(
            d.extensionBlock.data() + 4, d.extensionBlock.size() - 4,
            [](const DataPacket_TLVItem& item, void* context) {
                if (item.tag == 1) {
                    static_cast<Found*>(context)->header.assign(item.value, item.value + item.length);
                    return 1;
                }
                return 0;
            },
            &found);
        // Compared with the delivered header, whose early bytes the receiver has changed; the
        // device's original is compared from byte 13 on, behind those bytes.
        EXPECT_EQ(found.header, d.header);
        EXPECT_TRUE(std::equal(header.begin() + 13, header.end(), found.header.begin() + 13));
    }
}

// ---- Access units, capacity and NAL prefixes -------------------------------------------------

TEST(H26xDeviceHeader, MultiSliceAccessUnitIsOneFrameWithPerNALLengths) {
    struct Row {
        const char* name;
        std::uint8_t parserFlag;
        std::function<Bytes(const std::vector<Bytes>&)> expected;
    };
    const Row rows[] = {
        {"start codes", 0, [](const std::vector<Bytes>& n) { return annexB(n); }},
        {"length prefixes", 1, [](const std::vector<Bytes>& n) { return lengthPrefixed(n); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QNTR::t_PacketParserCreateInfo info;
        info.parserFlag = r.parserFlag;
        QNTR::PacketParserH264 parser(&info);
        ASSERT_EQ(parser.initialize(0), 0);
        ContainerFeeder feeder(parser);
        const Bytes keyHeader = deviceHeader(kTidewellMediaH264, 0, 2000);
        // 1000 announced bytes cover the three slices of 300 + 310 + 320 = 930 bytes and their
        // prefixes.
        const Bytes header = deviceHeader(kTidewellMediaH264, 1, 1000);
        // One picture in three packings: sets in a STAP-A, a slice as a single NAL and a slice in
        // two FU-A fragments. The prefix belongs to a NAL, not to a packet, so four units give
        // four prefixes, and the second fragment adds none.
        std::vector<Bytes> keyPayloads{stapA({kSPS264, kPPS264}), kIDRSlice[0]};
        for (Bytes& f : fuA(kIDRSlice[1], 2)) {
            keyPayloads.push_back(std::move(f));
        }
        feeder.feedAll(
            concat({unit(keyPayloads, 1000, keyHeader), unit({kSlice[0], kSlice[1], kSlice[2]}, 2000, header)}));
        ASSERT_EQ(feeder.frames.size(), 2u);
        EXPECT_EQ(feeder.frames[0].payload, r.expected({kSPS264, kPPS264, kIDRSlice[0], kIDRSlice[1]}));
        EXPECT_EQ(feeder.frames[0].record.frameType, 0u);
        EXPECT_EQ(feeder.frames[0].header.size(), keyHeader.size());
        EXPECT_EQ(feeder.frames[1].payload, r.expected({kSlice[0], kSlice[1], kSlice[2]}));
        EXPECT_EQ(feeder.frames[1].record.frameType, 1u);
        EXPECT_EQ(feeder.frames[1].record.seconds, kDeviceSeconds);
    }
}

TEST(H26xDeviceHeader, HEVCMultiSliceAccessUnitIsOneFrame) {
    QNTR::PacketParserHEVC parser(nullptr);
    ASSERT_EQ(parser.initialize(0), 0);
    ContainerFeeder feeder(parser);
    const Bytes slice0 = hevcNAL(1, 400, 10);
    // first is false, so its flag bit is 0 and the parser has to add it to the picture that slice0
    // opened.
    const Bytes slice1 = hevcNAL(1, 410, 11, false);
    const Bytes header = deviceHeader(kTidewellMediaH265, 1, 900);
    feeder.feedAll(unit({slice0, slice1}, 1000, header));
    ASSERT_EQ(feeder.frames.size(), 1u);
    EXPECT_EQ(feeder.frames[0].payload, annexB({slice0, slice1}));
    expectDeviceHeader(feeder.frames[0], header, 0x15);
}

TEST(H26xDeviceHeader, HeaderOnAnEarlierPacketOfTheAccessUnitCounts) {
    // The header item comes with the parameter-set packet; the picture opens the frame later.
    QNTR::PacketParserH264 parser(nullptr);
    ASSERT_EQ(parser.initialize(0), 0);
    ContainerFeeder feeder(parser);
    const Bytes header = deviceHeader(kTidewellMediaH264, 0);
    feeder.feedAll(unit({kSPS264, kPPS264, kIDRSlice[0]}, 1000, header));
    ASSERT_EQ(feeder.frames.size(), 1u);
    expectDeviceHeader(feeder.frames[0], header, 0x05);
    EXPECT_EQ(feeder.frames[0].payload, annexB({kSPS264, kPPS264, kIDRSlice[0]}));
}

TEST(H26xDeviceHeader, OwnHeaderFramesKeepTheirCapacityAfterADeviceFrame) {
    // A device frame is sized from its header (a few hundred bytes here); the next frame, without
    // one, must not inherit that size and be lost.
    {
        QNTR::PacketParserH264 parser(nullptr);
        ASSERT_EQ(parser.initialize(0), 0);
        ContainerFeeder feeder(parser);
        // With 50 announced bytes the first frame needs little room, and the 3000-byte picture
        // behind it would not fit in that. The third shows that delivery goes on when device
        // headers return.
        feeder.feedAll(concat({unit({kP1}, 1000, deviceHeader(kTidewellMediaH264, 1, 50)), unit({kBigP}, 2000),
                               unit({kP1}, 3000, deviceHeader(kTidewellMediaH264, 1, 50))}));
        ASSERT_EQ(feeder.frames.size(), 3u);
        EXPECT_EQ(feeder.frames[1].payload, annexB({kBigP}));
        expectOwnHeader(feeder.frames[1], kTidewellMediaH264);
        // No drop may be counted: a capacity that grew only after losing a frame would show here.
        EXPECT_EQ(parser.droppedAccessUnits(), 0u);
    }
    {
        QNTR::PacketParserHEVC parser(nullptr);
        ASSERT_EQ(parser.initialize(0), 0);
        ContainerFeeder feeder(parser);
        const Bytes bigTrail = hevcNAL(1, 3000, 40);
        feeder.feedAll(concat({unit({kTrail}, 1000, deviceHeader(kTidewellMediaH265, 1, 50)), unit({bigTrail}, 2000)}));
        ASSERT_EQ(feeder.frames.size(), 2u);
        EXPECT_EQ(feeder.frames[1].payload, annexB({bigTrail}));
        expectOwnHeader(feeder.frames[1], kTidewellMediaH265);
    }
}

TEST(H26xDeviceHeader, HugeTotalLengthGivesABoundedFrame) {
    // total length + room must not wrap around to a tiny capacity.
    Bytes header = deviceHeader(kTidewellMediaH264, 1);
    // 0xFFFFFE00 lies 512 below 2^32, so adding 512 or more in 32 bits would wrap to a small
    // number, and the 3000-byte picture would not fit.
    header[0] = 0xFF;
    header[1] = 0xFF;
    header[2] = 0xFE;
    header[3] = 0x00;
    QNTR::PacketParserH264 parser(nullptr);
    ASSERT_EQ(parser.initialize(0), 0);
    ContainerFeeder feeder(parser);
    feeder.feedAll(unit({kBigP}, 1000, header));
    ASSERT_EQ(feeder.frames.size(), 1u);
    EXPECT_EQ(feeder.frames[0].payload, annexB({kBigP}));
    EXPECT_EQ(feeder.frames[0].header.size(), header.size());
    // The huge value is not passed on; the field is rewritten with the delivered frame's length.
    EXPECT_EQ(feeder.frames[0].totalLengthField, header.size() - 4 + annexB({kBigP}).size());
}

// ---- Own header instead of the device's ------------------------------------------------------

struct Fallback {
    const char* name;
    // A function and not bytes, because the header depends on the codec under test, as in the
    // wrong-codec case.
    std::function<Bytes(std::uint32_t mediaType)> header;  // empty result: no header item
    bool viewExtension = true;                             // what the container decided
    bool packetExtension = false;                          // a foreign extension in the packet itself
    // runFallbacks looks for 0xFFFFFFFF, which stands for a stored length of 0, since 0 itself
    // already means the header's own length.
    std::uint32_t declaredLength = 0;                      // device header length the container stored; 0: the header's
};

std::vector<Fallback> fallbacks() {
    const auto other = [](std::uint32_t t) {
        return t == kTidewellMediaH264 ? kTidewellMediaH265 : kTidewellMediaH264;
    };
    // Several of these headers are a good one with a single part spoilt: bytes 0 to 3 hold the
    // total length, 4 to 7 the media code, 12 the announcement of extension items, 19 the extra
    // words. If such a header were accepted, the device's time and inputs would appear in the
    // record and expectOwnHeader would fail.
    return {
        {"unknown media code",
         [](std::uint32_t t) {
             Bytes h = deviceHeader(t, 1);
             std::memcpy(h.data() + 4, "abcd", 4);
             return h;
         }},
        {"header of the other codec", [other](std::uint32_t t) { return deviceHeader(other(t), 1); }},
        {"audio header",
         [](std::uint32_t) {
             frameheader::Spec spec;
             spec.mediaType = kTidewellMediaG711MuLaw;
             spec.frameSizes = {160};
             return frameheader::build(spec);
         }},
        {"total length 0",
         [](std::uint32_t t) {
             Bytes h = deviceHeader(t, 1);
             std::fill(h.begin(), h.begin() + 4, 0);
             return h;
         }},
        {"extra words beyond the header item",
         [](std::uint32_t t) {
             Bytes h = deviceHeader(t, 1);
             h[19] = 40;
             return h;
         }},
        {"extension items announced, none there",
         [](std::uint32_t t) {
             Bytes h = deviceHeader(t, 1);
             h[12] |= 0x08;
             return h;
         }},
        {"shorter than a header",
         [](std::uint32_t t) {
             Bytes h = deviceHeader(t, 1);
             // With 12 bytes left, the flags at byte 12 and the count at byte 19 lie outside the
             // item and must not be relied on.
             h.resize(12);
             return h;
         }},
        {"device header length still 0", [](std::uint32_t t) { return deviceHeader(t, 1); }, true, false, 0xFFFFFFFF},
        {"foreign extension: container cleared the flag", [](std::uint32_t) { return Bytes{}; }, false, true},
    };
}

void runFallbacks(const std::function<std::unique_ptr<QNTR::PacketParser>()>& make, std::uint32_t mediaType,
                  const Bytes& picture) {
    for (const Fallback& f : fallbacks()) {
        SCOPED_TRACE(f.name);
        // make hands over a parser that is already initialised, and a new one for each case keeps
        // a refused header or a stored length from reaching the next.
        auto parser = make();
        ContainerFeeder feeder(*parser);
        const Bytes header = f.header(mediaType);
        Bytes packet = rtp({picture, 1000, true}, 7);
        if (f.declaredLength == 0xFFFFFFFF) {
            // The flag without a stored header length: nothing to take as the header.
            parser->setDeviceHeaderLengths(0, 0, 0);
            // The view is filled in by hand because this case needs the extension flag set
            // together with a stored length of 0.
            QNTR::t_RTPView view;
            view.fromContainer = 1;
            view.extension = 1;
            view.marker = 1;
            view.timestamp = 1000;
            view.sequence = 7;
            view.seconds = kViewSeconds;
            view.milliseconds = kViewMilliseconds;
            // The RTP header is 12 bytes without contributing sources, so the picture starts
            // there; view, packet and copy have to live until inputPacket returns.
            view.payload = packet.data() + 12;
            view.payloadLength = static_cast<std::uint32_t>(picture.size());
            QNTR::t_streamermedia_buffer record;
            record.rtp = &view;
            Bytes copy = header;
            record.payload = copy.data();
            ASSERT_EQ(parser->inputPacket(&record, nullptr, 0, QNTR::eParserKind_Video), 0);
        } else if (header.empty()) {
            // A device header length left from earlier packets must not matter.
            parser->setDeviceHeaderLengths(44, 0, 0);
            ASSERT_EQ(feeder.feed({picture, 1000, true, std::nullopt}, f.packetExtension), 0);
        } else {
            ASSERT_EQ(feeder.feed({picture, 1000, true, header}, f.packetExtension), 0);
        }
        ASSERT_EQ(feeder.frames.size(), 1u);
        EXPECT_EQ(feeder.frames[0].payload, annexB({picture}));
        expectOwnHeader(feeder.frames[0], mediaType);
        // kP1 and kTrail are the pictures used, neither of them a key frame, so the parser's own
        // header has to say 1.
        EXPECT_EQ(feeder.frames[0].record.frameType, 1u);
    }
}

TEST(H26xDeviceHeader, H264UsesItsOwnHeaderWhenTheDeviceHeaderIsUnusable) {
    runFallbacks(
        [] {
            auto p = std::make_unique<QNTR::PacketParserH264>(nullptr);
            p->initialize(0);
            return std::unique_ptr<QNTR::PacketParser>(std::move(p));
        },
        kTidewellMediaH264, kP1);
}

TEST(H26xDeviceHeader, HEVCUsesItsOwnHeaderWhenTheDeviceHeaderIsUnusable) {
    runFallbacks(
        [] {
            auto p = std::make_unique<QNTR::PacketParserHEVC>(nullptr);
            p->initialize(0);
            return std::unique_ptr<QNTR::PacketParser>(std::move(p));
        },
        kTidewellMediaH265, kTrail);
}

TEST(H26xDeviceHeader, RefusedHeaderLeavesTheNextFrameItsOwn) {
    // A bad header is dropped for its access unit only; the next one's good header is used.
    QNTR::PacketParserH264 parser(nullptr);
    ASSERT_EQ(parser.initialize(0), 0);
    ContainerFeeder feeder(parser);
    Bytes bad = deviceHeader(kTidewellMediaH264, 1);
    // A well-formed media code, but not the one of this parser, so the header is refused while its
    // picture is still delivered.
    std::memcpy(bad.data() + 4, "jpeg", 4);
    const Bytes good = deviceHeader(kTidewellMediaH264, 1);
    feeder.feedAll(concat({unit({kP1}, 1000, bad), unit({kSlice[0]}, 2000, good)}));
    ASSERT_EQ(feeder.frames.size(), 2u);
    expectOwnHeader(feeder.frames[0], kTidewellMediaH264);
    expectDeviceHeader(feeder.frames[1], good, 0x15);
    // Refusing a header costs no access unit.
    EXPECT_EQ(parser.droppedAccessUnits(), 0u);
}

// ---- The container's view is taken as it stands ----------------------------------------------

TEST(H26xDeviceHeader, ContainerViewIsNotDecomposedAgain) {
    for (bool hevc : {false, true}) {
        SCOPED_TRACE(hevc ? "HEVC" : "H.264");
        std::unique_ptr<QNTR::PacketParser> parser;
        if (hevc) {
            parser = std::make_unique<QNTR::PacketParserHEVC>(nullptr);
        } else {
            parser = std::make_unique<QNTR::PacketParserH264>(nullptr);
        }
        ASSERT_EQ(parser->initialize(0), 0);
        ContainerFeeder feeder(*parser);
        feeder.keepPacket = false;  // no packet to decompose: the view alone must do
        const std::uint32_t mediaType = hevc ? kTidewellMediaH265 : kTidewellMediaH264;
        const Bytes picture = hevc ? kTrail : kP1;
        const Bytes header = deviceHeader(mediaType, 1);
        // Only the first unit has a header. The second must get the parser's own, so the device
        // header may not stick to the parser.
        feeder.feedAll(concat({unit({picture}, 1000, header), unit({picture}, 2000)}));
        ASSERT_EQ(feeder.frames.size(), 2u);
        expectDeviceHeader(feeder.frames[0], header, 0x15);
        EXPECT_EQ(feeder.frames[0].payload, annexB({picture}));
        expectOwnHeader(feeder.frames[1], mediaType);

        // A view that names payload bytes without a payload is refused.
        QNTR::t_RTPView view;
        view.fromContainer = 1;
        view.payloadLength = 10;
        QNTR::t_streamermedia_buffer record;
        record.rtp = &view;
        EXPECT_EQ(parser->inputPacket(&record, nullptr, 0, QNTR::eParserKind_Video), -1);
    }
}

TEST(H26xDeviceHeader, ContainerViewSkipsThePayloadTypeFilter) {
    // The SDP names 97; the container's view need not carry a payload type.
    QNTR::PacketParserH264 parser(nullptr);
    ASSERT_EQ(parser.initialize(0), 0);
    const char* sdp = "m=video 0 RTP/AVP 97\r\n";
    parser.setSDP(0, sdp, 0);
    ContainerFeeder feeder(parser);
    feeder.keepPacket = false;
    // A payload-type check against 97 on this view could drop the picture and leave no frame.
    feeder.feedAll(unit({kP1}, 1000, deviceHeader(kTidewellMediaH264, 1)));
    EXPECT_EQ(feeder.frames.size(), 1u);
}

TEST(H26xDeviceHeader, PacketsNotFromTheContainerIgnoreTheHeaderLength) {
    // A streamer's packet with its own extension bit is decomposed as before and gets the
    // parser's own header, whatever header length a container once stored.
    QNTR::PacketParserH264 parser(nullptr);
    ASSERT_EQ(parser.initialize(0), 0);
    parser.setDeviceHeaderLengths(44, 0, 0);
    // Only collects the frames; the packet goes straight to inputPacket.
    ContainerFeeder collector(parser);
    Bytes packet = rtp({kP1, 1000, true}, 1);
    // 0x10 is the extension bit of the RTP header's first byte.
    packet[0] |= 0x10;
    const Bytes header = deviceHeader(kTidewellMediaH264, 1);
    // An RTP extension starts with a two-byte profile and its length in 32-bit words, which does
    // not count these first four bytes. A 44-byte header gives 11 words; 45 bytes would give 12,
    // with three zero bytes of padding from the resize. The high byte of the count is fixed at 0,
    // which suits headers up to 1020 bytes.
    Bytes extension{0x70, 0x70, 0x00, static_cast<std::uint8_t>((header.size() + 3) / 4)};
    extension.insert(extension.end(), header.begin(), header.end());
    extension.resize(4 + (header.size() + 3) / 4 * 4, 0);
    // Byte 12 is the end of the fixed header, where the extension goes when there are no
    // contributing sources.
    packet.insert(packet.begin() + 12, extension.begin(), extension.end());
    // fromContainer is not set, so the parser has to take the packet apart itself to find the
    // payload behind the extension.
    QNTR::t_RTPView view;
    view.packet = packet.data();
    view.packetLength = static_cast<std::uint32_t>(packet.size());
    view.seconds = kViewSeconds;
    view.milliseconds = kViewMilliseconds;
    QNTR::t_streamermedia_buffer record;
    record.rtp = &view;
    record.payload = packet.data() + 16;  // at the header inside the extension
    ASSERT_EQ(parser.inputPacket(&record, nullptr, 0, QNTR::eParserKind_Video), 0);
    ASSERT_EQ(collector.frames.size(), 1u);
    // The stored 44 and record.payload point at what looks like a usable device header; the
    // parser's own header shows that they do not count without fromContainer.
    expectOwnHeader(collector.frames[0], kTidewellMediaH264);
    EXPECT_EQ(collector.frames[0].payload, annexB({kP1}));
}

}  // namespace
