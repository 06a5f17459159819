// Writing media frame headers for the frames the parsers assemble themselves.
#include "DataPacket.h"

#include "DataPacketFormat.h"

#include <cstring>

using namespace QNTR::DataPacketFormat;

namespace {

// An absent window costs 1 bit and a present one 50, so three absent windows give 4 bits and a
// single present one gives 53. DataPacket_WriteHeader reserves the area from this count and
// DataPacket_WriteVideoBits fills it, so the present flags should not change between the two
// calls.
std::size_t videoBitCount(const TMediaDataPacketInfo* info) {
    std::size_t bits = 1;  // stateV
    for (const TMediaMotionWindow& window : info->motionWindows) {
        bits += window.present != 0 ? 1 + kWindowBits : 1;
    }
    return bits;
}

// Guards the calls that edit an existing header: byte 19 must announce exactly headerLength, as it
// does once DataPacket_WriteHeader has succeeded. Byte 19 may be read only after the pointer and
// the minimum length have been tested, so the order of the conditions matters.
bool hasWrittenHeader(const TMediaDataPacketInfo* info) {
    return info != nullptr && info->data != nullptr && info->headerLength >= kDataPacketFixedSize &&
           info->headerLength == announcedHeaderLength(info->data);
}

void writeTotalLength(TMediaDataPacketInfo* info) {
    std::uint8_t* header = info->data;
    // The field does not count its own four bytes: it is the header length plus the payload minus
    // 4. With 2 words after the fixed part and a 100-byte payload it holds 124.
    writeBE(header, 4, info->payloadLength + 4u * header[19] + 16u);
}

}  // namespace

// Every refusal comes before the first write, so a failed call leaves both the buffer and the
// record as they were. On success the total length and the frame type are still zero until
// DataPacket_SetFrameSize runs, and the video area is zero until DataPacket_WriteVideoBits runs.
int DataPacket_WriteHeader(TMediaDataPacketInfo* info, std::size_t capacity) {
    if (info == nullptr || info->data == nullptr) {
        return kDataPacketFailed;
    }
    const CodeEntry* code = findWritableCode(info->mediaType);
    if (code == nullptr) {
        return kDataPacketFailed;
    }
    const bool audio = isAudio(info->mediaType);

    std::size_t words = 0;
    bool fixedSize = false;
    bool rateBlock = false;
    bool g726 = false;
    if (audio) {
        // Sample rate and channels share one block, so they must be both zero (no block) or both
        // set.
        if ((info->sampleRate == 0) != (info->channels == 0) || info->frameCount == 0 ||
            info->frameCount > kDataPacketMaxAudioFrames) {
            return kDataPacketFailed;
        }
        fixedSize = info->fixedFrameSize != 0;
        rateBlock = info->sampleRate != 0;
        g726 = info->mediaType == 0x8000;
        // Flags and count take two bytes and each frame size two more, rounded up to whole words:
        // 2 frames need 6 bytes, and (4 + 5) / 4 gives 2 words. A fixed size is stored once, so
        // one word is enough.
        words = fixedSize ? 1 : (2 * static_cast<std::size_t>(info->frameCount) + 5) / 4;
        words += (rateBlock ? 1 : 0) + (g726 ? 1 : 0);
    } else {
        words = (videoBitCount(info) + 31) / 32;
    }
    const std::size_t headerLength = kDataPacketFixedSize + 4 * words;
    if (headerLength > capacity) {
        return kDataPacketFailed;
    }

    std::uint8_t* header = info->data;
    // The zero total length left here is what tells DataPacket_WriteExtension that no frame size
    // has been set yet.
    std::memset(header, 0, headerLength);
    std::memcpy(header + 4, code->code, 4);
    // Inputs 0-3 in byte 8 (its high nibble is the frame type); inputs 4-7 in the extended-input
    // bits, so that every input the record holds reaches the reader.
    const std::uint32_t inputs = info->digitalInputs;
    header[8] = static_cast<std::uint8_t>(inputs & 0x0F);
    // Outputs 0-1 move up to bits 6-7 while outputs 2-3 keep their place, which leaves bits 5-4
    // for the two flags and bits 1-0 for the extended inputs below.
    std::uint8_t b10 = static_cast<std::uint8_t>(((info->localTime & 1) << 5) | ((info->stateA & 1) << 4) |
                                                 ((info->digitalOutputs & 0x03) << 6) | (info->digitalOutputs & 0x0C));
    if ((inputs & 0xF0) != 0) {
        // Bit 1 marks the extended inputs as present, bit 0 carries input 7, and inputs 4-6 go to
        // the top three bits of byte 11. For inputs 0x95, byte 10 gains 0x03 and byte 11 becomes
        // 0x20.
        b10 |= static_cast<std::uint8_t>(0x02 | ((inputs >> 7) & 1));
        header[11] = static_cast<std::uint8_t>(((inputs >> 4) & 0x07) << 5);
    }
    header[10] = b10;
    writeBE(header + 13, 4, info->seconds);
    writeBE(header + 17, 2, info->milliseconds);
    header[19] = static_cast<std::uint8_t>(words);

    if (audio) {
        header[20] = static_cast<std::uint8_t>((fixedSize ? 0x80 : 0) | (rateBlock ? 0x40 : 0) | (g726 ? 0x20 : 0) |
                                               (g726 && (info->codecParameter.flag & 1) != 0 ? 0x10 : 0));
        header[21] = static_cast<std::uint8_t>(info->frameCount);
        // The optional blocks follow the last size directly, so word padding ends up behind them:
        // with 2 frames and a rate block, the block fills bytes 26-29 of a 32-byte header.
        std::size_t position = fixedSize ? 24 : 22 + 2 * static_cast<std::size_t>(info->frameCount);
        if (rateBlock) {
            writeBE(header + position, 3, info->sampleRate);
            header[position + 3] = info->channels;
            position += 4;
        }
        if (g726) {
            writeBE(header + position, 3, info->codecParameter.value);
            header[position + 3] = 0;
        }
    }
    info->headerLength = static_cast<std::uint32_t>(headerLength);
    return kDataPacketOk;
}

