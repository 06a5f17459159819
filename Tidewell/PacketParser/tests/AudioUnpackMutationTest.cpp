// Runs the audio unpackers' fuzz entry (fuzz/AudioUnpackFuzz.cpp) over seed payloads of every
// codec and a fixed-seed stream of their mutations, so every test run, under ASan and UBSan,
// covers what a short fuzz run would: AU headers and tables of contents of every shape, payloads
// near and past the audio block's size, device headers in front.
#include "JaskTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using jasktest::Bytes;
using jasktest::cat;

void append(Bytes& input, const Bytes& payload) {
    input.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    input.push_back(static_cast<std::uint8_t>(payload.size()));
    input.insert(input.end(), payload.begin(), payload.end());
}

std::vector<Bytes> seeds() {
    const Bytes pcm(160, 0x55);
    const Bytes big(10230, 0x11);
    const Bytes aac = cat({{0x00, 0x20, 0x01, 0x40, 0x00, 0xA0}, Bytes(40, 0x21)});   // units of 40 and 20
    const Bytes amr = cat({{0xF0, 0xBC, 0x84, 0x3C}, Bytes(31 + 12 + 31, 0x33)});
    std::vector<Bytes> out;
    for (std::uint8_t config : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x28, 0x48, 0x6B, 0x1A}) {
        Bytes input{config};
        append(input, pcm);
        append(input, aac);
        append(input, amr);
        append(input, big);
        append(input, {});
        out.push_back(input);
    }
    return out;
}

TEST(AudioUnpackMutation, SeedsRunClean) {
    jasktest::LogCapture log;
    for (const Bytes& seed : seeds()) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
    }
}

TEST(AudioUnpackMutation, MutatedPayloadsRunClean) {
    jasktest::LogCapture log;
    const std::vector<Bytes> base = seeds();
    std::mt19937 random(20240613);
    for (int round = 0; round < 3000; ++round) {
        Bytes input = base[random() % base.size()];
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits && input.size() > 1; ++e) {
            // Mostly near the front, where the lengths, AU headers and tables are.
            const std::size_t span = std::min<std::size_t>(input.size() - 1, random() % 2 == 0 ? 64 : input.size());
            const std::size_t at = 1 + random() % span;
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
