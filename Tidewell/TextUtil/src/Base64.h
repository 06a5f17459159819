// Base64 with the standard alphabet (RFC 4648, section 4) on caller buffers: binary tokens and
// credentials carried through the HTTP, RTSP and device text protocols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Returned by Base64_Decode when the decoded bytes and their terminator do not fit.
inline constexpr std::uint16_t kBase64DecodeFailed = 0xFFFF;
// Longest input, in characters for decoding and in bytes for encoding: lengths are 16-bit.
inline constexpr std::size_t kBase64MaxInput = 0xFFFF;

// Decodes the whole groups of four characters of `text` into `out` and writes a NUL after the
// last byte. Characters after the last whole group are ignored; a character outside the
// alphabet counts as 0; "=" ends a group early (one byte for "x=", two for "xx="), and the next
// group then starts at that "=". Returns the number of bytes written (without the NUL), or
// kBase64DecodeFailed, writing nothing, when 3 bytes per group plus the NUL exceed `capacity`,
// when `capacity` is 0, `out` is null or `text` is longer than kBase64MaxInput.
std::uint16_t Base64_Decode(std::string_view text, std::uint8_t* out, std::size_t capacity);

// Encodes `length` bytes into 4 * ceil(length / 3) characters (padded with "="), without a
// terminator. Returns the number of characters, or -1, writing nothing, when `length` exceeds
// kBase64MaxInput or `capacity` is smaller than the encoded size.
int Base64_Encode(const std::uint8_t* data, std::size_t length, char* out, std::size_t capacity);

// Encodes the bytes of `text`, without a terminator. Fails with -1, writing nothing, when
// 4n - 8 * floor(n / 3) > capacity - 1 for n = text length (that is: the encoded size plus one,
// or plus five when n mod 3 is 2), when `capacity` is 0 or `text` exceeds kBase64MaxInput.
int Base64_EncodeString(std::string_view text, char* out, std::size_t capacity);
