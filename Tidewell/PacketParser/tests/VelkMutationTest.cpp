// Runs the Velk parser's fuzz entry (fuzz/VelkFuzz.cpp) over seed chunk sequences and a
// fixed-seed stream of their mutations, so every test run, under ASan and UBSan, covers what a
// short fuzz run would: pictures and headers split anywhere, end codes, audio groups.
#include "FuzzReplay.h"
#include "MutationDriver.h"
#include "VelkTestSupport.h"

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using namespace velktest;
using testsupport::appendLengthPrefixed;

std::vector<Bytes> seeds() {
    Picture p;
    p.windows[1] = {true, 9, {1, 2, 3, 4}};
    p.text = "fuzz";
    const Bytes a = picture(p, body(400, 1));
    std::vector<Bytes> out;
    for (std::uint8_t mode : {0, 1, 3}) {
        Bytes input{mode};
        appendLengthPrefixed(input, 0, Bytes(a.begin(), a.begin() + 30));
        appendLengthPrefixed(input, 0, Bytes(a.begin() + 30, a.end()));
        appendLengthPrefixed(input, 0, Bytes{0, 0, 0xFC, 1, 2, 0});
        appendLengthPrefixed(input, 0, picture(p, body(20, 2)));
        appendLengthPrefixed(input, 0, Bytes{0, 0, 0x81});
        appendLengthPrefixed(input, 1, Bytes{1, 5, 3, 3, 5, 5, 4, 4, 4});
        appendLengthPrefixed(input, 1, Bytes{4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0});
        appendLengthPrefixed(input, 0xF3, body(60, 3));
        out.push_back(std::move(input));
    }
    return out;
}

TEST(VelkMutation, SeedsRunClean) { testsupport::runSeeds(LLVMFuzzerTestOneInput, seeds(), "VelkFuzz"); }

TEST(VelkMutation, MutatedSequencesRunClean) {
    testsupport::runMutations(LLVMFuzzerTestOneInput, seeds(), {.seed = 20241214, .rounds = 3000, .keepFront = 1});
}

TEST(VelkMutation, KeptInputsRunClean) { testsupport::replayKeptInputs(LLVMFuzzerTestOneInput, "VelkFuzz"); }

}  // namespace
