/*
 * Turns the authentication header lines of a reply into one chosen challenge. readChallenges()
 * walks the header line by line and hands each matching value to a ChallengeListReader, which
 * appends what it parses, malformed challenges included, to one list in reply order. The
 * constructor then picks from that list by scheme and usability and copies the chosen values into
 * the record. The parsed scheme and token are views into the reply text, so the reply must stay
 * alive until the constructor returns; the finished record no longer depends on it.
 */
#include "WWWAuthenticate.h"

#include "TextCompare.h"

#include <optional>
#include <vector>

namespace {

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

// Leaves out '=', which readRest() accepts only as padding after the run.
bool isToken68Char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '+' || c == '/';
}

// The cast keeps bytes from 0x80 up, negative where char is signed, from counting as below 0x20.
// Tab passes because it is legal white space inside a quoted string.
bool isControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
}

std::string_view trimOws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// The optionals separate a parameter that was not sent from one sent empty: a missing qop is
// acceptable to digestUsable(), while qop="" lists no auth and is refused.
struct OfferedChallenge {
    std::string_view scheme;
    std::string_view token68;
    std::optional<std::string> realm;
    std::optional<std::string> nonce;
    std::optional<std::string> qop;
    std::optional<std::string> algorithm;
    std::optional<std::string> opaque;
    bool malformed = false;  // a bad quoted string or a control character in a value
};

// Reads the challenges of one header field value. Never reads outside `value`.
class ChallengeListReader {
public:
    explicit ChallengeListReader(std::string_view value) : v_(value) {}

    // Each pass reads one scheme and everything that belongs to it, leaving pos_ at the next
    // scheme, a comma or the end.
    void readAll(std::vector<OfferedChallenge>& out) {
        while (true) {
            skipOwsAndCommas();
            const std::string_view scheme = token();
            if (scheme.empty()) {
                return;  // end of the value, or a character no challenge starts with
            }
            OfferedChallenge challenge;
            challenge.scheme = scheme;
            const bool ok = readRest(challenge);
            out.push_back(std::move(challenge));
            if (!ok) {
                return;  // the rest of the line cannot be trusted
            }
        }
    }

private:
    bool atEnd() const { return pos_ >= v_.size(); }
    char peek() const { return v_[pos_]; }

