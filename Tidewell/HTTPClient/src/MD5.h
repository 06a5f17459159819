// MD5 (RFC 1321) over OpenSSL's EVP interface, and MD5_HashStrings, which hashes a list of texts
// into 32 lower-case hex digits: the hash of every Digest response (RFC 2617, section 3.2.2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// One running MD5. MD5Final releases it; the destructor releases one that was never finished.
struct MD5Context {
    MD5Context() = default;
    MD5Context(const MD5Context&) = delete;
    MD5Context& operator=(const MD5Context&) = delete;
    ~MD5Context();

    void* evp = nullptr;  // EVP_MD_CTX, null outside Init ... Final
};

inline constexpr std::size_t kMD5DigestSize = 16;
// 32 hex digits and a NUL.
inline constexpr std::size_t kMD5HexSize = 33;

// Each returns 0, or -1 when the digest cannot be computed (out of memory, MD5 unavailable).
int MD5Init(MD5Context* context);
int MD5Update(MD5Context* context, const void* data, std::size_t length);
// Writes the 16-byte digest and clears the context; on failure the digest is zero-filled.
int MD5Final(std::uint8_t* digest, MD5Context* context);

// Hashes the texts one after the other (no separators; pass ":" as a text of its own) up to the
// first null pointer, and writes 32 lower-case hex digits and a NUL into `out` (33 bytes).
// Returns 0, or -1 with `out` holding an empty text.
int MD5_HashStrings(char* out, ...) __attribute__((sentinel));

// The same over counted texts, for callers holding string_views or texts that may hold NUL.
// Returns the 32 hex digits, or an empty string on failure.
std::string MD5_HashPieces(std::initializer_list<std::string_view> pieces);
