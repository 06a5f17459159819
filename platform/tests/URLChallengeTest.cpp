/*
 * Tests the reading of HTTP authentication challenges and the building of the answers to them.
 * parseChallenges turns a header into a list of Challenge values, which describe() flattens to
 * text for the table of header forms. The same parsed values then go to digestStrength and
 * digestAuthorization, so the Digest tests cover the parser as well. Further checks hold the
 * parser to its limits on oversized input and compare one Basic answer with a known value.
 */
#include "URLChallenge.h"

#include <gtest/gtest.h>

// The challenge reader over the forms servers send, and the Digest answer against the worked
// examples of the Digest RFCs (2617 for MD5, 7616 for SHA-256).

namespace {

using platform::urlauth::Challenge;
using platform::urlauth::parseChallenges;

// Writes each challenge as "[scheme token=... name=value ...]" with nothing between them, so one
// string comparison covers the number of challenges, their order and their contents. The token is
// left out when empty, and an empty list gives an empty string.
std::string describe(const std::vector<Challenge>& challenges) {
    std::string out;
    for (const auto& c : challenges) {
        out += "[" + c.scheme;
        if (!c.token.empty())
            out += " token=" + c.token;
        for (const auto& [k, v] : c.params)
            out += " " + k + "=" + v;
        out += "]";
    }
    return out;
}

TEST(URLChallengeTest, ReadsEveryFormOfTheHeader) {
    struct Case {
        const char* name;
        const char* header;
        const char* expected;
    };
    // Schemes and parameter names come back in lower case while values keep theirs. A comma inside
    // quotes belongs to the value, as in nonce "n,1"; outside quotes it may lead to another
    // parameter or to a new challenge, as before Basic in the joined row. A quote that never
    // closes loses its parameter but keeps the scheme, and "abc=" after NTLM is a token, not a
    // parameter with an empty value.
    const Case cases[] = {
        {"basic", "Basic realm=\"tidewell\"", "[basic realm=tidewell]"},
        {"bare scheme", "Negotiate", "[negotiate]"},
        {"ntlm token", "NTLM TlRMTVNTUAACAAAA==", "[ntlm token=TlRMTVNTUAACAAAA==]"},
        {"digest and basic joined",
         "Digest realm=\"r\", nonce=\"n,1\", qop=\"auth,auth-int\", algorithm=MD5, Basic realm=\"r\"",
         "[digest realm=r nonce=n,1 qop=auth,auth-int algorithm=MD5][basic realm=r]"},
        {"unquoted and spaced", "digest  realm = r ,nonce=abc", "[digest realm=r nonce=abc]"},
        {"escapes in quotes", "Basic realm=\"a \\\"b\\\" \\\\c\"", "[basic realm=a \"b\" \\c]"},
        {"names lower-cased", "BASIC Realm=\"X\"", "[basic realm=X]"},
        {"two bare schemes", "NTLM, Negotiate", "[ntlm][negotiate]"},
        {"leading commas", " , ,Basic realm=x", "[basic realm=x]"},
        {"unclosed quote", "Digest realm=\"never ends", "[digest]"},
        {"garbage", "\"\"\"", ""},
        {"empty", "", ""},
        {"token then params", "Basic realm=x, NTLM abc=", "[basic realm=x][ntlm token=abc=]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(parseChallenges(c.header)), c.expected);
    }
}

TEST(URLChallengeTest, HostileHeadersAreBounded) {
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "Basic realm=x, ";
    EXPECT_EQ(parseChallenges(many).size(), platform::urlauth::kMaxChallenges);
    // All 1000 names differ (p0, p1 and so on), so the count can only come down to kMaxParams
    // through the limit, not through duplicates being merged.
    std::string params = "Digest ";
    for (int i = 0; i < 1000; ++i)
        params += "p" + std::to_string(i) + "=v, ";
    const auto one = parseChallenges(params);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].params.size(), platform::urlauth::kMaxParams);
    // Every cut of a real header reads without fault.
    const std::string header = "Digest realm=\"r\", nonce=\"n\", qop=\"auth\", opaque=\"o\", Basic realm=\"b\"";
    // The range takes in both the empty cut and the whole header. Results are ignored, since a cut
    // may fall in the middle of a name or a quoted value; the calls only have to return.
    for (std::size_t i = 0; i <= header.size(); ++i)
        parseChallenges(std::string_view(header).substr(0, i));
}

