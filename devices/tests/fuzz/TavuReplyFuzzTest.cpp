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
    const std::filesystem::path folder = std::filesystem::path(TIDEWELL_SOURCE_DIR) / "devices/tests/fuzz/seeds/TavuReplyFuzz";
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        files.push_back(item.path());
    }
    EXPECT_FALSE(error) << "missing seed folder " << folder;
    std::sort(files.begin(), files.end());
    std::vector<testsupport::Bytes> out;
    for (const auto& file : files) {
        out.push_back(testsupport::readFixture(file.string()));
    }
    return out;
}

TEST(TavuReplyFuzzEntry, SeedsMutationsAndKeptInputsRunClean) {
    const std::vector<testsupport::Bytes> table = seeds();
    ASSERT_GE(table.size(), 5u);
    testsupport::runSeeds(TavuReplyFuzzOne, table, "TavuReplyFuzz");
    testsupport::runMutations(TavuReplyFuzzOne, table, {.seed = 20261215, .rounds = 3000, .keepFront = 0});
    testsupport::replayKeptInputs(TavuReplyFuzzOne, "TavuReplyFuzz");
}

}  // namespace
