/*
 * Rebuilds whole JPEG pictures from RTP/JPEG fragments (RFC 2435), which carry scan data and a
 * short header instead of the JPEG headers. inputPacket decodes that header; a fragment at offset
 * zero goes through takeSize, readTables and takeExtensionSegment to startFrame, which writes the
 * media header, the JPEG headers and the first scan bytes into a buffer of the base class. Later
 * fragments go to continueFrame, and the packet with the marker bit leads to complete. frame_,
 * frameSize_, used_ and nextOffset_ describe the single pending picture, and dropFrame gives it up
 * whenever the sequence breaks.
 */
#include "PacketParserRTPOverJPG.h"

#include <algorithm>
#include <cstring>

#include "DataPacket.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {

constexpr std::uint32_t kNTPUnixOffset = 2'208'988'800u;
// JPEG table ids run from 0 to 3, and startFrame uses a table's index as its id.
constexpr std::uint32_t kMaxTables = 4;

// RFC 2435 Appendix A: the default quantizers, zigzag order.
constexpr std::uint8_t kLuminance[64] = {16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
                                         26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
                                         56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
                                         95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
constexpr std::uint8_t kChrominance[64] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
                                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                           99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// ITU-T T.81 Annex K.3: class/id byte, 16 code counts, the values.
constexpr std::uint8_t kDCLuminance[] = {
    0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b,
};
constexpr std::uint8_t kACLuminance[] = {
    0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7d, 0x01,
    0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14,
    0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82,
    0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38,
    0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a,
    0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84,
    0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4,
    0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4,
    0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3,
    0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};
constexpr std::uint8_t kDCChrominance[] = {
    0x01, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b,
};
constexpr std::uint8_t kACChrominance[] = {
    0x11, 0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77, 0x00,
    0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32,
    0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a,
    0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82,
    0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2,
    0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2,
    0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa,
};

// The length 00 10 counts itself and what follows but not the marker, so these 18 bytes are a
// complete segment.
constexpr std::uint8_t kAPP0[] = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                                  0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
// The component ids 0, 1 and 2 have to match those in the SOF0 that startFrame writes, and the
// table selectors 0x00 and 0x11 have to match the class/id bytes of the Huffman tables above.
constexpr std::uint8_t kSOS[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x00, 0x00, 0x01, 0x11, 0x02, 0x11, 0x00, 0x3F, 0x00};

std::uint16_t readBE16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// The tables of a quantization table header: walked with each table's precision, at most four,
// never past the announced length.
std::uint32_t tableCount(std::uint8_t precision, std::uint32_t length, std::uint32_t sizes[kMaxTables]) {
    std::uint32_t count = 0;
    std::uint32_t at = 0;
    while (count < kMaxTables) {
        // Bit count of precision belongs to table number count: set means 16-bit entries and 128
        // bytes, clear means 64. Precision 2 with a length of 192 gives sizes 64 and 128.
        const std::uint32_t size = (precision >> count) & 1 ? 128 : 64;
        // at never passes length, so the subtraction cannot wrap. A rest too short for a table is
        // left out: 100 bytes hold one table of 64.
        if (length - at < size) {
            break;
        }
        sizes[count++] = size;
        at += size;
    }
    return count;
}

}  // namespace

PacketParserRTPOverJPG::PacketParserRTPOverJPG(const t_PacketParserCreateInfo* info, e_ParserKind kind)
    : PacketParser(kind, info) {
    providerMediaType_ = kTidewellMediaJPEG;
}

PacketParserRTPOverJPG::~PacketParserRTPOverJPG() = default;

int PacketParserRTPOverJPG::initialize(std::uint32_t value) { return PacketParser::initialize(value); }

int PacketParserRTPOverJPG::getVideoFrameCount(std::int32_t* count) {
    if (count != nullptr) {
        *count = videoFrameCount_;
    }
    return 0;
}

int PacketParserRTPOverJPG::getAudioFrameCount(std::int32_t* /*count*/) { return static_cast<int>(0x80000001u); }

