/*
 * Checks how DataPacket_WalkTLV splits bytes into tag-length-value items and how
 * DataPacket_WriteTLVItem makes them. The walk helper runs the walker over an exact-size copy of
 * the bytes, with record as the visitor and a Walk as its context, and returns the items as Seen
 * values. The tests compare or count these items, since the walker returns 0 whether it reaches
 * the end, meets a malformed item or is stopped.
 */
#include "DataPacket.h"

#include "FrameHeaderTestUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using frameheader::test::ExactBuffer;

// One visited item. length counts value bytes, while size counts the input bytes the item takes
// up: 10 02 AA BB has length 2 and size 4.
struct Seen {
    std::uint32_t tag;
    std::uint32_t length;
    std::uint8_t bitOffset;
    std::uint32_t size;
    Bytes value;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{tag " << s.tag << ", length " << s.length << ", offset " << int(s.bitOffset) << ", size " << s.size
               << ", value " << frameheader::test::toHex(s.value) << "}";
}

struct Walk {
    std::vector<Seen> items;
    std::size_t stopAfter = 0;  // 0: never stop
};

// The value is copied because the buffer in walk is gone when the items are compared. The stop
// test follows the push, so the item that triggers the stop is in the list.
int record(const DataPacket_TLVItem& item, void* context) {
    auto* walk = static_cast<Walk*>(context);
    walk->items.push_back(
        {item.tag, item.length, item.bitOffset, item.size, Bytes(item.value, item.value + item.length)});
    return walk->stopAfter != 0 && walk->items.size() >= walk->stopAfter ? 1 : 0;
}

std::vector<Seen> walk(const Bytes& bytes, std::size_t stopAfter = 0) {
    ExactBuffer buffer(bytes);  // a read past the end is an ASan report
    Walk w;
    w.stopAfter = stopAfter;
    EXPECT_EQ(DataPacket_WalkTLV(buffer.data(), buffer.size(), record, &w), 0);
    return w.items;
}

TEST(DataPacketTLV, ItemForms) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<Seen> expected;
    };
    Bytes longValue{0x05, 0x81, 0x80};
    longValue.insert(longValue.end(), 128, 0xAB);
    // E3 is 111 0001 1 in bits: tag 1 and a single value bit, returned as the top bit, 80. In C3
    // A5 the low four bits of C3 are tag 3, the top three bits of A5 are offset 5, and its low
    // five bits move up by three to give 28. In 07 C0 10 00 the first item is one byte long, so C0
    // is read again as the start of the next item.
    const Case cases[] = {
        {"one byte, bit set", {0xE3}, {{1, 1, 7, 1, {0x80}}}},
        {"one byte, tag 15, bit clear", {0xFE}, {{15, 1, 7, 1, {0x00}}}},
        {"two bytes", {0xD5, 0x42}, {{5, 1, 0, 2, {0x42}}}},
        {"two bytes, shifted", {0xC3, 0xA5}, {{3, 1, 5, 2, {0x28}}}},
        {"BER tag and length", {0x10, 0x02, 0xAA, 0xBB}, {{16, 2, 0, 4, {0xAA, 0xBB}}}},
        {"long BER tag", {0x82, 0x01, 0x2C, 0x01, 0xFF}, {{300, 1, 0, 5, {0xFF}}}},
        {"BER tag 0x80 is 0", {0x80, 0x01, 0xAA}, {{0, 1, 0, 3, {0xAA}}}},
        {"long BER length", longValue, {{5, 128, 0, 131, Bytes(128, 0xAB)}}},
        {"value starting at its length byte", {0x07, 0xC9, 0xEE}, {{7, 1, 2, 2, {0xC9}}, {7, 1, 7, 1, {0x00}}}},
        {"length byte with no value ends the item before it",
         {0x07, 0xC0, 0x10, 0x00},
         {{7, 0, 0, 1, {}}, {0, 1, 0, 2, {0x80}}}},
        {"counted length", {0x07, 0xE6, 0x00, 0x02, 0x11, 0x22}, {{7, 2, 1, 6, {0x11, 0x22}}}},
        {"counted length of no bytes", {0x07, 0xE0, 0xE3}, {{7, 0, 0, 2, {}}, {1, 1, 7, 1, {0x80}}}},
        {"several in a row",
         {0xE3, 0xD5, 0x42, 0x10, 0x01, 0x99},
         {{1, 1, 7, 1, {0x80}}, {5, 1, 0, 2, {0x42}}, {16, 1, 0, 3, {0x99}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walk(c.bytes), c.expected);
    }
}

TEST(DataPacketTLV, MalformedItemEndsTheWalkAfterTheItemsBeforeIt) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t seen;
    };
    // E3 is a complete item, so the rows beginning with it show that earlier items are kept. In
    // the two rows above 32 bits, 01 00 00 00 00 cut to 32 bits would become 0 and wrongly give a
    // valid item.
    const Case cases[] = {
        {"two-byte form cut", {0xE3, 0xD5}, 1},
        {"shifted form cut", {0xE3, 0xC5}, 1},
        {"tag with nothing after it", {0xE3, 0x10}, 1},
        {"BER length beyond the bytes", {0xE3, 0x10, 0x05, 0xAA}, 1},
        {"BER tag bytes beyond the bytes", {0xE3, 0x83, 0x01}, 1},
        {"BER length bytes beyond the bytes", {0xE3, 0x10, 0x84, 0x00, 0x00}, 1},
        {"tag number above 32 bits", {0x85, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, 0},
        {"length above 32 bits", {0x10, 0x85, 0x01, 0x00, 0x00, 0x00, 0x00}, 0},
        {"counted length bytes beyond", {0x07, 0xE3, 0x00}, 0},
        {"counted length beyond", {0x07, 0xE1, 0x05, 0x00}, 0},
        {"value from the length byte beyond", {0x07, 0xCB, 0xAA}, 0},
        {"huge length", {0xE3, 0x10, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walk(c.bytes).size(), c.seen);
    }
}

TEST(DataPacketTLV, VisitorStopsTheWalk) {
    const Bytes bytes{0xE3, 0xE5, 0xE7};
    EXPECT_EQ(walk(bytes, 2).size(), 2u);
    EXPECT_EQ(walk(bytes).size(), 3u);
}

TEST(DataPacketTLV, NothingToWalk) {
    Walk w;
    EXPECT_EQ(DataPacket_WalkTLV(nullptr, 10, record, &w), 0);
    const std::uint8_t byte = 0xE3;
    EXPECT_EQ(DataPacket_WalkTLV(&byte, 0, record, &w), 0);
    EXPECT_EQ(DataPacket_WalkTLV(&byte, 1, nullptr, &w), 0);
    EXPECT_TRUE(w.items.empty());
}

TEST(DataPacketTLV, WriterItemsReadBack) {
    struct Case {
        std::uint32_t tag;
        std::size_t length;
        std::size_t prefix;  // tag and length bytes the writer uses
    };
    // Numbers up to 127 take one byte, larger ones a count byte plus their own bytes. Tag 300 is
    // 82 01 2C and length 70000 is 83 01 11 70, so the prefix is 3 + 4 = 7.
    for (const Case c : {Case{0, 0, 2}, Case{20, 127, 2}, Case{20, 128, 3}, Case{127, 255, 3}, Case{128, 256, 5},
                         Case{300, 70000, 7}, Case{0xFFFFFFFF, 1, 6}}) {
        SCOPED_TRACE(c.tag);
        Bytes value(c.length);
        for (std::size_t i = 0; i < value.size(); ++i) {
            value[i] = static_cast<std::uint8_t>(i * 7);
        }
        Bytes out(c.prefix + c.length);
        ASSERT_EQ(DataPacket_WriteTLVItem(out.data(), out.size(), c.tag, value.data(), value.size()), out.size());
        EXPECT_EQ(DataPacket_WriteTLVItem(out.data(), out.size() - 1, c.tag, value.data(), value.size()), 0u);
        const std::vector<Seen> items = walk(out);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].tag, c.tag);
        EXPECT_EQ(items[0].value, value);
        EXPECT_EQ(items[0].size, out.size());
    }
    std::uint8_t out[8];
    // A null value is refused when its length is not zero.
    EXPECT_EQ(DataPacket_WriteTLVItem(out, sizeof out, 1, nullptr, 1), 0u);
    EXPECT_EQ(DataPacket_WriteTLVItem(nullptr, 8, 1, out, 1), 0u);
}

}  // namespace
