// Reads the authentication challenges of a 401 or 407 reply (RFC 7235 section 4.1; Basic and
// Digest of RFC 2617 sections 2 and 3.2.1; NTLM and Negotiate of RFC 4559 section 4): the one
// challenge reader of the HTTP and RTSP clients.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Scheme kinds of a parsed challenge.
inline constexpr int kWWWAuthBasic = 0;
inline constexpr int kWWWAuthDigest = 1;
inline constexpr int kWWWAuthNTLM = 2;
inline constexpr int kWWWAuthNegotiate = 3;

// Longest Digest realm, nonce, qop or opaque kept; a longer one makes the Digest challenge unusable.
inline constexpr std::size_t kWWWAuthMaxValue = 511;
// Longest NTLM or Negotiate token kept: 1364 Base64 characters decode to 1023 bytes, which with
// a terminator fill the 1024-byte area the NTLM type-2 message is decoded into.
inline constexpr std::size_t kWWWAuthMaxToken = 1364;

// Which header field holds the challenges.
enum class WWWAuthenticateHeader {
    Server,  // "WWW-Authenticate" (401)
    Proxy,   // "Proxy-Authenticate" (407)
};

// One chosen challenge, built on the stack from a reply and dropped after use.
//
// Only complete header lines (ended by LF, an optional CR before it) up to the empty line that
// ends the header are read; header names, scheme names and parameter names match in any letter
// case. One header line may hold several challenges separated by commas.
//
// With the AD flag (NTLM or Negotiate wanted) the first Negotiate challenge is chosen, else the
// first NTLM challenge; the token is the token68 after the scheme name (empty when there is
// none). Without it the first usable Digest challenge is chosen, else Basic, else an unusable
// Digest challenge. A Digest challenge is usable when it has a realm and a nonce, its algorithm
// is absent or MD5, and its qop is absent or lists "auth", which is then the only qop answered.
// Its opaque, when sent, is kept as received: the answer must return it unchanged.
// A value holding a control character (CR, LF, NUL ...) makes its challenge unusable, so nothing
// a server sends can break a request line.
//
// With nothing recognised the record reads as Basic (kind 0), unusable.
class WWWAuthenticate {
public:
    WWWAuthenticate(std::string_view reply, bool adFlag, WWWAuthenticateHeader header = WWWAuthenticateHeader::Server);

private:
    friend const std::string& WWWAuthenticate_FirstValue(const WWWAuthenticate& record);
    friend const std::string& WWWAuthenticate_SecondValue(const WWWAuthenticate& record);
    friend const std::string& WWWAuthenticate_ThirdValue(const WWWAuthenticate& record);
    friend const std::string& WWWAuthenticate_FourthValue(const WWWAuthenticate& record);
    friend const std::string& WWWAuthenticate_Opaque(const WWWAuthenticate& record);
    friend int WWWAuthenticate_SchemeKind(const WWWAuthenticate& record);
    friend bool WWWAuthenticate_IsUsable(const WWWAuthenticate& record);

    std::string nonce_;
    std::string realm_;
    std::string qop_;
    std::string opaque_;
    std::string token_;
    int kind_ = kWWWAuthBasic;
    bool usable_ = false;
};

// Digest nonce.
const std::string& WWWAuthenticate_FirstValue(const WWWAuthenticate& record);
// Digest realm.
const std::string& WWWAuthenticate_SecondValue(const WWWAuthenticate& record);
// Digest qop to answer with: "auth", or empty when the challenge offered none.
const std::string& WWWAuthenticate_ThirdValue(const WWWAuthenticate& record);
// NTLM or Negotiate token, Base64 text as received.
const std::string& WWWAuthenticate_FourthValue(const WWWAuthenticate& record);
// Digest opaque, unquoted; empty when the challenge sent none.
const std::string& WWWAuthenticate_Opaque(const WWWAuthenticate& record);
// kWWWAuthBasic, kWWWAuthDigest, kWWWAuthNTLM or kWWWAuthNegotiate.
int WWWAuthenticate_SchemeKind(const WWWAuthenticate& record);
// A challenge of the chosen kind was found and can be answered.
bool WWWAuthenticate_IsUsable(const WWWAuthenticate& record);
