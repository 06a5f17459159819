/*
 * Resize does the sizing work: Append calls it and then copies into the gained space, while Init
 * and Reset set the record to its empty state. Storage comes from the C heap, and nothing here
 * locks, so callers sharing a buffer must serialize their calls.
 */
#include "ByteBuffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
// Capacity is stored in a signed 32-bit field, so this bound keeps the casts below from turning
// negative.
constexpr std::uint32_t kMaxCapacity = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
}

void ByteBuffer_Init(ByteBuffer* buffer) {
    buffer->data = nullptr;
    buffer->length = 0;
    buffer->capacity = 0;
    buffer->growStep = kByteBufferGrowStep;
}

void ByteBuffer_Free(ByteBuffer* buffer) {
    std::free(buffer->data);
    buffer->data = nullptr;
}

std::uint32_t ByteBuffer_Length(const ByteBuffer* buffer) { return buffer->length; }

std::uint8_t* ByteBuffer_Data(const ByteBuffer* buffer) { return buffer->data; }

int ByteBuffer_Resize(ByteBuffer* buffer, std::uint32_t newLength) {
    if (newLength == 0) {
        std::free(buffer->data);
        buffer->data = nullptr;
        buffer->length = 0;
        buffer->capacity = 0;
        return kByteBufferOk;
    }
    if (newLength > kMaxCapacity) {
        return kByteBufferFailed;
    }
    // The first allocation is exact, without the grow step: a first resize to 10 gives capacity
    // 10, already zeroed by calloc.
    if (buffer->data == nullptr) {
        auto* bytes = static_cast<std::uint8_t*>(std::calloc(newLength, 1));
        if (bytes == nullptr) {
            return kByteBufferFailed;
        }
        buffer->data = bytes;
        buffer->capacity = static_cast<std::int32_t>(newLength);
        buffer->length = newLength;
        return kByteBufferOk;
    }
    const auto capacity = static_cast<std::uint32_t>(buffer->capacity);
    if (newLength > capacity) {
        // Computed in 64 bits so that doubling cannot wrap. With step 1024, capacity 10 grows to
        // 1034, and capacity 3000 to 6000 because doubling beats 4024.
        const std::uint64_t step = buffer->growStep > 0 ? static_cast<std::uint64_t>(buffer->growStep) : 0u;
        std::uint64_t grown = capacity + step;
        if (grown < 2ull * capacity) {
            grown = 2ull * capacity;
        }
        if (grown < newLength) {
            grown = newLength;
        }
        if (grown > kMaxCapacity) {
            grown = kMaxCapacity;
        }
        auto* bytes = static_cast<std::uint8_t*>(std::realloc(buffer->data, grown));
        // The old block stays valid and owned by the record when realloc fails.
        if (bytes == nullptr) {
            return kByteBufferFailed;
        }
        buffer->data = bytes;
        buffer->capacity = static_cast<std::int32_t>(grown);
    }
    // Shrinking leaves old bytes in place, so growing again within the capacity must clear them
    // too.
    if (newLength > buffer->length) {
        std::memset(buffer->data + buffer->length, 0, newLength - buffer->length);
    }
    buffer->length = newLength;
    return kByteBufferOk;
}

int ByteBuffer_Append(ByteBuffer* buffer, const void* source, std::uint32_t count) {
    const std::uint32_t oldLength = buffer->length;
    // Tested by subtraction, since the sum itself could wrap to a small length.
    if (count > std::numeric_limits<std::uint32_t>::max() - oldLength) {
        return kByteBufferFailed;
    }
    if (count == 0) {
        return kByteBufferOk;
    }
    if (ByteBuffer_Resize(buffer, oldLength + count) != kByteBufferOk) {
        return kByteBufferFailed;
    }
    std::memcpy(buffer->data + oldLength, source, count);
    return kByteBufferOk;
}

void ByteBuffer_Reset(ByteBuffer* buffer) {
    std::free(buffer->data);
    ByteBuffer_Init(buffer);
}
