// The RTSP URLs the command-line tools take: rtsp://[user[:password]@]host[:port][/path], with
// percent-encoded credentials and an IPv6 host in brackets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

inline constexpr std::uint16_t kDefaultRtspPort = 554;

struct RtspUrl {
    std::string host;  // without the brackets of an IPv6 address
    std::uint16_t port = kDefaultRtspPort;
    std::string path = "/";               // from the first '/' after the host, query included
    std::optional<std::string> user;      // set when the URL names a user
    std::optional<std::string> password;  // set when it names a password too
};

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// A decimal number of at most 9 digits within [min, max].
inline std::optional<int> parseNumber(std::string_view text, int min, int max) {
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

// The parts of `url`; nothing, with the reason in `error`, when it is not such a URL.
inline std::optional<RtspUrl> parseRtspUrl(std::string_view url, std::string& error) {
    constexpr std::string_view scheme = "rtsp://";
    if (url.substr(0, scheme.size()) != scheme) {
        error = "the URL must start with rtsp://";
        return std::nullopt;
    }
    url.remove_prefix(scheme.size());
    RtspUrl out;
    const std::size_t slash = url.find('/');
    std::string_view authority = url.substr(0, slash);
    if (slash != std::string_view::npos)
        out.path = std::string(url.substr(slash));
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        const std::size_t colon = userInfo.find(':');
        out.user = percentDecode(userInfo.substr(0, colon));
        if (colon != std::string_view::npos)
            out.password = percentDecode(userInfo.substr(colon + 1));
        if (!out.user || (colon != std::string_view::npos && !out.password)) {
            error = "bad percent-encoding in the URL's user part";
            return std::nullopt;
        }
    }
    // A port follows the last ':' unless that ':' is inside an IPv6 address's brackets.
    const std::size_t colon = authority.rfind(':');
    const std::size_t bracket = authority.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        const auto port = parseNumber(authority.substr(colon + 1), 1, 65535);
        if (!port) {
            error = "bad port in the URL";
            return std::nullopt;
        }
        out.port = static_cast<std::uint16_t>(*port);
        authority = authority.substr(0, colon);
    }
    if (authority.size() >= 2 && authority.front() == '[' && authority.back() == ']') {
        authority = authority.substr(1, authority.size() - 2);
    }
    if (authority.empty() || authority.size() > 255) {
        error = "no host (or a host longer than 255 characters) in the URL";
        return std::nullopt;
    }
    out.host = std::string(authority);
    return out;
}

}  // namespace tools
