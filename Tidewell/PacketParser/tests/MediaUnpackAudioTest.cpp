// The RTP audio unpackers as the RTSP component drives them: each payload becomes one frame
// record listing its codec frames; malformed or oversized payloads are refused without a frame
// and without a byte written past the 10,240-byte audio block (the blocks come from the real
// parser pool, so AddressSanitizer sees every write).
#include "MediaUnpackAudio.h"
#include "LogCapture.h"
#include "MediaUnpackMP4V.h"
#include "UnpackerTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using jasktest::Bytes;
using jasktest::cat;
using unpacktest::Harness;
using unpacktest::Packet;

constexpr std::uint32_t kFailed = 0xFFFFFFFFu;
const std::string kAACSdp =
    "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/16000/1\r\n"
    "a=fmtp:97 streamtype=5;profile-level-id=2;mode=AAC-hbr;config=1408;sizelength=13;indexlength=3;"
    "indexdeltalength=3\r\n";

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return out;
}

// An AAC-hbr payload: AU-headers length, one 16-bit header per size, then the units.
Bytes aacPayload(const std::vector<std::uint32_t>& sizes, std::size_t unitBytes = SIZE_MAX) {
    Bytes out;
    const std::uint32_t bits = static_cast<std::uint32_t>(16 * sizes.size());
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
    out.push_back(static_cast<std::uint8_t>(bits));
    std::size_t total = 0;
    for (std::uint32_t size : sizes) {
        out.push_back(static_cast<std::uint8_t>(size >> 5));
        out.push_back(static_cast<std::uint8_t>((size << 3) & 0xF8));
        total += size;
    }
    const Bytes units = pattern(unitBytes == SIZE_MAX ? total : unitBytes, 0x31);
    out.insert(out.end(), units.begin(), units.end());
    return out;
}

Bytes g726Parameters(std::uint32_t bitRate, std::uint8_t aal2) {
    Bytes block(24, 0);
    std::memcpy(block.data(), &bitRate, sizeof(bitRate));
    block[4] = aal2;
    return block;
}

struct PassCase {
    const char* name;
    Bytes parameters;
    std::uint32_t mediaType;
    std::uint32_t codecValue;
    std::uint8_t codecFlag;
};

// G.711, G.726 and the default audio type go through whole: one frame of the payload's size at
// 8000 Hz mono; G.726 carries its bit rate and packing from the audio parameter block.
TEST(AudioUnpack, PassThroughCodecsDeliverThePayloadAsOneFrame) {
    const PassCase cases[] = {
        {"PCMU", Bytes(24, 0), kTidewellMediaG711MuLaw, 0, 0},
        {"PCMA", Bytes(24, 0), kTidewellMediaG711ALaw, 0, 0},
        {"G726-32", g726Parameters(32000, 0), kTidewellMediaG726, 32000, 0},
        {"AAL2-G726-24", g726Parameters(24000, 1), kTidewellMediaG726, 24000, 1},
        {"L16", Bytes(24, 0), kTidewellMediaG711MuLaw, 0, 0},  // the component's default type
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(QNTR::eParserKind_Audio);
        ASSERT_TRUE(h.initialized());
        h.audioSetup(c.name, {}, c.parameters);
        const Bytes payload = pattern(160, 3);
        ASSERT_EQ(h.feed({.payload = payload}), 0);
        ASSERT_EQ(h.frames.size(), 1u);
        const auto& f = h.frames[0];
        EXPECT_EQ(f.info.mediaType, c.mediaType);
        EXPECT_EQ(f.info.frameCount, 1u);
        EXPECT_EQ(f.frameSize(0), 160u);
        EXPECT_EQ(f.info.sampleRate, 8000u);
        EXPECT_EQ(f.info.channels, 1u);
        EXPECT_EQ(f.payload, payload);
        if (c.mediaType == kTidewellMediaG726) {
            EXPECT_EQ(f.info.codecParameter.value, c.codecValue);
            EXPECT_EQ(f.info.codecParameter.flag, c.codecFlag);
        }
    }
}

