/*
 * Reads bits, most significant first, through a 32-bit cache, from either a buffer the caller
 * attaches or a ring filled by writes. Each mode has a table of functions, and the public
 * functions check their pointers and call through it. A reader must be primed before it is read,
 * and again after a new buffer is attached. From then on readPosition stays four bytes ahead of
 * consumed, and in the plain modes consumed is the input position of the cache's front byte.
 */
#include "BitReader.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

bool isRing(const BitReader* r) { return r->mode == kBitReaderRingStuffed || r->mode == kBitReaderRing; }

bool isStuffed(const BitReader* r) { return r->mode == kBitReaderLinearStuffed || r->mode == kBitReaderRingStuffed; }

// Whether input byte `pos` is present. In a ring a byte stays present from its append until
// the front of the cache has passed it (appends never overwrite bytes not yet consumed).
bool present(const BitReader* r, std::uint64_t pos) { return pos < r->writePosition; }

// Input byte `pos`, or 0 for a byte outside the input.
std::uint8_t byteAt(const BitReader* r, std::uint64_t pos) {
    if (!present(r, pos)) {
        return 0;
    }
    const auto index = static_cast<std::uint32_t>(pos);
    // Positions count from the start of the input and do not wrap; only the index is masked. In a
    // ring of 16 bytes, position 18 is slot 2.
    return isRing(r) ? r->ring[index & r->ringMask] : r->data[index];
}

std::uint32_t fourBytesAt(const BitReader* r, std::uint64_t pos) {
    return (std::uint32_t{byteAt(r, pos)} << 24) | (std::uint32_t{byteAt(r, pos + 1)} << 16) |
           (std::uint32_t{byteAt(r, pos + 2)} << 8) | std::uint32_t{byteAt(r, pos + 3)};
}

// Makes sure `needed` input bytes (plus the ring's look-ahead) are present. A linear reader
// cannot get more: it tells the refill callback once and fails. A ring reader asks the refill
// callback up to the configured number of times.
bool ensure(BitReader* r, std::uint64_t needed) {
    // Still -1 before priming, which sets it to 4 for a ring. The extra four bytes are those the
    // cache holds from the new front byte on.
    if (r->lookAhead > 0) {
        needed += static_cast<std::uint32_t>(r->lookAhead);
    }
    // Both sides are totals since the start of the input, not amounts left to read.
    if (r->available >= needed) {
        return true;
    }
    if (!isRing(r)) {
        r->refill(r, r->userData, r->userData2);
        return false;
    }
    // A refill that returns 0 without adding enough still uses up one try, and with maxRefills at
    // 0 the callback is not called.
    for (std::uint32_t i = 0; i < r->maxRefills; ++i) {
        if (r->refill(r, r->userData, r->userData2) != 0) {
            return false;
        }
        if (r->available >= needed) {
            return true;
        }
    }
    return false;
}

// Shifts the byte at the read position into the cache; a stuffed reader also steps over the
// 0x00 that follows an 0xFF.
void shiftIn(BitReader* r) {
    const std::uint8_t byte = byteAt(r, r->readPosition);
    r->cache = (r->cache << 8) | byte;
    ++r->readPosition;
    ++r->consumed;
    // From FF 00 12 the cache receives FF and then 12. A 0x00 that has not arrived yet cannot be
    // stepped over here, which is why opSkipBits asks for two bytes in reserve.
    if (isStuffed(r) && byte == 0xFF && present(r, r->readPosition) && byteAt(r, r->readPosition) == 0x00) {
        ++r->readPosition;
        ++r->consumed;
    }
}

int refillNothing(BitReader*, void*, void*) { return 0; }

void* passToken(void* token) { return token; }

// ---- operations shared by all modes ----

int opPrime(BitReader* r) {
    if (!r->needsPriming) {
        return kBitReaderOk;
    }
    // Only a ring waits for four bytes; a shorter linear buffer is primed with zeros in the
    // missing places. lookAhead has to be set after this check, or the first load would wait for
    // eight bytes.
    if (isRing(r) && !ensure(r, std::uint64_t{r->readPosition} + 4)) {
        return kBitReaderFailed;
    }
    r->cache = fourBytesAt(r, r->readPosition);
    r->readPosition += 4;
    if (r->lookAhead == -1) {
        r->lookAhead = isRing(r) ? 4 : 0;
    }
    r->needsPriming = 0;
    return kBitReaderOk;
}

