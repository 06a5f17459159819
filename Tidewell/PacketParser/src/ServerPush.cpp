/*
 * Cuts a multipart HTTP body of JPEG pictures into frames. ServerPush_Input feeds it to a state
 * machine whose position lives in the ServerPushState kept on the context, so a piece of input may
 * end at any byte. The early states find the boundary, the part headers and the picture's start;
 * the header walk then collects JPEG segments up to SOS, and the scan data is appended in runs. A
 * frame header must stand at the start of the buffer before picture bytes are appended. endPicture
 * enters the size, flushes the frame and returns to the search through nextPart.
 */
#include "ServerPush.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "DataPacket.h"
#include "PacketParser.h"
#include "TextCompare.h"

namespace {

constexpr std::size_t kPatternMax = kServerPushBoundaryMax + 4;
// Goes into the header record in writeHeader and again in endPicture, whose record starts from
// zero.
constexpr std::uint32_t kMediaJPEG = 1;

// One byte string searched for in the stream. position counts the bytes matched so far, so a match
// may straddle two pieces of input; length 0 switches the slot off.
struct Pattern {
    std::uint8_t bytes[kPatternMax];
    std::size_t length;
    std::size_t position;
    bool noCase;
};

// Where the walk stands inside a segment: the marker word, the two length bytes, then the data.
// The last step is skipped when the length word is 2.
enum MarkerStep : std::uint8_t { kExpectMarker = 0, kExpectLength = 1, kCollectData = 2 };

// Comes from calloc and is reset with memset, so it must stay a plain struct for which all zeros
// means a fresh start. contentLength is the exception: state 0 sets it to -1 before a byte is
// counted.
struct ServerPushState {
    // 0 set-up, 1 seek the boundary parameter, 2 read its value, 3 seek a boundary line, 4 read
    // part headers, 5 seek FF D8, 6 walk the JPEG header, 7 take picture data.
    std::uint32_t state;
    // Slot 0 holds FF D8 from set-up on, so a picture start is noticed in states 1 to 4 as well;
    // slots 1 and 2 change with the state.
    Pattern patterns[3];
    std::uint8_t capture[kServerPushBoundaryMax];
    std::size_t captureCapacity;
    std::size_t captureLength;
    bool captureOverflow;
    bool capturing;
    char boundary[kServerPushBoundaryMax];
    // 0 means no usable boundary, and nextPart then searches for FF D8 directly.
    std::size_t boundaryLength;
    std::int64_t contentLength;  // -1 while unknown
    std::int64_t counted;        // bytes since the part headers
    bool previousFF;             // the last byte seen while searching FF D8 / FF D9
    // JPEG header walk.
    std::uint8_t markers[kServerPushMarkerBuffer];
    // The bytes in use. The buffer holds the JPEG header from FF D8 through the SOS marker until
    // startPicture appends it in one piece.
    std::size_t markersLength;
    MarkerStep step;
    std::uint8_t stepBytes;  // bytes of the marker word or length word read so far
    std::uint8_t marker;
    // As it stands in the stream, so it includes its own two bytes.
    std::uint32_t segmentLength;
    std::size_t segmentStart;
    std::uint32_t segmentRemaining;
    // The frame header at the start of the current buffer.
    std::uint32_t headerLength;
    bool headerWritten;
    // The maker's time segment.
    std::uint32_t year, month, day, hour, minute, second, subSecond;
    std::uint32_t milliseconds;
    std::uint32_t lastSecond;
    // Keeps a first maker time with second 0 from matching the zeroed lastSecond.
    bool timeSeen;
    // The text last reported. It outlives the part, so that appText is called only on a change.
    char text[kServerPushTextMax + 1];
    std::uint8_t stateV;
    std::uint8_t windowFlag;
    std::uint8_t windowLevel;
    std::uint8_t app0Status;  // byte 6 bits 7-4, kept, not interpreted
    std::uint32_t width;
    std::uint32_t height;
};

std::uint8_t fold(std::uint8_t b) { return static_cast<std::uint8_t>(QNTR::Text_LowerAscii(static_cast<char>(b))); }

void setPattern(Pattern& p, const void* bytes, std::size_t length, bool noCase) {
    length = std::min(length, kPatternMax);
    std::memcpy(p.bytes, bytes, length);
    p.length = length;
    p.position = 0;
    p.noCase = noCase;
}
void clearPattern(Pattern& p) {
    p.length = 0;
    p.position = 0;
}

// Feeds one byte to every pattern; the index of the first one it completes, or -1.
int matchPatterns(ServerPushState& s, std::uint8_t b) {
    // Capturing comes before matching, so a finished capture ends with its own terminator, which
    // readBoundaryValue cuts off again.
    if (s.capturing) {
        if (s.captureLength < s.captureCapacity) {
            s.capture[s.captureLength++] = b;
        } else {
            s.captureOverflow = true;
        }
    }
    int hit = -1;
    for (int i = 0; i < 3; ++i) {
        Pattern& p = s.patterns[i];
        if (p.length == 0) {
            continue;
        }
        const auto same = [&](std::uint8_t x, std::uint8_t y) { return p.noCase ? fold(x) == fold(y) : x == y; };
        if (same(b, p.bytes[p.position])) {
            ++p.position;
        } else {
            // A mismatch may still begin the pattern anew (a second FF before D8, "\r\r\n").
            p.position = same(b, p.bytes[0]) ? 1 : 0;
        }
        if (p.position == p.length) {
            p.position = 0;
            // Every active slot advances even after a hit, and the lowest index wins a tie. With
            // CR LF in slot 1 and LF in slot 2, the LF of a CR LF completes both and 1 is
            // returned, which tells the caller to strip two bytes, not one.
            if (hit < 0) {
                hit = i;
            }
        }
    }
    return hit;
}

void startCapture(ServerPushState& s, std::size_t capacity) {
    s.capturing = true;
    // The limit asked for may be larger than the array, so the smaller of the two counts.
    s.captureCapacity = std::min(capacity, sizeof(s.capture));
    s.captureLength = 0;
    s.captureOverflow = false;
}

void resetPatternsToSOI(ServerPushState& s) {
    static const std::uint8_t soi[2] = {0xFF, 0xD8};
    setPattern(s.patterns[0], soi, 2, false);
    clearPattern(s.patterns[1]);
    clearPattern(s.patterns[2]);
}

// The search has consumed FF D8, so both bytes are put back by hand. When the start turns up in
// states 1 to 4, contentLength is still -1 and the picture ends at FF D9; from state 5 a known
// length already has these two bytes counted.
void startWalk(ServerPushState& s) {
    s.markers[0] = 0xFF;
    s.markers[1] = 0xD8;
    s.markersLength = 2;
    s.step = kExpectMarker;
    s.stepBytes = 0;
    s.capturing = false;
    s.state = 6;
}

// Forgets the part but keeps the boundary, the text, the picture size and the last maker time,
// which later parts build on.
void nextPart(ServerPushState& s) {
    s.contentLength = -1;
    s.counted = 0;
    s.previousFF = false;
    s.headerWritten = false;
    s.headerLength = 0;
    s.capturing = false;
    resetPatternsToSOI(s);
    if (s.boundaryLength > 0) {
        setPattern(s.patterns[1], s.boundary, s.boundaryLength, false);
        s.state = 3;
    } else {
        s.state = 5;
    }
}

// Gives the pending buffer back empty (the parser drops it) and clears the frame state.
void dropFrame(MediaUnpackContext* context) {
    context->frameFill = 0;
    MediaUnpack_FlushFrame(context);
}

void dropPart(MediaUnpackContext* context, ServerPushState& s) {
    dropFrame(context);
    nextPart(s);
}

// Requests a buffer only when none is pending, so the segments of one picture share it. A non-zero
// code travels up to ServerPush_Input, which drops the part.
std::uint32_t ensureBuffer(MediaUnpackContext* context) {
    if (context->frameBuffer != nullptr) {
        return 0;
    }
    return MediaUnpack_RequestBuffer(context, kMediaUnpackRequestVideo);
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, std::uint32_t m, std::uint32_t d) {
    // The year is taken to begin in March, which puts the leap day at its end; January and
    // February therefore belong to the year before.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (static_cast<std::int64_t>(m) + 9) % 12;
    // mp is 0 for March and 11 for February. The fraction gives the days before the month: April
    // (1) gives 31, May (2) gives 61.
    const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(d) - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 moves day 0 to 1970-01-01. That date itself has y
    // 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
    return era * 146097 + doe - 719468;
}

// The phone's local wall-clock time as seconds since 1970 (local, not UTC) and milliseconds.
void clockTime(std::uint32_t* seconds, std::uint32_t* milliseconds) {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    // The local fields are counted as if they were UTC, which keeps the zone offset in the result:
    // two hours east of UTC gives 7200 more than t. tm_year counts from 1900 and tm_mon from 0.
    const std::int64_t days = daysFromCivil(local.tm_year + 1900, static_cast<std::uint32_t>(local.tm_mon + 1),
                                            static_cast<std::uint32_t>(local.tm_mday));
    *seconds = static_cast<std::uint32_t>(days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    *milliseconds = static_cast<std::uint32_t>(ms % 1000);
}

// Writes a JPEG frame header at the start of the current buffer: the picture's windows and
// status from the context, the given time.
bool writeHeader(MediaUnpackContext* context, ServerPushState& s, std::uint32_t seconds, std::uint32_t milliseconds) {
    if (context->frameBuffer == nullptr || context->frameLength > context->frameFill) {
        return false;
    }
    TMediaDataPacketInfo record;
    std::memset(&record, 0, sizeof(record));
    record.data = context->frameBuffer;
    record.mediaType = kMediaJPEG;
    record.frameCount = 1;
    record.frameType = 0;
    record.seconds = seconds;
    record.milliseconds = milliseconds;
    // The seconds from both callers count wall-clock fields as they stand, with no zone applied.
    record.localTime = 1;
    record.digitalInputs = context->digitalInputs & 0x0F;
    record.digitalOutputs = context->digitalOutputs & 0x0F;
    record.stateV = s.stateV;
    record.motionWindows[0] = {s.windowFlag, s.windowFlag, static_cast<std::uint8_t>(s.windowLevel & 0x7F)};
    record.windowCoordinates[0][0] = 0;
    record.windowCoordinates[0][1] = 0;
    // One window spans the picture from its origin, each side capped at 1023. The size is that of
    // the last SOF0 segment walked, kept across parts, and 0 before the first.
    record.windowCoordinates[0][2] = static_cast<std::uint16_t>(std::min<std::uint32_t>(s.width, 1023));
    record.windowCoordinates[0][3] = static_cast<std::uint16_t>(std::min<std::uint32_t>(s.height, 1023));
    // The frame size goes in as 0 because the picture's length is not known yet; endPicture enters
    // it.
    if (DataPacket_WriteHeader(&record, context->frameCapacity) != kDataPacketOk ||
        DataPacket_WriteVideoBits(&record) != kDataPacketOk ||
        DataPacket_SetFrameSize(&record, 0, 0) != kDataPacketOk) {
        return false;
    }
    // The fill is set, not added to, so a later segment of the same picture replaces an earlier
    // header. This must happen before picture bytes are appended, or they would be lost.
    context->frameFill = record.headerLength;
    context->frameLength = record.headerLength;
    s.headerLength = record.headerLength;
    s.headerWritten = true;
    return true;
}

// Reads the maker's packed time, window and I/O status from an APP0 that is not JFIF, and heads
// the frame with that time. A JFIF segment or a short one leaves the header to a later segment or
// to startPicture.
std::uint32_t onAPP0(MediaUnpackContext* context, ServerPushState& s, const std::uint8_t* data, std::uint32_t length) {
    if (length >= 4 && std::memcmp(data, "JFIF", 4) == 0) {
        return 0;
    }
    if (length < 8) {
        return 0;  // too short for the maker's time and status
    }
    // Six bytes hold 48 bits, high bits first: year 12, month 4, day 5, hour 5, minute 6, second
    // 6, subSecond 10. Bytes 7D 95 give year 0x7D9, 2009, and month 5.
    s.year = (std::uint32_t{data[0]} << 4) | (data[1] >> 4);
    s.month = data[1] & 0x0F;
    s.day = data[2] >> 3;
    s.hour = ((data[2] & 0x07u) << 2) | (data[3] >> 6);
    s.minute = data[3] & 0x3F;
    s.second = data[4] >> 2;
    s.subSecond = ((data[4] & 0x03u) << 8) | data[5];
    // The bit is inverted: stateV is 1 when bit 1 is clear.
    s.stateV = (data[6] & 0x02) == 0 ? 1 : 0;
    s.windowFlag = data[6] & 0x01;
    s.app0Status = data[6] >> 4;
    // With ioFromCaller set, the context's input and output bits stay as they are. Otherwise bits
    // 3-2 of byte 6 become inputs 1-0 and bits 3-2 of byte 7 inputs 3-2: 0x04 and 0x08 give 0x09.
    if (context->ioFromCaller == 0) {
        context->digitalInputs = ((data[6] >> 2) & 0x03u) | (((data[7] >> 2) & 0x03u) << 2);
        context->digitalOutputs = data[7] >> 6;
    }
    // Maps the low four bits to 6 to 96 in steps of 6.
    s.windowLevel = static_cast<std::uint8_t>((data[7] & 0x0F) * 6 + 6);
    // Pictures within one second are spread by adding 15 times subSecond to the last value, up to
    // 999: with subSecond 4 they get 0, 60, 120. A new second starts again at 0.
    if (s.timeSeen && s.second == s.lastSecond) {
        s.milliseconds = std::min<std::uint32_t>(s.milliseconds + 15 * s.subSecond, 999);
    } else {
        s.milliseconds = 0;
    }
    s.lastSecond = s.second;
    s.timeSeen = true;
    if (const std::uint32_t result = ensureBuffer(context); result != 0) {
        return result;
    }
    // Four bits can hold 0 or 13 to 15, so the month is brought into 1 to 12 first. A day of 0
    // counts as the day before the first.
    const std::int64_t days = daysFromCivil(s.year, std::clamp<std::uint32_t>(s.month, 1, 12), s.day);
    const std::int64_t seconds = days * 86400 + s.hour * 3600 + s.minute * 60 + s.second;
    // A failure is not passed on: headerWritten stays as it was, and if it is still false
    // startPicture tries again with the phone's clock.
    writeHeader(context, s, static_cast<std::uint32_t>(seconds), s.milliseconds);
    return 0;
}

// A BER-style number: one byte below 0x80, or 0x81 to 0x84 and that many big-endian bytes.
bool readNumber(const std::uint8_t* data, std::size_t length, std::size_t* at, std::uint32_t* value) {
    if (*at >= length) {
        return false;
    }
    const std::uint8_t first = data[(*at)++];
    if (first < 0x80) {
        *value = first;
        return true;
    }
    // 0x80 announces no bytes at all, and more than four would not fit the 32-bit value.
    if (first == 0x80 || first > 0x84) {
        return false;
    }
    // For 82 01 2C, n is 2 and the value 0x012C, 300. On failure the position may already be past
    // the first byte, so the caller has to stop reading there.
    const std::size_t n = first - 0x80u;
    if (length - *at < n) {
        return false;
    }
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v = (v << 8) | data[(*at)++];
    }
    *value = v;
    return true;
}

// Walks tagged items: tag 1 is a ready frame header, tag 2 the text, tag 3 goes to the extension
// callback, and other tags are stepped over. Without a usable tag 1 the frame is headed with the
// phone's clock.
std::uint32_t onMakerSegment(MediaUnpackContext* context, ServerPushState& s, const std::uint8_t* data,
                             std::uint32_t length) {
    if (length == 0 || length > kServerPushMakerSegmentMax) {
        return 0;
    }
    std::uint32_t rest = length;
    const char* after = MediaUnpack_ParseFieldMode(context, reinterpret_cast<const char*>(data), &rest);
    // From here on the returned pointer and rest describe the segment, no longer data and length.
    const std::uint8_t* items = reinterpret_cast<const std::uint8_t*>(after);
    std::size_t at = 0;
    // Leading zeros must go first, as they would shift the items: 00 01 would read as tag 0 with
    // length 1 and swallow what follows.
    while (at < rest && items[at] == 0) {
        ++at;
    }
    if (at == rest) {
        // Returns before the text handling, so the last text is kept and no header is written
        // here.
        return 0;  // nothing but zero bytes
    }
    const std::uint8_t* header = nullptr;
    std::uint32_t headerLength = 0;
    const std::uint8_t* textItem = nullptr;
    std::uint32_t textLength = 0;
    while (at < rest) {
        std::uint32_t tag = 0;
        std::uint32_t itemLength = 0;
        // itemLength is compared with what is left instead of being added to at, so a length near
        // the 32-bit limit cannot wrap the sum where size_t has 32 bits.
        if (!readNumber(items, rest, &at, &tag) || !readNumber(items, rest, &at, &itemLength) ||
            itemLength > rest - at) {
            break;  // an item running past the segment ends the read
        }
        const std::uint8_t* value = items + at;
        at += itemLength;
        // The first item of tag 1 and of tag 2 counts and repeats are ignored, while tag 3 is
        // handed on each time, ahead of the text callback.
        if (tag == 1 && header == nullptr) {
            header = value;
            headerLength = itemLength;
        } else if (tag == 2 && textItem == nullptr) {
            textItem = value;
            textLength = itemLength;
        } else if (tag == 3 && context->extension != nullptr) {
            context->extension(context->extensionContext, value, itemLength);
        }
    }
    if (textItem != nullptr) {
        char text[kServerPushTextMax + 1];
        // The text ends at its first zero byte, at the item's end or at kServerPushTextMax,
        // whichever comes first, so n + 1 bytes fit both arrays.
        const std::size_t n =
            std::min<std::size_t>({textLength, kServerPushTextMax,
                                   static_cast<std::size_t>(std::find(textItem, textItem + textLength, 0) - textItem)});
        std::memcpy(text, textItem, n);
        text[n] = '\0';
        if (std::strcmp(text, s.text) != 0) {
            std::memcpy(s.text, text, n + 1);
            if (context->appText != nullptr) {
                context->appText(context->appTextContext, s.text);
            }
        }
    } else if (s.text[0] != '\0') {
        // A segment with items but no text clears the old text and reports the empty one once.
        s.text[0] = '\0';
        if (context->appText != nullptr) {
            context->appText(context->appTextContext, s.text);
        }
    }
    if (const std::uint32_t result = ensureBuffer(context); result != 0) {
        return result;
    }
    // The device's own header replaces any earlier one if it has the fixed part and fits the
    // buffer. One that fails is no error: the clock header below takes its place.
    if (header != nullptr && headerLength >= kDataPacketFixedSize && headerLength <= kServerPushDeviceHeaderMax &&
        headerLength <= context->frameCapacity && context->frameLength <= context->frameFill) {
        std::memcpy(context->frameBuffer, header, headerLength);
        context->frameFill = headerLength;
        context->frameLength = headerLength;
        s.headerLength = headerLength;
        s.headerWritten = true;
        if (context->ioFromCaller == 0) {
            context->digitalInputs = header[8] & 0x0F;
            // Bits 7-6 become outputs 1-0 and bits 3-2 stay in place: 0x48 gives 0x09.
            context->digitalOutputs = ((header[10] >> 6) & 0x03u) | (header[10] & 0x0Cu);
        }
        return 0;
    }
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
    clockTime(&seconds, &milliseconds);
    writeHeader(context, s, seconds, milliseconds);
    return 0;
}

// A segment of the header walk is complete.
std::uint32_t onSegment(MediaUnpackContext* context, ServerPushState& s) {
    const std::uint8_t* data = s.markers + s.segmentStart;
    // Cannot wrap, since walkByte drops the part when the length word is below 2.
    const std::uint32_t length = s.segmentLength - 2;
    switch (s.marker) {
    case 0xC0:
        // SOF0 has the precision first, then height and width, high byte first: 08 01 E0 02 80 is
        // 640 wide and 480 high.
        if (length >= 5) {
            s.height = (std::uint32_t{data[1]} << 8) | data[2];
            s.width = (std::uint32_t{data[3]} << 8) | data[4];
        }
        return 0;
    case 0xE0:
        return onAPP0(context, s, data, length);
    case 0xE2:
    case 0xEF:
        return onMakerSegment(context, s, data, length);
    default:
        return 0;
    }
}

// SOS: the picture data starts. The JPEG header bytes head the frame after the frame header.
std::uint32_t startPicture(MediaUnpackContext* context, ServerPushState& s) {
    // A plain picture may reach SOS with no segment having asked for a buffer.
    if (const std::uint32_t result = ensureBuffer(context); result != 0) {
        return result;
    }
    if (!s.headerWritten) {
        // A picture without the maker's segments (any plain MJPEG server) is headed like one whose
        // maker segment carries no frame header: the phone's clock.
        std::uint32_t seconds = 0;
        std::uint32_t milliseconds = 0;
        clockTime(&seconds, &milliseconds);
        if (!writeHeader(context, s, seconds, milliseconds)) {
            return kMediaUnpackTooLarge;
        }
    }
    context->pieceCopied = 0;
    const std::uint32_t result =
        MediaUnpack_AppendFrameData(context, static_cast<std::uint32_t>(s.markersLength), s.markers);
    if (result != 0) {
        return result;
    }
    s.state = 7;
    // State 5 leaves this set when D8 follows FF. Kept, it would turn a D9 right after the SOS
    // marker into the picture's end.
    s.previousFF = false;
    return 0;
}

// One byte of the JPEG header walk. Returns an engine code; the part is dropped on failure.
std::uint32_t walkByte(MediaUnpackContext* context, ServerPushState& s, std::uint8_t b) {
    // A header too long for the buffer costs this picture only. Returning 0 after dropPart reports
    // no error, while a non-zero code makes ServerPush_Input drop the part itself.
    if (s.markersLength >= sizeof(s.markers)) {
        dropPart(context, s);
        return 0;
    }
    s.markers[s.markersLength++] = b;
    switch (s.step) {
    case kExpectMarker:
        if (s.stepBytes == 0) {
            if (b != 0xFF) {
                dropPart(context, s);  // not a marker: not a JPEG we can read
                return 0;
            }
            s.stepBytes = 1;
            return 0;
        }
        // stepBytes stays 1, so any number of fill bytes may precede the marker code; they are
        // kept in markers and reach the frame.
        if (b == 0xFF) {
            return 0;  // fill byte
        }
        s.stepBytes = 0;
        s.marker = b;
        // RST0 to RST7, SOI and TEM stand alone, so the next byte has to begin another marker.
        if ((b >= 0xD0 && b <= 0xD8) || b == 0x01) {
            return 0;  // no length
        }
        if (b == 0xD9) {
            dropPart(context, s);  // a picture without scan data
            return 0;
        }
        if (b == 0xDA) {
            return startPicture(context, s);
        }
        s.step = kExpectLength;
        s.segmentLength = 0;
        return 0;
    case kExpectLength:
        // High byte first: 00 10 gives 16, that is 14 bytes of data.
        s.segmentLength = (s.segmentLength << 8) | b;
        if (++s.stepBytes < 2) {
            return 0;
        }
        s.stepBytes = 0;
        if (s.segmentLength < 2) {
            dropPart(context, s);
            return 0;
        }
        // The second length byte is stored already, so this is the index of the first data byte.
        s.segmentStart = s.markersLength;
        s.segmentRemaining = s.segmentLength - 2;
        // A length of 2 has no data. Going on to kCollectData would decrement 0 and wrap the
        // counter.
        if (s.segmentRemaining == 0) {
            s.step = kExpectMarker;
            return onSegment(context, s);
        }
        s.step = kCollectData;
        return 0;
    case kCollectData:
        if (--s.segmentRemaining == 0) {
            s.step = kExpectMarker;
            return onSegment(context, s);
        }
        return 0;
    }
    return 0;
}

// The picture ended: check its end, complete its header and hand it on.
void endPicture(MediaUnpackContext* context, ServerPushState& s) {
    MediaUnpack_ReportIOState(context);
    // With singleBuffer at 0, both the end check and the size entry are left out.
    if (context->frameBuffer != nullptr && context->singleBuffer != 0) {
        std::uint8_t* frame = context->frameBuffer;
        std::uint32_t fill = context->frameFill;
        // A counted part was cut by its length, so FF D9 is checked here. Two bytes after it are
        // tolerated and cut off, as when the length includes a closing CR LF; anything else
        // discards the frame. Without a length, takePictureData has already stopped at FF D9.
        if (s.contentLength >= 0) {
            const auto endsAt = [&](std::uint32_t end) {
                // The + 2 keeps the test within the picture, so bytes of the frame header cannot
                // pass for its end.
                return end >= s.headerLength + 2 && frame[end - 2] == 0xFF && frame[end - 1] == 0xD9;
            };
            if (!endsAt(fill)) {
                if (fill >= 2 && endsAt(fill - 2)) {
                    fill -= 2;
                } else {
                    fill = 0;
                }
            }
        }
        if (fill != 0) {
            TMediaDataPacketInfo record;
            std::memset(&record, 0, sizeof(record));
            record.data = frame;
            record.headerLength = s.headerLength;
            record.mediaType = kMediaJPEG;
            // The letters fill bytes 4 to 7, so the header needs at least 8; in a header copied
            // from the device they replace what was there.
            if (s.headerLength >= 8) {
                std::memcpy(frame + 4, "jpeg", 4);
            }
            // The size leaves out the frame header itself.
            DataPacket_SetFrameSize(&record, 0, fill - s.headerLength);
        }
        // After a failed check both are 0, and the flush gives the buffer back empty, as in
        // dropFrame.
        context->frameFill = fill;
        context->frameLength = fill;
    }
    MediaUnpack_FlushFrame(context);
    nextPart(s);
}

// Creates the state on first use, with calloc to match the free in ServerPush_Destroy. Clearing
// sequenceStarted makes ServerPush_Input begin a new stream; after a failed allocation the next
// call tries again.
ServerPushState* stateOf(MediaUnpackContext* context) {
    auto* s = static_cast<ServerPushState*>(context->serverPushContext);
    if (s == nullptr) {
        s = static_cast<ServerPushState*>(std::calloc(1, sizeof(ServerPushState)));
        context->serverPushContext = s;
        context->sequenceStarted = 0;
    }
    return s;
}

// --- the part walk: one function per state of the multipart body ---

// State 7: the picture's bytes from data[*at], up to its end (the part's length, or FF D9 when the
// part gives none). Returns the append's result; *ends says whether the picture ended.
std::uint32_t takePictureData(MediaUnpackContext* context, ServerPushState& s, const std::uint8_t* data, std::size_t n,
                              std::size_t* at, bool* ends) {
    std::size_t take = n - *at;
    *ends = false;
    // With a length of 1000, 700 counted and 400 bytes at hand, need is 300: these are taken and
    // the other 100 go to the search for the next part.
    if (s.contentLength >= 0) {
        const std::int64_t need = s.contentLength - s.counted;
        if (need <= static_cast<std::int64_t>(take)) {
            take = static_cast<std::size_t>(std::max<std::int64_t>(need, 0));
            *ends = true;
        }
    } else {
        for (std::size_t i = *at; i < n; ++i) {
            // previousFF outlives the call, so FF at the end of one piece and D9 at the start of
            // the next still end the picture.
            if (s.previousFF && data[i] == 0xD9) {
                take = i + 1 - *at;
                *ends = true;
                s.previousFF = false;
                break;
            }
            s.previousFF = data[i] == 0xFF;
        }
    }
    context->pieceCopied = 0;
    const std::uint32_t result =
        take != 0 ? MediaUnpack_AppendFrameData(context, static_cast<std::uint32_t>(take), data + *at) : 0;
    *at += take;
    // ServerPush_Input counts only the bytes it takes singly, so runs are added here. The position
    // moves on even when the append failed, so the same bytes are not offered twice.
    if (s.contentLength >= 0) {
        s.counted += static_cast<std::int64_t>(take);
    }
    return result;
}

// State 1: looking for "boundary=" in the body's first headers (or a picture's start).
void seekBoundaryParameter(ServerPushState& s, std::uint8_t b) {
    const int hit = matchPatterns(s, b);
    if (hit == 1) {
        static const std::uint8_t crlf[2] = {'\r', '\n'};
        static const std::uint8_t lf[1] = {'\n'};
        // Both line endings are watched, and the slot that completes tells readBoundaryValue how
        // long the terminator is.
        setPattern(s.patterns[1], crlf, 2, false);
        setPattern(s.patterns[2], lf, 1, false);
        startCapture(s, kServerPushBoundaryMax);
        s.state = 2;
    } else if (hit == 0) {
        startWalk(s);
    }
}

// State 2: the boundary value up to its line's end.
void readBoundaryValue(ServerPushState& s, std::uint8_t b) {
    const int hit = matchPatterns(s, b);
    if (hit == 1 || hit == 2) {
        const std::size_t terminator = hit == 1 ? 2 : 1;
        s.capturing = false;
        // For "abc"; x=1 with its quotes and CR LF, two bytes are stripped, then the opening
        // quote, and the cut at the closing quote leaves abc.
        std::size_t length = s.captureLength >= terminator ? s.captureLength - terminator : 0;
        // A quoted boundary keeps its value only; parameters after it are not part of it.
        const std::uint8_t* value = s.capture;
        if (length >= 1 && value[0] == '"') {
            ++value;
            --length;
            length = static_cast<std::size_t>(std::find(value, value + length, '"') - value);
        }
        length = static_cast<std::size_t>(std::find(value, value + length, ';') - value);
        while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\r')) {
            --length;
        }
        // An overlong or empty value is not used; the pictures are then found by FF D8 alone.
        if (!s.captureOverflow && length > 0 && length < kServerPushBoundaryMax) {
            std::memcpy(s.boundary, value, length);
            s.boundaryLength = length;
            clearPattern(s.patterns[2]);
            // The pattern is the bare value, so dashes ahead of it in a boundary line are passed
            // over by the search.
            setPattern(s.patterns[1], s.boundary, s.boundaryLength, false);
            s.state = 3;
        } else {
            s.boundaryLength = 0;
            resetPatternsToSOI(s);
            s.state = 5;
        }
    } else if (hit == 0) {
        startWalk(s);
    }
}

