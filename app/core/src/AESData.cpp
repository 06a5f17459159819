/*
 * Encrypts and decrypts byte buffers with AES-256 through OpenSSL, in CBC or ECB mode, and
 * computes keyed check tags over data. Every cipher function ends in crypt(), which brings key and
 * IV to size, checks the length and runs the cipher into a new buffer. Bad parameters, partial
 * blocks, lack of memory and wrong padding are thrown as AESException, while other OpenSSL
 * failures come back as an empty result, so callers must handle both. Check tags take a separate
 * path: a key is derived from the pass phrase with HKDF and used for HMAC-SHA256. The functions
 * share no changing state.
 */
#include "AESData.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

namespace appcore {

// The base class is initialised first and copies reason_, so moving it into the member afterwards
// is in order. what() therefore returns the reason and not the name.
AESException::AESException(std::string name_, std::string reason_)
    : std::runtime_error(reason_), name(std::move(name_)), reason(std::move(reason_)) {}

// Gives each failure its fixed name and text. The return after the switch catches values outside
// the enumeration and treats them as an illegal parameter.
AESException aesExceptionFor(AESFailure failure) {
    switch (failure) {
    case AESFailure::IllegalParameter:
        return {"IllegalParameterValueException", "Illegal parameter value."};
    case AESFailure::BufferTooSmall:
        return {"InsufficentBufferException", "Insufficent buffer provided for specified operation."};
    case AESFailure::MemoryFailure:
        return {"MemoryAllocationFailure.", "Memory allocation failure."};
    case AESFailure::AlignmentError:
        return {"InputAlignmentException", "Input size was not aligned properly. "};
    case AESFailure::DecodeError:
        return {"DecryptionException.", "Input data did not decode or decrypt properly."};
    case AESFailure::Unimplemented:
        return {"FunctionNotImplementedException", "Function not implemented for the current algorithm."};
    }
    return {"IllegalParameterValueException", "Illegal parameter value."};
}

namespace {

using ByteSpan = std::span<const std::uint8_t>;

// Lets unique_ptr release the context on every way out of crypt(), including the throws.
// EVP_CIPHER_CTX_free also clears the key material that the context holds.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Digest of `data` with `md`, or nothing when the digest call fails.
std::optional<platform::Bytes> digest(const EVP_MD* md, ByteSpan data) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        return std::nullopt;
    }
    // An empty span may have a null pointer, so the update is skipped; the final step then still
    // yields the valid digest of empty input.
    if (!data.empty() && EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1) {
        return std::nullopt;
    }
    // Sized for the largest digest OpenSSL knows, then cut to the length that the final call
    // reports.
    platform::Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &length) != 1) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// EVP counts in int: longer buffers go through in slices of this many bytes (a block multiple).
constexpr std::size_t kSlice = std::size_t{1} << 30;

