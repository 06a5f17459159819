// Runs the parameter answers' fuzz entry (fuzz/ParameterAnswerFuzz.cpp) inside ctest: over the
// answer fixtures, a fixed-seed stream of mutations of them, and the inputs kept from fuzzing.
#include "ParameterParser.h"

#include "Fixture.h"
#include "FuzzReplay.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

int ParameterAnswerFuzzOne(const std::uint8_t* data, std::size_t size);

namespace {

using testsupport::Bytes;

Bytes seed(std::uint8_t reader, const std::string& fixtureName) {
    Bytes out{reader};
    const auto answer = testsupport::readFixture(std::string(DEVICES_FIXTURE_DIR) + "/" + fixtureName);
    out.insert(out.end(), answer.begin(), answer.end());
    return out;
}

const std::vector<Bytes>& seedTable() {
    static const std::vector<Bytes> table = {
        seed(0, "camera_current.txt"), seed(0, "camera_older.txt"),   seed(0, "recorder_4ch.txt"),
        seed(1, "recorder_4ch.txt"),   seed(1, "camera_current.txt"),
    };
    return table;
}

class ParameterAnswerFuzzEntry : public ::testing::Test {};

TEST_F(ParameterAnswerFuzzEntry, SeedsAndMutationsRunClean) {
    testsupport::runSeeds(ParameterAnswerFuzzOne, seedTable(), "ParameterAnswerFuzz");
    testsupport::runMutations(ParameterAnswerFuzzOne, seedTable(), {.seed = 20261214, .rounds = 3000, .keepFront = 1});
}

// Every cut of an answer (a reply that ends early) reads inside its bounds.
TEST_F(ParameterAnswerFuzzEntry, EveryTruncationRunsClean) {
    for (const auto& input : seedTable()) {
        for (std::size_t length = 1; length <= input.size(); ++length) {
            ParameterAnswerFuzzOne(input.data(), length);
        }
    }
}

TEST_F(ParameterAnswerFuzzEntry, KeptInputsRunClean) {
    testsupport::replayKeptInputs(ParameterAnswerFuzzOne, "ParameterAnswerFuzz");
}

}  // namespace
