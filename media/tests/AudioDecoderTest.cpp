// AAC as RTP streams carry it: several access units of unequal sizes in one frame, each decoded
// at the size its frame header lists, with the configuration the stream's description gives
// (mono or stereo, at each rate), and frames whose size table does not fit refused cleanly.
#include "AudioDecoder.h"

#include <gtest/gtest.h>

#include <Tidewell.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "AacUnits.h"
#include "CodecTestSupport.h"

namespace {

using aactest::Bytes;

constexpr int kStereoFloatFrame = 1024 * 2 * 4;  // one AAC unit as the decoder writes it

// One channel of interleaved float output.
std::vector<double> channel(const std::vector<std::uint8_t>& pcm, int which) {
    std::vector<double> out;
    for (std::size_t k = 4 * static_cast<std::size_t>(which); k + 4 <= pcm.size(); k += 8) {
        float f;
        std::memcpy(&f, &pcm[k], 4);
        out.push_back(f);
    }
    return out;
}

// Both output channels carry the stream's 1000 Hz tone (the first and last units left out:
// the encoder's start and end are not steady).
void expectTone(const std::vector<std::uint8_t>& pcm, int sampleRate) {
    ASSERT_GT(pcm.size(), std::size_t{8} * kStereoFloatFrame);
    const std::vector<std::uint8_t> steady(pcm.begin() + 3 * kStereoFloatFrame, pcm.end() - 3 * kStereoFloatFrame);
    EXPECT_NEAR(codectest::toneFrequency(channel(steady, 0), sampleRate), 1000, 15) << "left";
    EXPECT_NEAR(codectest::toneFrequency(channel(steady, 1), sampleRate), 1000, 15) << "right";
}

// Decodes the stream in entries of perEntry units; every unit must decode.
std::vector<std::uint8_t> decodeAll(AudioDecoder& decoder, const std::vector<Bytes>& units, std::size_t perEntry) {
    std::vector<std::uint8_t> pcm;
    std::vector<std::uint8_t> buffer(perEntry * kStereoFloatFrame);
    for (std::size_t first = 0; first + perEntry <= units.size(); first += perEntry) {
        SCOPED_TRACE("entry from unit " + std::to_string(first));
        const MediaQueueEntry entry = aactest::entryOfUnits(units, first, perEntry);
        int bytes = static_cast<int>(buffer.size());
        EXPECT_EQ(decoder.decode(entry, buffer.data(), &bytes), static_cast<int>(entry.payloadLength));
        EXPECT_EQ(decoder.lastReport().units, perEntry);
        EXPECT_EQ(decoder.lastReport().decoded, perEntry);
        EXPECT_EQ(decoder.lastReport().error, AudioDecodeError::kNone);
        EXPECT_EQ(bytes, static_cast<int>(perEntry) * kStereoFloatFrame);
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + std::max(bytes, 0));
    }
    return pcm;
}

// ---- Units at their own sizes --------------------------------------------------------------

TEST(AacUnits, EveryUnitDecodesAtTheSizeItsFrameHeaderLists) {
    struct Case {
        const char* name;
        std::size_t perEntry;
    };
    // One unit a packet (GStreamer), seven (about what ffmpeg's packetizer puts in one), and the
    // most a frame header can list.
    const Case cases[] = {{"one unit", 1}, {"seven units", 7}, {"255 units", 255}};
    const aactest::AacStream stream = aactest::encode(16000, 1, 18, 32000);
    ASSERT_GE(stream.units.size(), 255u);
    std::set<std::size_t> sizes;
    for (std::size_t i = 0; i < 7; ++i)
        sizes.insert(stream.units[i].size());
    ASSERT_GT(sizes.size(), 1u) << "the fixture's units must differ in size";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioDecoder decoder(kTidewellMediaAAC, std::span<const std::uint8_t>(stream.config), 0, 0);
        ASSERT_TRUE(decoder.isOpen());
        const std::vector<std::uint8_t> pcm = decodeAll(decoder, stream.units, c.perEntry);
        EXPECT_EQ(pcm.size(), stream.units.size() / c.perEntry * c.perEntry * kStereoFloatFrame);
        expectTone(pcm, 16000);
    }
}

