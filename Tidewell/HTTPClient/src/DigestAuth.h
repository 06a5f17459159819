// The answering side of Digest access authentication with MD5 (RFC 2617, section 3.2.2): the
// request-digest and the client nonce, shared by the HTTP and RTSP request composers.
#pragma once

#include <string>
#include <string_view>

// Every answer is the first use of its client nonce.
inline constexpr char kDigestNonceCount[] = "00000001";

struct DigestAuthInput {
    std::string_view user;
    std::string_view realm;
    std::string_view password;
    std::string_view method;  // "GET", "DESCRIBE" ...
    std::string_view uri;     // the exact Request-URI of the request being answered
    std::string_view nonce;
    std::string_view qop;          // "auth", or empty for the RFC 2069 form
    std::string_view nonceCount;   // used only with a qop
    std::string_view clientNonce;  // used only with a qop
};

// HA1 = MD5(user ":" realm ":" password), HA2 = MD5(method ":" uri); with a qop the response is
// MD5(HA1 ":" nonce ":" nc ":" cnonce ":" qop ":" HA2), without one MD5(HA1 ":" nonce ":" HA2).
// Returns 32 lower-case hex digits, or an empty string when MD5 fails.
std::string DigestAuth_Response(const DigestAuthInput& input);

// A fresh client nonce for one challenge: 32 lower-case hex digits made from 16 bytes of
// OpenSSL's random generator. Returns 0, or -1 (with `out` emptied) when the generator fails.
int DigestAuth_ClientNonce(std::string* out);
