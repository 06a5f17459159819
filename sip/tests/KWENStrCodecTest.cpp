/*
 * Checks the codec through its return value, the in-and-out capacity and the text's length and
 * characters. The text is never compared with a fixed string, because encoding the same input
 * again gives another result.
 */
#include "KWENStrCodec.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

std::string encode(const std::string& input) {
    char out[128];
    int capacity = sizeof out;
    const std::uint32_t n = KWENStrCodec_Encode(reinterpret_cast<const unsigned char*>(input.data()),
                                                static_cast<int>(input.size()), out, &capacity);
    EXPECT_LT(n, sizeof out);
    return std::string(out, std::strlen(out));
}

TEST(KWENStrCodec, SixCharactersPerStartedGroupOfThreeAndAClosingOne) {
    for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 6u, 7u, 10u, 20u}) {
        SCOPED_TRACE(length);
        const std::string input = std::string("12345678901234567890").substr(0, length);
        const std::string out = encode(input);
        // A started group counts as a whole one: 7 bytes make (7 + 2) / 3 = 3 groups, so 18
        // characters plus the closing one, 19. Empty input still gives that one character.
        EXPECT_EQ(out.size(), 6 * ((length + 2) / 3) + 1);
        for (char c : out) {
            EXPECT_TRUE(std::isgraph(static_cast<unsigned char>(c))) << static_cast<int>(c);
        }
    }
}

TEST(KWENStrCodec, TooSmallACapacityGivesTheRequiredSize) {
    const unsigned char input[] = "1234567";  // 7 bytes: three groups
    char out[21];
    // The text of 19 characters needs a 20th byte for its NUL, so 19 is one short and capacity
    // comes back as 20.
    int capacity = 19;
    EXPECT_EQ(KWENStrCodec_Encode(input, 7, out, &capacity), KWENSTRCODEC_NO_ROOM);
    EXPECT_EQ(capacity, 20);
    capacity = 20;
    EXPECT_EQ(KWENStrCodec_Encode(input, 7, out, &capacity), 19u);
    EXPECT_EQ(out[19], '\0');
    EXPECT_EQ(KWENStrCodec_Encode(input, 7, nullptr, &capacity), KWENSTRCODEC_INVALID_ARGUMENT);
}

TEST(KWENStrCodec, TwoCallsOnTheSameInputDiffer) {
    const std::string session = "1734170000";
    std::string previous = encode(session);
    for (int i = 0; i < 20; ++i) {
        const std::string next = encode(session);
        EXPECT_NE(next, previous);
        previous = next;
    }
}

}  // namespace