    void skipOws() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t')) {
            ++pos_;
        }
    }
    void skipOwsAndCommas() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == ',')) {
            ++pos_;
        }
    }
    std::string_view token() {
        const std::size_t start = pos_;
        while (!atEnd() && isTokenChar(peek())) {
            ++pos_;
        }
        return v_.substr(start, pos_ - start);
    }

    // After the scheme: a token68, or a list of name=value parameters up to the next scheme.
    bool readRest(OfferedChallenge& challenge) {
        skipOws();
        const std::size_t start = pos_;
        std::size_t at = pos_;
        while (at < v_.size() && isToken68Char(v_[at])) {
            ++at;
        }
        if (at > start) {
            while (at < v_.size() && v_[at] == '=') {
                ++at;
            }
            std::size_t after = at;
            while (after < v_.size() && (v_[after] == ' ' || v_[after] == '\t')) {
                ++after;
            }
            // A token68 must be followed by a comma or the end. For NTLM TlRM== the run and its
            // padding reach the end, so TlRM== is the token; for Digest realm="x" the scan takes
            // realm= and stops at the quote, so the same text is read again as parameters, pos_
            // not having moved.
            if (after == v_.size() || v_[after] == ',') {
                challenge.token68 = v_.substr(start, at - start);
                pos_ = after;
                return true;
            }
        }
        return readParameters(challenge);
    }

    // Commas separate both parameters and challenges, so only the character after a name tells
    // them apart. In realm="a", Basic realm="b" the word Basic is followed by r instead of '=', so
    // pos_ goes back to its B and readAll() reads it as a scheme.
    bool readParameters(OfferedChallenge& challenge) {
        while (true) {
            skipOwsAndCommas();
            const std::size_t save = pos_;
            const std::string_view name = token();
            if (name.empty()) {
                if (atEnd()) {
                    return true;
                }
                challenge.malformed = true;
                return false;
            }
            skipOws();
            if (atEnd() || peek() != '=') {
                pos_ = save;  // a scheme name: the next challenge starts here
                return true;
            }
            ++pos_;
            skipOws();
            std::string value;
            if (!atEnd() && peek() == '"') {
                if (!quotedString(value)) {
                    challenge.malformed = true;
                    return false;
                }
            } else {
                value = std::string(token());
            }
            store(challenge, name, std::move(value));
        }
    }

    // RFC 7230 section 3.2.6: DQUOTE *( qdtext / quoted-pair ) DQUOTE, unescaped into `out`.
    bool quotedString(std::string& out) {
        ++pos_;  // opening quote
        while (!atEnd()) {
            char c = peek();
            ++pos_;
            if (c == '"') {
                return true;
            }
            if (c == '\\') {
                if (atEnd()) {
                    return false;
                }
                c = peek();
                ++pos_;
            }
            // Checked after unescaping, so a backslash in front of a control character does not
            // let it through.
            if (isControl(c)) {
                return false;
            }
            out.push_back(c);
        }
        return false;  // no closing quote
    }

    // A name outside these five is read and dropped, so unknown parameters do not spoil a
    // challenge.
    static void store(OfferedChallenge& challenge, std::string_view name, std::string value) {
        auto put = [&](std::optional<std::string>& slot) {
            if (!slot) {  // the first occurrence counts
                slot = std::move(value);
            }
        };
        if (QNTR::Text_EqualsNoCase(name, "realm")) {
            put(challenge.realm);
        } else if (QNTR::Text_EqualsNoCase(name, "nonce")) {
            put(challenge.nonce);
        } else if (QNTR::Text_EqualsNoCase(name, "qop")) {
            put(challenge.qop);
        } else if (QNTR::Text_EqualsNoCase(name, "algorithm")) {
            put(challenge.algorithm);
        } else if (QNTR::Text_EqualsNoCase(name, "opaque")) {
            put(challenge.opaque);
        }
    }

    std::string_view v_;
    std::size_t pos_ = 0;
};

// Challenges from several matching header lines are joined in the order sent. A line without a
// colon, as the status line usually is, is passed over.
std::vector<OfferedChallenge> readChallenges(std::string_view reply, std::string_view headerName) {
    std::vector<OfferedChallenge> challenges;
    std::size_t lineStart = 0;
    while (lineStart < reply.size()) {
        const std::size_t lf = reply.find('\n', lineStart);
        if (lf == std::string_view::npos) {
            break;  // an unfinished line may still grow: it is not read
        }
        std::string_view line = reply.substr(lineStart, lf - lineStart);
        lineStart = lf + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            break;  // end of the header
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !QNTR::Text_EqualsNoCase(line.substr(0, colon), headerName)) {
            continue;
        }
        ChallengeListReader(trimOws(line.substr(colon + 1))).readAll(challenges);
    }
    return challenges;
}

// Whole items are compared, so "auth-int, auth" matches on its second item and "auth-int" alone
// does not. For the last item comma is npos, and substr() then takes all that is left.
bool listsAuth(std::string_view qopList) {
    while (!qopList.empty()) {
        const std::size_t comma = qopList.find(',');
        const std::string_view item = trimOws(qopList.substr(0, comma));
        if (QNTR::Text_EqualsNoCase(item, "auth")) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        qopList.remove_prefix(comma + 1);
    }
    return false;
}

// The constructor dereferences realm and nonce once this returns true, so both presence checks
// have to stay. A value of exactly kWWWAuthMaxValue characters still passes.
bool digestUsable(const OfferedChallenge& c) {
    if (c.malformed || !c.realm || !c.nonce || c.realm->size() > kWWWAuthMaxValue ||
        c.nonce->size() > kWWWAuthMaxValue || (c.opaque && c.opaque->size() > kWWWAuthMaxValue)) {
        return false;
    }
    if (c.algorithm && !QNTR::Text_EqualsNoCase(*c.algorithm, "MD5")) {
        return false;
    }
    return !c.qop || listsAuth(*c.qop);
}

