/*
 * Turns the text of WWW-Authenticate headers into a list of challenges and builds the
 * Authorization values that answer them. parseChallenges() walks the header once with a Cursor and
 * lower-cases schemes and parameter names, so the later steps can compare them with plain
 * literals. For Digest, digestStrength() decides whether a challenge can be answered, and
 * digestAuthorization() relies on that check before it hashes anything. No state is kept between
 * calls: nonces, credentials and the request target all come in as arguments.
 */
#include "URLChallenge.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace platform::urlauth {

namespace {

bool isTokenChar(char c) {
    // The cast matters: isalnum() is undefined for negative values, which a plain char holds for
    // bytes above 127.
    if (std::isalnum(static_cast<unsigned char>(c)))
        return true;
    // strchr() also matches the terminating zero of its string, so a zero byte must be ruled out
    // separately.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken68Char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || (c != '\0' && std::strchr("-._~+/", c) != nullptr);
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A forward reader over text it does not own: the views it returns last only as long as the
// header. Reading at the end gives '\0' rather than failing.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    void skipSpace() {
        while (!atEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
    }
    void skipSpaceAndCommas() {
        while (!atEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == ','))
            ++pos_;
    }
    // May return an empty view without moving, so a loop over tokens must check for that or it
    // would never end.
    std::string_view token() {
        const std::size_t start = pos_;
        while (!atEnd() && isTokenChar(text_[pos_]))
            ++pos_;
        return text_.substr(start, pos_ - start);
    }
    // A token68 that stands alone (followed by the end or a comma); nothing otherwise, and the
    // cursor is left where it was.
    std::optional<std::string_view> token68() {
        std::size_t p = pos_;
        while (p < text_.size() && isToken68Char(text_[p]))
            ++p;
        if (p == pos_)
            return std::nullopt;
        while (p < text_.size() && text_[p] == '=')
            ++p;
        std::size_t q = p;
        while (q < text_.size() && (text_[q] == ' ' || text_[q] == '\t'))
            ++q;
        // Other text here means the run was a parameter name. For realm="x" the scan takes "realm"
        // and "=", then meets the quote and gives up, while "abc==, Basic" yields "abc==".
        if (q < text_.size() && text_[q] != ',')
            return std::nullopt;
        const std::string_view result = text_.substr(pos_, p - pos_);
        pos_ = q;
        return result;
    }
    // A quoted string with backslash escapes; nothing when it does not close.
    std::optional<std::string> quoted() {
        if (peek() != '"')
            return std::nullopt;
        std::string out;
        for (std::size_t p = pos_ + 1; p < text_.size(); ++p) {
            // The escaped character is taken literally, so \" does not close the string: "a\"b"
            // gives a"b. A backslash that is the last character of the text has nothing to escape
            // and is kept as it is.
            if (text_[p] == '\\' && p + 1 < text_.size()) {
                out.push_back(text_[++p]);
            } else if (text_[p] == '"') {
                pos_ = p + 1;
                return out;
            } else {
                out.push_back(text_[p]);
            }
        }
        // pos_ was never moved, so the cursor still stands on the opening quote.
        return std::nullopt;
    }
    std::size_t position() const { return pos_; }
    void seek(std::size_t pos) { pos_ = pos; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string hexOf(const unsigned char* data, std::size_t size) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first, so the byte 0xA5 becomes "a5".
        out.push_back(kHex[data[i] >> 4]);
        out.push_back(kHex[data[i] & 0x0F]);
    }
    return out;
}

// Digest feeds one hash into the next as lower-case hexadecimal text, not as raw bytes. An empty
// result means the hash failed.
std::string hashHex(const EVP_MD* md, std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, md, nullptr) != 1)
        return {};
    return hexOf(digest, length);
}

struct DigestAlgorithm {
    const EVP_MD* md = nullptr;
    bool session = false;
    // The spelling sent back in the answer; strength only ranks challenges against each other.
    const char* name = "";
    int strength = 0;
};

std::optional<DigestAlgorithm> digestAlgorithmOf(const Challenge& challenge) {
    const std::string* algorithm = challenge.param("algorithm");
    // A challenge that names no algorithm means MD5.
    const std::string name = algorithm != nullptr ? lower(*algorithm) : std::string("md5");
    if (name == "md5")
        return DigestAlgorithm{EVP_md5(), false, "MD5", 1};
    if (name == "md5-sess")
        return DigestAlgorithm{EVP_md5(), true, "MD5-sess", 1};
    if (name == "sha-256")
        return DigestAlgorithm{EVP_sha256(), false, "SHA-256", 2};
    if (name == "sha-256-sess")
        return DigestAlgorithm{EVP_sha256(), true, "SHA-256-sess", 2};
    return std::nullopt;
}

