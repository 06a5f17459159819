// Runs the Drox parser's fuzz entry (fuzz/DroxFuzz.cpp) over seed packet sequences and a
// fixed-seed stream of their mutations, so every test run, under ASan and UBSan, covers what a
// short fuzz run would.
#include "DroxTestSupport.h"
#include "FuzzReplay.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using namespace droxtest;
using testsupport::appendLengthPrefixed;

std::vector<Bytes> seeds() {
    frameheader::Spec video;
    video.mediaType = kTidewellMediaJPEG;
    frameheader::Spec audio;
    audio.mediaType = kTidewellMediaG7221;
    audio.frameSizes = {60};
    std::vector<Bytes> out;
    for (std::uint16_t start : {1, 65534}) {
        Bytes input;
        std::uint16_t sequence = start;
        for (const Bytes& p : fragments(frameheader::frame(video, pattern(3000, 1)), &sequence)) {
            appendLengthPrefixed(input, p);
        }
        appendLengthPrefixed(input, packet(kDroxAudio, 7, 0, frameheader::frame(audio, pattern(60, 2))));
        appendLengthPrefixed(input,
                             packet(kDroxVideo, static_cast<std::uint16_t>(sequence + 2), kDroxMiddle, pattern(40, 3)));
        appendLengthPrefixed(input, packet(kDroxVideo, static_cast<std::uint16_t>(sequence + 3), kDroxWhole,
                                           frameheader::frame(video, pattern(20, 4))));
        out.push_back(std::move(input));
    }
    return out;
}

TEST(DroxMutation, SeedsRunClean) { testsupport::runSeeds(LLVMFuzzerTestOneInput, seeds(), "DroxFuzz"); }

TEST(DroxMutation, MutatedSequencesRunClean) {
    testsupport::runMutations(LLVMFuzzerTestOneInput, seeds(), {.seed = 20241213, .rounds = 3000});
}

TEST(DroxMutation, KeptInputsRunClean) { testsupport::replayKeptInputs(LLVMFuzzerTestOneInput, "DroxFuzz"); }

}  // namespace
