// The TLV item grammar of the header's extension items, and the extension records of tag 20.
//
// First byte T of an item:
//   0xE0-0xFF  one byte: tag (T >> 1) & 0x0F, the value is bit 0 of T (offered in bit 7)
//   0xD0-0xDF  two bytes: tag T & 0x0F, value the next byte
//   0xC0-0xCF  two bytes: tag T & 0x0F, value (next << 3) & 0xFF at bit offset next >> 5
//   below 0xC0 a BER tag, then a length part whose first byte L selects:
//              below 0xC0 a BER length and the value; 0xC0-0xDF a value of L & 3 bytes starting
//              at L itself; 0xE0-0xFF L & 3 length bytes, then the value
#include "DataPacket.h"

#include "DataPacketFormat.h"

#include <cstring>

using namespace QNTR::DataPacketFormat;

namespace {

// A BER number at bytes[position]: one byte below 0x80, or 0x80 + n followed by n big-endian
// bytes. Numbers that do not fit 32 bits are treated as malformed.
bool readNumber(const std::uint8_t* bytes, std::size_t length, std::size_t& position, std::uint32_t& number) {
    if (position >= length) {
        return false;
    }
    const std::uint8_t first = bytes[position++];
    if (first < 0x80) {
        number = first;
        return true;
    }
    const std::size_t count = first - 0x80u;
    if (count > length - position) {
        return false;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | bytes[position++];
        if (value > 0xFFFFFFFFu) {
            return false;
        }
    }
    number = static_cast<std::uint32_t>(value);
    return true;
}

// Decodes the item at the start of bytes[0, length), length > 0.
bool decodeItem(const std::uint8_t* bytes, std::size_t length, DataPacket_TLVItem& item) {
    item = DataPacket_TLVItem{};
    const std::uint8_t first = bytes[0];
    if (first >= 0xE0) {
        item.tag = (first >> 1) & 0x0F;
        item.synthesized = static_cast<std::uint8_t>((first & 1) << 7);
        item.value = &item.synthesized;
        item.length = 1;
        item.bitOffset = 7;
        item.size = 1;
        return true;
    }
    if (first >= 0xC0) {
        if (length < 2) {
            return false;
        }
        item.tag = first & 0x0F;
        item.length = 1;
        item.size = 2;
        if (first >= 0xD0) {
            item.value = bytes + 1;
        } else {
            item.synthesized = static_cast<std::uint8_t>(bytes[1] << 3);
            item.value = &item.synthesized;
            item.bitOffset = bytes[1] >> 5;
        }
        return true;
    }

    std::size_t position = 0;
    if (!readNumber(bytes, length, position, item.tag) || position >= length) {
        return false;  // a length part must follow the tag
    }
    const std::uint8_t lengthByte = bytes[position];
    if (lengthByte < 0xC0) {
        std::uint32_t valueLength = 0;
        if (!readNumber(bytes, length, position, valueLength) || valueLength > length - position) {
            return false;
        }
        item.length = valueLength;
        item.value = bytes + position;
        item.size = static_cast<std::uint32_t>(position + valueLength);
        return true;
    }
    item.bitOffset = (lengthByte >> 2) & 0x07;
    const std::size_t n = lengthByte & 0x03;
    if (lengthByte < 0xE0) {
        // The value is the n bytes starting at the length byte itself.
        if (n > length - position) {
            return false;
        }
        item.length = static_cast<std::uint32_t>(n);
        item.value = bytes + position;
        item.size = static_cast<std::uint32_t>(position + n);
        return true;
    }
    ++position;
    if (n > length - position) {
        return false;
    }
    const std::uint32_t valueLength = readBE(bytes + position, n);
    position += n;
    if (valueLength > length - position) {
        return false;
    }
    item.length = valueLength;
    item.value = bytes + position;
    item.size = static_cast<std::uint32_t>(position + valueLength);
    return true;
}

}  // namespace

