#include "PacketParserH26x.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Base64.h"
#include "DataPacket.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
// Room a frame headed by the device's header gets beyond the header's total length: the
// parameter sets a key frame carries in front of the picture and the NAL prefixes.
constexpr std::uint64_t kDeviceHeaderFrameRoom = 1024;
// Byte 8 of the frame header: frame type (bits 7-4), digital inputs (bits 3-0).
constexpr std::size_t kHeaderTypeByte = 8;
constexpr std::uint8_t kKeyFrameTypeMask = 0x0F;
constexpr std::uint8_t kFrameTypeMask = 0x1F;

std::uint32_t readBE32(const std::uint8_t* from) {
    return (std::uint32_t{from[0]} << 24) | (std::uint32_t{from[1]} << 16) | (std::uint32_t{from[2]} << 8) |
           std::uint32_t{from[3]};
}

}  // namespace

PacketParserH26x::PacketParserH26x(e_ParserKind kind, const t_PacketParserCreateInfo* info, std::uint32_t mediaType)
    : PacketParser(kind, info) {
    parameterSetSize_ = kPacketParserParameterSetSize;
    providerMediaType_ = mediaType;
    mediaType_ = mediaType;
}

int PacketParserH26x::getVideoFrameCount(std::int32_t* count) {
    if (count != nullptr) {
        *count = videoFrameCount_;
    }
    return 0;
}

int PacketParserH26x::getAudioFrameCount(std::int32_t* /*count*/) { return static_cast<int>(0x80000001u); }

void PacketParserH26x::beginPacket(const t_RTPView& view) {
    copies_.payloadBytes += view.payloadLength;
    const bool gap = sequenceKnown_ && view.sequence != static_cast<std::uint16_t>(lastSequence_ + 1);
    sequenceKnown_ = true;
    lastSequence_ = view.sequence;
    if (gap && auActive_) {
        damaged_ = true;  // the lost packets may be the tail of the access unit under way
    }
    if (auActive_ && view.timestamp != auTimestamp_) {
        completeAccessUnit();  // its marker packet was lost (or never sent)
    }
    if (!auActive_) {
        auActive_ = true;
        auTimestamp_ = view.timestamp;
        startUncertain_ = gap;  // the lost packets may have been this access unit's first ones
    }
}

void PacketParserH26x::endPacket(const t_RTPView& view) {
    if (view.marker != 0) {
        completeAccessUnit();
    }
}

void PacketParserH26x::completeAccessUnit() {
    if (fragmentSink_ != FragmentSink::None) {
        damaged_ = true;  // a fragmented NAL unit never got its end
    }
    fragmentReset();
    if (damaged_) {
        if (frame_ != nullptr) {
            dropPendingBlock();
        }
        ++droppedAccessUnits_;
    } else if (frame_ != nullptr) {
        onReleaseBuf(used_, frame_, 0, 0, kReleaseComplete);
    }
    frame_ = nullptr;
    frameSize_ = 0;
    used_ = 0;
    auActive_ = false;
    damaged_ = false;
    startUncertain_ = false;
    deviceHeader_.clear();
    accessUnitEnded();
}

