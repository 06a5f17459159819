#include "StringCategories.h"

#include <gtest/gtest.h>

#include <platform/Value.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace appcore;
using namespace std::string_literals;
using namespace std::string_view_literals;

struct TextCase {
    std::string text;
    bool expected;
};

template <typename F>
void checkTable(const std::vector<TextCase>& cases, F predicate) {
    for (const auto& c : cases) {
        SCOPED_TRACE("text: \"" + c.text + "\"");
        EXPECT_EQ(predicate(c.text), c.expected);
    }
}

// ---- E-mail addresses.

TEST(EmailValidation, AcceptsOnlyWholeAddressesWithADottedDomain) {
    checkTable({{"user@example.com", true},
                {"first.last+tag@mail.example.co", true},
                {"a_b-c@sub-domain.example.org", true},
                {"UPPER@EXAMPLE.COM", true},
                {"1@2.ab", true},
                {"user@example.c", false},    // final label of one letter
                {"user@localhost", false},    // no dot in the domain
                {"user@example.c0m", false},  // final label letters only
                {"@example.com", false},
                {"user@@example.com", false},
                {"us@er@example.com", false},
                {"user@.example.com", false},
                {"user@example..com", false},
                {"user@example.com.", false},
                {"us er@example.com", false},
                {"user@exa_mple.com", false},
                {"\xc3\xbcser@example.com", false},
                {" user@example.com", false},  // anchored at both ends
                {"user@example.com ", false},
                {"user@example.com\n", false},
                {"user@example.com\0x"s, false},
                {"", false}},
               Validation::isValidEmail);
}

TEST(EmailValidation, LongHostileInputIsRejectedWithoutBlowingUp) {
    // Shapes that make a backtracking matcher recurse per character or retry per split.
    std::string labels;
    for (int i = 0; i < 200000; ++i) {
        labels += "a.";
    }
    EXPECT_FALSE(Validation::isValidEmail("x@" + labels + "1"));
    EXPECT_TRUE(Validation::isValidEmail("x@" + labels + "com"));
    EXPECT_FALSE(Validation::isValidEmail(std::string(500000, 'a')));
    EXPECT_FALSE(Validation::isValidEmail(std::string(500000, 'a') + "@" + std::string(500000, 'b')));
}

// ---- IP addresses, ports, URLs, MAC addresses.

TEST(AddressValidation, FullIPv4OrIPv6PresentationFormsOnly) {
    checkTable({{"192.168.0.1", true},
                {"0.0.0.0", true},
                {"255.255.255.255", true},
                {"fe80::1", true},
                {"::", true},
                {"::ffff:192.168.0.1", true},
                {"2001:db8:0:0:0:0:2:1", true},
                {"192.168.0.300", false},
                {"192.168.1", false},  // shortened forms are not presentation forms
                {"0x7f.0.0.1", false},
                {"192.168.0.1 ", false},
                {" 192.168.0.1", false},
                {"192.168.0.1\0garbage"s, false},  // not a prefix match
                {"fe80::1%eth0", false},
                {"fe80:::1", false},
                {"camera.local", false},
                {"", false}},
               Validation::isValidIPAddress);
}

TEST(PortValidation, LeadingIntegerFromOneTo65535) {
    checkTable({{"1", true},
                {"65535", true},
                {" 8080", true},
                {"\t\n443", true},
                {"+80", true},
                {"80abc", true},
                {"0", false},
                {"65536", false},
                {"", false},
                {"abc", false},
                {"-80", false},
                {"- 80", false},
                {"4294967297", false},            // would read as 1 if cut to 32 bits
                {"18446744073709551617", false},  // would read as 1 if cut to 64 bits
                {"99999999999999999999999999999", false}},
               Validation::isValidPort);
}

TEST(URLValidation, AbsoluteAndRelativeReferences) {
    checkTable({{"http://example.com/path?q=1&r=a%20b#frag", true},
                {"rtsp://user:pa%3Ass@192.168.0.5:554/live/ch0", true},
                {"http://[fe80::1]:80/", true},
                {"http://[v1.fe]/", true},
                {"https://example.com", true},
                {"http://example.com:/", true},  // empty port is allowed
                {"camera.example.com", true},
                {"/relative/path", true},
                {"relative/a:b", true},
                {"//host/path", true},
                {"host:8080", true},  // "host" reads as a scheme
                {"mailto:a@b.c", true},
                {"?query", true},
                {"#fragment", true},
                {"", false},
                {"http://exa mple.com", false},
                {"http://example.com/%zz", false},
                {"http://example.com/%4", false},
                {"http://example.com/%", false},
                {"1abc:foo", false},  // not a scheme, and ":" in the first segment
                {"http://host:80a/", false},
                {"http://[fe80::zz]/", false},
                {"http://[fe80::1/", false},
                {"http://[fe80::1]x/", false},
                {"http://a@b@c/", false},
                {"http://ex\xc3\xa4mple.com", false},
                {"http://host/<x>", false},
                {"http://host/a\0b"s, false},
                {"a b", false}},
               Validation::isValidURL);
}