// An absent iv and an empty one are different: absent means a zero block, while an empty one is
// hashed like any other IV of the wrong length. Options that set neither flag mean CBC without
// padding.
std::optional<platform::Bytes> crypt(ByteSpan key, ByteSpan in, std::optional<ByteSpan> iv, int operation,
                                     std::uint32_t options) {
    if (operation != kAESEncrypt && operation != kAESDecrypt) {
        throw aesExceptionFor(AESFailure::IllegalParameter);
    }
    // Declared outside the branch because key is made to point into it and is read again when the
    // cipher is set up. A 32-byte key is used as it stands; a 5-byte key is replaced by its
    // SHA-256 digest, which is 32 bytes long.
    platform::Bytes hashedKey;
    if (key.size() != kAESKeySize) {
        hashedKey = AES_KeyDigest(key);
        key = hashedKey;
    }

    const bool padding = (options & kAESOptionPKCS7Padding) != 0;
    const bool ecb = (options & kAESOptionECBMode) != 0;
    // Without padding every block must be whole; a padded cipher text is whole blocks too.
    if ((!padding || operation == kAESDecrypt) && in.size() % kAESBlockSize != 0) {
        throw aesExceptionFor(AESFailure::AlignmentError);
    }
    // Keeps the buffer size computed below from wrapping around.
    if (in.size() > SIZE_MAX - kAESBlockSize) {
        throw aesExceptionFor(AESFailure::MemoryFailure);
    }

    // Stays all zero when no IV is given, so data encrypted without an IV must be decrypted
    // without one too. An IV that is not 16 bytes long is replaced by its shortened digest.
    std::uint8_t ivBytes[kAESBlockSize] = {};
    if (iv) {
        if (iv->size() == kAESBlockSize) {
            std::copy(iv->begin(), iv->end(), ivBytes);
        } else {
            const platform::Bytes hashed = AES_IVDigest(*iv);
            std::copy(hashed.begin(), hashed.end(), ivBytes);
        }
    }

    platform::Bytes out;
    try {
        // Rounds down to whole blocks and adds one: 20 bytes give 16 + 16 = 32, 16 bytes give 32
        // and none give 16. That leaves room for the padding block, which is a full extra block
        // when the input is already aligned.
        out.assign(in.size() / kAESBlockSize * kAESBlockSize + kAESBlockSize, 0);
    } catch (const std::bad_alloc&) {
        throw aesExceptionFor(AESFailure::MemoryFailure);
    }

    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        throw aesExceptionFor(AESFailure::MemoryFailure);
    }
    const EVP_CIPHER* cipher = ecb ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
    // ECB uses no IV, so null is passed and a given IV has no effect in that mode.
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), ecb ? nullptr : ivBytes,
                          operation == kAESEncrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) != 1) {
        return std::nullopt;
    }

    std::size_t produced = 0;
    // The slice fits in the int that EVP takes. Empty input skips the loop and goes straight to
    // the final step. The output position follows the bytes written and not those read, because
    // EVP holds back the last block when it decrypts with padding.
    for (std::size_t offset = 0; offset < in.size(); offset += kSlice) {
        const std::size_t slice = std::min(kSlice, in.size() - offset);
        int written = 0;
        if (EVP_CipherUpdate(ctx.get(), out.data() + produced, &written, in.data() + offset, static_cast<int>(slice)) !=
            1) {
            return std::nullopt;
        }
        produced += static_cast<std::size_t>(written);
    }
    int written = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + produced, &written) != 1) {
        // Whole blocks were checked above, so a failing final step on decryption is padding
        // that does not check out (or an empty padded cipher text, which has no padding block).
        if (operation == kAESDecrypt && padding) {
            throw aesExceptionFor(AESFailure::DecodeError);
        }
        return std::nullopt;
    }
    produced += static_cast<std::size_t>(written);
    // Cuts the buffer to what was produced. Encrypting 20 bytes writes 16 and then 16 in the final
    // step; decrypting those 32 writes 16 and then 4, which gives 20 again.
    out.resize(produced);
    return out;
}

}  // namespace

// Turns a failed digest into an exception, so a caller never goes on with a key that is missing or
// short.
platform::Bytes AES_KeyDigest(ByteSpan key) {
    auto out = digest(EVP_sha256(), key);
    if (!out || out->size() != SHA256_DIGEST_LENGTH) {
        throw AESException("SHA256Exception", "Unknown");
    }
    return *out;
}

// SHA-1 gives 20 bytes, of which the first 16 are kept to fill one block.
platform::Bytes AES_IVDigest(ByteSpan iv) {
    auto out = digest(EVP_sha1(), iv);
    if (!out || out->size() != SHA_DIGEST_LENGTH) {
        throw AESException("SHA1Exception", "Unknown");
    }
    out->resize(kAESBlockSize);
    return *out;
}

// A null pointer means no IV. A pointer to an empty vector counts as an IV and gets hashed, so the
// two give different CBC results.
std::optional<platform::Bytes> AES_CCCrypt(ByteSpan key, ByteSpan in, const platform::Bytes* iv, int operation,
                                           std::uint32_t options) {
    std::optional<ByteSpan> ivSpan;
    if (iv != nullptr) {
        ivSpan = ByteSpan(*iv);
    }
    return crypt(key, in, ivSpan, operation, options);
}

