// Runs the Velk page, control and media fuzz entry (fuzz/VelkControlFuzz.cpp) inside ctest, under the sanitizers: over its
// seeds (fuzz/seeds/VelkControlFuzz, taken from the tests' fixtures and the test peers), a fixed-seed
// stream of their mutations, and the inputs kept from fuzzing.
#include "Fixture.h"
#include "FuzzReplay.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

int VelkControlFuzzOne(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<testsupport::Bytes> seeds() {
    return testsupport::readSeedFolder(std::filesystem::path(TIDEWELL_SOURCE_DIR) /
                                       "Tidewell/StreamerVelk/tests/fuzz/seeds/VelkControlFuzz");
}

TEST(VelkControlFuzzEntry, SeedsMutationsAndKeptInputsRunClean) {
    const std::vector<testsupport::Bytes> table = seeds();
    ASSERT_GE(table.size(), 5u);
    testsupport::runSeeds(VelkControlFuzzOne, table, "VelkControlFuzz");
    testsupport::runMutations(VelkControlFuzzOne, table, {.seed = 20261219, .rounds = 3000, .keepFront = 1});
    testsupport::replayKeptInputs(VelkControlFuzzOne, "VelkControlFuzz");
}

}  // namespace
