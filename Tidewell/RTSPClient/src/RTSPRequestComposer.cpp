/*
 * Builds the text of the client's RTSP requests from the option record and the state gathered so
 * far: address, CSeq, session line, authorization and next interleaved channels. A request first
 * sets its address, then writes its request line and headers, then ends with the authorization. A
 * DESCRIBE comes first, since it sets the port text and the credentials that later requests reuse;
 * setSession supplies the id once a reply has given one. An empty string means the request was
 * refused and must not be sent. CSeq advances only when a text is complete.
 */
#include "RTSPRequestComposer.h"

#include "Base64.h"
#include "DigestAuth.h"
#include "RTSPReply.h"
#include "TextCompare.h"
#include "TidewellLog.h"

#include <cstdio>

namespace QNTR::Network::RTSP {

namespace {

// The encoded "user:password" of a Basic line must fit this area.
constexpr std::size_t kBasicArea = 2000;

bool startsWithRtspScheme(std::string_view text) {
    constexpr std::string_view kSchemes[] = {"rtsp://", "rtsps://"};
    for (const std::string_view scheme : kSchemes) {
        if (text.size() >= scheme.size()) {
            bool same = true;
            for (std::size_t i = 0; i < scheme.size() && same; ++i) {
                const char c = text[i];
                const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
                same = lower == scheme[i];
            }
            if (same) {
                return true;
            }
        }
    }
    return false;
}

// The content of a quoted-string (RFC 2616 section 2.2): '"' and '\' get a backslash.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

bool listsAuth(std::string_view qop) {
    while (!qop.empty()) {
        const std::size_t comma = qop.find(',');
        std::string_view item = qop.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
            item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
            item.remove_suffix(1);
        }
        // The whole item is compared, so "auth-int" alone does not match while "auth-int, auth"
        // does.
        if (Text_EqualsNoCase(item, "auth")) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        qop.remove_prefix(comma + 1);
    }
    return false;
}

std::string formatNumber(float value) {
    char text[64];
    // Nine significant digits are enough to tell any two float values apart. 1.5 is written as
    // "1.5" and 2 as "2", but 0.1f becomes "0.100000001".
    std::snprintf(text, sizeof text, "%.*g", 9, static_cast<double>(value));
    return text;
}

// Logs which field was refused and not its content. The caller still has to return its own failure
// value.
void refuse(const char* what) {
    TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient: request refused: %s holds a space or a control character", what);
}

}  // namespace

bool RTSPRequestComposer_IsLineSafe(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Stricter than RTSPText_HoldsControl: a space is refused too, because it would end the
        // URI within the request line. Empty text passes.
        if (u <= 0x20 || u == 0x7F) {
            return false;
        }
    }
    return true;
}

RTSPRequestComposer::RTSPRequestComposer(t_RTSPClientOption* option) : option_(option) {}

// Sets requestAddress_ without a scheme. With host "camera", port 554, path "/live.sdp" and query
// "?a=1", Full gives "camera:554/live.sdp?a=1" and Plain gives "camera:554/live.sdp". Plain reuses
// the port text of the last Full build, so a change of rtspPort in the record takes effect with
// the next DESCRIBE. On a refusal the previous address stays.
bool RTSPRequestComposer::buildAddress(AddressForm form) {
    if (option_ == nullptr) {
        return false;
    }
    if (!RTSPRequestComposer_IsLineSafe(option_->host)) {
        refuse("the host");
        return false;
    }
    if (!RTSPRequestComposer_IsLineSafe(option_->requestPath)) {
        refuse("the request path");
        return false;
    }
    if (form == AddressForm::Full && !RTSPRequestComposer_IsLineSafe(option_->query)) {
        refuse("the query");
        return false;
    }
    if (form == AddressForm::Full) {
        portText_ = std::to_string(option_->rtspPort);
    }
    // An IPv6 address literal stands in brackets in a URL (RFC 3986 section 3.2.2).
    const std::string& host = option_->host;
    // front() is reached only after a colon was found, so the host is not empty there. A host that
    // already starts with '[' is left as it is.
    const bool bracket = host.find(':') != std::string::npos && host.front() != '[';
    requestAddress_ = (bracket ? "[" + host + "]" : host) + ":" + portText_ + option_->requestPath;
    if (form == AddressForm::Full) {
        requestAddress_ += option_->query;
    }
    absoluteAddress_ = false;
    return true;
}

std::string RTSPRequestComposer::requestUri() const {
    return absoluteAddress_ ? requestAddress_ : "rtsp://" + requestAddress_;
}

