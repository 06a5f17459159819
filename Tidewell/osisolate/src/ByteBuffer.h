// A growable byte array for bytes accumulated piece by piece until a message or table is whole
// (HTTP texts, parser extension buffers, parameter-set collections). A plain record with free
// functions. Bytes between an old and a new length are always zero.
#pragma once

#include <cstddef>
#include <cstdint>

struct ByteBuffer {
    std::uint8_t* data;     // null exactly while capacity is 0
    std::uint32_t length;   // bytes in use, never above capacity
    std::int32_t capacity;  // bytes allocated
    std::int32_t growStep;  // least growth when the buffer must grow
};

inline constexpr std::int32_t kByteBufferGrowStep = 1024;

// Results of the functions that can fail.
inline constexpr int kByteBufferOk = 0;
inline constexpr int kByteBufferFailed = -1;

void ByteBuffer_Init(ByteBuffer* buffer);
// Frees the bytes; the record itself is left as it is (call Init or Reset before reuse).
void ByteBuffer_Free(ByteBuffer* buffer);
std::uint32_t ByteBuffer_Length(const ByteBuffer* buffer);
std::uint8_t* ByteBuffer_Data(const ByteBuffer* buffer);

// Sets the length. Growth past the capacity is geometric (at least the grow step, at least
// doubling), so appending N bytes piece by piece costs O(N). Fails, changing nothing, when the
// length would not fit the capacity field or memory runs out.
int ByteBuffer_Resize(ByteBuffer* buffer, std::uint32_t newLength);

// Resize to length + count, then copy count bytes to the old end. Fails, changing nothing, when
// length + count overflows or memory runs out.
int ByteBuffer_Append(ByteBuffer* buffer, const void* source, std::uint32_t count);

void ByteBuffer_Reset(ByteBuffer* buffer);
