// Support for the codec reader tests: exact-size input copies (so that AddressSanitizer sees a
// read one byte past the end) and the encoder-made vectors of tests/data with the picture sizes
// ffprobe reported for them.
#pragma once

#include "ExactBuffer.h"
#include "Fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using testsupport::ExactBuffer;

inline std::string vectorPath(const std::string& name) { return std::string(CODEC_VECTORS_DIR) + "/" + name; }

// The bytes of a vector; a missing or empty file is a test failure, never a silent pass.
inline std::vector<std::uint8_t> loadVector(const std::string& name) {
    return testsupport::readFixture(vectorPath(name));
}

struct ProbeSize {
    std::int32_t width;
    std::int32_t height;
};

// ffprobe-sizes.txt: "name width height" a line, '#' starts a comment.
inline std::map<std::string, ProbeSize> probeSizes() {
    std::map<std::string, ProbeSize> sizes;
    std::ifstream in(vectorPath("ffprobe-sizes.txt"));
    EXPECT_TRUE(in.is_open()) << "missing fixture " << vectorPath("ffprobe-sizes.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string name;
        ProbeSize size{};
        if (fields >> name >> size.width >> size.height) {
            sizes[name] = size;
        }
    }
    return sizes;
}