int opAlign(BitReader* r) {
    if (r->bitOffset == 0) {
        return kBitReaderOk;
    }
    if (!ensure(r, std::uint64_t{r->consumed} + 1)) {
        return kBitReaderFailed;
    }
    shiftIn(r);
    r->bitOffset = 0;
    return kBitReaderOk;
}

int opSkipBits(BitReader* r, std::uint32_t count) {
    // At offset 6 a skip of 13 gives 19: two whole bytes to shift in and a new offset of 3. The
    // sum is 64 bits wide so that a huge count cannot wrap.
    const std::uint64_t s = std::uint64_t{r->bitOffset} + count;
    const std::uint64_t bytes = s / 8;
    if (bytes > 0) {
        // A stuffed reader keeps two bytes in hand for a stuffing pair at the end of its window.
        const std::uint64_t reserve = isStuffed(r) ? 2 : 0;
        // Comes before any shift, so a failed skip leaves the position unchanged. A move within
        // the front byte needs no new input and no check.
        if (!ensure(r, std::uint64_t{r->consumed} + bytes + reserve)) {
            return kBitReaderFailed;
        }
        for (std::uint64_t i = 0; i < bytes; ++i) {
            shiftIn(r);
        }
    }
    r->bitOffset = static_cast<std::uint32_t>(s % 8);
    return kBitReaderOk;
}

// Jumps over raw input, so a stuffing 0x00 counts like any other byte, and the bit offset is kept.
// The cache is reloaded from four bytes before readPosition, which is the new front byte.
int opSkipBytes(BitReader* r, std::uint32_t count) {
    if (!ensure(r, std::uint64_t{r->consumed} + count)) {
        return kBitReaderFailed;
    }
    r->readPosition += count;
    r->consumed += count;
    r->cache = fourBytesAt(r, std::uint64_t{r->readPosition} - 4);
    return kBitReaderOk;
}

int opReadBytes(BitReader* r, std::uint8_t* out, std::uint32_t count) {
    if (!ensure(r, std::uint64_t{r->consumed} + count)) {
        return kBitReaderFailed;
    }
    // Copies whole raw bytes from consumed on and ignores the bit offset, so after a partial read
    // the first byte still includes the bits already used. Align first to begin at the next byte.
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i] = byteAt(r, std::uint64_t{r->consumed} + i);
    }
    return opSkipBytes(r, count);
}

// ---- operations that differ between modes ----

int attachLinear(BitReader* r, const std::uint8_t* data, std::uint32_t length) {
    // Only the pointer is kept, so the buffer must stay valid for as long as it is read.
    r->data = data;
    r->available = length;
    r->writePosition = length;
    r->readPosition = 0;
    r->consumed = 0;
    r->bitOffset = 0;
    r->cache = 0;
    r->lookAhead = -1;
    r->needsPriming = 1;
    return kBitReaderOk;
}

int attachRing(BitReader*, const std::uint8_t*, std::uint32_t) { return kBitReaderFailed; }

int getBitsPlain(BitReader* r, std::uint32_t count, std::uint32_t* window) {
    if (count > 32) {
        return kBitReaderFailed;
    }
    // Every bit handed out must be an input bit, not the zero fill past the end.
    const std::uint64_t endBit = std::uint64_t{r->consumed} * 8 + r->bitOffset + count;
    // With consumed 2, offset 3 and count 10, the last bit is number 29 and four bytes must be
    // present; the skip below would ask for only three.
    if (!ensure(r, (endBit + 7) / 8)) {
        return kBitReaderFailed;
    }
    // Taken before the skip, which changes the cache. The requested bits are at the top, so a
    // caller wanting a number from 1 to 31 bits shifts right by 32 - count.
    const std::uint32_t value = r->cache << r->bitOffset;
    if (opSkipBits(r, count) != kBitReaderOk) {
        return kBitReaderFailed;
    }
    *window = value;
    return kBitReaderOk;
}

int getBitsStuffed(BitReader*, std::uint32_t, std::uint32_t*) { return kBitReaderFailed; }

std::uint32_t peekBitsPlain(const BitReader* r) { return r->cache << r->bitOffset; }

std::uint32_t peekBitsStuffed(const BitReader* r) { return (r->cache << r->bitOffset) >> 16; }

std::uint32_t peekStartWordPlain(const BitReader* r) {
    // In the middle of a byte the word starts at the next byte. A front byte of 0x7F is passed
    // over too: a cache of 7F 12 34 56 gives 0x12345600.
    if (r->bitOffset != 0 || (r->cache >> 24) == 0x7F) {
        return r->cache << 8;
    }
    return r->cache;
}

