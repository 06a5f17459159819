// Runs the Drox parser's fuzz entry (fuzz/DroxFuzz.cpp) over seed packet sequences and a
// fixed-seed stream of their mutations, so every test run, under ASan and UBSan, covers what a
// short fuzz run would.
#include "DroxTestSupport.h"

#include <gtest/gtest.h>

#include <random>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using namespace droxtest;

void append(Bytes& input, const Bytes& packet) {
    input.push_back(static_cast<std::uint8_t>(packet.size() >> 8));
    input.push_back(static_cast<std::uint8_t>(packet.size()));
    input.insert(input.end(), packet.begin(), packet.end());
}

std::vector<Bytes> seeds() {
    frameheader::Spec video;
    video.mediaType = kTidewellMediaJPEG;
    frameheader::Spec audio;
    audio.mediaType = kTidewellMediaG7221;
    audio.frameSizes = {60};
    std::vector<Bytes> out;
    for (std::uint16_t start : {1, 65534}) {
        Bytes input;
        std::uint16_t sequence = start;
        for (const Bytes& p : fragments(frameheader::frame(video, pattern(3000, 1)), &sequence)) {
            append(input, p);
        }
        append(input, packet(kDroxAudio, 7, 0, frameheader::frame(audio, pattern(60, 2))));
        append(input, packet(kDroxVideo, static_cast<std::uint16_t>(sequence + 2), kDroxMiddle, pattern(40, 3)));
        append(input, packet(kDroxVideo, static_cast<std::uint16_t>(sequence + 3), kDroxWhole,
                             frameheader::frame(video, pattern(20, 4))));
        out.push_back(std::move(input));
    }
    return out;
}

TEST(DroxMutation, SeedsRunClean) {
    for (const Bytes& seed : seeds()) {
        LLVMFuzzerTestOneInput(seed.data(), seed.size());
    }
}

TEST(DroxMutation, MutatedSequencesRunClean) {
    const std::vector<Bytes> base = seeds();
    std::mt19937 random(20241213);
    for (int round = 0; round < 3000; ++round) {
        Bytes input = base[random() % base.size()];
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int e = 0; e < edits && !input.empty(); ++e) {
            const std::size_t at = random() % input.size();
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
