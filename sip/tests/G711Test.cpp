#include "G711.h"

#include "testpeers/Sox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace {

TEST(G711MuLaw, KnownCodes) {
    struct Case {
        const char* name;
        std::int16_t sample;
        std::uint8_t code;
    };
    const Case cases[] = {
        {"zero", 0, 0xFF},
        {"minus one", -1, 0x7F},
        {"top of the first step", 3, 0xFF},
        {"second step", 4, 0xFE},
        {"full scale", std::numeric_limits<std::int16_t>::max(), 0x80},
        {"clip level", 32635, 0x80},
        {"negative full scale", std::numeric_limits<std::int16_t>::min(), 0x00},
        {"first segment boundary", 124, 0xEF},
        {"middle", 1000, 0xCE},
        {"negative middle", -1000, 0x4E},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(G711_LinearToMuLaw(c.sample), c.code);
    }
}

// Every code but the negative zero survives a decode and a new encode, and decoding is
// monotonic in the code's rank: the encoder and decoder agree on every step boundary.
TEST(G711MuLaw, EveryCodeRoundTripsThroughItsValue) {
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        const std::int16_t value = G711_MuLawToLinear(static_cast<std::uint8_t>(code));
        if (code == 0x7F) {
            EXPECT_EQ(value, 0);
            continue;
        }
        EXPECT_EQ(G711_LinearToMuLaw(value), code);
    }
}

// Truncation: every sample lies within one step of the value its code stands for, and the
// codes never go down as the sample goes up.
TEST(G711MuLaw, EverySampleWithinOneStepAndMonotonic) {
    int previousRank = -1;
    for (int s = std::numeric_limits<std::int16_t>::min(); s <= std::numeric_limits<std::int16_t>::max(); ++s) {
        const std::uint8_t code = G711_LinearToMuLaw(static_cast<std::int16_t>(s));
        const int rank = testpeers::muLawRank(code);
        ASSERT_GE(rank, previousRank) << s;
        previousRank = rank;
        const int segment = (static_cast<std::uint8_t>(~code) >> 4) & 0x07;
        const int step = 8 << segment;  // the width of the code's interval
        const int clipped = std::abs(s) > 32635 ? (s < 0 ? -32635 : 32635) : s;
        ASSERT_LE(std::abs(clipped - G711_MuLawToLinear(code)), step) << s;
    }
}

TEST(G711MuLaw, BufferEncoderMatchesTheSampleEncoder) {
    const std::int16_t samples[] = {0, 1, -1, 300, -300, 32767, -32768, 12345};
    std::uint8_t codes[std::size(samples)];
    G711_EncodeMuLaw(samples, std::size(samples), codes);
    for (std::size_t i = 0; i < std::size(samples); ++i) {
        EXPECT_EQ(codes[i], G711_LinearToMuLaw(samples[i])) << i;
    }
}

// Against sox as the reference: a 1 kHz tone encodes to codes within one step of sox's (its
// encoder rounds where this one truncates), and sox decodes this encoder's codes to the values
// this decoder gives.
TEST(G711MuLaw, AgreesWithSoxWithinOneStep) {
    const auto tone = testpeers::soxTone(1000, 1.0);
    ASSERT_EQ(tone.size(), 8000u);
    std::vector<std::uint8_t> ours(tone.size());
    G711_EncodeMuLaw(tone.data(), tone.size(), ours.data());
    const auto theirs = testpeers::soxEncodeMuLaw(tone);
    ASSERT_EQ(theirs.size(), ours.size());
    int differing = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const int distance = std::abs(testpeers::muLawRank(ours[i]) - testpeers::muLawRank(theirs[i]));
        ASSERT_LE(distance, 1) << "sample " << i << " value " << tone[i];
        differing += distance;
    }
    EXPECT_LT(differing, static_cast<int>(ours.size()) / 4);
    const auto decoded = testpeers::soxDecodeMuLaw(ours);
    ASSERT_EQ(decoded.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(decoded[i], G711_MuLawToLinear(ours[i])) << i;
    }
}

}  // namespace
