// Runs the portal answer fuzz entry (fuzz/PortalReplyFuzz.cpp) inside ctest, under the sanitizers: over its
// seeds (fuzz/seeds/PortalReplyFuzz, taken from the tests' fixtures and the test peers), a fixed-seed
// stream of their mutations, and the inputs kept from fuzzing.
#include "Fixture.h"
#include "FuzzReplay.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

int PortalReplyFuzzOne(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<testsupport::Bytes> seeds() {
    return testsupport::readSeedFolder(std::filesystem::path(TIDEWELL_SOURCE_DIR) /
                                       "devices/tests/fuzz/seeds/PortalReplyFuzz");
}

TEST(PortalReplyFuzzEntry, SeedsMutationsAndKeptInputsRunClean) {
    const std::vector<testsupport::Bytes> table = seeds();
    ASSERT_GE(table.size(), 5u);
    testsupport::runSeeds(PortalReplyFuzzOne, table, "PortalReplyFuzz");
    testsupport::runMutations(PortalReplyFuzzOne, table, {.seed = 20261216, .rounds = 3000, .keepFront = 2});
    testsupport::replayKeptInputs(PortalReplyFuzzOne, "PortalReplyFuzz");
}

}  // namespace
