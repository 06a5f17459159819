/*
 * Feeds hand-built RTP packet sequences to the H.264 parser and compares the frames it delivers
 * byte for byte with the NAL units that went in. The constants are synthetic units; the helpers
 * pack them into aggregates and fragments, accessUnit turns payloads into packets of one
 * timestamp, and a Feeder tied to a parser passes them on, leaves out those named as lost and
 * collects the frames. Parsers are initialised before packets go in. The two tests that watch the
 * media callback themselves install it after building the Feeder. Other tests call the SDP and
 * status-text entry points directly.
 */
#include "PacketParserH264.h"

#include "Base64.h"
#include "H26xRTPBuilder.h"
#include "SEIBuilder.h"
#include "SPSBuilder.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "TidewellLog.h"

using namespace h26xtest;

namespace {

const Bytes kSPS = h264SPS(H264SPSFields{});  // 1920x1080
const Bytes kPPSUnit = kPPS;
// The low five bits of 0x65 are NAL type 5, an IDR slice; 0x88 begins with a 1 bit, which as an
// Exp-Golomb code makes first_mb_in_slice 0, so the unit opens a picture.
const Bytes kIDR = nal({0x65, 0x88}, 3000, 1);
const Bytes kSmallIDR = nal({0x65, 0x88}, 60, 3);
// 0x41 is NAL type 1, a non-IDR slice. The second bytes of these three units start with a 1 bit,
// so they open pictures of their own and continue none.
const Bytes kP1 = nal({0x41, 0x9A}, 40, 7);
const Bytes kP2 = nal({0x41, 0x9B}, 50, 9);
const Bytes kP3 = nal({0x41, 0x9C}, 30, 11);
// Slices of one picture: the first has first_mb_in_slice 0 (bit 1), the others do not.
const Bytes kSlice[5] = {nal({0x41, 0x9A, 0x00}, 300, 20), nal({0x41, 0x5A, 0x11}, 310, 21),
                         nal({0x41, 0x5A, 0x22}, 320, 22), nal({0x41, 0x5A, 0x33}, 330, 23),
                         nal({0x41, 0x9A, 0x44}, 340, 24)};
// Type 24 in the low five bits (0x78 & 0x1F) marks a STAP-A, whose units each follow a two-byte
// size.
const Bytes kSTAPHeader{0x78};

Bytes stapA(const std::vector<Bytes>& nals) { return aggregate(kSTAPHeader, nals); }

// Puts the FU-A fragments of unit behind the given payloads. Fragment k thus has packet index
// before.size() + k, which the loss cases count on.
std::vector<Bytes> withFU(std::vector<Bytes> before, const Bytes& unit, std::size_t pieces) {
    for (Bytes& f : fuA(unit, pieces)) {
        before.push_back(std::move(f));
    }
    return before;
}

// Keeps the order of the parts, as Case::lost names packets by their index in the joined list:
// with fragmentedIDR first, the P slice that follows is packet 4.
std::vector<Packet> concat(std::initializer_list<std::vector<Packet>> parts) {
    std::vector<Packet> out;
    for (const auto& p : parts) {
        append(out, p);
    }
    return out;
}

struct ExpectedFrame {
    Bytes payload;
    bool key;
};

struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::set<std::size_t> lost;
    std::vector<ExpectedFrame> frames;
};

// The IDR access unit sent as STAP-A (SPS, PPS) and three FU-A fragments: packets 0 to 3.
std::vector<Packet> fragmentedIDR() { return accessUnit(withFU({stapA({kSPS, kPPSUnit})}, kIDR, 3), 1000); }