std::array<std::uint8_t, 128> PacketParserRTPOverJPG::makeTables(std::uint32_t q) {
    std::array<std::uint8_t, 128> tables{};
    // Keeps the division below away from zero, and the subtraction from reaching a factor of zero.
    q = std::clamp<std::uint32_t>(q, 1, 99);
    // The factor is a percentage: Q 50 gives 100 and leaves the defaults unchanged, Q 25 gives
    // 200, and Q 75 gives 50, which turns the entry 16 into (800 + 50) / 100 = 8.
    const std::uint32_t factor = q < 50 ? 5000 / q : 200 - 2 * q;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t luma = (kLuminance[i] * factor + 50) / 100;
        const std::uint32_t chroma = (kChrominance[i] * factor + 50) / 100;
        // Both limits are reached: at Q 1 the entry 16 scales to 800 and becomes 255, and at Q 99
        // the entry 10 scales to 0 and becomes 1, since a quantizer of zero is not valid.
        tables[i] = static_cast<std::uint8_t>(std::clamp<std::uint32_t>(luma, 1, 255));
        tables[64 + i] = static_cast<std::uint8_t>(std::clamp<std::uint32_t>(chroma, 1, 255));
    }
    return tables;
}

void PacketParserRTPOverJPG::dropFrame(const char* why) {
    // Logging and counting need a pending picture, but the clearing below runs in either case, so
    // this can be called before every new picture.
    if (frame_ != nullptr) {
        TDWL_LOG(Log::kError, "TDWL2:RTPOverJPG:: %s, frame dropped, IP = %s", why, hostName());
        ++dropped_;
    }
    dropPendingBlock();
    frame_ = nullptr;
    frameSize_ = 0;
    used_ = 0;
    nextOffset_ = 0;
    // Because the segment is cleared here, takeExtensionSegment has to run after the drop that
    // opens a new picture.
    extensionSegment_.clear();
}

// Adds bytes to the pending picture. A failure has already dropped the picture when false comes
// back, so callers just stop; a second call then finds frame_ null and fails too.
bool PacketParserRTPOverJPG::append(std::span<const std::uint8_t> bytes) {
    if (frame_ == nullptr) {
        return false;
    }
    // used_ stays within frameSize_, so the room left is computed without wrapping. A picture that
    // reaches the limit exactly is refused as well.
    if (bytes.size() > frameSize_ - used_ || used_ + bytes.size() >= kPacketParserMaxFrameCapacity) {
        TDWL_LOG(Log::kError, "TDWL2:RTPOverJPG:: JPEG size error.");
        dropFrame("frame larger than its buffer");
        return false;
    }
    // An empty span, such as a missing extension segment, may have a null data pointer, which
    // memcpy must not be given.
    if (!bytes.empty()) {
        std::memcpy(frame_ + used_, bytes.data(), bytes.size());
        used_ += static_cast<std::uint32_t>(bytes.size());
    }
    return true;
}

void PacketParserRTPOverJPG::complete() {
    std::uint8_t* frame = frame_;
    const std::uint32_t used = used_;
    // The members are cleared before the buffer is handed on, so during onReleaseBuf the parser
    // already has no pending picture.
    frame_ = nullptr;
    frameSize_ = 0;
    used_ = 0;
    nextOffset_ = 0;
    extensionSegment_.clear();
    if (frame != nullptr) {
        onReleaseBuf(used, frame, 0, 0, kReleaseComplete);
    }
}

