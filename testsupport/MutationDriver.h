// Runs a fuzz entry inside ctest: over a seed table, and over a fixed-seed stream of mutations of
// it, so every test run under AddressSanitizer and UndefinedBehaviorSanitizer covers what a short
// fuzz run would. The generator's seed is fixed, so a failure repeats.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;
using FuzzEntry = int (*)(const std::uint8_t* data, std::size_t size);

struct Mutations {
    std::uint32_t seed = 1;
    int rounds = 1000;
    // Leading bytes no edit touches: the configuration byte an entry reads before its input.
    std::size_t keepFront = 0;
    // When not 0, every other edit lands within this many bytes after keepFront, where the
    // lengths and headers are.
    std::size_t nearFront = 0;
    int maxEdits = 6;
};

// Runs every seed. With TIDEWELL_FUZZ_SEED_DIR set, also writes them to <dir>/<target>/ as the
// starting corpus of a libFuzzer run of that target (the table seeds the fuzzer).
inline void runSeeds(FuzzEntry entry, const std::vector<Bytes>& seeds, const std::string& target) {
    const char* dir = std::getenv("TIDEWELL_FUZZ_SEED_DIR");
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        entry(seeds[i].data(), seeds[i].size());
        if (dir != nullptr && *dir != '\0') {
            const std::filesystem::path folder = std::filesystem::path(dir) / target;
            std::filesystem::create_directories(folder);
            const std::string text(seeds[i].begin(), seeds[i].end());
            char name[32];
            std::snprintf(name, sizeof name, "seed-%016zx", std::hash<std::string>{}(text));
            std::ofstream out(folder / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
        }
    }
}

// Runs `rounds` mutated copies of seeds picked at random: each gets 1 to maxEdits edits, each a
// replaced byte, a flipped bit, a removed byte, an inserted byte or a cut.
inline void runMutations(FuzzEntry entry, const std::vector<Bytes>& seeds, const Mutations& m) {
    std::mt19937 random(m.seed);
    for (int round = 0; round < m.rounds; ++round) {
        Bytes input = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % static_cast<std::uint32_t>(m.maxEdits));
        for (int e = 0; e < edits && input.size() > m.keepFront; ++e) {
            std::size_t span = input.size() - m.keepFront;
            if (m.nearFront != 0) {
                span = std::min<std::size_t>(span, random() % 2 == 0 ? m.nearFront : input.size());
            }
            const std::size_t at = m.keepFront + random() % span;
            switch (random() % 5) {
            case 0:
                input[at] = static_cast<std::uint8_t>(random());
                break;
            case 1:
                input[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                break;
            case 2:
                input.erase(input.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 3:
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random()));
                break;
            default:
                input.resize(at);
                break;
            }
        }
        entry(input.data(), input.size());
    }
}

// Appends a packet behind its 2-byte big-endian length, the framing most entries read.
inline void appendLengthPrefixed(Bytes& input, const Bytes& packet) {
    input.push_back(static_cast<std::uint8_t>(packet.size() >> 8));
    input.push_back(static_cast<std::uint8_t>(packet.size()));
    input.insert(input.end(), packet.begin(), packet.end());
}

// The same with a flags byte between the length and the packet, for entries that take a few
// per-packet choices (marker, loss, channel) from the input as well.
inline void appendLengthPrefixed(Bytes& input, std::uint8_t flags, const Bytes& packet) {
    input.push_back(static_cast<std::uint8_t>(packet.size() >> 8));
    input.push_back(static_cast<std::uint8_t>(packet.size()));
    input.push_back(flags);
    input.insert(input.end(), packet.begin(), packet.end());
}

}  // namespace testsupport