// Sizes that differ from one unit to the next, as an encoder's units do.
std::vector<std::uint32_t> unequalSizes(std::size_t count, std::uint32_t base) {
    std::vector<std::uint32_t> sizes;
    for (std::size_t i = 0; i < count; ++i) {
        sizes.push_back(base + static_cast<std::uint32_t>((i * 37) % 29));
    }
    return sizes;
}

std::size_t sum(const std::vector<std::uint32_t>& sizes) {
    std::size_t total = 0;
    for (std::uint32_t size : sizes)
        total += size;
    return total;
}

// Each access unit becomes one codec frame of the record, listed in the frame header at its own
// size: one unit a packet, several (one packetizer puts about seven in each), and the most a
// frame header can list.
TEST(AudioUnpack, AACPayloadIsSplitIntoItsAccessUnits) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> sizes;
    };
    const Case cases[] = {
        {"one unit", {200}},
        {"two units", {200, 180}},
        {"seven units of unequal sizes", unequalSizes(7, 150)},
        {"255 units of unequal sizes", unequalSizes(kRTPM4AUnpackMaxUnits, 10)},
        {"a unit of the largest size", {8191}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(QNTR::eParserKind_Audio);
        h.audioSetup("MPEG4-GENERIC", kAACSdp);
        const Bytes payload = aacPayload(c.sizes);
        ASSERT_EQ(h.feed({.payload = payload}), 0);
        ASSERT_EQ(h.frames.size(), 1u);
        const auto& f = h.frames[0];
        EXPECT_EQ(f.info.mediaType, kTidewellMediaAAC);
        EXPECT_EQ(f.info.fixedFrameSize, 0u);
        EXPECT_EQ(f.info.sampleRate, 16000u);
        EXPECT_EQ(f.info.channels, 1u);
        ASSERT_EQ(f.info.frameCount, c.sizes.size());
        const std::size_t headers = 2 + 2 * c.sizes.size();
        EXPECT_EQ(f.payload, Bytes(payload.begin() + long(headers), payload.end()));
        const std::vector<Bytes> units = f.frames();
        ASSERT_EQ(units.size(), c.sizes.size());
        std::size_t at = headers;
        for (std::size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(f.frameSize(static_cast<std::uint32_t>(i)), c.sizes[i]) << "unit " << i;
            EXPECT_EQ(units[i], Bytes(payload.begin() + long(at), payload.begin() + long(at + c.sizes[i])))
                << "unit " << i;
            at += c.sizes[i];
        }
    }
}

// Every frame's size comes from its own table-of-contents entry (the mode request asks the
// other side for a mode and says nothing of these frames); frames are written in storage form.
TEST(AudioUnpack, AMRFramesTakeTheirSizeFromTheirOwnEntry) {
    struct Case {
        const char* name;
        Bytes toc;  // CMR and entries
        std::vector<std::uint32_t> sizes;
        bool fixed;
    };
    const Case cases[] = {
        {"no mode request, 12.2 kbit/s", {0xF0, 0x3C}, {32}, true},
        {"mode request 7", {0x70, 0x3C}, {32}, true},
        {"mode request 0 does not size a 12.2 frame", {0x00, 0x3C}, {32}, true},
        {"three frames of mixed modes", {0xF0, 0x84 | 0x00, 0x80 | 0x3C, 0x14}, {13, 32, 16}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(QNTR::eParserKind_Audio);
        h.audioSetup("AMR");
        Bytes payload = c.toc;
        std::vector<Bytes> speech;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            speech.push_back(pattern(c.sizes[i] - 1, static_cast<std::uint8_t>(0x40 + i)));
            payload.insert(payload.end(), speech.back().begin(), speech.back().end());
        }
        ASSERT_EQ(h.feed({.payload = payload}), 0);
        ASSERT_EQ(h.frames.size(), 1u);
        const auto& f = h.frames[0];
        EXPECT_EQ(f.info.mediaType, kTidewellMediaAMR);
        EXPECT_EQ(f.info.fixedFrameSize, c.fixed ? 1u : 0u);
        const std::vector<Bytes> frames = f.frames();
        ASSERT_EQ(frames.size(), c.sizes.size());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].size(), c.sizes[i]);
            EXPECT_EQ(frames[i][0], c.toc[1 + i] & 0x7C) << "storage-form TOC byte of frame " << i;
            EXPECT_EQ(Bytes(frames[i].begin() + 1, frames[i].end()), speech[i]);
        }
    }
}

