/*
 * Checks the G.726 decoder from its parts up to whole streams: unpacking code words, the small
 * floating-point form and its product, single samples, then payloads of both packings. The payload
 * tests mostly build a state with makeState and decode through decodeExact, which turns a failure
 * into an empty result. A state carries the adaptation from one call to the next, so each
 * independent run starts from a new one, while the comparison with FFmpeg feeds one state chunk by
 * chunk.
 */
#include "G726Decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CodecTestSupport.h"

namespace {

// The code size and packing are set before G726_InitState, which has to leave both standing, since
// decoding depends on them.
G726State makeState(int codeSize, bool msbFirst) {
    G726State state;
    state.codeSize = codeSize;
    state.msbFirst = msbFirst;
    G726_InitState(&state);
    return state;
}

// Decodes a payload from a buffer of exactly its size on the heap, so a read past its end is
// caught by AddressSanitizer.
std::vector<std::int16_t> decodeExact(G726State* state, const std::vector<std::uint8_t>& payload, int* result) {
    const auto exact = std::make_unique<std::uint8_t[]>(payload.size());
    std::copy(payload.begin(), payload.end(), exact.get());
    // Room for four samples per byte, the yield of the smallest code size, 2 bits, and one more,
    // so no code size runs short.
    std::vector<std::int16_t> samples(payload.size() * 8 / 2 + 1);
    // Goes in as the capacity in bytes and comes back as the bytes written, hence the halving
    // below.
    int bytes = static_cast<int>(samples.size() * 2);
    *result = G726_Decode(state, samples.data(), &bytes, exact.get(), payload.size());
    // After a failure the count is not used and the result is empty.
    samples.resize(*result == 0 ? static_cast<std::size_t>(bytes) / 2 : 0);
    return samples;
}

TEST(G726Unpack, GroupsOfEveryCodeSizeGiveTheirEightWordsLowBitsFirst) {
    struct Case {
        int codeSize;
        std::vector<std::uint8_t> group;
        std::vector<std::uint8_t> words;
    };
    // Eight words of n bits fill exactly n bytes, so each group has as many bytes as its code
    // size. In the first, 0xe4 is 11 10 01 00 in bits and gives 0, 1, 2, 3 from the low end.
    const Case cases[] = {
        {2, {0xe4, 0x1b}, {0, 1, 2, 3, 3, 2, 1, 0}},
        // Word 2 takes the top two bits of byte 0 and the lowest bit of byte 1.
        {3, {0xd1, 0x58, 0x1f}, {1, 2, 3, 4, 5, 6, 7, 0}},
        {4, {0x21, 0x43, 0x65, 0xf7}, {1, 2, 3, 4, 5, 6, 7, 15}},
        {5, {0x41, 0x0c, 0x5f, 0xe2, 0xf9}, {1, 2, 3, 30, 5, 17, 7, 31}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codeSize);
        std::uint8_t words[8] = {};
        G726_UnpackGroup(c.group.data(), c.codeSize, words);
        EXPECT_EQ(std::vector<std::uint8_t>(words, words + 8), c.words);
    }
}

TEST(G726Decode, SampleCountFollowsPayloadBitsInBothPackings) {
    struct Case {
        int codeSize;
        std::size_t payloadBytes;
        std::size_t samples;
    };
    // The last two cases leave bits over that make no whole word: 4 bytes are 32 bits, ten words
    // of 3 and 2 bits unused; 7 bytes are 56 bits, eleven words of 5 and 1 unused.
    const Case cases[] = {{4, 80, 160}, {3, 3, 8}, {2, 20, 80}, {5, 25, 40}, {3, 4, 10}, {5, 7, 11}};
    for (const Case& c : cases) {
        for (const bool msbFirst : {false, true}) {
            SCOPED_TRACE(std::to_string(c.codeSize) + " bits, " + std::to_string(c.payloadBytes) + " bytes, msb " +
                         std::to_string(msbFirst));
            G726State state = makeState(c.codeSize, msbFirst);
            int result = -1;
            const auto samples = decodeExact(&state, std::vector<std::uint8_t>(c.payloadBytes, 0x5a), &result);
            EXPECT_EQ(result, 0);
            EXPECT_EQ(samples.size(), c.samples);
        }
    }
}

TEST(G726Decode, CapacityBelowTheOutputWritesNothing) {
    G726State state = makeState(4, false);
    const std::vector<std::uint8_t> payload(80, 0x77);
    std::vector<std::int16_t> samples(160, 0x1234);
    // 80 bytes hold 160 words of 4 bits, so 320 bytes of output: this is one sample short. The
    // marker value 0x1234 shows up any write made before the refusal.
    int bytes = 318;
    EXPECT_EQ(G726_Decode(&state, samples.data(), &bytes, payload.data(), payload.size()), -1);
    for (const std::int16_t s : samples) {
        ASSERT_EQ(s, 0x1234);
    }
    // Set anew, as the call may change it; a capacity that fits exactly is enough.
    bytes = 320;
    EXPECT_EQ(G726_Decode(&state, samples.data(), &bytes, payload.data(), payload.size()), 0);
    EXPECT_EQ(bytes, 320);
}

TEST(G726Decode, ZeroCodeWordsAfterResetAreSilence) {
    G726State state = makeState(4, true);
    int result = -1;
    const auto samples = decodeExact(&state, std::vector<std::uint8_t>(40, 0), &result);
    ASSERT_EQ(samples.size(), 80u);
    // Code word 0 means no difference from the prediction, which is 0 after a reset, so the output
    // must not drift from 0.
    for (const std::int16_t s : samples) {
        EXPECT_EQ(s, 0);
    }
}

TEST(G726Decode, UnsupportedBitRateGivesNoSamples) {
    EXPECT_EQ(G726_CodeSizeForBitRate(20000), 0);
    // 20000 bit/s is not among G.726's rates of 16, 24, 32 and 40 kbit/s, so the state gets a code
    // size of 0.
    G726State state = makeState(G726_CodeSizeForBitRate(20000), false);
    int result = -1;
    EXPECT_TRUE(decodeExact(&state, std::vector<std::uint8_t>(10, 0x33), &result).empty());
    // decodeExact also returns nothing on failure; the result of 0 shows that this counts as
    // success without samples.
    EXPECT_EQ(result, 0);
}

// A payload that ends inside a group decodes the whole code words it holds, exactly as the
// same words inside a longer payload, and reads nothing past its end.
TEST(G726Decode, PartialLastGroupDecodesItsWholeWordsOnly) {
    std::vector<std::uint8_t> full(40);
    for (std::size_t k = 0; k < full.size(); ++k) {
        // 37 is odd, so the 40 bytes all differ and a word read from the wrong place is likely to
        // show.
        full[k] = static_cast<std::uint8_t>(k * 37 + 11);
    }
    for (const int codeSize : {2, 3, 4, 5}) {
        for (const bool msbFirst : {false, true}) {
            G726State reference = makeState(codeSize, msbFirst);
            int result = -1;
            const auto all = decodeExact(&reference, full, &result);
            // Runs to one byte below three groups, so payloads end at every byte position within a
            // group, whole groups included: for 3 bits, lengths 1 to 8.
            for (std::size_t length = 1; length < 3 * static_cast<std::size_t>(codeSize); ++length) {
                SCOPED_TRACE(std::to_string(codeSize) + " bits, msb " + std::to_string(msbFirst) + ", " +
                             std::to_string(length) + " bytes");
                G726State state = makeState(codeSize, msbFirst);
                const auto part = decodeExact(&state, {full.begin(), full.begin() + long(length)}, &result);
                ASSERT_EQ(part.size(), length * 8 / codeSize);
                // Each sample depends only on the words up to it, so the shorter payload must give
                // the start of the longer one's output.
                EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin()));
            }
        }
    }
}

