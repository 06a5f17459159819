// G.711 mu-law (ITU-T G.711, the North American companding law): 16-bit linear samples to 8-bit
// codes and back. The encoder is the classic one that truncates to the segment's step.
#pragma once

#include <cstddef>
#include <cstdint>

// The mu-law code of one linear sample; magnitudes above 32635 are clipped.
std::uint8_t G711_LinearToMuLaw(std::int16_t sample);
// The linear value a mu-law code stands for (the middle of its step).
std::int16_t G711_MuLawToLinear(std::uint8_t code);
// Encodes count samples into count bytes; the two may not overlap.
void G711_EncodeMuLaw(const std::int16_t* samples, std::size_t count, std::uint8_t* codes);
