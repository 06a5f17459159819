// Pieces of the media frame header layout shared by its reader, TLV walk and writer: the
// media-code table, big-endian access and the video area's bit string. Not part of the
// module's interface (DataPacket.h is).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace QNTR::DataPacketFormat {

struct CodeEntry {
    char code[5];
    std::uint32_t mediaType;
    std::uint32_t sampleRate;  // 0: not set by the reader
    std::uint8_t channels;
};

// Reader's table. The writer uses the same table minus "G711" (mu-law is written "PCMU"),
// "h265" and "metx".
inline constexpr std::array<CodeEntry, 17> kCodes{{
    {"jpeg", 0x1, 0, 0},
    {"h263", 0x2, 0, 0},
    {"mp4v", 0x4, 0, 0},
    {"h264", 0x8, 0, 0},
    {"h265", 0x10, 0, 0},
    {"DMYV", 0xFF, 0, 0},
    {"7221", 0x100, 16000, 1},
    {"729A", 0x200, 8000, 1},
    {"aac ", 0x400, 0, 0},
    {"GAMR", 0x800, 8000, 1},
    {"SAMR", 0x1000, 8000, 1},
    {"G711", 0x2000, 8000, 1},
    {"PCMU", 0x2000, 8000, 1},
    {"PCMA", 0x4000, 8000, 1},
    {"G726", 0x8000, 0, 0},
    {"DMYA", 0xFF00, 8000, 1},
    {"metx", 0x20000, 0, 0},
}};

inline const CodeEntry* findCode(const std::uint8_t* bytes) {
    for (const CodeEntry& entry : kCodes) {
        if (std::memcmp(entry.code, bytes, 4) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

inline const CodeEntry* findWritableCode(std::uint32_t mediaType) {
    for (const CodeEntry& entry : kCodes) {
        if (entry.mediaType == mediaType && std::memcmp(entry.code, "G711", 4) != 0 && mediaType != 0x10 &&
            mediaType != 0x20000) {
            return &entry;
        }
    }
    return nullptr;
}

// Video: 1 to 255. Audio: the types with bits 15-8 set (256 to 65280 in the table).
inline constexpr bool isVideo(std::uint32_t mediaType) { return mediaType >= 1 && mediaType <= 0xFF; }
inline constexpr bool isAudio(std::uint32_t mediaType) { return mediaType <= 0xFFFF && (mediaType & 0xFF00) != 0; }

inline std::uint32_t readBE(const std::uint8_t* p, std::size_t n) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

inline void writeBE(std::uint8_t* p, std::size_t n, std::uint32_t value) {
    for (std::size_t i = n; i > 0; --i) {
        p[i - 1] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

// Header length announced by byte 19 (the caller has checked that 20 bytes are readable).
inline std::size_t announcedHeaderLength(const std::uint8_t* header) {
    return 20 + 4 * static_cast<std::size_t>(header[19]);
}

inline constexpr std::size_t kWindowBits = 49;  // triggered, 7-bit level, four 10-bit coordinates

// The video area decoded: windows, stateV, and where the extension items may start.
struct VideoArea {
    struct Window {
        std::uint8_t present;
        std::uint8_t triggered;
        std::uint8_t level;
        std::uint16_t coordinates[4];
    };
    std::array<Window, 3> windows{};
    std::uint8_t stateV = 0;
    std::size_t tlvBegin = 0;  // byte after the one holding stateV
};

// Reads the bit string from byte 20 of header[0, headerLength), most significant bit first.
// Empty when a bit would lie at or past headerLength.
inline std::optional<VideoArea> readVideoArea(const std::uint8_t* header, std::size_t headerLength) {
    if (headerLength <= 20) {
        return std::nullopt;
    }
    const std::size_t limitBits = (headerLength - 20) * 8;
    std::size_t bit = 0;
    bool overrun = false;
    auto take = [&](unsigned count) -> std::uint32_t {
        if (bit + count > limitBits) {
            overrun = true;
            return 0;
        }
        std::uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i, ++bit) {
            const std::uint8_t byte = header[20 + bit / 8];
            value = (value << 1) | ((byte >> (7 - bit % 8)) & 1u);
        }
        return value;
    };
    VideoArea area;
    for (VideoArea::Window& window : area.windows) {
        window.present = static_cast<std::uint8_t>(take(1));
        if (window.present != 0) {
            window.triggered = static_cast<std::uint8_t>(take(1));
            window.level = static_cast<std::uint8_t>(take(7));
            for (std::uint16_t& coordinate : window.coordinates) {
                coordinate = static_cast<std::uint16_t>(take(10));
            }
        }
    }
    area.stateV = static_cast<std::uint8_t>(take(1));
    if (overrun) {
        return std::nullopt;
    }
    area.tlvBegin = 20 + (bit - 1) / 8 + 1;
    return area;
}

// The extension items of a video header: from tlvBegin to headerLength with leading zero bytes
// skipped. Returns the offset of the first item (== headerLength when there is none).
inline std::size_t skipZeros(const std::uint8_t* header, std::size_t begin, std::size_t headerLength) {
    while (begin < headerLength && header[begin] == 0) {
        ++begin;
    }
    return begin;
}

}  // namespace QNTR::DataPacketFormat
