// Helpers of the P2P protocol tests: the test key, frames by hand, captured log lines, shell
// commands and a temporary folder.
#pragma once

#include "P2PProtocol.h"
#include "P2PTestKey.h"

#include "Files.h"
#include "LogCapture.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace p2ptest {

namespace fs = std::filesystem;

inline std::uint32_t lengthWord(const char* b) {
    const auto* u = reinterpret_cast<const unsigned char*>(b);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

inline std::string withLengthWord(const std::string& payload, std::uint32_t length) {
    std::string out(4, '\0');
    out[0] = static_cast<char>(length >> 24);
    out[1] = static_cast<char>(length >> 16);
    out[2] = static_cast<char>(length >> 8);
    out[3] = static_cast<char>(length);
    return out + payload;
}

inline std::string frameOf(const std::string& payload) {
    return withLengthWord(payload, static_cast<std::uint32_t>(payload.size()));
}

// Runs a shell command; its standard output, or a failed assertion.
inline std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    if (pipe == nullptr) {
        return out;
    }
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        out.append(chunk, n);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return out;
}

using TempDir = testsupport::TempDir;

using testsupport::readText;
using testsupport::writeText;

// Captures the protocol code's lines on the one log ("[label] message", tag "p2p") while it
// lives; take() gives them, each ended by a line feed.
class ProtocolLog {
public:
    std::string take() const {
        std::string text;
        for (const std::string& line : capture_.lines("p2p")) {
            text += line + '\n';
        }
        return text;
    }
    // The lines logged as failures.
    std::vector<std::string> failures() const { return capture_.linesUpTo(QNTR::Log::kError); }

private:
    testsupport::LogCapture capture_;
};

// Runs f with the protocol code's lines captured and dropped; its result.
template <typename F>
auto quietly(F f) {
    ProtocolLog capture;
    return f();
}

class WithKey : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(setP2PSharedKey(testKey())); }
    void TearDown() override { clearP2PSharedKey(); }
};

}  // namespace p2ptest