// For video the index is ignored and one call completes the header. For audio, call it once per
// frame from index 0 to count - 1, because payloadLength is summed across the calls and the total
// length is written only with the last index.
int DataPacket_SetFrameSize(TMediaDataPacketInfo* info, std::uint32_t index, std::uint32_t size) {
    if (!hasWrittenHeader(info)) {
        return kDataPacketFailed;
    }
    std::uint8_t* header = info->data;
    const std::uint8_t frameTypeBits = static_cast<std::uint8_t>((info->frameType & 0x0F) << 4);
    if (isVideo(info->mediaType)) {
        header[8] = static_cast<std::uint8_t>((header[8] & 0x0F) | frameTypeBits);
        info->payloadLength = size;
        writeTotalLength(info);
        return kDataPacketOk;
    }
    if (!isAudio(info->mediaType) || info->headerLength < 24) {
        return kDataPacketFailed;
    }
    const std::uint32_t count = header[21];
    const bool fixedSize = (header[20] & 0x80) != 0;
    if (index >= count) {
        return kDataPacketFailed;
    }
    if (index == 0) {
        // The first frame restarts the sum, so a header can be sized again from index 0. It also
        // supplies the frame type for the whole header.
        header[8] = static_cast<std::uint8_t>((header[8] & 0x0F) | frameTypeBits);
        info->payloadLength = 0;
        writeBE(header + 22, 2, size);
    } else if (!fixedSize) {
        // With a fixed size, later frames store nothing and only add to the payload length.
        const std::size_t position = 22 + 2 * static_cast<std::size_t>(index);
        if (position + 2 > info->headerLength) {
            return kDataPacketFailed;
        }
        writeBE(header + position, 2, size);
    }
    info->payloadLength += size;
    if (index == count - 1) {
        writeTotalLength(info);
    }
    return kDataPacketOk;
}

// Call this before DataPacket_WriteExtension: it clears whole words, while extension items start
// at the byte right after stateV and may share the last of those words.
int DataPacket_WriteVideoBits(TMediaDataPacketInfo* info) {
    if (!hasWrittenHeader(info) || !isVideo(info->mediaType)) {
        return kDataPacketFailed;
    }
    const std::size_t bits = videoBitCount(info);
    const std::size_t areaBytes = info->headerLength - kDataPacketFixedSize;
    if ((bits + 31) / 32 * 4 > areaBytes) {
        return kDataPacketFailed;
    }
    std::uint8_t* area = info->data + kDataPacketFixedSize;
    std::memset(area, 0, (bits + 31) / 32 * 4);
    std::size_t bit = 0;
    // Writes the most significant bit first, matching the order in which readVideoArea takes bits.
    // It only sets ones and so relies on the cleared area.
    auto put = [&](std::uint32_t value, unsigned count) {
        for (unsigned i = count; i > 0; --i, ++bit) {
            if (((value >> (i - 1)) & 1u) != 0) {
                area[bit / 8] = static_cast<std::uint8_t>(area[bit / 8] | (0x80u >> (bit % 8)));
            }
        }
    };
    for (std::size_t w = 0; w < 3; ++w) {
        const TMediaMotionWindow& window = info->motionWindows[w];
        put(window.present != 0 ? 1 : 0, 1);
        if (window.present != 0) {
            put(window.triggered & 1, 1);
            put(window.level & 0x7F, 7);
            for (std::uint16_t coordinate : info->windowCoordinates[w]) {
                put(coordinate & 0x3FF, 10);
            }
        }
    }
    put(info->stateV & 1, 1);
    return kDataPacketOk;
}