TEST(MACValidation, TwelveHexDigitsWithoutSeparators) {
    checkTable({{"001122aabbcc", true},
                {"001122AABBCC", true},
                {"00:11:22:aa:bb:cc", false},
                {"00-11-22-aa-bb-cc", false},
                {"001122aabbc", false},
                {"001122aabbccd", false},
                {"001122aabbcg", false},
                {"", false}},
               Validation::isValidMAC);
}

// ---- Device IDs. The valid IDs below were computed by hand from the weights and the table.

TEST(DeviceIDValidation, CheckCharacterAndTrailingN) {
    checkTable({{"A1B2C3D4E5F6G7uN", true},
                {"00000000000000KN", true},
                {"zzzzzzzzzzzzzzGN", true},
                {"QX7Hk2mP9aLw3RgN", true},
                {"A1B2C3D4E5F6G7un", false},   // right check character, "n" not "N"
                {"A1B2C3D4E5F6G7UN", false},   // check character compared with its case
                {"A1B2C3D4E5F6GuN", false},    // 15 characters
                {"A1B2C3D4E5F6G7xuN", false},  // 17 characters
                {"A1B2C3D4E5F6-7uN", false},
                {"A1B2C3D4E5F6G7\xc3N", false},
                {"", false}},
               Validation::isValidDeviceID);
}

TEST(DeviceIDValidation, ChangingOnePayloadCharacterIsCaughtUnlessItCancelsModulo62) {
    const std::string valid = "QX7Hk2mP9aLw3RgN";
    ASSERT_TRUE(Validation::isValidDeviceID(valid));
    const std::string_view alnum = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (std::size_t pos = 0; pos < 14; ++pos) {
        for (char replacement : alnum) {
            if (replacement == valid[pos]) {
                continue;
            }
            std::string changed = valid;
            changed[pos] = replacement;
            const int delta = replacement - valid[pos];
            const bool cancels = (Validation::kDeviceIDWeights[pos] * delta) % 62 == 0;
            SCOPED_TRACE(changed);
            EXPECT_EQ(Validation::isValidDeviceID(changed), cancels);
        }
    }
}

TEST(DeviceIDValidation, CheckCharacterOnlyForAFullPayload) {
    EXPECT_EQ(Validation::deviceIDCheckCharacter("A1B2C3D4E5F6G7"), 'u');
    EXPECT_EQ(Validation::deviceIDCheckCharacter("A1B2C3D4E5F6G"), std::nullopt);
    EXPECT_EQ(Validation::deviceIDCheckCharacter("A1B2C3D4E5F6G7X"), std::nullopt);
    EXPECT_EQ(Validation::deviceIDCheckCharacter("A1B2C3D4E5F6G_"), std::nullopt);
}

// ---- IPv4 numbers and ranges.

TEST(IPv4Numbers, ConvertTakesTheFormsOfInetAtonAndGivesZeroOtherwise) {
    struct Case {
        std::string text;
        std::uint32_t expected;
    };
    const Case cases[] = {{"10.0.0.1", 0x0A000001u},
                          {"255.255.255.255", 0xFFFFFFFFu},
                          {"0.0.0.0", 0},
                          {"10.1", 0x0A000001u},        // shortened
                          {"0x7f.1", 0x7F000001u},      // hexadecimal
                          {"010.0.0.1", 0x08000001u},   // octal
                          {"3232235521", 0xC0A80001u},  // one number
                          {"", 0},
                          {"not an address", 0},
                          {"256.0.0.1", 0},
                          {"10.0.0.1\0x"s, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Validation::convertIpAddress(c.text), c.expected);
    }
}

TEST(IPv4Numbers, RangeIsInclusiveAndUnsigned) {
    struct Case {
        const char* address;
        const char* low;
        const char* high;
        bool expected;
    };
    const Case cases[] = {{"172.31.255.255", "172.16.0.0", "172.31.255.255", true},
                          {"172.16.0.0", "172.16.0.0", "172.31.255.255", true},
                          {"172.20.1.1", "172.16.0.0", "172.31.255.255", true},
                          {"172.32.0.0", "172.16.0.0", "172.31.255.255", false},
                          {"172.15.255.255", "172.16.0.0", "172.31.255.255", false},
                          {"200.1.1.1", "128.0.0.0", "255.255.255.255", true},
                          {"127.0.0.1", "128.0.0.0", "255.255.255.255", false},
                          // A host name counts as 0.0.0.0: never inside a private range.
                          {"camera.example.com", "10.0.0.0", "10.255.255.255", false},
                          {"camera.example.com", "0.0.0.0", "1.0.0.0", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " in " + c.low + ".." + c.high);
        EXPECT_EQ(Validation::ipAddressIsBetween(c.address, c.low, c.high), c.expected);
    }
}

// ---- The tag cutter of the answer parsers.

