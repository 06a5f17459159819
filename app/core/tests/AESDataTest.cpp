/*
 * Pins the cipher down from several sides: fixed vectors, round trips, equality between the call
 * forms, key and IV derivation, exceptions, and files exchanged with the openssl program. The
 * helpers turn hex, text and sizes into byte vectors, and thrownBy hands over a caught exception
 * for inspection. Whole cipher texts can be compared because the output depends only on data, key,
 * IV and options, with nothing random mixed in. The interop tests need openssl on the PATH and
 * pass their data through files in the fixture's directory.
 */
#include "AESData.h"

#include "Files.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using appcore::AESException;
using platform::Bytes;
namespace AESData = appcore::AESData;

// Reads two digits per byte, so "60" becomes 0x60; the i + 1 test drops an odd last digit.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Writes lower case, because results are compared as text with lower-case literals. 0xf5 takes
// digits[15] and digits[5] and gives "f5".
std::string toHex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes pattern(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The cast keeps the value modulo 256: index 37 gives 262, stored as 6. As 7 is odd, the
        // sequence repeats only after 256 bytes, so neighbouring blocks differ and a swapped block
        // would show.
        out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return out;
}

// Runs `call` and returns the exception it threw; fails the test when it throws none.
template <typename F>
AESException thrownBy(F call) {
    try {
        call();
    } catch (const AESException& e) {
        return e;
    }
    // ADD_FAILURE records the failure without leaving the function, so a value must still be
    // returned. An exception of another type is not caught here and reaches the test framework.
    ADD_FAILURE() << "no AESException thrown";
    return {"", ""};
}

// ---- Known answers: the published AES-256 test vectors (SP 800-38A F.1.5, F.2.5) and digests.

const Bytes kNistKey = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
// Two blocks long, so that in CBC mode the second one checks the chaining and not just the IV.
const Bytes kNistPlain = fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");

