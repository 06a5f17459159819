/*
 * Checks how a ByteBuffer grows, shrinks, zero-fills and refuses impossible lengths. The fixture
 * gives each test a freshly initialised buffer and resets it afterwards, so tests may stop at a
 * failed assertion without releasing it. Many checks read the capacity field directly, which ties
 * them to the exact growth policy and not just to the stored bytes.
 */
#include "ByteBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace {

class ByteBufferTest : public ::testing::Test {
protected:
    void SetUp() override { ByteBuffer_Init(&buf); }
    void TearDown() override { ByteBuffer_Reset(&buf); }
    ByteBuffer buf{};
};

TEST_F(ByteBufferTest, FirstAllocationIsExactThenGrowsByAtLeastTheStep) {
    const std::uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(ByteBuffer_Append(&buf, ten, 10), kByteBufferOk);
    EXPECT_EQ(buf.capacity, 10);
    const std::uint8_t one = 11;
    ASSERT_EQ(ByteBuffer_Append(&buf, &one, 1), kByteBufferOk);
    // One byte more than the 10 held is needed, but growth adds at least 1024: 10 + 1024 = 1034.
    EXPECT_EQ(buf.capacity, 1034);
    ASSERT_EQ(ByteBuffer_Length(&buf), 11u);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(ByteBuffer_Data(&buf)[i], i + 1);
    }
}

// The need, 100 + 5000 = 5100, exceeds 100 + 1024 = 1124, so the capacity becomes the need itself.
// Bytes 99 and 100 straddle the seam between the two appends and show that the old content
// survived the move.
TEST_F(ByteBufferTest, AppendNeedingMoreThanStepGrowsToExactlyTheNeed) {
    std::vector<std::uint8_t> chunk(100, 0xAB);
    ASSERT_EQ(ByteBuffer_Append(&buf, chunk.data(), 100), kByteBufferOk);
    std::vector<std::uint8_t> big(5000, 0xCD);
    ASSERT_EQ(ByteBuffer_Append(&buf, big.data(), 5000), kByteBufferOk);
    EXPECT_EQ(buf.capacity, 5100);
    EXPECT_EQ(ByteBuffer_Data(&buf)[99], 0xAB);
    EXPECT_EQ(ByteBuffer_Data(&buf)[100], 0xCD);
    EXPECT_EQ(ByteBuffer_Data(&buf)[5099], 0xCD);
}

TEST_F(ByteBufferTest, GrowthIsGeometricSoManySmallAppendsReallocateRarely) {
    const std::uint8_t byte = 0x5A;
    int growths = 0;
    std::int32_t lastCapacity = 0;
    for (int i = 0; i < 1'000'000; ++i) {
        ASSERT_EQ(ByteBuffer_Append(&buf, &byte, 1), kByteBufferOk);
        // A changed capacity is taken as the sign of a reallocation; the first allocation counts
        // as one too.
        if (buf.capacity != lastCapacity) {
            ++growths;
            lastCapacity = buf.capacity;
        }
    }
    EXPECT_EQ(ByteBuffer_Length(&buf), 1'000'000u);
    // Linear growth by 1024 would take about a thousand reallocations here.
    EXPECT_LT(growths, 40);
}

// Resizing to zero must drop the capacity as well. If the 300 bytes were kept, the append of 7
// would fit in them and the capacity would not read 7.
TEST_F(ByteBufferTest, ResizeToZeroFreesAndNextAppendIsExactAgain) {
    const std::uint8_t bytes[300] = {};
    ASSERT_EQ(ByteBuffer_Append(&buf, bytes, 300), kByteBufferOk);
    ASSERT_EQ(ByteBuffer_Resize(&buf, 0), kByteBufferOk);
    EXPECT_EQ(ByteBuffer_Data(&buf), nullptr);
    EXPECT_EQ(buf.capacity, 0);
    ASSERT_EQ(ByteBuffer_Append(&buf, bytes, 7), kByteBufferOk);
    EXPECT_EQ(buf.capacity, 7);
}

TEST_F(ByteBufferTest, ShrinkThenRegrowWithinCapacityYieldsZeros) {
    std::vector<std::uint8_t> ff(64, 0xFF);
    ASSERT_EQ(ByteBuffer_Append(&buf, ff.data(), 64), kByteBufferOk);
    ASSERT_EQ(ByteBuffer_Resize(&buf, 8), kByteBufferOk);
    // Shrinking keeps the allocation, so the old 0xFF bytes could still lie behind the new length.
    // Growing back must clear bytes 8 to 63, or stale data would reappear.
    EXPECT_EQ(buf.capacity, 64);
    ASSERT_EQ(ByteBuffer_Resize(&buf, 64), kByteBufferOk);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ByteBuffer_Data(&buf)[i], 0xFF);
    }
    for (int i = 8; i < 64; ++i) {
        EXPECT_EQ(ByteBuffer_Data(&buf)[i], 0) << i;
    }
    // Growth past the capacity zeroes the new part too.
    ASSERT_EQ(ByteBuffer_Resize(&buf, 2000), kByteBufferOk);
    for (int i = 64; i < 2000; ++i) {
        ASSERT_EQ(ByteBuffer_Data(&buf)[i], 0) << i;
    }
}

TEST_F(ByteBufferTest, OverflowingLengthsFailAndChangeNothing) {
    const std::uint8_t bytes[16] = {1, 2, 3};
    ASSERT_EQ(ByteBuffer_Append(&buf, bytes, 16), kByteBufferOk);
    // A member-wise copy that keeps the data pointer, so the checks below also notice a
    // reallocation. The append that follows asks for 16 + 0xFFFFFFFC bytes, which wraps to 12 in
    // 32 bits and would look like a shorter buffer.
    const ByteBuffer before = buf;
    // length + count wraps 32 bits: must fail, not shrink the buffer and write past it.
    EXPECT_EQ(ByteBuffer_Append(&buf, bytes, std::numeric_limits<std::uint32_t>::max() - 3), kByteBufferFailed);
    // A length the signed capacity cannot hold.
    EXPECT_EQ(ByteBuffer_Resize(&buf, 0x80000000u), kByteBufferFailed);
    EXPECT_EQ(buf.data, before.data);
    EXPECT_EQ(buf.length, before.length);
    EXPECT_EQ(buf.capacity, before.capacity);
    EXPECT_EQ(ByteBuffer_Data(&buf)[2], 3);
}

}  // namespace