// The expectations follow one rule: a damaged or incomplete access unit is dropped whole and the
// next complete one is still delivered. In the lost-first-slice case packet 0 is kP1, 1 to 3 are
// the slices and 4 is kP3; without packet 1 the picture begins at a slice whose first_mb_in_slice
// is not 0, so kP1 and kP3 remain. In the lost-marker case packet 1 goes missing, and kP3 arrives
// with a new timestamp while slice 0 is still unfinished.
std::vector<Case> cases() {
    return {
        {"single NAL P slices, one frame each",
         concat({accessUnit({kP1}, 1000), accessUnit({kP2}, 2000)}),
         {},
         {{annexB({kP1}), false}, {annexB({kP2}), false}}},
        {"parameter sets in single NAL packets before the IDR",
         accessUnit({kSPS, kPPSUnit, kIDR}, 1000),
         {},
         {{annexB({kSPS, kPPSUnit, kIDR}), true}}},
        {"parameter sets only in STAP-A reach the key frame",
         concat({accessUnit({stapA({kSPS, kPPSUnit}), kIDR}, 1000), accessUnit({kP1}, 2000)}),
         {},
         {{annexB({kSPS, kPPSUnit, kIDR}), true}, {annexB({kP1}), false}}},
        {"whole key frame in one STAP-A",
         accessUnit({stapA({kSPS, kPPSUnit, kSmallIDR})}, 1000),
         {},
         {{annexB({kSPS, kPPSUnit, kSmallIDR}), true}}},
        {"multi-slice picture is one frame",
         concat({accessUnit({kSlice[0], kSlice[1], kSlice[2], kSlice[3]}, 1000), accessUnit({kSlice[4]}, 2000)}),
         {},
         {{annexB({kSlice[0], kSlice[1], kSlice[2], kSlice[3]}), false}, {annexB({kSlice[4]}), false}}},
        {"access unit without marker ends at the next timestamp",
         concat({accessUnit({kSlice[0], kSlice[1]}, 1000, false), accessUnit({kSlice[2]}, 2000)}),
         {},
         {{annexB({kSlice[0], kSlice[1]}), false}, {annexB({kSlice[2]}), false}}},
        {"FU-A IDR reassembled behind its parameter sets",
         concat({fragmentedIDR(), accessUnit({kP1}, 2000)}),
         {},
         {{annexB({kSPS, kPPSUnit, kIDR}), true}, {annexB({kP1}), false}}},
        {"FU-A loss at start drops the access unit",
         concat({fragmentedIDR(), accessUnit({kP1}, 2000)}),
         {1},
         {{annexB({kP1}), false}}},
        {"FU-A loss in the middle drops the access unit",
         concat({fragmentedIDR(), accessUnit({kP1}, 2000)}),
         {2},
         {{annexB({kP1}), false}}},
        {"FU-A loss at end (with the marker) drops the access unit",
         concat({fragmentedIDR(), accessUnit({kP1}, 2000)}),
         {3},
         {{annexB({kP1}), false}}},
        {"multi-slice picture with a lost slice is dropped whole",
         concat({accessUnit({kSlice[0], kSlice[1], kSlice[2], kSlice[3]}, 1000), accessUnit({kSlice[4]}, 2000)}),
         {1},
         {{annexB({kSlice[4]}), false}}},
        {"a whole access unit lost leaves the next one whole",
         concat({accessUnit({kP1}, 1000), accessUnit({kP2}, 2000), accessUnit({kP3}, 3000)}),
         {1},
         {{annexB({kP1}), false}, {annexB({kP3}), false}}},
        {"an access unit whose first slice was lost is dropped",
         concat(
             {accessUnit({kP1}, 1000), accessUnit({kSlice[0], kSlice[1], kSlice[2]}, 2000), accessUnit({kP3}, 3000)}),
         {1},
         {{annexB({kP1}), false}, {annexB({kP3}), false}}},
        {"marker packet lost: the next access unit still counts",
         concat({accessUnit({kSlice[0], kSlice[1]}, 1000), accessUnit({kP3}, 2000)}),
         {1},
         {{annexB({kP3}), false}}},
        {"FU-A with start and end bits together drops the access unit",
         concat({accessUnit({Bytes{0x7C, 0xC5, 1, 2, 3}}, 1000), accessUnit({kP1}, 2000)}),
         {},
         {{annexB({kP1}), false}}},
        {"STAP-A size past the packet drops the access unit",
         concat({accessUnit({Bytes{0x78, 0x00, 0x04, 0x67, 0x42, 0x00, 0x40, 0x01}}, 1000), accessUnit({kP1}, 2000)}),
         {},
         {{annexB({kP1}), false}}},
        {"FU-A fragment of 2 bytes is refused, not read past",
         concat({accessUnit({Bytes{0x7C, 0x85}}, 1000), accessUnit({kP1}, 2000)}),
         {},
         {{annexB({kP1}), false}}},
    };
}

TEST(PacketParserH264, AccessUnitsFromPacketSequences) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new parser for each case, since parameter sets and an unfinished access unit are state
        // that would otherwise leak into the next one.
        QNTR::PacketParserH264 parser(nullptr);
        ASSERT_EQ(parser.initialize(0), 0);
        Feeder feeder(parser);
        feeder.feedAll(c.packets, c.lost);
        ASSERT_EQ(feeder.frames.size(), c.frames.size());
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(feeder.frames[i].payload, c.frames[i].payload);
            EXPECT_EQ(feeder.frames[i].frameType, c.frames[i].key ? 0u : 1u);
            EXPECT_EQ(feeder.frames[i].mediaType, kTidewellMediaH264);
        }
    }
}

