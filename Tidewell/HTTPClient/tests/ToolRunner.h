// Runs the system's own tools (base64, openssl) on bytes the test chooses, so encoders and
// digests are checked against an implementation that is not ours.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace tooltest {

// Writes the bytes to a fresh temporary file and returns its path ("" on failure).
inline std::string writeTempFile(const std::vector<std::uint8_t>& bytes) {
    char path[] = "/tmp/tidewell-http-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return {};
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            close(fd);
            unlink(path);
            return {};
        }
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    return path;
}

// Runs the command and returns its standard output; fails the test when it does not exit 0.
inline std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char chunk[4096];
    std::size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, n);
    }
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return output;
}

// Output of `command FILE` for a file holding the bytes, trailing white space dropped.
inline std::string runOnBytes(const std::string& command, const std::vector<std::uint8_t>& bytes) {
    const std::string path = writeTempFile(bytes);
    if (path.empty()) {
        ADD_FAILURE() << "cannot write a temporary file";
        return {};
    }
    std::string output = run(command + " " + path);
    unlink(path.c_str());
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' ')) {
        output.pop_back();
    }
    return output;
}

// Deterministic pseudo-random bytes.
inline std::vector<std::uint8_t> bytesOf(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> out(count);
    std::uint32_t x = seed * 2654435761u + 1u;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

inline std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace tooltest