int PacketParserRTPOverJPG::startFrame(t_streamermedia_buffer* record, t_RTPView* view,
                                       std::span<const std::uint8_t> payload, std::size_t scanStart, std::uint32_t type,
                                       const Tables& tables, std::uint32_t restartInterval, bool deviceHeader) {
    // The size was set by takeSize just before. It is zero when just one of the two header bytes
    // is zero, or when no size has been found yet.
    const std::uint64_t pixels = std::uint64_t{width_} * height_;
    if (pixels == 0) {
        raiseEvent(kParserEventPictureSize0, 111, 0);
        TDWL_LOG(Log::kError, "TDWL2:RTPOverJPG createPakcet fail. IP=%s , width:%u height:%u\n", hostName(), width_,
                 height_);
        return -1;
    }
    // Two bytes per pixel plus room for the headers: 640 by 480 gives 614,400 and
    // kRTPJPEGHeaderRoom on top.
    const std::uint64_t capacity = pixels * 2 + kRTPJPEGHeaderRoom;
    // The cap is applied in 64 bits, so a huge picture becomes limit + 1 instead of wrapping to a
    // small capacity.
    setFrameCapacity(static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity, kPacketParserMaxFrameCapacity + 1)));
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    std::uint8_t* buffer = getBuffer(kBufferRequestVideo, &size, &offset);
    if (buffer == nullptr || offset > size) {
        TDWL_LOG(Log::kError, "TDWL2:RTPOverJPG: %s Allocate memory fail!!!", hostName());
        // Counted here because frame_ is still null, so the dropFrame call in inputPacket will not
        // count this picture.
        ++dropped_;
        return -1;
    }
    frame_ = buffer + offset;
    frameSize_ = size - offset;
    used_ = 0;

    // The media frame header: the device's own, or ours.
    bool headed = false;
    // The device header is copied from the front of record->payload, not from the RTP payload, so
    // its length is checked against the record and against both header size limits.
    if (deviceHeader && videoHeaderLength_ >= kDataPacketFixedSize && record->payload != nullptr &&
        videoHeaderLength_ <= record->payloadLength && videoHeaderLength_ <= kDataPacketMaxHeaderSize) {
        headed = append({record->payload, videoHeaderLength_});
        if (headed) {
            frame_[8] &= 0x0F;  // a key frame
        }
    }
    if (!headed) {
        // append may have dropped the picture while copying the device header; there is then no
        // buffer left to write to.
        if (frame_ == nullptr) {
            return -1;
        }
        TMediaDataPacketInfo header;
        std::memset(&header, 0, sizeof(header));
        // The header is written straight into the buffer rather than through append, which is why
        // used_ has to be set from headerLength afterwards.
        header.data = frame_;
        header.mediaType = kTidewellMediaJPEG;
        header.frameCount = 1;
        header.localTime = 1;
        header.digitalInputs = lastIOWord_ & 0x0F;
        header.seconds = view->seconds > kNTPUnixOffset ? view->seconds - kNTPUnixOffset : view->seconds;
        header.milliseconds = view->milliseconds;
        if (DataPacket_WriteHeader(&header, frameSize_) != kDataPacketOk ||
            DataPacket_WriteVideoBits(&header) != kDataPacketOk) {
            dropFrame("no room for the frame header");
            return -1;
        }
        used_ = header.headerLength;
    }

    // The JPEG headers.
    const std::uint8_t soi[2] = {0xFF, 0xD8};
    // The chain stops at the first append that fails, and ok keeps each later block from writing
    // to a dropped picture.
    bool ok = append(soi) && append(extensionSegment_) && append(kAPP0);
    std::uint32_t sizes[kMaxTables] = {};
    const std::uint32_t count = tableCount(tables.precision, tables.length, sizes);
    if (ok) {
        // The segment length counts its own two bytes, then an id byte and the entries of each
        // table: two tables of 64 bytes give 2 + 65 + 65 = 132.
        std::uint32_t dqtLength = 2;
        for (std::uint32_t i = 0; i < count; ++i) {
            dqtLength += 1 + sizes[i];
        }
        const std::uint8_t dqt[4] = {0xFF, 0xDB, static_cast<std::uint8_t>(dqtLength >> 8),
                                     static_cast<std::uint8_t>(dqtLength)};
        ok = append(dqt);
        std::uint32_t at = 0;
        for (std::uint32_t i = 0; ok && i < count; ++i) {
            // The high half of the byte is 1 for 16-bit entries and the low half is the index, so
            // a second table with 8-bit entries gets 0x01.
            const std::uint8_t id = static_cast<std::uint8_t>(((sizes[i] == 128 ? 1 : 0) << 4) | i);
            ok = append({&id, 1}) && append({tables.bytes + at, sizes[i]});
            at += sizes[i];
        }
    }
    // An interval of zero means that the packet had no restart header or gave none, so no DRI
    // segment is written.
    if (ok && restartInterval != 0) {
        const std::uint8_t dri[6] = {0xFF,
                                     0xDD,
                                     0x00,
                                     0x04,
                                     static_cast<std::uint8_t>(restartInterval >> 8),
                                     static_cast<std::uint8_t>(restartInterval)};
        ok = append(dri);
    }
    if (ok) {
        // With a single table the chroma components share table 0; naming table 1 would point to
        // one that is not in the picture.
        const std::uint8_t chromaTable = count >= 2 ? 1 : 0;
        // SOF0 stores height before width. The first component samples 2x1 for type 0 and 2x2 for
        // type 1, against 1x1 for the other two.
        const std::uint8_t sof[19] = {0xFF,
                                      0xC0,
                                      0x00,
                                      0x11,
                                      0x08,
                                      static_cast<std::uint8_t>(height_ >> 8),
                                      static_cast<std::uint8_t>(height_),
                                      static_cast<std::uint8_t>(width_ >> 8),
                                      static_cast<std::uint8_t>(width_),
                                      0x03,
                                      0x00,
                                      static_cast<std::uint8_t>(type == 0 ? 0x21 : 0x22),
                                      0x00,
                                      0x01,
                                      0x11,
                                      chromaTable,
                                      0x02,
                                      0x11,
                                      chromaTable};
        ok = append(sof);
    }
    for (const auto& table :
         {std::span<const std::uint8_t>(kDCLuminance), std::span<const std::uint8_t>(kACLuminance),
          std::span<const std::uint8_t>(kDCChrominance), std::span<const std::uint8_t>(kACChrominance)}) {
        if (!ok) {
            break;
        }
        // The two length bytes count themselves, so a DC table of 29 bytes is announced as 31.
        const std::uint32_t length = static_cast<std::uint32_t>(table.size()) + 2;
        const std::uint8_t dht[4] = {0xFF, 0xC4, static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length)};
        ok = append(dht) && append(table);
    }
    ok = ok && append(kSOS) && append(payload.subspan(scanStart));
    if (!ok) {
        return -1;
    }
    // Offsets count scan data alone. A payload of 1400 bytes whose scan starts at 140 (8 main, 4
    // table header, 128 table bytes) makes the next expected offset 1260.
    nextOffset_ = static_cast<std::uint32_t>(payload.size() - scanStart);
    return 0;
}

