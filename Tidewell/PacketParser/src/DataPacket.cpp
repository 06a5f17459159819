// Reading a media frame header into the frame record, and the time-zone fix-up.
#include "DataPacket.h"

#include "DataPacketFormat.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

using namespace QNTR::DataPacketFormat;

namespace {

static_assert(offsetof(TMediaDataPacketInfo, extension) == 96, "DataPacket_Parse clears the record's first 96 bytes");

// The zone as tzset() last left it in the C library: a call of tzset() after TZ changed (as
// every caller that changes TZ must make) changes at least one of these.
struct ZoneSettings {
    long offset = 0;
    int daylight = 0;
    const char* standardName = nullptr;
    const char* summerName = nullptr;
    bool operator==(const ZoneSettings&) const = default;
};

ZoneSettings zoneSettings() { return ZoneSettings{::timezone, ::daylight, ::tzname[0], ::tzname[1]}; }

// tzset() looks at the zone file again (a stat, every call, when TZ is unset) at most this often
// while TZ stays the same: a zone file replaced under a running process is taken within a minute.
constexpr std::time_t kZoneFileCheckSeconds = 60;

}  // namespace

// The zone is read (tzset) once, again whenever TZ differs from what it was at the last read,
// and otherwise at most once a minute for a changed zone file; localtime_r then gives the offsets
// for the current second without touching the file. A zone that another caller's tzset() changed
// is taken at once. Between wall-clock seconds a frame costs a clock read, a look at TZ and a few
// compares.
DataPacketPhoneZone DataPacket_PhoneZone() {
    struct Cache {
        std::time_t second = -1;
        std::time_t zoneRead = -1;
        bool tzSet = false;
        std::string tz;
        ZoneSettings settings;
        DataPacketPhoneZone zone;
    };
    thread_local Cache cache;
    const std::time_t now = std::time(nullptr);
    const char* tzNow = std::getenv("TZ");
    const bool tzUnchanged = (tzNow != nullptr) == cache.tzSet && (tzNow == nullptr || cache.tz == tzNow);
    const bool zoneCurrent = cache.zoneRead >= 0 && tzUnchanged && now >= cache.zoneRead &&
                             now - cache.zoneRead < kZoneFileCheckSeconds && zoneSettings() == cache.settings;
    if (zoneCurrent && now == cache.second) {
        return cache.zone;
    }
    if (!zoneCurrent) {
        tzset();
        cache.zoneRead = now;
        cache.tzSet = tzNow != nullptr;
        cache.tz = tzNow != nullptr ? tzNow : "";
    }
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        return {};
    }
    DataPacketPhoneZone zone;
    zone.daylightSaving = local.tm_isdst > 0;
    zone.utcOffset = static_cast<std::int64_t>(local.tm_gmtoff);
    zone.standardOffset = zone.utcOffset - (zone.daylightSaving ? 3600 : 0);
    cache.second = now;
    cache.settings = zoneSettings();
    cache.zone = zone;
    return zone;
}

namespace {

// Reads the audio area: header[20, headerLength). False when a field lies past the header end.
bool readAudioArea(TMediaDataPacketInfo* info, std::uint8_t* header, std::size_t headerLength, const CodeEntry& code) {
    if (headerLength < 24) {
        return false;
    }
    const std::uint8_t flags = header[20];
    const bool fixedSize = (flags & 0x80) != 0;
    const std::uint32_t count = header[21];
    info->fixedFrameSize = fixedSize ? 1 : 0;
    info->frameCount = count;

    // Size table: bytes 22-23, then one 16-bit size per further frame unless sizes are fixed.
    std::size_t position = 24;
    if (!fixedSize && count > 1) {
        position += 2 * static_cast<std::size_t>(count - 1);
    }
    if (position > headerLength) {
        return false;
    }

    if ((flags & 0x40) != 0) {
        if (position + 4 > headerLength) {
            return false;
        }
        if (code.mediaType == 0x800 || code.mediaType == 0x1000) {
            // AMR always runs at 8 kHz, whatever the device put here.
            writeBE(header + position, 3, 8000);
        }
        info->sampleRate = readBE(header + position, 3);
        info->channels = header[position + 3];
        position += 4;
    }
    if ((flags & 0x20) != 0) {
        if (position + 4 > headerLength) {
            return false;
        }
        info->codecParameter.value = readBE(header + position, 3);
        info->codecParameter.flag = (flags >> 4) & 1;
    }
    return true;
}

}  // namespace

