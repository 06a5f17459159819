/*
 * Checks an ordering that reads runs of digits as numbers and ignores case in the text between
 * them. A table drives compareNumeric in both argument orders and in its UTF-8 and QString forms,
 * and a sort exercises the same order through NumericLess. The last test feeds in digit runs far
 * too long for an integer type and bytes that are not valid UTF-8.
 */
#include "platform/TextCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::string a;
    std::string b;
    int expected;  // the sign of compareNumeric(a, b)
};

// Reduces a result to -1, 0 or 1, so the table fixes only the sign and compareNumeric may return
// any magnitude: 7 gives 1 - 0 = 1, and -7 gives 0 - 1 = -1.
int signOf(int value) { return (value > 0) - (value < 0); }

TEST(TextCompare, OrdersByTheTable) {
    const std::string thirtyNines(30, '9');
    const std::string thirtyDigits = "123456789012345678901234567890";
    // The first difference decides: "v1.2.10-rc3" follows "v1.2.9-rc10" because 10 > 9 is met
    // before the rc numbers. Length alone does not count: "a0009" is longer than "a10" but 9 < 10.
    // In the last row both first letters fold to the same one, which leaves the left side a prefix
    // of the right.
    const std::vector<Case> cases = {
        {"both empty", "", "", 0},
        {"empty before text", "", "a", -1},
        {"empty before a number", "", "0", -1},
        {"last octet 9 before 10", "192.168.1.9", "192.168.1.10", -1},
        {"last octet 10 after 9", "192.168.1.10", "192.168.1.9", 1},
        {"third octet decides first", "10.0.2.1", "10.0.10.0", -1},
        {"letter then number", "a2", "a10", -1},
        {"same address", "192.168.1.10", "192.168.1.10", 0},
        {"leading zeros read the same", "a007", "a7", 0},
        {"zero and zeros", "x0", "x000", 0},
        {"leading zeros do not make a number larger", "a0009", "a10", -1},
        {"case is ignored", "Camera", "cAMERA", 0},
        {"case ignored before a number", "CAM2", "cam10", -1},
        {"30-digit runs by value", thirtyDigits, thirtyNines, -1},
        {"30-digit run after a short one", thirtyNines, "99", 1},
        {"30-digit run with leading zeros", "000" + thirtyDigits, thirtyDigits, 0},
        {"longer than 64 bits against 2^64", "18446744073709551616", "18446744073709551615", 1},
        {"number before letters", "1abc", "abc", -1},
        {"dot before a number", "a.b", "a1", -1},
        {"prefix first", "cam", "cam1", -1},
        {"number then text", "cam10b", "cam10a", 1},
        {"mixed runs", "v1.2.10-rc3", "v1.2.9-rc10", 1},
        {"non-ASCII case folded", "\xC3\x84pfel", "\xC3\xA4pfel2", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(signOf(platform::compareNumeric(c.a, c.b)), c.expected);
        // The order is antisymmetric, and the QString form agrees with the UTF-8 one.
        EXPECT_EQ(signOf(platform::compareNumeric(c.b, c.a)), -c.expected);
        EXPECT_EQ(signOf(platform::compareNumeric(QString::fromStdString(c.a), QString::fromStdString(c.b))),
                  c.expected);
    }
}

TEST(TextCompare, SortsAddressesAsPeopleRead) {
    std::vector<QString> addresses = {"192.168.1.10",  "10.0.0.10",    "192.168.1.9", "10.0.0.9",
                                      "192.168.1.100", "192.168.10.1", "10.0.0.09"};
    // The sort must be stable: two of the addresses compare equal but differ as strings, so an
    // unstable sort could swap them and break the exact comparison below.
    std::stable_sort(addresses.begin(), addresses.end(), platform::NumericLess{});
    // "10.0.0.9" and "10.0.0.09" read the same and keep their order.
    const std::vector<QString> expected = {"10.0.0.9",     "10.0.0.09",     "10.0.0.10",   "192.168.1.9",
                                           "192.168.1.10", "192.168.1.100", "192.168.10.1"};
    EXPECT_EQ(addresses, expected);
}

TEST(TextCompare, VeryLongRunsAndOddBytesAreSafe) {
    // A run far past any integer type, and bytes that are no UTF-8.
    const std::string huge = std::string(100000, '0') + "1";
    EXPECT_EQ(platform::compareNumeric(huge, "1"), 0);
    EXPECT_LT(platform::compareNumeric(huge, "2"), 0);
    EXPECT_GT(platform::compareNumeric(std::string(5000, '9'), std::string(4999, '9')), 0);
    // The literal is split because a hex escape takes in every hex digit that follows; written as
    // one piece, the digits 12 would become part of the \xFE escape.
    const std::string broken =
        "\xFF\xFE"
        "12";
    EXPECT_GT(platform::compareNumeric(broken, "12"), 0);
    EXPECT_EQ(platform::compareNumeric(broken, broken), 0);
}

}  // namespace