int PacketParserRTPOverJPG::continueFrame(const t_RTPView* view, std::span<const std::uint8_t> scan,
                                          std::uint32_t fragmentOffset) {
    // Reached for the rest of a picture that was dropped or whose start was lost. Such fragments
    // are ignored with result 0 until one with offset zero arrives.
    if (frame_ == nullptr) {
        TDWL_LOG(Log::kInfo, "TDWL2:RTPOverJPG:: Can't find jpeg header.");
        return 0;
    }
    if (fragmentOffset != nextOffset_) {
        // A lost or reordered fragment: the picture would decode with a hole.
        dropFrame("fragment offset does not follow the frame");
        return -1;
    }
    if (!append(scan)) {
        return -1;
    }
    nextOffset_ += static_cast<std::uint32_t>(scan.size());
    // The marker is looked at after the scan bytes are in, since the last packet carries data too.
    if (view->marker != 0) {
        complete();
    }
    return 0;
}

void PacketParserRTPOverJPG::takeSize(std::span<const std::uint8_t> payload, std::uint32_t width,
                                      std::uint32_t height) {
    if (width == 0 && height == 0) {
        // Sizes above 2040 pixels: the SOF0 of a segment in the packet gives them.
        bool found = false;
        // The bound keeps the last byte read, i + 8, inside the payload.
        for (std::size_t i = 0; i + 9 <= payload.size(); ++i) {
            if (payload[i] == 0xFF && payload[i + 1] == 0xC0) {
                // After the marker come two length bytes and one precision byte, which puts the
                // height at 5 and the width at 7.
                height_ = readBE16(payload.data() + i + 5);
                width_ = readBE16(payload.data() + i + 7);
                found = true;
                break;
            }
        }
        // Without an SOF0 the size of the previous picture stays in use; on a new parser
        // startFrame then rejects a size of zero.
        if (!found) {
            TDWL_LOG(Log::kError, "TDWL2:RTPOverJPG: Can not find SOF header(0xffc0).");
        }
    } else {
        width_ = width;
        height_ = height;
    }
}