TEST(AESKnownAnswers, CbcWithoutPaddingMatchesPublishedVectors) {
    const Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
    auto out = AESData::encryptWithInitialAndPadding(kNistPlain, kNistKey, iv, 0);
    ASSERT_TRUE(out);
    EXPECT_EQ(toHex(*out), "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
    auto back = AESData::decryptWithInitialAndPadding(*out, kNistKey, iv, 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, kNistPlain);
}

TEST(AESKnownAnswers, EcbOptionMatchesPublishedVectorsAndIgnoresTheIv) {
    auto out = AESData::encryptWithPadding(kNistPlain, kNistKey, appcore::kAESOptionECBMode);
    ASSERT_TRUE(out);
    EXPECT_EQ(toHex(*out), "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870");
    auto withIv =
        AESData::encryptWithInitialAndPadding(kNistPlain, kNistKey, bytesOf("any iv"), appcore::kAESOptionECBMode);
    EXPECT_EQ(withIv, out);
}

TEST(AESKnownAnswers, DigestsAreSha256AndTruncatedSha1) {
    EXPECT_EQ(toHex(appcore::AES_KeyDigest(bytesOf("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(toHex(appcore::AES_KeyDigest({})), "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707");
    // SHA-1 gives 20 bytes; the IV takes the first 16, hence 32 hexadecimal digits.
    EXPECT_EQ(toHex(appcore::AES_IVDigest(bytesOf("abc"))), "a9993e364706816aba3e25717850c26c");
    EXPECT_EQ(toHex(appcore::AES_IVDigest({})), "da39a3ee5e6b4b0d3255bfef95601890");
}

// ---- Sizes and round trips.

TEST(AESSizes, PaddedCipherTextIsTheNextWholeBlock) {
    struct Case {
        std::size_t in, out;
    };
    // Padding adds 1 to 16 bytes, so the size is (in / 16 + 1) * 16: 15 gives 16, 16 gets a whole
    // extra block and gives 32, and 1000 gives 63 * 16 = 1008.
    for (const Case c : {Case{0, 16}, Case{1, 16}, Case{15, 16}, Case{16, 32}, Case{17, 32}, Case{31, 32}, Case{32, 48},
                         Case{1000, 1008}}) {
        SCOPED_TRACE(c.in);
        auto out = AESData::encryptWithString(pattern(c.in), "Abcdefg12345678");
        ASSERT_TRUE(out);
        EXPECT_EQ(out->size(), c.out);
    }
}

TEST(AESRoundTrip, StringKeyGivesBackExactlyTheInput) {
    for (std::size_t size : {0, 1, 15, 16, 17, 4096, 4099}) {
        SCOPED_TRACE(size);
        const Bytes plain = pattern(size);
        auto cipher = AESData::encryptWithString(plain, "Abcdefg12345678");
        ASSERT_TRUE(cipher);
        // Holds for size 0 too: the cipher text is one block of padding, the plain text is empty.
        EXPECT_NE(*cipher, plain);
        auto back = AESData::decryptWithString(*cipher, "Abcdefg12345678");
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, plain);
    }
}

TEST(AESRoundTrip, UnicodePassPhraseIsTakenAsUtf8) {
    // Written as escapes, so the bytes do not depend on the encoding of the source file.
    const std::string phrase = "P\xc3\xa4sswort\xe2\x82\xac";  // "Pässwort€"
    auto a = AESData::encryptWithString(pattern(40), phrase);
    auto b = AESData::encrypt(pattern(40), bytesOf(phrase));
    EXPECT_EQ(a, b);
}

TEST(AESRoundTrip, InPlaceFormsRestoreTheBuffer) {
    const Bytes key = bytesOf("in place key");
    for (std::size_t size : {0, 5, 16, 100}) {
        SCOPED_TRACE(size);
        Bytes data = pattern(size);
        ASSERT_TRUE(AESData::encryptInPlace(data, key));
        // The buffer changes size here, from 5 to 16 bytes in the second case, and decryptInPlace
        // has to shrink it back.
        EXPECT_EQ(data, *AESData::encrypt(pattern(size), key));
        ASSERT_TRUE(AESData::decryptInPlace(data, key));
        EXPECT_EQ(data, pattern(size));
    }
}

// Key and text have the same type, so exchanged arguments would compile. Crossing the key-first
// with the text-first forms is what shows the order.
TEST(AESRoundTrip, KeyFirstFormsTakeTheKeyFirst) {
    const Bytes key = bytesOf("the key");
    const Bytes text = bytesOf("the text, longer than one block");
    auto cipher = AESData::encryptValue(key, text);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(AESData::decryptWithKey(*cipher, key), text);
    EXPECT_EQ(AESData::decryptValue(key, *cipher), text);
    EXPECT_EQ(AESData::encryptWithKey(text, key), cipher);
    auto raw = AESData::encryptValueUsingPadding(key, pattern(32), 0);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), 32u);
    EXPECT_EQ(AESData::decryptWithKeyUsingPadding(*raw, key, 0), pattern(32));
    EXPECT_EQ(AESData::decryptValueUsingPadding(key, *raw, 0), pattern(32));
}

// ---- Key and IV derivation.

TEST(AESKeyDerivation, ThirtyTwoBytesAreTheKeyOtherLengthsAreHashed) {
    const Bytes plain = pattern(20);
    const std::string exact(32, 'k');
    // This shows only that the string and byte forms agree, which would hold even if both hashed
    // the key; the vector check below settles that.
    EXPECT_EQ(AESData::encryptWithString(plain, exact), AESData::encrypt(plain, bytesOf(exact)));
    // Checked against the published vector: a 32-byte key is not hashed.
    const std::string nistKeyText(kNistKey.begin(), kNistKey.end());
    EXPECT_EQ(toHex(*AESData::encryptWithPadding(kNistPlain, bytesOf(nistKeyText), 2)).substr(0, 32),
              "f3eed1bdb5d2a03c064b5a7e3db181f8");

    // 16 and 24 are AES key lengths in their own right, yet they are hashed like the others. The
    // digest has 32 bytes, so encrypt takes it as it stands.
    for (std::size_t length : {0, 16, 24, 31, 33}) {
        SCOPED_TRACE(length);
        const std::string key(length, 'k');
        const Bytes hashed = appcore::AES_KeyDigest(bytesOf(key));
        EXPECT_EQ(AESData::encryptWithString(plain, key), AESData::encrypt(plain, hashed));
        Bytes padded = bytesOf(key);
        // Fills the short keys with zeros and cuts the 33-byte one to 32; hashing must give a
        // different result from either.
        padded.resize(32, 0);
        EXPECT_NE(AESData::encryptWithString(plain, key), AESData::encrypt(plain, padded));
    }
}

TEST(AESIvDerivation, NoIvIsZeroAndOtherLengthsAreHashed) {
    const Bytes key = bytesOf("iv test key");
    const Bytes plain = pattern(40);
    EXPECT_EQ(AESData::encrypt(plain, key), AESData::encryptWithInitial(plain, key, Bytes(16, 0)));
    EXPECT_EQ(appcore::AES_CCCrypt(key, plain, nullptr, 0, 1), AESData::encrypt(plain, key));

    for (std::size_t length : {0, 8, 15, 17, 20}) {
        SCOPED_TRACE(length);
        const Bytes iv = pattern(length);
        // The digest is 16 bytes long and is used unhashed, so it can stand for what an IV of
        // another length turns into.
        const Bytes hashed = appcore::AES_IVDigest(iv);
        auto viaShort = AESData::encryptWithInitial(plain, key, iv);
        EXPECT_EQ(viaShort, AESData::encryptWithInitial(plain, key, hashed));
        // Shows that an IV of the wrong length is not dropped in favour of the zero IV.
        EXPECT_NE(viaShort, AESData::encrypt(plain, key));
        EXPECT_EQ(AESData::decryptWithInitial(*viaShort, key, iv), plain);
        // AES_CCCrypt's IV pointer: an empty IV is an IV (hashed), unlike none.
        EXPECT_EQ(appcore::AES_CCCrypt(key, plain, &iv, 0, 1), viaShort);
    }
}

// ---- Failures.

TEST(AESFailures, UnpaddedInputMustBeWholeBlocks) {
    const Bytes key = bytesOf("k");
    for (std::size_t size : {1, 15, 17, 33}) {
        SCOPED_TRACE(size);
        // Both directions are tried with padding off, the last argument 0, and must refuse a
        // partial block alike.
        for (int op : {0, 1}) {
            auto e = thrownBy([&] { appcore::AES_CCCrypt(key, pattern(size), nullptr, op, 0); });
            EXPECT_EQ(e.name, "InputAlignmentException");
            EXPECT_EQ(e.reason, "Input size was not aligned properly. ");
        }
    }
    auto whole = AESData::encryptWithPadding(pattern(32), key, 0);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size(), 32u);
    // Zero is a multiple of 16, so empty input is accepted and, without padding, yields empty
    // output.
    auto empty = AESData::encryptWithPadding({}, key, 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(AESFailures, PaddedCipherTextThatIsNotWholeBlocksIsMisaligned) {
    // 20 bytes are padded to 32, and removing one leaves 31. The length has to be judged before
    // the padding, or the exception would carry the other name.
    auto cipher = *AESData::encryptWithString(pattern(20), "phrase");
    cipher.pop_back();
    auto e = thrownBy([&] { AESData::decryptWithString(cipher, "phrase"); });
    EXPECT_EQ(e.name, "InputAlignmentException");
}

TEST(AESFailures, PaddingThatDoesNotCheckOutIsADecryptionFailure) {
    const Bytes key = bytesOf("padding key");
    struct Case {
        const char* name;
        Bytes lastBlock;
    };
    // The last byte says how many bytes to remove, and since at least one is added, 0 is never
    // valid.
    Bytes zeroEnd(16, 0x41);
    zeroEnd[15] = 0;
    Bytes tooLong(16, 0x11);  // 17 is more than a block
    // The last byte claims two pad bytes, but the one before it is 3.
    Bytes mixed(16, 0x41);
    mixed[14] = 3;
    mixed[15] = 2;
    // The last byte claims three. Bytes 14 and 15 agree and only byte 13 differs, so a check that
    // stops early would miss it.
    Bytes mixed3(16, 0x03);
    mixed3[13] = 4;
    const Case cases[] = {{"last byte 0", zeroEnd},
                          {"last byte 17", tooLong},
                          {"unequal pad bytes", mixed},
                          {"inner pad byte differs", mixed3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes plain = pattern(16);
        // The bad block is encrypted as plain data with padding off, so decrypting with padding on
        // finds exactly these bytes where the padding belongs. The total of 32 bytes keeps the
        // alignment check out of the way.
        plain.insert(plain.end(), c.lastBlock.begin(), c.lastBlock.end());
        auto cipher = AESData::encryptWithPadding(plain, key, 0);
        ASSERT_TRUE(cipher);
        auto e = thrownBy([&] { AESData::decrypt(*cipher, key); });
        EXPECT_EQ(e.name, "DecryptionException.");
        EXPECT_EQ(e.reason, "Input data did not decode or decrypt properly.");
    }
    // A padded cipher text is never empty: there is no padding block to check.
    auto e = thrownBy([&] { AESData::decrypt({}, key); });
    // Zero bytes count as aligned, so the failure comes under this name and not as
    // InputAlignmentException.
    EXPECT_EQ(e.name, "DecryptionException.");
}

TEST(AESFailures, UnknownOperationIsAnIllegalParameter) {
    // The 16 bytes are aligned, so only the operation 2 can cause the exception; 0 and 1 are the
    // valid ones.
    auto e = thrownBy([] { appcore::AES_CCCrypt(bytesOf("k"), pattern(16), nullptr, 2, 1); });
    EXPECT_EQ(e.name, "IllegalParameterValueException");
    EXPECT_EQ(e.reason, "Illegal parameter value.");
    EXPECT_STREQ(e.what(), "Illegal parameter value.");
}

TEST(AESFailures, InPlaceFormKeepsTheBufferWhenItThrows) {
    // 17 bytes fail both calls, since decryption and unpadded encryption need whole blocks. The
    // buffer may be replaced only after the cipher has succeeded.
    Bytes data = pattern(17);
    EXPECT_THROW(AESData::decryptInPlace(data, bytesOf("k")), AESException);
    EXPECT_EQ(data, pattern(17));
    EXPECT_THROW(AESData::encryptInPlaceWithPadding(data, bytesOf("k"), 0), AESException);
    EXPECT_EQ(data, pattern(17));
}

// ---- The command-line cipher of OpenSSL as an independent reader and writer of the file format:
// AES-256-CBC, key = SHA-256 of the pass phrase, IV zero, PKCS #7.

class AESInterop : public ::testing::Test {
protected:
    std::string path(const char* name) const { return dir_.file(name); }

    // openssl enc in `direction` ("-e" or "-d") from `in` to `out`; its exit status.
    int opensslEnc(const char* direction, const std::string& keyHex, const std::string& in,
                   const std::string& out) const {
        // -K hands over the raw key, so openssl derives nothing from a pass phrase and writes no
        // salt header: the files hold bare cipher text. The 32 zeros are the 16-byte IV, and
        // padding stays on by openssl's default.
        const std::string cmd = "openssl enc -aes-256-cbc " + std::string(direction) + " -K " + keyHex +
                                " -iv 00000000000000000000000000000000 -in '" + in + "' -out '" + out + "' 2>/dev/null";
        return std::system(cmd.c_str());
    }

    testsupport::TempDir dir_{"aesinterop"};
};

TEST_F(AESInterop, OurCipherTextDecryptsWithOpenssl) {
    const std::string phrase = "Qwertzu98765432";
    // The phrase has 15 bytes, so the library hashes it and the digest is the actual AES key.
    // openssl needs that key, not the phrase.
    const std::string keyHex = toHex(appcore::AES_KeyDigest(bytesOf(phrase)));
    for (std::size_t size : {0, 15, 16, 1000}) {
        SCOPED_TRACE(size);
        testsupport::writeBytes(path("cipher"), *AESData::encryptWithString(pattern(size), phrase));
        ASSERT_EQ(opensslEnc("-d", keyHex, path("cipher"), path("plain")), 0);
        EXPECT_EQ(testsupport::readBytes(path("plain")), pattern(size));
    }
}

TEST_F(AESInterop, OpensslCipherTextDecryptsWithOurs) {
    const std::string phrase = "Qwertzu98765432";
    // The key is given to openssl from the published SHA-256 of the phrase, not from our digest.
    testsupport::writeBytes(path("phrase"), bytesOf(phrase));
    // With -r the digest comes first on the line, before the file name, so its first 64 characters
    // are the 32 key bytes in hexadecimal.
    ASSERT_EQ(std::system(("openssl dgst -sha256 -r '" + path("phrase") + "' > '" + path("digest") + "'").c_str()), 0);
    const Bytes digestLine = testsupport::readBytes(path("digest"));
    const std::string keyHex(digestLine.begin(), digestLine.begin() + 64);
    for (std::size_t size : {0, 15, 16, 1000}) {
        SCOPED_TRACE(size);
        testsupport::writeBytes(path("plain"), pattern(size));
        ASSERT_EQ(opensslEnc("-e", keyHex, path("plain"), path("cipher")), 0);
        const Bytes cipher = testsupport::readBytes(path("cipher"));
        EXPECT_EQ(cipher, AESData::encryptWithString(pattern(size), phrase));
        EXPECT_EQ(AESData::decryptWithString(cipher, phrase), pattern(size));
    }
}

}  // namespace

// ---- The integrity check of the encrypted files

namespace {

TEST(AESCheckTag, ChangesWithEveryBitOfTheDataAndWithThePassPhrase) {
    const std::string phrase = "Qwertzu98765432";
    const Bytes data = pattern(100);
    const Bytes tag = AESData::checkTagWithString(data, phrase);
    ASSERT_EQ(tag.size(), AESData::kCheckTagSize);
    EXPECT_TRUE(AESData::checkTagMatchesWithString(data, tag, phrase));
    EXPECT_EQ(AESData::checkTagWithString(data, phrase), tag) << "the check is a function of its inputs";

    // 100 bytes are 800 bits, so 799 is the last one, bit 7 of byte 99. In the 32-byte tag, bit %
    // size picks bytes 0, 7, 16 and 31, which covers both ends.
    for (std::size_t bit : {0u, 7u, 400u, 799u}) {
        SCOPED_TRACE(bit);
        Bytes flipped = data;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(AESData::checkTagMatchesWithString(flipped, tag, phrase));
        Bytes badTag = tag;
        badTag[bit % tag.size()] ^= 0x01;
        EXPECT_FALSE(AESData::checkTagMatchesWithString(data, badTag, phrase));
    }
    // From here on each call spoils one input: data cut by a byte, another phrase, a shortened
    // tag, an empty tag. The answer must be false, not an exception.
    Bytes shorter(data.begin(), data.end() - 1);
    EXPECT_FALSE(AESData::checkTagMatchesWithString(shorter, tag, phrase));
    EXPECT_FALSE(AESData::checkTagMatchesWithString(data, tag, "Qwertzu98765433"));
    EXPECT_FALSE(AESData::checkTagMatchesWithString(data, Bytes(tag.begin(), tag.end() - 1), phrase));
    EXPECT_FALSE(AESData::checkTagMatchesWithString(data, Bytes{}, phrase));
    // Empty data has a check of its own.
    EXPECT_EQ(AESData::checkTagWithString(Bytes{}, phrase).size(), AESData::kCheckTagSize);
}

TEST(AESCheckTag, ItsKeyIsNotTheCipherKey) {
    // Were the check keyed like the cipher, the same secret would serve two algorithms.
    const std::string phrase = "Qwertzu98765432";
    const Bytes data = pattern(64);
    const Bytes cipherKey = appcore::AES_KeyDigest(bytesOf(phrase));
    // A 32-byte text is used unhashed as a cipher key. If the check took its key the same way, the
    // phrase and its digest would lead to one key and the two tags would be equal.
    const std::string cipherKeyAsText(cipherKey.begin(), cipherKey.end());
    EXPECT_NE(AESData::checkTagWithString(data, phrase), AESData::checkTagWithString(data, cipherKeyAsText));
}

TEST(AESCheckTag, AnEmptyPassPhraseIsRefused) {
    const AESException e = thrownBy([] { AESData::checkTagWithString(pattern(4), ""); });
    EXPECT_EQ(e.name, "HMACException");
    // The tag has full length, so the phrase is the reason for the refusal. Making a tag throws,
    // while matching one answers false.
    EXPECT_FALSE(AESData::checkTagMatchesWithString(pattern(4), Bytes(32, 0), ""));
}

// OpenSSL's command line derives the key (HKDF) and computes the MAC on its own.
TEST_F(AESInterop, CheckTagMatchesOpensslHkdfAndHmac) {
    const std::string phrase = "Qwertzu98765432";
    // The info text enters the key derivation, so it must equal the library's byte for byte, or
    // the key and the tags come out different.
    const std::string cmd = "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt 'key:" + phrase +
                            "' -kdfopt 'info:per-user file integrity check, HMAC-SHA256, v1' HKDF > '" + path("key") +
                            "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string keyHex;
    // openssl prints the key as pairs with colons between them; keeping only the hexadecimal
    // digits, in lower case, leaves one plain string.
    for (const auto c : testsupport::readBytes(path("key"))) {
        if (std::isxdigit(c)) {
            keyHex += static_cast<char>(std::tolower(c));
        }
    }
    ASSERT_EQ(keyHex.size(), 64u);
    for (std::size_t size : {0, 1, 1000}) {
        SCOPED_TRACE(size);
        testsupport::writeBytes(path("data"), pattern(size));
        ASSERT_EQ(std::system(("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + keyHex + " -r '" + path("data") +
                               "' > '" + path("mac") + "'")
                                  .c_str()),
                  0);
        const Bytes line = testsupport::readBytes(path("mac"));
        ASSERT_GE(line.size(), 64u);
        EXPECT_EQ(toHex(AESData::checkTagWithString(pattern(size), phrase)),
                  std::string(line.begin(), line.begin() + 64));
    }
}

}  // namespace
