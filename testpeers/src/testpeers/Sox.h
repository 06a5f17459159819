// sox as an independent reference for 8 kHz mono sound in tests: it makes test tones and
// encodes and decodes G.711 mu-law. Its encoder rounds where the classic one truncates, so a
// code of sox and one of a classic encoder may differ by one quantisation step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testpeers {

// A sine of hz at 8000 Hz, mono, signed 16-bit, at the given fraction of full scale.
std::vector<std::int16_t> soxTone(int hz, double seconds, double volume = 0.5);
// Writes the same tone to a raw S16 little-endian file (the capture file back end reads these).
void soxToneFile(const std::string& path, int hz, double seconds, double volume = 0.5);
std::vector<std::uint8_t> soxEncodeMuLaw(const std::vector<std::int16_t>& samples);
std::vector<std::int16_t> soxDecodeMuLaw(const std::vector<std::uint8_t>& codes);

// The position of a mu-law code among all 256 in the order of the values they stand for: two
// codes one quantisation step apart differ by one (the two zeros, 0xFF and 0x7F, are neighbours).
int muLawRank(std::uint8_t code);

}  // namespace testpeers
