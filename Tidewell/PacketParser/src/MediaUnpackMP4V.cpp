/*
 * Gathers the RTP packets of one MPEG-4 picture into an engine buffer, puts a frame header in
 * front, and hands the finished frame to the engine's release callback; audio packets are passed
 * on to the audio path. Packets enter at RTPUnpack_InputPacket, and the video path appends them
 * until the marker bit or a new timestamp makes MP4VUnpack_FinishFrame classify, complete and
 * release the frame. The per-context MP4VUnpackState carries the flags, the saved configuration
 * and the header record from packet to packet, while the buffer pointer and fill level live in the
 * engine context. The create hook must have run first, since the video path refuses packets
 * without that state.
 */
#include "MediaUnpackMP4V.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BitReader.h"
#include "DataPacket.h"
#include "MediaUnpackAudio.h"
#include "PacketParser.h"
#include "TidewellLog.h"

namespace {

using QNTR::t_RTPView;
using QNTR::t_streamermedia_buffer;

// Seconds from the NTP epoch (1900) to the Unix epoch (1970).
constexpr std::uint32_t kNTPUnixOffset = 2'208'988'800u;
constexpr std::uint32_t kReaderKindMPEG4 = 1;
constexpr std::uint32_t kReaderTag = 1;

// Frame kinds of MP4VUnpack_ReadHeaders.
constexpr int kKindIntra = 2;
constexpr int kKindPredicted = 3;
constexpr int kKindOther = 4;

// The MPEG-4 user-data start code 00 00 01 B2 and the two bytes that tell the status text from
// other user data.
constexpr std::uint8_t kStatusTextMark[6] = {0x00, 0x00, 0x01, 0xB2, 0x0A, 0x03};

// Reads four bytes without a length check, so callers must make sure p[0] to p[3] lie inside their
// data.
bool startCodeAt(const std::uint8_t* p, std::uint8_t code) {
    return p[0] == 0x00 && p[1] == 0x00 && p[2] == 0x01 && p[3] == code;
}

// The payload starts with configuration headers (visual object sequence or visual object).
bool beginsWithConfig(const std::uint8_t* payload, std::uint32_t length) {
    return length >= 4 && (startCodeAt(payload, 0xB0) || startCodeAt(payload, 0xB5));
}

// Only forgets the buffer and does not hand it back. Call release first, because it still needs
// frameBuffer and lostPackets.
void clearEngineFrame(MediaUnpackContext* context) {
    context->frameBuffer = nullptr;
    context->frameCapacity = 0;
    context->frameFill = 0;
    context->frameLength = 0;
    context->pieceCopied = 0;
    context->lostPackets = 0;
}

// Does nothing when no buffer is held, so paths that may already have lost theirs can call it too.
void release(MediaUnpackContext* context, std::uint32_t length, std::uint32_t offset, std::uint32_t mode) {
    if (context->frameBuffer != nullptr && context->releaseBuffer != nullptr) {
        context->releaseBuffer(context->releaseBufferContext, length, context->frameBuffer, context->lostPackets,
                               offset, mode);
    }
}

// Ends the current frame but keeps what outlives it: the saved configuration, configNeeded and the
// last timestamp.
void toIdle(MediaUnpackContext* context, MP4VUnpackState* state) {
    clearEngineFrame(context);
    state->frameOpen = 1;
    state->overflow = 0;
    state->continued = 0;
}

// Drops the frame under way: its buffer goes back empty and the rest of its packets (until the
// timestamp changes) are refused.
std::uint32_t dropFrame(MediaUnpackContext* context, MP4VUnpackState* state) {
    release(context, 0, 0, kMediaUnpackReleaseComplete);
    clearEngineFrame(context);
    state->frameOpen = 0;
    // With frameOpen 0 and overflow 1, later packets of this timestamp get kMediaUnpackTooLarge.
    // The overflow flag also tells this state from an engine reset, which likewise leaves
    // frameBuffer null.
    state->overflow = 1;
    return kMediaUnpackTooLarge;
}

// The RTP payload of a packet without the device's header in front (when it carries one).
void stripCarriedHeader(const t_streamermedia_buffer* record, const std::uint8_t** data, std::uint32_t* length) {
    const t_RTPView* view = record->rtp;
    // An offset beyond the packet would make the unsigned length wrap, so such a packet is left
    // whole.
    if (view != nullptr && view->extension != 0 && view->containerOffset <= *length) {
        *data += view->containerOffset;
        *length -= view->containerOffset;
    }
}

// A decimal number with an optional sign at text[*at, end); false when there is no digit.
bool readNumber(const char* text, std::size_t end, std::size_t* at, long* value) {
    std::size_t i = *at;
    bool negative = false;
    if (i < end && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t digits = i;
    long v = 0;
    while (i < end && text[i] >= '0' && text[i] <= '9') {
        // Further digits are consumed but no longer added, which keeps the value at or below
        // 999,999,999 and within a 32-bit long. For example, "12345678901" gives 123456789.
        if (v < 100'000'000) {
            v = v * 10 + (text[i] - '0');
        }
        ++i;
    }
    // On failure neither *at nor *value has been written.
    if (i == digits) {
        return false;
    }
    *value = negative ? -v : v;
    *at = i;
    return true;
}

// "index:value" at text[at, end).
bool readPair(const char* text, std::size_t at, std::size_t end, long* index, long* value) {
    // The && chain fixes the order: index, colon, value. Text after the value is ignored, and
    // index may already be set when the result is false, so callers use the numbers only on true.
    return readNumber(text, end, &at, index) && at < end && text[at++] == ':' && readNumber(text, end, &at, value);
}

}  // namespace

// ---- Registration and dispatch -----------------------------------------------------------------

int MediaUnpack_RegisterMP4V() {
    return MediaUnpack_RegisterMP4V(RTPUnpack_InputPacket, MP4VUnpack_CreateHook, MP4VUnpack_DestroyHook,
                                    AACUnpack_CreateHook, AACUnpack_DestroyHook, AACUnpack_ConfigureHook);
}

// The unpack type decides before the packet does: type MP4V goes to the video path even when the
// packet carries the device's header. For types not listed in the switch, that header alone sends
// the packet to the audio path.
std::uint32_t RTPUnpack_InputPacket(MediaUnpackContext* context, t_streamermedia_buffer* record) {
    if (context == nullptr || record == nullptr) {
        return kMediaUnpackNotMine;
    }
    if (context->unpackType == eMediaUnpack_MP4V) {
        return MP4VUnpack_InputPacket(context, record);
    }
    const bool carried = record->rtp != nullptr && record->rtp->extension != 0;
    switch (context->unpackType) {
    case eMediaUnpack_AMR:
    case eMediaUnpack_AAC:
    case eMediaUnpack_RTSPAudio:
    case eMediaUnpack_G726:
    case eMediaUnpack_G711MuLaw:
    case eMediaUnpack_G711ALaw:
        return AudioUnpack_InputPacket(context, record);
    default:
        return carried ? AudioUnpack_InputPacket(context, record) : kMediaUnpackNotMine;
    }
}

// ---- State ------------------------------------------------------------------------------------

std::uint32_t MP4VUnpack_CreateHook(MediaUnpackContext* context) {
    // Zeroed memory means no saved configuration, no callback and no overflow; only the fields
    // whose idle value is not zero are set below.
    auto* state = static_cast<MP4VUnpackState*>(std::calloc(1, sizeof(MP4VUnpackState)));
    if (state == nullptr) {
        return kMediaUnpackOutOfMemory;
    }
    const MP4VUnpackCreateInfo info{kReaderTag, kReaderKindMPEG4, nullptr};
    if (MP4VUnpack_CreateReader(&state->reader, &info) != kMP4VOk) {
        // mp4vContext has not been set yet, so a failed create leaves no pointer to the freed
        // state.
        std::free(state);
        return 0xFFFFFFFFu;
    }
    // 1 means that no frame is being gathered; the first packet then starts one.
    state->frameOpen = 1;
    state->configNeeded = 1;
    context->mp4vContext = state;
    return 0;
}

void MP4VUnpack_DestroyHook(MediaUnpackContext* context) {
    auto* state = static_cast<MP4VUnpackState*>(context->mp4vContext);
    if (state != nullptr) {
        // The reader is reached through the state, so it has to go first.
        MP4VUnpack_DestroyReader(&state->reader);
        std::free(state);
    }
    // From here on MP4VUnpack_State returns null, so late packets are refused and a second destroy
    // finds nothing to free.
    context->mp4vContext = nullptr;
}

MP4VUnpackState* MP4VUnpack_State(MediaUnpackContext* context) {
    return context != nullptr ? static_cast<MP4VUnpackState*>(context->mp4vContext) : nullptr;
}

// The setting lives in the state, so a call before the create hook has no effect.
void MP4VUnpack_SetFieldModeCallback(MediaUnpackContext* context, MP4VFieldModeCallback callback, void* user) {
    if (MP4VUnpackState* state = MP4VUnpack_State(context); state != nullptr) {
        state->fieldModeCallback = callback;
        state->fieldModeContext = user;
    }
}

// ---- Video path -------------------------------------------------------------------------------

std::uint32_t MP4VUnpack_InputPacket(MediaUnpackContext* context, t_streamermedia_buffer* record) {
    MP4VUnpackState* state = MP4VUnpack_State(context);
    if (state == nullptr || record == nullptr) {
        return kMediaUnpackNotMine;
    }
    const t_RTPView* view = record->rtp;
    // A record without an RTP view counts as a complete frame: with the marker taken as 1 it is
    // finished in the same call.
    const std::uint8_t marker = view != nullptr ? view->marker : 1;
    const std::uint32_t timestamp = view != nullptr ? view->timestamp : 0;
    const std::uint8_t* packet = record->payload;
    std::uint32_t length = packet != nullptr ? record->payloadLength : 0;

    // An engine reset drops the pending buffer behind the hook's back: start afresh.
    if (state->frameOpen == 0 && state->overflow == 0 && context->frameBuffer == nullptr) {
        toIdle(context, state);
    }

    // A frame is being gathered: the packet either belongs to it by timestamp or ends it.
    if (state->frameOpen == 0) {
        if (timestamp != state->frameTimestamp) {
            // The marker of the open frame was lost: finish it, and this packet starts the next.
            MP4VUnpack_FinishFrame(context);
            toIdle(context, state);
        } else {
            if (state->overflow != 0) {
                return kMediaUnpackTooLarge;
            }
            const std::uint8_t* data = packet;
            // The frame keeps the device's header from its first packet only, so it is cut from
            // each packet appended.
            stripCarriedHeader(record, &data, &length);
            const std::uint32_t room = context->frameCapacity - context->frameFill;
            // The sum is made in 64 bits so that a huge length cannot wrap. With 100 bytes of room
            // and a slack of 10, a packet of 90 bytes is appended and one of 91 is not.
            if (std::uint64_t{room} < std::uint64_t{length} + kMP4VAppendSlack) {
                // A buffer already this large is not followed by another one; the whole frame is
                // dropped instead.
                if (std::uint64_t{context->frameCapacity} >= kMP4VOverflowLimit) {
                    return dropFrame(context, state);
                }
                // Hand the full buffer on as a continued part and go on in a new one.
                release(context, context->frameFill, 0, MEDIAUNPACKETRBM_CONTINUED);
                clearEngineFrame(context);
                // Tells MP4VUnpack_FinishFrame that the start of the frame is already gone, so the
                // rest cannot be delivered as a frame.
                state->continued = 1;
                const std::uint32_t requested = MediaUnpack_RequestBuffer(context, kMediaUnpackRequestVideo);
                if (requested != 0) {
                    toIdle(context, state);
                    return requested;
                }
                if (length > context->frameCapacity) {
                    return dropFrame(context, state);
                }
            }
            // A packet without payload has length 0 and perhaps a null pointer, which must not
            // reach memcpy.
            if (length != 0) {
                std::memcpy(context->frameBuffer + context->frameFill, data, length);
            }
            context->frameFill += length;
            if (marker != 0) {
                MP4VUnpack_FinishFrame(context);
            }
            return 0;
        }
    }

    // Start a frame with this packet.
    state->frameTimestamp = timestamp;
    // Without a time of its own the packet keeps the last one known, and the frame header is
    // stamped with that.
    if (view != nullptr && view->seconds != 0) {
        context->lastSeconds = view->seconds;
        context->lastMilliseconds = view->milliseconds;
    }
    context->frameFill = 0;
    context->lostPackets = 0;
    state->overflow = 0;
    state->continued = 0;
    // A repeated configuration sent alone in a packet of its own.
    if (marker != 0 && state->savedLength != 0 && length == state->savedLength &&
        std::memcmp(packet, state->saved, length) == 0) {
        return 0;
    }
    if (context->frameBuffer == nullptr) {
        const std::uint32_t requested = MediaUnpack_RequestBuffer(context, kMediaUnpackRequestVideo);
        if (requested != 0) {
            toIdle(context, state);
            return requested;
        }
    }
    std::uint8_t* start = context->frameBuffer;
    const std::uint32_t capacity = context->frameCapacity;
    const bool carried = view != nullptr && view->extension != 0;
    // The device's header arrives with the payload, so the packet is stored unchanged from offset
    // 0 and MP4VUnpack_FinishFrame adds nothing to it.
    if (carried) {
        state->carried = 1;
        state->headerOffset = 0;
        context->frameFill = 0;
    } else {
        state->carried = 0;
        // The header starts behind the free bytes, into which it can later slide to make way for
        // the configuration.
        state->headerOffset = kMP4VFrontRoom;
        TMediaDataPacketInfo& header = state->record;
        std::memset(&header, 0, sizeof(header));
        header.mediaType = kTidewellMediaMPEG4;
        header.frameCount = 1;
        header.localTime = 1;
        std::uint32_t seconds = context->lastSeconds;
        // Larger values are taken as NTP time and moved to the Unix epoch: 3,900,000,000 becomes
        // 1,691,011,200. Smaller ones are used as they are.
        if (seconds > kNTPUnixOffset) {
            seconds -= kNTPUnixOffset;
        }
        header.seconds = seconds;
        header.milliseconds = context->lastMilliseconds;
        // Must stand between the memset, which would wipe the parsed states, and
        // DataPacket_WriteHeader, which is given the record. Only the first packet of a frame is
        // searched.
        MP4VUnpack_ParseStatusText(context, packet, length);
        // Checked first because the subtraction below is unsigned and would wrap for a smaller
        // buffer.
        if (capacity <= kMP4VFrontRoom) {
            return dropFrame(context, state);
        }
        header.data = start + kMP4VFrontRoom;
        if (DataPacket_WriteHeader(&header, capacity - kMP4VFrontRoom) != kDataPacketOk ||
            DataPacket_WriteVideoBits(&header) != kDataPacketOk) {
            return dropFrame(context, state);
        }
        // The payload follows the header directly. headerLength was zeroed with the record, so its
        // value here comes from the two write calls.
        context->frameFill = kMP4VFrontRoom + header.headerLength;
    }
    // The first packet may fill the buffer to its last byte; kMP4VAppendSlack applies only to
    // packets appended later.
    if (std::uint64_t{capacity} - context->frameFill < length) {
        return dropFrame(context, state);
    }
    if (length != 0) {
        std::memcpy(start + context->frameFill, packet, length);
    }
    context->frameFill += length;
    // Set only once the packet is stored, so the failed buffer request above leaves the state
    // idle.
    state->frameOpen = 0;
    if (marker != 0) {
        MP4VUnpack_FinishFrame(context);
    }
    return 0;
}

// Every path with a state ends in toIdle, so the caller can start the next frame at once. The
// buffer goes back with its length, or with length 0 when the frame cannot be used.
int MP4VUnpack_FinishFrame(MediaUnpackContext* context) {
    MP4VUnpackState* state = MP4VUnpack_State(context);
    if (state == nullptr) {
        return -1;
    }
    if (state->overflow != 0 || context->frameBuffer == nullptr) {
        toIdle(context, state);  // nothing is left to release
        return 0;
    }
    if (state->continued != 0) {
        // Frames never span two buffers: the rest of a spilled frame goes back empty.
        release(context, 0, 0, kMediaUnpackReleaseComplete);
        toIdle(context, state);
        return 0;
    }
    std::uint8_t* start = context->frameBuffer;
    std::uint32_t headerOffset = state->headerOffset;
    // With the header at 100, a header of 80 bytes and 500 bytes of payload, frameFill is 680 and
    // length is 580.
    std::uint32_t length = context->frameFill - headerOffset;  // header and payload
    TMediaDataPacketInfo& header = state->record;
    if (state->carried == 0) {
        const std::uint32_t headerLength = header.headerLength;
        const std::uint8_t* payload = start + headerOffset + headerLength;
        const std::uint32_t payloadLength = length - headerLength;
        const bool hasConfig = beginsWithConfig(payload, payloadLength);
        // Five bytes are the least for which payloadLength - 4 leaves a position to look at.
        if (state->configNeeded != 0 && hasConfig && payloadLength >= 5) {
            // Keep the configuration: the bytes up to the first VOP or group of VOPs.
            const std::uint32_t limit = std::min(payloadLength - 4, kMP4VMaxConfig);
            // Starts behind the configuration's own first start code. The limit keeps the
            // four-byte compare inside the payload and keeps at below 100, so the configuration
            // fits both saved and the free bytes in front of the header.
            for (std::uint32_t at = 4; at < limit; ++at) {
                if (startCodeAt(payload + at, 0xB6) || startCodeAt(payload + at, 0xB3)) {
                    std::memcpy(state->saved, payload, at);
                    state->savedLength = at;
                    break;
                }
            }
            // Without a picture start in reach the frame still goes out as it is.
        }
        std::uint32_t inserted = 0;
        // A frame whose headers cannot be read gets length 0 and goes back empty. Otherwise this
        // call has set header.frameType, which the next condition reads.
        if (MP4VUnpack_DetectFrameType(context, payload, payloadLength) != 0) {
            // The saved configuration goes in front of key frames (type 0) and, until a first
            // frame has been delivered, in front of a frame of any type. A payload that brings its
            // own is left alone.
            length = 0;
        } else if (!hasConfig && state->savedLength != 0 && (state->configNeeded != 0 || header.frameType == 0)) {
            inserted = state->savedLength;
        }
        if (length != 0) {
            // Called before the move, while header.data still points at the header's current
            // place, so the bytes moved below are the finished header.
            DataPacket_SetFrameSize(&header, 0, payloadLength + inserted);
            if (inserted != 0) {
                // Move only the header down and put the configuration between it and the payload.
                std::uint8_t* moved = start + headerOffset - inserted;
                // Source and target overlap when the configuration is shorter than the header,
                // hence memmove. With 40 bytes inserted the header moves from offset 100 to 60,
                // and the configuration ends exactly where the payload begins.
                std::memmove(moved, start + headerOffset, headerLength);
                std::memcpy(moved + headerLength, state->saved, inserted);
                headerOffset -= inserted;
                header.data = moved;
                length += inserted;
            }
        }
    }
    // The finished header is parsed again from the buffer, which also covers headers that came
    // from the device and were not written here.
    TMediaDataPacketInfo check;
    std::memset(&check, 0, sizeof(check));
    check.data = start + headerOffset;
    check.recordSize = kTidewellMediaPacketInfoSize;
    // An emptied frame skips the parser, so check.mediaType stays 0 from the memset and the first
    // branch below releases the buffer with length 0.
    const int parsed = length >= kDataPacketFixedSize ? DataPacket_Parse(&check, length) : kDataPacketFailed;
    if (parsed != kDataPacketOk) {
        TDWL_LOG(QNTR::Log::kError, "DataPacket_Parse fail: %x", static_cast<unsigned>(parsed));
    }
    if (check.mediaType < 256) {
        // The scan reads the frame buffer, so it has to run before the buffer is released.
        if (state->fieldModeCallback != nullptr && length != 0) {
            MP4VUnpack_ScanFieldMode(context, start + headerOffset, length);
            state->fieldModeCallback(state->fieldModeContext, state->fieldCoded, state->interlaced);
        }
        release(context, length, headerOffset, kMediaUnpackReleaseComplete);
        // An empty release does not count as delivery: the configuration is still wanted for the
        // next frame.
        if (length != 0) {
            state->configNeeded = 0;
        }
    } else {
        release(context, 0, 0, kMediaUnpackReleaseComplete);
    }
    toIdle(context, state);
    return 0;
}

int MP4VUnpack_DetectFrameType(MediaUnpackContext* context, const std::uint8_t* payload, std::uint32_t length) {
    MP4VUnpackState* state = MP4VUnpack_State(context);
    if (state == nullptr) {
        return -1;
    }
    // Carried frames are not classified here; their type stays as the device's header has it.
    if (state->carried != 0 || state->reader == nullptr) {
        return 0;
    }
    if (MP4VUnpack_FeedReader(state->reader, kMP4VFeedKind, payload, length) != 0) {
        return -1;
    }
    const int kind = MP4VUnpack_ReadHeaders(state->reader);
    if (kind < 0) {
        return -1;
    }
    // Maps the reader's kinds to header frame types: 2 to 0 (key frame), 3 to 1, 4 to 2.
    state->record.frameType = kind == kKindIntra ? 0 : kind == kKindPredicted ? 1 : 2;
    return 0;
}

void MP4VUnpack_ParseStatusText(MediaUnpackContext* context, const std::uint8_t* packet, std::uint32_t length) {
    MP4VUnpackState* state = MP4VUnpack_State(context);
    if (state == nullptr || packet == nullptr || length < sizeof(kStatusTextMark) + 1) {
        return;
    }
    // found equal to length stands for "no mark"; a real match is always smaller.
    std::size_t found = length;
    // The bound leaves at least one byte behind the mark, so the text below is never empty.
    for (std::size_t at = 0; at + sizeof(kStatusTextMark) < length; ++at) {
        if (std::memcmp(packet + at, kStatusTextMark, sizeof(kStatusTextMark)) == 0) {
            found = at;
            break;
        }
    }
    if (found == length) {
        return;
    }
    TMediaDataPacketInfo& header = state->record;
    header.digitalInputs = 0;
    const char* text = reinterpret_cast<const char*>(packet);
    std::size_t at = found + sizeof(kStatusTextMark);
    // Takes one item per turn, up to its ';'. For "A1:0;IO2:1;M0:1;" stateA becomes 0, bit 2 of
    // digitalInputs is set (value 4) and motion window 0 is marked present and triggered. Unknown
    // or malformed items are skipped.
    for (;;) {
        const void* semicolon = std::memchr(text + at, ';', length - at);
        if (semicolon == nullptr) {
            break;  // an item without its ';' ends the text
        }
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(semicolon) - text);
        long index = 0;
        long value = 0;
        auto pair = [&](std::size_t skip) { return readPair(text, at + skip, end, &index, &value); };
        const std::size_t itemLength = end - at;
        const char first = itemLength > 0 ? text[at] : '\0';
        const char second = itemLength > 1 ? text[at + 1] : '\0';
        // The two-letter names are tested before the single letters; otherwise "ML" items would be
        // read as "M" items.
        if (first == 'I' && second == 'O') {
            // The range keeps the shift within the 32 bits of digitalInputs. Items are ORed in, so
            // several can each set their own bit.
            if (pair(2) && index >= 0 && index < 32) {
                header.digitalInputs |= static_cast<std::uint32_t>(value) << index;
            }
        } else if (first == 'M' && second == 'L') {
            // motion level: not kept
        } else if (first == 'M') {
            // The index comes from the packet and selects an array element, so it is checked
            // before use.
            if (pair(1) && index >= 0 && index < 3) {
                const auto v = static_cast<std::uint8_t>(value);
                header.motionWindows[index].present = v;
                header.motionWindows[index].triggered = v;
                std::fill(std::begin(header.windowCoordinates[index]), std::end(header.windowCoordinates[index]), 0);
            }
        } else if (first == 'A') {
            if (pair(1)) {
                header.stateA = static_cast<std::uint8_t>(value);
            }
        } else if (first == 'V') {
            if (pair(1)) {
                header.stateV = static_cast<std::uint8_t>(value);
            }
        }
        at = end + 1;
        // Stops before length - at in the next memchr could reach zero or wrap.
        if (at >= length) {
            break;
        }
    }
}

