// Reads a per-user store file with tools independent of the application (openssl and Python's
// plistlib, through read_store_file.py), for tests that check what the stores write.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace devices {

// Runs the independent reader on a store file; its one line of JSON, or "" with a test failure.
inline std::string readWithTools(const std::filesystem::path& file, const std::string& passPhrase) {
    std::string command = std::string("/usr/bin/python3 ") + TIDEWELL_SOURCE_DIR +
                          "/devices/tests/read_store_file.py '" + file.string() + "'";
    if (!passPhrase.empty())
        command += " '" + passPhrase + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

}  // namespace devices
