/*
 * Turns incoming bytes into frames for the media-unpack engine, along two paths. Picture bytes go
 * through feed to scan, which looks for start and end codes, begins a frame with a header built
 * from the picture's own header, appends the data and completes the frame at the next code. Audio
 * packets are gathered in groups of up to four that share one buffer and one header. What must
 * survive between calls sits in the context's velk state: for pictures, an incomplete header or up
 * to two zero bytes that may begin a code, but not both at once.
 */
#include "VelkUnpack.h"

#include <cstring>
#include <ctime>

#include "BEBitReader.h"
#include "DataPacket.h"
#include "PacketParser.h"

namespace {

constexpr std::uint8_t kEndOfPictures = 0xFC;
constexpr std::uint8_t kStartZeros[2] = {0, 0};
// Written whole when a code straddles two chunks, since its zeros are no longer in the current
// chunk.
constexpr std::uint8_t kEndCode[3] = {0, 0, kEndOfPictures};
// Milliseconds per frame-counter step, as a fraction of 2^36 (33.37 ms).
constexpr std::uint64_t kCounterStep = 2'292'939'874'225ull;
constexpr std::uint32_t kG7221HeaderReserve = 24;
constexpr std::uint32_t kGroupPackets = 4;
// G.729A frame sizes by the frame's first byte.
constexpr std::uint8_t kG729ASizes[] = {1, 11, 3, 1, 11, 3};

// The upper six bits close the start code; the lower two already belong to the year, which is why
// four values count as a start. Year 2024 is 0111 1110 1000 in twelve bits, so its top bits 01
// give 0x81.
bool isPictureThird(std::uint8_t b) { return b >= 0x80 && b <= 0x83; }

void writeBE32(std::uint8_t* to, std::uint32_t value) {
    to[0] = static_cast<std::uint8_t>(value >> 24);
    to[1] = static_cast<std::uint8_t>(value >> 16);
    to[2] = static_cast<std::uint8_t>(value >> 8);
    to[3] = static_cast<std::uint8_t>(value);
}

// Trailing zero bytes of bytes[0, length), at most two: the start of a code the next chunk may
// complete.
std::uint8_t trailingZeros(const std::uint8_t* bytes, std::size_t length) {
    // Two are enough because a code has two zeros before its third byte: of 05 00 00 00 the first
    // zero can already be passed on as data.
    std::uint8_t zeros = 0;
    while (zeros < 2 && zeros < length && bytes[length - 1 - zeros] == 0) {
        ++zeros;
    }
    return zeros;
}

class BitFields {
public:
    BitFields(const std::uint8_t* bytes, std::size_t length) {
        BEBitReader_Init(&reader_, bytes, 0, static_cast<std::uint32_t>(length));
    }
    // The next count bits (1 to 24); false when they run past the end.
    bool get(std::uint32_t count, std::uint32_t* value) {
        *value = BEBitReader_Peek(&reader_) >> (32 - count);
        // The peek comes before the range check, so the value is meaningful only after a true
        // result; bits_ counts successful reads alone.
        if (BEBitReader_Skip(&reader_, count) != 0) {
            return false;
        }
        bits_ += count;
        return true;
    }
    bool skip(std::uint32_t count) {
        std::uint32_t ignored = 0;
        return get(count, &ignored);
    }
    std::uint32_t bits() const { return bits_; }

private:
    BEBitReader reader_{};
    std::uint32_t bits_ = 0;
};

// ---- Video stream ----------------------------------------------------------------------------

struct Stream {
    MediaUnpackContext* context;
    const QNTR::t_streamermedia_buffer* record;
    std::uint32_t result = 0;  // the last failure met in this input
};

void noteFailure(Stream& s, std::uint32_t result) {
    // A later success must not erase an earlier failure, as scanning goes on past a dropped
    // picture.
    if (result != 0) {
        s.result = result;
    }
}

void appendData(Stream& s, const std::uint8_t* bytes, std::size_t count) {
    MediaUnpackContext* c = s.context;
    if (c->velk.inPicture == 0 || count == 0) {
        return;
    }
    MediaUnpack_StartPiece(c);
    const std::uint32_t result = MediaUnpack_AppendFrameData(c, static_cast<std::uint32_t>(count), bytes);
    if (result != 0 || c->frameBuffer == nullptr) {
        // The frame was refused or lost its buffer: the rest of this picture is dropped.
        c->velk.inPicture = 0;
        noteFailure(s, result);
    }
}

void completePicture(Stream& s) {
    MediaUnpackContext* c = s.context;
    if (c->velk.inPicture == 0) {
        return;
    }
    c->velk.inPicture = 0;
    MediaUnpack_ReportIOState(c);
    // The stored length leaves out its own four bytes: a frame of 1000 bytes gets 996. It is
    // written here because the last byte is now in, and before the flush passes the frame on.
    if (c->singleBuffer != 0 && c->frameBuffer != nullptr && c->frameFill >= 4) {
        writeBE32(c->frameBuffer, c->frameFill - 4);  // the header's total length
    }
    MediaUnpack_FlushFrame(c);
}

// mktime normalises fields that are out of range, such as month 0, instead of refusing them; a
// result of -1 becomes 0. The value is in UTC seconds, and beginPicture adds the zone's standard
// offset to it.
std::uint32_t localSeconds(const VelkPictureHeader& h) {
    std::tm fields{};
    fields.tm_year = static_cast<int>(h.year) - 1900;
    fields.tm_mon = static_cast<int>(h.month) - 1;
    fields.tm_mday = static_cast<int>(h.day);
    fields.tm_hour = static_cast<int>(h.hour);
    fields.tm_min = static_cast<int>(h.minute);
    fields.tm_sec = static_cast<int>(h.second);
    fields.tm_isdst = 0;  // standard time: daylight saving is not applied
    const std::time_t seconds = std::mktime(&fields);
    return seconds == static_cast<std::time_t>(-1) ? 0 : static_cast<std::uint32_t>(seconds);
}

// Starts the picture of header h: takes a buffer, writes the frame header and the start code's
// first two bytes.
void beginPicture(Stream& s, const VelkPictureHeader& h) {
    MediaUnpackContext* c = s.context;
    MediaUnpackVelkState& v = c->velk;
    // The text is reported before a buffer is requested, so a change reaches the callback even if
    // the picture is then dropped.
    if (std::strcmp(h.text, v.lastText) != 0) {
        std::memcpy(v.lastText, h.text, sizeof(v.lastText));
        if (c->appText != nullptr) {
            c->appText(c->appTextContext, v.lastText);
        }
    }
    const bool frameMode = c->unpackType == eMediaUnpack_VelkFrame;
    const QNTR::t_RTPView* info = s.record->rtp;
    if (frameMode) {
        v.milliseconds = info->milliseconds;
    } else if (v.havePrevious != 0 && v.lastSecond == h.second) {
        // The mask handles the counter's wrap: from 254 to 1 is 3 steps, and 3 times 33.37 ms adds
        // 100 ms. The sum is capped at 999 below because the picture still carries the same
        // second.
        const std::uint64_t steps = (h.frameCounter - v.lastCounter) & 0xFF;
        const std::uint64_t ms = v.milliseconds + ((steps * kCounterStep) >> 36);
        v.milliseconds = ms > 999 ? 999 : static_cast<std::uint32_t>(ms);
    } else {
        v.milliseconds = 0;
    }
    // Kept up to date before the buffer request, so a dropped picture does not distort the step
    // count of the next one.
    v.havePrevious = 1;
    v.lastSecond = static_cast<std::uint8_t>(h.second);
    v.lastCounter = static_cast<std::uint8_t>(h.frameCounter);

    if (c->ioFromCaller == 0) {
        c->digitalInputs = h.digitalInput;
        c->digitalOutputs = h.digitalOutput;
    }

    const std::uint32_t result = MediaUnpack_RequestBuffer(c, kMediaUnpackRequestVideo);
    if (result != 0) {
        noteFailure(s, result);
        return;
    }
    TMediaDataPacketInfo record{};
    record.data = c->frameBuffer;
    record.mediaType = kTidewellMediaH263;
    record.frameCount = 1;
    record.frameType = h.frameType;
    const std::uint32_t seconds = frameMode ? info->seconds : localSeconds(h);
    record.seconds = seconds + static_cast<std::uint32_t>(VelkUnpack_StandardOffset());
    record.milliseconds = v.milliseconds;
    record.localTime = 1;
    record.digitalInputs = c->digitalInputs;
    record.digitalOutputs = c->digitalOutputs;
    record.stateV = h.stateV;
    for (int w = 0; w < 3; ++w) {
        record.motionWindows[w] = {h.windows[w].present, h.windows[w].triggered, h.windows[w].level};
        for (int k = 0; k < 4; ++k) {
            record.windowCoordinates[w][k] = h.windows[w].coordinates[k];
        }
    }
    // The header goes out with frame size 0, since the picture's length is not known yet;
    // completePicture fills in the total length at the end.
    if (DataPacket_WriteHeader(&record, c->frameCapacity) != kDataPacketOk ||
        DataPacket_SetFrameSize(&record, 0, 0) != kDataPacketOk ||
        DataPacket_WriteVideoBits(&record) != kDataPacketOk) {
        // A buffer too small for the header: give it back, the picture is dropped.
        if (c->releaseBuffer != nullptr) {
            c->releaseBuffer(c->releaseBufferContext, 0, c->frameBuffer, 0, 0, kMediaUnpackReleaseComplete);
        }
        c->frameBuffer = nullptr;
        c->frameFill = 0;
        c->frameCapacity = 0;
        noteFailure(s, kMediaUnpackTooLarge);
        return;
    }
    c->frameFill = record.headerLength;
    c->frameLength = record.headerLength;
    c->singleBuffer = 1;
    // Has to be set before the call below, or appendData would discard the two zeros.
    v.inPicture = 1;
    appendData(s, kStartZeros, sizeof(kStartZeros));
}

// Holds bytes[0, count) (from a start code's third byte on) until the header is complete.
// False when they do not fit.
bool holdHeader(MediaUnpackVelkState& v, const std::uint8_t* bytes, std::size_t count) {
    // The held bytes start at the third byte of the start code; the two zeros are implied, and
    // beginPicture writes them anew. Refusing too many bytes stops an unreadable header from being
    // held for ever.
    if (count > kVelkHeaderBufferSize) {
        return false;
    }
    std::memcpy(v.headerBuffer, bytes, count);
    v.headerLength = static_cast<std::uint32_t>(count);
    v.headerPending = 1;
    v.split = 0;
    return true;
}

// Cuts bytes[0, length) while no header is pending.
void scan(Stream& s, const std::uint8_t* bytes, std::size_t length) {
    MediaUnpackVelkState& v = s.context->velk;
    std::size_t i = 0;
    std::size_t startAt = SIZE_MAX;  // a picture start code's third byte at this index

    if (v.split != 0) {
        // Zero bytes held from the last chunk: a code may start among them.
        const std::size_t held = v.split;
        v.split = 0;
        std::uint8_t joined[5] = {};
        std::size_t m = held;
        for (std::size_t k = 0; k < length && k < 3; ++k) {
            joined[m++] = bytes[k];
        }
        bool decided = false;
        for (std::size_t at = 0; at < held && !decided; ++at) {
            // Too few bytes for a code at this position. With two zeros held and a chunk of a
            // single 00, position 0 fails on its third byte and position 1 ends here: one zero is
            // appended as data and two are held again.
            if (at + 2 >= m) {
                bool zeros = true;
                for (std::size_t k = at; k < m; ++k) {
                    zeros = zeros && joined[k] == 0;
                }
                if (zeros) {
                    // Still undecided: what lies before is data, the zeros are held again.
                    appendData(s, joined, at);
                    v.split = static_cast<std::uint8_t>(m - at);
                    return;
                }
                continue;
            }
            if (joined[at] != 0 || joined[at + 1] != 0) {
                continue;
            }
            const std::uint8_t third = joined[at + 2];
            if (third != kEndOfPictures && !isPictureThird(third)) {
                continue;
            }
            decided = true;
            appendData(s, joined, at);
            // Maps from joined back to the chunk: with one zero held and a chunk that starts 00
            // 81, at is 0 and the third byte is at index 0 + 2 - 1 = 1. At most two zeros are
            // held, so this cannot go below 0.
            const std::size_t thirdIndex = at + 2 - held;
            if (third == kEndOfPictures) {
                appendData(s, kEndCode, sizeof(kEndCode));
                completePicture(s);
                i = thirdIndex + 1;
            } else {
                completePicture(s);
                startAt = thirdIndex;
                i = thirdIndex;
            }
        }
        if (!decided) {
            // The held zeros turned out to be data. Just those are appended; the chunk's own bytes
            // in joined are read again by the loop below.
            appendData(s, joined, held);
        }
    }

    while (true) {
        if (startAt != SIZE_MAX) {
            const std::size_t k = startAt;
            startAt = SIZE_MAX;
            VelkPictureHeader header{};
            // Failure has two causes that look alike here: the header is cut off by the chunk's
            // end, or it is unreadable. Holding the bytes settles the first, and the buffer size
            // puts a bound on the second.
            if (VelkUnpack_ParsePictureHeader(bytes + k, length - k, &header) != 0) {
                if (holdHeader(v, bytes + k, length - k)) {
                    return;
                }
                // Unreadable with all the bytes it could need: look for the next picture.
                i = k;
                continue;
            }
            beginPicture(s, header);
            // The header bytes are picture data too and stay in the frame, from the third byte on.
            // beginPicture has already appended the two zeros before them.
            i = k;
            continue;
        }
        if (i >= length) {
            return;
        }
        const std::uint8_t* rest = bytes + i;
        const std::size_t restLength = length - i;
        if (v.inPicture == 0) {
            const std::size_t at = VelkUnpack_FindPictureStart(rest, restLength);
            if (at == restLength) {
                v.split = trailingZeros(rest, restLength);  // bytes before a picture are dropped
                return;
            }
            startAt = i + at + 2;
            continue;
        }
        const std::size_t at = VelkUnpack_FindNextCode(rest, restLength);
        if (at == restLength) {
            const std::uint8_t zeros = trailingZeros(rest, restLength);
            // The last zeros are kept back, since they may begin a code that the next chunk
            // completes; appended now, they would end up in the wrong picture.
            appendData(s, rest, restLength - zeros);
            v.split = v.inPicture != 0 ? zeros : 0;
            return;
        }
        if (rest[at + 2] == kEndOfPictures) {
            appendData(s, rest, at + 3);
            completePicture(s);
            i += at + 3;
        } else {
            appendData(s, rest, at);
            completePicture(s);
            // i stays on the start code's first zero; with inPicture now 0, the next round finds
            // it as a picture start.
            i += at;
        }
    }
}

void feed(Stream& s, const std::uint8_t* bytes, std::size_t length) {
    MediaUnpackVelkState& v = s.context->velk;
    while (v.headerPending != 0) {
        const std::size_t room = kVelkHeaderBufferSize - v.headerLength;
        const std::size_t taken = length < room ? length : room;
        if (taken > 0) {
            std::memcpy(v.headerBuffer + v.headerLength, bytes, taken);
            v.headerLength += static_cast<std::uint32_t>(taken);
        }
        VelkPictureHeader header{};
        if (v.headerLength >= kVelkHeaderMinimum &&
            VelkUnpack_ParsePictureHeader(v.headerBuffer, v.headerLength, &header) == 0) {
            // A copy is needed because scan may meet another start code in these bytes and hold
            // its header in the same headerBuffer.
            std::uint8_t held[kVelkHeaderBufferSize];
            const std::size_t heldLength = v.headerLength;
            std::memcpy(held, v.headerBuffer, heldLength);
            v.headerPending = 0;
            v.headerLength = 0;
            beginPicture(s, header);
            scan(s, held, heldLength);
            bytes += taken;
            length -= taken;
            if (length == 0) {
                return;
            }
            // The loop test runs again, as that scan may have left a new header pending, which the
            // rest of this chunk then continues.
            continue;
        }
        if (taken == length) {
            return;  // held for the next chunk
        }
        // No header in all the room there is: drop it and cut this chunk afresh.
        v.headerPending = 0;
        v.headerLength = 0;
    }
    scan(s, bytes, length);
}

// Sequence accounting of the frame mode and the audio packets. Returns the packets skipped.
std::uint32_t countSequence(MediaUnpackContext* c, std::uint16_t sequence) {
    std::uint32_t skipped = 0;
    if (c->sequenceStarted == 0) {
        c->sequenceStarted = 1;
        c->lostPackets = 0;
    } else if (sequence != static_cast<std::uint16_t>(c->lastSequence + 1)) {
        // The 16-bit cast handles the wrap: after 65534, packet 1 gives 2 skipped, namely 65535
        // and 0.
        skipped = static_cast<std::uint16_t>(sequence - c->lastSequence - 1);
        c->lostPackets += skipped;
    }
    c->lastSequence = sequence;
    return skipped;
}

// ---- Audio groups ----------------------------------------------------------------------------

void flushGroup(MediaUnpackContext* c) {
    MediaUnpackVelkState& v = c->velk;
    if (v.groupPackets == 0 || c->frameBuffer == nullptr) {
        v.groupPackets = 0;
        return;
    }
    const bool g7221 = c->unpackType == eMediaUnpack_VelkG7221;
    const std::uint32_t reserved = c->frameLength;  // header room taken at the group's start
    const std::uint32_t audioBytes = c->frameFill - reserved;
    TMediaDataPacketInfo record{};
    record.data = c->frameBuffer;
    record.mediaType = g7221 ? kTidewellMediaG7221 : kTidewellMediaG729A;
    record.frameCount = g7221 ? v.groupPackets : 2 * v.groupPackets;
    record.fixedFrameSize = g7221 ? 1 : 0;
    record.frameType = 0;
    record.localTime = 1;
    record.seconds = v.groupSeconds;
    record.milliseconds = v.groupMilliseconds;
    if (c->ioFromCaller != 0) {
        record.digitalInputs = c->digitalInputs;
        record.digitalOutputs = c->digitalOutputs;
        record.stateA = 1;
    }
    // The header for the frames there are; the audio bytes follow its size table.
    std::uint8_t header[kDataPacketMaxHeaderSize];
    // Built aside first, because a short group may need a smaller size table than was reserved,
    // and the header's final length is known only after the call.
    record.data = header;
    if (DataPacket_WriteHeader(&record, sizeof(header)) != kDataPacketOk ||
        record.headerLength + audioBytes > c->frameCapacity) {
        MediaUnpack_FlushFrame(c);  // cannot happen with the sizes of a group; never leave it pending
        v.groupPackets = 0;
        return;
    }
    for (std::uint32_t frame = 0; frame < record.frameCount; ++frame) {
        const std::uint32_t size = g7221 ? v.groupPacketLength : v.groupSizes[frame];
        DataPacket_SetFrameSize(&record, frame, size);
    }
    if (record.headerLength != reserved) {
        // The audio moves before the header is copied in, or a header longer than the reserve
        // would overwrite its first bytes. Old and new place may overlap, hence memmove.
        std::memmove(c->frameBuffer + record.headerLength, c->frameBuffer + reserved, audioBytes);
    }
    std::memcpy(c->frameBuffer, header, record.headerLength);
    c->frameFill = record.headerLength + audioBytes;
    c->frameLength = c->frameFill;
    v.groupPackets = 0;
    MediaUnpack_FlushFrame(c);
}

}  // namespace

