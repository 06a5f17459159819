// The system's own text codec for the session identifier of the SDP offer ("a=x-session-id:"):
// printable text whose form changes from call to call.
#pragma once

#include <cstdint>

constexpr std::uint32_t KWENSTRCODEC_NO_ROOM = 0x80000001;
constexpr std::uint32_t KWENSTRCODEC_INVALID_ARGUMENT = 0x80000003;

// Writes six characters for every started group of three input bytes, one closing character and
// a NUL; returns the character count. A capacity below 6 * groups + 2 gives KWENSTRCODEC_NO_ROOM
// with the required size written back into capacity.
std::uint32_t KWENStrCodec_Encode(const unsigned char* input, int inputLength, char* output, int* capacity);
