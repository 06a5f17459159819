// Runs the audio unpackers' fuzz entry (fuzz/AudioUnpackFuzz.cpp) over seed payloads of every
// codec and a fixed-seed stream of their mutations, so every test run, under ASan and UBSan,
// covers what a short fuzz run would: AU headers and tables of contents of every shape, payloads
// near and past the audio block's size, device headers in front.
#include "FuzzReplay.h"
#include "JaskTestSupport.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using jasktest::Bytes;
using jasktest::cat;
using testsupport::appendLengthPrefixed;

std::vector<Bytes> seeds() {
    const Bytes pcm(160, 0x55);
    const Bytes big(10230, 0x11);
    const Bytes aac = cat({{0x00, 0x20, 0x01, 0x40, 0x00, 0xA0}, Bytes(40, 0x21)});  // units of 40 and 20
    const Bytes amr = cat({{0xF0, 0xBC, 0x84, 0x3C}, Bytes(31 + 12 + 31, 0x33)});
    // Twenty units of 8 bytes: a packet of many small units, so mutations reach large counts.
    Bytes aacMany{0x01, 0x40};
    for (int i = 0; i < 20; ++i)
        aacMany.insert(aacMany.end(), {0x00, 0x40});
    aacMany.insert(aacMany.end(), 160, 0x22);
    std::vector<Bytes> out;
    for (std::uint8_t config : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x28, 0x48, 0x6B, 0x1A}) {
        Bytes input{config};
        appendLengthPrefixed(input, pcm);
        appendLengthPrefixed(input, aac);
        appendLengthPrefixed(input, aacMany);
        appendLengthPrefixed(input, amr);
        appendLengthPrefixed(input, big);
        appendLengthPrefixed(input, {});
        out.push_back(input);
    }
    return out;
}

TEST(AudioUnpackMutation, SeedsRunClean) {
    jasktest::LogCapture log;
    testsupport::runSeeds(LLVMFuzzerTestOneInput, seeds(), "AudioUnpackFuzz");
}

TEST(AudioUnpackMutation, MutatedPayloadsRunClean) {
    jasktest::LogCapture log;
    // Half the edits near the front, where the lengths, AU headers and tables are.
    testsupport::runMutations(LLVMFuzzerTestOneInput, seeds(),
                              {.seed = 20240613, .rounds = 3000, .keepFront = 1, .nearFront = 64});
}

TEST(AudioUnpackMutation, KeptInputsRunClean) {
    jasktest::LogCapture log;
    testsupport::replayKeptInputs(LLVMFuzzerTestOneInput, "AudioUnpackFuzz");
}

}  // namespace
