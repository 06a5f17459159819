// Shared by the parser-base tests, the unpack benchmark and the parser-base fuzz target: a
// concrete parser over the base, and a small fragmenting depacketizer that drives the unpack
// engine the way the device depacketizers do.
#pragma once

#include "MediaUnpack.h"
#include "PacketParser.h"

#include <cstdint>

namespace parserbase {

// The base with the engine: the unpack context is made by initialize.
class TestParser final : public QNTR::PacketParser {
public:
    TestParser(QNTR::e_ParserKind kind, const QNTR::t_PacketParserCreateInfo* info) : PacketParser(kind, info) {}

    int initialize(std::uint32_t value) override {
        if (createUnpackContext() != 0) {
            return -1;
        }
        return PacketParser::initialize(value);
    }
    int getVideoFrameCount(std::int32_t* count) override {
        *count = videoFrameCount_;
        return 0;
    }
    int getAudioFrameCount(std::int32_t* count) override {
        *count = audioFrameCount_;
        return 0;
    }
    void setParameterSetSize(std::uint32_t size) { parameterSetSize_ = size; }
};

// Fragment positions in payload byte 0; the rest of the payload is frame bytes.
inline constexpr std::uint8_t kWhole = 0;
inline constexpr std::uint8_t kFirst = 1;
inline constexpr std::uint8_t kLast = 2;
inline constexpr std::uint8_t kMiddle = 3;

// The packet hook (Drox slot, unpack type 5). A first or whole fragment completes a pending
// frame and starts a new one; a middle or last fragment whose frame start was lost starts one
// (its release then carries no readable frame header). A sequence gap (from the RTP view) adds
// to the lost-packet count of the pending frame.
inline std::uint32_t FragmentHook(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record) {
    if (context->unpackType != eMediaUnpack_Drox) {
        return kMediaUnpackNotMine;
    }
    if (record->payload == nullptr || record->payloadLength < 1) {
        return kMediaUnpackBadInput;
    }
    if (record->rtp != nullptr) {
        const std::uint16_t sequence = record->rtp->sequence;
        if (context->sequenceStarted != 0 && sequence != static_cast<std::uint16_t>(context->lastSequence + 1)) {
            context->lostPackets += static_cast<std::uint16_t>(sequence - context->lastSequence - 1);
        }
        context->sequenceStarted = 1;
        context->lastSequence = sequence;
    }
    const std::uint8_t position = record->payload[0];
    const std::uint8_t* data = record->payload + 1;
    const std::uint32_t length = record->payloadLength - 1;
    std::uint32_t result = 0;
    switch (position) {
    case kWhole:
    case kFirst:
        if (context->frameBuffer != nullptr) {
            MediaUnpack_FlushFrame(context);
        }
        result = MediaUnpack_RequestBuffer(context, kMediaUnpackRequestVideo);
        break;
    case kLast:
    case kMiddle:
        if (context->frameBuffer == nullptr) {
            result = MediaUnpack_RequestBuffer(context, kMediaUnpackRequestVideo);
        }
        break;
    default:
        return 0;
    }
    if (result != 0) {
        return result;
    }
    MediaUnpack_StartPiece(context);
    result = MediaUnpack_AppendFrameData(context, length, data);
    if (result != 0) {
        return result;
    }
    if (position == kWhole || position == kLast) {
        MediaUnpack_FlushFrame(context);
    }
    return 0;
}

// Registers FragmentHook once per process; every user registers the same function.
inline void registerFragmentHook() { MediaUnpack_RegisterDrox(FragmentHook); }

}  // namespace parserbase
