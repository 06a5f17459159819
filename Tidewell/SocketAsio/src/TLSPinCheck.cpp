/*
 * Runs OpenSSL's chain verification and turns to the process-wide pin store only when that fails
 * with a certificate to identify. The result leaves by two routes that must agree: the returned
 * struct holds the callback value, and the store context holds the matching error code.
 */
#include "TLSPinCheck.h"

#include "TLSPinStore.h"

#include <openssl/evp.h>

namespace QNTR {

std::string certificateSha256(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (certificate == nullptr || X509_digest(certificate, EVP_sha256(), digest, &length) != 1) {
        return {};
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, so byte 0x0A becomes "0a"; the 32 bytes of a SHA-256 give the 64
        // digits that the pin store requires.
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0F]);
    }
    return hex;
}

TLSPinCheck checkCertificateOrPin(X509_STORE_CTX* store, std::string_view host, std::uint16_t port) {
    TLSPinCheck check;
    check.verifyResult = X509_verify_cert(store);
    if (check.verifyResult == 1) {
        check.outcome = TLSPinCheck::Outcome::kVerified;
        return check;
    }
    // A negative result is an internal error, not a judgement of the chain, so no pin is consulted
    // or made.
    if (check.verifyResult < 0) {
        return check;
    }
    check.fingerprint = certificateSha256(X509_STORE_CTX_get0_cert(store));
    if (check.fingerprint.empty()) {
        check.verifyResult = 0;
        return check;
    }
    // Read here because the error code is overwritten further down.
    check.reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
    switch (TLSPinStore::instance().checkOrPin(host, port, check.fingerprint, &check.repeatedRefusal)) {
    case TLSPinStore::Verdict::kPinned:
        check.outcome = TLSPinCheck::Outcome::kPinned;
        break;
    case TLSPinStore::Verdict::kMatched:
        check.outcome = TLSPinCheck::Outcome::kMatched;
        break;
    case TLSPinStore::Verdict::kChanged:
        check.outcome = TLSPinCheck::Outcome::kChanged;
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
        check.verifyResult = 0;
        return check;
    }
    X509_STORE_CTX_set_error(store, X509_V_OK);
    check.verifyResult = 1;
    return check;
}

}  // namespace QNTR