namespace AESData {

namespace {
// Views the string's bytes without a copy. A string of exactly 32 bytes is thus the key itself,
// and any other length is hashed in crypt().
ByteSpan utf8(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }
}  // namespace

// The text comes first here but the key comes first in crypt(). Both have the same type, so the
// compiler would not notice a swap.
Result encryptWithInitialAndPadding(ByteSpan text, ByteSpan key, ByteSpan iv, std::uint32_t options) {
    return crypt(key, text, iv, kAESEncrypt, options);
}
Result encryptWithPadding(ByteSpan text, ByteSpan key, std::uint32_t options) {
    return crypt(key, text, std::nullopt, kAESEncrypt, options);
}
Result encryptWithInitial(ByteSpan text, ByteSpan key, ByteSpan iv) {
    return encryptWithInitialAndPadding(text, key, iv, kAESOptionPKCS7Padding);
}
Result encrypt(ByteSpan text, ByteSpan key) { return encryptWithPadding(text, key, kAESOptionPKCS7Padding); }
Result encryptWithString(ByteSpan text, std::string_view key) { return encrypt(text, utf8(key)); }

// Key, IV and options must be the ones used to encrypt. Padding that does not check out throws a
// DecodeError exception instead of giving an empty result.
Result decryptWithInitialAndPadding(ByteSpan text, ByteSpan key, ByteSpan iv, std::uint32_t options) {
    return crypt(key, text, iv, kAESDecrypt, options);
}
Result decryptWithPadding(ByteSpan text, ByteSpan key, std::uint32_t options) {
    return crypt(key, text, std::nullopt, kAESDecrypt, options);
}
Result decryptWithInitial(ByteSpan text, ByteSpan key, ByteSpan iv) {
    return decryptWithInitialAndPadding(text, key, iv, kAESOptionPKCS7Padding);
}
Result decrypt(ByteSpan text, ByteSpan key) { return decryptWithPadding(text, key, kAESOptionPKCS7Padding); }
Result decryptWithString(ByteSpan text, std::string_view key) { return decrypt(text, utf8(key)); }

Result encryptWithKey(ByteSpan text, ByteSpan key) { return encryptWithPadding(text, key, kAESOptionPKCS7Padding); }
Result encryptWithKeyUsingPadding(ByteSpan text, ByteSpan key, std::uint32_t options) {
    return encryptWithPadding(text, key, options);
}
Result decryptWithKey(ByteSpan text, ByteSpan key) { return decryptWithPadding(text, key, kAESOptionPKCS7Padding); }
Result decryptWithKeyUsingPadding(ByteSpan text, ByteSpan key, std::uint32_t options) {
    return decryptWithPadding(text, key, options);
}

// The encryptValue and decryptValue functions take the key before the text, the reverse of those
// above. Take care when changing a call from one family to the other, as swapped arguments still
// compile.
Result encryptValue(ByteSpan key, ByteSpan text) { return encryptWithPadding(text, key, kAESOptionPKCS7Padding); }
Result encryptValueUsingPadding(ByteSpan key, ByteSpan text, std::uint32_t options) {
    return encryptWithPadding(text, key, options);
}
Result decryptValue(ByteSpan key, ByteSpan text) { return decryptWithPadding(text, key, kAESOptionPKCS7Padding); }
Result decryptValueUsingPadding(ByteSpan key, ByteSpan text, std::uint32_t options) {
    return decryptWithPadding(text, key, options);
}

namespace {
// An empty result clears the buffer, so after false the caller holds neither the old contents nor
// partial output.
bool replaceWith(platform::Bytes& data, Result result) {
    if (!result) {
        data.clear();
        return false;
    }
    data = std::move(*result);
    return true;
}
}  // namespace

// crypt() reads data and writes to a buffer of its own, and data is replaced only once that is
// finished. If crypt() throws, replaceWith() is never entered and data keeps its old contents.
bool encryptInPlaceWithPadding(platform::Bytes& data, ByteSpan key, std::uint32_t options) {
    return replaceWith(data, crypt(key, data, std::nullopt, kAESEncrypt, options));
}
bool encryptInPlace(platform::Bytes& data, ByteSpan key) {
    return encryptInPlaceWithPadding(data, key, kAESOptionPKCS7Padding);
}
// Wrong padding leaves by exception with the cipher text still in data; false with an emptied
// buffer stands for the other OpenSSL failures.
bool decryptInPlaceWithPadding(platform::Bytes& data, ByteSpan key, std::uint32_t options) {
    return replaceWith(data, crypt(key, data, std::nullopt, kAESDecrypt, options));
}
bool decryptInPlace(platform::Bytes& data, ByteSpan key) {
    return decryptInPlaceWithPadding(data, key, kAESOptionPKCS7Padding);
}

namespace {

// The HKDF label of the check key; the cipher key is the phrase's plain SHA-256, never this.
constexpr std::string_view kCheckKeyLabel = "per-user file integrity check, HMAC-SHA256, v1";

struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// One exception for each way the tag can fail, so the caller cannot tell an empty phrase from an
// OpenSSL error.
AESException checkFailure() { return AESException("HMACException", "Unknown"); }

// HKDF-SHA256 of the pass phrase's UTF-8 bytes (no salt) with the check label: 32 bytes.
platform::Bytes checkKey(std::string_view phrase) {
    // An empty phrase is refused here, whereas the cipher functions would hash an empty key and go
    // on.
    if (phrase.empty()) {
        throw checkFailure();
    }
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx) {
        throw checkFailure();
    }
    // A writable array, because the parameter constructor takes a non-const char pointer. The
    // length 0 given below makes OpenSSL measure the string itself.
    char digestName[] = "SHA256";
    // These entries only point at the phrase, the label and the digest name, so all three must
    // stay alive until the derivation has run.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(phrase.data()), phrase.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kCheckKeyLabel.data()),
                                          kCheckKeyLabel.size()),
        OSSL_PARAM_construct_end(),
    };
    platform::Bytes key(kAESKeySize);
    if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1) {
        OPENSSL_cleanse(key.data(), key.size());
        throw checkFailure();
    }
    return key;
}

}  // namespace