bool PacketParserH26x::openFrame(bool key, std::span<const std::uint8_t> firstSlice, const t_RTPView& view) {
    if (frame_ != nullptr) {
        return !damaged_;
    }
    if (startUncertain_ && !startsPicture(firstSlice)) {
        damaged_ = true;
    }
    startUncertain_ = false;
    if (damaged_) {
        return false;
    }
    // A frame headed by the device's header is sized from that header; frames with the parser's
    // own header keep the capacity they had (grown when a frame did not fit).
    const std::uint32_t ownCapacity = frameCapacity_;
    if (!deviceHeader_.empty()) {
        const std::uint64_t total = readBE32(deviceHeader_.data());
        frameCapacity_ = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(total + kDeviceHeaderFrameRoom, kPacketParserMaxFrameCapacity));
        // Room behind the frame record for the header's extension records.
        std::uint32_t records = 0;
        DataPacket_CountExtRecords(deviceHeader_.data(), deviceHeader_.size(), &records);
        setExtensionRecordCount(records);
    }
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    std::uint8_t* buffer = getBuffer(kBufferRequestVideo, &size, &offset);
    if (!deviceHeader_.empty()) {
        frameCapacity_ = ownCapacity;
    }
    if (buffer == nullptr || pending_ == nullptr || offset > size) {
        TDWL_LOG(Log::kError, "TDWL2::PacketParserH26x createPacket fail. IP = %s \n", hostName());
        damaged_ = true;
        return false;
    }
    frame_ = buffer + offset;
    frameSize_ = size - offset;
    used_ = 0;
    const std::span<const std::uint8_t> sets = parameterSetEntry();
    auto* preamble = reinterpret_cast<t_FramePreamble*>(pending_->getAt(kFrameEntryPreamble));
    if (!sets.empty() && sets.size() <= kPacketParserParameterSetSize) {
        std::memcpy(pending_->getAt(kFrameEntryParameterSets), sets.data(), sets.size());
        preamble->parameterSetLength = static_cast<std::uint32_t>(sets.size());
    }
    if (!writeFrameStart(key, view)) {
        dropPendingBlock();
        frame_ = nullptr;
        frameSize_ = 0;
        damaged_ = true;
        return false;
    }
    return !damaged_;
}

void PacketParserH26x::appendRaw(std::span<const std::uint8_t> bytes) {
    if (frame_ == nullptr || damaged_) {
        return;
    }
    if (bytes.size() > frameSize_ - used_) {
        // Delivering the frame without these bytes would hand a decoder a broken picture: drop it,
        // and give later frames room for one this large.
        TDWL_LOG(Log::kError, "TDWL2::PacketParserH26x frame larger than %u bytes, dropped, IP = %s", frameSize_,
                 hostName());
        growCapacity(std::uint64_t{used_} + bytes.size());
        damaged_ = true;
        return;
    }
    std::memcpy(frame_ + used_, bytes.data(), bytes.size());
    used_ += static_cast<std::uint32_t>(bytes.size());
    noteCopied(bytes.size());
}

void PacketParserH26x::growCapacity(std::uint64_t needed) {
    frameCapacity_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(kPacketParserMaxFrameCapacity, std::max<std::uint64_t>(needed * 2, frameCapacity_)));
}

void PacketParserH26x::appendNAL(std::span<const std::uint8_t> nal) {
    if (nal.empty()) {
        return;
    }
    if (fragmentSink_ == FragmentSink::Frame) {
        // It would land inside the slice whose fragments are still arriving.
        TDWL_LOG(Log::kError, "TDWL2::PacketParserH26x NAL unit inside a fragmented slice, IP = %s", hostName());
        damaged_ = true;
        fragmentSink_ = FragmentSink::Discard;
        return;
    }
    if (lengthPrefix_) {
        const auto length = static_cast<std::uint32_t>(nal.size());
        const std::uint8_t prefix[4] = {static_cast<std::uint8_t>(length >> 24),
                                        static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
                                        static_cast<std::uint8_t>(length)};
        appendRaw(prefix);
    } else {
        appendRaw(kStartCode);
    }
    appendRaw(nal);
}

void PacketParserH26x::fragmentReset() {
    fragment_.clear();
    fragmentSink_ = FragmentSink::None;
    fragmentSize_ = 0;
    fragmentFrameStart_ = 0;
    fragmentOverflowed_ = false;
}

