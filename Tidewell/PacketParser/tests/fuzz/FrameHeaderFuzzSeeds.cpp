// Writes the frame-header seed table (FrameHeaderSeeds) into a directory, one file per seed, as
// the starting corpus of FrameHeaderFuzz.
#include "FrameHeaderSeeds.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path directory = argv[1];
    std::filesystem::create_directories(directory);
    int index = 0;
    for (const frameheader::Seed& seed : frameheader::seedTable()) {
        std::ofstream out(directory / ("seed-" + std::to_string(index++)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (directory / std::to_string(index)).c_str());
            return 1;
        }
    }
    std::printf("%d seeds in %s\n", index, directory.c_str());
    return 0;
}
