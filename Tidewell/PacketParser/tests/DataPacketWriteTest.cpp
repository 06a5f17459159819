/*
 * Checks the writing half of the DataPacket functions: header bytes, video bits, frame sizes,
 * appended extension items, time-zone bits and the check byte. A TMediaDataPacketInfo carries the
 * state between calls: the caller fills in data, mediaType and the content, DataPacket_WriteHeader
 * lays out the header and sets headerLength, and later calls work on that header. So WriteHeader
 * comes first, then WriteVideoBits for video, then SetFrameSize, with WriteExtension after those.
 * Some tests compare bytes directly; others build a header from a Spec and read it back with the
 * parser.
 */
#include "DataPacket.h"

#include "FrameHeaderBuilder.h"
#include "FrameHeaderTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using frameheader::build;
using frameheader::Spec;
using frameheader::test::ExactBuffer;
using frameheader::test::ScopedTZ;

TEST(DataPacketWrite, AudioHeaderBytes) {
    // 36 is the exact size needed: 20 fixed bytes, the flag and count bytes, two 2-byte sizes, 4
    // bytes for rate and channels and 4 for the codec parameter make 34, padded to a multiple of
    // four. Byte 19 therefore holds (36 - 20) / 4 = 4.
    Bytes header(36);
    TMediaDataPacketInfo info{};
    info.data = header.data();
    info.mediaType = kTidewellMediaG726;
    info.frameCount = 2;
    info.sampleRate = 8000;
    info.channels = 1;
    info.codecParameter.value = 0x0A0B0C;
    info.codecParameter.flag = 1;
    info.digitalInputs = 0x05;
    info.digitalOutputs = 0x06;
    info.localTime = 1;
    info.stateA = 1;
    info.seconds = 0x01020304;
    info.milliseconds = 0x0506;
    ASSERT_EQ(DataPacket_WriteHeader(&info, header.size()), kDataPacketOk);
    ASSERT_EQ(DataPacket_SetFrameSize(&info, 0, 100), kDataPacketOk);
    ASSERT_EQ(DataPacket_SetFrameSize(&info, 1, 200), kDataPacketOk);
    const Bytes expected{
        0x00, 0x00, 0x01, 0x4C,  // 300 payload + 32 header bytes after this field
        'G',  '7',  '2',  '6',  0x05, 0x00, 0xB4, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
        0x04,                    // four extra words
        0x70, 0x02,              // rate block, codec-parameter block and flag; two frames
        0x00, 0x64, 0x00, 0xC8,  // sizes
        0x00, 0x1F, 0x40, 0x01,  // 8000 Hz, one channel
        0x0A, 0x0B, 0x0C, 0x00,  // codec parameter
        0x00, 0x00,
    };
    EXPECT_EQ(header, expected);
    EXPECT_EQ(info.headerLength, 36u);
    EXPECT_EQ(info.payloadLength, 300u);
}

TEST(DataPacketWrite, VideoWordsFollowTheWindows) {
    struct Case {
        int windows;
        std::uint8_t words;
    };
    // Byte 19 counts the 4-byte words after the first 20 bytes. The bits are rounded up to whole
    // words, so the count does not grow evenly: the second window adds two words, the first and
    // third one each.
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 4}, Case{3, 5}}) {
        SCOPED_TRACE(c.windows);
        Bytes header(64);
        TMediaDataPacketInfo info{};
        info.data = header.data();
        info.mediaType = kTidewellMediaMPEG4;
        for (int w = 0; w < c.windows; ++w) {
            info.motionWindows[w].present = 1;
        }
        ASSERT_EQ(DataPacket_WriteHeader(&info, header.size()), kDataPacketOk);
        ASSERT_EQ(DataPacket_WriteVideoBits(&info), kDataPacketOk);
        EXPECT_EQ(header[19], c.words);
        EXPECT_EQ(info.headerLength, 20u + 4u * c.words);
    }
}