void PacketParserH26x::fragmentStart(std::span<const std::uint8_t> nalHeader, std::span<const std::uint8_t> data,
                                     const t_RTPView& view) {
    if (fragmentSink_ != FragmentSink::None) {
        damaged_ = true;  // the previous series never ended
    }
    fragmentReset();
    // The NAL unit's header and first bytes, enough to tell a slice and whether it starts the
    // picture.
    std::uint8_t head[4] = {};
    const std::size_t headerSize = std::min(nalHeader.size(), sizeof head);
    std::memcpy(head, nalHeader.data(), headerSize);
    const std::size_t dataSize = std::min(data.size(), sizeof head - headerSize);
    if (dataSize != 0) {
        std::memcpy(head + headerSize, data.data(), dataSize);
    }
    const std::span<const std::uint8_t> nalStart(head, headerSize + dataSize);
    // Before the frame opens: the first data byte carries the picture's start, and on the
    // container path the device's header may still come with a later packet.
    const bool frameMayOpen =
        dataSize != 0 && (view.fromContainer == 0 || videoHeaderLength_ == 0 || !deviceHeader_.empty());
    fragmentSize_ = nalHeader.size();
    if (isSlice(nalStart) && (frame_ != nullptr || frameMayOpen)) {
        if (!openSlice(nalStart, view)) {
            fragmentSink_ = FragmentSink::Discard;
        } else {
            fragmentFrameStart_ = used_;
            appendRaw(kStartCode);  // a length field in length-prefix mode, written at the end
            appendRaw(nalHeader);
            fragmentSink_ = damaged_ ? FragmentSink::Discard : FragmentSink::Frame;
            fragmentOverflowed_ = damaged_;
        }
    } else {
        fragment_.assign(nalHeader.begin(), nalHeader.end());
        noteCopied(nalHeader.size());
        fragmentSink_ = FragmentSink::Buffer;
    }
    fragmentAppend(data);
}

void PacketParserH26x::fragmentContinue(std::span<const std::uint8_t> data, bool end, const t_RTPView& view) {
    if (fragmentSink_ == FragmentSink::None) {
        damaged_ = true;  // its start was lost
        return;
    }
    if (fragmentAppend(data) && end) {
        fragmentEnd(view);
    }
}

bool PacketParserH26x::fragmentAppend(std::span<const std::uint8_t> data) {
    if (data.size() > kH26xMaxFragmentedNAL - fragmentSize_) {
        TDWL_LOG(Log::kError, "TDWL2::PacketParserH26x fragmented NAL unit too large, IP = %s", hostName());
        damaged_ = true;
        fragmentReset();
        return false;
    }
    fragmentSize_ += data.size();
    if (fragmentSink_ == FragmentSink::Frame && damaged_) {
        fragmentSink_ = FragmentSink::Discard;  // a loss since its start: nothing more to write
    }
    switch (fragmentSink_) {
    case FragmentSink::Buffer:
        fragment_.insert(fragment_.end(), data.begin(), data.end());
        noteCopied(data.size());
        break;
    case FragmentSink::Frame:
        if (data.size() > frameSize_ - used_) {
            TDWL_LOG(Log::kError, "TDWL2::PacketParserH26x frame larger than %u bytes, dropped, IP = %s", frameSize_,
                     hostName());
            damaged_ = true;
            fragmentOverflowed_ = true;
            fragmentSink_ = FragmentSink::Discard;
            break;
        }
        std::memcpy(frame_ + used_, data.data(), data.size());
        used_ += static_cast<std::uint32_t>(data.size());
        noteCopied(data.size());
        break;
    case FragmentSink::Discard:
    case FragmentSink::None:
        break;
    }
    return true;
}

void PacketParserH26x::fragmentEnd(const t_RTPView& view) {
    switch (fragmentSink_) {
    case FragmentSink::Buffer: {
        fragmentSink_ = FragmentSink::None;  // the whole NAL unit is handled as any other
        std::vector<std::uint8_t> nal = std::move(fragment_);
        handleNAL(nal, view);
        fragment_ = std::move(nal);  // keeps its memory for the next series
        break;
    }
    case FragmentSink::Frame:
        if (lengthPrefix_) {
            const auto length = static_cast<std::uint32_t>(fragmentSize_);
            frame_[fragmentFrameStart_] = static_cast<std::uint8_t>(length >> 24);
            frame_[fragmentFrameStart_ + 1] = static_cast<std::uint8_t>(length >> 16);
            frame_[fragmentFrameStart_ + 2] = static_cast<std::uint8_t>(length >> 8);
            frame_[fragmentFrameStart_ + 3] = static_cast<std::uint8_t>(length);
        }
        break;
    case FragmentSink::Discard:
        if (fragmentOverflowed_) {
            // Room for the whole NAL unit, as if it had come in one piece.
            growCapacity(std::uint64_t{fragmentFrameStart_} + sizeof kStartCode + fragmentSize_);
        }
        break;
    case FragmentSink::None:
        break;
    }
    fragmentReset();
}