std::uint32_t peekStartWordStuffed(const BitReader* r) { return r->cache >> 16; }

int writeLinear(BitReader*, const std::uint8_t*, std::uint32_t) { return kBitReaderFailed; }

int writeRing(BitReader* r, const std::uint8_t* data, std::uint32_t length) {
    const std::uint64_t ringSize = std::uint64_t{r->ringMask} + 1;
    // Room comes back only as consumed advances. With a ring of 16, 20 bytes written and 10
    // consumed, 10 are still held and 6 more fit; a longer write is refused whole. The second test
    // below keeps the 32-bit positions from wrapping.
    const std::uint64_t unconsumed = std::uint64_t{r->writePosition} - r->consumed;
    if (unconsumed + length > ringSize || std::uint64_t{r->writePosition} + length > UINT32_MAX) {
        return kBitReaderFailed;
    }
    void* token = r->lock(r->userData2);
    for (std::uint32_t i = 0; i < length; ++i) {
        r->ring[(r->writePosition + i) & r->ringMask] = data[i];
    }
    r->writePosition += length;
    r->available = r->writePosition;
    r->unlock(token);
    return kBitReaderOk;
}

std::uint32_t peekFilledPlain(const BitReader* r) {
    const std::uint32_t b = r->bitOffset;
    // The shift leaves bitOffset zeros at the low end, and the mask turns them into ones: at
    // offset 3 it is 7, at offset 0 it is 0.
    return (r->cache << b) | ((1u << b) - 1);
}

std::uint32_t peekFilledStuffed(const BitReader*) { return 0xFFFFFFFFu; }

// Entries are matched by position. Several share a signature, such as attach and write or the
// three peeks, so a swapped pair would still compile.
constexpr BitReaderOps kLinearStuffedOps{attachLinear, opPrime,        opAlign,          opSkipBits,
                                         opSkipBytes,  getBitsStuffed, peekBitsStuffed,  peekStartWordStuffed,
                                         opReadBytes,  writeLinear,    peekFilledStuffed};
constexpr BitReaderOps kRingStuffedOps{attachRing,  opPrime,        opAlign,          opSkipBits,
                                       opSkipBytes, getBitsStuffed, peekBitsStuffed,  peekStartWordStuffed,
                                       opReadBytes, writeRing,      peekFilledStuffed};
constexpr BitReaderOps kLinearOps{attachLinear, opPrime,      opAlign,        opSkipBits,
                                  opSkipBytes,  getBitsPlain, peekBitsPlain,  peekStartWordPlain,
                                  opReadBytes,  writeLinear,  peekFilledPlain};
constexpr BitReaderOps kRingOps{attachRing,  opPrime,      opAlign,        opSkipBits,
                                opSkipBytes, getBitsPlain, peekBitsPlain,  peekStartWordPlain,
                                opReadBytes, writeRing,    peekFilledPlain};

const BitReaderOps* opsFor(std::uint32_t mode) {
    switch (mode) {
    case kBitReaderLinearStuffed:
        return &kLinearStuffedOps;
    case kBitReaderRingStuffed:
        return &kRingStuffedOps;
    case kBitReaderLinear:
        return &kLinearOps;
    case kBitReaderRing:
        return &kRingOps;
    default:
        return nullptr;
    }
}

bool ringMode(std::uint32_t mode) { return mode == kBitReaderRingStuffed || mode == kBitReaderRing; }

bool validRecord(const BitReaderCreateInfo* info) {
    if (info == nullptr || (info->tag & 0xFFFFFFu) != kBitReaderTag) {
        return false;
    }
    // Masking an index needs a power of two: 64 & 63 is 0, while 48 & 47 is 32 and is refused. A
    // size of 0 passes here, and the last check rejects it for rings.
    if ((info->ringSize & (info->ringSize - 1)) != 0) {
        return false;
    }
    // A ring must at least hold the cache's four bytes.
    return !ringMode(info->mode) || info->ringSize >= 4;
}

}  // namespace

std::size_t BitReader_ContextSize(const BitReaderCreateInfo* info) {
    if (!validRecord(info)) {
        return 0;
    }
    // The alignof - 1 spare bytes let the reader move up to an aligned address wherever the
    // caller's memory begins.
    return sizeof(BitReader) + alignof(BitReader) - 1 + (ringMode(info->mode) ? info->ringSize : 0);
}