// The quantisation tables of a picture's first packet: made from Q 1 to 99, else from the packet
// (kept for Q 128 to 254) or the cache. *at moves past the table header; false with the reason logged.
bool PacketParserRTPOverJPG::readTables(std::span<const std::uint8_t> payload, std::uint32_t q, std::size_t* at,
                                        Tables* tables) {
    if (q >= 1 && q <= 99) {
        const std::array<std::uint8_t, 128> made = makeTables(q);
        std::memcpy(tables->bytes, made.data(), made.size());
        tables->length = 128;
    } else if (q < 128) {
        // Q 0 and Q 100 to 127 end here.
        TDWL_LOG(Log::kError, "TDWL2:RTPOverJPG: Reserved q value %d", static_cast<int>(q));
        return false;
    } else {
        if (payload.size() - *at < 4) {
            TDWL_LOG(Log::kError, "TDWL2:RTPOverJPG: Too short RTP/JPEG packet.");
            return false;
        }
        // The first byte of the four-byte table header is skipped; the second holds the precision
        // bits and the last two the length.
        const std::uint8_t precision = payload[*at + 1];
        const std::uint32_t length = readBE16(payload.data() + *at + 2);
        *at += 4;
        if (length != 0) {
            if (length > payload.size() - *at) {
                TDWL_LOG(Log::kError, "TDWL2:RTPOverJPG: Too short RTP/JPEG packet.");
                return false;
            }
            std::uint32_t sizes[kMaxTables] = {};
            const std::uint32_t count = tableCount(precision, length, sizes);
            std::uint32_t bytes = 0;
            for (std::uint32_t i = 0; i < count; ++i) {
                bytes += sizes[i];
            }
            // A length below 64 holds no whole table and gives a count of 0; the second test
            // guards the copy into tables->bytes.
            if (count == 0 || bytes > sizeof(tables->bytes)) {
                TDWL_LOG(Log::kError, "TDWL2:RTPOverJPG: Invalid RTP/JPEG packet. Quantization tables not usable.");
                return false;
            }
            // Copies whole tables only, while *at later moves by the announced length, so leftover
            // table bytes are not taken for scan data.
            std::memcpy(tables->bytes, payload.data() + *at, bytes);
            tables->length = bytes;
            tables->precision = precision;
            // Q 255 has no cache entry, because its tables may differ from picture to picture; the
            // index q - 128 therefore runs from 0 to 126.
            if (q <= 254) {
                // Cached only when the whole set fits the entry; a cut set would decode wrongly.
                Cached& entry = cache_[q - 128];
                if (bytes <= sizeof(entry.bytes)) {
                    std::memcpy(entry.bytes, tables->bytes, bytes);
                    entry.length = bytes;
                    entry.precision = precision;
                } else {
                    // Forgets the older tables for this Q, so a later packet without tables fails
                    // instead of decoding with outdated ones.
                    entry.length = 0;
                    TDWL_LOG(Log::kNotice, "TDWL2:RTPOverJPG: tables for q=%d too large to keep (%u bytes)",
                             static_cast<int>(q), bytes);
                }
            }
            *at += length;
        } else if (q == 255) {
            TDWL_LOG(Log::kError, "TDWL2:RTPOverJPG: Invalid RTP/JPEG packet. Quantization tables not found.");
            return false;
        } else {
            const Cached& entry = cache_[q - 128];
            // A length of zero marks an entry with nothing kept, either not filled yet or emptied
            // above.
            if (entry.length == 0) {
                TDWL_LOG(Log::kError, "TDWL2:RTPOverJPG: No quantization tables known for q=%d yet.\n",
                         static_cast<int>(q));
                return false;
            }
            std::memcpy(tables->bytes, entry.bytes, entry.length);
            tables->length = entry.length;
            tables->precision = entry.precision;
        }
    }
    return true;
}

void PacketParserRTPOverJPG::takeExtensionSegment(const t_RTPView& view) {
    // A JPEG segment the sender put in the RTP header extension goes right after SOI.
    extensionSegment_.clear();
    if (view.extensionLength > 0 && view.extensionData != nullptr) {
        const std::span<const std::uint8_t> ext(view.extensionData, view.extensionLength);
        std::size_t e = 0;
        // Skips fill bytes and stops on the last 0xFF of the run, the one that belongs to the
        // marker: FF FF E1 gives e = 1.
        while (e + 1 < ext.size() && ext[e] == 0xFF && ext[e + 1] == 0xFF) {
            ++e;
        }
        if (ext.size() - e >= 4 && ext[e] == 0xFF) {
            // The length field leaves out the two marker bytes, so 00 10 means 18 bytes to copy.
            const std::size_t segment = std::size_t{readBE16(ext.data() + e + 2)} + 2;
            // A length field below 2 would not even cover itself and is refused, as is a segment
            // that runs past the extension. What follows the first segment is ignored.
            if (segment >= 4 && segment <= ext.size() - e) {
                extensionSegment_.assign(ext.begin() + static_cast<std::ptrdiff_t>(e),
                                         ext.begin() + static_cast<std::ptrdiff_t>(e + segment));
            }
        }
    }
}

