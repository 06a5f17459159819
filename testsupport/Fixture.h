// Fixture files for tests: a fixture that does not open, or opens empty, fails the test that
// asked for it. A test never passes over data it did not get.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// The whole file; empty, with a test failure, when it cannot be read or holds nothing.
inline Bytes readFixture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        ADD_FAILURE() << "missing fixture " << path;
        return {};
    }
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        ADD_FAILURE() << "empty fixture " << path;
    }
    return bytes;
}

// The same, as text.
inline std::string readFixtureText(const std::string& path) {
    const Bytes bytes = readFixture(path);
    return std::string(bytes.begin(), bytes.end());
}

// The same file read once per process, for fixtures many tests share. Every call checks it, so
// each test that uses a missing fixture fails, not only the first one.
inline const Bytes& sharedFixture(const std::string& path) {
    static std::map<std::string, Bytes> cache;
    const auto it = cache.find(path);
    if (it == cache.end()) {
        return cache.emplace(path, readFixture(path)).first->second;
    }
    if (it->second.empty()) {
        ADD_FAILURE() << "missing or empty fixture " << path;
    }
    return it->second;
}

}  // namespace testsupport