// A unit the codec cannot take (here one of no bytes) is lost alone: the units after it start
// where their sizes say.
TEST(AacUnits, DamagedUnitCostsOnlyItself) {
    const aactest::AacStream stream = aactest::encode(16000, 1, 2, 32000);
    AudioDecoder decoder(kTidewellMediaAAC, std::span<const std::uint8_t>(stream.config), 0, 0);
    std::vector<Bytes> units(stream.units.begin() + 3, stream.units.begin() + 8);
    units[2].clear();
    const MediaQueueEntry entry = aactest::entryOfUnits(units, 0, units.size());
    std::vector<std::uint8_t> buffer(5 * kStereoFloatFrame);
    int bytes = static_cast<int>(buffer.size());
    EXPECT_EQ(decoder.decode(entry, buffer.data(), &bytes), static_cast<int>(entry.payloadLength));
    EXPECT_EQ(bytes, 4 * kStereoFloatFrame);
    EXPECT_EQ(decoder.lastReport().decoded, 4u);
    EXPECT_EQ(decoder.lastReport().error, AudioDecodeError::kCodec);
}

// Size tables that do not describe the payload: nothing of the frame is decoded, the error says
// why, nothing is read past the entry (AddressSanitizer), and the next frame decodes as usual.
TEST(AacUnits, SizeTableThatDoesNotFitThePayloadIsRefused) {
    const aactest::AacStream stream = aactest::encode(16000, 1, 2, 32000);
    const std::vector<Bytes> three(stream.units.begin() + 3, stream.units.begin() + 6);
    const MediaQueueEntry good = aactest::entryOfUnits(three, 0, 3);
    const Bytes goodHeader(good.data.begin(), good.data.begin() + good.infoLength);
    const Bytes payload(good.data.begin() + good.infoLength, good.data.end());
    std::vector<std::uint32_t> sizes;
    for (const Bytes& unit : three)
        sizes.push_back(static_cast<std::uint32_t>(unit.size()));

    struct Case {
        const char* name;
        MediaQueueEntry entry;
    };
    std::vector<Case> cases;
    {
        // The last unit one byte short of what the header claims.
        const Bytes cut(payload.begin(), payload.end() - 1);
        cases.push_back({"one byte more than the payload", aactest::entryOf(goodHeader, cut, 3)});
    }
    {
        std::vector<std::uint32_t> four = sizes;
        four.push_back(8000);
        cases.push_back({"a unit beyond the payload",
                         aactest::entryOf(aactest::frameHeader(four, std::uint32_t(payload.size())), payload, 4)});
    }
    {
        std::vector<std::uint32_t> big = sizes;
        big[0] = 0xFFFF;
        cases.push_back({"a size far beyond the payload",
                         aactest::entryOf(aactest::frameHeader(big, std::uint32_t(payload.size())), payload, 3)});
    }
    cases.push_back({"a header counting other units than the record", aactest::entryOf(goodHeader, payload, 2)});
    cases.push_back({"a table cut short by the information block",
                     aactest::entryOf(Bytes(goodHeader.begin(), goodHeader.begin() + 24), payload, 3)});
    cases.push_back({"several units without a table", aactest::entryOf({}, payload, 3)});

    AudioDecoder decoder(kTidewellMediaAAC, std::span<const std::uint8_t>(stream.config), 0, 0);
    std::vector<std::uint8_t> buffer(8 * kStereoFloatFrame);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int bytes = static_cast<int>(buffer.size());
        EXPECT_EQ(decoder.decode(c.entry, buffer.data(), &bytes), 0);
        EXPECT_EQ(bytes, 0);
        EXPECT_EQ(decoder.lastReport().decoded, 0u);
        EXPECT_EQ(decoder.lastReport().error, AudioDecodeError::kSizeTable);
        bytes = static_cast<int>(buffer.size());
        EXPECT_EQ(decoder.decode(good, buffer.data(), &bytes), static_cast<int>(payload.size()));
        EXPECT_EQ(decoder.lastReport().decoded, 3u);
    }
}