// The crafted payloads: each is refused with the expected code and delivers nothing, and the
// same unpacker then takes a good payload again.
TEST(AudioUnpack, CraftedPayloadsAreRefusedCleanly) {
    struct Case {
        const char* name;
        const char* codec;
        Bytes payload;
        std::uint32_t result;
    };
    std::vector<Case> cases = {
        // The audio block is 10,240 bytes; a PCMU header with its rate block takes 28.
        {"PCMU one byte over the block", "PCMU", pattern(10240 - 28 + 1, 1), kMediaUnpackTooLarge},
        {"PCMU from a 65 KB TCP packet", "PCMU", pattern(65000, 2), kMediaUnpackTooLarge},
        {"G.726 one byte over the block", "G726-32", pattern(10240 - 32 + 1, 3), kMediaUnpackTooLarge},
        {"AAC one unit more than a frame lists", "MPEG4-GENERIC",
         aacPayload(std::vector<std::uint32_t>(kRTPM4AUnpackMaxUnits + 1, 10)), kMediaUnpackTooLarge},
        {"AAC headers claiming 4095 units", "MPEG4-GENERIC", cat({{0xFF, 0xF0}, Bytes(8190, 0)}), kMediaUnpackTooLarge},
        {"AAC seven units, the last one byte short", "MPEG4-GENERIC",
         aacPayload(unequalSizes(7, 150), sum(unequalSizes(7, 150)) - 1), kFailed},
        {"AAC headers length not whole headers", "MPEG4-GENERIC", {0x00, 0x11, 0x01, 0x90, 0x00, 1, 2, 3}, kFailed},
        {"AAC headers beyond the payload", "MPEG4-GENERIC", {0x00, 0x20, 0x00, 0x08}, kFailed},
        {"AAC units beyond the payload", "MPEG4-GENERIC", aacPayload({200, 180}, 379), kFailed},
        {"AAC one byte", "MPEG4-GENERIC", {0x00}, kFailed},
        {"AAC units larger than the block", "MPEG4-GENERIC", aacPayload({8000, 8000}), kMediaUnpackTooLarge},
        {"AMR mode request with the top bit", "AMR", cat({{0x80, 0x3C}, pattern(31, 4)}), kFailed},
        {"AMR table without its last entry", "AMR", {0xF0, 0xBC, 0xBC, 0xBC}, kFailed},
        {"AMR SID entry", "AMR", cat({{0xF0, 0x44}, pattern(5, 5)}), kFailed},
        {"AMR bad-quality entry", "AMR", cat({{0xF0, 0x38}, pattern(31, 6)}), kFailed},
        {"AMR frames beyond the payload", "AMR", cat({{0xF0, 0xBC, 0x3C}, pattern(61, 7)}), kFailed},
        {"AMR only a mode request", "AMR", {0xF0}, kFailed},
    };
    // 300 frames of 13 bytes fit the payload but not a frame header's 8-bit count.
    Bytes manyFrames{0xF0};
    manyFrames.insert(manyFrames.end(), 299, 0x84);
    manyFrames.push_back(0x04);
    const Bytes speech = pattern(300 * 12, 8);
    manyFrames.insert(manyFrames.end(), speech.begin(), speech.end());
    cases.push_back({"AMR 300 frames", "AMR", manyFrames, kMediaUnpackTooLarge});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(QNTR::eParserKind_Audio);
        h.audioSetup(c.codec, std::string(c.codec) == "MPEG4-GENERIC" ? kAACSdp : std::string{});
        EXPECT_EQ(static_cast<std::uint32_t>(h.feed({.payload = c.payload})), c.result);
        EXPECT_TRUE(h.frames.empty());
        EXPECT_EQ(h.component().pendingBlock(), nullptr) << "the refused frame's block is given back";
        EXPECT_EQ(h.context()->frameBuffer, nullptr);
        // The next payload of the stream is taken as usual.
        const Bytes good = std::string(c.codec) == "AMR"             ? cat({{0xF0, 0x3C}, pattern(31, 9)})
                           : std::string(c.codec) == "MPEG4-GENERIC" ? aacPayload({50})
                                                                     : pattern(160, 9);
        EXPECT_EQ(h.feed({.payload = good}), 0);
        EXPECT_EQ(h.frames.size(), 1u);
    }
    // The largest PCMU payload that fits is delivered whole.
    Harness h(QNTR::eParserKind_Audio);
    h.audioSetup("PCMU");
    const Bytes largest = pattern(10240 - 28, 10);
    ASSERT_EQ(h.feed({.payload = largest}), 0);
    ASSERT_EQ(h.frames.size(), 1u);
    EXPECT_EQ(h.frames[0].payload, largest);
}

