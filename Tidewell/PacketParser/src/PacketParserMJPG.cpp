/*
 * Hands multipart JPEG parts to the unpack engine and works out beforehand what has to be known
 * about each part. inputPacket derives a frame capacity from the content length, searches the part
 * for a device header, stores that header's length and record count, and then passes the record to
 * MediaUnpack_InputStream. onReleaseBuf takes the picture size from the server-push state before
 * the base class completes the frame. initialize has to succeed first, because it creates the
 * unpack_ context that inputPacket insists on.
 */
#include "PacketParserMJPG.h"

#include <algorithm>
#include <string_view>

#include "DataPacket.h"
#include "MediaUnpack.h"
#include "ServerPush.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {

constexpr std::size_t kMakerSegmentStep = 14;  // FF Ex, length and the 10-character label

void engineAppText(void* context, const char* text) { static_cast<PacketParser*>(context)->setAppData(text, 1); }

// A BER-style length: one byte below 0x80, or 0x81 to 0x84 and that many big-endian bytes.
bool readLength(std::span<const std::uint8_t> data, std::size_t* at, std::uint64_t* value) {
    if (*at >= data.size()) {
        return false;
    }
    const std::uint8_t first = data[(*at)++];
    if (first < 0x80) {
        *value = first;
        return true;
    }
    if (first == 0x80 || first > 0x84) {
        return false;
    }
    // The low bits give the number of length bytes, so 82 01 2C yields n = 2 and the value 300.
    // Four bytes at most keep the value below 2^32.
    const std::size_t n = first - 0x80u;
    if (data.size() - *at < n) {
        return false;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v = (v << 8) | data[(*at)++];
    }
    *value = v;
    return true;
}

}  // namespace

PacketParserMJPG::PacketParserMJPG(const t_PacketParserCreateInfo* info) : PacketParser(eParserKind_Video, info) {
    providerMediaType_ = kTidewellMediaJPEG;
}

PacketParserMJPG::~PacketParserMJPG() = default;

int PacketParserMJPG::initialize(std::uint32_t value) {
    ServerPush_Register();
    if (createUnpackContext() != 0) {
        return -1;
    }
    MediaUnpack_SetOption(unpack_, 0, 0, nullptr);
    MediaUnpack_Reset(unpack_, eMediaUnpack_ServerPush);
    MediaUnpack_SetAppTextCallback(unpack_, engineAppText, this);
    return PacketParser::initialize(value);
}

std::uint64_t PacketParserMJPG::frameCapacityFor(std::uint32_t contentLength) {
    if (contentLength == 0) {
        return kPacketParserMaxFrameCapacity;
    }
    const std::uint64_t length = contentLength;
    // For a part of 100,000 bytes the first term adds 50,000; the second takes over where half the
    // length is smaller than kDataPacketMaxHeaderSize.
    return std::max<std::uint64_t>(length + length / 2, length + kDataPacketMaxHeaderSize);
}

std::span<const std::uint8_t> PacketParserMJPG::findDeviceHeader(std::span<const std::uint8_t> part) {
    static constexpr std::string_view kBlankLine = "\r\n\r\n";
    const std::string_view text(reinterpret_cast<const char*>(part.data()), part.size());
    const std::size_t blank = text.find(kBlankLine);
    if (blank == std::string_view::npos) {
        return {};
    }
    std::size_t at = blank + kBlankLine.size();
    const std::size_t n = part.size();
    while (n - at >= 4) {
        if (part[at] != 0xFF) {
            break;
        }
        const std::uint8_t marker = part[at + 1];
        if (marker == 0xD8) {
            at += 2;
        } else if (marker == 0xE0) {
            // The length field counts itself but not the two marker bytes: 00 10 makes a span of
            // 18.
            const std::size_t span = 2 + ((std::size_t{part[at + 2]} << 8) | part[at + 3]);
            if (span > n - at) {
                return {};
            }
            at += span;
        } else if (marker == 0xE2 || marker == 0xEF) {
            if (n - at < kMakerSegmentStep) {
                return {};
            }
            // Just the fixed start of the segment is skipped, which leaves at on the first item;
            // the segment's own length is not used.
            at += kMakerSegmentStep;
            break;
        } else {
            // at stays on the 0xFF, which is no known tag, so the item loop below ends with an
            // empty result for such a part.
            break;
        }
    }
    while (at < n) {
        const std::uint8_t tag = part[at++];
        std::uint64_t length = 0;
        // The length is checked against the bytes left before the tag is looked at, which keeps
        // both the subspan and the skip inside part.
        if (!readLength(part, &at, &length) || length > n - at) {
            return {};
        }
        if (tag == 1) {
            return part.subspan(at, static_cast<std::size_t>(length));
        }
        if (tag != 2 && tag != 3) {
            return {};
        }
        at += static_cast<std::size_t>(length);
    }
    return {};
}

int PacketParserMJPG::inputPacket(t_streamermedia_buffer* record, std::uint8_t* /*extra*/, std::uint32_t value,
                                  std::uint32_t kind) {
    if (unpack_ == nullptr) {
        return -1;
    }
    // Raised before the record is checked, so a null record still counts as received, while a
    // parser without a context raises nothing.
    raiseEvent(eOnMediaReceived, 0, 0);
    if (record == nullptr || record->payload == nullptr) {
        return -1;
    }
    if (rawPassThrough_ != 0 && rawInputCallback_) {
        rawInputCallback_(kind, record->payload, record->payloadLength);
    }
    const std::uint64_t capacity = frameCapacityFor(value);
    // Logged but not refused here: a content length of 4,000,000 gives 6,000,000, which the next
    // step cuts to 5,000,001.
    if (capacity > kPacketParserMaxFrameCapacity) {
        TDWL_LOG(Log::kError, "TDWL2:PacketParser:MJPEG Current video frame size(%lu) > 5000000.",
                 static_cast<unsigned long>(capacity));
    }
    // Saturated, never wrapped: a capacity above the limit gets no buffer and the part is dropped.
    setFrameCapacity(static_cast<std::uint32_t>(std::min<std::uint64_t>(capacity, kPacketParserMaxFrameCapacity + 1)));
    const std::span<const std::uint8_t> header =
        findDeviceHeader(std::span<const std::uint8_t>(record->payload, record->payloadLength));
    if (!header.empty()) {
        std::uint32_t records = 0;
        DataPacket_CountExtRecords(header.data(), header.size(), &records);
        setExtensionRecordCount(records);
        videoHeaderLength_ = static_cast<std::uint32_t>(header.size());
    } else {
        // Clears the length left by an earlier part, which would otherwise be applied to this one.
        videoHeaderLength_ = 0;
    }
    return static_cast<int>(MediaUnpack_InputStream(unpack_, record));
}

int PacketParserMJPG::onReleaseBuf(std::uint32_t length, std::uint8_t* buffer, std::uint32_t lost, std::uint32_t offset,
                                   std::uint32_t mode) {
    ServerPushInfo info{};
    // When there is no server-push info, the size of the previous picture stays in place.
    if (ServerPush_GetInfo(unpack_, &info)) {
        width_ = info.width;
        height_ = info.height;
    }
    return PacketParser::onReleaseBuf(length, buffer, lost, offset, mode);
}

int PacketParserMJPG::getVideoFrameCount(std::int32_t* count) {
    if (count != nullptr) {
        *count = videoFrameCount_;
    }
    return 0;
}

int PacketParserMJPG::getAudioFrameCount(std::int32_t* /*count*/) { return static_cast<int>(0x80000001u); }

}  // namespace QNTR
