/*
 * Rebuilds audio and video frames from RTP packets into buffers obtained and handed on through the
 * context's callbacks. DroxUnpack_InputPacket sorts packets by payload type: an audio packet is
 * copied into a buffer of its own and released at once, while a video packet goes to
 * DroxUnpack_Assemble with the RTP marker as its position in the frame. Lost video fragments are
 * replaced by zeros through DroxUnpack_PadLost. The open frame, the last sequence numbers and the
 * loss counts live in the context between calls, so packets have to be fed in sequence order; late
 * and repeated ones are ignored.
 */
#include "DroxUnpack.h"

#include <cstring>

#include "PacketParser.h"

namespace {

// Only forgets the buffer and does not release it, so a buffer still owned has to be handed on
// first. It also zeroes lostPackets, which is why callers that need the count save it beforehand.
void clearVideoFrame(MediaUnpackContext* context) {
    context->frameBuffer = nullptr;
    context->frameCapacity = 0;
    context->frameFill = 0;
    context->frameLength = 0;
    context->pieceCopied = 0;
    context->lostPackets = 0;
    context->singleBuffer = 1;
}

void release(MediaUnpackContext* context, std::uint32_t length, std::uint8_t* buffer, std::uint32_t lost,
             std::uint32_t mode) {
    if (context->releaseBuffer != nullptr) {
        context->releaseBuffer(context->releaseBufferContext, length, buffer, lost, 0, mode);
    }
}

// Hands the frame on complete. The length is what the current buffer holds: a frame that
// continued into another buffer has handed its earlier part on already.
void releaseVideoFrame(MediaUnpackContext* context) {
    if (context->frameBuffer != nullptr) {
        release(context, context->frameFill, context->frameBuffer, context->lostPackets, kMediaUnpackReleaseComplete);
    }
    clearVideoFrame(context);
}

// Steps of a 16-bit sequence: 0 for the next packet, the number of packets skipped for a gap;
// false for a packet at or behind the last one.
bool sequenceStep(std::uint16_t last, std::uint16_t now, std::uint32_t* skipped) {
    // The cast back to 16 bits makes the distance survive wraparound: from 65534 to 1 it is 3, so
    // 2 packets were skipped. A packet one behind gives 65535 and falls in the upper half, which
    // counts as old.
    const std::uint32_t distance = static_cast<std::uint16_t>(now - last);
    if (distance == 0 || distance >= 0x8000) {
        return false;
    }
    *skipped = distance - 1;
    return true;
}

std::uint32_t inputAudio(MediaUnpackContext* context, const std::uint8_t* payload, std::uint32_t length,
                         std::uint16_t sequence) {
    MediaUnpackDroxState& state = context->drox;
    if (state.audioStarted == 0) {
        state.audioStarted = 1;
        state.audioLost = 0;
    } else {
        std::uint32_t skipped = 0;
        if (!sequenceStep(state.lastAudioSequence, sequence, &skipped)) {
            return 0;
        }
        // The count is cleared only after a successful release, so losses seen while no usable
        // buffer was available are reported with the next audio packet that gets through.
        state.audioLost += skipped;
    }
    state.lastAudioSequence = sequence;

    if (context->getBuffer == nullptr) {
        return kMediaUnpackNoBuffer;
    }
    std::uint32_t capacity = length;
    std::uint32_t offset = 0;
    // Capacity and offset go in as requests and may come back changed. The data starts at the
    // offset, and that start address, not the buffer's own, is what goes back on release.
    std::uint8_t* buffer = context->getBuffer(context->getBufferContext, kMediaUnpackRequestAudio, &capacity, &offset);
    if (buffer == nullptr) {
        return kMediaUnpackNoBuffer;
    }
    std::uint8_t* start = buffer + offset;
    if (capacity < length) {
        // The buffer was already obtained, so it is given back with length 0 instead of being
        // kept.
        release(context, 0, start, 0, kMediaUnpackReleaseComplete);
        return kMediaUnpackTooLarge;
    }
    // An empty packet may carry a null payload, which memcpy must not receive even for zero bytes.
    if (length > 0) {
        std::memcpy(start, payload, length);
    }
    release(context, length, start, state.audioLost, kMediaUnpackReleaseComplete);
    state.audioLost = 0;
    return 0;
}

// A failed append drops the open frame, so the next middle or last fragment takes the path for a
// missing first fragment.
std::uint32_t appendVideo(MediaUnpackContext* context, const std::uint8_t* payload, std::uint32_t length) {
    MediaUnpack_StartPiece(context);
    const std::uint32_t result = MediaUnpack_AppendFrameData(context, length, payload);
    if (result != 0) {
        clearVideoFrame(context);
    }
    return result;
}

}  // namespace

int DroxUnpack_Register() { return MediaUnpack_RegisterDrox(&DroxUnpack_InputPacket) == 0 ? 0 : -1; }

std::uint32_t DroxUnpack_InputPacket(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record) {
    if (context->unpackType != eMediaUnpack_Drox) {
        return kMediaUnpackNotMine;
    }
    const QNTR::t_RTPView* view = record->rtp;
    // A null payload is accepted only together with length 0.
    if (view == nullptr || (record->payload == nullptr && record->payloadLength != 0)) {
        return kMediaUnpackBadInput;
    }
    const std::uint8_t* payload = record->payload;
    const std::uint32_t length = record->payloadLength;
    switch (view->payloadType) {
    case kDroxAudio:
        return inputAudio(context, payload, length, view->sequence);
    case kDroxVideo: {
        MediaUnpackDroxState& state = context->drox;
        std::uint32_t newlyLost = 0;
        if (state.videoStarted == 0) {
            state.videoStarted = 1;
            context->lostPackets = 0;
        } else {
            if (!sequenceStep(state.lastVideoSequence, view->sequence, &newlyLost)) {
                return 0;
            }
            // Two counts are kept: lostPackets adds up until the frame is released and is reported
            // there, while newlyLost covers just the gap before this packet and sets how much
            // padding goes in.
            context->lostPackets += newlyLost;
        }
        state.lastVideoSequence = view->sequence;
        return DroxUnpack_Assemble(context, payload, length, view->marker, newlyLost);
    }
    default:
        return kMediaUnpackBadInput;
    }
}