// Goes through the user data ahead of the first picture and stops at the first label found.
// Without a label the state keeps the values of an earlier frame, and the callback is given those
// again.
void MP4VUnpack_ScanFieldMode(MediaUnpackContext* context, const std::uint8_t* frame, std::uint32_t length) {
    MP4VUnpackState* state = MP4VUnpack_State(context);
    if (state == nullptr || frame == nullptr || state->record.mediaType != kTidewellMediaMPEG4) {
        return;
    }
    for (std::uint32_t at = 0; at + 4 < length; ++at) {
        // Behind the VOP start code comes picture data, so the search ends here.
        if (startCodeAt(frame + at, 0xB6)) {
            break;
        }
        if (startCodeAt(frame + at, 0xB2)) {
            std::uint32_t left = length - at - 4;
            const std::uint32_t before = left;
            MediaUnpack_ParseFieldMode(context, reinterpret_cast<const char*>(frame + at + 4), &left);
            // The parser reports success only through left: a changed count means it took a label.
            // An unchanged one lets the search go on to the next user data.
            if (left != before) {
                state->fieldCoded = context->fieldMode;
                state->interlaced = (context->fieldModeWord & 0x100) != 0 ? 1 : 0;
                break;
            }
        }
    }
}

// ---- Header reading ----------------------------------------------------------------------------