// The zone reading the frame headers share: read once and again only when it changes.
std::int64_t VelkUnpack_StandardOffset() { return DataPacket_PhoneZone().standardOffset; }

int VelkUnpack_Register() {
    return MediaUnpack_RegisterVelk(&VelkUnpack_InputStream, &VelkUnpack_InputPacket) == 0 ? 0 : -1;
}

std::size_t VelkUnpack_FindPictureStart(const std::uint8_t* bytes, std::size_t length) {
    // Adding to i instead of subtracting from length keeps lengths below 2 from wrapping around.
    // Zeros at the very end are not reported; scan holds them through trailingZeros.
    for (std::size_t i = 0; i + 2 < length; ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && isPictureThird(bytes[i + 2])) {
            return i;
        }
    }
    return length;
}

std::size_t VelkUnpack_FindNextCode(const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i + 2 < length; ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && (isPictureThird(bytes[i + 2]) || bytes[i + 2] == kEndOfPictures)) {
            return i;
        }
    }
    return length;
}

int VelkUnpack_ParsePictureHeader(const std::uint8_t* bytes, std::size_t length, VelkPictureHeader* h) {
    if (bytes == nullptr || h == nullptr || length < kVelkHeaderMinimum) {
        return -1;
    }
    *h = VelkPictureHeader{};
    BitFields f(bytes, length);
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::uint32_t triggered = 0;
    // The input starts at the start code's third byte. This fixed part adds up to 80 bits, so the
    // text begins byte-aligned at bytes[10].
    if (!f.skip(6) || !f.get(12, &h->year) || !f.get(4, &h->month) || !f.get(5, &h->day) || !f.get(5, &h->hour) ||
        !f.get(6, &minute) || !f.get(6, &second) || !f.get(8, &h->frameCounter) || !f.skip(2) ||
        !f.get(1, &h->digitalOutput) || !f.skip(1) || !f.get(3, &triggered) || !f.get(1, &h->digitalInput) ||
        !f.skip(5) || !f.get(3, &h->sizeCode) || !f.get(1, &h->frameType) || !f.skip(4) || !f.skip(5) || !f.skip(2)) {
        return -1;
    }
    // Minute and second are stored one up.
    h->minute = minute > 0 ? minute - 1 : 0;
    h->second = second > 0 ? second - 1 : 0;
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t c = 0;
        if (!f.get(8, &c)) {
            return -1;
        }
        if (c == 0) {
            break;
        }
        // Index 16 may still hold the closing zero, while a seventeenth character fails. The zero
        // is not stored, as the text was cleared at the start.
        if (i == kVelkTextMax) {
            return -1;  // longer than 16 characters
        }
        h->text[i] = static_cast<char>(c);
    }
    if (!f.skip(1)) {
        return -1;
    }
    for (int w = 0; w < 3; ++w) {
        std::uint32_t value = 0;
        if (!f.get(7, &value)) {
            return -1;
        }
        auto& window = h->windows[w];
        // The first window has the highest bit: a triggered value of 4 marks window 0. The flag is
        // set for absent windows as well.
        window.triggered = static_cast<std::uint8_t>((triggered >> (2 - w)) & 1);
        if (value == 1) {
            continue;
        }
        window.present = 1;
        // Stored two up, as 1 stands for an absent window: 52 gives level 50, and 0 wraps to 126.
        window.level = static_cast<std::uint8_t>((value - 2) & 0x7F);
        for (int k = 0; k < 4; ++k) {
            std::uint32_t coordinate = 0;
            if (!f.get(9, &coordinate)) {
                return -1;
            }
            window.coordinates[k] = static_cast<std::uint16_t>(coordinate > 0 ? coordinate - 1 : 0);
        }
    }
    std::uint32_t closing = 0;
    if (!f.get(7, &closing)) {
        return -1;
    }
    // Any value but 1 announces 36 more bits, of which the twelfth is stateV.
    if (closing != 1) {
        std::uint32_t stateV = 0;
        if (!f.skip(10) || !f.skip(1) || !f.get(1, &stateV) || !f.skip(24)) {
            return -1;
        }
        h->stateV = static_cast<std::uint8_t>(stateV);
    }
    // Counted from the third byte: 117 bits with no text, no windows and no closing extra, up to
    // 389 bits, or 49 bytes, with all of them at full size. The hold buffer must be able to take
    // that much, or a long header split between chunks could not complete.
    h->bits = f.bits();
    return 0;
}

