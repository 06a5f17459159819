/*
 * Builds packet headers from a Spec, often patches single bytes, and checks what the DataPacket
 * functions write into the record, what they rewrite in the header and which inputs they refuse.
 * Read pairs a copy of the bytes with a zeroed record pointing at it, and its parse methods run
 * the library on that pair. The base parse fills the fixed, audio and video fields; the extension
 * parse adds time zone and tagged items; the ext-record functions look for tag-20 items in video
 * headers. Parsing can change header bytes in place, so a check that needs an unparsed header
 * makes a new Read. Tests whose result depends on the phone's zone set it with ScopedTZ before
 * parsing.
 */
#include "DataPacket.h"

#include "FrameHeaderBuilder.h"
#include "FrameHeaderTestUtil.h"
#include "SplitFeed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using frameheader::build;
using frameheader::Bytes;
using frameheader::Spec;
using frameheader::test::ExactBuffer;
using frameheader::test::ScopedTZ;

// A header read from an exact-size copy of its bytes.
struct Read {
    // Points the record at the copied bytes and sets recordSize to the full record, which lets the
    // library fill every field. The available count is passed separately, so a test can claim
    // fewer bytes than the buffer holds.
    explicit Read(const Bytes& bytes, std::size_t available) : buffer(bytes) {
        info.data = buffer.data();
        info.recordSize = kTidewellMediaPacketInfoSize;
        this->available = available;
    }
    explicit Read(const Bytes& bytes) : Read(bytes, bytes.size()) {}
    int parse() { return DataPacket_Parse(&info, available); }
    // Goes beyond parse(): it also settles the time zone, writes it back into header bytes 11 and
    // 12, and walks the extension items. The mode decides whether a zone in the header that no
    // receiver has marked counts.
    int parseExtension(DataPacketTimeZoneMode mode) { return DataPacket_ParseExtension(&info, available, mode); }
    const std::uint8_t* header() { return buffer.data(); }

    // info.data points into this buffer, so the record is usable only while this Read is alive.
    ExactBuffer buffer;
    // Zeroed before the constructor body runs, so a field that is nonzero after a parse was either
    // written by the library or preset by the test.
    TMediaDataPacketInfo info{};
    std::size_t available;
};

// Writes the total length big-endian into bytes 0 to 3. The value leaves out these four bytes
// themselves: it is 16 for the rest of the fixed part, plus four per extra word announced in byte
// 19, plus the payload. One extra word and 10 payload bytes give 16 + 4 + 10 = 30.
void setTotal(Bytes& bytes, std::uint32_t total) {
    bytes[0] = static_cast<std::uint8_t>(total >> 24);
    bytes[1] = static_cast<std::uint8_t>(total >> 16);
    bytes[2] = static_cast<std::uint8_t>(total >> 8);
    bytes[3] = static_cast<std::uint8_t>(total);
}

// The smallest video header in these tests: 20 fixed bytes and one extra word, 24 bytes in all.
// Without windows the video area uses four bits of byte 20, three for window presence and one for
// stateV.
Spec video(std::uint32_t payload = 10) {
    Spec spec;
    spec.payloadLength = payload;
    spec.seconds = 1'600'000'000;
    return spec;
}

// The number of sizes becomes the frame count. The table starts at byte 22 with two bytes per
// entry, so its length decides where a rate or codec block begins.
Spec audio(std::uint32_t mediaType, std::vector<std::uint32_t> sizes) {
    Spec spec;
    spec.mediaType = mediaType;
    spec.frameSizes = std::move(sizes);
    return spec;
}

// ---- What the reader refuses -------------------------------------------------------------------

