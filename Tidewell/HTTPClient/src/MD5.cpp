/*
 * Computes MD5 through a heap-allocated EVP context that MD5Init creates, MD5Update feeds and
 * MD5Final reads and frees. The two list functions run that same sequence over their pieces and
 * turn the 16 bytes into hex. Once a step fails they feed nothing more, yet still go through
 * MD5Final, so a partial digest is never returned as a result.
 */
#include "MD5.h"

#include <openssl/evp.h>

#include <cstdarg>
#include <cstring>

namespace {

EVP_MD_CTX* evpOf(MD5Context* context) { return static_cast<EVP_MD_CTX*>(context->evp); }

void release(MD5Context* context) {
    EVP_MD_CTX_free(evpOf(context));  // also wipes the state
    context->evp = nullptr;
}

// Each byte gives its high half first: 0x3f becomes '3' then 'f'. `out` needs 33 bytes, the last
// for the NUL at index 32.
void toHex(const std::uint8_t* digest, char* out) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < kMD5DigestSize; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    out[2 * kMD5DigestSize] = '\0';
}

}  // namespace

MD5Context::~MD5Context() { release(this); }

int MD5Init(MD5Context* context) {
    if (context == nullptr) {
        return -1;
    }
    // A second Init without a Final would otherwise leak the earlier EVP context. On a fresh
    // context the pointer is null, which EVP_MD_CTX_free accepts.
    release(context);
    EVP_MD_CTX* evp = EVP_MD_CTX_new();
    if (evp == nullptr) {
        return -1;
    }
    context->evp = evp;
    if (EVP_DigestInit_ex(evp, EVP_md5(), nullptr) != 1) {
        release(context);
        return -1;
    }
    return 0;
}

int MD5Update(MD5Context* context, const void* data, std::size_t length) {
    if (context == nullptr || context->evp == nullptr || (data == nullptr && length > 0)) {
        return -1;
    }
    // A null pointer with length 0 is valid input, as an empty string_view may give, and leaves
    // the hash unchanged.
    if (length == 0) {
        return 0;
    }
    return EVP_DigestUpdate(evpOf(context), data, length) == 1 ? 0 : -1;
}

int MD5Final(std::uint8_t* digest, MD5Context* context) {
    if (digest == nullptr || context == nullptr) {
        return -1;
    }
    unsigned int size = 0;
    const bool ok =
        context->evp != nullptr && EVP_DigestFinal_ex(evpOf(context), digest, &size) == 1 && size == kMD5DigestSize;
    if (!ok) {
        std::memset(digest, 0, kMD5DigestSize);
    }
    release(context);
    return ok ? 0 : -1;
}

int MD5_HashStrings(char* out, ...) {
    if (out == nullptr) {
        return -1;
    }
    MD5Context context;
    int result = MD5Init(&context);
    va_list args;
    va_start(args, out);
    // The list ends only at a null pointer, so an empty text does not stop it.
    for (const char* text = va_arg(args, const char*); text != nullptr; text = va_arg(args, const char*)) {
        if (result == 0) {
            result = MD5Update(&context, text, std::strlen(text));
        }
    }
    va_end(args);
    std::uint8_t digest[kMD5DigestSize];
    // MD5Final stands first so that it runs even after a failed update; `result` then still turns
    // the answer into a failure.
    if (MD5Final(digest, &context) != 0 || result != 0) {
        out[0] = '\0';
        return -1;
    }
    toHex(digest, out);
    return 0;
}

std::string MD5_HashPieces(std::initializer_list<std::string_view> pieces) {
    MD5Context context;
    int result = MD5Init(&context);
    for (std::string_view piece : pieces) {
        if (result == 0) {
            result = MD5Update(&context, piece.data(), piece.size());
        }
    }
    std::uint8_t digest[kMD5DigestSize];
    if (MD5Final(digest, &context) != 0 || result != 0) {
        return {};
    }
    char hex[kMD5HexSize];
    toHex(digest, hex);
    return std::string(hex, 2 * kMD5DigestSize);
}
