// Helpers shared by the frame-header tests: pinning the process time zone, exact-size buffers
// (so AddressSanitizer flags a read one byte past the input) and hex.
#pragma once

#include "ExactBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace frameheader::test {

// Sets TZ for the lifetime of the object and restores it after; tzset() both times.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTZ() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTZ(const ScopedTZ&) = delete;
    ScopedTZ& operator=(const ScopedTZ&) = delete;

private:
    std::optional<std::string> saved_;
};

// Zones used by the tests. Daylight saving all year ("0/0,J365/25") keeps the summer-time case
// independent of the date the test runs on.
inline constexpr const char* kUtcPlus8 = "CST-8";
inline constexpr const char* kUtcPlus1Summer = "CET-1CEST,0/0,J365/25";
inline constexpr const char* kUtc = "UTC0";

using testsupport::ExactBuffer;

inline std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string toHex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace frameheader::test
