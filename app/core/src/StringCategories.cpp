/*
 * Checks and cuts texts with hand-written scans and leaves IP address parsing to the C library.
 * Small character tests and allOf feed the larger readers: isValidURL cuts fragment, query, scheme
 * and authority off a shrinking view, in that order, and hands the pieces to helpers that know
 * their alphabets. A view need not end in a NUL, so texts for inet_pton and inet_aton pass through
 * cString first. Nothing is kept between calls.
 */
#include "StringCategories.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace appcore {

namespace {

// These tests compare ranges instead of calling <cctype>, so they ignore the locale and accept a
// negative char. Bytes of multi-byte UTF-8 characters fail them whether char is signed or not.
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiAlnum(char c) { return isAsciiDigit(c) || isAsciiAlpha(c); }
bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True for an empty text. isAuthority relies on that for a missing or empty port; callers that
// need a character test for it themselves.
template <typename Pred>
bool allOf(std::string_view text, Pred pred) {
    return std::all_of(text.begin(), text.end(), pred);
}

// A NUL-terminated copy for the C address parsers; null when the text holds a NUL itself (which
// would otherwise cut it short and let a prefix pass for the whole).
std::optional<std::string> cString(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(text);
}

// Gives one part more than there are separators: "a..b" yields "a", "" and "b", and an empty text
// yields one empty part. The parts point into `text` and are valid only as long as its characters
// are.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// ---- RFC 3986 pieces.

bool isUnreserved(char c) { return isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Every character is one of `extra`, unreserved or a sub-delimiter, or starts a "%" HEX HEX escape.
bool isEscapedRun(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: for "%4" i + 2 is 2 and so is the size, so the
            // cut escape fails.
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool isPath(std::string_view path) { return isEscapedRun(path, ":@/"); }

bool isScheme(std::string_view text) {
    return !text.empty() && isAsciiAlpha(text.front()) &&
           allOf(text, [](char c) { return isAsciiAlnum(c) || c == '+' || c == '-' || c == '.'; });
}

bool isIPLiteral(std::string_view inside) {
    if (!inside.empty() && (inside.front() == 'v' || inside.front() == 'V')) {
        const std::size_t dot = inside.find('.');
        // The "v" is at index 0, so a dot below index 2 leaves no version digit: "v1.a" goes on,
        // "v.a" fails. Something must follow the dot too.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inside.size()) {
            return false;
        }
        return allOf(inside.substr(1, dot - 1), isHexDigit) &&
               allOf(inside.substr(dot + 1), [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; });
    }
    const auto text = cString(inside);
    in6_addr address{};
    return text && inet_pton(AF_INET6, text->c_str(), &address) == 1;
}

bool isAuthority(std::string_view authority) {
    const std::size_t at = authority.find('@');
    if (at != std::string_view::npos) {
        if (!isEscapedRun(authority.substr(0, at), ":")) {
            return false;
        }
        authority.remove_prefix(at + 1);
    }
    std::string_view port;
    // A bracketed literal has colons of its own, so the port is looked for only after the "]". In
    // "[::1]:80" close is 4, the literal "::1" and the port "80".
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || !isIPLiteral(authority.substr(1, close - 1))) {
            return false;
        }
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            port = rest.substr(1);
        }
    } else {
        const std::size_t colon = authority.find(':');
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            authority = authority.substr(0, colon);
        }
        if (!isEscapedRun(authority, "")) {
            return false;
        }
    }
    return allOf(port, isAsciiDigit);
}

}  // namespace

std::int64_t leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && isAsciiDigit(text[i]); ++i) {
        const int digit = text[i] - '0';
        // Tested before multiplying, so value * 10 + digit cannot overflow. At 922337203685477580
        // a digit 7 still fits and gives kMax; for 8 the limit drops to 922337203685477579 and the
        // result saturates. With a minus sign that text is exactly the minimum, so the early
        // return is right for it too.
        if (value > (kMax - digit) / 10) {
            return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

namespace Validation {

bool isValidEmail(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0) {
        return false;
    }
    const bool localOk = allOf(text.substr(0, at),
                               [](char c) { return isAsciiAlnum(c) || c == '.' || c == '_' || c == '+' || c == '-'; });
    if (!localOk) {
        return false;
    }
    const auto labels = split(text.substr(at + 1), '.');
    if (labels.size() < 2) {
        return false;
    }
    for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
        // allOf accepts an empty label, so "a@b..com" needs the explicit test. A second "@" lands
        // in a label and fails the alphabet.
        if (labels[i].empty() || !allOf(labels[i], [](char c) { return isAsciiAlnum(c) || c == '-'; })) {
            return false;
        }
    }
    return labels.back().size() >= 2 && allOf(labels.back(), isAsciiAlpha);
}

bool isValidIPAddress(std::string_view text) {
    const auto c = cString(text);
    if (!c) {
        return false;
    }
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, c->c_str(), &v4) == 1 || inet_pton(AF_INET6, c->c_str(), &v6) == 1;
}

bool isValidPort(std::string_view text) {
    // Saturation keeps a number with too many digits above 65535 instead of wrapping it into the
    // range.
    const std::int64_t value = leadingInteger(text);
    return value >= 1 && value <= 65535;
}