platform::Bytes checkTagWithString(ByteSpan data, std::string_view key) {
    platform::Bytes macKey = checkKey(key);
    platform::Bytes tag(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // Gives HMAC a valid pointer when there is no data; the length passed is still 0, so this byte
    // never enters the tag.
    static const std::uint8_t kNoData = 0;
    const unsigned char* result = HMAC(EVP_sha256(), macKey.data(), static_cast<int>(macKey.size()),
                                       data.empty() ? &kNoData : data.data(), data.size(), tag.data(), &length);
    // The derived key is wiped before the result is checked, so it is cleared on the failing path
    // as well.
    OPENSSL_cleanse(macKey.data(), macKey.size());
    if (result == nullptr || length != kCheckTagSize) {
        throw checkFailure();
    }
    tag.resize(length);
    return tag;
}

// Returns false for a wrong length, for a tag that cannot be computed and for a mismatch alike; an
// empty phrase therefore never matches and does not throw.
bool checkTagMatchesWithString(ByteSpan data, ByteSpan tag, std::string_view key) {
    if (tag.size() != kCheckTagSize) {
        return false;
    }
    platform::Bytes expected;
    try {
        expected = checkTagWithString(data, key);
    } catch (const AESException&) {
        return false;
    }
    // CRYPTO_memcmp takes the same time wherever the bytes differ. It reads kCheckTagSize bytes
    // from both sides, which the length check above and the one in checkTagWithString() guarantee.
    return CRYPTO_memcmp(expected.data(), tag.data(), kCheckTagSize) == 0;
}

}  // namespace AESData
}  // namespace appcore
