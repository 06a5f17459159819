// Builds media frame headers for tests: a device's header with its time zone and extension items,
// or a parser's own, byte for byte as testpeers/frameheader.py builds them for the fake devices
// (FrameHeaderPythonTest keeps the two in step). Built on the library's header writer, plus what
// only devices send: the codes "h265", "metx" and "G711", a time zone, extension items.
#pragma once

#include "DataPacket.h"
#include "Tidewell.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace frameheader {

using Bytes = std::vector<std::uint8_t>;

struct Window {
    bool present = false;
    bool triggered = false;
    std::uint8_t level = 0;                      // 7-bit
    std::array<std::uint16_t, 4> coordinates{};  // 10-bit in the bit string
};

// Bytes 11 and 12: 7-bit index of 15-minute steps (offset east of UTC = index * 900 - 43200).
struct TimeZone {
    std::uint8_t index = 48;
    bool daylightSaving = false;
    bool filledByReceiver = false;  // byte 12 bit 2
};

struct Spec {
    std::uint32_t mediaType = kTidewellMediaH264;
    std::string code;  // written instead of the media type's code
    std::uint32_t frameType = 0;
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
    bool localTime = true;             // false: seconds are UTC
    std::uint32_t digitalInputs = 0;   // 8 inputs
    std::uint32_t digitalOutputs = 0;  // 4 outputs
    bool stateA = false;
    bool stateV = false;
    std::array<Window, 3> windows{};
    std::vector<std::uint32_t> frameSizes;  // audio: one size per frame (at least one)
    bool fixedFrameSize = false;
    std::uint32_t sampleRate = 0;  // audio rate block, with channels
    std::uint8_t channels = 0;
    std::uint32_t codecParameter = 0;  // G.726 only
    bool codecParameterFlag = false;
    std::uint32_t payloadLength = 0;  // video and metadata
    std::optional<TimeZone> timeZone;
    Bytes extension;  // extension items (video), see the item helpers
};

// ---- Extension items -------------------------------------------------------------------------

// BER tag and length, then the value (the form the library's writer uses).
inline Bytes item(std::uint32_t tag, std::span<const std::uint8_t> value) {
    Bytes out(value.size() + 10);
    const std::size_t used = DataPacket_WriteTLVItem(out.data(), out.size(), tag, value.data(), value.size());
    if (used == 0) {
        throw std::invalid_argument("frameheader::item: cannot encode");
    }
    out.resize(used);
    return out;
}
inline Bytes item(std::uint32_t tag, std::initializer_list<std::uint8_t> value) {
    return item(tag, std::span<const std::uint8_t>(value.begin(), value.size()));
}

// One-byte item of a 4-bit tag holding one bit.
inline Bytes bitItem(std::uint32_t tag, bool bit) {
    if (tag > 15) {
        throw std::invalid_argument("frameheader::bitItem: tag above 15");
    }
    return {static_cast<std::uint8_t>(0xE0 | (tag << 1) | (bit ? 1 : 0))};
}

inline void putBE16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline Bytes tag16Item(const std::array<std::uint16_t, 6>& values) {
    Bytes value;
    for (std::uint16_t v : values) {
        putBE16(value, v);
    }
    return item(kDataPacketTagValues, value);
}

struct WindowEntry {
    std::uint8_t number;  // 1 to 3 (others are skipped by the reader)
    bool triggered;
    std::uint8_t level;
    std::array<std::uint16_t, 4> coordinates;
};

inline Bytes tag17Item(const std::vector<WindowEntry>& entries) {
    Bytes value{static_cast<std::uint8_t>(entries.size())};
    for (const WindowEntry& e : entries) {
        value.push_back(e.number);
        value.push_back(static_cast<std::uint8_t>((e.triggered ? 0x80 : 0) | (e.level & 0x7F)));
        for (std::uint16_t c : e.coordinates) {
            putBE16(value, c);
        }
    }
    return item(kDataPacketTagWindows, value);
}

// A leading byte, then the mask little-endian in the fewest bytes (at least one).
inline Bytes tag18Item(std::uint32_t mask, std::uint8_t lead = 0) {
    Bytes value{lead};
    do {
        value.push_back(static_cast<std::uint8_t>(mask));
        mask >>= 8;
    } while (mask != 0);
    return item(kDataPacketTagOutputs, value);
}

struct ExtRecord {
    std::uint8_t identifier;
    bool flag;
    std::uint8_t value;  // 7-bit
    std::array<std::uint16_t, 8> values;
};

inline Bytes tag20Item(const std::vector<ExtRecord>& records) {
    Bytes value{static_cast<std::uint8_t>(records.size())};
    for (const ExtRecord& r : records) {
        value.push_back(r.identifier);
        value.push_back(static_cast<std::uint8_t>((r.flag ? 0x80 : 0) | (r.value & 0x7F)));
        for (std::uint16_t v : r.values) {
            putBE16(value, v);
        }
    }
    return item(kDataPacketTagExtRecords, value);
}