// State 3: looking for the next boundary line.
void seekBoundary(ServerPushState& s, std::uint8_t b) {
    const int hit = matchPatterns(s, b);
    if (hit == 1) {
        static const std::uint8_t crlf2[4] = {'\r', '\n', '\r', '\n'};
        static const std::uint8_t lf2[2] = {'\n', '\n'};
        setPattern(s.patterns[1], crlf2, 4, false);
        setPattern(s.patterns[2], lf2, 2, false);
        // Capture starts right behind the boundary, so the line end there counts towards the empty
        // line, and a part without headers is recognised too.
        startCapture(s, kServerPushPartHeadersMax);
        s.state = 4;
    } else if (hit == 0) {
        startWalk(s);
    }
}

// The Content-Length of the part headers captured; -1 when they give none (or overflowed).
std::int64_t capturedContentLength(const ServerPushState& s) {
    if (s.captureOverflow || s.captureLength >= kServerPushPartHeadersMax) {
        return -1;
    }
    const std::string_view headers(reinterpret_cast<const char*>(s.capture), s.captureLength);
    static constexpr std::string_view kKey = "content-length:";
    const std::size_t found = QNTR::Text_FindNoCase(headers, kKey);
    if (found == std::string_view::npos) {
        return -1;
    }
    std::size_t j = found + kKey.size();
    while (j < headers.size() && (headers[j] == ' ' || headers[j] == '\t')) {
        ++j;
    }
    std::int64_t value = 0;
    bool digits = false;
    // Digits are taken only while the value is below kMediaUnpackMaxFrame, which keeps a long
    // digit string from overflowing.
    while (j < headers.size() && headers[j] >= '0' && headers[j] <= '9' && value < kMediaUnpackMaxFrame) {
        value = value * 10 + (headers[j] - '0');
        digits = true;
        ++j;
    }
    return digits ? value : -1;
}

