// Runs the fuzz entry (fuzz/FrameHeaderFuzz.cpp) over a fixed-seed stream of mutated seed
// headers, so every test run, under ASan and UBSan, covers what a short fuzz run would.
#include "FrameHeaderSeeds.h"

#include "DataPacket.h"
#include "FrameHeaderTestUtil.h"
#include "FuzzReplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

// Declared by hand, as libFuzzer entry points come without a header. The signature and C linkage
// must match the definition in the fuzz target or the test won't link.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the readable labels against the parser, so a seed that stops parsing is noticed here and
// does not quietly weaken the mutation run.
TEST(FrameHeaderMutation, SeedsReadAsLabelled) {
    for (const frameheader::Seed& seed : frameheader::seedTable()) {
        SCOPED_TRACE(seed.name);
        frameheader::test::ExactBuffer bytes(seed.bytes);
        TMediaDataPacketInfo info{};
        info.data = bytes.data();
        EXPECT_EQ(DataPacket_Parse(&info, bytes.size()), seed.readable ? kDataPacketOk : kDataPacketFailed);
        EXPECT_EQ(LLVMFuzzerTestOneInput(seed.bytes.data(), seed.bytes.size()), 0);
    }
}

// Applies one of nine random edits in place. An edit that does not fit the current size, such as a
// bit flip on empty input, leaves the bytes as they are.
void mutate(Bytes& bytes, std::mt19937& rng) {
    static constexpr std::uint8_t kEdges[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0x84, 0xBF,
                                              0xC0, 0xCF, 0xD0, 0xDF, 0xE0, 0xE3, 0xFF};
    // Returns 0 to n - 1. n must be at least 1, since n - 1 would wrap round for 0; hence the
    // empty checks below and the size() + 1 where the end is a valid position.
    auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    auto byte = [&] { return static_cast<std::uint8_t>(below(256)); };
    switch (below(9)) {
    case 0:
        if (!bytes.empty()) {
            bytes[below(bytes.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        }
        break;
    case 1:
        if (!bytes.empty()) {
            bytes[below(bytes.size())] = byte();
        }
        break;
    case 2:
        if (!bytes.empty()) {
            bytes[below(bytes.size())] = kEdges[below(sizeof kEdges)];
        }
        break;
    case 3:
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size() + 1)), byte());
        break;
    case 4:
        if (!bytes.empty()) {
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size())));
        }
        break;
    case 5:
        // Cuts to any length from 0 to the current size, so later edits on the same input may find
        // it empty.
        bytes.resize(below(bytes.size() + 1));
        break;
    case 6: {  // the fields that size the header: total length, word count, audio flags and count
        static constexpr std::size_t kFields[] = {3, 12, 19, 20, 21};
        const std::size_t at = kFields[below(sizeof kFields / sizeof kFields[0])];
        if (at < bytes.size()) {
            bytes[at] = byte();
        }
        break;
    }
    case 7:
        for (std::size_t n = 1 + below(16); n > 0; --n) {
            bytes.push_back(byte());
        }
        break;
    default:
        if (bytes.size() > 2) {
            const std::size_t from = below(bytes.size() - 1);
            const std::size_t length = 1 + below(std::min<std::size_t>(bytes.size() - from, 32));
            // The chunk is copied out first because inserting a vector's own range into itself is
            // undefined. It is 1 to 32 bytes long and stays inside the input: with 24 bytes and
            // from = 20, at most 4.
            const Bytes chunk(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                              bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size() + 1)), chunk.begin(),
                         chunk.end());
        }
        break;
    }
}

TEST(FrameHeaderMutation, TwoHundredThousandMutatedHeaders) {
    const std::vector<frameheader::Seed> seeds = frameheader::seedTable();
    ASSERT_FALSE(seeds.empty());
    // The fixed seed makes a failure repeatable. The standard does not fix how
    // uniform_int_distribution maps its values, so another standard library may produce other
    // inputs.
    std::mt19937 rng(0x5EEDu);
    for (int i = 0; i < 200'000; ++i) {
        // Takes the seeds in turn and mutates a fresh copy, so edits do not pile up from one round
        // to the next; each input gets one to four.
        Bytes bytes = seeds[static_cast<std::size_t>(i) % seeds.size()].bytes;
        for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) {
            mutate(bytes, rng);
        }
        // An exact-size copy, so a read one past the input is seen.
        frameheader::test::ExactBuffer input(bytes);
        ASSERT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
    }
}

TEST(FrameHeaderMutation, KeptInputsRunClean) {
    testsupport::replayKeptInputs(LLVMFuzzerTestOneInput, "FrameHeaderFuzz");
}

}  // namespace