int PacketParserRTPOverJPG::inputPacket(t_streamermedia_buffer* record, std::uint8_t* /*extra*/,
                                        std::uint32_t /*value*/, std::uint32_t kind) {
    if (record == nullptr || record->rtp == nullptr) {
        return -1;
    }
    t_RTPView* view = record->rtp;
    if (view->fromContainer == 0) {
        if (view->packet == nullptr) {
            view->packet = record->unit;
            view->packetLength = record->receivedLength;
        }
        if (view->headerParsed == 0 && parseRTPHeader(view) != 0) {
            TDWL_LOG(Log::kError, "TDWL2:RTPOverJPG:: Decompose JPEG header in RTP packet fail.");
            return -1;
        }
    }
    // Packets of another payload type are skipped without an error.
    if (view->payloadType != kRTPJPEGPayloadType) {
        return 0;
    }
    if (view->payload == nullptr && view->payloadLength != 0) {
        return -1;
    }
    const bool deviceHeader = kind == 2 && view->fromContainer != 0 && view->extension != 0;
    const std::span<const std::uint8_t> payload(view->payload, view->payloadLength);
    if (payload.size() < 8) {
        TDWL_LOG(Log::kError, "TDWL2:RTPOverJPG: Too short RTP/JPEG packet.");
        return -1;
    }
    // A 24-bit big-endian offset; the byte in front of it is not used.
    const std::uint32_t fragmentOffset =
        (std::uint32_t{payload[1]} << 16) | (std::uint32_t{payload[2]} << 8) | payload[3];
    std::uint32_t type = payload[4];
    const std::uint32_t q = payload[5];
    // Sizes are sent in units of 8 pixels: 80 means 640, and 255 gives the largest value, 2040.
    const std::uint32_t width = std::uint32_t{payload[6]} * 8;
    const std::uint32_t height = std::uint32_t{payload[7]} * 8;
    std::size_t at = 8;
    std::uint32_t restartInterval = 0;
    // Bit 0x40 announces a four-byte restart header behind the main one. Type 65 thus becomes type
    // 1 with at = 12; the last two bytes of that header are not used.
    if ((type & 0x40) != 0) {
        if (payload.size() < 12) {
            TDWL_LOG(Log::kError, "TDWL2:RTPOverJPG: Too short RTP/JPEG packet.");
            return -1;
        }
        restartInterval = readBE16(payload.data() + 8);
        at += 4;
        type &= ~0x40u;
    }
    // With bit 0x40 removed, what remains here is 128 and above.
    if (type >= 64) {
        TDWL_LOG(Log::kError, "TDWL2:Unimplemented RTP/JPEG restart marker header type %d.", static_cast<int>(type));
        return -1;
    }
    if (type >= 2) {
        TDWL_LOG(Log::kError, "TDWL2:RTPOverJPG: Unimplemented RTP/JPEG type %d\n", static_cast<int>(type));
        return -1;
    }

    if (fragmentOffset != 0) {
        return continueFrame(view, payload.subspan(at), fragmentOffset);
    }

    // A new picture: whatever is pending never got its marker.
    dropFrame("frame without its last packet");
    takeSize(payload, width, height);

    Tables tables;
    // The previous picture is already dropped at this point, so after a failure the later
    // fragments of this one find no frame and are ignored.
    if (!readTables(payload, q, &at, &tables)) {
        return -1;
    }

    takeExtensionSegment(*view);

    // at now stands behind the main, restart and table headers, on the first scan byte.
    if (startFrame(record, view, payload, at, type, tables, restartInterval, deviceHeader) != 0) {
        // Logs and counts nothing if append has already dropped the picture, so no loss is counted
        // twice.
        dropFrame("the frame could not be started");
        return -1;
    }
    // A picture that fits in one packet has offset zero and the marker together and is finished at
    // once.
    if (view->marker != 0) {
        complete();
    }
    return 0;
}

}  // namespace QNTR
