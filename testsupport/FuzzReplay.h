// Replays the inputs kept for a fuzz target: every file of tests/fuzz/crashes/<target>/ of the
// module (TIDEWELL_FUZZ_KEPT_DIR, set for every test target). A crash found by fuzzing is kept
// there, minimised, so it is run again on every ctest run; where nothing was found, a seed of the
// target stands there so the replay itself stays tested. An input that still crashes ends the
// test executable under the sanitizers, which fails the test.
#pragma once

#include "MutationDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

// Every regular file of a fuzz target's seed folder, read whole, in name order (a test fails when
// the folder cannot be read).
inline std::vector<Bytes> readSeedFolder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        if (item.is_regular_file()) {
            files.push_back(item.path());
        }
    }
    EXPECT_FALSE(error) << "missing seed folder " << folder;
    std::sort(files.begin(), files.end());
    std::vector<Bytes> out;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        EXPECT_TRUE(in.is_open()) << "cannot read " << file;
        out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

inline void replayKeptInputs(FuzzEntry entry, const std::string& target) {
    const std::filesystem::path folder = std::filesystem::path(TIDEWELL_FUZZ_KEPT_DIR) / target;
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        if (item.is_regular_file()) {
            files.push_back(item.path());
        }
    }
    ASSERT_FALSE(error) << "no folder of kept inputs " << folder << ": " << error.message();
    ASSERT_FALSE(files.empty()) << "no kept input in " << folder;
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in.is_open()) << "cannot read " << file;
        const Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        entry(input.data(), input.size());
    }
}

}  // namespace testsupport
