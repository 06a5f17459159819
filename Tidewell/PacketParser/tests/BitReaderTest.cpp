/*
 * Checks the bit reader in its linear, stuffed and ring modes. A reader is created from a record,
 * given bytes by Feed (linear) or by Write from a refill callback (ring), and primed to load its
 * 32-bit cache; the peeks then look at that cache and the skips and reads move it on. The tests
 * follow the cache, the bit offset and the consumed count to the end of the input, where a move
 * that needs more bytes must fail and leave the position alone.
 */
#include "BitReader.h"

#include "CodecTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Value-initialised, so a test that needs a refill callback, user data or its own memory sets them
// on the returned record.
BitReaderCreateInfo record(std::uint32_t mode, std::uint32_t ringSize = 0) {
    BitReaderCreateInfo info{};
    info.tag = kBitReaderTag;
    info.ringSize = ringSize;
    info.maxRefills = 1;
    info.mode = mode;
    return info;
}

// A linear reader over an exact-size copy of the bytes, primed.
class Linear {
public:
    // EXPECT rather than ASSERT, since ASSERT returns from the function and cannot be used in a
    // constructor.
    Linear(std::uint32_t mode, std::vector<std::uint8_t> bytes) : input_(bytes) {
        const BitReaderCreateInfo info = record(mode);
        EXPECT_EQ(BitReader_Create(&reader_, &info), kBitReaderOk);
        EXPECT_EQ(BitReader_Feed(reader_, input_.data(), input_.size()), kBitReaderOk);
        EXPECT_EQ(BitReader_Prime(reader_), kBitReaderOk);
    }
    // Runs before the members are destroyed, so the input bytes outlive the reader that was fed
    // them.
    ~Linear() { BitReader_Destroy(&reader_); }
    BitReader* operator->() const { return reader_; }
    BitReader* get() const { return reader_; }

private:
    ExactBuffer input_;
    BitReader* reader_ = nullptr;
};