std::string RTSPRequestComposer::digestUri() const {
    std::string uri = requestUri();
    if (realm_ != kRTSPPathOnlyDigestRealm) {
        return uri;
    }
    // The path of this very Request-URI: what follows its authority.
    const std::size_t schemeEnd = uri.find("://");
    const std::size_t pathStart = schemeEnd == std::string::npos ? 0 : uri.find('/', schemeEnd + 3);
    return pathStart == std::string::npos ? "/" : uri.substr(pathStart);
}

std::string RTSPRequestComposer::requestLine(std::string_view method) const {
    std::string text(method);
    text += ' ';
    text += requestUri();
    text += " RTSP/1.0\r\nCSeq: ";
    // The number is read but not advanced. Each caller does that after its last possible refusal,
    // so a refused request leaves no gap in the sequence.
    text += std::to_string(cseq_);
    text += "\r\n";
    return text;
}

std::string RTSPRequestComposer::describe() {
    if (!buildAddress(AddressForm::Full)) {
        return {};
    }
    std::string text = requestLine("DESCRIBE") + kRTSPDescribeHeaders + "\r\n";
    ++cseq_;
    return text;
}

// The caller must have built the Full address already. The authorization comes without a line end,
// so the two CR LF pairs end that line and then the header.
std::string RTSPRequestComposer::describeWith(const std::string& authorization) {
    std::string text = requestLine("DESCRIBE") + kRTSPDescribeHeaders + authorization + "\r\n\r\n";
    ++cseq_;
    return text;
}

std::string RTSPRequestComposer::describeBasic(std::string_view user, std::string_view password) {
    if (!buildAddress(AddressForm::Full)) {
        return {};
    }
    std::string credentials(user);
    credentials += ':';
    credentials += password;
    char encoded[kBasicArea];
    const int length = Base64_EncodeString(credentials, encoded, sizeof encoded);
    // Overwrites the joined user and password as soon as they are encoded, also when the encoding
    // did not fit.
    credentials.assign(credentials.size(), '\0');
    if (length < 0) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient: request refused: the Basic credentials are too long");
        return {};
    }
    authorizationLine_ = "Authorization: Basic " + std::string(encoded, static_cast<std::size_t>(length));
    // An empty realm_ marks a line that does not depend on the method, so authorizationTail
    // repeats it unchanged. A realm left from an earlier Digest answer would make it compute a
    // digest instead.
    realm_.clear();
    return describeWith(authorizationLine_);
}

std::string RTSPRequestComposer::describeDigest(std::string_view user, std::string_view password,
                                                std::string_view realm, std::string_view nonce, std::string_view qop,
                                                std::string_view opaque) {
    // Kept as members because a Digest answer covers the method and URI, so authorizationTail has
    // to compute a new one for each later request. realm_ must also be in place before digestUri
    // reads it below.
    digestUser_ = user;
    digestPassword_ = password;
    realm_ = realm;
    nonce_ = nonce;
    qop_ = qop;
    opaque_ = opaque;
    if (!buildAddress(AddressForm::Full)) {
        return {};
    }
    const std::string line =
        digestAuthorization(digestUser_, digestPassword_, "DESCRIBE", digestUri(), realm_, nonce_, qop_, opaque_);
    if (line.empty()) {
        return {};
    }
    // Replaced only once the new answer exists; a refused one leaves the former line.
    authorizationLine_ = line;
    return describeWith(authorizationLine_);
}

// The token must already hold the answer for the account: user and password are not read here. The
// same token line is then repeated by later requests.
std::string RTSPRequestComposer::describeAD(std::string_view /*user*/, std::string_view /*password*/,
                                            std::string_view token, bool negotiate) {
    if (!buildAddress(AddressForm::Full)) {
        return {};
    }
    if (!RTSPRequestComposer_IsLineSafe(token)) {
        refuse("the NTLM token");
        return {};
    }
    authorizationLine_ = std::string("Authorization: ") + (negotiate ? "Negotiate" : "NTLM") + " ";
    authorizationLine_ += token;
    realm_.clear();
    return describeWith(authorizationLine_);
}