// Whole and first fragments open a new frame, middle and last ones continue it, and whole and last
// ones release it. An unknown position is ignored with result 0, though its sequence number has
// already been recorded by the caller.
std::uint32_t DroxUnpack_Assemble(MediaUnpackContext* context, const std::uint8_t* payload, std::uint32_t length,
                                  std::uint32_t position, std::uint32_t newlyLost) {
    switch (position) {
    case kDroxWhole:
    case kDroxFirst: {
        if (context->frameBuffer != nullptr) {
            // The pending frame's last fragment never came: it goes on incomplete. A refused
            // tail has dropped that frame already; the new one still starts here.
            if (DroxUnpack_PadLost(context, kDroxIncompleteTail) == 0) {
                releaseVideoFrame(context);
            }
        }
        // Packets lost since the last frame ended travel with the new one.
        const std::uint32_t lost = context->lostPackets;
        clearVideoFrame(context);
        context->lostPackets = lost;
        std::uint32_t result = MediaUnpack_RequestBuffer(context, kMediaUnpackRequestVideo);
        if (result != 0) {
            clearVideoFrame(context);
            return result;
        }
        result = appendVideo(context, payload, length);
        if (result != 0) {
            return result;
        }
        if (position == kDroxWhole) {
            releaseVideoFrame(context);
        }
        return 0;
    }
    case kDroxLast:
    case kDroxMiddle: {
        std::uint32_t result = 0;
        if (context->frameBuffer == nullptr) {
            // The frame's first fragment was lost: its room opens the frame.
            const std::uint32_t lost = context->lostPackets;
            clearVideoFrame(context);
            context->lostPackets = lost;
            result = MediaUnpack_RequestBuffer(context, kMediaUnpackRequestVideo);
            if (result != 0) {
                clearVideoFrame(context);
                return result;
            }
            // One fragment's worth of zeros stands in for the start, whatever the size of the gap.
            result = DroxUnpack_PadLost(context, kDroxLostFragmentSize);
        } else if (newlyLost > 0) {
            // The zeros go in before the payload, so 2 lost packets add 2 * kDroxLostFragmentSize
            // bytes ahead of it. The product is formed in 64 bits so that the limit test in
            // DroxUnpack_PadLost sees it unwrapped.
            result = DroxUnpack_PadLost(context, std::uint64_t{newlyLost} * kDroxLostFragmentSize);
        }
        if (result != 0) {
            return result;
        }
        result = appendVideo(context, payload, length);
        if (result != 0) {
            return result;
        }
        if (position == kDroxLast) {
            releaseVideoFrame(context);
        }
        return 0;
    }
    default:
        return 0;
    }
}

// Appends count zero bytes to the open frame, spreading them over several buffers if needed. On
// any failure the frame has been cleared by the time it returns, so callers must not release it
// again.
std::uint32_t DroxUnpack_PadLost(MediaUnpackContext* context, std::uint64_t count) {
    // frameLength covers the whole frame, including parts already handed on, whereas frameFill
    // covers the current buffer only.
    if (std::uint64_t{context->frameLength} + count >= kMediaUnpackMaxFrame) {
        if (context->frameBuffer != nullptr) {
            release(context, 0, context->frameBuffer, context->lostPackets, kMediaUnpackReleaseComplete);
        }
        clearVideoFrame(context);
        return kMediaUnpackTooLarge;
    }
    auto remaining = static_cast<std::uint32_t>(count);
    while (remaining > 0) {
        if (context->frameBuffer == nullptr) {
            const std::uint32_t result = MediaUnpack_RequestBuffer(context, kMediaUnpackRequestVideo);
            if (result != 0) {
                clearVideoFrame(context);
                return kMediaUnpackNoBuffer;
            }
        }
        // A full buffer gives room 0, so nothing is written and it is handed on below. With 1000
        // zeros to write and 300 bytes of room, 300 go here and 700 into the next buffer.
        const std::uint32_t room =
            context->frameFill < context->frameCapacity ? context->frameCapacity - context->frameFill : 0;
        const std::uint32_t zeros = remaining < room ? remaining : room;
        std::memset(context->frameBuffer + context->frameFill, 0, zeros);
        context->frameFill += zeros;
        context->frameLength += zeros;
        remaining -= zeros;
        if (remaining > 0) {
            // Full: hand it on as a continued part and go on in the next buffer.
            context->singleBuffer = 0;
            std::uint8_t* full = context->frameBuffer;
            const std::uint32_t fill = context->frameFill;
            // The context lets go of the buffer before the callback runs, and the empty pointer
            // makes the next round request another. The loss count is passed as 0 here because the
            // final release reports it.
            context->frameBuffer = nullptr;
            context->frameCapacity = 0;
            context->frameFill = 0;
            release(context, fill, full, 0, MEDIAUNPACKETRBM_CONTINUED);
        }
    }
    return 0;
}