std::string_view PacketParserH26x::sdpBase64Value(std::string_view sdp, std::string_view key) {
    const std::size_t at = sdp.find(key);
    if (at == std::string_view::npos) {
        return {};
    }
    const std::string_view rest = sdp.substr(at + key.size());
    std::size_t end = 0;
    while (end < rest.size()) {
        const char c = rest[end];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                              c == '/' || c == '=';
        if (!alphabet) {
            break;
        }
        ++end;
    }
    return rest.substr(0, end);
}

std::vector<std::uint8_t> PacketParserH26x::decodeBase64(std::string_view value) {
    if (value.empty() || value.size() > kBase64MaxInput - 3) {
        return {};
    }
    std::string padded(value);
    while (padded.size() % 4 != 0) {
        padded.push_back('=');
    }
    std::vector<std::uint8_t> out(padded.size() / 4 * 3 + 1);
    const std::uint16_t length = Base64_Decode(padded, out.data(), out.size());
    if (length == kBase64DecodeFailed) {
        return {};
    }
    out.resize(length);
    return out;
}

t_RTPView* PacketParserH26x::readRTP(t_streamermedia_buffer* record, const char* tag) {
    if (record == nullptr || record->rtp == nullptr) {
        return nullptr;
    }
    t_RTPView* view = record->rtp;
    if (view->fromContainer != 0) {
        if (view->payload == nullptr && view->payloadLength != 0) {
            TDWL_LOG(Log::kError, "TDWL2::%s packet without payload, IP = %s", tag, hostName());
            record->error = e_PacketError::BadPayload;
            return nullptr;
        }
        return view;
    }
    if (view->packet == nullptr && record->unit != nullptr) {
        view->packet = record->unit;
        view->packetLength = record->receivedLength;
    }
    if (view->headerParsed == 0 && parseRTPHeader(view) != 0) {
        TDWL_LOG(Log::kError, "TDWL2::%s Decompose RTP packet failed, IP = %s", tag, hostName());
        record->error = e_PacketError::BadHeader;
        return nullptr;
    }
    return view;
}

void PacketParserH26x::noteDeviceHeader(const t_streamermedia_buffer& record, const t_RTPView& view) {
    // Only the container decides whether the packet carried the device's header; the packet's own
    // extension bit may announce a foreign extension.
    if (view.fromContainer == 0 || view.extension == 0 || videoHeaderLength_ == 0 || record.payload == nullptr) {
        return;
    }
    if (frame_ != nullptr || !deviceHeader_.empty()) {
        return;  // the frame is headed already, or the access unit has its header
    }
    const std::size_t length = std::min<std::size_t>(videoHeaderLength_, kDataPacketMaxHeaderSize);
    std::vector<std::uint8_t> header(record.payload, record.payload + length);
    // Read it as the frame's completion will, on a copy: the reader writes the phone's time zone
    // into headers that carry none, and the header must reach the frame as the device sent it.
    std::vector<std::uint8_t> scratch = header;
    TMediaDataPacketInfo info;
    std::memset(&info, 0, sizeof(info));
    info.data = scratch.data();
    info.recordSize = kTidewellMediaPacketInfoSize;
    if (DataPacket_ParseExtension(&info, scratch.size(), DataPacketTimeZoneMode::Local) != kDataPacketOk ||
        info.mediaType != mediaType_ || info.headerLength > header.size()) {
        TDWL_LOG(Log::kError, "TDWL2::PacketParserH26x device frame header refused, own header used, IP = %s",
                 hostName());
        return;
    }
    header.resize(info.headerLength);
    deviceHeader_ = std::move(header);
}

bool PacketParserH26x::writeDeviceHeader(bool key) {
    if (deviceHeader_.empty() || frame_ == nullptr || used_ != 0 || deviceHeader_.size() > frameSize_) {
        return false;
    }
    std::memcpy(frame_, deviceHeader_.data(), deviceHeader_.size());
    const std::uint8_t mask = key ? kKeyFrameTypeMask : kFrameTypeMask;
    frame_[kHeaderTypeByte] = static_cast<std::uint8_t>(frame_[kHeaderTypeByte] & mask);
    used_ = static_cast<std::uint32_t>(deviceHeader_.size());
    return true;
}

}  // namespace QNTR
