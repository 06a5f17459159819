// Builds the text of every RTSP 1.0 request the client sends (RFC 2326 sections 6 and 10:
// OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, SET_PARAMETER) with Basic, Digest (RFC 2617
// section 3.2.2), NTLM or Negotiate credentials. It only composes text; it never sends or parses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "RTSPClientOption.h"

namespace QNTR::Network::RTSP {

// Transport kinds of setup().
inline constexpr int kRTSPSetupUDP = 1;
inline constexpr int kRTSPSetupTCP = 2;
inline constexpr int kRTSPSetupMulticast = 3;

// The four headers every DESCRIBE carries.
inline constexpr char kRTSPDescribeHeaders[] =
    "Accept: application/sdp\r\nUser-Agent: Lumaquil\r\nBandwidth: 512000\r\nAccept-Language: en-GB\r\n";

// Realm of the servers that check the Digest uri against the path of the Request-URI only.
inline constexpr char kRTSPPathOnlyDigestRealm[] = "streaming_server";

// One composer per RTSP session. It keeps the CSeq counter, the Session line, the last
// Authorization line and the Digest challenge, so every later request carries what the server
// asked for once.
//
// Every request operation returns the whole request text and then increases CSeq. It returns an
// empty text, leaving CSeq as it was, when the request cannot be written safely: the host,
// path, query, track control or Digest user name holds a space, a control character (CR, LF,
// NUL ...) that would break the request line or a header, or the Digest answer cannot be
// computed. Callers treat an empty request as a failure of that step.
class RTSPRequestComposer {
public:
    // The option record supplies host, RTSP port, request path and query when each request is
    // built; it is not owned and must outlive the composer.
    explicit RTSPRequestComposer(t_RTSPClientOption* option);

    std::string describe();
    std::string describeBasic(std::string_view user, std::string_view password);
    // opaque: the challenge's, repeated unchanged in every Digest line of the session (none when empty).
    std::string describeDigest(std::string_view user, std::string_view password, std::string_view realm,
                               std::string_view nonce, std::string_view qop, std::string_view opaque = {});
    // token: the Base64 NTLM message; negotiate chooses "Negotiate" over "NTLM".
    std::string describeAD(std::string_view user, std::string_view password, std::string_view token, bool negotiate);
    // control: the track's control, relative to the session's base (appended to it) or an
    // absolute "rtsp://" URL (used as the Request-URI as it is).
    std::string setup(std::string_view control, int kind, int clientPort);
    // block may be null; the Range header is written only with rangeFlag.
    std::string play(const t_RTSPCustomPlay* block, bool rangeFlag);
    std::string pause();
    std::string teardown();
    std::string setParameter();
    // The keep-alives every server answers: GET_PARAMETER without a body, OPTIONS with the
    // session (RFC 2326 sections 10.8 and 10.1).
    std::string getParameter();
    std::string options();
    std::string forceIFrame();
    std::string frameLevel(int level);

    // Stores "Session: <id>". An empty id or one that holds a control character (CR, LF, NUL
    // ...) is refused (returns -1, the stored line is kept); otherwise 0.
    int setSession(std::string_view id);

    // One Digest Authorization line without its CR LF, with a fresh random client nonce; an
    // empty text when it cannot be computed or the user name holds a control character. A qop
    // that lists "auth" is answered with qop=auth (unquoted, nc 00000001); any other qop gives
    // the RFC 2069 form without qop, nc and cnonce. A non-empty opaque is returned quoted after
    // the response; one holding a control character gives an empty text.
    std::string digestAuthorization(std::string_view user, std::string_view password, std::string_view method,
                                    std::string_view uri, std::string_view realm, std::string_view nonce,
                                    std::string_view qop, std::string_view opaque = {});

    // The end of a request: "\r\n" without credentials; otherwise the Authorization line (a new
    // Digest answer for method and the current Request-URI when a realm is held), CR LF, and the
    // empty line. An empty text when the Digest answer cannot be computed.
    std::string authorizationTail(std::string_view method);

    std::int32_t cseq() const { return cseq_; }
    // The Request-URI of the last request built (without "rtsp://" for relative addresses).
    const std::string& requestAddress() const { return requestAddress_; }
    const std::string& sessionLine() const { return sessionLine_; }
    const std::string& authorizationLine() const { return authorizationLine_; }

private:
    enum class AddressForm { Full, Plain };

    // Sets the port text (DESCRIBE only) and the request address; false when a part is unsafe.
    bool buildAddress(AddressForm form);
    std::string requestLine(std::string_view method) const;
    std::string requestUri() const;
    // The Digest uri of the current request: the Request-URI, or its path for the path-only realm.
    std::string digestUri() const;
    std::string describeWith(const std::string& authorization);
    std::string finishPlain(std::string_view method, bool withSession);
    // A request of the session without a body: request line, Session, the authorization tail.
    std::string sessionRequest(const char* method);

    t_RTSPClientOption* option_;
    std::string portText_;
    std::string requestAddress_;  // after "rtsp://", or an absolute URL (absoluteAddress_)
    bool absoluteAddress_ = false;
    std::string sessionLine_;
    std::int32_t cseq_ = 1;
    std::string authorizationLine_;
    std::string digestUser_;
    std::string digestPassword_;
    std::string realm_;
    std::string nonce_;
    std::string qop_;
    std::string opaque_;
    std::int32_t nextInterleavedChannel_ = 0;
};

// True when the text can stand in a request line: no byte at or below the space, no DEL.
bool RTSPRequestComposer_IsLineSafe(std::string_view text);

}  // namespace QNTR::Network::RTSP
