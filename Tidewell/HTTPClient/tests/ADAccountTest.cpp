/*
 * Checks how ADAccount_Split() divides an account name into user and domain, and which arguments
 * it refuses. The first test runs a table of names over buffers prefilled with known text, so
 * untouched memory can be told from written memory. The second passes one bad argument per call
 * and then looks at whether the buffers changed.
 */
#include "ADAccount.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ADAccount, SplitsDomainAndUser) {
    struct Case {
        const char* account;
        const char* user;
        const char* domain;  // "(kept)" when the domain buffer must stay as it was
    };
    const std::string longUser(100, 'u');
    const std::string longDomain(200, 'd');
    const std::string longAt = longUser + "@" + longDomain;
    const std::string cutUser(64, 'u');
    const std::string cutDomain(128, 'd');
    // The last row is 100 u's and 200 d's, which come back as 64 and 128: an overlong part is cut,
    // not refused. The strings are named variables because the table holds only their pointers.
    const Case cases[] = {
        {"alice@corp.example", "alice", "corp.example"},
        {"CORP\\alice", "alice", "CORP"},
        {"CORP\\al@ice", "al@ice", "CORP"},  // the backslash form wins; the at sign stays in the user
        {"alice", "alice", "(kept)"},
        {"", "", "(kept)"},
        {"\\alice", "alice", ""},
        {"alice@", "alice", ""},
        {longAt.c_str(), cutUser.c_str(), cutDomain.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        char user[kADUserCapacity];
        char domain[kADDomainCapacity];
        // Without a terminator from the split, the X's would run on and fail the comparison.
        std::memset(user, 'X', sizeof user);
        std::strcpy(domain, "previous");
        ASSERT_EQ(ADAccount_Split(c.account, user, sizeof user, domain, sizeof domain), 0u);
        EXPECT_STREQ(user, c.user);
        EXPECT_STREQ(domain, std::strcmp(c.domain, "(kept)") == 0 ? "previous" : c.domain);
    }
}

TEST(ADAccount, RefusesNullPointersAndZeroCapacities) {
    char user[4] = "u";
    char domain[4] = "d";
    EXPECT_EQ(ADAccount_Split(nullptr, user, 4, domain, 4), kADAccountInvalidArgument);
    EXPECT_EQ(ADAccount_Split("a@b", nullptr, 4, domain, 4), kADAccountInvalidArgument);
    EXPECT_EQ(ADAccount_Split("a@b", user, 4, nullptr, 4), kADAccountInvalidArgument);
    EXPECT_EQ(ADAccount_Split("a@b", user, 0, domain, 4), kADAccountInvalidArgument);
    EXPECT_EQ(ADAccount_Split("a@b", user, 4, domain, 0), kADAccountInvalidArgument);
    EXPECT_STREQ(user, "u");
    EXPECT_STREQ(domain, "d");
}

}  // namespace