// A run of the largest positive code word drives the reconstructed signal past full scale: the
// samples stay at the top instead of wrapping round to negative values.
TEST(G726DecodeSample, LoudestCodeWordsSaturateInsteadOfWrapping) {
    for (const int codeSize : {2, 3, 4, 5}) {
        SCOPED_TRACE(codeSize);
        G726State state = makeState(codeSize, true);
        // The top bit is the sign, so the largest positive word has all the lower bits set: 1 for
        // 2 bits, 15 for 5 bits.
        const int loudest = (1 << (codeSize - 1)) - 1;
        std::int16_t last = 0;
        // The step size adapts gradually, so it takes a long run to reach full scale. A wrapped
        // sample would be negative and stop the test at its index.
        for (int k = 0; k < 2000; ++k) {
            last = G726_DecodeSample(&state, loudest);
            ASSERT_GE(last, 0) << "sample " << k;
        }
        EXPECT_EQ(last, 32767);
    }
}

// Arbitrary bytes at every code size keep the decoder's arithmetic in range (UndefinedBehavior-
// Sanitizer stops the test on a signed overflow or a bad shift).
TEST(G726DecodeSample, ArbitraryCodeWordsStayInRange) {
    // A fixed seed makes each run use the same bytes; the unsigned arithmetic may wrap by
    // definition.
    std::uint32_t seed = 12345;
    std::vector<std::uint8_t> payload(20000);
    for (auto& byte : payload) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    for (const int codeSize : {2, 3, 4, 5}) {
        for (const bool msbFirst : {false, true}) {
            G726State state = makeState(codeSize, msbFirst);
            int result = -1;
            EXPECT_EQ(decodeExact(&state, payload, &result).size(), payload.size() * 8 / codeSize);
        }
    }
}

