// The audio area of a frame header as the library writes it (its codec frame size table, rate,
// channels and codec parameter), and the AAC configuration a decoder needs for a rate and channel
// count: what a test needs to decode each codec frame of an audio frame record on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace livertsp {

// The audio area of a frame header as the library writes it.
struct AudioArea {
    bool fixed = false;
    std::uint32_t count = 0;
    std::vector<std::uint32_t> sizes;
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    bool codecParameter = false;
    std::uint32_t codecValue = 0;
    bool codecFlag = false;
};

inline std::uint32_t be(const std::vector<std::uint8_t>& h, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v = (v << 8) | h.at(at + i);
    }
    return v;
}

inline AudioArea readAudioArea(const std::vector<std::uint8_t>& h) {
    AudioArea a;
    a.fixed = (h.at(20) & 0x80) != 0;
    a.count = h.at(21);
    for (std::uint32_t i = 0; i < a.count; ++i) {
        a.sizes.push_back(be(h, 22 + 2 * (a.fixed ? 0 : i), 2));
    }
    std::size_t at = a.fixed ? 24 : 22 + 2 * a.count;
    if ((h.at(20) & 0x40) != 0) {
        a.sampleRate = be(h, at, 3);
        a.channels = h.at(at + 3);
        at += 4;
    }
    a.codecParameter = (h.at(20) & 0x20) != 0;
    a.codecFlag = (h.at(20) & 0x10) != 0;
    if (a.codecParameter) {
        a.codecValue = be(h, at, 3);
    }
    return a;
}

// AAC-LC AudioSpecificConfig for a rate and channel count.
inline std::vector<std::uint8_t> aacConfig(std::uint32_t rate, std::uint32_t channels) {
    static constexpr std::uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};
    std::uint32_t index = 15;
    for (std::uint32_t i = 0; i < std::size(kRates); ++i) {
        if (kRates[i] == rate) {
            index = i;
        }
    }
    const std::uint32_t config = (2u << 11) | (index << 7) | (channels << 3);
    return {static_cast<std::uint8_t>(config >> 8), static_cast<std::uint8_t>(config)};
}

}  // namespace livertsp