// Memory supplied by the caller must hold at least BitReader_ContextSize bytes, and that many are
// zeroed. The out pointer is written only on success.
int BitReader_Create(BitReader** out, const BitReaderCreateInfo* info) {
    if (out == nullptr || !validRecord(info)) {
        return kBitReaderFailed;
    }
    const BitReaderOps* ops = opsFor(info->mode);
    if (ops == nullptr) {
        return kBitReaderFailed;
    }
    const std::size_t size = BitReader_ContextSize(info);
    void* raw = nullptr;
    void* own = nullptr;
    if (info->memory != nullptr) {
        std::memset(info->memory, 0, size);
        raw = info->memory;
    } else {
        own = std::calloc(1, size);
        if (own == nullptr) {
            return kBitReaderFailed;
        }
        raw = own;
    }
    std::size_t space = size;
    void* place = std::align(alignof(BitReader), sizeof(BitReader), raw, space);
    auto* r = new (place) BitReader{};
    r->ops = ops;
    r->mode = info->mode;
    r->externalMemory = info->memory != nullptr ? 1 : 0;
    // The block as calloc returned it, kept for free because the reader itself may be placed
    // further in.
    r->memoryToFree = own;
    r->lookAhead = -1;
    r->ringMask = info->ringSize - 1;
    r->maxRefills = info->maxRefills;
    r->maxRefillsCopy = info->maxRefills;
    r->userData = info->userData;
    r->userData2 = info->userData2;
    r->refill = info->refill != nullptr ? info->refill : refillNothing;
    r->lock = info->lock != nullptr ? info->lock : passToken;
    r->unlock = info->unlock != nullptr ? info->unlock : passToken;
    r->needsPriming = 1;
    if (ringMode(info->mode)) {
        r->ring = reinterpret_cast<std::uint8_t*>(r + 1);
        r->data = r->ring;
    }
    *out = r;
    return kBitReaderOk;
}

int BitReader_Destroy(BitReader** reader) {
    if (reader == nullptr || *reader == nullptr) {
        return kBitReaderOk;
    }
    BitReader* r = *reader;
    // Memory supplied by the caller is left to the caller. Clearing the pointer afterwards turns a
    // second call into a no-op.
    if (!r->externalMemory) {
        std::free(r->memoryToFree);
    }
    *reader = nullptr;
    return kBitReaderOk;
}

int BitReader_Feed(BitReader* reader, const std::uint8_t* data, std::uint32_t length) {
    if (reader == nullptr || (data == nullptr && length != 0)) {
        return kBitReaderFailed;
    }
    return reader->ops->attach(reader, data, length);
}

int BitReader_Prime(BitReader* reader) { return reader != nullptr ? reader->ops->prime(reader) : kBitReaderFailed; }

int BitReader_ByteAlign(BitReader* reader) { return reader != nullptr ? reader->ops->align(reader) : kBitReaderFailed; }

int BitReader_SkipBits(BitReader* reader, std::uint32_t count) {
    return reader != nullptr ? reader->ops->skipBits(reader, count) : kBitReaderFailed;
}

int BitReader_SkipBytes(BitReader* reader, std::uint32_t count) {
    return reader != nullptr ? reader->ops->skipBytes(reader, count) : kBitReaderFailed;
}

int BitReader_GetBits(BitReader* reader, std::uint32_t count, std::uint32_t* window) {
    if (reader == nullptr || window == nullptr) {
        return kBitReaderFailed;
    }
    return reader->ops->getBits(reader, count, window);
}

std::uint32_t BitReader_PeekBits(const BitReader* reader) {
    return reader != nullptr ? reader->ops->peekBits(reader) : 0;
}

std::uint32_t BitReader_PeekStartWord(const BitReader* reader) {
    return reader != nullptr ? reader->ops->peekStartWord(reader) : 0;
}

int BitReader_ReadBytes(BitReader* reader, std::uint8_t* out, std::uint32_t count) {
    if (reader == nullptr || (out == nullptr && count != 0)) {
        return kBitReaderFailed;
    }
    return reader->ops->readBytes(reader, out, count);
}

// For a ring, a refill callback can deliver its bytes through this call: it raises available,
// which ensure tests again once the callback returns 0.
int BitReader_Write(BitReader* reader, const std::uint8_t* data, std::uint32_t length) {
    if (reader == nullptr || (data == nullptr && length != 0)) {
        return kBitReaderFailed;
    }
    return reader->ops->write(reader, data, length);
}

std::uint32_t BitReader_PeekFilled(const BitReader* reader) {
    return reader != nullptr ? reader->ops->peekFilled(reader) : 0;
}