int DataPacket_WalkTLV(const std::uint8_t* bytes, std::size_t length, DataPacket_TLVVisitor visitor, void* context) {
    if (bytes == nullptr || visitor == nullptr) {
        return 0;
    }
    std::size_t position = 0;
    while (position < length) {
        DataPacket_TLVItem item;
        if (!decodeItem(bytes + position, length - position, item)) {
            break;
        }
        if (visitor(item, context) != 0) {
            break;
        }
        position += item.size;  // at least 1
    }
    return 0;
}

namespace {

// The first tag-20 item of a header's extension items.
struct ExtRecordItem {
    bool found = false;
    const std::uint8_t* value = nullptr;
    std::uint32_t length = 0;
};

int findExtRecords(const DataPacket_TLVItem& item, void* context) {
    if (item.tag != kDataPacketTagExtRecords) {
        return 0;
    }
    // Tag 20 only comes in the BER form (the short forms carry 4-bit tags), so the value lies
    // in the walked bytes and outlives the call.
    auto* found = static_cast<ExtRecordItem*>(context);
    found->found = true;
    found->value = item.value;
    found->length = item.length;
    return 1;
}

constexpr std::size_t kEntrySize = 18;

// Locates the extension items of header[0, headerLength) by walking the window bits that are
// present, and returns the first tag-20 item's entries (count byte, then count entries).
// Zero entries when the item is missing, its count is 0 or its entries do not fit the item.
std::size_t locateExtRecords(const std::uint8_t* header, std::size_t headerLength, const std::uint8_t** entries) {
    *entries = nullptr;
    const std::optional<VideoArea> area = readVideoArea(header, headerLength);
    if (!area) {
        return 0;
    }
    const std::size_t begin = skipZeros(header, area->tlvBegin, headerLength);
    ExtRecordItem item;
    DataPacket_WalkTLV(header + begin, headerLength - begin, findExtRecords, &item);
    if (!item.found || item.value == nullptr || item.length < 1) {
        return 0;
    }
    const std::size_t count = item.value[0];
    if (count == 0 || 1 + kEntrySize * count > item.length) {
        return 0;
    }
    *entries = item.value + 1;
    return count;
}

}  // namespace

std::uint32_t DataPacket_CountExtRecords(const std::uint8_t* header, std::size_t length, std::uint32_t* count) {
    if (header == nullptr || count == nullptr) {
        return kDataPacketInvalidArgument;
    }
    *count = 0;
    if (length < kDataPacketFixedSize || header[19] == 0) {
        return 0;
    }
    const std::size_t announced = announcedHeaderLength(header);
    const std::uint8_t* entries = nullptr;
    *count = static_cast<std::uint32_t>(locateExtRecords(header, announced < length ? announced : length, &entries));
    return 0;
}

std::uint32_t DataPacket_GetExtRecords(TMediaDataPacketInfo* info, std::uint8_t* destination, std::size_t capacity) {
    if (info == nullptr || info->data == nullptr || info->headerLength == 0) {
        return kDataPacketInvalidArgument;
    }
    const std::uint8_t* header = info->data;
    const std::size_t headerLength = info->headerLength;
    if (headerLength <= 7) {
        return 0;
    }
    const CodeEntry* code = findCode(header + 4);
    if (code == nullptr || !isVideo(code->mediaType)) {
        return 0;
    }
    const std::uint8_t* entries = nullptr;
    std::size_t count = headerLength > kDataPacketFixedSize ? locateExtRecords(header, headerLength, &entries) : 0;
    const std::size_t room = destination != nullptr ? capacity / kDataPacketExtRecordSize : 0;
    if (count > room) {
        count = room;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = entries + kEntrySize * i;
        TMediaExtRecord record{};
        record.identifier = entry[0];
        record.valid = 1;
        record.flag = entry[1] >> 7;
        record.value = entry[1] & 0x7F;
        for (std::size_t v = 0; v < 8; ++v) {
            record.values[v] = static_cast<std::uint16_t>(readBE(entry + 2 + 2 * v, 2));
        }
        std::memcpy(destination + kDataPacketExtRecordSize * i, &record, sizeof record);
    }
    info->extRecords = destination;
    info->extRecordCount = static_cast<std::uint8_t>(count);
    return 0;
}
