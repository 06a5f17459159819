// Splits a Windows domain account into user name and domain for NTLM authentication
// ("DOMAIN\user" or "user@domain").
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kADAccountInvalidArgument = 0x80000003u;
// What the HTTP and RTSP callers pass: a user of at most 64 and a domain of at most 128
// characters, each with its terminator.
inline constexpr std::size_t kADUserCapacity = 65;
inline constexpr std::size_t kADDomainCapacity = 129;

// "DOMAIN\user" splits at the first backslash (tested first, so "DOM\a@b" gives user "a@b");
// otherwise "user@domain" at the first at sign; otherwise the whole account is the user and the
// domain buffer is left as it was. Every copied part is cut to capacity - 1 bytes and
// terminated. Returns 0, or kADAccountInvalidArgument, writing nothing, when a pointer is null or
// a capacity is 0.
std::uint32_t ADAccount_Split(const char* account, char* user, std::size_t userCapacity, char* domain,
                              std::size_t domainCapacity);