int MP4VUnpack_FeedReader(MP4VUnpackReader* reader, std::uint32_t kind, const std::uint8_t* data,
                          std::uint32_t length) {
    if (reader == nullptr || reader->reader == nullptr || kind != kMP4VFeedKind || data == nullptr) {
        return -1;
    }
    // Folds the bit reader's result codes into 0 and -1, the form MP4VUnpack_DetectFrameType
    // tests.
    return BitReader_Feed(reader->reader, data, length) == kBitReaderOk ? 0 : -1;
}

int MP4VUnpack_UpdateGeometry(MP4VUnpackReader* reader) {
    MP4VLayerInfo* layer = reader->layer;
    MP4VPictureInfo* picture = reader->picture;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t resolution = 0;
    if (layer->shortHeader != 0) {
        // The five H.263 picture sizes, from sub-QCIF to 16CIF; format 2, for example, is 176 by
        // 144.
        static constexpr std::uint32_t kFormats[5][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
        const std::uint32_t format = reader->shortHeader->sourceFormat;
        // Also guards the table index. The return comes before anything is written, so the earlier
        // geometry stays in force.
        if (format < 1 || format > 5) {
            return -1;
        }
        width = kFormats[format - 1][0];
        height = kFormats[format - 1][1];
        resolution = 30000;
        reader->lastSourceFormat = static_cast<std::int32_t>(format);
    } else {
        width = layer->width;
        height = layer->height;
        resolution = layer->vopTimeIncrementResolution;
    }
    // Rounds up to whole 16-pixel macroblocks: 1920 by 1080 gives 120 columns and 68 rows, 8160 in
    // all.
    const std::uint32_t columns = (width + 15) / 16;
    const std::uint32_t rows = (height + 15) / 16;
    const std::uint32_t count = columns * rows;
    reader->lastWidth = static_cast<std::int32_t>(width);
    reader->lastHeight = static_cast<std::int32_t>(height);
    reader->macroblockColumns = static_cast<std::int32_t>(columns);
    reader->macroblockRows = static_cast<std::int32_t>(rows);
    reader->macroblockCount = static_cast<std::int32_t>(count);
    picture->timeResolution = resolution;
    picture->timeIncrementBits = layer->shortHeader != 0 ? 0 : layer->timeIncrementBits;
    picture->quantPrecision = layer->quantPrecision;
    // Bits needed for the highest macroblock number, count - 1: 8160 macroblocks need 13 bits, 99
    // need 7. The test for more than one keeps count - 1 from wrapping at 0.
    picture->macroblockNumberBits = count > 1 ? static_cast<std::uint32_t>(std::bit_width(count - 1)) : 0;
    reader->geometryChanged = 0;
    return 0;
}

// Expects data handed over by MP4VUnpack_FeedReader. It looks at the first start code to choose
// between configuration, short header and plain picture, brings the geometry up to date, and then
// reads the picture header for its coding type.
int MP4VUnpack_ReadHeaders(MP4VUnpackReader* reader) {
    if (reader == nullptr || reader->reader == nullptr || BitReader_Prime(reader->reader) != kBitReaderOk) {
        return -1;
    }
    BitReader* r = reader->reader;
    MP4VLayerInfo* layer = reader->layer;
    // User data (the device's status text among it) may come first.
    if (MP4VHeader_SkipUserData(r) != kMP4VOk) {
        return -1;
    }
    const std::uint32_t first = BitReader_PeekBits(r);
    // The short-header start marker is 22 bits long, so in a 32-bit view the low ten bits vary,
    // giving 0x8000 to 0x83FF.
    const bool shortStart = first >= 0x8000 && first <= 0x83FF;
    // Visual object sequence, visual object, or a video object start code; the layer start codes
    // follow at 0x120 to 0x12F.
    const bool sequenceStart = first == 0x1B0 || first == 0x1B5 || (first >= 0x100 && first <= 0x11F);
    const bool layerStart = first >= 0x120 && first <= 0x12F;
    if (sequenceStart || layerStart) {
        // The input carries the configuration: read it again and note a change of geometry.
        const std::uint32_t oldResolution = layer->vopTimeIncrementResolution;
        const std::uint32_t oldWidth = layer->width;
        const std::uint32_t oldHeight = layer->height;
        const std::uint8_t oldShort = layer->shortHeader;
        // Input that begins directly with a layer header has no sequence part to read.
        if (sequenceStart && MP4VHeader_ReadSequence(r, reader->sequence) != kMP4VOk) {
            return -1;
        }
        if (MP4VHeader_ReadLayer(r, layer) != kMP4VOk) {
            return -1;
        }
        // Leaving short-header mode counts as a change even at equal size, because the geometry in
        // use was then taken from the format table.
        if (layer->shortHeader == 0 && (layer->vopTimeIncrementResolution != oldResolution ||
                                        layer->width != oldWidth || layer->height != oldHeight || oldShort != 0)) {
            reader->geometryChanged = 1;
        }
    } else if (shortStart) {
        layer->shortHeader = 1;
    } else if (reader->geometryChanged != 0 && layer->shortHeader == 0) {
        return -1;  // a picture before any configuration: its header cannot be read
    }
    if (layer->shortHeader != 0) {
        MP4VShortHeaderInfo* picture = reader->shortHeader;
        if (MP4VHeader_ReadShortHeader(r, picture) != kMP4VOk) {
            return -1;
        }
        // The geometry is worked out again only when the source format differs from the last one
        // used.
        if (static_cast<std::int32_t>(picture->sourceFormat) != reader->lastSourceFormat &&
            MP4VUnpack_UpdateGeometry(reader) != 0) {
            return -1;
        }
        return picture->pictureCodingType == 1 ? kKindPredicted : kKindIntra;
    }
    // Must come before the picture header is read, since the time increment bits and quantiser
    // precision it is read with are set here.
    if (reader->geometryChanged != 0 && MP4VUnpack_UpdateGeometry(reader) != 0) {
        return -1;
    }
    if (MP4VHeader_FindPicture(r) != kMP4VOk || MP4VHeader_ReadGroup(r, reader->groupFlag) != kMP4VOk) {
        return -1;
    }
    // After a group header the reader stands in front of the picture again and has to find its
    // start code.
    if (*reader->groupFlag != 0 && MP4VHeader_FindPicture(r) != kMP4VOk) {
        return -1;
    }
    MP4VPictureInfo* picture = reader->picture;
    // A VOP marked as not coded holds no picture. The -1 makes MP4VUnpack_FinishFrame hand its
    // buffer back empty.
    if (MP4VHeader_ReadPicture(r, picture) != kMP4VOk || picture->present == 0) {
        return -1;
    }
    switch (picture->vopCodingType) {
    case 0:
        return kKindIntra;
    case 1:
        return kKindPredicted;
    default:
        return kKindOther;
    }
}
