// Builds LAN search replies for the tests: the 5-byte header and type-length-value elements.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace drmtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes element(std::uint8_t type, const Bytes& value) {
    Bytes out{type, static_cast<std::uint8_t>(value.size())};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

inline Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }

inline Bytes port(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

inline const Bytes kHeader{0x02, 0x11, 0x22, 0x33, 0x44};
inline const Bytes kMac{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
inline const Bytes kAddress{192, 168, 1, 20};

// A whole reply: firmware, MAC, address and a list with HTTP, HTTPS, model and a 12-character ID.
inline Bytes fullReply() {
    return cat({kHeader, element(1, text("2.1.0")), element(2, kMac), element(3, kAddress),
                element(4, cat({element(6, port(80)), element(22, port(443)), element(9, text("FD9171")),
                                element(18, text("0A1B2C3D4E5F"))}))});
}

}  // namespace drmtest
