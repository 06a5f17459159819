/*
 * Checks the Digest response computation against fixed expected strings, and the client nonce
 * generator by its form and lack of repeats. The response cases fix every input, client nonce
 * included, so the result is repeatable. The nonce test can only check properties, because the
 * values differ from call to call.
 */
#include "DigestAuth.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(DigestAuth, ResponseMatchesPublishedAndIndependentValues) {
    struct Case {
        const char* name;
        DigestAuthInput input;
        const char* response;
    };
    const Case cases[] = {
        // RFC 2617 section 3.5.
        {"qop auth",
         {"Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
          "dcd98b7102dd2f0e8b11d0f600bfb0c093", "auth", "00000001", "0a4f113b"},
         "6629fae49393a05397450978507c4ef1"},
        // RFC 2069 section 2.4's example; its printed response has a known erratum, so the value
        // here was computed with an independent MD5.
        {"no qop: nc and cnonce take no part",
         {"Mufasa", "testrealm@host.com", "CircleOfLife", "GET", "/dir/index.html",
          "dcd98b7102dd2f0e8b11d0f600bfb0c093", "", "ffffffff", "ignored"},
         "1949323746fe6a43ef61f9606e7febea"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DigestAuth_Response(c.input), c.response);
    }
}

// Each of the 1000 nonces must be 32 lowercase hex digits, which is 16 bytes. The set drops
// duplicates, so one repeat would leave 999 entries. A null output pointer gives -1.
TEST(DigestAuth, ClientNonceIsFreshRandomHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string nonce;
        ASSERT_EQ(DigestAuth_ClientNonce(&nonce), 0);
        ASSERT_EQ(nonce.size(), 32u);
        EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 1000u) << "every challenge gets its own client nonce";
    EXPECT_EQ(DigestAuth_ClientNonce(nullptr), -1);
}

}  // namespace
