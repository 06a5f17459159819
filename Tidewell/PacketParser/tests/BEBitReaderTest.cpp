/*
 * Checks a big-endian bit reader over exact-size buffers. Init loads a 32-bit cache, Peek shows it
 * shifted left by the bit offset, and Skip moves the offset and shifts whole bytes in. A refused
 * Skip returns -1 and leaves the view as it was.
 */
#include "BEBitReader.h"

#include "CodecTestSupport.h"

#include <gtest/gtest.h>

namespace {

const std::vector<std::uint8_t> kBytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

TEST(BEBitReader, StartsAtTheGivenByte) {
    const ExactBuffer bytes(kBytes);
    BEBitReader r{};
    BEBitReader_Init(&r, bytes.data(), 2, bytes.size());
    EXPECT_EQ(BEBitReader_Peek(&r), 0x33445566u);
    EXPECT_EQ(r.readPosition, 6u);
    EXPECT_EQ(r.end, 8u);
}

TEST(BEBitReader, SkipOfTwentyFourAtBitOffsetSevenShiftsThreeBytes) {
    const ExactBuffer bytes(kBytes);
    BEBitReader r{};
    BEBitReader_Init(&r, bytes.data(), 0, bytes.size());
    ASSERT_EQ(BEBitReader_Skip(&r, 7), 0);
    EXPECT_EQ(r.bitOffset, 7u);
    EXPECT_EQ(r.readPosition, 4u);
    // 7 + 24 = 31 bits: three whole bytes enter the cache and the offset stays 7, so the read
    // position goes from 4 to 7.
    ASSERT_EQ(BEBitReader_Skip(&r, 24), 0);
    EXPECT_EQ(r.bitOffset, 7u);
    EXPECT_EQ(r.readPosition, 7u);
    EXPECT_EQ(r.cache, 0x44556677u);
    EXPECT_EQ(BEBitReader_Peek(&r), 0x44556677u << 7);
}

TEST(BEBitReader, StopsBeforeTheLastByteAndNeverLoadsPastTheEnd) {
    const ExactBuffer bytes(std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3});
    BEBitReader r{};
    BEBitReader_Init(&r, bytes.data(), 0, bytes.size());
    EXPECT_EQ(BEBitReader_Peek(&r), 0xA1B2C300u);  // the fourth byte reads as zero
    ASSERT_EQ(BEBitReader_Skip(&r, 16), 0);
    EXPECT_EQ(BEBitReader_Peek(&r), 0xC3000000u);
    EXPECT_EQ(BEBitReader_Skip(&r, 8), -1);  // would cross the last byte
    EXPECT_EQ(BEBitReader_Peek(&r), 0xC3000000u);
    // 16 + 7 = 23 of the 24 bits can be skipped; the last one can be peeked but not passed.
    ASSERT_EQ(BEBitReader_Skip(&r, 7), 0);  // within the byte
    EXPECT_EQ(BEBitReader_Skip(&r, 1), -1);
}

TEST(BEBitReader, StartBeyondTheEndReadsZeros) {
    const ExactBuffer bytes(kBytes);
    BEBitReader r{};
    BEBitReader_Init(&r, bytes.data(), 7, bytes.size());
    EXPECT_EQ(BEBitReader_Peek(&r), 0x88000000u);
    EXPECT_EQ(BEBitReader_Skip(&r, 8), -1);
    BEBitReader_Init(&r, bytes.data(), 100, bytes.size());
    EXPECT_EQ(BEBitReader_Peek(&r), 0u);
}

}  // namespace