TEST(PacketParserH264, KeyFrameCarriesPictureSizeAndParameterSetEntry) {
    QNTR::PacketParserH264 parser(nullptr);
    ASSERT_EQ(parser.initialize(0), 0);
    Feeder feeder(parser);
    feeder.feedAll(accessUnit({stapA({kSPS, kPPSUnit}), kIDR}, 1000));
    ASSERT_EQ(feeder.frames.size(), 1u);
    EXPECT_EQ(feeder.frames[0].width, 1920u);
    EXPECT_EQ(feeder.frames[0].height, 1080u);
    // The parameter entry holds lengths before the units although this parser, made without create
    // info, writes start codes into its payloads.
    EXPECT_EQ(feeder.frames[0].parameterEntry, lengthPrefixed({kSPS, kPPSUnit}));
}

TEST(PacketParserH264, LengthPrefixModeWritesNALLengths) {
    QNTR::t_PacketParserCreateInfo info;
    info.parserFlag = 1;
    QNTR::PacketParserH264 parser(&info);
    ASSERT_EQ(parser.initialize(0), 0);
    Feeder feeder(parser);
    // The sets arrive with a non-IDR picture: they are remembered but left out of frame 0, then
    // written before the IDR of timestamp 2000, which brought none of its own.
    feeder.feedAll(concat({accessUnit({stapA({kSPS, kPPSUnit}), kSlice[0], kSlice[1]}, 1000)}));
    feeder.feedAll(accessUnit(withFU({}, kIDR, 4), 2000));
    ASSERT_EQ(feeder.frames.size(), 2u);
    EXPECT_EQ(feeder.frames[0].payload, lengthPrefixed({kSlice[0], kSlice[1]}));
    EXPECT_EQ(feeder.frames[1].payload, lengthPrefixed({kSPS, kPPSUnit, kIDR}));
}

