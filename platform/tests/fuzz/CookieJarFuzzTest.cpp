// Runs the cookie jar fuzz entry (fuzz/CookieJarFuzz.cpp) inside ctest, under the sanitizers: over its
// seeds (fuzz/seeds/CookieJarFuzz, taken from the tests' fixtures and the test peers), a fixed-seed
// stream of their mutations, and the inputs kept from fuzzing.
#include "Fixture.h"
#include "FuzzReplay.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

int CookieJarFuzzOne(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<testsupport::Bytes> seeds() {
    return testsupport::readSeedFolder(std::filesystem::path(TIDEWELL_SOURCE_DIR) /
                                       "platform/tests/fuzz/seeds/CookieJarFuzz");
}

TEST(CookieJarFuzzEntry, SeedsMutationsAndKeptInputsRunClean) {
    const std::vector<testsupport::Bytes> table = seeds();
    ASSERT_GE(table.size(), 5u);
    testsupport::runSeeds(CookieJarFuzzOne, table, "CookieJarFuzz");
    testsupport::runMutations(CookieJarFuzzOne, table, {.seed = 20261221, .rounds = 3000, .keepFront = 1});
    testsupport::replayKeptInputs(CookieJarFuzzOne, "CookieJarFuzz");
}

}  // namespace
