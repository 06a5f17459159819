/*
 * Checks the MD5 wrapper by comparing its digests with the openssl command line tool and with
 * known answers. The table test feeds each input both through init, update and final and through
 * the one-call piece hash, so the two paths must agree with the tool and with each other. The
 * other tests cover null-terminated string lists and the errors returned once a context is
 * finished.
 */
#include "MD5.h"

#include "ToolRunner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes the high nibble before the low one, so 0x9F becomes "9f"; lower case matches what openssl
// prints.
std::string hexOf(const std::uint8_t* digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < kMD5DigestSize; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0F]);
    }
    return out;
}

// `openssl md5 -r FILE` prints "<digest> *FILE".
std::string opensslMd5(const std::vector<std::uint8_t>& bytes) {
    return tooltest::runOnBytes("openssl md5 -r", bytes).substr(0, 32);
}

TEST(MD5, StreamedDigestAgreesWithOpenSSLTool) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // MD5 appends one marker byte and an 8-byte length: 55 + 9 fills a 64-byte block exactly,
    // while 56 + 9 spills into a second one.
    const Case cases[] = {
        {"empty", {}},
        {"a", tooltest::bytesOf("a")},
        {"abc", tooltest::bytesOf("abc")},
        {"55 bytes: padding fits the block", tooltest::bytesOf(55, 1)},
        {"56 bytes: padding needs a second block", tooltest::bytesOf(56, 2)},
        {"63 bytes", tooltest::bytesOf(63, 3)},
        {"64 bytes: one whole block", tooltest::bytesOf(64, 4)},
        {"65 bytes", tooltest::bytesOf(65, 5)},
        {"binary with zero bytes", {0, 0, 0, 1, 0, 0xFF}},
        {"one megabyte", tooltest::bytesOf(1 << 20, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = opensslMd5(c.bytes);
        // If the tool failed, its output is shorter, and the test stops here instead of comparing
        // against a broken reference.
        ASSERT_EQ(expected.size(), 32u);
        // Fed in three uneven pieces, so block boundaries fall inside updates.
        MD5Context context;
        ASSERT_EQ(MD5Init(&context), 0);
        // For 64 bytes a is 21 and b is 52, giving pieces of 21, 31 and 12. The empty input makes
        // three zero-length updates, which must also succeed.
        const std::size_t a = c.bytes.size() / 3;
        const std::size_t b = c.bytes.size() - c.bytes.size() / 5;
        ASSERT_EQ(MD5Update(&context, c.bytes.data(), a), 0);
        ASSERT_EQ(MD5Update(&context, c.bytes.data() + a, b - a), 0);
        ASSERT_EQ(MD5Update(&context, c.bytes.data() + b, c.bytes.size() - b), 0);
        std::uint8_t digest[kMD5DigestSize];
        ASSERT_EQ(MD5Final(digest, &context), 0);
        EXPECT_EQ(hexOf(digest), expected);
        EXPECT_EQ(context.evp, nullptr) << "the final step clears the context";
        EXPECT_EQ(MD5_HashPieces({std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size())}),
                  expected);
    }
}

TEST(MD5, HashStringsJoinsItsTextsWithoutSeparators) {
    char out[kMD5HexSize];
    ASSERT_EQ(MD5_HashStrings(out, "a", "b", "c", nullptr), 0);
    EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72");  // RFC 1321 appendix A.5: "abc"
    ASSERT_EQ(MD5_HashStrings(out, nullptr), 0);
    EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e");  // the empty text
    ASSERT_EQ(MD5_HashStrings(out, "message ", "", "digest", nullptr), 0);
    EXPECT_STREQ(out, "f96b697d7cb7938d525a2f31aaf161d0");
    ASSERT_EQ(MD5_HashStrings(out, "a", nullptr, "ignored after the first null", nullptr), 0);
    EXPECT_STREQ(out, "0cc175b9c0f1b6a831c399e269772661");  // "a"
    // User, realm and password joined by colons, the text that HTTP Digest authentication hashes
    // first.
    ASSERT_EQ(MD5_HashStrings(out, "Mufasa", ":", "testrealm@host.com", ":", "Circle Of Life", nullptr), 0);
    EXPECT_EQ(std::string(out), opensslMd5(tooltest::bytesOf("Mufasa:testrealm@host.com:Circle Of Life")));
}

TEST(MD5, UpdateAfterFinalFails) {
    MD5Context context;
    std::uint8_t digest[kMD5DigestSize];
    ASSERT_EQ(MD5Init(&context), 0);
    ASSERT_EQ(MD5Final(digest, &context), 0);
    // Final left evp null, so later calls on that context must return -1, as must a null context.
    EXPECT_EQ(MD5Update(&context, "x", 1), -1);
    EXPECT_EQ(MD5Final(digest, &context), -1);
    EXPECT_EQ(MD5Update(nullptr, "x", 1), -1);
}

}  // namespace