TEST(URLChallengeTest, DigestAnswersMatchTheWorkedExamples) {
    struct Case {
        const char* name;
        const char* header;
        const char* user;
        const char* password;
        const char* cnonce;
        const char* response;
    };
    // The response is a hash over the user, realm, password, nonces, method and URI, so every
    // character counts, down to "Of" in the first password and "of" in the other two. Passing a
    // fixed cnonce, which a client normally makes up, is what makes the result repeatable.
    const Case cases[] = {
        {"MD5, qop auth",
         "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
         "Mufasa", "Circle Of Life", "0a4f113b", "6629fae49393a05397450978507c4ef1"},
        {"MD5, newer example",
         "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
         "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
         "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
         "Mufasa", "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
         "8ca523f5e9506fed4657c9700eebdbec"},
        {"SHA-256",
         "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
         "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
         "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
         "Mufasa", "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
         "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto challenges = parseChallenges(c.header);
        ASSERT_EQ(challenges.size(), 1u);
        const auto answer = platform::urlauth::digestAuthorization(challenges[0], "GET", "/dir/index.html", c.user,
                                                                   c.password, c.cnonce);
        ASSERT_TRUE(answer.has_value());
        // The closing quote is part of the search, so a longer value that merely starts with the
        // expected digits does not match.
        EXPECT_NE(answer->find(std::string("response=\"") + c.response + "\""), std::string::npos) << *answer;
        // The servers here offer both auth and auth-int, and the answer must settle on auth,
        // unquoted, with the count of a first use of the nonce.
        EXPECT_NE(answer->find("qop=auth, nc=00000001"), std::string::npos) << *answer;
        EXPECT_NE(answer->find("opaque=\""), std::string::npos);
        EXPECT_EQ(answer->find(c.password), std::string::npos);
    }
}

TEST(URLChallengeTest, DigestOnlyWhereItCanBeAnswered) {
    struct Case {
        const char* header;
        int strength;
    };
    // A strength of 0 means no answer can be given. Leaving out the algorithm counts as MD5 and
    // gives 1, and SHA-256 gives 2. A missing qop can still be answered, but one that offers only
    // auth-int cannot, nor can a challenge without a nonce or one of another scheme.
    const Case cases[] = {
        {"Digest realm=r, nonce=n", 1},
        {"Digest realm=r, nonce=n, algorithm=MD5-sess, qop=auth", 1},
        {"Digest realm=r, nonce=n, algorithm=SHA-256", 2},
        {"Digest realm=r, nonce=n, algorithm=SHA-512-256", 0},
        {"Digest realm=r, nonce=n, qop=auth-int", 0},
        {"Digest realm=r", 0},
        {"Basic realm=r, nonce=n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const auto challenges = parseChallenges(c.header);
        ASSERT_EQ(challenges.size(), 1u);
        EXPECT_EQ(platform::urlauth::digestStrength(challenges[0]), c.strength);
        // The two functions must agree: an answer exists exactly when the strength is above 0, so
        // a caller can choose a challenge by strength and count on getting an answer.
        EXPECT_EQ(platform::urlauth::digestAuthorization(challenges[0], "GET", "/", "u", "p", "c").has_value(),
                  c.strength > 0);
    }
    // Basic is the base64 form of the user and password joined by a colon; the space in this
    // password has to go through unchanged.
    EXPECT_EQ(platform::urlauth::basicAuthorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

}  // namespace