TEST(AacUnits, FrameSizesComeFromTheHeaderTable) {
    struct Case {
        const char* name;
        Bytes header;
        std::uint32_t frameCount;
        std::optional<std::vector<std::uint32_t>> sizes;
    };
    const Bytes five = aactest::frameHeader({1, 2, 3, 4, 5}, 15);
    const Case cases[] = {
        {"listed one by one", aactest::frameHeader({300, 5, 4095}, 4400), 3, std::vector<std::uint32_t>{300, 5, 4095}},
        {"one size for every unit", aactest::frameHeader({160, 160, 160}, 480, true), 3,
         std::vector<std::uint32_t>{160, 160, 160}},
        {"largest size the field holds", aactest::frameHeader({0xFFFF}, 0xFFFF), 1, std::vector<std::uint32_t>{0xFFFF}},
        {"count differs from the record", aactest::frameHeader({300, 5}, 305), 3, std::nullopt},
        {"table past the information block", Bytes(five.begin(), five.begin() + 24), 5, std::nullopt},
        {"no audio area", Bytes(20, 0), 1, std::nullopt},
        {"no information block", Bytes{}, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AudioDecoder::frameSizes(aactest::entryOf(c.header, Bytes(16, 0), c.frameCount)), c.sizes);
    }
}

// ---- The stream's configuration --------------------------------------------------------------

// A mono stream decoded with its own configuration comes out in both channels; so does stereo,
// at every rate; the longer form ffmpeg describes its streams with (a sync extension saying no
// SBR) opens as well.
TEST(AacConfiguration, StreamsOwnConfigurationDecodesMonoAndStereoAtEachRate) {
    struct Case {
        int sampleRate;
        int channels;
        bool extended;
    };
    const Case cases[] = {{8000, 1, false},  {16000, 1, false}, {16000, 1, true},  {16000, 2, false},
                          {32000, 1, false}, {44100, 2, false}, {48000, 1, false}, {48000, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sampleRate) + " Hz, " + std::to_string(c.channels) + " channel(s)" +
                     (c.extended ? ", extended" : ""));
        const aactest::AacStream stream = aactest::encode(c.sampleRate, c.channels, 2, 24000 * c.channels);
        ASSERT_EQ(stream.config.size(), 2u);
        ASSERT_EQ((stream.config[1] >> 3) & 15, c.channels) << "the fixture's channel configuration";
        Bytes config = stream.config;
        if (c.extended) {
            config.insert(config.end(), {0x56, 0xE5, 0x00});
        }
        AudioDecoder decoder(kTidewellMediaAAC, std::span<const std::uint8_t>(config), 0, 0);
        ASSERT_TRUE(decoder.isOpen());
        EXPECT_EQ(decoder.aacConfig(), config);
        expectTone(decodeAll(decoder, stream.units, 5), c.sampleRate);
    }
}

TEST(AacConfiguration, NoneOrAnOverlongOneLeavesTheDecoderClosed) {
    const aactest::AacStream stream = aactest::encode(16000, 1, 1, 32000);
    struct Case {
        const char* name;
        Bytes config;
    };
    Bytes overlong = stream.config;
    overlong.resize(AudioDecoder::kMaxAACConfigBytes + 1, 0);
    const Case cases[] = {{"none", {}}, {"longer than a description gives", overlong}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioDecoder decoder(kTidewellMediaAAC, std::span<const std::uint8_t>(c.config), 0, 0);
        EXPECT_FALSE(decoder.isOpen());
        std::vector<std::uint8_t> buffer(kStereoFloatFrame);
        int bytes = static_cast<int>(buffer.size());
        EXPECT_EQ(decoder.decode(aactest::entryOfUnits(stream.units, 3, 1), buffer.data(), &bytes), 0);
        EXPECT_EQ(bytes, 0);
        EXPECT_EQ(decoder.lastReport().error, AudioDecodeError::kNotOpen);
    }
}

}  // namespace
