/*
 * Takes device packets with a five-byte header and routes each to an audio or a video component,
 * which passes the payload to its own media-unpack context. The container checks the header,
 * describes the packet in its single view_ and in the caller's record, and then calls the chosen
 * component. There the payload goes raw to a callback, or is checked by kind before the engine
 * sees it. Components must be initialised first, because one without a context refuses its input.
 * Callbacks set on the container are copied to both components.
 */
#include "PacketParserDrox.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "DataPacket.h"
#include "DroxUnpack.h"
#include "MediaUnpack.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {

// Each byte is widened before its shift, since a promoted p[0] of 0x80 or more would not fit a
// signed int after << 24. The bytes 00 00 10 00 give 4096. The caller must have checked that four
// bytes are there.
std::uint32_t readBE32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Video codes whose frame header tells the frame's size.
bool sizedVideoCode(const std::uint8_t* code) {
    // Compares four raw bytes without a terminator, so the caller checks the length first.
    return std::memcmp(code, "h263", 4) == 0 || std::memcmp(code, "jpeg", 4) == 0 || std::memcmp(code, "mp4v", 4) == 0;
}

}  // namespace

PacketParserDroxComponent::PacketParserDroxComponent(e_ParserKind kind, const t_PacketParserCreateInfo* info)
    : PacketParser(kind, info) {}

PacketParserDroxComponent::~PacketParserDroxComponent() = default;

int PacketParserDroxComponent::initialize(std::uint32_t value) {
    // Runs once for each component, so one container registers the hook twice.
    DroxUnpack_Register();
    if (createUnpackContext() != 0) {
        return -1;
    }
    MediaUnpack_Reset(unpack_, eMediaUnpack_Drox);
    return PacketParser::initialize(value);
}

int PacketParserDroxComponent::inputPacket(t_streamermedia_buffer* record, std::uint8_t* /*extra*/,
                                           std::uint32_t /*value*/, std::uint32_t kind) {
    if (unpack_ == nullptr || record == nullptr) {
        return -1;
    }
    // Pass-through skips the checks and the engine, and reports success even when no callback is
    // set.
    if (rawPassThrough_ != 0) {
        if (rawInputCallback_) {
            rawInputCallback_(kind, record->payload, record->payloadLength);
        }
        return 0;
    }
    if (kind == kBufferRequestVideo) {
        std::uint32_t capacity = 0;
        if (record->payload != nullptr && record->payloadLength >= kDataPacketFixedSize &&
            sizedVideoCode(record->payload + 4)) {
            // Added in 64 bits and then clamped: a total of 10000 gives 10036, while 0xFFFFFFFF
            // plus the slack would wrap to 35 in 32 bits.
            const std::uint64_t wanted = std::uint64_t{readBE32(record->payload)} + kDroxFrameCapacitySlack;
            capacity =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, std::numeric_limits<std::uint32_t>::max()));
        }
        // A fragment that does not start with such a header passes 0 here, which keeps the default
        // capacity.
        setFrameCapacity(capacity);
    } else if (kind == kBufferRequestAudio) {
        // An audio frame is handed on as the device wrote it: its header must not claim more
        // bytes than the packet holds, or a receiver would read past the frame.
        TMediaDataPacketInfo info{};
        info.data = record->payload;
        if (record->payload == nullptr || DataPacket_Parse(&info, record->payloadLength) != kDataPacketOk ||
            std::uint64_t{info.headerLength} + info.payloadLength > record->payloadLength) {
            // The two lengths are summed in 64 bits, so huge header values cannot wrap and pass
            // the test.
            TDWL_LOG(Log::kError, "TDWL2:PacketParserDrox: audio frame header does not fit its packet, IP = %s",
                     hostName());
            return static_cast<int>(kMediaUnpackBadInput);
        }
    }
    return static_cast<int>(MediaUnpack_InputPacket(unpack_, record));
}

int PacketParserDroxComponent::getVideoFrameCount(std::int32_t* count) {
    // A null count is accepted and still returns 0.
    if (count != nullptr) {
        *count = videoFrameCount_;
    }
    return 0;
}

int PacketParserDroxComponent::getAudioFrameCount(std::int32_t* count) {
    if (count != nullptr) {
        *count = audioFrameCount_;
    }
    return 0;
}

