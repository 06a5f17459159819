// Authentication challenges of HTTP answers (WWW-Authenticate) and the Authorization values that
// answer them: Basic and Digest (MD5 and SHA-256, with or without "-sess", qop "auth"). Used by
// URLSession, which answers each scheme at most once per request.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::urlauth {

// Limits on what one header may hold; what lies beyond them is ignored.
constexpr std::size_t kMaxChallenges = 16;
constexpr std::size_t kMaxParams = 32;

struct Challenge {
    std::string scheme;                                       // lower case: "basic", "digest", "ntlm"...
    std::string token;                                        // token68 form ("NTLM <base64>"), empty otherwise
    std::vector<std::pair<std::string, std::string>> params;  // names in lower case, values unquoted

    const std::string* param(std::string_view name) const;
};

// Every challenge of one or more WWW-Authenticate values (repeated headers joined by ", ").
// Malformed text ends the list where it stops making sense; never throws.
std::vector<Challenge> parseChallenges(std::string_view header);

// "Basic <base64(user:password)>".
std::string basicAuthorization(std::string_view user, std::string_view password);

// The Digest answer to challenge, or nothing when its algorithm or qop is not one we support.
// uri is the request target exactly as sent; cnonce is the client nonce to use.
std::optional<std::string> digestAuthorization(const Challenge& challenge, std::string_view method,
                                               std::string_view uri, std::string_view user, std::string_view password,
                                               std::string_view cnonce);
// How much a Digest challenge is preferred (higher first); 0 when it cannot be answered.
int digestStrength(const Challenge& challenge);

// 32 random hexadecimal digits.
std::string makeClientNonce();

}  // namespace platform::urlauth
