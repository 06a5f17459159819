/*
 * Loads four bytes into a 32-bit cache and shifts in one more for each whole byte skipped; the bit
 * offset within the front byte is applied only when peeking.
 */
#include "BEBitReader.h"

namespace {

std::uint8_t byteAt(const BEBitReader* r, std::uint64_t pos) { return pos < r->end ? r->data[pos] : 0; }

}  // namespace

void BEBitReader_Init(BEBitReader* reader, const std::uint8_t* data, std::uint32_t start, std::uint32_t length) {
    reader->data = data;
    reader->bitOffset = 0;
    reader->end = data != nullptr ? length : 0;
    reader->cache = 0;
    for (std::uint64_t i = 0; i < 4; ++i) {
        reader->cache = (reader->cache << 8) | byteAt(reader, std::uint64_t{start} + i);
    }
    reader->readPosition = start + 4;
}

int BEBitReader_Skip(BEBitReader* reader, std::uint32_t count) {
    const std::uint64_t s = std::uint64_t{reader->bitOffset} + count;
    const std::uint64_t bytes = s / 8;
    if (bytes > 0) {
        // Tested before anything moves. With start 0 and length 8, skipping 7 bytes passes (4 + 7
        // is below 12) and skipping 8 fails.
        if (std::uint64_t{reader->readPosition} + bytes >= std::uint64_t{reader->end} + 4) {
            return -1;
        }
        for (std::uint64_t i = 0; i < bytes; ++i) {
            reader->cache = (reader->cache << 8) | byteAt(reader, reader->readPosition);
            ++reader->readPosition;
        }
    }
    reader->bitOffset = static_cast<std::uint32_t>(s % 8);
    return 0;
}

std::uint32_t BEBitReader_Peek(const BEBitReader* reader) { return reader->cache << reader->bitOffset; }
