// The bit-stream reader: a small plain-function object that reads bit fields most significant
// bit first through a 32-bit cache, from a linear buffer or from a ring that is filled piece by
// piece, optionally dropping JPEG byte stuffing (a 0x00 after 0xFF). The picture-size detectors
// and the MPEG-4 video header reader read through it.
//
// Bounds: every byte is fetched through one accessor that reads a byte outside the attached
// input as zero. The cache always holds four bytes, so near the end of the input its window
// reaches past the last byte; those bytes read as zero instead of touching memory beyond the
// input. The availability checks of the moving operations keep what they consume inside the
// input.
#pragma once

#include <cstddef>
#include <cstdint>

struct BitReader;

// Results of the operations that can fail.
inline constexpr int kBitReaderOk = 0;
inline constexpr int kBitReaderFailed = -1;

// The low 24 bits of a creation record's tag.
inline constexpr std::uint32_t kBitReaderTag = 5;

// Reader modes.
inline constexpr std::uint32_t kBitReaderLinearStuffed = 1;  // linear input, JPEG byte stuffing
inline constexpr std::uint32_t kBitReaderRingStuffed = 2;    // ring input, JPEG byte stuffing
inline constexpr std::uint32_t kBitReaderLinear = 3;         // linear input, plain
inline constexpr std::uint32_t kBitReaderRing = 4;           // ring input, plain

// Asks for more input after an operation found too few bytes. Returns 0 when it did what it
// could (in the ring modes: appended bytes with BitReader_Write), anything else to give up.
using BitReaderRefillFn = int (*)(BitReader* reader, void* userData, void* userData2);
// The lock pair around appends to the ring; each gets and returns an opaque token.
using BitReaderLockFn = void* (*)(void* token);

struct BitReaderCreateInfo {
    std::uint32_t tag;         // low 24 bits must be kBitReaderTag
    std::uint32_t ringSize;    // ring modes: a power of two; 0 or a power of two otherwise
    std::uint32_t maxRefills;  // ring modes: refill calls one operation may make
    void* userData;
    void* userData2;
    std::uint32_t mode;        // kBitReader*
    BitReaderRefillFn refill;  // null: a refill that does nothing
    BitReaderLockFn lock;      // null: returns its argument
    BitReaderLockFn unlock;    // null: returns its argument
    void* memory;              // caller memory of BitReader_ContextSize bytes, or null
};

// The eleven operations of a mode; the BitReader_* functions below call through it.
struct BitReaderOps {
    int (*attach)(BitReader* r, const std::uint8_t* data, std::uint32_t length);
    int (*prime)(BitReader* r);
    int (*align)(BitReader* r);
    int (*skipBits)(BitReader* r, std::uint32_t count);
    int (*skipBytes)(BitReader* r, std::uint32_t count);
    int (*getBits)(BitReader* r, std::uint32_t count, std::uint32_t* window);
    std::uint32_t (*peekBits)(const BitReader* r);
    std::uint32_t (*peekStartWord)(const BitReader* r);
    int (*readBytes)(BitReader* r, std::uint8_t* out, std::uint32_t count);
    int (*write)(BitReader* r, const std::uint8_t* data, std::uint32_t length);
    std::uint32_t (*peekFilled)(const BitReader* r);
};

// The reader's context. Positions count input bytes from the start of the attached input
// (linear modes) or from the first byte ever appended (ring modes).
struct BitReader {
    std::uint32_t available;      // input bytes present
    std::uint32_t consumed;       // bytes shifted out of the cache's front since priming
    std::uint32_t writePosition;  // linear: the input length; ring: bytes appended so far
    std::uint32_t readPosition;   // the next input byte to load into the cache
    std::uint32_t bitOffset;      // 0 to 7: bits of the cache's first byte already read
    std::int32_t lookAhead;       // -1 until primed; then 0 (linear) or 4 (ring)
    std::uint32_t cache;          // the next four bytes, first byte in the high bits
    std::uint32_t ringMask;       // ring size - 1
    std::uint32_t maxRefills;
    std::uint32_t maxRefillsCopy;
    void* memoryToFree;  // own allocation, null in caller memory
    void* userData;
    void* userData2;
    std::uint8_t externalMemory;
    std::uint8_t needsPriming;
    BitReaderRefillFn refill;
    BitReaderLockFn lock;
    BitReaderLockFn unlock;
    const std::uint8_t* data;  // linear: the attached input; ring: the ring storage
    std::uint8_t* ring;        // ring modes: the storage after the context
    std::uint32_t mode;
    const BitReaderOps* ops;
};

// Bytes of caller memory a reader needs: the context, room to align it, and the ring.
// Returns 0 for a record that BitReader_Create would refuse.
std::size_t BitReader_ContextSize(const BitReaderCreateInfo* info);
int BitReader_Create(BitReader** out, const BitReaderCreateInfo* info);
// Frees the context unless it lives in caller memory; clears *reader.
int BitReader_Destroy(BitReader** reader);

// Attaches a linear input (length bytes at data) and resets the reader; it then needs priming.
// Fails in the ring modes.
int BitReader_Feed(BitReader* reader, const std::uint8_t* data, std::uint32_t length);
// Loads the cache with the first four bytes (once after each Feed).
int BitReader_Prime(BitReader* reader);
// Moves to the next byte boundary (nothing when already on one).
int BitReader_ByteAlign(BitReader* reader);
// Moves count bits on; fails, moving nothing, when that would consume bytes beyond the input.
int BitReader_SkipBits(BitReader* reader, std::uint32_t count);
// Moves count whole bytes on from the cache's first byte; the bit offset and stuffing are not
// looked at.
int BitReader_SkipBytes(BitReader* reader, std::uint32_t count);
// Plain modes: *window = the 32 bits from the current bit on (the caller takes the top count
// bits), then moves count bits on. Fails, moving nothing, when those count bits are not all in
// the input. The stuffed modes have no such operation and always fail.
int BitReader_GetBits(BitReader* reader, std::uint32_t count, std::uint32_t* window);
// Stuffed modes: the 16 bits from the bit offset on, in the low half. Plain modes: the 32 bits
// from the current bit on.
std::uint32_t BitReader_PeekBits(const BitReader* reader);
// Stuffed modes: the cache's upper 16 bits. Plain modes: the cache, shifted left by 8 when the
// bit offset is not 0 or the cache's first byte is 0x7F (a stuffing byte before a start code).
std::uint32_t BitReader_PeekStartWord(const BitReader* reader);
// Copies count bytes from the cache's first byte on, then moves count bytes on.
int BitReader_ReadBytes(BitReader* reader, std::uint8_t* out, std::uint32_t count);
// Ring modes: appends length bytes under the lock pair; fails when they do not fit the free
// part of the ring. Linear modes: fails.
int BitReader_Write(BitReader* reader, const std::uint8_t* data, std::uint32_t length);
// Plain modes: the window of BitReader_PeekBits with ones below it. Stuffed modes: all ones.
std::uint32_t BitReader_PeekFilled(const BitReader* reader);