TEST(AudioUnpack, AULengthsOtherThanTheFixedLayoutAreRefusedAtSetUp) {
    const std::string sdp =
        "a=rtpmap:97 mpeg4-generic/8000/1\r\na=fmtp:97 config=1588;SizeLength=6;IndexLength=2;"
        "IndexDeltaLength=2;CTSDeltaLength=0;DTSDeltaLength=0\r\n";
    Harness h(QNTR::eParserKind_Audio);
    testsupport::LogCapture log;
    h.audioSetup("mpeg4-generic", sdp);
    EXPECT_EQ(log.linesUpTo(QNTR::Log::kError), std::vector<std::string>{"RTPM4AUnpack_SetOptions init fail!!"});
}

// A payload that starts with the device's own frame header is read through it: AMR is
// delivered as storage-form AMR ("SAMR"), other codecs as received.
TEST(AudioUnpack, CarriedDeviceHeader) {
    {
        Harness h(QNTR::eParserKind_Audio);
        h.audioSetup("PCMU");
        const Bytes header = jasktest::audioHeader(kTidewellMediaG711ALaw, 160);
        const Bytes payload = pattern(160, 11);
        ASSERT_EQ(h.feed({.payload = payload, .deviceHeader = header}), 0);
        ASSERT_EQ(h.frames.size(), 1u);
        EXPECT_EQ(h.frames[0].info.mediaType, kTidewellMediaG711ALaw);
        EXPECT_EQ(h.frames[0].payload, payload);
    }
    {
        Harness h(QNTR::eParserKind_Audio);
        h.audioSetup("PCMU");
        const Bytes header = jasktest::audioHeader(kTidewellMediaAMR, 32);
        const Bytes payload = cat({{0xF0, 0x3C}, pattern(31, 12)});
        ASSERT_EQ(h.feed({.payload = payload, .deviceHeader = header}), 0);
        ASSERT_EQ(h.frames.size(), 1u);
        EXPECT_EQ(h.frames[0].info.mediaType, kTidewellMediaAMRStorage);
        EXPECT_EQ(h.frames[0].info.frameCount, 1u);
        EXPECT_EQ(h.frames[0].payload, cat({{0x3C}, pattern(31, 12)}));
    }
    {
        // A header that announces more than the packet carries: the frame says what it holds.
        Harness h(QNTR::eParserKind_Audio);
        h.audioSetup("PCMU");
        const Bytes header = jasktest::audioHeader(kTidewellMediaG711MuLaw, 4000);
        const Bytes payload = pattern(160, 13);
        ASSERT_EQ(h.feed({.payload = payload, .deviceHeader = header}), 0);
        ASSERT_EQ(h.frames.size(), 1u);
        EXPECT_EQ(h.frames[0].info.payloadLength, 160u);
        EXPECT_EQ(h.frames[0].payload, payload);
    }
    {
        // A header the reader refuses: no hook takes the packet.
        Harness h(QNTR::eParserKind_Audio);
        h.audioSetup("PCMU");
        Bytes header = jasktest::audioHeader(kTidewellMediaG711MuLaw, 4);
        std::memcpy(header.data() + 4, "zzzz", 4);
        EXPECT_EQ(static_cast<std::uint32_t>(h.feed({.payload = {1, 2, 3, 4}, .deviceHeader = header})),
                  kMediaUnpackNotHandled);
        EXPECT_TRUE(h.frames.empty());
    }
}