int DataPacket_ParseHeader(TMediaDataPacketInfo* info, std::size_t available, std::uint8_t** tlv,
                           std::uint32_t* tlvLength) {
    if (tlv != nullptr) {
        *tlv = nullptr;
    }
    if (tlvLength != nullptr) {
        *tlvLength = 0;
    }
    if (info == nullptr || info->data == nullptr || available < kDataPacketFixedSize) {
        return kDataPacketFailed;
    }
    std::uint8_t* header = info->data;
    const std::size_t headerLength = announcedHeaderLength(header);
    const std::uint32_t totalLength = readBE(header, 4);
    const std::uint32_t extraBytes = 4u * header[19];
    if (totalLength == 0 || totalLength < 16 + extraBytes || headerLength > available) {
        return kDataPacketFailed;
    }
    info->headerLength = static_cast<std::uint32_t>(headerLength);
    info->payloadLength = totalLength - 16 - extraBytes;

    const CodeEntry* code = findCode(header + 4);
    if (code == nullptr) {
        return kDataPacketFailed;
    }
    info->mediaType = code->mediaType;
    if (code->sampleRate != 0) {
        info->sampleRate = code->sampleRate;
        info->channels = code->channels;
    }

    const std::uint8_t b8 = header[8];
    const std::uint8_t b10 = header[10];
    const std::uint8_t b11 = header[11];
    info->frameType = b8 >> 4;
    std::uint32_t inputs = b8 & 0x0F;
    if ((b10 & 0x02) != 0) {
        inputs |= static_cast<std::uint32_t>(b11 >> 5) << 4;
        inputs |= static_cast<std::uint32_t>(b10 & 0x01) << 7;
    }
    info->digitalInputs = inputs;
    info->digitalOutputs = static_cast<std::uint32_t>((b10 >> 6) & 0x03) | (b10 & 0x0C);
    info->localTime = (b10 >> 5) & 1;
    info->stateA = (b10 >> 4) & 1;

    info->seconds = readBE(header + 13, 4);
    if ((b10 & 0x20) == 0) {
        // UTC seconds become phone-local standard time.
        info->seconds += static_cast<std::uint32_t>(DataPacket_PhoneZone().standardOffset);
        info->localTime = 1;
    }
    info->milliseconds = readBE(header + 17, 2);

    if (isAudio(code->mediaType)) {
        return readAudioArea(info, header, headerLength, *code) ? kDataPacketOk : kDataPacketFailed;
    }
    if (isVideo(code->mediaType)) {
        info->frameCount = 1;
        const std::optional<VideoArea> area = readVideoArea(header, headerLength);
        if (!area) {
            return kDataPacketFailed;
        }
        for (std::size_t w = 0; w < 3; ++w) {
            info->motionWindows[w].present = area->windows[w].present;
            info->motionWindows[w].triggered = area->windows[w].triggered;
            info->motionWindows[w].level = area->windows[w].level;
            std::memcpy(info->windowCoordinates[w], area->windows[w].coordinates, sizeof info->windowCoordinates[w]);
        }
        info->stateV = area->stateV;
        if ((header[12] & 0x08) != 0) {
            const std::size_t begin = skipZeros(header, area->tlvBegin, headerLength);
            if (begin < headerLength) {
                if (tlv != nullptr) {
                    *tlv = header + begin;
                }
                if (tlvLength != nullptr) {
                    *tlvLength = static_cast<std::uint32_t>(headerLength - begin);
                }
            }
        }
        return kDataPacketOk;
    }
    // Metadata: nothing beyond the fixed part.
    return kDataPacketOk;
}

