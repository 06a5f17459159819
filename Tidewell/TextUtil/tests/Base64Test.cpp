/*
 * Checks the Base64 functions against the output of the base64 command and against tables of fixed
 * results. The comparison test encodes the bytes, compares the text, then decodes the command's
 * text back to the bytes. The table tests cover padding, exact capacities and refusals, with
 * filler bytes around or in the output to show what was written.
 */
#include "Base64.h"

#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ToolCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

// The short texts and the three long binary inputs cover each remainder of the length modulo 3,
// since that decides the padding. The other rows add zero bytes, high bytes and the full range of
// byte values.
std::vector<ToolCase> toolCases() {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) {
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    return {
        {"empty", {}},
        {"f", tooltest::bytesOf("f")},
        {"fo", tooltest::bytesOf("fo")},
        {"foo", tooltest::bytesOf("foo")},
        {"foob", tooltest::bytesOf("foob")},
        {"fooba", tooltest::bytesOf("fooba")},
        {"foobar", tooltest::bytesOf("foobar")},
        {"one zero byte", {0x00}},
        {"one high byte", {0xFF}},
        {"two-byte tail", {0xFF, 0xFE}},
        {"three bytes across the sign bit", {0x00, 0x80, 0xFF}},
        {"every byte value", all},
        {"binary, no tail", tooltest::bytesOf(999, 1)},
        {"binary, 1-byte tail", tooltest::bytesOf(1000, 2)},
        {"binary, 2-byte tail", tooltest::bytesOf(1001, 3)},
        // 65532 characters: the longest text the decoder takes is 65535 characters.
        {"largest decodable input", tooltest::bytesOf(49149, 4)},
    };
}

TEST(Base64, EncodeAndDecodeAgreeWithTheSystemTool) {
    for (const ToolCase& c : toolCases()) {
        SCOPED_TRACE(c.name);
        const std::string expected = tooltest::runOnBytes("base64 -w0", c.bytes);
        // The buffer has exactly the encoded size, with no place for a terminator, so the test
        // also shows that an exact fit is accepted.
        std::string encoded((c.bytes.size() + 2) / 3 * 4, '\0');
        const int written = Base64_Encode(c.bytes.data(), c.bytes.size(), encoded.data(), encoded.size());
        ASSERT_EQ(written, static_cast<int>(encoded.size()));
        EXPECT_EQ(encoded, expected);

        // Room for three bytes per group and the terminator, as the decoder asks.
        const std::size_t capacity = expected.size() / 4 * 3 + 1;
        auto decoded = std::make_unique<std::uint8_t[]>(capacity);
        // The decoder gets the command's text rather than the encoder's, so a mistake shared by
        // both functions could not cancel itself out.
        const std::uint16_t count = Base64_Decode(expected, decoded.get(), capacity);
        ASSERT_EQ(count, c.bytes.size());
        EXPECT_EQ(std::vector<std::uint8_t>(decoded.get(), decoded.get() + count), c.bytes);
        EXPECT_EQ(decoded[count], 0) << "terminator after the bytes";
    }
}

TEST(Base64, EncodeStringAgreesWithTheSystemTool) {
    for (const char* text : {"", "a", "ab", "abc", "admin:secret", "user name:p@ss:with colon"}) {
        SCOPED_TRACE(text);
        // The longest text has 25 bytes, which encode to 36 characters and ask for a capacity of
        // 37, so 64 is enough for each row.
        char out[64];
        const int written = Base64_EncodeString(text, out, sizeof out);
        ASSERT_GE(written, 0);
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(written)),
                  tooltest::runOnBytes("base64 -w0", tooltest::bytesOf(text)));
    }
}

// One decoder call and its outcome; `capacity` is the value passed in and includes the place for
// the NUL.
struct DecodeCase {
    const char* name;
    std::string text;
    std::size_t capacity;
    std::uint16_t result;
    std::string bytes;  // expected when the result is not a failure
};