TEST(AudioUnpack, NTPSecondsAreTurnedIntoUnixSeconds) {
    Harness h(QNTR::eParserKind_Audio);
    h.audioSetup("PCMU");
    ASSERT_EQ(h.feed({.payload = pattern(8, 1), .seconds = 3'900'000'000u, .milliseconds = 250}), 0);
    ASSERT_EQ(h.feed({.payload = pattern(8, 1), .seconds = 1'600'000'000u, .milliseconds = 5}), 0);
    ASSERT_EQ(h.frames.size(), 2u);
    EXPECT_EQ(h.frames[0].info.seconds, 1'691'011'200u);
    EXPECT_EQ(h.frames[0].info.milliseconds, 250u);
    EXPECT_EQ(h.frames[1].info.seconds, 1'600'000'000u);
}

TEST(AudioUnpack, UnpackTypesOutsideTheAudioPathAreNotTaken) {
    Harness h(QNTR::eParserKind_Audio);
    MediaUnpack_Reset(h.context(), 9);
    EXPECT_EQ(static_cast<std::uint32_t>(h.feed({.payload = pattern(8, 1)})), kMediaUnpackNotHandled);
    EXPECT_TRUE(h.frames.empty());
}

TEST(AudioUnpack, AUUnpackerChecksItsVersionModeAndLayout) {
    RTPM4AUnpack* unpack = nullptr;
    const RTPM4AUnpackCreateParams wrongVersion{3, kRTPM4AUnpackMode, nullptr, 0};
    EXPECT_EQ(static_cast<std::uint32_t>(RTPM4AUnpack_Create(&unpack, &wrongVersion)), kMediaUnpackInvalidVersion);
    const RTPM4AUnpackCreateParams wrongMode{0x1000002, 2, nullptr, 0};
    EXPECT_EQ(RTPM4AUnpack_Create(&unpack, &wrongMode), -1);
    EXPECT_EQ(unpack, nullptr);
    const RTPM4AUnpackCreateParams good{0x1000002, kRTPM4AUnpackMode, nullptr, 0};
    ASSERT_EQ(RTPM4AUnpack_Create(&unpack, &good), 0);
    RTPM4AUnpackOptions options{};
    options.version = kRTPM4AUnpackVersion;
    options.flags = kRTPM4ACheckLengths;
    options.sizeLength = 13;
    options.indexLength = 3;
    options.indexDeltaLength = 3;
    EXPECT_EQ(RTPM4AUnpack_SetOptions(unpack, &options), 0);
    options.ctsDeltaLength = 1;
    EXPECT_EQ(RTPM4AUnpack_SetOptions(unpack, &options), -1);

    // Two unpacks of one input: the second continues where the first stopped.
    const Bytes first = aacPayload({3});
    const Bytes both = cat({first, aacPayload({2})});
    Bytes out(16, 0);
    options = {};
    options.version = kRTPM4AUnpackVersion;
    options.flags = kRTPM4ASetInput | kRTPM4ASetOutput;
    options.input = both.data();
    options.inputLength = static_cast<std::uint32_t>(both.size());
    options.output = out.data();
    options.outputRoom = static_cast<std::uint32_t>(out.size());
    ASSERT_EQ(RTPM4AUnpack_SetOptions(unpack, &options), 0);
    std::uint32_t sizes[kRTPM4AUnpackMaxUnits];
    RTPM4AUnpackResult result{sizes, 0, 0, 0};
    ASSERT_EQ(RTPM4AUnpack_Unpack(unpack, &result), 0);
    EXPECT_EQ(result.consumed, first.size());
    ASSERT_EQ(RTPM4AUnpack_Unpack(unpack, &result), 0);
    EXPECT_EQ(result.count, 1u);
    EXPECT_EQ(sizes[0], 2u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), cat({pattern(3, 0x31), pattern(2, 0x31)}));
    RTPM4AUnpack_Destroy(&unpack);
    EXPECT_EQ(unpack, nullptr);
}

}  // namespace