int DataPacket_Parse(TMediaDataPacketInfo* info, std::size_t available) {
    if (info == nullptr) {
        return kDataPacketFailed;
    }
    std::uint8_t* data = info->data;
    std::memset(static_cast<void*>(info), 0, offsetof(TMediaDataPacketInfo, extension));
    info->data = data;
    return DataPacket_ParseHeader(info, available, nullptr, nullptr);
}

namespace {

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(readBE(p, 2)); }

// Walk 1: tags 0, 16, 17 and 24 into the record. Items too short for their value are ignored.
int visitRecordTags(const DataPacket_TLVItem& item, void* context) {
    auto* info = static_cast<TMediaDataPacketInfo*>(context);
    const std::uint8_t* v = item.value;
    switch (item.tag) {
    case kDataPacketTagBits:
        if (item.length >= 1) {
            info->tag0Word = static_cast<std::uint32_t>(v[0] >> item.bitOffset) | 0x10000u;
        }
        break;
    case kDataPacketTagValues:
        if (item.length >= 12) {
            for (std::size_t i = 0; i < 6; ++i) {
                info->tag16Values[i] = be16(v + 2 * i);
            }
            info->tag16Present = 1;
        }
        break;
    case kDataPacketTagWindows: {
        if (item.length < 1) {
            break;
        }
        const std::size_t count = v[0];
        if (1 + 10 * count > item.length) {
            break;
        }
        for (TMediaMotionWindow& window : info->motionWindows) {
            window = TMediaMotionWindow{};
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* entry = v + 1 + 10 * i;
            if (entry[0] < 1 || entry[0] > 3) {
                continue;
            }
            const std::size_t w = entry[0] - 1u;
            info->motionWindows[w].present = 1;
            info->motionWindows[w].triggered = entry[1] >> 7;
            info->motionWindows[w].level = entry[1] & 0x7F;
            for (std::size_t c = 0; c < 4; ++c) {
                info->windowCoordinates[w][c] = be16(entry + 2 + 2 * c);
            }
        }
        break;
    }
    case kDataPacketTagFlag:
        if (item.length >= 1) {
            info->tag24Word = static_cast<std::uint32_t>((v[0] >> 7) & 1) | 0x10000u;
        }
        break;
    default:
        break;
    }
    return 0;
}

// Walk 2: tag 1 into the tag-1 bit.
int visitTag1(const DataPacket_TLVItem& item, void* context) {
    auto* info = static_cast<TMediaDataPacketInfo*>(context);
    if (item.tag == kDataPacketTagBit && item.length >= 1) {
        info->tag1Bit = (item.value[0] >> item.bitOffset) & 1;
    }
    return 0;
}

// Walk 3: tag 18 (a leading byte, then a little-endian mask) into the digital outputs.
int visitOutputs(const DataPacket_TLVItem& item, void* context) {
    auto* info = static_cast<TMediaDataPacketInfo*>(context);
    if (item.tag == kDataPacketTagOutputs && item.length >= 1) {
        std::uint32_t mask = 0;
        const std::size_t maskBytes = item.length - 1 < 4 ? item.length - 1 : 4;
        for (std::size_t i = 0; i < maskBytes; ++i) {
            mask |= static_cast<std::uint32_t>(item.value[1 + i]) << (8 * i);
        }
        info->digitalOutputs = mask;
    }
    return 0;
}

