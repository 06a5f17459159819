// Checks and text utilities that screens and answer parsers share: input validation (e-mail,
// addresses, ports, URLs per RFC 3986 section 4.1, MAC addresses, device IDs, IPv4 ranges), the
// tag cutter of the answer parsers, dotted-version comparison, safe indexing and date ranges.
//
// All functions are pure: no state, callable from any thread. Strings are UTF-8. None of them
// uses a backtracking regular-expression engine, so no input length or shape can make them slow
// or exhaust the stack.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace appcore {

namespace Validation {

// The whole text is local-part "@" domain, where the local part is one or more of A-Z a-z 0-9
// . _ + - and the domain is two or more dot-separated labels of A-Z a-z 0-9 -, the last one of
// two or more letters only.
bool isValidEmail(std::string_view text);

// A full presentation form of IPv4 ("192.168.0.1") or, failing that, of IPv6 ("fe80::1").
bool isValidIPAddress(std::string_view text);

// The text's integer value (leading white space, optional sign, decimal digits up to the first
// other character; 0 when there are none) is from 1 to 65535: " 8080" and "80abc" pass.
bool isValidPort(std::string_view text);

// An absolute URI or a relative reference of RFC 3986 (scheme, authority with an optional IP
// literal and port, path, query, fragment, percent escapes). The empty text and any text with
// characters outside the URI set (blanks, non-ASCII, a lone "%") fail.
bool isValidURL(std::string_view text);

// Exactly twelve hexadecimal digits of either case, no separators.
bool isValidMAC(std::string_view text);

// A device ID: 16 ASCII letters and digits, the 15th the check character of the first 14
// (deviceIDCheckCharacter), the 16th "N" (upper case only).
bool isValidDeviceID(std::string_view text);

// The weights of the check sum and its 62-symbol table, shared by whatever issues device IDs.
inline constexpr int kDeviceIDWeights[14] = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27};
inline constexpr std::string_view kDeviceIDSymbols = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The check character of a 14-character payload: the symbol at (sum of weight * character code)
// modulo 62. Null when the payload is not 14 ASCII letters and digits.
std::optional<char> deviceIDCheckCharacter(std::string_view payload);

// The IPv4 number (first dotted part in the most significant byte) of a text as inet_aton reads
// it, shortened, octal and hexadecimal forms included. 0 for the empty text and for any text that
// does not parse.
std::uint32_t convertIpAddress(std::string_view text);

// low <= address <= high, all three converted with convertIpAddress, compared unsigned.
bool ipAddressIsBetween(std::string_view address, std::string_view low, std::string_view high);

}  // namespace Validation

// The leading integer of a text the way the platform's string readers take it: white space
// skipped, an optional sign, decimal digits up to the first other character, 0 without digits.
// Saturates at the 64-bit range instead of overflowing.
std::int64_t leadingInteger(std::string_view text);

// The text between the first occurrence of `startTag` and the next occurrence of `endTag` after
// it, both found with ASCII letters compared without regard to case. Null when either tag is empty
// or not found; the empty string when the tags are adjacent. Nested or repeated tags are not
// paired: only the first start tag counts. The bytes between the tags are returned as they are.
std::optional<std::string> substringBetweenStartTag(std::string_view text, std::string_view startTag,
                                                    std::string_view endTag);

// Dotted version comparison of `version` against `other`: -1 older, 0 same, 1 newer. Components
// compare as numbers ("1.2" < "1.10"); a component without leading digits counts as 0.
//
// NOT an ordering: the components of `version` are compared with those of `other`, and an
// exhausted `version` is older only when `other` has more components, so "1.0" vs "1.0.0" gives -1 while
// "1.0.0" vs "1.0" gives 0. Never sort with it (there is deliberately no operator< for versions).
int compareToVersion(std::string_view version, std::string_view other);
bool isOlderThanVersion(std::string_view version, std::string_view other);
bool isNewerThanVersion(std::string_view version, std::string_view other);
bool isEqualToVersion(std::string_view version, std::string_view other);
bool isEqualOrOlderThanVersion(std::string_view version, std::string_view other);
bool isEqualOrNewerThanVersion(std::string_view version, std::string_view other);

// The element at `index`, or null when the index is not below the count. Never throws.
template <typename Container>
auto safeObjectAtIndex(const Container& container, std::size_t index) -> const typename Container::value_type* {
    return index < container.size() ? &container[index] : nullptr;
}

// start <= date <= end.
bool isBetweenDate(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point start,
                   std::chrono::system_clock::time_point end);

}  // namespace appcore
