/*
 * Hashes the answer to a Digest challenge; the client nonce has to be made first, since
 * DigestAuth_Response only takes it as input.
 */
#include "DigestAuth.h"

#include "MD5.h"

#include <openssl/rand.h>

#include <cstdint>

std::string DigestAuth_Response(const DigestAuthInput& in) {
    const std::string ha1 = MD5_HashPieces({in.user, ":", in.realm, ":", in.password});
    const std::string ha2 = MD5_HashPieces({in.method, ":", in.uri});
    // Going on with an empty hash would give a response that looks well formed but is wrong.
    if (ha1.empty() || ha2.empty()) {
        return {};
    }
    if (in.qop.empty()) {
        return MD5_HashPieces({ha1, ":", in.nonce, ":", ha2});
    }
    return MD5_HashPieces({ha1, ":", in.nonce, ":", in.nonceCount, ":", in.clientNonce, ":", in.qop, ":", ha2});
}

int DigestAuth_ClientNonce(std::string* out) {
    if (out == nullptr) {
        return -1;
    }
    out->clear();
    std::uint8_t bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return -1;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    for (const std::uint8_t b : bytes) {
        // The high half goes first, so byte 0x3A becomes "3a".
        out->push_back(kHex[b >> 4]);
        out->push_back(kHex[b & 0x0F]);
    }
    return 0;
}