std::string RTSPRequestComposer::digestAuthorization(std::string_view user, std::string_view password,
                                                     std::string_view method, std::string_view uri,
                                                     std::string_view realm, std::string_view nonce,
                                                     std::string_view qop, std::string_view opaque) {
    // These values are written into the header line, where a control character could end it early.
    // The password is left out because only the response computed from it is sent, and qop because
    // only the literal "auth" is written.
    if (RTSPText_HoldsControl(user) || RTSPText_HoldsControl(realm) || RTSPText_HoldsControl(nonce) ||
        RTSPText_HoldsControl(uri) || RTSPText_HoldsControl(opaque)) {
        refuse("a Digest value");
        return {};
    }
    // When the server offers no "auth", as with "auth-int" alone, the answer is computed and
    // written without qop, nonce count and client nonce.
    const bool withQop = !qop.empty() && listsAuth(qop);
    std::string clientNonce;
    if (withQop && DigestAuth_ClientNonce(&clientNonce) != 0) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient: no random client nonce for the Digest answer");
        return {};
    }
    DigestAuthInput input;
    input.user = user;
    input.realm = realm;
    input.password = password;
    input.method = method;
    input.uri = uri;
    input.nonce = nonce;
    input.qop = withQop ? "auth" : "";
    // The same constant is written as nc below. The server recomputes the response from the nc,
    // cnonce and qop it receives, so the hash input and the line must agree.
    input.nonceCount = kDigestNonceCount;
    input.clientNonce = clientNonce;
    const std::string response = DigestAuth_Response(input);
    if (response.empty()) {
        return {};
    }
    // The hash input above takes the plain values and only the header text is escaped: the user
    // a"b is hashed as it is and sent as "a\"b". Escaping before hashing would change the
    // response.
    std::string line = "Authorization: Digest username=\"" + quoted(user) + "\", realm=\"" + quoted(realm) +
                       "\", nonce=\"" + quoted(nonce) + "\", uri=\"" + quoted(uri) + "\"";
    if (withQop) {
        line += ",qop=auth, nc=";
        line += kDigestNonceCount;
        line += ",cnonce=\"" + clientNonce + "\"";
    }
    line += ", response=\"" + response + "\"";
    if (!opaque.empty()) {
        line += ", opaque=\"" + quoted(opaque) + "\"";
    }
    return line;
}

// Ends the header of a request, with the authorization line if there is one. Call it after the
// address is set, because a Digest answer covers digestUri(). Success returns at least "\r\n", so
// an empty result can stand for a refused answer.
std::string RTSPRequestComposer::authorizationTail(std::string_view method) {
    if (authorizationLine_.empty()) {
        return "\r\n";
    }
    if (!realm_.empty()) {
        std::string line =
            digestAuthorization(digestUser_, digestPassword_, method, digestUri(), realm_, nonce_, qop_, opaque_);
        if (line.empty()) {
            return {};
        }
        authorizationLine_ = std::move(line);
    }
    return authorizationLine_ + "\r\n\r\n";
}

std::string RTSPRequestComposer::setup(std::string_view control, int kind, int clientPort) {
    if (!RTSPRequestComposer_IsLineSafe(control)) {
        refuse("the track control");
        return {};
    }
    // A control that is a full URL replaces the address, and absoluteAddress_ stops requestUri
    // from adding a second scheme. Otherwise the control is appended to the Plain address, without
    // the query: "/live.sdp" and "trackID=1" end in "/live.sdp/trackID=1".
    if (startsWithRtspScheme(control)) {
        requestAddress_ = control;
        absoluteAddress_ = true;
    } else {
        if (!buildAddress(AddressForm::Plain)) {
            return {};
        }
        if (option_->requestPath.empty() || option_->requestPath.back() != '/') {
            requestAddress_ += '/';
        }
        requestAddress_ += control;
    }
    std::string text = requestLine("SETUP") + sessionLine_;
    switch (kind) {
    case kRTSPSetupTCP: {
        // Asks for a pair of neighbouring channels: a next channel of 2 gives "interleaved=2-3".
        text += "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(nextInterleavedChannel_) + "-" +
                std::to_string(nextInterleavedChannel_ + 1) + "\r\nAccept-Language: en-GB\r\n";
        break;
    }
    case kRTSPSetupMulticast:
        text += "Transport: RTP/AVP;multicast\r\n";
        break;
    // Any kind other than TCP and multicast is treated as UDP, the one case that reads clientPort:
    // 5000 gives "client_port=5000-5001".
    default:
        text += "User-Agent: Lumaquil\r\nTransport: RTP/AVP/UDP;unicast;client_port=" + std::to_string(clientPort) +
                "-" + std::to_string(clientPort + 1) + "\r\n";
        break;
    }
    const std::string tail = authorizationTail("SETUP");
    if (tail.empty()) {
        return {};
    }
    if (kind == kRTSPSetupTCP) {
        // Channels advance when the text is composed, not when the server accepts it, so composing
        // a track's SETUP again asks for the next pair. A refused authorization returns before
        // this and uses up none.
        nextInterleavedChannel_ += 2;
    }
    ++cseq_;
    return text + tail;
}

// Leaves the header open: no empty line and no CSeq step, so the caller can add headers before it
// finishes the request.
std::string RTSPRequestComposer::finishPlain(std::string_view method, bool withSession) {
    std::string text = requestLine(method);
    if (withSession) {
        text += sessionLine_;
    }
    return text;
}