inline Bytes tag24Item(bool bit) { return item(kDataPacketTagFlag, {static_cast<std::uint8_t>(bit ? 0x80 : 0)}); }

// ---- Headers ---------------------------------------------------------------------------------

// The header bytes (total length counting the payload). Throws std::invalid_argument for what
// the writer refuses (no audio frame sizes, only one of rate and channels, extension items on
// audio, ...).
inline Bytes build(const Spec& spec) {
    TMediaDataPacketInfo info{};
    std::uint32_t writtenType = spec.mediaType;
    std::string code = spec.code;
    const bool metadata = spec.mediaType == kTidewellMediaMetadata;
    if (spec.mediaType == kTidewellMediaH265) {
        writtenType = kTidewellMediaH264;  // same layout
        if (code.empty()) {
            code = "h265";
        }
    } else if (metadata) {
        writtenType = kTidewellMediaVideoPlaceholder;  // one all-zero word
        if (code.empty()) {
            code = "metx";
        }
    }
    if (!code.empty() && code.size() != 4) {
        throw std::invalid_argument("frameheader::build: a code has four characters");
    }
    const bool audio = (writtenType & 0xFF00) != 0 && writtenType <= 0xFFFF;
    if (!spec.extension.empty() && (audio || metadata)) {
        throw std::invalid_argument("frameheader::build: extension items need a video header");
    }

    Bytes header(kDataPacketMaxHeaderSize);
    info.data = header.data();
    info.mediaType = writtenType;
    info.frameType = spec.frameType;
    info.seconds = spec.seconds;
    info.milliseconds = spec.milliseconds;
    info.localTime = spec.localTime ? 1 : 0;
    info.digitalInputs = spec.digitalInputs;
    info.digitalOutputs = spec.digitalOutputs;
    info.stateA = spec.stateA ? 1 : 0;
    if (!metadata) {
        info.stateV = spec.stateV ? 1 : 0;
        for (std::size_t w = 0; w < 3; ++w) {
            info.motionWindows[w] = {static_cast<std::uint8_t>(spec.windows[w].present ? 1 : 0),
                                     static_cast<std::uint8_t>(spec.windows[w].triggered ? 1 : 0),
                                     spec.windows[w].level};
            for (std::size_t c = 0; c < 4; ++c) {
                info.windowCoordinates[w][c] = spec.windows[w].coordinates[c];
            }
        }
    }
    if (audio) {
        info.frameCount = static_cast<std::uint32_t>(spec.frameSizes.size());
        info.fixedFrameSize = spec.fixedFrameSize ? 1 : 0;
        info.sampleRate = spec.sampleRate;
        info.channels = spec.channels;
        info.codecParameter.value = spec.codecParameter;
        info.codecParameter.flag = spec.codecParameterFlag ? 1 : 0;
    }
    if (DataPacket_WriteHeader(&info, header.size()) != kDataPacketOk) {
        throw std::invalid_argument("frameheader::build: the writer refuses this header");
    }
    if (!audio) {
        if (DataPacket_WriteVideoBits(&info) != kDataPacketOk) {
            throw std::invalid_argument("frameheader::build: video bits do not fit");
        }
        if (!spec.extension.empty() && DataPacket_WriteExtension(&info, header.size(), spec.extension.data(),
                                                                 spec.extension.size()) != kDataPacketOk) {
            throw std::invalid_argument("frameheader::build: extension items refused");
        }
        DataPacket_SetFrameSize(&info, 0, spec.payloadLength);
    } else {
        for (std::size_t i = 0; i < spec.frameSizes.size(); ++i) {
            DataPacket_SetFrameSize(&info, static_cast<std::uint32_t>(i), spec.frameSizes[i]);
        }
    }
    if (!code.empty()) {
        std::memcpy(header.data() + 4, code.data(), 4);
    }
    if (spec.timeZone) {
        const TimeZone& zone = *spec.timeZone;
        header[11] = static_cast<std::uint8_t>(header[11] | 0x10 | (zone.daylightSaving ? 0x08 : 0) |
                                               ((zone.index >> 4) & 0x07));
        header[12] =
            static_cast<std::uint8_t>(header[12] | ((zone.index & 0x0F) << 4) | (zone.filledByReceiver ? 0x04 : 0));
    }
    header.resize(info.headerLength);
    return header;
}

// Header followed by the payload; the payload's length replaces spec.payloadLength (video and
// metadata) and must equal the sum of spec.frameSizes (audio).
inline Bytes frame(Spec spec, std::span<const std::uint8_t> payload) {
    const bool audio = (spec.mediaType & 0xFF00) != 0 && spec.mediaType <= 0xFFFF;
    if (audio) {
        std::uint64_t sum = 0;
        for (std::uint32_t size : spec.frameSizes) {
            sum += size;
        }
        if (sum != payload.size()) {
            throw std::invalid_argument("frameheader::frame: frame sizes do not add up to the payload");
        }
    } else {
        spec.payloadLength = static_cast<std::uint32_t>(payload.size());
    }
    Bytes out = build(spec);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace frameheader