std::uint32_t VelkUnpack_InputStream(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record) {
    if (context->unpackType != eMediaUnpack_VelkStream && context->unpackType != eMediaUnpack_VelkFrame) {
        return kMediaUnpackNotMine;
    }
    const std::uint32_t length = record->payloadLength;
    if (record->payload == nullptr && length != 0) {
        return kMediaUnpackBadInput;
    }
    if (context->unpackType == eMediaUnpack_VelkFrame) {
        // Frame mode takes its times from the RTP view, so the view must be there; stream mode
        // works without one.
        if (record->rtp == nullptr || length > kVelkPayloadCapacity) {
            return kMediaUnpackBadInput;
        }
        countSequence(context, record->rtp->sequence);
    }
    Stream s{context, record};
    feed(s, record->payload, length);
    return s.result;
}

std::uint32_t VelkUnpack_InputPacket(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record) {
    const bool g7221 = context->unpackType == eMediaUnpack_VelkG7221;
    if (!g7221 && context->unpackType != eMediaUnpack_VelkG729A) {
        return kMediaUnpackNotMine;
    }
    const QNTR::t_RTPView* info = record->rtp;
    const std::uint8_t* payload = record->payload;
    const std::uint32_t length = record->payloadLength;
    if (info == nullptr || length > kVelkPayloadCapacity || (payload == nullptr && length != 0)) {
        return kMediaUnpackBadInput;
    }
    MediaUnpackVelkState& v = context->velk;
    // Runs before the check for an empty payload, so an empty packet still counts in the sequence.
    if (countSequence(context, info->sequence) > 0 && v.groupPackets > 0) {
        flushGroup(context);  // a gap ends the group early, with its lost count
    }
    if (length == 0) {
        return kMediaUnpackBadInput;
    }

    std::uint8_t sizes[2] = {};
    std::uint32_t used = length;
    if (g7221) {
        if (v.groupPackets > 0 && length != v.groupPacketLength) {
            flushGroup(context);  // one fixed frame size per group: another length starts a new one
        }
    } else {
        // Two frames, each sized by its first byte.
        const std::uint8_t first = payload[0];
        if (first >= sizeof(kG729ASizes)) {
            return kMediaUnpackBadInput;
        }
        sizes[0] = kG729ASizes[first];
        // The length test must come first: it proves that the second frame's leading byte is
        // inside the payload. A first byte of 1 gives 11 bytes, so that byte is payload[11], and a
        // length of 11 is refused.
        if (sizes[0] >= length || payload[sizes[0]] >= sizeof(kG729ASizes)) {
            return kMediaUnpackBadInput;
        }
        sizes[1] = kG729ASizes[payload[sizes[0]]];
        used = std::uint32_t{sizes[0]} + sizes[1];
        if (used > length) {
            return kMediaUnpackBadInput;
        }
    }

    if (v.groupPackets == 0) {
        const std::uint32_t result = MediaUnpack_RequestBuffer(context, kMediaUnpackRequestAudio);
        if (result != 0) {
            return result;
        }
        // Room for the header of a full group: 24 bytes (G.722.1), 40 (G.729A, 8 frames).
        const std::uint32_t reserve = g7221 ? kG7221HeaderReserve : 20 + 4 * ((2 * 2 * kGroupPackets + 5) / 4);
        if (context->frameCapacity < reserve) {
            MediaUnpack_FlushFrame(context);
            return kMediaUnpackNoBuffer;
        }
        // Audio goes in behind the reserve, and frameLength keeps that offset for flushGroup until
        // the group ends. The group's time is that of its first packet.
        context->frameFill = reserve;
        context->frameLength = reserve;
        v.groupSeconds = info->seconds + static_cast<std::uint32_t>(VelkUnpack_StandardOffset());
        v.groupMilliseconds = info->milliseconds;
        v.groupPacketLength = length;
    }
    if (context->frameFill + used > context->frameCapacity) {
        flushGroup(context);
        return kMediaUnpackTooLarge;
    }
    std::memcpy(context->frameBuffer + context->frameFill, payload, used);
    context->frameFill += used;
    if (!g7221) {
        // Indexed by the count before it goes up: the third packet fills entries 4 and 5.
        v.groupSizes[2 * v.groupPackets] = sizes[0];
        v.groupSizes[2 * v.groupPackets + 1] = sizes[1];
    }
    ++v.groupPackets;
    if (v.groupPackets == kGroupPackets) {
        flushGroup(context);
    }
    return 0;
}
