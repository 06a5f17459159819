// Runs the MPEG-4 unpacker's fuzz entry (fuzz/MP4VUnpackFuzz.cpp) over seed packet sequences
// and a fixed-seed stream of their mutations, so every test run, under ASan and UBSan, covers
// what a short fuzz run would: configuration headers, status text, lost markers, device
// headers and pictures split over many packets.
#include "JaskTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using jasktest::Bytes;
using jasktest::cat;

void append(Bytes& input, std::uint8_t flags, const Bytes& payload) {
    input.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    input.push_back(static_cast<std::uint8_t>(payload.size()));
    input.push_back(flags);
    input.insert(input.end(), payload.begin(), payload.end());
}

std::vector<Bytes> seeds() {
    // Sequence, visual object, video object and a 176x144 layer; an I and a P VOP.
    const Bytes config{0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x89, 0x13, 0x00, 0x00, 0x01, 0x00,
                       0x00, 0x00, 0x01, 0x20, 0x00, 0xC4, 0x8D, 0x88, 0x00, 0xCD, 0x0A, 0x04, 0x1E, 0x14, 0x43};
    const Bytes iVop{0x00, 0x00, 0x01, 0xB6, 0x10, 0x60, 0x51, 0x82, 0x3D, 0xB7, 0xEF};
    const Bytes pVop{0x00, 0x00, 0x01, 0xB6, 0x51, 0x80, 0xA2, 0x0C, 0x7B, 0x6E};
    const std::string text = "A1:1;IO0:1;M0:1;V1:1;";
    Bytes status{0x00, 0x00, 0x01, 0xB2, 0x0A, 0x03};
    status.insert(status.end(), text.begin(), text.end());
    std::vector<Bytes> out;
    for (std::uint8_t config0 : {0x00, 0x01}) {
        Bytes a{config0};
        append(a, 0x03, cat({config, iVop}));
        append(a, 0x02, pVop);
        append(a, 0x00, pVop);
        append(a, 0x03, cat({status, iVop}));
        out.push_back(a);
        Bytes b{config0};
        append(b, 0x02, config);
        append(b, 0x00, iVop);
        append(b, 0x03, pVop);   // lost marker before
        append(b, 0x01, config);
        append(b, 0x0B, iVop);
        out.push_back(b);
        Bytes c{config0};
        append(c, 0x06, iVop);
        append(c, 0x05, pVop);
        append(c, 0x17, pVop);
        out.push_back(c);
    }
    return out;
}

TEST(MP4VUnpackMutation, SeedsRunClean) {
    jasktest::LogCapture log;
    for (const Bytes& seed : seeds()) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
    }
}

TEST(MP4VUnpackMutation, MutatedSequencesRunClean) {
    jasktest::LogCapture log;
    const std::vector<Bytes> base = seeds();
    std::mt19937 random(20240612);
    for (int round = 0; round < 1000; ++round) {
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
