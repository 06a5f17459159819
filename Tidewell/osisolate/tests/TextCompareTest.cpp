#include "TextCompare.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

TEST(TextCompare, EqualsAndStartsWith) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equals;
        bool startsWith;  // a starts with b
    };
    const Case cases[] = {
        {"Content-Length", "content-length", true, true},
        {"DIGEST", "Digest", true, true},
        {"Digest realm", "digest", false, true},
        {"dig", "digest", false, false},
        {"", "", true, true},
        {"abc", "", false, true},
        {"[", "{", false, false},  // 0x5B and 0x7B differ by 0x20 but are no letters
        {"@", "`", false, false},
        {"\xC4", "\xE4", false, false},  // Latin-1 letters are not protocol text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(QNTR::Text_EqualsNoCase(c.a, c.b), c.equals);
        EXPECT_EQ(QNTR::Text_EqualsNoCase(c.b, c.a), c.equals);
        EXPECT_EQ(QNTR::Text_StartsWithNoCase(c.a, c.b), c.startsWith);
    }
}

TEST(TextCompare, Find) {
    struct Case {
        std::string_view text;
        std::string_view key;
        std::size_t from;
        std::size_t at;
    };
    constexpr std::size_t npos = std::string_view::npos;
    const Case cases[] = {
        {"a=rtpmap:96 h264/90000", "H264/", 0, 12},
        {"a=rtpmap:96 h264/90000", "H264/", 12, 12},
        {"a=rtpmap:96 h264/90000", "H264/", 13, npos},
        {"MPEG4-GENERIC/ and mpeg4-generic/", "mpeg4-generic/", 1, 19},
        {"H26", "H264", 0, npos},
        {"H264", "h264", 0, 0},
        {"H264", "h264", 5, npos},  // from past the end
        {"H264", "", 0, npos},
        {"", "", 0, npos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.key));
        EXPECT_EQ(QNTR::Text_FindNoCase(c.text, c.key, c.from), c.at);
    }
}

TEST(TextCompare, HexDigitValueInEitherCaseAndNothingElse) {
    // Every byte: the sixteen digits of each case have their values, everything else is -1 (the
    // letters just past 'f', the characters either side of the ranges, bytes with the top bit set).
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        int expected = -1;
        if (byte >= '0' && byte <= '9') {
            expected = byte - '0';
        } else if (byte >= 'a' && byte <= 'f') {
            expected = byte - 'a' + 10;
        } else if (byte >= 'A' && byte <= 'F') {
            expected = byte - 'A' + 10;
        }
        EXPECT_EQ(QNTR::Text_HexDigitValue(c), expected) << "byte " << byte;
    }
    static_assert(QNTR::Text_HexDigitValue('F') == 15 && QNTR::Text_HexDigitValue('g') == -1);
}

TEST(TextCompare, TheLocaleDoesNotChangeTheAnswer) {
    // The application runs under the user's locale; a Turkish one lower-cases 'I' differently.
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    for (const char* locale : {"tr_TR.ISO-8859-9", "tr_TR.UTF-8", "de_DE.ISO-8859-1", "C.UTF-8"}) {
        if (std::setlocale(LC_CTYPE, locale) == nullptr) {
            continue;
        }
        SCOPED_TRACE(locale);
        EXPECT_TRUE(QNTR::Text_EqualsNoCase("SIP", "sip"));
        EXPECT_FALSE(QNTR::Text_EqualsNoCase("\xC4", "\xE4"));
    }
    std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