// "auth" when offered, "" when the challenge names no qop (the old form), nothing when only
// other kinds are offered.
std::optional<std::string> digestQop(const Challenge& challenge) {
    const std::string* qop = challenge.param("qop");
    if (qop == nullptr)
        return std::string();
    std::string_view rest(*qop);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        // Without a comma the position is npos, and substr() then takes all that is left.
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        // Whole items are compared, so "auth-int" does not pass for "auth". With "auth-int, auth"
        // the first round fails and the second, once trimmed, matches.
        if (lower(item) == "auth")
            return std::string("auth");
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return std::nullopt;
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace

// The name must be given in lower case. With duplicates the first one wins, and the pointer holds
// only while params is unchanged.
const std::string* Challenge::param(std::string_view name) const {
    for (const auto& [key, value] : params)
        if (key == name)
            return &value;
    return nullptr;
}

std::vector<Challenge> parseChallenges(std::string_view header) {
    std::vector<Challenge> challenges;
    Cursor cursor(header);
    cursor.skipSpaceAndCommas();
    while (!cursor.atEnd() && challenges.size() < kMaxChallenges) {
        const std::string_view scheme = cursor.token();
        if (scheme.empty())
            break;
        Challenge challenge;
        challenge.scheme = lower(scheme);
        // A scheme directly followed by a comma or the end has no token or parameters, as with the
        // first entry of "NTLM, Basic realm=...".
        const bool spaced = cursor.peek() == ' ' || cursor.peek() == '\t';
        cursor.skipSpace();
        if (spaced) {
            if (auto token = cursor.token68()) {
                challenge.token = std::string(*token);
            } else {
                // auth-params until a token that is not followed by '=' (the next challenge).
                while (!cursor.atEnd()) {
                    const std::size_t start = cursor.position();
                    const std::string_view name = cursor.token();
                    cursor.skipSpace();
                    if (name.empty() || cursor.peek() != '=') {
                        // The name just read may be the next scheme, so the cursor goes back for
                        // the outer loop to read it again. In 'Basic realm="a", Digest nonce="n"',
                        // "Digest" is followed by 'n', not '='.
                        cursor.seek(start);
                        break;
                    }
                    cursor.seek(cursor.position() + 1);
                    cursor.skipSpace();
                    std::string value;
                    if (cursor.peek() == '"') {
                        auto text = cursor.quoted();
                        if (!text) {
                            // The parameters read before the broken one are kept with the
                            // challenge.
                            challenges.push_back(std::move(challenge));
                            return challenges;  // an unclosed quote ends the header
                        }
                        value = std::move(*text);
                    } else {
                        value = std::string(cursor.token());
                    }
                    // Parameters over the limit are still read, only not stored, so the cursor
                    // reaches the next challenge.
                    if (challenge.params.size() < kMaxParams)
                        challenge.params.emplace_back(lower(name), std::move(value));
                    cursor.skipSpace();
                    if (cursor.peek() != ',')
                        break;
                    cursor.seek(cursor.position() + 1);
                    cursor.skipSpaceAndCommas();
                }
            }
        }
        challenges.push_back(std::move(challenge));
        cursor.skipSpaceAndCommas();
        if (!cursor.atEnd() && !isTokenChar(cursor.peek()))
            break;
    }
    return challenges;
}

std::string basicAuthorization(std::string_view user, std::string_view password) {
    std::string credentials(user);
    credentials += ':';
    credentials += password;
    // For example, user "a" with password "b" gives "a:b", encoded as "YTpi".
    const QByteArray encoded = QByteArray(credentials.data(), static_cast<qsizetype>(credentials.size())).toBase64();
    std::fill(credentials.begin(), credentials.end(), '\0');
    return "Basic " + encoded.toStdString();
}

// The nonce is required because every response hash includes it.
int digestStrength(const Challenge& challenge) {
    if (challenge.scheme != "digest" || challenge.param("nonce") == nullptr)
        return 0;
    const auto algorithm = digestAlgorithmOf(challenge);
    if (!algorithm || !digestQop(challenge))
        return 0;
    return algorithm->strength;
}

std::optional<std::string> digestAuthorization(const Challenge& challenge, std::string_view method,
                                               std::string_view uri, std::string_view user, std::string_view password,
                                               std::string_view cnonce) {
    // A strength above 0 proves that the nonce, the algorithm and a usable qop exist, which the
    // dereferences below depend on.
    if (digestStrength(challenge) == 0)
        return std::nullopt;
    const DigestAlgorithm algorithm = *digestAlgorithmOf(challenge);
    const std::string qop = *digestQop(challenge);
    const std::string* realmParam = challenge.param("realm");
    const std::string realm = realmParam != nullptr ? *realmParam : std::string();
    const std::string nonce = *challenge.param("nonce");
    // The use count of the nonce, as eight hexadecimal digits. The same text must go into the hash
    // and the header, or the server computes another response.
    const std::string nc = "00000001";

    std::string a1 = std::string(user) + ":" + realm + ":" + std::string(password);
    std::string ha1 = hashHex(algorithm.md, a1);
    std::fill(a1.begin(), a1.end(), '\0');
    // The "-sess" forms hash the first result again with both nonces, tying it to this exchange.
    if (algorithm.session)
        ha1 = hashHex(algorithm.md, ha1 + ":" + nonce + ":" + std::string(cnonce));
    const std::string ha2 = hashHex(algorithm.md, std::string(method) + ":" + std::string(uri));
    // The old form without qop hashes neither nc nor cnonce, which is why the header leaves them
    // out too.
    const std::string response =
        qop.empty()
            ? hashHex(algorithm.md, ha1 + ":" + nonce + ":" + ha2)
            : hashHex(algorithm.md, ha1 + ":" + nonce + ":" + nc + ":" + std::string(cnonce) + ":" + qop + ":" + ha2);
    if (ha1.empty() || response.empty())
        return std::nullopt;

    // The hashes used the unescaped values; quote() puts the escapes back for the header only.
    std::string out = "Digest username=" + quote(user) + ", realm=" + quote(realm) + ", nonce=" + quote(nonce) +
                      ", uri=" + quote(uri) + ", algorithm=" + algorithm.name + ", response=" + quote(response);
    if (!qop.empty())
        out += ", qop=" + qop + ", nc=" + nc + ", cnonce=" + quote(cnonce);
    // Handed back as the server sent it, and part of no hash.
    if (const std::string* opaque = challenge.param("opaque"))
        out += ", opaque=" + quote(*opaque);
    return out;
}

std::string makeClientNonce() {
    // Sixteen bytes, as hexOf() writes two digits for each.
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return "0123456789abcdef0123456789abcdef";
    return hexOf(bytes.data(), bytes.size());
}

}  // namespace platform::urlauth
