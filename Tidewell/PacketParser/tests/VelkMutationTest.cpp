// Runs the Velk parser's fuzz entry (fuzz/VelkFuzz.cpp) over seed chunk sequences and a
// fixed-seed stream of their mutations, so every test run, under ASan and UBSan, covers what a
// short fuzz run would: pictures and headers split anywhere, end codes, audio groups.
#include "VelkTestSupport.h"

#include <gtest/gtest.h>

#include <random>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using namespace velktest;

void append(Bytes& input, const Bytes& chunk, std::uint8_t flags) {
    input.push_back(static_cast<std::uint8_t>(chunk.size() >> 8));
    input.push_back(static_cast<std::uint8_t>(chunk.size()));
    input.push_back(flags);
    input.insert(input.end(), chunk.begin(), chunk.end());
}

std::vector<Bytes> seeds() {
    Picture p;
    p.windows[1] = {true, 9, {1, 2, 3, 4}};
    p.text = "fuzz";
    const Bytes a = picture(p, body(400, 1));
    std::vector<Bytes> out;
    for (std::uint8_t mode : {0, 1, 3}) {
        Bytes input{mode};
        append(input, Bytes(a.begin(), a.begin() + 30), 0);
        append(input, Bytes(a.begin() + 30, a.end()), 0);
        append(input, Bytes{0, 0, 0xFC, 1, 2, 0}, 0);
        append(input, picture(p, body(20, 2)), 0);
        append(input, Bytes{0, 0, 0x81}, 0);
        append(input, Bytes{1, 5, 3, 3, 5, 5, 4, 4, 4}, 1);
        append(input, Bytes{4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}, 1);
        append(input, body(60, 3), 0xF3);
        out.push_back(std::move(input));
    }
    return out;
}

TEST(VelkMutation, SeedsRunClean) {
    for (const Bytes& seed : seeds()) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
    }
}

TEST(VelkMutation, MutatedSequencesRunClean) {
    const std::vector<Bytes> base = seeds();
    std::mt19937 random(20241214);
    for (int round = 0; round < 3000; ++round) {
        Bytes input = base[random() % base.size()];
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits && input.size() > 1; ++e) {
            const std::size_t at = 1 + random() % (input.size() - 1);
            switch (random() % 5) {
                case 0: input[at] = static_cast<std::uint8_t>(random()); break;
                case 1: input[at] ^= static_cast<std::uint8_t>(1u << (random() % 8)); break;
                case 2: input.erase(input.begin() + static_cast<long>(at)); break;
                case 3: input.insert(input.begin() + static_cast<long>(at), static_cast<std::uint8_t>(random())); break;
                default: input.resize(at); break;
            }
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

}  // namespace
