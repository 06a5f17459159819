// Runs the system-information fuzz entry (fuzz/SysInfoFuzz.cpp) inside ctest, under the sanitizers: over its
// seeds (fuzz/seeds/SysInfoFuzz, taken from the tests' fixtures and the test peers), a fixed-seed
// stream of their mutations, and the inputs kept from fuzzing.
#include "Fixture.h"
#include "FuzzReplay.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

int SysInfoFuzzOne(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<testsupport::Bytes> seeds() {
    return testsupport::readSeedFolder(std::filesystem::path(TIDEWELL_SOURCE_DIR) /
                                       "Tidewell/Tidewell/tests/fuzz/seeds/SysInfoFuzz");
}

TEST(SysInfoFuzzEntry, SeedsMutationsAndKeptInputsRunClean) {
    const std::vector<testsupport::Bytes> table = seeds();
    ASSERT_GE(table.size(), 5u);
    testsupport::runSeeds(SysInfoFuzzOne, table, "SysInfoFuzz");
    testsupport::runMutations(SysInfoFuzzOne, table, {.seed = 20261217, .rounds = 3000, .keepFront = 1});
    testsupport::replayKeptInputs(SysInfoFuzzOne, "SysInfoFuzz");
}

}  // namespace