TEST(DataPacketWrite, RefusesWhatItCannotWrite) {
    struct Case {
        const char* name;
        std::uint32_t mediaType;
        std::uint32_t frameCount;
        std::uint32_t sampleRate;
        std::uint8_t channels;
        std::size_t capacity;
    };
    // Lack of room is the reason in the last two rows alone; the others are refused for their
    // fields. Video without windows needs 20 + 4 = 24 bytes, and three audio frames with a rate
    // block need 22 + 6 + 4 = 32. For 256 frames, 2000 bytes would be plenty.
    const Case cases[] = {
        {"H.265", kTidewellMediaH265, 0, 0, 0, 64},
        {"metadata", kTidewellMediaMetadata, 0, 0, 0, 64},
        {"no media type", 0, 0, 0, 0, 64},
        {"unknown media type", 0x3, 0, 0, 0, 64},
        {"audio rate without channels", kTidewellMediaG711ALaw, 1, 8000, 0, 64},
        {"audio channels without rate", kTidewellMediaG711ALaw, 1, 0, 1, 64},
        {"audio without frames", kTidewellMediaG711ALaw, 0, 0, 0, 64},
        {"audio with more frames than byte 21 holds", kTidewellMediaAAC, 256, 0, 0, 2000},
        {"video one byte short", kTidewellMediaH264, 0, 0, 0, 23},
        {"audio one byte short", kTidewellMediaG711ALaw, 3, 8000, 1, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The CC fill and the 16 bytes beyond the capacity show that a refused call writes
        // nothing, neither inside the capacity nor past it.
        Bytes header(c.capacity + 16, 0xCC);
        TMediaDataPacketInfo info{};
        info.data = header.data();
        info.mediaType = c.mediaType;
        info.frameCount = c.frameCount;
        info.sampleRate = c.sampleRate;
        info.channels = c.channels;
        EXPECT_EQ(DataPacket_WriteHeader(&info, c.capacity), kDataPacketFailed);
        EXPECT_EQ(header, Bytes(c.capacity + 16, 0xCC));
    }
    EXPECT_EQ(DataPacket_WriteHeader(nullptr, 64), kDataPacketFailed);
    TMediaDataPacketInfo noData{};
    noData.mediaType = kTidewellMediaH264;
    EXPECT_EQ(DataPacket_WriteHeader(&noData, 64), kDataPacketFailed);
}

TEST(DataPacketWrite, FrameSizesAndTotalLength) {
    Bytes header(64);
    TMediaDataPacketInfo info{};
    info.data = header.data();
    info.mediaType = kTidewellMediaG711MuLaw;
    info.frameCount = 3;
    info.fixedFrameSize = 1;
    info.frameType = 2;
    ASSERT_EQ(DataPacket_WriteHeader(&info, header.size()), kDataPacketOk);
    ASSERT_EQ(std::string(header.begin() + 4, header.begin() + 8), "PCMU");
    // With fixedFrameSize one size stands for all frames: 22 + 2 = 24 bytes. Three separate sizes
    // would need 28.
    ASSERT_EQ(info.headerLength, 24u);
    ASSERT_EQ(DataPacket_SetFrameSize(&info, 0, 160), kDataPacketOk);
    ASSERT_EQ(DataPacket_SetFrameSize(&info, 1, 160), kDataPacketOk);
    // Two frames would already give 320 + 20 = 340, whose low byte is 54 hex, so a running total
    // would show here.
    EXPECT_EQ(header[3], 0);  // total length only after the last frame
    ASSERT_EQ(DataPacket_SetFrameSize(&info, 2, 160), kDataPacketOk);
    EXPECT_EQ(info.payloadLength, 480u);
    EXPECT_EQ(header[2] * 256 + header[3], 480 + 4 + 16);
    EXPECT_EQ(header[8] >> 4, 2);
    EXPECT_EQ(header[22] * 256 + header[23], 160);
    EXPECT_EQ(DataPacket_SetFrameSize(&info, 3, 160), kDataPacketFailed);

    // Video: one size, the total at once.
    Bytes video(64);
    TMediaDataPacketInfo v{};
    v.data = video.data();
    v.mediaType = kTidewellMediaJPEG;
    v.frameType = 1;
    ASSERT_EQ(DataPacket_WriteHeader(&v, video.size()), kDataPacketOk);
    ASSERT_EQ(DataPacket_SetFrameSize(&v, 0, 5000), kDataPacketOk);
    EXPECT_EQ(v.payloadLength, 5000u);
    EXPECT_EQ(video[2] * 256 + video[3], 5000 + 4 + 16);
    EXPECT_EQ(video[8] >> 4, 1);

    // Anything else, or a record without a written header.
    TMediaDataPacketInfo other = v;
    // The copy keeps the written header of v, so the refusal comes from the media type.
    other.mediaType = kTidewellMediaMetadata;
    EXPECT_EQ(DataPacket_SetFrameSize(&other, 0, 1), kDataPacketFailed);
    TMediaDataPacketInfo unwritten{};
    unwritten.mediaType = kTidewellMediaJPEG;
    EXPECT_EQ(DataPacket_SetFrameSize(&unwritten, 0, 1), kDataPacketFailed);
}

// Inputs 4-7 and outputs 2-3 have their own header bits; the writer uses them so that the reader
// gets every state back (and inputs 4-7 never land in the frame-type nibble).
TEST(DataPacketWrite, AllInputsAndOutputsRoundTrip) {
    for (std::uint32_t inputs : {0x00u, 0x0Fu, 0x10u, 0x80u, 0xA5u, 0xFFu}) {
        for (std::uint32_t outputs : {0x0u, 0x3u, 0x4u, 0x8u, 0xFu}) {
            SCOPED_TRACE(std::to_string(inputs) + "/" + std::to_string(outputs));
            Spec spec;
            spec.digitalInputs = inputs;
            spec.digitalOutputs = outputs;
            ExactBuffer bytes(build(spec));
            TMediaDataPacketInfo info{};
            info.data = bytes.data();
            ASSERT_EQ(DataPacket_Parse(&info, bytes.size()), kDataPacketOk);
            EXPECT_EQ(info.digitalInputs, inputs);
            EXPECT_EQ(info.digitalOutputs, outputs);
            EXPECT_EQ(info.frameType, 0u);
        }
    }
}

TEST(DataPacketWrite, RoundTripsThroughTheReaderWithThePhoneZonePinned) {
    struct Case {
        const char* name;
        const char* zone;
        Spec spec;
        // Seconds the parser should report: unchanged when the header holds local time, moved by
        // the zone offset when it holds UTC, for example 1650000000 + 28800 with a phone at UTC+8.
        std::uint32_t readSeconds;
    };
    constexpr std::uint32_t kSeconds = 1'650'000'000;
    Spec h263;
    h263.mediaType = kTidewellMediaH263;
    h263.frameType = 1;
    h263.seconds = kSeconds;
    h263.localTime = false;
    h263.windows[1] = {true, true, 99, {1, 2, 3, 1023}};
    h263.stateV = true;
    h263.payloadLength = 1234;
    Spec pcma;
    pcma.mediaType = kTidewellMediaG711ALaw;
    pcma.seconds = kSeconds;
    pcma.frameSizes = {160, 80};
    pcma.stateA = true;
    Spec aac = pcma;
    aac.mediaType = kTidewellMediaAAC;
    aac.localTime = false;
    aac.sampleRate = 44100;
    aac.channels = 2;
    aac.fixedFrameSize = true;
    aac.frameSizes = {300, 300, 300};
    Spec dummy;
    dummy.mediaType = kTidewellMediaAudioPlaceholder;
    dummy.seconds = kSeconds;
    dummy.frameSizes = {1};
    const Case cases[] = {
        {"video, UTC seconds, phone at UTC+8", frameheader::test::kUtcPlus8, h263, kSeconds + 28800},
        {"video, UTC seconds, phone at UTC+1 in summer", frameheader::test::kUtcPlus1Summer, h263, kSeconds + 3600},
        {"audio, local seconds", frameheader::test::kUtcPlus8, pcma, kSeconds},
        {"audio with rate block, UTC seconds, UTC+1 in summer", frameheader::test::kUtcPlus1Summer, aac,
         kSeconds + 3600},
        {"placeholder audio", frameheader::test::kUtc, dummy, kSeconds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The zone has to be in force while the parser runs, because the offset comes from it and
        // not from the header: the same h263 spec reads 28800 later in one zone and 3600 later in
        // the other.
        ScopedTZ zone(c.zone);
        ExactBuffer bytes(build(c.spec));
        TMediaDataPacketInfo info{};
        info.data = bytes.data();
        info.recordSize = kTidewellMediaPacketInfoSize;
        ASSERT_EQ(DataPacket_ParseExtensionLocal(&info, bytes.size()), kDataPacketOk);
        const Spec& s = c.spec;
        EXPECT_EQ(info.mediaType, s.mediaType);
        EXPECT_EQ(info.frameType, s.frameType);
        EXPECT_EQ(info.seconds, c.readSeconds);
        // build returns a header without payload, so the header fills the whole buffer, and the
        // parser accepts it although the payload it announces is not there.
        EXPECT_EQ(info.headerLength, bytes.size());
        EXPECT_EQ(info.stateA, s.stateA ? 1 : 0);
        if (!s.localTime) {
            EXPECT_EQ(info.utcSeconds, s.seconds);
        }
        if (s.frameSizes.empty()) {
            EXPECT_EQ(info.payloadLength, s.payloadLength);
            EXPECT_EQ(info.stateV, s.stateV ? 1 : 0);
            EXPECT_EQ(info.motionWindows[1].level, s.windows[1].level);
            EXPECT_EQ(info.windowCoordinates[1][3], s.windows[1].coordinates[3]);
        } else {
            // The reader gives the sum of all frames even when the header stores a single fixed
            // size: 3 x 300 = 900 for aac.
            std::uint32_t total = 0;
            for (std::uint32_t size : s.frameSizes) {
                total += size;
            }
            EXPECT_EQ(info.payloadLength, total);
            EXPECT_EQ(info.frameCount, s.frameSizes.size());
            EXPECT_EQ(info.fixedFrameSize, s.fixedFrameSize ? 1 : 0);
            if (s.sampleRate != 0) {
                EXPECT_EQ(info.sampleRate, s.sampleRate);
                EXPECT_EQ(info.channels, s.channels);
            }
        }
    }
}

TEST(DataPacketWrite, VideoBitsMustFitTheWrittenWords) {
    Bytes header(64);
    TMediaDataPacketInfo info{};
    info.data = header.data();
    info.mediaType = kTidewellMediaH264;
    ASSERT_EQ(DataPacket_WriteHeader(&info, header.size()), kDataPacketOk);  // one word
    // Windows have to be set before WriteHeader, which reserves the words for them. One added
    // afterwards needs two words where one is reserved, so WriteVideoBits refuses.
    info.motionWindows[0].present = 1;                                       // now 52 bits
    EXPECT_EQ(DataPacket_WriteVideoBits(&info), kDataPacketFailed);
    TMediaDataPacketInfo audio = info;
    audio.mediaType = kTidewellMediaG711ALaw;
    EXPECT_EQ(DataPacket_WriteVideoBits(&audio), kDataPacketFailed);
}

TEST(DataPacketWrite, ExtensionItemsAreAppendedAfterTheBits) {
    Bytes header(64, 0xCC);
    TMediaDataPacketInfo info{};
    info.data = header.data();
    info.mediaType = kTidewellMediaH264;
    info.motionWindows[0].present = 1;  // 53 bits: bytes 20 to 26
    ASSERT_EQ(DataPacket_WriteHeader(&info, header.size()), kDataPacketOk);
    ASSERT_EQ(DataPacket_WriteVideoBits(&info), kDataPacketOk);
    ASSERT_EQ(DataPacket_SetFrameSize(&info, 0, 10), kDataPacketOk);
    const Bytes items = frameheader::tag24Item(true);
    // The items start at byte 27, right after the last byte holding video bits, not at the padded
    // end, 28. 27 + 3 = 30 rounds up to 32, so byte 19 becomes (32 - 20) / 4 = 3. The total that
    // SetFrameSize wrote, 10 + 24 = 34, has to be rewritten as 38.
    ASSERT_EQ(DataPacket_WriteExtension(&info, header.size(), items.data(), items.size()), kDataPacketOk);
    EXPECT_EQ(info.headerLength, 32u);  // 27 + 3 item bytes, padded
    EXPECT_EQ(header[19], 3);
    EXPECT_EQ(header[12] & 0x08, 0x08);
    EXPECT_EQ(Bytes(header.begin() + 27, header.begin() + 32), (Bytes{0x18, 0x01, 0x80, 0x00, 0x00}));
    EXPECT_EQ(header[3], 10 + 12 + 16);  // total length follows the longer header
    EXPECT_EQ(header[32], 0xCC);

    struct Case {
        const char* name;
        Bytes tlv;
        std::size_t capacity;
    };
    // Byte 19 can count at most 255 words, so a header ends by 20 + 1020 = 1040 bytes; 1100 item
    // bytes are too many even with a capacity of 4096. In the capacity row the header already
    // fills all 32 bytes.
    const Case refused[] = {
        {"empty", {}, 64},
        {"starting with a zero byte", {0x00, 0x01, 0x05}, 64},
        {"past the capacity", Bytes(6, 0xE3), 32},
        {"past the longest header", Bytes(1100, 0xE3), 4096},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        Bytes big(4096);
        std::memcpy(big.data(), header.data(), 32);
        TMediaDataPacketInfo again = info;
        again.data = big.data();
        EXPECT_EQ(DataPacket_WriteExtension(&again, c.capacity, c.tlv.data(), c.tlv.size()), kDataPacketFailed);
        EXPECT_EQ(again.headerLength, 32u);
    }
    Bytes audioHeader(64);
    TMediaDataPacketInfo audio{};
    audio.data = audioHeader.data();
    audio.mediaType = kTidewellMediaG711ALaw;
    audio.frameCount = 1;
    ASSERT_EQ(DataPacket_WriteHeader(&audio, audioHeader.size()), kDataPacketOk);
    EXPECT_EQ(DataPacket_WriteExtension(&audio, audioHeader.size(), items.data(), items.size()), kDataPacketFailed);
}

TEST(DataPacketWrite, CopyTimeZoneTakesCheckByteAndZoneBits) {
    Spec source;
    source.timeZone = frameheader::TimeZone{0x7F, true, true};
    Bytes from = build(source);
    from[9] = 0x5C;
    // Sets bits that must stay behind. The copy takes bits 4-0 of byte 11 (mask 1F) and bits 7-4
    // and 2 of byte 12 (mask F4). The target's input 0x40 is the top bit of byte 11 and survives,
    // giving 80 | 1F = 9F.
    from[11] |= 0xE0;  // not zone bits
    from[12] |= 0x0B;

    Spec target;
    target.digitalInputs = 0x40;  // byte 11 bits 7-5 hold inputs
    Bytes to = build(target);
    TMediaDataPacketInfo info{};
    info.data = to.data();
    info.headerLength = static_cast<std::uint32_t>(to.size());
    ASSERT_EQ(DataPacket_CopyTimeZone(&info, from.data(), from.size()), 0u);
    EXPECT_EQ(to[9], 0x5C);
    EXPECT_EQ(to[11], 0x80 | 0x1F);
    EXPECT_EQ(to[12], 0xF4);

    EXPECT_EQ(DataPacket_CopyTimeZone(nullptr, from.data(), from.size()), kDataPacketInvalidArgument);
    EXPECT_EQ(DataPacket_CopyTimeZone(&info, nullptr, from.size()), kDataPacketInvalidArgument);
    // Byte 12 is the last one used, so the source and the target header both need at least 13
    // bytes.
    EXPECT_EQ(DataPacket_CopyTimeZone(&info, from.data(), 12), kDataPacketInvalidArgument);
    info.headerLength = 12;
    EXPECT_EQ(DataPacket_CopyTimeZone(&info, from.data(), from.size()), kDataPacketInvalidArgument);
}

TEST(DataPacketWrite, CheckByteUsesOnlyBytesOfTheFrame) {
    Spec spec;
    spec.seconds = 0x000000A1;
    // Payload bytes 4, 5 and 6 have one separate bit each, so the check byte tells which of them
    // went in.
    Bytes payload{0, 1, 2, 3, 0x10, 0x20, 0x40, 7, 8, 9};
    ExactBuffer frame(frameheader::frame(spec, payload));
    TMediaDataPacketInfo info{};
    info.data = frame.data();
    ASSERT_EQ(DataPacket_Parse(&info, frame.size()), kDataPacketOk);

    // Byte 9 becomes the low byte of the seconds XORed with three bytes around the middle of the
    // payload: A1 ^ 10 ^ 20 ^ 40 = D1. A call replaces the old check byte and does not build on
    // it, as the next result, B1, shows.
    DataPacket_SetCheckByte(&info, frame.size());  // middle = 24 + 5: payload bytes 4, 5 and 6
    EXPECT_EQ(frame.data()[9], 0xA1 ^ 0x10 ^ 0x20 ^ 0x40);
    DataPacket_SetCheckByte(&info, 29);  // only payload byte 4 is readable
    EXPECT_EQ(frame.data()[9], 0xA1 ^ 0x10);

    // The frame now ends at byte 24, so bytes 24 and 25 are left out although the buffer still
    // holds them.
    info.payloadLength = 0;  // middle = header end: only the header's last byte
    DataPacket_SetCheckByte(&info, frame.size());
    EXPECT_EQ(frame.data()[9], 0xA1 ^ frame.data()[23]);

    // The reader does not verify it.
    TMediaDataPacketInfo again{};
    again.data = frame.data();
    EXPECT_EQ(DataPacket_Parse(&again, frame.size()), kDataPacketOk);
    // A null record must be tolerated; getting past this call is the whole check.
    DataPacket_SetCheckByte(nullptr, 10);
}

}  // namespace