TEST(G726Float, FormAndProduct) {
    const G726Float zero = G726_FloatFromInt(0);
    EXPECT_EQ(zero.exp, 0);
    // Zero has no leading bit to normalise by, yet its mantissa is 32, the lowest a normalised one
    // has.
    EXPECT_EQ(zero.mant, 32);
    const G726Float minus5 = G726_FloatFromInt(-5);
    EXPECT_EQ(minus5.sign, 1);
    EXPECT_EQ(minus5.exp, 3);
    // 5 is three bits long, so the exponent is 3 and the mantissa 320 >> 3 = 40, with its top bit
    // at 32.
    EXPECT_EQ(minus5.mant, (5 << 6) >> 3);
    // A coefficient in units of 2^-12 times a signal gives twice their real product (the sums
    // are halved afterwards), to within the 6-bit mantissas' rounding.
    struct Case {
        int coefficient, signal;
    };
    for (const Case c : {Case{1024, 4096}, Case{-1024, 4096}, Case{3000, -700}, Case{-4095, -8191}, Case{512, 100}}) {
        SCOPED_TRACE(std::to_string(c.coefficient) + " x " + std::to_string(c.signal));
        // For 1024 and 4096 the real product is 0.25 * 4096 = 1024, so 2048 is expected.
        const double expected = 2.0 * c.coefficient * c.signal / 4096.0;
        const int product = G726_FloatMultiply(G726_FloatFromInt(c.coefficient), G726_FloatFromInt(c.signal));
        // Cutting a mantissa to 6 bits loses up to about 3 percent, twice that for two factors;
        // the 1 covers small products.
        EXPECT_NEAR(product, expected, std::abs(expected) * 0.07 + 1);
    }
    // The mantissa of zero is not 0, so the product may miss 0 by one.
    EXPECT_LE(std::abs(G726_FloatMultiply(zero, G726_FloatFromInt(8000))), 1);
}

// A 1 kHz tone encoded by FFmpeg's G.726 encoder decodes with an SNR within 1 dB of FFmpeg's
// own decoder on the same bytes, at every rate and in both packings.
TEST(G726Decode, ToneMatchesTheReferenceDecoder) {
    const auto original = codectest::tone(8000, 8000);
    const auto dir = codectest::workDir();
    const auto raw = dir / "g726_tone.raw";
    codectest::writeFile(raw, original.data(), original.size() * 2);
    for (const int codeSize : {2, 3, 4, 5}) {
        for (const bool msbFirst : {true, false}) {
            const std::string format = msbFirst ? "g726" : "g726le";
            const std::string name = format + "_" + std::to_string(codeSize);
            SCOPED_TRACE(name);
            const auto coded = dir / (name + ".bin");
            const auto reference = dir / (name + ".ref.raw");
            ASSERT_TRUE(codectest::run("ffmpeg -y -f s16le -ar 8000 -ac 1 -i " + raw.string() + " -c:a " + format +
                                       " -b:a " + std::to_string(codeSize * 8000) + " -f " + format + " " +
                                       coded.string()));
            // The coded file carries no header, so the code size and sample rate must be told to
            // FFmpeg again.
            ASSERT_TRUE(codectest::run("ffmpeg -y -f " + format + " -code_size " + std::to_string(codeSize) +
                                       " -sample_rate 8000 -i " + coded.string() + " -f s16le " + reference.string()));
            const auto bytes = codectest::readFile(coded);
            const auto refBytes = codectest::readFile(reference);
            std::vector<std::int16_t> theirs(refBytes.size() / 2);
            std::memcpy(theirs.data(), refBytes.data(), theirs.size() * 2);

            G726State state = makeState(codeSize, msbFirst);
            std::vector<std::int16_t> ours;
            // A multiple of the group size, so no code word is split between two calls: 60 bytes
            // for 3 bits.
            const std::size_t chunk = 20 * static_cast<std::size_t>(codeSize);  // 160 samples
            for (std::size_t offset = 0; offset < bytes.size(); offset += chunk) {
                const std::size_t length = std::min(chunk, bytes.size() - offset);
                std::vector<std::int16_t> out(length * 8 / codeSize);
                int capacity = static_cast<int>(out.size() * 2);
                ASSERT_EQ(G726_Decode(&state, out.data(), &capacity, bytes.data() + offset, length), 0);
                ours.insert(ours.end(), out.begin(), out.end());
            }
            ASSERT_GE(ours.size(), original.size() - 8);
            int maxDifference = 0;
            // The two outputs may differ in length, so only the common part is compared; the
            // difference is printed, not checked.
            for (std::size_t k = 0; k < std::min(ours.size(), theirs.size()); ++k) {
                maxDifference = std::max(maxDifference, std::abs(ours[k] - theirs[k]));
            }
            const double snrOurs = codectest::snrDb(original, ours, 400);
            const double snrTheirs = codectest::snrDb(original, theirs, 400);
            std::printf("G.726 %d bits %s: SNR ours %.2f dB, reference %.2f dB, largest sample difference %d\n",
                        codeSize, msbFirst ? "msb-first" : "lsb-first", snrOurs, snrTheirs, maxDifference);
            EXPECT_NEAR(snrOurs, snrTheirs, 1.0);
            // A floor of its own, so that agreeing with a poor reference is not enough: 6 dB for 2
            // bits, 15 dB for 5.
            EXPECT_GT(snrOurs, 3.0 * codeSize);
        }
    }
}

}  // namespace