// Each record has one wrong field, so a refusal points at that field. The out pointer must still
// be null after a refusal, leaving the caller nothing to destroy.
TEST(BitReaderCreate, RefusesBadRecords) {
    struct Case {
        const char* name;
        BitReaderCreateInfo info;
    };
    BitReaderCreateInfo wrongTag = record(kBitReaderLinear);
    wrongTag.tag = 4;
    BitReaderCreateInfo ringNotPowerOfTwo = record(kBitReaderRing, 24);
    BitReaderCreateInfo ringEmpty = record(kBitReaderRing, 0);
    const Case cases[] = {
        {"tag", wrongTag},
        {"mode 0", record(0)},
        {"mode 5", record(5)},
        {"ring size not a power of two", ringNotPowerOfTwo},
        {"ring without storage", ringEmpty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitReader* reader = nullptr;
        EXPECT_EQ(BitReader_Create(&reader, &c.info), kBitReaderFailed);
        EXPECT_EQ(reader, nullptr);
    }
    // The tag's high byte is free for the caller.
    BitReaderCreateInfo tagged = record(kBitReaderLinear);
    // The low 24 bits hold 5 and the high byte 7; the wrong tag above differs in the low bits.
    tagged.tag = 0x7000005;
    BitReader* reader = nullptr;
    EXPECT_EQ(BitReader_Create(&reader, &tagged), kBitReaderOk);
    BitReader_Destroy(&reader);
    EXPECT_EQ(reader, nullptr);
}

TEST(BitReaderCreate, LivesInCallerMemoryOfContextSize) {
    for (const std::uint32_t ring : {0u, 64u}) {
        const BitReaderCreateInfo sizing = record(ring != 0 ? kBitReaderRing : kBitReaderLinear, ring);
        const std::size_t size = BitReader_ContextSize(&sizing);
        // The size has to cover the alignment slack as well as the reader and its ring, because
        // the start address below is deliberately odd.
        EXPECT_GE(size, sizeof(BitReader) + ring);
        // An odd start address, with the memory ending exactly after `size` bytes: the reader
        // aligns itself inside what it is given.
        auto block = std::make_unique<std::uint8_t[]>(size + 1);
        std::uint8_t* const exact = block.get() + 1;
        BitReaderCreateInfo info = sizing;
        info.memory = exact;
        BitReader* reader = nullptr;
        ASSERT_EQ(BitReader_Create(&reader, &info), kBitReaderOk);
        // The block still belongs to the unique_ptr: Destroy ends the reader, and the memory is
        // freed when the loop body ends.
        EXPECT_EQ(reader->externalMemory, 1);
        EXPECT_GE(reinterpret_cast<std::uint8_t*>(reader), exact);
        EXPECT_LE(reinterpret_cast<std::uint8_t*>(reader) + sizeof(BitReader) + ring, exact + size);
        if (ring != 0) {
            // All 64 bytes must fit at once, so the ring keeps no slot free to tell full from
            // empty.
            const std::vector<std::uint8_t> bytes(64, 0x5A);
            EXPECT_EQ(BitReader_Write(reader, bytes.data(), 64), kBitReaderOk);  // fills the whole ring
        }
        BitReader_Destroy(&reader);
    }
}

TEST(BitReaderLinear, PrimedCacheAndSkips) {
    Linear r(kBitReaderLinear, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    EXPECT_EQ(BitReader_PeekBits(r.get()), 0x12345678u);
    ASSERT_EQ(BitReader_SkipBits(r.get(), 4), kBitReaderOk);
    // The low four bits are zero, not the top of 0x9A: the peek shifts the cache and does not look
    // at the next byte, so only 28 bits are real here.
    EXPECT_EQ(BitReader_PeekBits(r.get()), 0x23456780u);
    ASSERT_EQ(BitReader_SkipBits(r.get(), 12), kBitReaderOk);
    EXPECT_EQ(BitReader_PeekBits(r.get()), 0x56789ABCu);
    ASSERT_EQ(BitReader_SkipBytes(r.get(), 1), kBitReaderOk);
    EXPECT_EQ(BitReader_PeekBits(r.get()), 0x789ABC00u);  // past the end: zeros, not memory
    std::uint32_t window = 0;
    ASSERT_EQ(BitReader_GetBits(r.get(), 12, &window), kBitReaderOk);
    // GetBits hands back the window from before its move, with the wanted bits at the top; 32 - 12
    // = 20 is the shift that brings them down.
    EXPECT_EQ(window >> 20, 0x789u);
    EXPECT_EQ(r->bitOffset, 4u);
    // The 12 bits took 0x78 and half of 0x9A; aligning drops the other half and puts 0xBC in
    // front.
    ASSERT_EQ(BitReader_ByteAlign(r.get()), kBitReaderOk);
    EXPECT_EQ(BitReader_PeekBits(r.get()), 0xBC000000u);
}

TEST(BitReaderLinear, ConsumesExactlyTheInputAndNoMore) {
    Linear r(kBitReaderLinear, {0xA5, 0x5A, 0xFF});
    // 20 bits are two whole bytes and 4 bits, hence consumed 2 and offset 4. Another 12 would make
    // 32 bits, one byte more than the input has.
    ASSERT_EQ(BitReader_SkipBits(r.get(), 20), kBitReaderOk);
    EXPECT_EQ(BitReader_SkipBits(r.get(), 12), kBitReaderFailed);  // would consume a fourth byte
    EXPECT_EQ(r->bitOffset, 4u);                                   // a failed move changes nothing
    EXPECT_EQ(r->consumed, 2u);
    ASSERT_EQ(BitReader_SkipBits(r.get(), 4), kBitReaderOk);
    EXPECT_EQ(r->consumed, 3u);
    EXPECT_EQ(BitReader_SkipBits(r.get(), 1), kBitReaderOk);  // within the byte no input is needed
    EXPECT_EQ(BitReader_SkipBits(r.get(), 7), kBitReaderFailed);
    EXPECT_EQ(BitReader_SkipBytes(r.get(), 1), kBitReaderFailed);
    // The offset is 1 after the single-bit skip, so aligning would have to consume a fourth byte.
    EXPECT_EQ(BitReader_ByteAlign(r.get()), kBitReaderFailed);
}

TEST(BitReaderLinear, GetBitsRefusesBitsPastTheEnd) {
    Linear r(kBitReaderLinear, {0xF0, 0x0F});
    std::uint32_t window = 0xDEADBEEF;
    // Unlike SkipBits, GetBits counts single bits: 17 are refused where 16 are left, and the
    // caller's window is not written.
    EXPECT_EQ(BitReader_GetBits(r.get(), 17, &window), kBitReaderFailed);
    EXPECT_EQ(window, 0xDEADBEEFu);
    ASSERT_EQ(BitReader_GetBits(r.get(), 16, &window), kBitReaderOk);
    EXPECT_EQ(window >> 16, 0xF00Fu);
    EXPECT_EQ(BitReader_GetBits(r.get(), 1, &window), kBitReaderFailed);
    EXPECT_EQ(BitReader_GetBits(r.get(), 33, &window), kBitReaderFailed);
}

TEST(BitReaderLinear, PeekStartWordStepsOverOneStuffingByte) {
    Linear stuffed(kBitReaderLinear, {0x7F, 0x00, 0x00, 0x01, 0x20});
    // The cache is 7F 00 00 01; dropping 7F shifts it by 8 and leaves zeros below, so the fifth
    // byte, 0x20, does not appear.
    EXPECT_EQ(BitReader_PeekStartWord(stuffed.get()), 0x00000100u);
    Linear plain(kBitReaderLinear, {0x00, 0x00, 0x01, 0x20});
    EXPECT_EQ(BitReader_PeekStartWord(plain.get()), 0x00000120u);
    ASSERT_EQ(BitReader_SkipBits(plain.get(), 3), kBitReaderOk);
    EXPECT_EQ(BitReader_PeekStartWord(plain.get()), 0x00012000u);  // mid-byte: the cache moved by 8
}

TEST(BitReaderLinear, PeekFilledSetsTheBitsBelowTheWindow) {
    Linear r(kBitReaderLinear, {0x80, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(BitReader_PeekFilled(r.get()), 0x80000000u);
    ASSERT_EQ(BitReader_SkipBits(r.get(), 1), kBitReaderOk);
    // The cache shifted left by 1 is zero, and the one vacated low bit is set, giving 1.
    EXPECT_EQ(BitReader_PeekFilled(r.get()), 0x00000001u);
    Linear j(kBitReaderLinearStuffed, {0x80, 0x00, 0x00, 0x00});
    EXPECT_EQ(BitReader_PeekFilled(j.get()), 0xFFFFFFFFu);
}

TEST(BitReaderLinear, ReadBytesCopiesFromTheCacheFront) {
    Linear r(kBitReaderLinear, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(BitReader_SkipBytes(r.get(), 1), kBitReaderOk);
    std::uint8_t out[5] = {};
    ASSERT_EQ(BitReader_ReadBytes(r.get(), out, 4), kBitReaderOk);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{2, 3, 4, 5}));
    // One byte is left. The refused read of two must not take it, or the next read would not find
    // 6.
    EXPECT_EQ(BitReader_ReadBytes(r.get(), out, 2), kBitReaderFailed);
    ASSERT_EQ(BitReader_ReadBytes(r.get(), out, 1), kBitReaderOk);
    EXPECT_EQ(out[0], 6);
}

TEST(BitReaderStuffed, HasNoGetBitsAndPeeksSixteenBits) {
    Linear r(kBitReaderLinearStuffed, {0xFF, 0xD8, 0xFF, 0xE0, 0x00});
    std::uint32_t window = 0;
    EXPECT_EQ(BitReader_GetBits(r.get(), 8, &window), kBitReaderFailed);
    EXPECT_EQ(BitReader_PeekStartWord(r.get()), 0xFFD8u);
    EXPECT_EQ(BitReader_PeekBits(r.get()), 0xFFD8u);
    ASSERT_EQ(BitReader_SkipBits(r.get(), 4), kBitReaderOk);
    // The 16-bit window sits at the low end of the result. Four bits on, it spans the last digit
    // of FF, all of D8 and the first digit of the next FF.
    EXPECT_EQ(BitReader_PeekBits(r.get()), 0xFD8Fu);
}

TEST(BitReaderStuffed, DropsTheZeroAfterFFWhenShiftingIn) {
    // The cache holds AA BB CC DD; shifting in FF 00 11 must give FF then 11.
    Linear r(kBitReaderLinearStuffed, {0xAA, 0xBB, 0xCC, 0xDD, 0xFF, 0x00, 0x11, 0x22, 0x33, 0x44});
    ASSERT_EQ(BitReader_SkipBits(r.get(), 8), kBitReaderOk);
    EXPECT_EQ(r->cache, 0xBBCCDDFFu);
    ASSERT_EQ(BitReader_SkipBits(r.get(), 8), kBitReaderOk);
    EXPECT_EQ(r->cache, 0xCCDDFF11u);
    // One bit and then ByteAlign: the align has to shift in the next byte through the same path as
    // a skip.
    ASSERT_EQ(BitReader_SkipBits(r.get(), 1), kBitReaderOk);
    ASSERT_EQ(BitReader_ByteAlign(r.get()), kBitReaderOk);
    EXPECT_EQ(r->cache, 0xDDFF1122u);
    // It keeps two bytes in hand for a stuffing pair: of the ten input bytes eight can go.
    while (BitReader_SkipBits(r.get(), 8) == kBitReaderOk) {
    }
    EXPECT_EQ(r->consumed, 8u);
}

TEST(BitReaderStuffed, FFAtTheEndIsNotAStuffingPair) {
    Linear r(kBitReaderLinearStuffed, {0x01, 0x02, 0x03, 0x04, 0xFF});
    ASSERT_EQ(BitReader_SkipBits(r.get(), 1), kBitReaderOk);
    // The move loads the final FF with no byte after it to test for a zero, so it enters the cache
    // as data.
    ASSERT_EQ(BitReader_ByteAlign(r.get()), kBitReaderOk);
    EXPECT_EQ(r->cache, 0x020304FFu);
    EXPECT_EQ(r->consumed, 1u);
}

TEST(BitReaderRing, RefusesFeedAndReadsWhatIsWritten) {
    struct Source {
        std::vector<std::uint8_t> bytes;
        std::size_t next = 0;
        int calls = 0;
    } source{{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22}};
    BitReaderCreateInfo info = record(kBitReaderRing, 8);
    // The source is called four times by the second skip, more than this limit, so the limit does
    // not run over the reader's whole life.
    info.maxRefills = 3;
    info.userData = &source;
    // Hands over two bytes a call.
    info.refill = [](BitReader* r, void* user, void*) {
        auto* s = static_cast<Source*>(user);
        ++s->calls;
        if (s->next >= s->bytes.size()) {
            return -1;
        }
        const int result = BitReader_Write(r, s->bytes.data() + s->next, 2);
        s->next += 2;
        return result;
    };
    BitReader* r = nullptr;
    ASSERT_EQ(BitReader_Create(&r, &info), kBitReaderOk);
    const std::uint8_t byte = 0;
    EXPECT_EQ(BitReader_Feed(r, &byte, 1), kBitReaderFailed);
    ASSERT_EQ(BitReader_Prime(r), kBitReaderOk);  // two refills bring the first four bytes
    EXPECT_EQ(source.calls, 2);
    EXPECT_EQ(BitReader_PeekBits(r), 0x12345678u);
    std::uint32_t window = 0;
    // The cache must be full again after the move, so a third call brings bytes 5 and 6.
    ASSERT_EQ(BitReader_GetBits(r, 8, &window), kBitReaderOk);  // needs byte 5 in hand
    EXPECT_EQ(window >> 24, 0x12u);
    EXPECT_EQ(BitReader_PeekBits(r), 0x3456789Au);
    ASSERT_EQ(BitReader_SkipBytes(r, 2), kBitReaderOk);  // one more refill: bytes 7 and 8
    EXPECT_EQ(source.calls, 4);
    EXPECT_EQ(BitReader_PeekBits(r), 0x789ABCDEu);
    // The ring holds 8: with five bytes not yet consumed only 3 more fit.
    const std::uint8_t four[4] = {1, 2, 3, 4};
    // Bytes 4 to 8 are still unread, which leaves 8 - 5 = 3 places; a write of four is refused
    // whole, not cut to three.
    EXPECT_EQ(BitReader_Write(r, four, 4), kBitReaderFailed);
    // The source runs dry: the refill's error ends the skip, which moves nothing.
    EXPECT_EQ(BitReader_SkipBytes(r, 4), kBitReaderFailed);
    EXPECT_EQ(BitReader_PeekBits(r), 0x789ABCDEu);
    BitReader_Destroy(&r);
}

TEST(BitReaderLinear, WriteFailsAndRefillIsToldOnce) {
    int calls = 0;
    BitReaderCreateInfo info = record(kBitReaderLinear);
    info.userData = &calls;
    // Reports success but supplies nothing, so the reader cannot take a zero return as proof that
    // bytes arrived.
    info.refill = [](BitReader*, void* user, void*) {
        ++*static_cast<int*>(user);
        return 0;
    };
    BitReader* r = nullptr;
    ASSERT_EQ(BitReader_Create(&r, &info), kBitReaderOk);
    const std::uint8_t bytes[2] = {1, 2};
    EXPECT_EQ(BitReader_Write(r, bytes, 2), kBitReaderFailed);
    ASSERT_EQ(BitReader_Feed(r, bytes, 2), kBitReaderOk);
    ASSERT_EQ(BitReader_Prime(r), kBitReaderOk);
    EXPECT_EQ(BitReader_SkipBytes(r, 3), kBitReaderFailed);
    // The count covers the whole test: priming with two of four cache bytes did not call the
    // refill, and the failed skip called it once.
    EXPECT_EQ(calls, 1);
    BitReader_Destroy(&r);
}

}  // namespace