TEST(Base64, DecodeGroupsPaddingAndCapacity) {
    // In the last row "Q" is 16 and "*" counts as 0, so the byte is 16 << 2 = 64, which is "@".
    // The two-group row is one short: six bytes and the NUL need 7.
    const DecodeCase cases[] = {
        {"two pads give one byte", "QQ==", 4, 1, "A"},
        {"one pad gives two bytes", "QUI=", 4, 2, "AB"},
        {"no pad gives three bytes", "QUJD", 4, 3, "ABC"},
        {"4k+3 characters: the last three are ignored", "QUJDREU", 4, 3, "ABC"},
        {"4k+1 characters: the last one is ignored", "QUJDR", 4, 3, "ABC"},
        {"empty text decodes to nothing", "", 1, 0, ""},
        {"one group needs room for three bytes and the NUL", "QUJD", 3, kBase64DecodeFailed, ""},
        {"capacity 0 fails", "QUJD", 0, kBase64DecodeFailed, ""},
        {"capacity 0 fails even for no text", "", 0, kBase64DecodeFailed, ""},
        {"two groups in room for one", "QUJDREVG", 6, kBase64DecodeFailed, ""},
        {"characters outside the alphabet count as 0", "Q*==", 4, 1, "@"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The output area followed by a guard area that must stay untouched.
        std::vector<std::uint8_t> area(c.capacity + 8, 0xAA);
        // The guard area keeps the vector non-empty even at capacity 0, so those rows are refused
        // for their capacity and not for a null pointer.
        const std::uint16_t result = Base64_Decode(c.text, area.data(), c.capacity);
        EXPECT_EQ(result, c.result);
        if (result == kBase64DecodeFailed) {
            for (const std::uint8_t b : area) {
                EXPECT_EQ(b, 0xAA) << "a failed decode writes nothing";
            }
        } else {
            EXPECT_EQ(std::string(area.begin(), area.begin() + result), c.bytes);
            EXPECT_EQ(area[result], 0);
            // This is the first byte past the stated capacity, so a write that ran on by one would
            // show here.
            EXPECT_EQ(area[c.capacity], 0xAA);
        }
    }
}

TEST(Base64, DecodeRefusesNullOutputAndOversizedText) {
    EXPECT_EQ(Base64_Decode("QUJD", nullptr, 16), kBase64DecodeFailed);
    // The text has 65536 characters, one over the limit. The output of 70000 bytes is more than
    // the 49153 its groups would need, so the length alone causes the refusal.
    const std::string huge(kBase64MaxInput + 1, 'A');
    std::vector<std::uint8_t> out(70000);
    EXPECT_EQ(Base64_Decode(huge, out.data(), out.size()), kBase64DecodeFailed);
}

TEST(Base64, EncodeChecksItsCapacityAndLength) {
    const std::uint8_t three[3] = {1, 2, 3};
    char out[8];
    // "#" is not in the Base64 alphabet, so a character written by the encoder cannot be mistaken
    // for the filler.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(Base64_Encode(three, 3, out, 3), -1);
    EXPECT_EQ(out[0], '#') << "nothing written on failure";
    EXPECT_EQ(Base64_Encode(three, 3, out, 4), 4);
    EXPECT_EQ(Base64_Encode(three, 1, out, 4), 4);
    // The byte 1 splits into the values 0 and 16, "A" and "Q". With the byte 2 after it, the third
    // value is 2 << 2 = 8, "I".
    EXPECT_EQ(std::string(out, 4), "AQ==");
    EXPECT_EQ(Base64_Encode(three, 2, out, 4), 4);
    EXPECT_EQ(std::string(out, 4), "AQI=");
    EXPECT_EQ(Base64_Encode(three, 0, out, 0), 0);
    const std::vector<std::uint8_t> largest = tooltest::bytesOf(kBase64MaxInput, 5);
    // 65535 bytes are 21845 full groups, and 21845 * 4 = 87380 characters.
    std::vector<char> big(87380);
    ASSERT_EQ(Base64_Encode(largest.data(), largest.size(), big.data(), big.size()), 87380);
    EXPECT_EQ(std::string(big.data(), big.size()), tooltest::runOnBytes("base64 -w0", largest));
    const std::vector<std::uint8_t> tooLong(kBase64MaxInput + 1, 0);
    // One byte more would encode to 87384 characters, which fit in 100000, so the failure comes
    // from the length limit.
    big.resize(100000);
    EXPECT_EQ(Base64_Encode(tooLong.data(), tooLong.size(), big.data(), big.size()), -1);
}

TEST(Base64, EncodeStringSizeCheck) {
    struct Case {
        const char* text;
        std::size_t capacity;
        int result;
    };
    // The rows sit on both sides of each limit: a text of 1 or 3 bytes gives 4 and needs a
    // capacity of 5, one of 2 bytes gives 8 and needs 9, and an empty text needs 1.
    const Case cases[] = {
        {"ab", 8, -1},  // a 2-byte text asks for 9 although it encodes to 4
        {"ab", 9, 4},   {"a", 4, -1},  {"a", 5, 4},
        {"abc", 4, -1}, {"abc", 5, 4}, {"", 0, -1},  // capacity 0 never passes
        {"", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.capacity));
        // The four extra bytes make out[0] readable and the pointer non-null even when the stated
        // capacity is 0.
        std::vector<char> out(c.capacity + 4, '#');
        EXPECT_EQ(Base64_EncodeString(c.text, out.data(), c.capacity), c.result);
        if (c.result < 0) {
            EXPECT_EQ(out[0], '#');
        }
    }
}

}  // namespace