TEST(TagParser, CutsBetweenTheFirstStartTagAndTheNextEndTag) {
    struct Case {
        std::string text, start, end;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"x<NAME>cam</name>y", "<Name>", "</Name>", "cam"},
        {"<Name></Name>", "<Name>", "</Name>", ""},
        {"<Name>cam", "<Name>", "</Name>", std::nullopt},
        {"no tags here", "<Name>", "</Name>", std::nullopt},
        {"<a>1</a><a>2</a>", "<a>", "</a>", "1"},
        {"<a><a>x</a></a>", "<a>", "</a>", "<a>x"},
        {"</a>x<a>y", "<a>", "</a>", std::nullopt},  // end tag only before the start
        {"<a>y</a>", "", "</a>", std::nullopt},      // empty start tag
        {"<a>y</a>", "<a>", "", std::nullopt},       // empty end tag
        {"var cameraid='42';", "CameraID='", "'", "42"},
        {"text ending in the tag <a>", "<a>", "</a>", std::nullopt},
        {"<a", "<a>", "</a>", std::nullopt},  // text shorter than the tag
        {"", "<a>", "</a>", std::nullopt},
        {"<a>\xc3\x84\0\xff</a>"s, "<A>", "</A>", "\xc3\x84\0\xff"s},  // bytes kept as they are
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(substringBetweenStartTag(c.text, c.start, c.end), c.expected);
    }
}

// ---- Version comparison.

TEST(VersionComparison, ComponentsCompareAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.0", "1.0", 0},    {"1.2", "1.10", -1}, {"1.10", "1.2", 1},
        {"2", "1.9.9", 1},    {"1.9.9", "2", -1},  {"01.2", "1.2", 0},
        {"1.0a", "1.0b", 0},  // letters after the digits ignored
        {"v2", "1", -1},      // no leading digits: 0
        {"", "1", -1},        {"1", "", 1},        {"1.99999999999999999999999", "1.2", 1},  // saturates, no overflow
        {"1.0", "1.0.0", -1}, {"1.0.0", "1.0", 0}, {"1.0.1", "1.0", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compareToVersion(c.a, c.b), c.expected);
    }
}

TEST(VersionComparison, IsNotAntisymmetricSoItIsNoOrdering) {
    // The shorter first version loses, the longer one ties: a sort on this would be undefined.
    EXPECT_EQ(compareToVersion("1.0", "1.0.0"), -1);
    EXPECT_EQ(compareToVersion("1.0.0", "1.0"), 0);
}

TEST(VersionComparison, PredicatesFollowTheComparison) {
    struct Case {
        const char* a;
        const char* b;
        bool older, newer, equal, equalOrOlder, equalOrNewer;
    };
    const Case cases[] = {{"1.0", "1.0.0", true, false, false, true, false},
                          {"1.0.0", "1.0", false, false, true, true, true},
                          {"1.10", "1.2", false, true, false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(isOlderThanVersion(c.a, c.b), c.older);
        EXPECT_EQ(isNewerThanVersion(c.a, c.b), c.newer);
        EXPECT_EQ(isEqualToVersion(c.a, c.b), c.equal);
        EXPECT_EQ(isEqualOrOlderThanVersion(c.a, c.b), c.equalOrOlder);
        EXPECT_EQ(isEqualOrNewerThanVersion(c.a, c.b), c.equalOrNewer);
    }
}

// ---- Safe indexing and date ranges.

TEST(SafeIndex, GivesNothingAtOrPastTheCount) {
    const std::vector<int> numbers{1, 2, 3};
    ASSERT_NE(safeObjectAtIndex(numbers, 2), nullptr);
    EXPECT_EQ(*safeObjectAtIndex(numbers, 2), 3);
    EXPECT_EQ(safeObjectAtIndex(numbers, 3), nullptr);
    EXPECT_EQ(safeObjectAtIndex(numbers, std::numeric_limits<std::size_t>::max()), nullptr);
    EXPECT_EQ(safeObjectAtIndex(std::vector<int>{}, 0), nullptr);
    const platform::Array values{platform::Value(std::string("a"))};
    EXPECT_NE(safeObjectAtIndex(values, 0), nullptr);
    EXPECT_EQ(safeObjectAtIndex(values, 1), nullptr);
}

TEST(DateRange, InclusiveAtBothEnds) {
    using namespace std::chrono;
    const system_clock::time_point start = system_clock::from_time_t(1'700'000'000);
    const system_clock::time_point end = start + hours(1);
    EXPECT_TRUE(isBetweenDate(start, start, end));
    EXPECT_TRUE(isBetweenDate(end, start, end));
    EXPECT_TRUE(isBetweenDate(start + minutes(30), start, end));
    EXPECT_FALSE(isBetweenDate(start - microseconds(1), start, end));
    EXPECT_FALSE(isBetweenDate(end + microseconds(1), start, end));
    EXPECT_FALSE(isBetweenDate(start + minutes(30), end, start));  // reversed range holds nothing
}

}  // namespace