// Places the items after the bit string already in the header, so a second call replaces the first
// call's items. The header may grow over the bytes where the payload would begin, so the payload
// has to be placed afterwards. Items starting with a zero byte are refused because the reader
// skips leading zeros.
int DataPacket_WriteExtension(TMediaDataPacketInfo* info, std::size_t capacity, const std::uint8_t* tlv,
                              std::size_t tlvLength) {
    if (!hasWrittenHeader(info) || !isVideo(info->mediaType) || tlv == nullptr || tlvLength == 0 || tlv[0] == 0) {
        return kDataPacketFailed;
    }
    std::uint8_t* header = info->data;
    const std::optional<VideoArea> area = readVideoArea(header, info->headerLength);
    if (!area) {
        return kDataPacketFailed;
    }
    const std::size_t end = area->tlvBegin + tlvLength;
    // With no windows the items begin at byte 21, so 6 bytes of items end at 27 and the header is
    // padded to 28.
    const std::size_t headerLength = (end + 3) / 4 * 4;
    if (headerLength > capacity || headerLength > kDataPacketMaxHeaderSize) {
        return kDataPacketFailed;
    }
    std::memcpy(header + area->tlvBegin, tlv, tlvLength);
    std::memset(header + end, 0, headerLength - end);
    header[12] |= 0x08;
    header[19] = static_cast<std::uint8_t>((headerLength - kDataPacketFixedSize) / 4);
    info->headerLength = static_cast<std::uint32_t>(headerLength);
    // A total length that was already written has to follow the new header size; a zero one is
    // left for DataPacket_SetFrameSize.
    if (readBE(header, 4) != 0) {
        writeTotalLength(info);
    }
    return kDataPacketOk;
}

// Returns the bytes written, or 0 when the arguments are refused or the item does not fit. Tag 20
// with a 300-byte value becomes 0x14, 0x82, 0x01, 0x2C and then the value, 304 bytes in all.
std::size_t DataPacket_WriteTLVItem(std::uint8_t* destination, std::size_t capacity, std::uint32_t tag,
                                    const std::uint8_t* value, std::size_t length) {
    if (destination == nullptr || (value == nullptr && length != 0) || length > 0xFFFFFFFFu) {
        return 0;
    }
    // BER number: below 0x80 in one byte, else 0x80 + n and the fewest big-endian bytes n.
    std::uint8_t prefix[10];
    std::size_t used = 0;
    auto putNumber = [&](std::uint32_t number) {
        if (number < 0x80) {
            prefix[used++] = static_cast<std::uint8_t>(number);
            return;
        }
        std::size_t n = 1;
        while (n < 4 && (number >> (8 * n)) != 0) {
            ++n;
        }
        prefix[used++] = static_cast<std::uint8_t>(0x80 + n);
        writeBE(prefix + used, n, number);
        used += n;
    };
    putNumber(tag);
    putNumber(static_cast<std::uint32_t>(length));
    // Testing the prefix first keeps the subtraction from wrapping.
    if (used > capacity || length > capacity - used) {
        return 0;
    }
    std::memcpy(destination, prefix, used);
    if (length != 0) {
        std::memcpy(destination + used, value, length);
    }
    return used + length;
}

// Byte 9 is replaced, and DataPacket_SetCheckByte stores into the same byte, so the later of the
// two calls decides it. The other bits are ORed in, so bits already set in the target stay set.
std::uint32_t DataPacket_CopyTimeZone(TMediaDataPacketInfo* info, const std::uint8_t* source,
                                      std::size_t sourceLength) {
    if (info == nullptr || info->data == nullptr || source == nullptr || info->headerLength <= 12 ||
        sourceLength <= 12) {
        return kDataPacketInvalidArgument;
    }
    std::uint8_t* header = info->data;
    header[9] = source[9];
    // The masks spare what this header owns: inputs 4-6 in the top of byte 11, and the extension
    // mark 0x08 in byte 12.
    header[11] = static_cast<std::uint8_t>(header[11] | (source[11] & 0x1F));
    header[12] = static_cast<std::uint8_t>(header[12] | (source[12] & 0xF4));
    return 0;
}

// Run this once the time and the payload are in place, since both feed the check.
void DataPacket_SetCheckByte(TMediaDataPacketInfo* info, std::size_t available) {
    if (info == nullptr || info->data == nullptr || info->headerLength < kDataPacketFixedSize) {
        return;
    }
    const std::uint8_t* frame = info->data;
    std::size_t limit = static_cast<std::size_t>(info->headerLength) + info->payloadLength;
    if (limit > available) {
        limit = available;
    }
    if (limit < kDataPacketFixedSize) {
        return;
    }
    // With a 24-byte header and 100 payload bytes the middle is 74, so bytes 73 to 75 are mixed
    // in. Without payload only the last header byte lies below the limit. The lowest possible
    // position is 19, so byte 9 never enters its own check.
    const std::size_t middle = static_cast<std::size_t>(info->headerLength) + info->payloadLength / 2;
    std::uint8_t check = frame[16];
    for (std::size_t position : {middle - 1, middle, middle + 1}) {
        if (position < limit) {
            check ^= frame[position];
        }
    }
    info->data[9] = check;
}
