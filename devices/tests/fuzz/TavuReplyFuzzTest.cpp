// Runs the video server reply fuzz entry (fuzz/TavuReplyFuzz.cpp) inside ctest, under the sanitizers: over its
// seeds (fuzz/seeds/TavuReplyFuzz, taken from the tests' fixtures and the test peers), a fixed-seed
// stream of their mutations, and the inputs kept from fuzzing.
#include "Fixture.h"
#include "FuzzReplay.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

int TavuReplyFuzzOne(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<testsupport::Bytes> seeds() {
    return testsupport::readSeedFolder(std::filesystem::path(TIDEWELL_SOURCE_DIR) /
                                       "devices/tests/fuzz/seeds/TavuReplyFuzz");
}

TEST(TavuReplyFuzzEntry, SeedsMutationsAndKeptInputsRunClean) {
    const std::vector<testsupport::Bytes> table = seeds();
    ASSERT_GE(table.size(), 5u);
    testsupport::runSeeds(TavuReplyFuzzOne, table, "TavuReplyFuzz");
    testsupport::runMutations(TavuReplyFuzzOne, table, {.seed = 20261215, .rounds = 3000, .keepFront = 0});
    testsupport::replayKeptInputs(TavuReplyFuzzOne, "TavuReplyFuzz");
}

}  // namespace
