// Information blocks of video frames with a fisheye lens element, as cameras send them: the
// fixed part, a flag byte, then the element list.
#pragma once

#include "FisheyeLib.h"

#include <cstdint>
#include <vector>

namespace media::fisheyeframes {

using Bytes = std::vector<std::uint8_t>;

// The value of a lens element: centre, radius (big-endian), spare byte, mount byte.
inline Bytes lensValue(std::uint16_t cx, std::uint16_t cy, std::uint16_t radius, std::uint8_t mount,
                       std::uint8_t spare = 0) {
    return {static_cast<std::uint8_t>(cx >> 8),
            static_cast<std::uint8_t>(cx),
            static_cast<std::uint8_t>(cy >> 8),
            static_cast<std::uint8_t>(cy),
            static_cast<std::uint8_t>(radius >> 8),
            static_cast<std::uint8_t>(radius),
            spare,
            mount};
}

// A lens element in the plain form: tag 19, one length byte, the value.
inline Bytes lensElement(const Bytes& value) {
    Bytes e{19, static_cast<std::uint8_t>(value.size())};
    e.insert(e.end(), value.begin(), value.end());
    return e;
}

// The fixed 20 bytes, a flag byte announcing no optional items, then `elements`.
inline Bytes infoBlock(const Bytes& elements) {
    Bytes b(20, 0xAA);
    b.push_back(0x00);
    b.insert(b.end(), elements.begin(), elements.end());
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

}  // namespace media::fisheyeframes
