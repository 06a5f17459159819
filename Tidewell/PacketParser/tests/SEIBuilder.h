// Builds H.264 SEI NAL units from their messages, as an encoder writes them.
#pragma once

#include "BitWriter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace seitest {

using Bytes = std::vector<std::uint8_t>;

// A payload type or size as an SEI codes it: 255 for each 0xFF byte, then the rest.
inline void seiValue(Bytes& out, std::size_t value) {
    for (; value >= 0xFF; value -= 0xFF) {
        out.push_back(0xFF);
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// One message: its type, its size, its payload.
inline Bytes seiMessage(std::size_t type, const Bytes& payload) {
    Bytes out;
    seiValue(out, type);
    seiValue(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// An SEI NAL unit of the messages, with the stop bit and any bytes after it (`trailing`), and the
// emulation prevention an encoder adds.
inline Bytes seiNAL(const std::vector<Bytes>& messages, const Bytes& trailing = {0x80}) {
    Bytes rbsp;
    for (const Bytes& m : messages) {
        rbsp.insert(rbsp.end(), m.begin(), m.end());
    }
    rbsp.insert(rbsp.end(), trailing.begin(), trailing.end());
    Bytes out{0x06};
    const Bytes escaped = escapeRBSP(rbsp);
    out.insert(out.end(), escaped.begin(), escaped.end());
    return out;
}

}  // namespace seitest
