/*
 * Decodes hand-made RTP packets and compares the returned state and the header fields with a
 * table. NotDecoded must leave the header as it was, FixedOnly must have filled the fixed fields,
 * and Checked must also have located the payload. A second test follows the offsets through a
 * packet that has both a CSRC and an extension.
 */
#include "RTPHeader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using QNTR::e_RTPHeaderState;

// What one decode leaves behind: the state, and the fields a later layer reads.
TEST(RTPHeaderDecode, StatesAndFields) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> packet;
        e_RTPHeaderState state;
        std::uint16_t sequence;       // 0x7777: the header was left as it was
        std::uint32_t payloadOffset;  // Checked only
        std::uint32_t payloadLength;
    };
    // Twelve bytes: version 2, payload type 96 (0x60), sequence 0x1234, timestamp 0x1000 and SSRC
    // 0x01020304. The field checks in the loop rely on these values, so every case that decodes is
    // built from them.
    const std::vector<std::uint8_t> fixed = {0x80, 0x60, 0x12, 0x34, 0, 0, 0x10, 0, 1, 2, 3, 4};
    // Replaces the first byte, which holds the version, the padding and extension bits and the
    // CSRC count, and appends what follows the fixed header. 0xB1 is version 2 with padding,
    // extension and one CSRC.
    auto with = [&fixed](std::uint8_t first, std::vector<std::uint8_t> rest) {
        std::vector<std::uint8_t> p = fixed;
        p[0] = first;
        p.insert(p.end(), rest.begin(), rest.end());
        return p;
    };
    // In the case with CSRC, extension and padding the payload starts at 12 + 4 (one CSRC) + 4
    // (extension header) + 4 (one word of data) = 24. The packet has 28 bytes and its last byte
    // says 2 are padding, so 28 - 24 - 2 = 2 remain. The two datagram cases stand on either side
    // of the limit: 12 + (max - 11) is one byte too many, 12 + (max - 12) is exactly the maximum.
    const Case cases[] = {
        {"empty", {}, e_RTPHeaderState::NotDecoded, 0x7777, 0, 0},
        {"eleven bytes", std::vector<std::uint8_t>(fixed.begin(), fixed.end() - 1), e_RTPHeaderState::NotDecoded,
         0x7777, 0, 0},
        {"fixed header, no payload", fixed, e_RTPHeaderState::Checked, 0x1234, 12, 0},
        {"payload", with(0x80, {0x41, 0x9A}), e_RTPHeaderState::Checked, 0x1234, 12, 2},
        {"CSRC, extension, padding", with(0xB1, {9, 9, 9, 9, 0x70, 0x70, 0, 1, 1, 2, 3, 4, 0x41, 0x9A, 0, 2}),
         e_RTPHeaderState::Checked, 0x1234, 24, 2},
        {"CSRC list past the end", with(0x8F, {0x41, 0x9A}), e_RTPHeaderState::FixedOnly, 0x1234, 0, 0},
        {"extension header cut", with(0x90, {0x70, 0x70, 0}), e_RTPHeaderState::FixedOnly, 0x1234, 0, 0},
        {"extension data past the end", with(0x90, {0x70, 0x70, 0, 2, 1, 2, 3, 4}), e_RTPHeaderState::FixedOnly, 0x1234,
         0, 0},
        {"padding longer than the payload", with(0xA0, {0x41, 3}), e_RTPHeaderState::FixedOnly, 0x1234, 0, 0},
        {"padding bit with no payload", with(0xA0, {}), e_RTPHeaderState::FixedOnly, 0x1234, 0, 0},
        {"padding is the whole payload", with(0xA0, {0, 0, 3}), e_RTPHeaderState::Checked, 0x1234, 12, 0},
        {"longer than a datagram", with(0x80, std::vector<std::uint8_t>(QNTR::kRTPMaxPacketSize - 11)),
         e_RTPHeaderState::FixedOnly, 0x1234, 0, 0},
        {"the longest datagram", with(0x80, std::vector<std::uint8_t>(QNTR::kRTPMaxPacketSize - 12)),
         e_RTPHeaderState::Checked, 0x1234, 12, QNTR::kRTPMaxPacketSize - 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the packet's bytes on the heap: a read past the end is an ASan error.
        std::vector<std::uint8_t> bytes = c.packet;
        bytes.shrink_to_fit();
        QNTR::t_RTPHeader header{};
        // Start values that the packets do not produce: 0x7777 must survive NotDecoded, and 99
        // must be overwritten when the state is Checked.
        header.sequence = 0x7777;
        header.payloadOffset = 99;
        const e_RTPHeaderState state = QNTR::RTPHeader_Decode(bytes, &header);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(header.sequence, c.sequence);
        if (state != e_RTPHeaderState::NotDecoded) {
            EXPECT_EQ(header.timestamp, 0x1000u);
            EXPECT_EQ(header.ssrc, 0x01020304u);
            EXPECT_EQ(header.payloadType, 96);
            EXPECT_EQ(header.version, 2);
        }
        if (state == e_RTPHeaderState::Checked) {
            EXPECT_EQ(header.payloadOffset, c.payloadOffset);
            EXPECT_EQ(header.payloadLength, c.payloadLength);
        }
    }
}

TEST(RTPHeaderDecode, ExtensionIsLocated) {
    // The CSRC ends at 16, the extension header takes 16 to 19, and its length of one word gives 4
    // bytes of data at 20. The payload is the last of the 25 bytes, at 24. 0xE0 is the marker bit
    // together with type 96.
    const std::vector<std::uint8_t> packet = {0x91, 0xE0, 0, 1, 0,    0,    0, 2, 0, 0, 0, 3,  // X, 1 CSRC, marker
                                              9,    9,    9, 9, 0xAB, 0xCD, 0, 1, 1, 2, 3, 4, 0x65};
    QNTR::t_RTPHeader header{};
    ASSERT_EQ(QNTR::RTPHeader_Decode(packet, &header), e_RTPHeaderState::Checked);
    EXPECT_EQ(header.marker, 1);
    EXPECT_EQ(header.extension, 1);
    EXPECT_EQ(header.csrcCount, 1);
    EXPECT_EQ(header.extensionProfile, 0xABCD);
    EXPECT_EQ(header.extensionOffset, 20u);
    EXPECT_EQ(header.extensionLength, 4u);
    EXPECT_EQ(header.payloadOffset, 24u);
    EXPECT_EQ(header.payloadLength, 1u);
}

}  // namespace
