// The certificate check of the library's TLS clients: the system trust store first, the
// certificate pins where that fails.
#pragma once

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace QNTR {

struct TLSPinCheck {
    enum class Outcome {
        kVerified,  // the full check passed; no pin involved
        kPinned,    // the full check failed; nothing was pinned, so this certificate is now
        kMatched,   // the full check failed; the certificate equals its pin
        kChanged,   // the full check failed; a different certificate is pinned: refused
        kFailed,    // the check could not run (no certificate, no digest, an internal error)
    };
    Outcome outcome = Outcome::kFailed;
    std::string fingerprint;  // SHA-256 of the server's certificate in lower-case hex (pin outcomes)
    const char* reason = "";  // why the full check failed (pin outcomes)
    int verifyResult = 0;     // what a certificate verify callback returns
    // kChanged: the same certificate was the last one refused for the host and port already.
    bool repeatedRefusal = false;
};

// For a certificate verify callback (SSL_CTX_set_cert_verify_callback): runs OpenSSL's full
// check of the chain in store (trust store, and the host name or IP address set on the
// connection); where it fails, TLSPinStore::instance() decides for host and port, and the
// store's error is set to match. Logs nothing: the caller logs the outcome in its own words.
TLSPinCheck checkCertificateOrPin(X509_STORE_CTX* store, std::string_view host, std::uint16_t port);

// SHA-256 of a certificate in lower-case hex; empty when it cannot be computed.
std::string certificateSha256(X509* certificate);

}  // namespace QNTR
