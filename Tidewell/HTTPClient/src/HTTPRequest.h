// The request half of the HTTP/1.x client: composes the exact request text (RFC 7230 section 3)
// with Basic, Digest (RFC 2617), NTLM or Negotiate (RFC 4559) credentials and the tunnel headers.
#pragma once

#include "ByteBuffer.h"
#include "ITunnelInfo.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace QNTR::Network::HTTP {

inline constexpr std::uint16_t kHTTPRequestOptionSize = 16;

// The request options record callers pass by pointer with every request.
struct t_httprequest_option {
    std::uint16_t size;            // must be kHTTPRequestOptionSize
    std::uint8_t flags[3];         // callers set 1, 0, 1; not read by the composer
    std::uint8_t streamMode;       // non-zero: body pieces go to the caller as they arrive
    std::uint32_t useHTTP10;       // non-zero: the request line says HTTP/1.0, else HTTP/1.1
    std::uint32_t timeoutSeconds;  // 0: none
};
static_assert(sizeof(t_httprequest_option) == kHTTPRequestOptionSize);

// Authentication schemes of the composer's state.
inline constexpr std::int32_t kHTTPAuthNone = 0;
inline constexpr std::int32_t kHTTPAuthBasic = 1;
inline constexpr std::int32_t kHTTPAuthDigest = 2;
inline constexpr std::int32_t kHTTPAuthNTLM = 3;
inline constexpr std::int32_t kHTTPAuthNegotiate = 4;

// Longest Digest values the composer keeps; a longer one refuses the challenge.
inline constexpr std::size_t kHTTPMaxRealm = 50;
inline constexpr std::size_t kHTTPMaxNonce = 100;
// The tunnel session cookie: 22 Base64 characters (16 random bytes, padding dropped).
inline constexpr std::size_t kHTTPSessionCookieLength = 22;
// Content-Length of the long-lived tunnel POST (post type 0), which carries the stream.
inline constexpr std::uint32_t kHTTPTunnelPostLength = 0x7FFF;

// One per HTTP client; the client's tunnel composes its GET and POST halves with the same one.
//
// Threads: no lock. The caller's thread sets the target and the AD flag while the client is idle
// and fills the request when it starts; the client's worker thread then composes and reads the
// challenges. One request at a time.
//
// Nothing from a caller or a server reaches the request text with a CR or LF in it: setTarget
// and setPath refuse such values, the challenge reader refuses such challenges, and compose
// refuses a tunnel content type holding one. Passwords go into the text only as Base64 (Basic),
// hashed (Digest) or inside NTLM messages, and nothing here logs a credential, an Authorization
// line or the session cookie.
class Request {
public:
    Request();
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Copies the target. Returns -1, leaving all four empty, when the host, the port or the user
    // name holds a CR, LF or NUL.
    int setTarget(std::string_view host, std::string_view port, std::string_view user, std::string_view password);

    // Before each request of the client: GET, no body, no tunnel info, options zeroed, no scheme,
    // Digest values and session cookie cleared. The AD flag, counter and token stay.
    void reset();

    // Copies the record and returns 0; a null record or one whose size is not 16 installs the
    // defaults (all 0 but the third flag byte, 1) and returns -1.
    int setOptions(const t_httprequest_option* options);

    // GET or POST, with a copy of the body. With tunnel info whose post type is 0 the body is the
    // tunnel's stream: Content-Length 32767 and no bytes. A POST without bytes says
    // Content-Length 0. Returns 0, or -1 when the copy cannot be made.
    int setBody(bool post, const std::uint8_t* data, std::uint32_t length);

    // The request target as sent (path and query). Returns -1, leaving the path empty, when it
    // holds a CR, LF or NUL.
    int setPath(std::string_view path);

    const std::string& connectHost() const { return host_; }
    const std::string& connectPort() const { return port_; }

    // Builds the request text into the buffer and returns it, without the NUL that follows it in
    // the buffer. Returns an empty span, and sends nothing, when there is no host or path, the
    // tunnel's content type holds a line break, or memory or MD5 fails. Valid until the next
    // compose, reset or destruction.
    std::span<const std::uint8_t> compose();

    // After a 401: 0 when a retry with the state the challenge left is worth making, -1 when not
    // (no answerable challenge, the scheme was already tried for this request, or the two AD
    // challenges of the client's life are used up). Digest is preferred to Basic. Only whole
    // header lines are read: give it the header through its empty line, or call it again when
    // more has arrived. In AD mode the first accepted NTLM/Negotiate challenge leads to a type-1
    // line, the second to a type-3 line, and no further one is accepted.
    int parseChallenge(std::string_view reply);
    // After a 407: the same with "Proxy-Authenticate" and the proxy scheme. In AD mode it runs the
    // AD reading of parseChallenge unchanged.
    int parseProxyChallenge(std::string_view reply);

    // Not owned; set for tunnel requests only.
    void setTunnelInfo(ITunnelInfo* info) { tunnelInfo_ = info; }
    // The tunnel info's post type, stored when the client creates the tunnel.
    void setTunnelPostType(std::int32_t type) { tunnelPostType_ = type; }
    std::int32_t tunnelPostType() const { return tunnelPostType_; }

    // Makes the session cookie from 16 random bytes unless one is held. Returns 0, or -1 when the
    // random generator fails (no cookie is made).
    int makeSessionCookie();

    bool isStreamMode() const { return options_.streamMode != 0; }
    const t_httprequest_option& options() const { return options_; }
    // Non-zero switches NTLM/Negotiate authentication on; zero leaves it as it is.
    void setADAuth(int on);
    bool adAuth() const { return adAuth_; }
    // Starts a new NTLM/Negotiate handshake: forgets the challenges counted and the token, so a
    // later request of the client can authenticate again (the AD flag stays). The client calls it
    // when a request starts; reset() alone keeps them.
    void restartADHandshake();

    std::int32_t serverScheme() const { return serverScheme_; }
    std::int32_t proxyScheme() const { return proxyScheme_; }

private:
    int parseADChallenge(std::string_view reply);
    int parseAnyChallenge(std::string_view reply, bool proxy);
    bool composeRequestLine();
    bool composeBasic(bool proxy);
    bool composeDigest(bool proxy);
    bool composeADAuth();
    bool composeTunnelHeaders();
    bool append(std::string_view text);

    ByteBuffer buffer_{};
    std::string host_;
    std::string port_;
    std::string user_;
    std::string password_;
    std::string proxyUser_;  // no operation sets them: the proxy lines carry empty credentials
    std::string proxyPassword_;
    t_httprequest_option options_{};
    std::string path_;
    bool post_ = false;
    std::vector<std::uint8_t> body_;
    std::uint32_t bodyLength_ = 0;
    std::int32_t tunnelPostType_ = 0;
    std::int32_t serverScheme_ = kHTTPAuthNone;
    std::int32_t proxyScheme_ = kHTTPAuthNone;
    std::string realm_;
    std::string nonce_;
    std::string qop_;          // "auth" or empty
    std::string opaque_;       // returned unchanged in the answer; empty when the challenge had none
    std::string clientNonce_;  // made anew for every accepted Digest challenge
    std::string sessionCookie_;
    ITunnelInfo* tunnelInfo_ = nullptr;
    bool adAuth_ = false;
    std::int32_t adChallengeCount_ = 0;
    std::string adToken_;
};

// The request target with the value of every "sessionID" parameter (any case) replaced by
// "***", for log lines: a relay route's query carries the portal session.
std::string maskSessionID(std::string_view target);

}  // namespace QNTR::Network::HTTP