std::string base64(const Bytes& bytes) {
    // Base64 makes four characters from three bytes, so twice the input plus 8 leaves room, also
    // for padding: one byte needs 4 characters and gets 10. The returned count then trims the
    // string.
    std::string out(bytes.size() * 2 + 8, '\0');
    const int n = Base64_Encode(bytes.data(), bytes.size(), out.data(), out.size());
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(PacketParserH264, SDPGivesParameterSetsAndPayloadType) {
    QNTR::PacketParserH264 parser(nullptr);
    ASSERT_EQ(parser.initialize(0), 0);
    const std::string sdp =
        "v=0\r\nm=audio 0 RTP/AVP 0\r\nm=video 0 RTP/AVP 97\r\n"
        "a=fmtp:97 packetization-mode=1;sprop-parameter-sets=" +
        base64(kSPS) + "," + base64(kPPSUnit) + ";profile-level-id=42C028\r\n";
    parser.setSDP(0, sdp.data(), static_cast<std::uint32_t>(sdp.size()));
    EXPECT_EQ(parser.videoPayloadType(), 97);
    EXPECT_EQ(parser.audioPayloadType(), 0);
    Feeder feeder(parser);
    // The IDR comes alone, so the SPS and PPS in front of it in the frame can only stem from the
    // SDP.
    std::vector<Packet> packets = accessUnit({kIDR}, 1000);
    // The payload type has to match the SDP's 97; the stray packet with 96 would give a second
    // frame if it were not filtered.
    packets[0].payloadType = 97;
    Packet other{kP1, 1000, true, 96};  // another payload type: not this stream's
    feeder.feed(other);
    feeder.feedAll(packets);
    ASSERT_EQ(feeder.frames.size(), 1u);
    EXPECT_EQ(feeder.frames[0].payload, annexB({kSPS, kPPSUnit, kIDR}));
    EXPECT_EQ(feeder.frames[0].width, 1920u);
}

TEST(PacketParserH264, SDPWithoutParameterSetsChangesNothing) {
    QNTR::PacketParserH264 parser(nullptr);
    const char* sdp = "m=video 0 RTP/AVP 96\r\na=fmtp:96 sprop-parameter-sets=!!!\r\n";
    parser.setSDP(0, sdp, 0);
    EXPECT_TRUE(parser.sps().empty());
    EXPECT_TRUE(parser.pps().empty());
}

TEST(PacketParserH264, RefusesBrokenRTP) {
    QNTR::PacketParserH264 parser(nullptr);
    ASSERT_EQ(parser.initialize(0), 0);
    // Four bytes are fewer than the 12 of the fixed RTP header, so the packet has to be refused by
    // its length. The second call below has no record at all.
    Bytes shortPacket{0x80, 0x60, 0, 1};
    QNTR::t_RTPView view;
    view.packet = shortPacket.data();
    view.packetLength = static_cast<std::uint32_t>(shortPacket.size());
    QNTR::t_streamermedia_buffer record;
    record.rtp = &view;
    EXPECT_EQ(parser.inputPacket(&record, nullptr, 0, 2), -1);
    EXPECT_EQ(parser.inputPacket(nullptr, nullptr, 0, 2), -1);
}

// The size byte counts 16 marker bytes, 0A 03 and the text, but neither the type nor the closing
// 0x80 stop bit: 11 characters give 29. It is a single byte, and 255 would mean that the size goes
// on, so the text may have at most 236 characters.
Bytes statusSEI(const std::string& text) {
    Bytes sei{0x06, 0x05, static_cast<std::uint8_t>(18 + text.size())};
    sei.insert(sei.end(), 16, 0xAA);
    sei.push_back(0x0A);
    sei.push_back(0x03);
    sei.insert(sei.end(), text.begin(), text.end());
    sei.push_back(0x80);
    return sei;
}

TEST(PacketParserH264, StatusTextFeedsFrameHeader) {
    TMediaDataPacketInfo record{};
    const Bytes sei = statusSEI("A1:1;IO2:1;M0:1;V1:0;IO40:1;M7:1;X;V1:1");
    // parseStatusText expects the SEI payload, so the NAL header byte 0x06 is cut off. IO2 sets
    // bit 2 of the inputs, hence the 4 below.
    ASSERT_TRUE(QNTR::PacketParserH264::parseStatusText(std::span<const std::uint8_t>(sei).subspan(1), record));
    EXPECT_EQ(record.stateA, 1);
    EXPECT_EQ(record.digitalInputs, 4u);  // IO40 is out of range and ignored
    EXPECT_EQ(record.motionWindows[0].present, 1);
    EXPECT_EQ(record.motionWindows[0].triggered, 1);
    EXPECT_EQ(record.stateV, 0);  // the text after the last ';' is not read

    const Bytes none{0x05, 0x03, 1, 2, 3};
    EXPECT_FALSE(QNTR::PacketParserH264::parseStatusText(none, record));
}

TEST(PacketParserH264, StatusTextReachesDeliveredRecord) {
    QNTR::PacketParserH264 parser(nullptr);
    ASSERT_EQ(parser.initialize(0), 0);
    std::uint32_t inputs = 0;
    std::uint8_t stateA = 0;
    Feeder feeder(parser);  // fed through it, observed by the callback below
    parser.setMediaCallback([&](QNTR::IBlock* block) {
        auto* record = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
        inputs = record->digitalInputs;
        stateA = record->stateA;
    });
    feeder.feedAll(accessUnit({statusSEI("A1:1;IO1:1;"), kP1}, 1000));
    EXPECT_EQ(inputs, 2u);
    EXPECT_EQ(stateA, 1);
}

// ---- SEI: read message by message, whatever their size ---------------------------------------

using seitest::seiMessage;
using seitest::seiNAL;

// The user-data payload of a device's status text: 16 marker bytes, 0A 03, the text.
Bytes statusPayload(const std::string& text) {
    // The payload alone, unlike statusSEI: seiMessage puts type and size in front and seiNAL
    // closes the unit, so several messages can share one SEI.
    Bytes out(16, 0xAA);
    out.push_back(0x0A);
    out.push_back(0x03);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

TEST(PacketParserH264, SEIMessagesAreReadWhateverTheirCoding) {
    // An encoder's own user data as the RTSP peer's encoder sends it once per connection: a
    // 16-byte identifier and several hundred bytes of settings, its size coded FF FF A4.
    Bytes note(16, 0x5C);
    // 16 + 658 = 674 = 255 + 255 + 164, so the size is written FF FF A4 at bytes 2 to 4, after the
    // NAL header and the type.
    const std::string settings(658, 'x');
    note.insert(note.end(), settings.begin(), settings.end());
    const Bytes encoderNote = seiNAL({seiMessage(5, note)});
    ASSERT_EQ(encoderNote[2], 0xFF);
    ASSERT_EQ(encoderNote[3], 0xFF);
    ASSERT_EQ(encoderNote[4], 0xA4);
    const Bytes status = statusPayload("A1:1;IO1:1;");
    struct Case {
        const char* name;
        Bytes sei;
        bool kept;  // carried in front of the key frame, its status text read
        std::size_t errors;
    };
    // Type and size are sums of bytes in which FF means that more follows: type 266 is 255 + 11.
    // The unending type has two FF and no closing byte. In the last case 0x01 takes the place of
    // the stop bit and so reads as the type of a message that has no size.
    const Case cases[] = {
        {"status text alone", seiNAL({seiMessage(5, status)}), true, 0},
        {"an encoder's note of 674 bytes", encoderNote, false, 0},
        {"status after a message of a type coded FF 0B", seiNAL({seiMessage(266, {1, 2}), seiMessage(5, status)}), true,
         0},
        {"status after a message holding emulation-prevention bytes",
         seiNAL({seiMessage(6, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x7F}), seiMessage(5, status)}), true, 0},
        {"status after a timing message of 200 bytes (size coded as one byte)",
         seiNAL({seiMessage(1, Bytes(200, 0x11)), seiMessage(5, status)}), true, 0},
        {"zero bytes after the stop bit", seiNAL({seiMessage(5, status)}, {0x80, 0x00, 0x00}), true, 0},
        {"no user data", seiNAL({seiMessage(1, {0x12, 0x34}), seiMessage(6, {0x80})}), false, 0},
        {"a size past the end still gives the status",
         [&] {
             Bytes sei = seiNAL({seiMessage(5, status)});
             // Byte 2 is the size: 29 becomes 38, while only 29 bytes of payload and the stop bit
             // are left. The text is still read and the unit passed on as it came, but with one
             // error line.
             sei[2] = static_cast<std::uint8_t>(sei[2] + 9);
             return sei;
         }(),
         true, 1},
        {"a type that never ends", Bytes{0x06, 0xFF, 0xFF}, false, 1},
        {"a message without its size", seiNAL({seiMessage(1, {0x12})}, {0x01}), false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogCapture log;
        QNTR::PacketParserH264 parser(nullptr);
        ASSERT_EQ(parser.initialize(0), 0);
        Feeder feeder(parser);
        std::vector<Bytes> frames;  // payloads
        std::vector<std::uint32_t> inputs;
        parser.setMediaCallback([&](QNTR::IBlock* block) {
            auto* record = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
            const std::uint8_t* payload = record->data + record->headerLength;
            frames.emplace_back(payload, payload + record->payloadLength);
            inputs.push_back(record->digitalInputs);
        });
        // The same SEI with each of two key frames: an odd one is reported once.
        feeder.feedAll(accessUnit({stapA({kSPS, kPPSUnit}), c.sei, kSmallIDR}, 1000));
        // Carries no parameter sets, yet frame 1 must equal frame 0: the parser puts in the
        // remembered SPS and PPS, with a kept SEI between them and the picture.
        feeder.feedAll(accessUnit({c.sei, kSmallIDR}, 2000));
        ASSERT_EQ(frames.size(), 2u);
        const Bytes expected =
            c.kept ? annexB({kSPS, kPPSUnit, c.sei, kSmallIDR}) : annexB({kSPS, kPPSUnit, kSmallIDR});
        EXPECT_EQ(frames[0], expected);
        EXPECT_EQ(frames[1], expected);
        EXPECT_EQ(inputs[0], c.kept ? 2u : 0u);
        const auto errors = log.linesUpTo(QNTR::Log::kError);
        EXPECT_EQ(errors.size(), c.errors) << (c.errors == 0 && !errors.empty() ? errors.front() : std::string());
    }
}

TEST(PacketParserH264, FrameLargerThanCapacityIsDroppedAndLaterFramesFit) {
    QNTR::PacketParserH264 parser(nullptr);
    ASSERT_EQ(parser.initialize(0), 0);
    parser.setFrameCapacity(1000);
    Feeder feeder(parser);
    feeder.feedAll(accessUnit({kP1}, 1000));
    feeder.feedAll(accessUnit(withFU({}, kIDR, 3), 2000));  // 3000 bytes: does not fit
    // The same IDR that was just dropped is delivered this time, so the drop must have led to a
    // larger capacity. No parameter sets were sent, so the IDR stands alone in its frame.
    feeder.feedAll(accessUnit(withFU({}, kIDR, 3), 3000));
    ASSERT_EQ(feeder.frames.size(), 2u);
    EXPECT_EQ(feeder.frames[0].payload, annexB({kP1}));
    EXPECT_EQ(feeder.frames[1].payload, annexB({kIDR}));
    EXPECT_EQ(parser.droppedAccessUnits(), 1u);
}

}  // namespace
