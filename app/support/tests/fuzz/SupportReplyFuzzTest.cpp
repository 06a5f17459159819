// Runs the support reply fuzz entry (fuzz/SupportReplyFuzz.cpp) inside ctest, under the sanitizers: over its
// seeds (fuzz/seeds/SupportReplyFuzz, taken from the tests' fixtures and the test peers), a fixed-seed
// stream of their mutations, and the inputs kept from fuzzing.
#include "Fixture.h"
#include "FuzzReplay.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

int SupportReplyFuzzOne(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<testsupport::Bytes> seeds() {
    return testsupport::readSeedFolder(std::filesystem::path(TIDEWELL_SOURCE_DIR) /
                                       "app/support/tests/fuzz/seeds/SupportReplyFuzz");
}

TEST(SupportReplyFuzzEntry, SeedsMutationsAndKeptInputsRunClean) {
    const std::vector<testsupport::Bytes> table = seeds();
    ASSERT_GE(table.size(), 5u);
    testsupport::runSeeds(SupportReplyFuzzOne, table, "SupportReplyFuzz");
    testsupport::runMutations(SupportReplyFuzzOne, table, {.seed = 20261220, .rounds = 3000, .keepFront = 1});
    testsupport::replayKeptInputs(SupportReplyFuzzOne, "SupportReplyFuzz");
}

}  // namespace
