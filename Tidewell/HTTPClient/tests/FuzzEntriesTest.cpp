// Runs the reply readers' and the challenge reader's fuzz entries (fuzz/ResponseFuzz.cpp,
// fuzz/WWWAuthenticateFuzz.cpp) inside ctest: over their seed replies, a fixed-seed stream of
// mutations of them, and the inputs kept from fuzzing.
#include "Fixture.h"
#include "FuzzReplay.h"
#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

int ResponseFuzzOne(const std::uint8_t* data, std::size_t size);
int WWWAuthenticateFuzzOne(const std::uint8_t* data, std::size_t size);

namespace {

using testsupport::Bytes;

// The seed replies of one target (tests/fuzz/seeds/<target>), read as fixtures.
std::vector<Bytes> seeds(const std::string& target) {
    const std::filesystem::path folder =
        std::filesystem::path(TIDEWELL_SOURCE_DIR) / "Tidewell/HTTPClient/tests/fuzz/seeds" / target;
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        files.push_back(item.path());
    }
    EXPECT_FALSE(error) << "missing seed folder " << folder;
    std::sort(files.begin(), files.end());
    std::vector<Bytes> out;
    for (const auto& file : files) {
        out.push_back(testsupport::readFixture(file.string()));
    }
    EXPECT_GE(out.size(), 5u) << "seed folder " << folder;
    return out;
}

TEST(HTTPFuzzEntries, ResponseSeedsAndMutationsRunClean) {
    const std::vector<Bytes> replies = seeds("ResponseFuzz");
    ASSERT_FALSE(replies.empty());
    testsupport::runSeeds(ResponseFuzzOne, replies, "ResponseFuzz");
    testsupport::runMutations(ResponseFuzzOne, replies, {.seed = 20261213, .rounds = 3000});
}

TEST(HTTPFuzzEntries, WWWAuthenticateSeedsAndMutationsRunClean) {
    const std::vector<Bytes> replies = seeds("WWWAuthenticateFuzz");
    ASSERT_FALSE(replies.empty());
    testsupport::runSeeds(WWWAuthenticateFuzzOne, replies, "WWWAuthenticateFuzz");
    testsupport::runMutations(WWWAuthenticateFuzzOne, replies, {.seed = 20261214, .rounds = 3000, .keepFront = 1});
}

TEST(HTTPFuzzEntries, KeptInputsRunClean) {
    testsupport::replayKeptInputs(ResponseFuzzOne, "ResponseFuzz");
    testsupport::replayKeptInputs(WWWAuthenticateFuzzOne, "WWWAuthenticateFuzz");
}

}  // namespace
