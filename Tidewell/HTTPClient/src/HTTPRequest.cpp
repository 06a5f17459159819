/*
 * Builds the bytes of one HTTP/1.x request and keeps the authentication state that links a refused
 * request to its retry. A caller resets the object, sets target, path, options and body, then
 * calls compose, which writes the request line, Host, credentials, tunnel or Accept lines, length
 * and body into one reused buffer. When the server or proxy answers with a challenge, the parse
 * methods store a scheme and its values, and the next compose turns them into an authorization
 * line. Tunnel info has to be set between reset, which drops it, and setBody, which consults it.
 */
#include "HTTPRequest.h"

#include "ADAccount.h"
#include "Base64.h"
#include "DigestAuth.h"
#include "TextCompare.h"
#include "TidewellLog.h"
#include "WWWAuthenticate.h"

#include <ntlm.h>
#include <openssl/rand.h>

#include <cstring>
#include <new>

namespace QNTR::Network::HTTP {

namespace {

// The NTLM messages have a fixed part before their string area: 32 bytes for type 1, 64 for
// type 3 (SmbLength counts both parts).
constexpr std::size_t kNTLMChallengeArea = 1024;

bool holdsLineBreakOrNul(std::string_view text) {
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
    // would end before it and hold only CR and LF.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Base64 of any length (the encoder takes at most 65535 bytes per call).
std::string base64Of(const std::uint8_t* data, std::size_t length) {
    // A multiple of 3, so each full piece encodes without padding and the pieces join into one
    // valid Base64 text: 12288 bytes become exactly 16384 characters, and '=' can appear only at
    // the very end.
    constexpr std::size_t kChunk = 3 * 4096;
    std::string out;
    // Rounds up to whole groups of four: 16 bytes give (16 + 2) / 3 * 4 = 24 characters.
    out.reserve((length + 2) / 3 * 4);
    char encoded[kChunk / 3 * 4];
    for (std::size_t at = 0; at < length; at += kChunk) {
        const std::size_t count = length - at < kChunk ? length - at : kChunk;
        const int written = Base64_Encode(data + at, count, encoded, sizeof encoded);
        out.append(encoded, static_cast<std::size_t>(written));
    }
    return out;
}

// The content of a quoted-string (RFC 7230 section 3.2.6): '"' and '\' get a backslash.
std::string quotedString(std::string_view text) {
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

// Names only the kind of value that was refused; the value itself stays out of the log.
void refuseLog(const char* what) {
    TDWL_LOG(QNTR::Log::kError, "TDWL2::HTTPClient: refused %s holding a line break", what);
}

}  // namespace

Request::Request() { ByteBuffer_Init(&buffer_); }

Request::~Request() { ByteBuffer_Reset(&buffer_); }

// All checks come before the first assignment, and a refusal clears the four fields, so a bad
// target cannot leave the previous host paired with new credentials. With host_ empty, compose
// returns an empty span.
int Request::setTarget(std::string_view host, std::string_view port, std::string_view user, std::string_view password) {
    if (holdsLineBreakOrNul(host) || holdsLineBreakOrNul(port) || holdsLineBreakOrNul(user)) {
        refuseLog("a target");
        host_.clear();
        port_.clear();
        user_.clear();
        password_.clear();
        return -1;
    }
    host_.assign(host);
    port_.assign(port);
    user_.assign(user);
    password_.assign(password);
    return 0;
}

// Target, path and the composed buffer are left alone. Since the tunnel info pointer goes too, a
// tunnel request has to set it again before setBody.
void Request::reset() {
    post_ = false;
    body_.clear();
    // clear() keeps the vector's capacity; this asks for the memory of a large body to be given
    // back.
    body_.shrink_to_fit();
    bodyLength_ = 0;
    tunnelInfo_ = nullptr;
    options_ = {};
    serverScheme_ = kHTTPAuthNone;
    proxyScheme_ = kHTTPAuthNone;
    realm_.clear();
    nonce_.clear();
    qop_.clear();
    opaque_.clear();
    clientNonce_.clear();
    sessionCookie_.clear();
}

// The size field is compared before the record is copied, so a record of another layout is never
// taken over in part.
int Request::setOptions(const t_httprequest_option* options) {
    if (options == nullptr || options->size != kHTTPRequestOptionSize) {
        options_ = {};
        options_.flags[2] = 1;
        return -1;
    }
    options_ = *options;
    return 0;
}

int Request::setBody(bool post, const std::uint8_t* data, std::uint32_t length) {
    post_ = post;
    body_.clear();
    bodyLength_ = 0;
    // For this post type the data arguments are ignored: only the announced length is recorded,
    // body_ stays empty, and compose ends after the header.
    if (tunnelInfo_ != nullptr && tunnelInfo_->postType() == 0) {
        bodyLength_ = kHTTPTunnelPostLength;
        return 0;
    }
    if (data != nullptr && length != 0) {
        try {
            body_.assign(data, data + length);
        } catch (const std::bad_alloc&) {
            // bodyLength_ is still 0 here, so the announced length and the held bytes agree even
            // after a failed copy.
            return -1;
        }
        bodyLength_ = length;
    }
    return 0;
}

int Request::setPath(std::string_view path) {
    if (holdsLineBreakOrNul(path)) {
        refuseLog("a path");
        path_.clear();
        return -1;
    }
    path_.assign(path);
    return 0;
}

void Request::setADAuth(int on) {
    if (on != 0) {
        adAuth_ = true;
    }
}

// With the token empty, composeADAuth falls back to the opening message, and the zero count lets
// parseADChallenge accept two challenges again.
void Request::restartADHandshake() {
    adChallengeCount_ = 0;
    adToken_.clear();
}

int Request::makeSessionCookie() {
    // A held cookie is kept, so every compose up to the next reset carries the same value.
    if (!sessionCookie_.empty()) {
        return 0;
    }
    std::uint8_t seed[16];
    // RAND_bytes reports success only with 1; 0 and -1 both mean the bytes must not be used.
    if (RAND_bytes(seed, sizeof seed) != 1) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTTPClient: no random bytes for the tunnel session cookie");
        return -1;
    }
    // 16 bytes encode to 24 characters of which the last two are "==", so the cut removes padding
    // and no random bits.
    sessionCookie_ = base64Of(seed, sizeof seed).substr(0, kHTTPSessionCookieLength);
    return 0;
}

bool Request::append(std::string_view text) {
    return ByteBuffer_Append(&buffer_, text.data(), static_cast<std::uint32_t>(text.size())) == kByteBufferOk;
}

// Every step is chained through ok, so the first failure skips all later appends. The parts follow
// the order of the message: request line, header lines, the empty line, then the body.
std::span<const std::uint8_t> Request::compose() {
    // The buffer is reused, so a span from an earlier call must not be read after this point.
    ByteBuffer_Resize(&buffer_, 0);
    if (host_.empty() || path_.empty()) {
        return {};
    }
    bool ok = composeRequestLine() && append("Host: ") && append(host_) && append("\r\n");
    switch (serverScheme_) {
    case kHTTPAuthBasic:
        ok = ok && composeBasic(false);
        break;
    case kHTTPAuthDigest:
        ok = ok && composeDigest(false);
        break;
    case kHTTPAuthNTLM:
    case kHTTPAuthNegotiate:
        // Both schemes share one composer; only the scheme name in the line differs.
        ok = ok && composeADAuth();
        break;
    default:
        break;
    }
    if (proxyScheme_ == kHTTPAuthBasic) {
        ok = ok && composeBasic(true);
    } else if (proxyScheme_ == kHTTPAuthDigest) {
        ok = ok && composeDigest(true);
    }
    if (tunnelInfo_ != nullptr && tunnelInfo_->useTunnelHeaders() == 1) {
        ok = ok && composeTunnelHeaders();
    } else {
        ok = ok && append("Accept: */*\r\n");
    }
    if (post_) {
        // Taken from bodyLength_ and not from body_.size(), because a tunnel POST announces 32767
        // while body_ is empty.
        ok = ok && append("Content-Length: ") && append(std::to_string(bodyLength_)) && append("\r\n");
    }
    ok = ok && append("\r\n");
    if (post_ && !body_.empty()) {
        ok = ok && ByteBuffer_Append(&buffer_, body_.data(), static_cast<std::uint32_t>(body_.size())) == kByteBufferOk;
    }
    ok = ok && ByteBuffer_Append(&buffer_, "", 1) == kByteBufferOk;  // terminator, not counted
    if (!ok) {
        // Drops the partial text, so a truncated request is not handed out.
        ByteBuffer_Resize(&buffer_, 0);
        return {};
    }
    // The appended terminator makes the length at least 1 here, so the subtraction cannot wrap.
    return {ByteBuffer_Data(&buffer_), ByteBuffer_Length(&buffer_) - 1};
}

bool Request::composeRequestLine() {
    return append(post_ ? "POST " : "GET ") && append(path_) && append(" HTTP/") &&
           append(options_.useHTTP10 != 0 ? "1.0" : "1.1") && append("\r\n");
}

// Joins user and password with a colon and encodes the whole: user "u" with password "p" gives
// "u:p", sent as "dTpw".
bool Request::composeBasic(bool proxy) {
    const std::string credentials = (proxy ? proxyUser_ : user_) + ":" + (proxy ? proxyPassword_ : password_);
    const std::string encoded = base64Of(reinterpret_cast<const std::uint8_t*>(credentials.data()), credentials.size());
    return append(proxy ? "Proxy-Authorization: Basic " : "Authorization: Basic ") && append(encoded) && append("\r\n");
}

// Answers the stored Digest challenge. parseAnyChallenge must have filled realm, nonce, qop and
// client nonce first, which holds because it sets the scheme only after them.
bool Request::composeDigest(bool proxy) {
    const std::string& user = proxy ? proxyUser_ : user_;
    // The proxy answer uses the absolute form of the address. The same string goes into the hash
    // and into the uri field; if they differed, the receiver could not reproduce the response.
    const std::string uri = proxy ? "http://" + host_ + path_ : path_;
    DigestAuthInput input;
    input.user = user;
    input.realm = realm_;
    input.password = proxy ? proxyPassword_ : password_;
    input.method = post_ ? "POST" : "GET";
    input.uri = uri;
    input.nonce = nonce_;
    input.qop = qop_;
    input.nonceCount = kDigestNonceCount;
    input.clientNonce = clientNonce_;
    const std::string response = DigestAuth_Response(input);
    if (response.empty()) {
        // Makes compose fail as a whole instead of sending a Digest line without a response.
        return false;
    }
    std::string line = proxy ? "Proxy-Authorization: " : "Authorization: ";
    // Quoting is applied only to the text of the line; the hash input above received the unescaped
    // values.
    line += "Digest username=\"" + quotedString(user) + "\",realm=\"" + quotedString(realm_) + "\",nonce=\"" +
            quotedString(nonce_) + "\",uri=\"" + quotedString(uri) + "\"";
    // nc and cnonce belong to the answer only when the challenge offered a qop; without one the
    // line has the shorter form that lacks all three fields.
    if (!qop_.empty()) {
        line += ",qop=" + qop_ + ",nc=" + kDigestNonceCount + ",cnonce=\"" + clientNonce_ + "\"";
    }
    line += ",response=\"" + response + "\",algorithm=\"MD5\"";
    if (!opaque_.empty()) {
        line += ",opaque=\"" + quotedString(opaque_) + "\"";
    }
    line += "\r\n";
    return append(line);
}

// Writes one step of the handshake, chosen by the token. A first challenge without a token leads
// to the opening message; the next one brings a token, which is decoded as the server's challenge
// and answered with a message built from the password.
bool Request::composeADAuth() {
    char user[kADUserCapacity] = {};
    char domain[kADDomainCapacity] = {};
    if (ADAccount_Split(user_.c_str(), user, sizeof user, domain, sizeof domain) != 0) {
        // An account that cannot be split does not fail the request; it goes out without an
        // Authorization line.
        return true;  // no line
    }
    std::string encoded;
    if (!adToken_.empty()) {
        // The type-2 message is decoded straight into libntlm's challenge record, which is larger
        // than the area, so whatever the server sent, libntlm reads only zeroed or decoded bytes.
        tSmbNtlmAuthChallenge challenge;
        std::memset(&challenge, 0, sizeof challenge);
        static_assert(sizeof challenge >= kNTLMChallengeArea);
        Base64_Decode(adToken_, reinterpret_cast<std::uint8_t*>(&challenge), kNTLMChallengeArea);
        tSmbNtlmAuthResponse response;
        std::memset(&response, 0, sizeof response);
        // "user@domain" makes libntlm take the domain from the text, never from the challenge.
        const std::string account = std::string(user) + "@" + domain;
        buildSmbNtlmAuthResponse(&challenge, &response, account.c_str(), password_.c_str());
        encoded = base64Of(reinterpret_cast<const std::uint8_t*>(&response), SmbLength(&response));
        std::memset(&response, 0, sizeof response);
    } else {
        tSmbNtlmAuthRequest request;
        std::memset(&request, 0, sizeof request);
        buildSmbNtlmAuthRequest(&request, user, domain);
        encoded = base64Of(reinterpret_cast<const std::uint8_t*>(&request), SmbLength(&request));
    }
    return append(serverScheme_ == kHTTPAuthNegotiate ? "Authorization: Negotiate " : "Authorization: NTLM ") &&
           append(encoded) && append("\r\n");
}

bool Request::composeTunnelHeaders() {
    const char* type = tunnelInfo_->contentType();
    // A null type becomes an empty value, since a string_view must not be built from a null
    // pointer.
    const std::string_view contentType = type != nullptr ? std::string_view(type) : std::string_view();
    if (holdsLineBreakOrNul(contentType)) {
        refuseLog("a tunnel content type");
        return false;
    }
    // The POST half states the type of what it sends, the GET half the type it accepts; the cookie
    // is the value both carry.
    return append("x-sessioncookie: ") && append(sessionCookie_) && append("\r\n") &&
           append(post_ ? "Content-Type:" : "Accept: ") && append(contentType) && append("\r\n") &&
           append("User-Agent: asynchttp\r\n") && append("Cache-Control: no-cache\r\n");
}

int Request::parseChallenge(std::string_view reply) {
    return adAuth_ ? parseADChallenge(reply) : parseAnyChallenge(reply, false);
}

int Request::parseProxyChallenge(std::string_view reply) {
    return adAuth_ ? parseADChallenge(reply) : parseAnyChallenge(reply, true);
}

// Moves the handshake one step on. The count rises only for a usable challenge, so first and
// second acceptance match the two messages composeADAuth can write, and a third challenge is
// refused.
int Request::parseADChallenge(std::string_view reply) {
    if (adChallengeCount_ >= 2) {
        return -1;
    }
    const WWWAuthenticate challenge(reply, true);
    if (!WWWAuthenticate_IsUsable(challenge)) {
        // Not counted: the client reads on and asks again when the header was not yet whole,
        // and that must not use up the handshake.
        return -1;
    }
    ++adChallengeCount_;
    const int kind = WWWAuthenticate_SchemeKind(challenge);
    serverScheme_ = kind == kWWWAuthNegotiate ? kHTTPAuthNegotiate : kHTTPAuthNTLM;
    adToken_ = WWWAuthenticate_FourthValue(challenge);
    return 0;
}

// Digest is chosen when the challenge names it, and any other usable challenge counts as Basic.
// State is written only once nothing can fail any more, so a refused challenge leaves the earlier
// scheme and values in place.
int Request::parseAnyChallenge(std::string_view reply, bool proxy) {
    const WWWAuthenticate challenge(reply, false, proxy ? WWWAuthenticateHeader::Proxy : WWWAuthenticateHeader::Server);
    if (!WWWAuthenticate_IsUsable(challenge)) {
        return -1;
    }
    const std::int32_t wanted =
        WWWAuthenticate_SchemeKind(challenge) == kWWWAuthDigest ? kHTTPAuthDigest : kHTTPAuthBasic;
    std::int32_t& scheme = proxy ? proxyScheme_ : serverScheme_;
    // Compares with the scheme accepted last for this side: a second Digest challenge after a
    // Digest answer means the credentials were rejected, and returning 0 would repeat the same
    // attempt.
    if (scheme == wanted) {
        return -1;  // each scheme is tried once per request
    }
    if (wanted == kHTTPAuthDigest) {
        const std::string& realm = WWWAuthenticate_SecondValue(challenge);
        const std::string& nonce = WWWAuthenticate_FirstValue(challenge);
        if (realm.size() > kHTTPMaxRealm || nonce.size() > kHTTPMaxNonce) {
            return -1;
        }
        // Made in a local first, so a failing random generator cannot leave a new server nonce
        // beside an old client nonce.
        std::string clientNonce;
        if (DigestAuth_ClientNonce(&clientNonce) != 0) {
            TDWL_LOG(QNTR::Log::kError, "TDWL2::HTTPClient: no random bytes for the Digest client nonce");
            return -1;
        }
        realm_ = realm;
        nonce_ = nonce;
        qop_ = WWWAuthenticate_ThirdValue(challenge);
        opaque_ = WWWAuthenticate_Opaque(challenge);
        clientNonce_ = std::move(clientNonce);
    }
    scheme = wanted;
    return 0;
}

// Copies the text and masks as it goes: "/a?sessionID=12&b=3" becomes "/a?sessionID=***&b=3", with
// the name's own spelling kept. In "/a?mysessionid=5" the name follows a 'y', which is no
// separator, so that text stays unchanged.
std::string maskSessionID(std::string_view target) {
    static constexpr std::string_view kName = "sessionid=";
    std::string out;
    out.reserve(target.size());
    std::size_t i = 0;
    while (i < target.size()) {
        bool match = Text_StartsWithNoCase(target.substr(i), kName);
        // Only a whole parameter name: at the start or after a separator.
        if (match && i > 0 && std::string_view("?&;/").find(target[i - 1]) == std::string_view::npos)
            match = false;
        if (!match) {
            out.push_back(target[i++]);
            continue;
        }
        out.append(target.substr(i, kName.size()));
        out += "***";
        i += kName.size();
        // Skips the value up to the next separator, which is left for the outer loop to copy; a
        // value at the end of the text runs to its end.
        while (i < target.size() && std::string_view("&#;/").find(target[i]) == std::string_view::npos)
            ++i;
    }
    return out;
}

}  // namespace QNTR::Network::HTTP
