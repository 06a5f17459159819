// The big-endian bit reader: the smallest reader of bit fields, most significant bit first,
// through a 32-bit cache over a byte buffer of known length. The component stream parser of
// the Velk protocol reads its headers with it.
//
// Bounds: bytes at or past the end read as zero, so the cache never loads from beyond the
// buffer, and a skip that would consume the last byte or more fails.
#pragma once

#include <cstdint>

struct BEBitReader {
    const std::uint8_t* data;
    std::uint32_t bitOffset;     // 0 to 7
    std::uint32_t readPosition;  // index of the next byte to load
    std::uint32_t end;           // the buffer's length
    std::uint32_t cache;         // first byte in the high bits
};

// Starts reading at byte `start` of the `length` bytes at data.
void BEBitReader_Init(BEBitReader* reader, const std::uint8_t* data, std::uint32_t start, std::uint32_t length);
// Moves count bits on. Returns 0, or -1 (moving nothing) when the bytes it would cross reach
// the end of the buffer.
int BEBitReader_Skip(BEBitReader* reader, std::uint32_t count);
// The 32 bits from the current bit on.
std::uint32_t BEBitReader_Peek(const BEBitReader* reader);
