// Reading and writing whole files a test made or the code under test wrote. A file that does
// not open reads as empty (a test that expects content then fails on its own check); fixtures a
// test cannot do without are read with Fixture.h instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's content; false when it cannot be written.
inline bool writeBytes(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

inline bool writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    return writeBytes(path, bytes.data(), bytes.size());
}

inline bool writeText(const std::filesystem::path& path, std::string_view text) {
    return writeBytes(path, text.data(), text.size());
}

}  // namespace testsupport