bool isValidURL(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    // The fragment is cut first because it may contain "?": in "a#b?c" the "?" belongs to the
    // fragment and starts no query.
    const std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        if (!isEscapedRun(text.substr(hash + 1), ":@/?")) {
            return false;
        }
        text = text.substr(0, hash);
    }
    const std::size_t question = text.find('?');
    if (question != std::string_view::npos) {
        if (!isEscapedRun(text.substr(question + 1), ":@/?")) {
            return false;
        }
        text = text.substr(0, question);
    }
    bool hasScheme = false;
    const std::size_t colon = text.find(':');
    // A colon that ends no valid scheme leaves the text as it is. In "a/b:c" the part "a/b" is no
    // scheme, so the whole is checked as a relative path below.
    if (colon != std::string_view::npos && isScheme(text.substr(0, colon))) {
        hasScheme = true;
        text.remove_prefix(colon + 1);
    }
    if (text.substr(0, 2) == "//") {
        text.remove_prefix(2);
        const std::size_t slash = text.find('/');
        const std::string_view authority = text.substr(0, slash);
        if (!isAuthority(authority)) {
            return false;
        }
        return slash == std::string_view::npos || isPath(text.substr(slash));
    }
    // A relative path's first segment holds no ":", or it would read as a scheme.
    if (!hasScheme) {
        const std::string_view first = text.substr(0, text.find('/'));
        if (first.find(':') != std::string_view::npos) {
            return false;
        }
    }
    return isPath(text);
}

bool isValidMAC(std::string_view text) { return text.size() == 12 && allOf(text, isHexDigit); }

std::optional<char> deviceIDCheckCharacter(std::string_view payload) {
    if (payload.size() != 14 || !allOf(payload, isAsciiAlnum)) {
        return std::nullopt;
    }
    int sum = 0;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The weights add up to 196 and a letter's code is at most 122, so sum never exceeds
        // 23912. Fourteen "0" characters (code 48) give 196 * 48 = 9408, 9408 % 62 = 46 and symbol
        // 46, "K", so "00000000000000KN" is a valid device ID.
        sum += kDeviceIDWeights[i] * static_cast<unsigned char>(payload[i]);
    }
    return kDeviceIDSymbols[static_cast<std::size_t>(sum % 62)];
}

bool isValidDeviceID(std::string_view text) {
    if (text.size() != 16 || text.back() != 'N' || !allOf(text, isAsciiAlnum)) {
        return false;
    }
    const auto check = deviceIDCheckCharacter(text.substr(0, 14));
    return check && *check == text[14];
}

std::uint32_t convertIpAddress(std::string_view text) {
    const auto c = cString(text);
    in_addr address{};
    if (!c || c->empty() || inet_aton(c->c_str(), &address) == 0) {
        return 0;
    }
    return ntohl(address.s_addr);
}

bool ipAddressIsBetween(std::string_view address, std::string_view low, std::string_view high) {
    // A bound that does not parse counts as 0: as `low` it sets no lower limit, as `high` it
    // admits only the value 0.
    const std::uint32_t value = convertIpAddress(address);
    return convertIpAddress(low) <= value && value <= convertIpAddress(high);
}

}  // namespace Validation

std::optional<std::string> substringBetweenStartTag(std::string_view text, std::string_view startTag,
                                                    std::string_view endTag) {
    const auto equalFolded = [](char a, char b) { return asciiLower(a) == asciiLower(b); };
    const auto find = [&](std::string_view haystack, std::string_view needle) -> std::optional<std::size_t> {
        // std::search finds an empty needle at the start of any text, so this case is turned away
        // first.
        if (needle.empty()) {
            return std::nullopt;
        }
        const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), equalFolded);
        if (it == haystack.end()) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(it - haystack.begin());
    };
    const auto start = find(text, startTag);
    if (!start) {
        return std::nullopt;
    }
    // Searching only behind the start tag passes over an earlier end tag. "</b><B>x</b>" with
    // "<b>" and "</b>" leaves "x</b>" here, *end is 1 and the result is "x".
    const std::string_view after = text.substr(*start + startTag.size());
    const auto end = find(after, endTag);
    if (!end) {
        return std::nullopt;
    }
    return std::string(after.substr(0, *end));
}

int compareToVersion(std::string_view version, std::string_view other) {
    if (version == other) {
        return 0;
    }
    const auto mine = split(version, '.');
    const auto theirs = split(other, '.');
    for (std::size_t i = 0; i < mine.size(); ++i) {
        const std::int64_t a = leadingInteger(mine[i]);
        // Components that `other` lacks count as 0: "1.0.1" against "1.0" compares 1 with 0 in the
        // third place and gives 1.
        const std::int64_t b = i < theirs.size() ? leadingInteger(theirs[i]) : 0;
        if (a < b) {
            return -1;
        }
        if (a > b) {
            return 1;
        }
    }
    return theirs.size() > mine.size() ? -1 : 0;
}

// This and the four functions below read the same three-way result, so each "or equal" form is the
// exact negation of the opposite strict one. Swapping the arguments is not: "1.0" is older than
// "1.0.0", yet "1.0.0" is not newer than "1.0".
bool isOlderThanVersion(std::string_view version, std::string_view other) {
    return compareToVersion(version, other) == -1;
}
bool isNewerThanVersion(std::string_view version, std::string_view other) {
    return compareToVersion(version, other) == 1;
}
bool isEqualToVersion(std::string_view version, std::string_view other) {
    return compareToVersion(version, other) == 0;
}
bool isEqualOrOlderThanVersion(std::string_view version, std::string_view other) {
    return compareToVersion(version, other) != 1;
}
bool isEqualOrNewerThanVersion(std::string_view version, std::string_view other) {
    return compareToVersion(version, other) != -1;
}

// When start lies after end, no date passes.
bool isBetweenDate(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point start,
                   std::chrono::system_clock::time_point end) {
    if (date < start) {
        return false;
    }
    return !(date > end);
}

}  // namespace appcore