// The pointer goes into the caller's list and is valid only while that list is unchanged; schemes
// are tried in the order offered.
const OfferedChallenge* findScheme(const std::vector<OfferedChallenge>& challenges, std::string_view scheme) {
    for (const OfferedChallenge& c : challenges) {
        if (QNTR::Text_EqualsNoCase(c.scheme, scheme)) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace

WWWAuthenticate::WWWAuthenticate(std::string_view reply, bool adFlag, WWWAuthenticateHeader header) {
    const std::vector<OfferedChallenge> challenges =
        readChallenges(reply, header == WWWAuthenticateHeader::Proxy ? "Proxy-Authenticate" : "WWW-Authenticate");
    if (adFlag) {
        const OfferedChallenge* chosen = findScheme(challenges, "Negotiate");
        kind_ = kWWWAuthNegotiate;
        if (chosen == nullptr) {
            chosen = findScheme(challenges, "NTLM");
            kind_ = kWWWAuthNTLM;
        }
        if (chosen == nullptr) {
            // The failed search left kind_ at NTLM, so it is put back to the default.
            kind_ = kWWWAuthBasic;
            return;
        }
        // A token over the limit is left out rather than cut, and the record keeps its kind but
        // stays unusable.
        if (chosen->token68.size() <= kWWWAuthMaxToken) {
            token_ = std::string(chosen->token68);
            usable_ = true;
        }
        return;
    }
    // An unusable Digest challenge does not end the search: with SHA-256 offered first and MD5
    // second, the second is taken.
    for (const OfferedChallenge& c : challenges) {
        if (QNTR::Text_EqualsNoCase(c.scheme, "Digest") && digestUsable(c)) {
            kind_ = kWWWAuthDigest;
            usable_ = true;
            nonce_ = *c.nonce;
            realm_ = *c.realm;
            if (c.qop) {
                qop_ = "auth";
            }
            if (c.opaque) {
                opaque_ = *c.opaque;
            }
            return;
        }
    }
    if (findScheme(challenges, "Basic") != nullptr) {
        kind_ = kWWWAuthBasic;
        usable_ = true;
        return;
    }
    // The loop above returned for a usable Digest challenge, so this one is not, and usable_ stays
    // false. Its values are kept where they are well formed and within the limit, each checked on
    // its own.
    if (const OfferedChallenge* digest = findScheme(challenges, "Digest"); digest != nullptr) {
        kind_ = kWWWAuthDigest;
        if (!digest->malformed && digest->nonce && digest->nonce->size() <= kWWWAuthMaxValue) {
            nonce_ = *digest->nonce;
        }
        if (!digest->malformed && digest->realm && digest->realm->size() <= kWWWAuthMaxValue) {
            realm_ = *digest->realm;
        }
        if (!digest->malformed && digest->opaque && digest->opaque->size() <= kWWWAuthMaxValue) {
            opaque_ = *digest->opaque;
        }
    }
}

// The references returned here point into the record and end with it.
const std::string& WWWAuthenticate_FirstValue(const WWWAuthenticate& record) { return record.nonce_; }
const std::string& WWWAuthenticate_SecondValue(const WWWAuthenticate& record) { return record.realm_; }
const std::string& WWWAuthenticate_ThirdValue(const WWWAuthenticate& record) { return record.qop_; }
const std::string& WWWAuthenticate_FourthValue(const WWWAuthenticate& record) { return record.token_; }
const std::string& WWWAuthenticate_Opaque(const WWWAuthenticate& record) { return record.opaque_; }
int WWWAuthenticate_SchemeKind(const WWWAuthenticate& record) { return record.kind_; }
bool WWWAuthenticate_IsUsable(const WWWAuthenticate& record) { return record.usable_; }