int parseExtensionFull(TMediaDataPacketInfo* info, std::size_t available, DataPacketTimeZoneMode mode) {
    constexpr std::size_t extendedBegin = offsetof(TMediaDataPacketInfo, deviceTimeZone);
    std::memset(reinterpret_cast<std::uint8_t*>(info) + extendedBegin, 0, sizeof(TMediaDataPacketInfo) - extendedBegin);
    info->windows = info->motionWindows;

    std::uint8_t* tlv = nullptr;
    std::uint32_t tlvLength = 0;
    if (DataPacket_ParseHeader(info, available, &tlv, &tlvLength) != kDataPacketOk) {
        return kDataPacketFailed;
    }
    std::uint8_t* header = info->data;

    const bool headerZone =
        (header[11] & 0x10) != 0 && (mode == DataPacketTimeZoneMode::Device || (header[12] & 0x04) != 0);
    if (headerZone) {
        const std::int64_t index = ((header[11] & 0x07) << 4) | (header[12] >> 4);
        info->deviceTimeZone = 1;
        info->dstOffset = (header[11] & 0x08) != 0 ? -3600 : 0;
        info->timeZoneOffset = index * 900 - 43200;
        header[12] |= 0x04;
    } else {
        const DataPacketPhoneZone zone = DataPacket_PhoneZone();
        info->dstOffset = zone.daylightSaving ? -3600 : 0;
        info->timeZoneOffset = zone.standardOffset;
        const std::int64_t index = (zone.standardOffset + 43200) / 900;
        header[11] = static_cast<std::uint8_t>((header[11] & 0xE0) | 0x10 | (zone.daylightSaving ? 0x08 : 0) |
                                               ((index >> 4) & 0x07));
        header[12] = static_cast<std::uint8_t>((header[12] & 0x0B) | 0x04 | ((index & 0x0F) << 4));
    }
    if ((header[10] & 0x20) == 0) {
        // The header's seconds are UTC already. The reader turned them into phone-local standard
        // time (no daylight saving), so the local-to-UTC formula below would be off by the
        // daylight-saving hour, or by the difference between the phone's and the device's zone.
        info->utcSeconds = readBE(header + 13, 4);
    } else {
        info->utcSeconds = static_cast<std::uint32_t>(info->dstOffset) + info->seconds -
                           static_cast<std::uint32_t>(info->timeZoneOffset);
    }

    if (isVideo(info->mediaType) && (header[12] & 0x08) != 0) {
        info->tlv = tlv;
        info->tlvLength = tlvLength;
        if (tlv == nullptr || tlvLength == 0) {
            return kDataPacketFailed;
        }
        DataPacket_WalkTLV(tlv, tlvLength, visitRecordTags, info);
        DataPacket_WalkTLV(tlv, tlvLength, visitTag1, info);
        DataPacket_WalkTLV(tlv, tlvLength, visitOutputs, info);
    }
    return kDataPacketOk;
}

}  // namespace

int DataPacket_ParseExtension(TMediaDataPacketInfo* info, std::size_t available, DataPacketTimeZoneMode mode) {
    if (info == nullptr) {
        return kDataPacketFailed;
    }
    if (info->recordSize >= sizeof(TMediaDataPacketInfo)) {
        return parseExtensionFull(info, available, mode);
    }
    // A shorter record (an older layout) is read through a full-size copy; only the bytes it
    // has are copied back.
    const std::size_t size = info->recordSize;
    TMediaDataPacketInfo full{};
    std::memcpy(static_cast<void*>(&full), info, size);
    const int result = parseExtensionFull(&full, available, mode);
    if (size > offsetof(TMediaDataPacketInfo, windows)) {
        full.windows = info->motionWindows;  // not the copy's windows
    }
    std::memcpy(static_cast<void*>(info), &full, size);
    return result;
}

int DataPacket_ParseExtensionLocal(TMediaDataPacketInfo* info, std::size_t available) {
    return DataPacket_ParseExtension(info, available, DataPacketTimeZoneMode::Local);
}

int DataPacket_ParseExtensionRemote(TMediaDataPacketInfo* info, std::size_t available) {
    return DataPacket_ParseExtension(info, available, DataPacketTimeZoneMode::Device);
}
