/*
 * Converts between 16-bit linear samples and mu-law bytes by arithmetic alone, without tables or
 * state.
 */
#include "G711.h"

namespace {

constexpr int kBias = 0x84;
constexpr int kClip = 32635;

// The segment (exponent) of a biased magnitude: the position of its highest bit above bit 7.
int segmentOf(int biased) {
    int segment = 0;
    for (int bits = biased >> 8; bits != 0 && segment < 7; bits >>= 1) {
        ++segment;
    }
    return segment;
}

}  // namespace

std::uint8_t G711_LinearToMuLaw(std::int16_t sample) {
    int value = sample;
    int sign = 0;
    if (value < 0) {
        sign = 0x80;
        value = -value;  // int: -32768 does not overflow
    }
    if (value > kClip) {
        value = kClip;
    }
    value += kBias;
    // The bias puts the value between 132 and 32767, so its highest bit is at 7 to 14 and the
    // segment at 0 to 7. A sample of 1000 becomes 1132: segment 3, mantissa 1, code 0xCE, which
    // decodes to 988.
    const int segment = segmentOf(value);
    const int mantissa = (value >> (segment + 3)) & 0x0F;
    return static_cast<std::uint8_t>(~(sign | (segment << 4) | mantissa));
}

std::int16_t G711_MuLawToLinear(std::uint8_t code) {
    const int u = static_cast<std::uint8_t>(~code);
    const int magnitude = ((((u & 0x0F) << 3) + kBias) << ((u & 0x70) >> 4)) - kBias;
    return static_cast<std::int16_t>((u & 0x80) != 0 ? -magnitude : magnitude);
}

void G711_EncodeMuLaw(const std::int16_t* samples, std::size_t count, std::uint8_t* codes) {
    for (std::size_t i = 0; i < count; ++i) {
        codes[i] = G711_LinearToMuLaw(samples[i]);
    }
}