TEST(DataPacketRead, RefusesHeadersWhoseFieldsLeaveTheInput) {
    struct Case {
        const char* name;
        // A function rather than ready bytes, so that each case can build a good header and then
        // spoil it.
        std::function<Bytes()> bytes;
        std::size_t cut;  // bytes handed to the reader (0: all)
    };
    const Case cases[] = {
        {"19 of the 20 fixed bytes", [] { return build(video()); }, 19},
        {"total length 0",
         [] {
             Bytes b = build(video());
             setTotal(b, 0);
             return b;
         },
         0},
        {"total length shorter than the extra words",
         [] {
             Bytes b = build(video());
             // One less than the 16 + 4 that the fixed part and the single extra word need, so no
             // payload length could be derived without going below zero.
             setTotal(b, 19);
             return b;
         },
         0},
        {"byte 19 announces more than the input",
         [] {
             Bytes b = build(video());
             // Two extra words would make a header of 20 + 8 = 28 bytes, but only 24 are given.
             // The total of 30 still covers 16 + 8, so it is the input length that has to cause
             // the refusal.
             b[19] = 2;
             return b;
         },
         0},
        {"available cuts the header", [] { return build(video()); }, 23},
        {"unknown media code",
         [] {
             Bytes b = build(video());
             std::memcpy(b.data() + 4, "h266", 4);
             return b;
         },
         0},
        {"audio without its area",
         [] {
             Bytes b = build(audio(kTidewellMediaG711ALaw, {10}));
             b.resize(20);
             b[19] = 0;
             // Total and word count are adjusted to the shortened header, which leaves the absent
             // audio area as the only reason to refuse.
             setTotal(b, 16 + 10);
             return b;
         },
         0},
        {"audio size table past the header",
         [] {
             Bytes b = build(audio(kTidewellMediaG711ALaw, {1, 2, 3}));
             // Byte 21 is the frame count. With 250 entries of two bytes from byte 22 the table
             // would end at byte 522, far outside the header.
             b[21] = 250;
             return b;
         },
         0},
        {"audio rate block past the header",
         [] {
             Bytes b = build(audio(kTidewellMediaG711ALaw, {10}));
             // Bit 6 of byte 20 announces a rate block. The table of one entry ends at byte 24, so
             // the block would have to begin where the header stops.
             b[20] |= 0x40;
             return b;
         },
         0},
        {"audio codec block past the header",
         [] {
             Bytes b = build(audio(kTidewellMediaG726, {10}));
             // Raising the count from 1 to 3 moves the end of the table from byte 24 to byte 28,
             // and the codec block moves with it.
             b[21] = 3;
             return b;
         },
         0},
        {"video bits past the header",
         [] {
             Bytes b = build(video());
             // Sets the first presence bit, so the area needs 3 + 49 + 1 = 53 bits, or seven
             // bytes, while bytes 20 to 23 offer only four.
             b[20] = 0x80;
             return b;
         },
         0},
        {"video without its area",
         [] {
             Bytes b = build(video());
             b.resize(20);
             b[19] = 0;
             setTotal(b, 16 + 10);
             return b;
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.bytes();
        // With a cut, the buffer still holds the full header and only the available count shrinks,
        // so the refusal has to come from that count.
        Read read(bytes, c.cut != 0 ? c.cut : bytes.size());
        EXPECT_EQ(read.parse(), kDataPacketFailed);
        // A second Read gives the extension parse an untouched header and record, so its result
        // does not rest on what the first parse left behind.
        Read again(bytes, c.cut != 0 ? c.cut : bytes.size());
        EXPECT_EQ(again.parseExtension(DataPacketTimeZoneMode::Local), kDataPacketFailed);
    }
}

// Both entry points have to check the pointers before using the length: 100 bytes are claimed
// although there is no record, or no data in it.
TEST(DataPacketRead, RefusesMissingRecordOrData) {
    EXPECT_EQ(DataPacket_Parse(nullptr, 100), kDataPacketFailed);
    TMediaDataPacketInfo info{};
    EXPECT_EQ(DataPacket_Parse(&info, 100), kDataPacketFailed);
    EXPECT_EQ(DataPacket_ParseExtensionLocal(&info, 100), kDataPacketFailed);
}

// The base parse resets its own fields before filling them, so a reused record carries over no
// sample rate or window from an earlier packet. Fields such as extension and width belong to the
// caller and survive. The payload length comes from the total: 27 - 16 - 4 = 7.
TEST(DataPacketRead, ParseClearsTheBaseFieldsAndKeepsTheRest) {
    Read read(build(video(7)));
    read.info.sampleRate = 44100;
    read.info.motionWindows[1].present = 1;
    std::uint8_t block[4] = {};
    read.info.extension = block;
    read.info.width = 640;
    ASSERT_EQ(read.parse(), kDataPacketOk);
    EXPECT_EQ(read.info.data, read.buffer.data());
    EXPECT_EQ(read.info.sampleRate, 0u);
    EXPECT_EQ(read.info.motionWindows[1].present, 0);
    EXPECT_EQ(read.info.extension, block);
    EXPECT_EQ(read.info.width, 640u);
    EXPECT_EQ(read.info.headerLength, 24u);
    EXPECT_EQ(read.info.payloadLength, 7u);
}

// ---- Fixed part ------------------------------------------------------------------------------

TEST(DataPacketRead, MediaCodesGiveTypeRateAndChannels) {
    struct Case {
        const char* code;
        // Several codes can share one type: G711 and PCMU both give 0x2000.
        std::uint32_t mediaType;
        // Zero means that the code alone implies no rate, as for aac and G726; a rate block in the
        // audio area can supply one.
        std::uint32_t sampleRate;
        std::uint8_t channels;
        std::uint32_t frameCount;
    };
    const Case cases[] = {
        {"jpeg", 0x1, 0, 0, 1},       {"h263", 0x2, 0, 0, 1},       {"mp4v", 0x4, 0, 0, 1},
        {"h264", 0x8, 0, 0, 1},       {"h265", 0x10, 0, 0, 1},      {"DMYV", 0xFF, 0, 0, 1},
        {"7221", 0x100, 16000, 1, 1}, {"729A", 0x200, 8000, 1, 1},  {"aac ", 0x400, 0, 0, 1},
        {"GAMR", 0x800, 8000, 1, 1},  {"SAMR", 0x1000, 8000, 1, 1}, {"G711", 0x2000, 8000, 1, 1},
        {"PCMU", 0x2000, 8000, 1, 1}, {"PCMA", 0x4000, 8000, 1, 1}, {"G726", 0x8000, 0, 0, 1},
        {"DMYA", 0xFF00, 8000, 1, 1}, {"metx", 0x20000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Spec spec = video();
        spec.mediaType = c.mediaType;
        spec.code = c.code;
        // Types with a bit in 0xFF00 are audio and need a size table, because an audio header
        // without its area is refused. The video types, 0xFF among them, and the metadata type
        // 0x20000 get none.
        if ((c.mediaType & 0xFF00) != 0 && c.mediaType <= 0xFFFF) {
            spec.frameSizes = {33};
        }
        Read read(build(spec));
        ASSERT_EQ(read.parse(), kDataPacketOk);
        EXPECT_EQ(read.info.mediaType, c.mediaType);
        EXPECT_EQ(read.info.sampleRate, c.sampleRate);
        EXPECT_EQ(read.info.channels, c.channels);
        EXPECT_EQ(read.info.frameCount, c.frameCount);
    }
}

// Byte 8 holds the frame type in its high half and inputs 0-3 in its low half, so 0x3A gives type
// 3 and inputs 0xA. Byte 10 gives outputs 0-1 from bits 7-6, stateA from bit 4 and outputs 2-3
// from bits 3-2. If its bit 1 is set, its bit 0 is input 7 and byte 11 bits 7-5 are inputs 6-4;
// otherwise those bits are ignored, as the 0x21 case shows.
TEST(DataPacketRead, Bytes8To11GiveFrameTypeInputsOutputsAndStates) {
    struct Case {
        const char* name;
        std::uint8_t b8, b10, b11;
        std::uint32_t frameType, inputs, outputs;
        std::uint8_t stateA;
    };
    const Case cases[] = {
        {"frame type and inputs 0-3", 0x3A, 0x20, 0x00, 3, 0x0A, 0x0, 0},
        {"outputs 0-1 from bits 7-6", 0x05, 0xE0, 0x00, 0, 0x05, 0x3, 0},
        {"outputs 2-3 from bits 3-2 and stateA", 0x00, 0x3C, 0x00, 0, 0x00, 0xC, 1},
        {"extended inputs 4-7", 0x0F, 0x23, 0xE0, 0, 0xFF, 0x0, 0},
        {"extended inputs only with bit 1", 0x01, 0x21, 0xE0, 0, 0x01, 0x0, 0},
        {"input 7 alone", 0x00, 0x23, 0x00, 0, 0x80, 0x0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = build(video());
        // The bytes are patched after building, so the test depends on the raw bit positions and
        // not on how the builder encodes these fields.
        bytes[8] = c.b8;
        bytes[10] = c.b10;
        bytes[11] = c.b11;
        Read read(bytes);
        ASSERT_EQ(read.parse(), kDataPacketOk);
        EXPECT_EQ(read.info.frameType, c.frameType);
        EXPECT_EQ(read.info.digitalInputs, c.inputs);
        EXPECT_EQ(read.info.digitalOutputs, c.outputs);
        EXPECT_EQ(read.info.stateA, c.stateA);
        EXPECT_EQ(read.info.localTime, 1);
    }
}

// Seconds stamped as UTC are moved by the phone's standard offset, 28800 for UTC+8, while seconds
// already marked local stay as they are. In both cases the record reports localTime 1, because
// after the parse the seconds are local either way; a caller must not add the offset again.
TEST(DataPacketRead, UtcSecondsBecomePhoneStandardTime) {
    struct Case {
        const char* zone;
        bool localTime;
        std::uint32_t expected;
    };
    constexpr std::uint32_t kSeconds = 1'700'000'000;
    const Case cases[] = {
        {frameheader::test::kUtcPlus8, false, kSeconds + 28800},
        {frameheader::test::kUtcPlus1Summer, false, kSeconds + 3600},  // daylight saving not included
        {frameheader::test::kUtcPlus8, true, kSeconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + (c.localTime ? " local" : " utc"));
        // Has to exist before the parse, which takes the offset from the zone in force at that
        // moment.
        ScopedTZ zone(c.zone);
        Spec spec = video();
        spec.seconds = kSeconds;
        spec.milliseconds = 999;
        spec.localTime = c.localTime;
        Read read(build(spec));
        ASSERT_EQ(read.parse(), kDataPacketOk);
        EXPECT_EQ(read.info.seconds, c.expected);
        EXPECT_EQ(read.info.milliseconds, 999u);
        EXPECT_EQ(read.info.localTime, 1);
    }
}

// ---- Audio area ------------------------------------------------------------------------------

TEST(DataPacketRead, AmrRateBlockIsRewrittenTo8000) {
    // For both AMR types the parse forces the rate to 8000 in the record and also in the header
    // itself, so the data handed to the library has to be writable. The channel count of 2 is left
    // alone.
    for (std::uint32_t type : {kTidewellMediaAMR, kTidewellMediaAMRStorage}) {
        SCOPED_TRACE(type);
        Spec spec = audio(type, {32});
        spec.sampleRate = 16000;
        spec.channels = 2;
        Read read(build(spec));
        ASSERT_EQ(read.header()[24 + 2], 0x80);  // 16000 = 0x003E80 as written
        ASSERT_EQ(read.parse(), kDataPacketOk);
        EXPECT_EQ(read.info.sampleRate, 8000u);
        EXPECT_EQ(read.info.channels, 2);
        EXPECT_EQ(read.header()[24], 0x00);
        // 8000 is 0x001F40, stored high byte first in bytes 24 to 26.
        EXPECT_EQ(read.header()[25], 0x1F);
        EXPECT_EQ(read.header()[26], 0x40);
    }
}

// Checks that the optional blocks are located from the size table and not at fixed places. Three
// sizes end at byte 22 + 6 = 28, where the codec parameter follows directly unless a rate block
// comes first. With fixed sizes one entry serves all five frames, so the rate block is at byte 24;
// a full table of five moves it to 22 + 10 = 32.
TEST(DataPacketRead, AudioBlocksFollowTheSizeTable) {
    struct Case {
        const char* name;
        Spec spec;
        std::uint32_t sampleRate;
        std::uint8_t channels;
        std::uint32_t codecValue;
        std::uint8_t codecFlag;
    };
    Spec g726Plain = audio(kTidewellMediaG726, {10, 20, 30});
    g726Plain.codecParameter = 0x123456;
    g726Plain.codecParameterFlag = true;
    // Copied after the codec parameter is set, so the two G.726 cases differ only in the rate
    // block.
    Spec g726Rate = g726Plain;
    g726Rate.sampleRate = 8000;
    g726Rate.channels = 1;
    Spec fixed = audio(kTidewellMediaG711ALaw, {160, 160, 160, 160, 160});
    fixed.fixedFrameSize = true;
    fixed.sampleRate = 44100;
    fixed.channels = 2;
    Spec table = fixed;
    table.fixedFrameSize = false;
    const Case cases[] = {
        {"G.726 codec parameter right after the size table", g726Plain, 0, 0, 0x123456, 1},
        {"G.726 codec parameter after the rate block", g726Rate, 8000, 1, 0x123456, 1},
        {"fixed sizes: rate block at byte 24", fixed, 44100, 2, 0, 0},
        {"size table of five: rate block at byte 32", table, 44100, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read read(build(c.spec));
        ASSERT_EQ(read.parse(), kDataPacketOk);
        EXPECT_EQ(read.info.frameCount, c.spec.frameSizes.size());
        EXPECT_EQ(read.info.fixedFrameSize, c.spec.fixedFrameSize ? 1 : 0);
        EXPECT_EQ(read.info.sampleRate, c.sampleRate);
        EXPECT_EQ(read.info.channels, c.channels);
        EXPECT_EQ(read.info.codecParameter.value, c.codecValue);
        EXPECT_EQ(read.info.codecParameter.flag, c.codecFlag);
    }
}

// ---- Video area ------------------------------------------------------------------------------

TEST(DataPacketRead, WindowBitsAndStateV) {
    // Uses the ends of the coordinate range, 0 and 1023, so a field read one bit off would give a
    // different number.
    const frameheader::Window a{true, true, 127, {0, 1023, 512, 3}};
    const frameheader::Window b{true, false, 1, {1, 2, 3, 4}};
    const frameheader::Window none{};
    struct Case {
        const char* name;
        std::array<frameheader::Window, 3> windows;
        // This bit comes after the windows, so its place depends on how many are present: three
        // windows put it after 3 + 3 * 49 = 150 bits, in byte 38.
        bool stateV;
    };
    const Case cases[] = {
        {"none", {none, none, none}, true}, {"first", {a, none, none}, false}, {"second", {none, a, none}, true},
        {"third", {none, none, b}, true},   {"all three", {a, b, a}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spec spec = video();
        spec.windows = c.windows;
        spec.stateV = c.stateV;
        Read read(build(spec));
        ASSERT_EQ(read.parse(), kDataPacketOk);
        EXPECT_EQ(read.info.stateV, c.stateV ? 1 : 0);
        EXPECT_EQ(read.info.frameCount, 1u);
        for (std::size_t w = 0; w < 3; ++w) {
            SCOPED_TRACE(w);
            EXPECT_EQ(read.info.motionWindows[w].present, c.windows[w].present ? 1 : 0);
            // The remaining fields are compared only for present windows, since an absent one
            // takes up no bits beyond its presence bit.
            if (c.windows[w].present) {
                EXPECT_EQ(read.info.motionWindows[w].triggered, c.windows[w].triggered ? 1 : 0);
                EXPECT_EQ(read.info.motionWindows[w].level, c.windows[w].level);
                for (std::size_t k = 0; k < 4; ++k) {
                    EXPECT_EQ(read.info.windowCoordinates[w][k], c.windows[w].coordinates[k]);
                }
            }
        }
    }
}

// Items begin at the first whole byte after the video bits, so the start moves with the number of
// windows. They count as items only if byte 12 bit 3 is set, and zero bytes ahead of the first
// item are skipped.
TEST(DataPacketRead, ExtensionItemsStartAfterTheByteHoldingStateV) {
    Spec spec = video();
    spec.windows[1] = {true, true, 3, {1, 2, 3, 4}};  // 3 + 49 + 1 = 53 bits: bytes 20 to 26
    spec.stateV = true;
    spec.extension = frameheader::tag24Item(true);
    Bytes bytes = build(spec);
    // Confirms that the builder put the tag number, 24, where the reader is expected to find it.
    ASSERT_EQ(bytes[27], 0x18);

    Read read(bytes);
    std::uint8_t* tlv = nullptr;
    // A preset value that no case expects, so a length the call fails to write would show.
    std::uint32_t tlvLength = 99;
    ASSERT_EQ(DataPacket_ParseHeader(&read.info, read.available, &tlv, &tlvLength), kDataPacketOk);
    EXPECT_EQ(tlv, read.buffer.data() + 27);
    // The length runs to the end of the header, so it also covers padding behind the last item.
    EXPECT_EQ(tlvLength, read.info.headerLength - 27);

    // Without byte 12 bit 3 the same bytes are no extension.
    Bytes unmarked = bytes;
    unmarked[12] &= ~0x08;
    Read plain(unmarked);
    // tlv still holds the pointer from the previous call, so the null expected below shows that
    // the call resets it.
    ASSERT_EQ(DataPacket_ParseHeader(&plain.info, plain.available, &tlv, &tlvLength), kDataPacketOk);
    EXPECT_EQ(tlv, nullptr);
    EXPECT_EQ(tlvLength, 0u);

    // Zero bytes between the bits and the first item are skipped.
    Bytes padded = build(video());
    padded[12] |= 0x08;
    padded.insert(padded.end(), {0, 0, 0, 0, 0, 0, 0xE3, 0});
    // Eight bytes were added, so the extra words go from one to three and the header ends at 20 +
    // 12 = 32. Six of the added bytes are zero, which puts the item at byte 30 with two bytes
    // left.
    padded[19] = 3;
    setTotal(padded, 16 + 12 + 10);
    Read skip(padded);
    ASSERT_EQ(DataPacket_ParseHeader(&skip.info, skip.available, &tlv, &tlvLength), kDataPacketOk);
    EXPECT_EQ(tlv, skip.buffer.data() + 30);
    EXPECT_EQ(tlvLength, 2u);
}

// ---- Time zone -------------------------------------------------------------------------------

TEST(DataPacketRead, TimeZoneFromTheHeaderOrThePhone) {
    using Mode = DataPacketTimeZoneMode;
    // The zone index counts quarter hours from UTC-12, so the offset is (index - 48) * 900
    // seconds: 80 gives 28800, 52 gives 3600 and 0 gives -43200. After the parse, byte 11 has bit
    // 4 set, daylight saving in bit 3 and the upper three index bits in bits 2-0; byte 12 has the
    // lower four in bits 7-4 and bit 2 set. UTC+1 in summer is index 52, binary 011 0100, hence
    // 0x1B and 0x44.
    struct Case {
        const char* name;
        const char* zone;
        Mode mode;
        // Index, daylight saving flag and receiver mark. Local mode takes the zone only if the
        // mark is set; Device mode takes it either way. If it is not taken, the phone's zone is
        // used.
        std::optional<frameheader::TimeZone> header;
        // 1 if the zone came from the header, 0 if it came from the phone.
        std::uint8_t deviceTimeZone;
        // dstOffset is negative during daylight saving, so it is added while timeZoneOffset is
        // subtracted.
        std::int64_t dstOffset, timeZoneOffset;
        std::uint8_t b11, b12;
    };
    const Case cases[] = {
        {"local mode, unmarked header, phone at UTC+1 in summer", frameheader::test::kUtcPlus1Summer, Mode::Local,
         std::nullopt, 0, -3600, 3600, 0x1B, 0x44},
        {"local mode ignores a device zone no receiver marked", frameheader::test::kUtcPlus1Summer, Mode::Local,
         frameheader::TimeZone{80, false, false}, 0, -3600, 3600, 0x1B, 0x44},
        {"local mode takes a zone a receiver marked", frameheader::test::kUtcPlus1Summer, Mode::Local,
         frameheader::TimeZone{80, true, true}, 1, -3600, 28800, 0x1D, 0x04},
        {"device mode, index 0", frameheader::test::kUtcPlus8, Mode::Device, frameheader::TimeZone{0, false, false}, 1,
         0, -43200, 0x10, 0x04},
        {"device mode without a zone takes the phone's", frameheader::test::kUtcPlus8, Mode::Device, std::nullopt, 0, 0,
         28800, 0x15, 0x04},
    };
    constexpr std::uint32_t kLocalSeconds = 1'700'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTZ zone(c.zone);
        Spec spec = video();
        spec.seconds = kLocalSeconds;
        spec.timeZone = c.header;
        Read read(build(spec));
        read.info.deviceTimeZone = 0x55;  // cleared before it is set
        ASSERT_EQ(read.parseExtension(c.mode), kDataPacketOk);
        EXPECT_EQ(read.info.deviceTimeZone, c.deviceTimeZone);
        EXPECT_EQ(read.info.dstOffset, c.dstOffset);
        EXPECT_EQ(read.info.timeZoneOffset, c.timeZoneOffset);
        EXPECT_EQ(read.header()[11], c.b11);
        EXPECT_EQ(read.header()[12], c.b12);
        EXPECT_EQ(read.info.seconds, kLocalSeconds);
        // For UTC+1 in summer this is 1700000000 - 3600 - 3600 = 1699992800. The sum is formed in
        // signed 64 bits, since the offsets can be negative, and narrowed at the end.
        EXPECT_EQ(read.info.utcSeconds, static_cast<std::uint32_t>(kLocalSeconds + c.dstOffset - c.timeZoneOffset));
        EXPECT_EQ(read.info.windows, read.info.motionWindows);
    }
}

// Bytes 11 and 12 share their space with other data, so writing the zone must touch only its own
// bits. Byte 12 goes from 0xFB to 0x4F: the high half becomes the low index bits of 52, bits 3, 1
// and 0 stay, and bit 2 gets set. The parse succeeds although bit 3 is set without items, which
// for a video header is a refusal.
TEST(DataPacketRead, LocalRewriteKeepsByte12Bits3To0AndExtendedInputs) {
    ScopedTZ zone(frameheader::test::kUtcPlus1Summer);
    Spec spec;
    spec.mediaType = kTidewellMediaMetadata;
    spec.digitalInputs = 0xE0;  // extended inputs in byte 11 bits 7-5
    Bytes bytes = build(spec);
    bytes[12] = 0xFB;  // old index bits, bit 3, bits 1-0
    Read read(bytes);
    ASSERT_EQ(read.parseExtension(DataPacketTimeZoneMode::Local), kDataPacketOk);
    EXPECT_EQ(read.header()[11], 0xC0 | 0x1B);  // inputs 6-4 = 110 in bits 7-5
    EXPECT_EQ(read.header()[12], 0x4F);
    EXPECT_EQ(read.info.digitalInputs, 0xE0u);
}

// UTC-stamped headers: seconds become phone standard time, utcSeconds stays the header's UTC.
TEST(DataPacketRead, UtcHeaderRoundTripsToUtcSeconds) {
    struct Case {
        const char* zone;
        DataPacketTimeZoneMode mode;
        std::optional<frameheader::TimeZone> header;
        // What is added to seconds is the phone's standard offset, even when Device mode takes its
        // zone from the header. Index 60 stands for 10800 seconds, yet the expected shift is 3600.
        std::uint32_t secondsShift;
    };
    constexpr std::uint32_t kUtcSeconds = 1'700'000'000;
    const Case cases[] = {
        {frameheader::test::kUtcPlus8, DataPacketTimeZoneMode::Local, std::nullopt, 28800},
        {frameheader::test::kUtcPlus1Summer, DataPacketTimeZoneMode::Local, std::nullopt, 3600},
        {frameheader::test::kUtcPlus1Summer, DataPacketTimeZoneMode::Device, frameheader::TimeZone{60, true, false},
         3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ScopedTZ zone(c.zone);
        Spec spec = video();
        spec.seconds = kUtcSeconds;
        spec.localTime = false;
        spec.timeZone = c.header;
        Read read(build(spec));
        ASSERT_EQ(read.parseExtension(c.mode), kDataPacketOk);
        EXPECT_EQ(read.info.seconds, kUtcSeconds + c.secondsShift);
        EXPECT_EQ(read.info.localTime, 1);
        // The header's own UTC value is kept rather than worked back from the shifted seconds, so
        // a device zone that differs from the phone's does not distort it.
        EXPECT_EQ(read.info.utcSeconds, kUtcSeconds);
    }
}

// ---- Extension items into the record ---------------------------------------------------------

TEST(DataPacketRead, ExtensionItemsFillTheRecord) {
    ScopedTZ zone(frameheader::test::kUtc);
    Spec spec = video();
    spec.windows[0] = {true, true, 50, {10, 20, 30, 40}};
    spec.digitalOutputs = 0xA;
    Bytes ext;
    // Joins the items back to back, with the window item behind others, so reaching it requires
    // stepping correctly over forms of different length.
    for (const Bytes& part :
         {frameheader::tag24Item(true), frameheader::item(0, {0x5A}), frameheader::bitItem(1, true),
          frameheader::tag16Item({1, 2, 0xFFFF, 4, 5, 0x8000}),
          frameheader::tag17Item(
              {{2, true, 77, {100, 200, 300, 400}}, {0, true, 1, {9, 9, 9, 9}}, {4, true, 1, {9, 9, 9, 9}}}),
          frameheader::tag18Item(0x5, 0xAA)}) {
        ext.insert(ext.end(), part.begin(), part.end());
    }
    spec.extension = ext;
    Read read(build(spec));
    ASSERT_EQ(read.parseExtension(DataPacketTimeZoneMode::Local), kDataPacketOk);

    // Bit 16 marks the item as present and the low bits carry its value, so a present item with
    // value 0 (0x10000) differs from an absent one (0).
    EXPECT_EQ(read.info.tag24Word, 0x10001u);
    EXPECT_EQ(read.info.tag0Word, 0x1005Au);
    EXPECT_EQ(read.info.tag1Bit, 1);
    EXPECT_EQ(read.info.tag16Present, 1);
    const std::uint16_t values[6] = {1, 2, 0xFFFF, 4, 5, 0x8000};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(read.info.tag16Values[i], values[i]);
    }
    // Tag 17 clears the windows of the bit string, then fills window 2; numbers 0 and 4 change none.
    EXPECT_EQ(read.info.motionWindows[0].present, 0);
    EXPECT_EQ(read.info.motionWindows[2].present, 0);
    // Window numbers in the item count from 1, so number 2 fills index 1.
    EXPECT_EQ(read.info.motionWindows[1].present, 1);
    EXPECT_EQ(read.info.motionWindows[1].triggered, 1);
    EXPECT_EQ(read.info.motionWindows[1].level, 77);
    EXPECT_EQ(read.info.windowCoordinates[1][3], 400);
    EXPECT_EQ(read.info.windowCoordinates[2][0], 0);
    EXPECT_EQ(read.info.digitalOutputs, 0x5u);  // tag 18 overrides byte 10
    EXPECT_NE(read.info.tlv, nullptr);
    // The item range has to end exactly where the header ends, or a later walk would run into the
    // payload or miss items.
    EXPECT_EQ(read.info.tlv + read.info.tlvLength, read.buffer.data() + read.info.headerLength);
}

// Small values can be packed into the tag byte or the length byte. In the one-byte form, bit 0 is
// the value and the tag sits above it: 0xE3 is tag 1 set, 0xE1 and 0xE0 are tag 0 set and clear.
// In the two-byte form the value follows, as in 0xD0 0x5A. An empty item is stepped over and the
// walk goes on, so the 0xE3 behind it still counts.
TEST(DataPacketRead, ShortItemFormsCarryBitsForTags0And1And24) {
    struct Case {
        const char* name;
        Bytes ext;
        std::uint32_t tag0Word;
        std::uint8_t tag1Bit;
        std::uint32_t tag24Word;
    };
    const Case cases[] = {
        {"one-byte tag 1", {0xE3}, 0, 1, 0},
        {"one-byte tag 0 set", {0xE1}, 0x10001, 0, 0},
        {"one-byte tag 0 clear", {0xE0}, 0x10000, 0, 0},
        {"two-byte tag 0", {0xD0, 0x5A}, 0x1005A, 0, 0},
        {"shifted two-byte tag 0", {0xC0, 0xA5}, 0x10001, 0, 0},
        {"two-byte tag 1 clear", {0xD1, 0x02}, 0, 0, 0},
        {"tag 24 bit 7 set", {0x18, 0x01, 0x80}, 0, 0, 0x10001},
        {"tag 24 bit 7 clear", {0x18, 0x01, 0x7F}, 0, 0, 0x10000},
        {"empty tag 24 is ignored", {0x18, 0x00, 0xE3}, 0, 1, 0},
        {"tag 1 valued by its length byte", {0x01, 0xC1}, 0, 1, 0},
        {"tag 1 with a bit offset", {0x01, 0xE5, 0x01, 0x02}, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spec spec = video();
        spec.extension = c.ext;
        Read read(build(spec));
        ASSERT_EQ(read.parseExtension(DataPacketTimeZoneMode::Device), kDataPacketOk);
        EXPECT_EQ(read.info.tag0Word, c.tag0Word);
        EXPECT_EQ(read.info.tag1Bit, c.tag1Bit);
        EXPECT_EQ(read.info.tag24Word, c.tag24Word);
    }
}

// An item is applied whole or not at all, and a short one does not fail the parse. Tag 16 needs
// twelve bytes for its six values. The tag 17 item holds one complete entry for window 1, yet
// because it counts two, that entry is dropped as well.
TEST(DataPacketRead, ItemsTooShortForTheirValuesAreIgnored) {
    struct Case {
        const char* name;
        Bytes ext;
    };
    const Case cases[] = {
        {"tag 16 with 11 bytes", frameheader::item(16, Bytes(11, 0x11))},
        {"tag 17 counting two entries, holding one",
         [] {
             Bytes v{2, 1, 0x85, 0, 1, 0, 2, 0, 3, 0, 4};
             return frameheader::item(17, v);
         }()},
        {"tag 18 without its leading byte", frameheader::item(18, Bytes{})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spec spec = video();
        spec.windows[2] = {true, false, 9, {1, 1, 1, 1}};
        spec.digitalOutputs = 0x3;
        spec.extension = c.ext;
        Read read(build(spec));
        ASSERT_EQ(read.parseExtension(DataPacketTimeZoneMode::Local), kDataPacketOk);
        EXPECT_EQ(read.info.tag16Present, 0);
        // The window from the bit string survives, so the length check has to come before tag 17
        // clears the existing windows.
        EXPECT_EQ(read.info.motionWindows[2].present, 1);
        EXPECT_EQ(read.info.motionWindows[0].present, 0);
        EXPECT_EQ(read.info.digitalOutputs, 0x3u);
    }
}

// Without a valid length the start of the next item is unknown, so the walk stops there. The
// trailing 0xE3 would set tag 1 if it were read as an item. The parse still succeeds and keeps the
// tag 24 value.
TEST(DataPacketRead, ALengthBeyondTheItemsEndsTheWalkKeepingWhatCameBefore) {
    Spec spec = video();
    spec.extension = frameheader::tag24Item(true);
    for (std::uint8_t b : {0x10, 0x7F, 0x01, 0x02, 0xE3}) {  // tag 16 claims 127 bytes, then tag 1
        spec.extension.push_back(b);
    }
    Read read(build(spec));
    ASSERT_EQ(read.parseExtension(DataPacketTimeZoneMode::Local), kDataPacketOk);
    EXPECT_EQ(read.info.tag24Word, 0x10001u);
    EXPECT_EQ(read.info.tag16Present, 0);
    EXPECT_EQ(read.info.tag1Bit, 0);
}

// The two entry points differ here: the extension parse fails if items are announced and none is
// found, while the header parse succeeds and hands back a null pointer and length 0.
TEST(DataPacketRead, AnnouncedButEmptyExtensionIsRefused) {
    Bytes bytes = build(video());
    bytes[12] |= 0x08;  // nothing but zero bytes after the bits
    Read read(bytes);
    EXPECT_EQ(read.parseExtension(DataPacketTimeZoneMode::Local), kDataPacketFailed);
    // The plain reader only reports that there are none.
    Read plain(bytes);
    // Starts as a valid pointer, so the null expected below must come from the call.
    std::uint8_t* tlv = read.buffer.data();
    std::uint32_t tlvLength = 1;
    EXPECT_EQ(DataPacket_ParseHeader(&plain.info, plain.available, &tlv, &tlvLength), kDataPacketOk);
    EXPECT_EQ(tlv, nullptr);
    EXPECT_EQ(tlvLength, 0u);
}

// recordSize is how a caller built with a shorter record protects the memory behind it: the
// library may write only fields that lie before that size. The marker values in the later fields
// would change if it wrote further.
TEST(DataPacketRead, ShortRecordIsFilledOnlyAsFarAsItReaches) {
    ScopedTZ zone(frameheader::test::kUtcPlus8);
    Spec spec = video();
    // Index 52 with the receiver mark gives 3600, which differs from the phone's 28800, so the
    // offset checked below shows that the header's zone was taken.
    spec.timeZone = frameheader::TimeZone{52, false, true};
    spec.extension = frameheader::bitItem(1, true);
    const Bytes bytes = build(spec);

    // A record that ends before the extended fields: those stay as they were.
    Read older(bytes);
    older.info.recordSize = offsetof(TMediaDataPacketInfo, deviceTimeZone);
    older.info.deviceTimeZone = 0xEE;
    older.info.utcSeconds = 0xDEADBEEF;
    older.info.tag1Bit = 0xEE;
    ASSERT_EQ(older.parseExtension(DataPacketTimeZoneMode::Local), kDataPacketOk);
    EXPECT_EQ(older.info.mediaType, kTidewellMediaH264);
    EXPECT_EQ(older.info.deviceTimeZone, 0xEE);
    EXPECT_EQ(older.info.utcSeconds, 0xDEADBEEFu);
    EXPECT_EQ(older.info.tag1Bit, 0xEE);

    // One that reaches past the windows pointer: it points at the record's own windows.
    Read partial(bytes);
    partial.info.recordSize = offsetof(TMediaDataPacketInfo, tag1Bit);
    partial.info.tag1Bit = 0xEE;
    ASSERT_EQ(partial.parseExtension(DataPacketTimeZoneMode::Local), kDataPacketOk);
    EXPECT_EQ(partial.info.deviceTimeZone, 1);
    EXPECT_EQ(partial.info.timeZoneOffset, 3600);
    EXPECT_EQ(partial.info.windows, partial.info.motionWindows);
    EXPECT_NE(partial.info.tlv, nullptr);
    EXPECT_EQ(partial.info.tag1Bit, 0xEE);
}

// ---- Extension records -----------------------------------------------------------------------

const frameheader::ExtRecord kRecordA{7, true, 100, {1, 2, 3, 4, 5, 6, 7, 0xFFFF}};
const frameheader::ExtRecord kRecordB{200, false, 5, {9, 8, 7, 6, 5, 4, 3, 2}};
// All values are zero, yet it still counts as a record.
const frameheader::ExtRecord kRecordC{1, false, 0, {}};

// Copies the bytes into a real record first, because the destination is a plain byte array with no
// promise of alignment. The valid field is expected to be 1 for every copied record.
void expectRecord(const std::uint8_t* bytes, const frameheader::ExtRecord& expected) {
    TMediaExtRecord record;
    std::memcpy(&record, bytes, sizeof record);
    EXPECT_EQ(record.identifier, expected.identifier);
    EXPECT_EQ(record.valid, 1);
    EXPECT_EQ(record.flag, expected.flag ? 1 : 0);
    EXPECT_EQ(record.value, expected.value);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(record.values[i], expected.values[i]);
    }
}

// The items are found by walking the window bits that are present, whatever their pattern.
TEST(DataPacketExtRecords, FoundAfterEveryWindowPattern) {
    // Present windows carry the highest values used in these tests, so a walk that loses its place
    // would run into set bits.
    const frameheader::Window on{true, true, 127, {1023, 1023, 1023, 1023}};
    const frameheader::Window off{};
    const std::array<frameheader::Window, 3> patterns[] = {
        {off, off, off}, {on, off, off}, {off, on, off}, {off, off, on}, {on, off, on}, {on, on, on},
    };
    for (const auto& windows : patterns) {
        SCOPED_TRACE(std::to_string(windows[0].present) + std::to_string(windows[1].present) +
                     std::to_string(windows[2].present));
        Spec spec = video();
        spec.windows = windows;
        spec.stateV = true;
        // Another item goes first, so the search has to step over it to reach tag 20. The items
        // start at byte 21, 27, 33 or 39 for zero, one, two or three windows.
        spec.extension = frameheader::tag24Item(true);
        const Bytes records = frameheader::tag20Item({kRecordA, kRecordB});
        spec.extension.insert(spec.extension.end(), records.begin(), records.end());
        Read read(build(spec));
        // Needed before fetching records: a record that has its data pointer but was never parsed
        // is refused as an invalid argument.
        ASSERT_EQ(read.parse(), kDataPacketOk);

        std::uint32_t count = 0;
        // Works on the raw header and needs no record. The return value is a status, 0 for
        // success, and the number found goes through the pointer.
        ASSERT_EQ(DataPacket_CountExtRecords(read.header(), read.available, &count), 0u);
        EXPECT_EQ(count, 2u);
        std::vector<std::uint8_t> destination(2 * kDataPacketExtRecordSize);
        ASSERT_EQ(DataPacket_GetExtRecords(&read.info, destination.data(), destination.size()), 0u);
        ASSERT_EQ(read.info.extRecordCount, 2);
        EXPECT_EQ(read.info.extRecords, destination.data());
        expectRecord(destination.data(), kRecordA);
        expectRecord(destination.data() + kDataPacketExtRecordSize, kRecordB);
    }
}

// Only whole records of 20 bytes are copied, so capacity 59 holds two and leaves 19 bytes unused.
// Too little room is not an error: the call returns 0 and extRecordCount tells how many were
// copied, not how many the header holds.
TEST(DataPacketExtRecords, CopiesNoMoreThanTheDestinationHolds) {
    Spec spec = video();
    spec.extension = frameheader::tag20Item({kRecordA, kRecordB, kRecordC});
    struct Case {
        std::size_t capacity;
        std::uint8_t copied;
    };
    for (const Case c : {Case{0, 0}, Case{19, 0}, Case{20, 1}, Case{59, 2}, Case{60, 3}, Case{1000, 3}}) {
        SCOPED_TRACE(c.capacity);
        Read read(build(spec));
        ASSERT_EQ(read.parse(), kDataPacketOk);
        // Eight guard bytes lie behind the stated capacity, and the fill value reveals a write
        // there or in the unused rest.
        std::vector<std::uint8_t> destination(c.capacity + 8, 0xCC);
        ASSERT_EQ(DataPacket_GetExtRecords(&read.info, destination.data(), c.capacity), 0u);
        EXPECT_EQ(read.info.extRecordCount, c.copied);
        // Starts right after the last copied record, so a partly written record is caught too.
        for (std::size_t i = c.copied * kDataPacketExtRecordSize; i < destination.size(); ++i) {
            ASSERT_EQ(destination[i], 0xCC) << "byte " << i << " written";
        }
        if (c.copied > 0) {
            expectRecord(destination.data(), kRecordA);
        }
    }
    Read read(build(spec));
    ASSERT_EQ(read.parse(), kDataPacketOk);
    // A null destination counts as no room, whatever capacity is stated, and is not an invalid
    // argument.
    ASSERT_EQ(DataPacket_GetExtRecords(&read.info, nullptr, 100), 0u);
    EXPECT_EQ(read.info.extRecordCount, 0);
}

// Damaged items are treated like absent ones: both functions report success with count 0. If the
// count exceeds the entries held, the entries that are complete are dropped too.
TEST(DataPacketExtRecords, MalformedOrMissingItemsGiveNoRecords) {
    struct Case {
        const char* name;
        Bytes ext;
    };
    Bytes truncatedEntries = frameheader::tag20Item({kRecordA, kRecordB});
    // Index 2 is the count byte, behind the tag and the one-byte length.
    truncatedEntries[2] = 3;  // count 3, two entries
    const Case cases[] = {
        {"no tag-20 item", frameheader::tag24Item(true)},
        {"count 0", frameheader::item(20, {0})},
        {"entries beyond the item", truncatedEntries},
        {"item beyond the header", Bytes{0x14, 0x81, 0xFF, 1, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spec spec = video();
        spec.extension = c.ext;
        Read read(build(spec));
        ASSERT_EQ(read.parse(), kDataPacketOk);
        std::uint32_t count = 99;
        ASSERT_EQ(DataPacket_CountExtRecords(read.header(), read.available, &count), 0u);
        EXPECT_EQ(count, 0u);
        std::uint8_t destination[100];
        ASSERT_EQ(DataPacket_GetExtRecords(&read.info, destination, sizeof destination), 0u);
        EXPECT_EQ(read.info.extRecordCount, 0);
    }
}

TEST(DataPacketExtRecords, OnlyVideoCodesAndOnlyWithinTheGivenLength) {
    Spec spec = video();
    spec.extension = frameheader::tag20Item({kRecordA});
    Bytes bytes = build(spec);

    // A non-video code leaves the record alone.
    Bytes audioCode = bytes;
    std::memcpy(audioCode.data() + 4, "PCMU", 4);
    Read other(audioCode);
    // Filled in by hand because this record is not parsed; otherwise the call could be refused as
    // an invalid argument before it looks at the media code.
    other.info.headerLength = static_cast<std::uint32_t>(audioCode.size());
    other.info.extRecordCount = 9;
    std::uint8_t destination[40];
    ASSERT_EQ(DataPacket_GetExtRecords(&other.info, destination, sizeof destination), 0u);
    EXPECT_EQ(other.info.extRecordCount, 9);
    EXPECT_EQ(other.info.extRecords, nullptr);

    // Counting over a header cut anywhere reads only what it is given; the record counts once
    // the whole item is there (it starts at byte 21, after the four bits of a window-less header).
    const std::size_t itemEnd = 21 + spec.extension.size();
    splitfeed::forEachPrefix(
        bytes,
        [&](std::span<const std::uint8_t> part, std::size_t cut) {
            SCOPED_TRACE(cut);
            std::uint32_t count = 99;
            ASSERT_EQ(DataPacket_CountExtRecords(part.data(), part.size(), &count), 0u);
            // A cut inside the item gives 0 and not an error, so a caller can count again once
            // more bytes have arrived.
            EXPECT_EQ(count, cut >= itemEnd ? 1u : 0u);
        },
        true);

    // Missing pointers are refused with a separate code, unlike a header that merely has no
    // records. For the record this covers null, a record without data, and one with data that was
    // never parsed.
    std::uint32_t count = 0;
    EXPECT_EQ(DataPacket_CountExtRecords(nullptr, 10, &count), kDataPacketInvalidArgument);
    EXPECT_EQ(DataPacket_CountExtRecords(bytes.data(), bytes.size(), nullptr), kDataPacketInvalidArgument);
    EXPECT_EQ(DataPacket_GetExtRecords(nullptr, destination, sizeof destination), kDataPacketInvalidArgument);
    TMediaDataPacketInfo empty{};
    EXPECT_EQ(DataPacket_GetExtRecords(&empty, destination, sizeof destination), kDataPacketInvalidArgument);
    empty.data = bytes.data();
    EXPECT_EQ(DataPacket_GetExtRecords(&empty, destination, sizeof destination), kDataPacketInvalidArgument);
}

// With byte 19 at 0 the header ends after the 20 fixed bytes, so the bytes behind it must not be
// read as window bits or items, even though they lie within the given length.
TEST(DataPacketExtRecords, CountIsZeroWithoutExtraWords) {
    Bytes bytes = build(video());
    bytes[19] = 0;
    std::uint32_t count = 99;
    ASSERT_EQ(DataPacket_CountExtRecords(bytes.data(), bytes.size(), &count), 0u);
    EXPECT_EQ(count, 0u);
}

}  // namespace