std::string RTSPRequestComposer::play(const t_RTSPCustomPlay* block, bool rangeFlag) {
    if (!buildAddress(AddressForm::Plain)) {
        return {};
    }
    std::string text = finishPlain("PLAY", true);
    if (block != nullptr) {
        // The range text is at most 128 characters; a block without a terminator is cut there.
        std::string_view range(block->range, sizeof block->range);
        // Without a terminator find gives npos and all 129 characters remain; the next check then
        // cuts them to 128.
        range = range.substr(0, range.find('\0'));
        if (range.size() > kRTSPRangeMaxLength) {
            range = range.substr(0, kRTSPRangeMaxLength);
        }
        // rangeFlag governs the Range line alone; Scale and Speed are still sent when it is false.
        // Spaces are accepted in the value, since it stands in a header and not in the request
        // line.
        if (rangeFlag && !range.empty()) {
            if (RTSPText_HoldsControl(range)) {
                refuse("the Range value");
                return {};
            }
            text += "Range: ";
            text += range;
            text += "\r\n";
        }
        if (block->scale != 0.0f) {
            text += "Scale: " + formatNumber(block->scale) + "\r\n";
        }
        if (block->speed != 0.0f) {
            text += "Speed: " + formatNumber(block->speed) + "\r\n";
        }
    }
    const std::string tail = authorizationTail("PLAY");
    if (tail.empty()) {
        return {};
    }
    ++cseq_;
    return text + tail;
}

std::string RTSPRequestComposer::pause() {
    // Building the address again replaces the track URL left by the last SETUP, so the request
    // addresses the whole presentation.
    if (!buildAddress(AddressForm::Plain)) {
        return {};
    }
    std::string text = finishPlain("PAUSE", true);
    const std::string tail = authorizationTail("PAUSE");
    if (tail.empty()) {
        return {};
    }
    ++cseq_;
    return text + tail;
}

std::string RTSPRequestComposer::teardown() {
    if (!buildAddress(AddressForm::Plain)) {
        return {};
    }
    std::string text = finishPlain("TEARDOWN", true);
    const std::string tail = authorizationTail("TEARDOWN");
    if (tail.empty()) {
        return {};
    }
    // The session line is not cleared, so requests composed after this one still carry the old id
    // until setSession replaces it.
    ++cseq_;
    return text + tail;
}

// Serves the requests that have no headers of their own. The address comes before
// authorizationTail because a Digest answer is computed over it, and the method passed there must
// be the one in the request line.
std::string RTSPRequestComposer::sessionRequest(const char* method) {
    if (!buildAddress(AddressForm::Plain)) {
        return {};
    }
    std::string text = finishPlain(method, true);
    const std::string tail = authorizationTail(method);
    if (tail.empty()) {
        return {};
    }
    ++cseq_;
    return text + tail;
}

std::string RTSPRequestComposer::setParameter() { return sessionRequest("SET_PARAMETER"); }

std::string RTSPRequestComposer::getParameter() { return sessionRequest("GET_PARAMETER"); }

std::string RTSPRequestComposer::options() { return sessionRequest("OPTIONS"); }

std::string RTSPRequestComposer::forceIFrame() {
    if (!buildAddress(AddressForm::Plain)) {
        return {};
    }
    // Sent without session and authorization lines, so the literal itself supplies the empty line
    // that ends the header.
    std::string text = finishPlain("OPTIONS", false) + "Supported: force-i-frame\r\n\r\n";
    ++cseq_;
    return text;
}

std::string RTSPRequestComposer::frameLevel(int level) {
    if (!buildAddress(AddressForm::Plain)) {
        return {};
    }
    std::string text = finishPlain("OPTIONS", false);
    // Levels are counted from 1 but written from 0: level 5 gives "markframelevel4". Any level
    // outside 1 to 9 still produces a request, a plain OPTIONS without the Supported line.
    if (level >= 1 && level <= 9) {
        text += "Supported: markframelevel" + std::to_string(level - 1) + "\r\n\r\n";
    } else {
        text += "\r\n";
    }
    ++cseq_;
    return text;
}

int RTSPRequestComposer::setSession(std::string_view id) {
    // The id is copied into every later request that carries a session, where a control character
    // could break the header apart. On a refusal the previous session line stays in use.
    if (id.empty() || RTSPText_HoldsControl(id)) {
        refuse("the session id");
        return -1;
    }
    sessionLine_ = "Session: ";
    sessionLine_ += id;
    sessionLine_ += "\r\n";
    return 0;
}

}  // namespace QNTR::Network::RTSP