PacketParserDrox::PacketParserDrox(const t_PacketParserCreateInfo* info)
    : PacketParser(eParserKind_Container, info),
      audio_(std::make_unique<PacketParserDroxComponent>(eParserKind_Audio, info)),
      video_(std::make_unique<PacketParserDroxComponent>(eParserKind_Video, info)) {}

PacketParserDrox::~PacketParserDrox() = default;

int PacketParserDrox::initialize(std::uint32_t value) {
    audio_->initialize(value);
    video_->initialize(value);
    return 0;
}

void PacketParserDrox::setMediaCallback(MediaCallback callback) {
    audio_->setMediaCallback(callback);
    video_->setMediaCallback(callback);
    // The move comes last: the components copy the callback, and moving it earlier would leave
    // them an empty one.
    PacketParser::setMediaCallback(std::move(callback));
}

void PacketParserDrox::setMediaCCallback(void* context, MediaCCallback callback) {
    audio_->setMediaCCallback(context, callback);
    video_->setMediaCCallback(context, callback);
    PacketParser::setMediaCCallback(context, callback);
}

void PacketParserDrox::setEventCallback(EventCallback callback) {
    audio_->setEventCallback(callback);
    video_->setEventCallback(callback);
    PacketParser::setEventCallback(std::move(callback));
}

int PacketParserDrox::inputPacket(t_streamermedia_buffer* record, std::uint8_t* packet, std::uint32_t length,
                                  std::uint32_t /*value*/) {
    // Raised before the checks, so refused and ignored packets are reported too.
    raiseEvent(eOnMediaReceived, 0, 0);
    if (record == nullptr || packet == nullptr || length < kDroxPacketHeader) {
        TDWL_LOG(Log::kError, "TDWL2:PacketParserDrox: packet too short (%u), IP = %s", length, hostName());
        return -1;
    }
    const std::uint32_t declared = (std::uint32_t{packet[0]} << 8) | packet[1];
    // The lower bound keeps the subtraction of the header size from wrapping; the upper one keeps
    // the payload inside the buffer. Bytes 01 2C declare 300, which leaves 295 payload bytes.
    if (declared < kDroxPacketHeader || declared > length) {
        TDWL_LOG(Log::kError, "TDWL2:PacketParserDrox: packet length %u outside 5 to %u, IP = %s", declared, length,
                 hostName());
        return -1;
    }
    // A byte 4 of 0x21 gives kind 2 (video) here and marker 1 (first fragment) below.
    const std::uint8_t kind = (packet[4] >> 4) & 3;
    PacketParserDroxComponent* component = kind == kDroxAudio   ? audio_.get()
                                           : kind == kDroxVideo ? video_.get()
                                                                : nullptr;
    if (component == nullptr) {
        return 0;
    }
    // Cleared first so that no field of the previous packet survives in the reused view.
    view_ = t_RTPView{};
    view_.sequence = static_cast<std::uint16_t>((packet[2] << 8) | packet[3]);
    view_.payloadType = kind;
    view_.marker = packet[4] & 3;
    view_.packet = packet;
    view_.packetLength = declared;
    view_.payload = packet + kDroxPacketHeader;
    view_.payloadLength = declared - kDroxPacketHeader;

    // view_ belongs to this parser and the next packet overwrites it, so the caller's pointer is
    // put back after the call, whatever its result.
    t_RTPView* const callerView = record->rtp;
    record->rtp = &view_;
    record->unit = packet;
    record->receivedLength = declared;
    record->payloadLength = declared - kDroxPacketHeader;
    record->payloadOffset = kDroxPacketHeader;
    record->payload = packet + kDroxPacketHeader;
    const int result = component->inputPacket(record, nullptr, record->payloadLength, kind);
    record->rtp = callerView;
    return result;
}

int PacketParserDrox::setAppData(const char* text, std::uint32_t /*flags*/) {
    if (video_) {
        return video_->setAppData(text, 1);
    }
    return audio_ ? audio_->setAppData(text, 1) : 0;
}

int PacketParserDrox::getVideoFrameCount(std::int32_t* count) { return video_->getVideoFrameCount(count); }

int PacketParserDrox::getAudioFrameCount(std::int32_t* count) { return audio_->getAudioFrameCount(count); }

}  // namespace QNTR