// State 4: the part's headers up to the empty line.
void readPartHeaders(ServerPushState& s, std::uint8_t b) {
    const int hit = matchPatterns(s, b);
    if (hit == 1 || hit == 2) {
        s.capturing = false;
        const std::int64_t length = capturedContentLength(s);
        // A stated length of 0 is an empty part and is skipped; -1 goes on, and the picture then
        // ends at FF D9.
        if (length == 0) {
            nextPart(s);
            return;
        }
        s.contentLength = length;
        // The line feed closing the headers came in while contentLength was -1 and was not
        // counted, so counting starts with the first body byte.
        s.counted = 0;
        resetPatternsToSOI(s);
        s.previousFF = false;
        s.state = 5;
    } else if (hit == 0) {
        startWalk(s);
    }
}

}  // namespace

// Consumes the whole record even after a failure and returns the first error met. An empty record
// still creates or resets the state.
std::uint32_t ServerPush_Input(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record) {
    if (context == nullptr || context->unpackType != eMediaUnpack_ServerPush) {
        return kMediaUnpackNotMine;
    }
    ServerPushState* sp = stateOf(context);
    if (sp == nullptr) {
        return kMediaUnpackOutOfMemory;
    }
    ServerPushState& s = *sp;
    if (context->sequenceStarted == 0) {
        // A new stream (fresh context or engine reset): start from the body's first headers.
        std::memset(&s, 0, sizeof(s));
        context->sequenceStarted = 1;
    }
    if (record == nullptr || record->payload == nullptr || record->payloadLength == 0) {
        return 0;
    }
    const std::uint8_t* data = record->payload;
    const std::size_t n = record->payloadLength;
    std::uint32_t firstError = 0;
    const auto note = [&](std::uint32_t result) {
        if (result != 0) {
            // Later errors do not replace the first. Dropping the part puts the machine back into
            // its search, so the rest of the record is still used.
            if (firstError == 0) {
                firstError = result;
            }
            dropPart(context, s);
        }
    };
    std::size_t at = 0;
    while (at < n) {
        // Set-up takes no byte; the loop comes round again with the same one in state 1.
        if (s.state == 0) {
            s.contentLength = -1;
            s.counted = 0;
            resetPatternsToSOI(s);
            static const char kBoundary[] = "boundary=";
            setPattern(s.patterns[1], kBoundary, sizeof(kBoundary) - 1, false);
            s.state = 1;
            continue;
        }
        if (s.state == 7) {
            bool ends = false;
            const std::uint32_t result = takePictureData(context, s, data, n, &at, &ends);
            // On an error, ends no longer matters, because note drops the part either way.
            if (result != 0) {
                note(result);
            } else if (ends) {
                endPicture(context, s);
            }
            continue;
        }

        const std::uint8_t b = data[at++];
        if (s.contentLength >= 0) {
            ++s.counted;
        }
        switch (s.state) {
        case 1:
            seekBoundaryParameter(s, b);
            break;
        case 2:
            readBoundaryValue(s, b);
            break;
        case 3:
            seekBoundary(s, b);
            break;
        case 4:
            readPartHeaders(s, b);
            break;
        case 5:
            // This state goes by previousFF alone and leaves the pattern slots unused; a run of FF
            // bytes before D8 still matches.
            if (s.previousFF && b == 0xD8) {
                startWalk(s);
            } else {
                s.previousFF = b == 0xFF;
            }
            break;
        case 6:
            note(walkByte(context, s, b));
            break;
        default:
            s.state = 0;
            break;
        }
        // State 5 is left out, so the search for FF D8 goes on past the stated length. With a
        // length of 600, a walk still in state 6 at byte 600 is dropped.
        if (s.contentLength >= 0 && s.counted >= s.contentLength && s.state != 3 && s.state != 5) {
            dropPart(context, s);  // the part ended inside its picture's headers
        }
    }
    return firstError;
}

// Frees the parse state only; a frame buffer still pending on the context is not touched. Clearing
// the pointer lets a later input start over and makes a second call harmless.
void ServerPush_Destroy(MediaUnpackContext* context) {
    if (context != nullptr) {
        std::free(context->serverPushContext);
        context->serverPushContext = nullptr;
    }
}

int ServerPush_Register() { return MediaUnpack_RegisterServerPush(ServerPush_Input, ServerPush_Destroy); }

// Returns false until an input has created the state. The values below are matched to
// ServerPushInfo by position, so its member order has to agree; sizes and times stay 0 until a
// segment supplies them.
bool ServerPush_GetInfo(const MediaUnpackContext* context, ServerPushInfo* info) {
    if (context == nullptr || info == nullptr || context->serverPushContext == nullptr) {
        return false;
    }
    const auto* s = static_cast<const ServerPushState*>(context->serverPushContext);
    *info = ServerPushInfo{s->state, s->width, s->height, s->milliseconds, s->year,          s->month,
                           s->day,   s->hour,  s->minute, s->second,       s->boundaryLength};
    return true;
}
