// Bounded random mutation of the encoder-made vectors through the same entries the libFuzzer
// targets use: under AddressSanitizer and UndefinedBehaviorSanitizer no reader may fault, read
// outside its input or break its promises. The seed is fixed, so a failure repeats.
#include "CodecReaderEntries.h"
#include "CodecTestSupport.h"
#include "FuzzReplay.h"

#include <gtest/gtest.h>

#include <random>

int SPSReaderFuzzOne(const std::uint8_t* data, std::size_t size);
int SizeDetectFuzzOne(const std::uint8_t* data, std::size_t size);
int MP4VHeaderFuzzOne(const std::uint8_t* data, std::size_t size);

namespace {

constexpr int kMutatedInputs = 100000;

std::vector<std::vector<std::uint8_t>> seeds() {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& [name, size] : probeSizes()) {
        out.push_back(loadVector(name));
    }
    return out;
}

// One random change of a kind that matters to these readers: flipped bits, a changed byte,
// an inserted or removed start code, a cut, a duplicated or dropped range.
void mutate(std::vector<std::uint8_t>& b, std::mt19937& rng) {
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng); };
    switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
    case 0:
        if (!b.empty()) {
            b[pick(b.size() - 1)] ^= static_cast<std::uint8_t>(1u << pick(7));
        }
        break;
    case 1:
        if (!b.empty()) {
            b[pick(b.size() - 1)] = static_cast<std::uint8_t>(pick(255));
        }
        break;
    case 2: {
        static const std::vector<std::uint8_t> kCodes[] = {{0, 0, 1},    {0, 0, 0, 1},   {0, 0, 3},
                                                           {0xFF, 0xC0}, {0xFF, 0xD8},   {0, 0, 1, 0x20},
                                                           {0, 0, 0x80}, {0, 0, 1, 0xB6}};
        const auto& code = kCodes[pick(std::size(kCodes) - 1)];
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size())), code.begin(), code.end());
        break;
    }
    case 3:
        b.resize(pick(b.size()));
        break;
    case 4:
        if (b.size() > 1) {
            const std::size_t from = pick(b.size() - 1);
            const std::size_t count = pick(std::min<std::size_t>(16, b.size() - from));
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(from),
                    b.begin() + static_cast<std::ptrdiff_t>(from + count));
        }
        break;
    case 5:
        if (!b.empty() && b.size() < 4096) {
            const std::size_t from = pick(b.size() - 1);
            const std::size_t count = pick(std::min<std::size_t>(32, b.size() - from));
            const std::vector<std::uint8_t> range(b.begin() + static_cast<std::ptrdiff_t>(from),
                                                  b.begin() + static_cast<std::ptrdiff_t>(from + count));
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size())), range.begin(), range.end());
        }
        break;
    case 6:
        if (!b.empty()) {
            b[pick(b.size() - 1)] = pick(1) == 0 ? 0x00 : 0xFF;
        }
        break;
    default:
        if (b.size() > 8) {
            b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(pick(8)));
        }
        break;
    }
}

// Runs `entry` over the seeds and kMutatedInputs mutations of them, each in an exact-size copy.
template <typename Entry>
void fuzz(std::uint32_t seed, Entry entry) {
    const auto inputs = seeds();
    ASSERT_FALSE(inputs.empty());
    for (const auto& input : inputs) {
        const ExactBuffer exact(input);
        entry(exact.span());
    }
    std::mt19937 rng(seed);
    for (int i = 0; i < kMutatedInputs; ++i) {
        std::vector<std::uint8_t> bytes = inputs[std::uniform_int_distribution<std::size_t>(0, inputs.size() - 1)(rng)];
        const int changes = std::uniform_int_distribution<int>(1, 4)(rng);
        for (int c = 0; c < changes; ++c) {
            mutate(bytes, rng);
        }
        const ExactBuffer exact(bytes);
        entry(exact.span());
    }
}

TEST(CodecReadersRandomInput, SPSReaders) { fuzz(20240611u, codecentries::runSPSReaders); }

// One test per detector kind and one for the bit readers, so that each stays well inside the
// time-out on a loaded machine; the same inputs as when they ran together.
class SizeDetectorRandomInput : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(SizeDetectorRandomInput, RunsClean) {
    const std::uint32_t kind = GetParam();
    fuzz(7u, [kind](std::span<const std::uint8_t> input) { codecentries::runSizeDetector(input, kind); });
}

INSTANTIATE_TEST_SUITE_P(Kinds, SizeDetectorRandomInput, ::testing::Range<std::uint32_t>(1, 7));

TEST(CodecReadersRandomInput, BitReaders) { fuzz(7u, codecentries::runBitReaders); }

TEST(CodecReadersRandomInput, MPEG4HeaderReader) { fuzz(1234567u, codecentries::runMP4VReaders); }

// The inputs kept from the libFuzzer runs, through the targets' own entries.
TEST(CodecReadersRandomInput, KeptInputsRunClean) {
    testsupport::replayKeptInputs(SPSReaderFuzzOne, "SPSReaderFuzz");
    testsupport::replayKeptInputs(SizeDetectFuzzOne, "SizeDetectFuzz");
    testsupport::replayKeptInputs(MP4VHeaderFuzzOne, "MP4VHeaderFuzz");
}

}  // namespace
