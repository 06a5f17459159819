// The media frame header that starts every delivered frame, and the TLV extension items carried
// in it: the reader that fills a TMediaDataPacketInfo from header bytes (with the time-zone
// fix-up), the TLV walk, and the writer used by the parsers that build frames themselves.
//
// Header layout (multi-byte fields big-endian):
//   0-3   total length: bytes that follow this field (header bytes 4 onward plus payload)
//   4-7   four-character media code ("h264", "PCMU", ...)
//   8     frame type (bits 7-4), digital inputs 0-3 (bits 3-0)
//   9     check byte
//   10-12 digital outputs, local-time flag, stateA, extended inputs, time zone, extension flag
//   13-16 seconds, 17-18 milliseconds
//   19    number of extra 4-byte words after byte 19: the audio area (frame size table, rate and
//         codec-parameter blocks) or the video area (motion-window bit string, stateV, TLV items)
//
// Every reader takes the number of bytes it may read and never reads past them: a header whose
// fields point outside those bytes is refused (-1), a malformed TLV item ends the walk quietly.
// Writers take the capacity of the memory they write into and refuse a header that would not fit.
// None of these functions allocates, logs or keeps state; they may run on any thread as long as
// no two of them work on the same record or header at the same time.
#pragma once

#include "Tidewell.h"

#include <cstddef>
#include <cstdint>

// Results.
inline constexpr int kDataPacketOk = 0;
inline constexpr int kDataPacketFailed = -1;
inline constexpr std::uint32_t kDataPacketInvalidArgument = 0x80000003u;

// Sizes and limits of the header.
inline constexpr std::size_t kDataPacketFixedSize = 20;                // bytes 0 to 19
inline constexpr std::size_t kDataPacketMaxHeaderSize = 20 + 4 * 255;  // byte 19 at most 255
inline constexpr std::uint32_t kDataPacketMaxAudioFrames = 255;        // byte 21 holds the count
inline constexpr std::size_t kDataPacketExtRecordSize = 20;            // TMediaExtRecord
inline constexpr std::size_t kDataPacketMaxExtRecords = 255;           // a tag-20 count is 8-bit

// Tags of the header's extension items.
inline constexpr std::uint32_t kDataPacketTagBits = 0;         // bit field -> tag0Word
inline constexpr std::uint32_t kDataPacketTagBit = 1;          // bit -> tag1Bit
inline constexpr std::uint32_t kDataPacketTagValues = 16;      // six 16-bit values
inline constexpr std::uint32_t kDataPacketTagWindows = 17;     // motion windows
inline constexpr std::uint32_t kDataPacketTagOutputs = 18;     // digital output mask
inline constexpr std::uint32_t kDataPacketTagExtRecords = 20;  // extension records
inline constexpr std::uint32_t kDataPacketTagFlag = 24;        // bit 7 -> tag24Word

// One extension record as copied out of a tag-20 item (the frame record's extRecords points at
// an array of them).
struct TMediaExtRecord {
    std::uint8_t identifier;
    std::uint8_t valid;  // always 1
    std::uint8_t flag;
    std::uint8_t value;  // 7-bit
    std::uint16_t values[8];
};
static_assert(sizeof(TMediaExtRecord) == kDataPacketExtRecordSize, "extension records are 20 bytes");

// Time-zone handling of DataPacket_ParseExtension: Local uses the header's time zone only when
// a receiver already filled it in (byte 12 bit 2) and otherwise writes the phone's; Device uses
// the header's time zone whenever it carries one.
enum class DataPacketTimeZoneMode { Local, Device };

// The phone's time zone now: its offset east of UTC, the standard-time part of it (daylight
// saving left out) and whether daylight saving is in force. A changed TZ counts at once (as does
// a zone that tzset() changed); a zone file replaced while TZ stays the same, within a minute.
struct DataPacketPhoneZone {
    std::int64_t utcOffset = 0;
    std::int64_t standardOffset = 0;
    bool daylightSaving = false;
};
DataPacketPhoneZone DataPacket_PhoneZone();

// ---- Readers ---------------------------------------------------------------------------------

// Reads the header at info->data (available bytes readable there) into the record after
// clearing its fields from headerLength to stateV. Returns 0 or -1.
int DataPacket_Parse(TMediaDataPacketInfo* info, std::size_t available);

// Reads the header at info->data into the record without clearing it first.
// Refuses (-1): no record or data; fewer than 20 available bytes; a total length of 0 or one
// shorter than the header's extra words; a header longer than available; an unknown media code;
// an audio area or video bit string that runs past the header end.
// Seconds marked as UTC (byte 10 bit 5 clear) get the phone's standard-time offset added.
// For video with byte 12 bit 3 set, *tlv and *tlvLength (both optional) receive the header's
// extension items: from the byte after the one holding stateV to the header end, leading zero
// bytes skipped; null and 0 when there are none. The header is modified in one case: the rate
// bytes of AMR audio ("GAMR", "SAMR") are rewritten to 8000 before they are read.
int DataPacket_ParseHeader(TMediaDataPacketInfo* info, std::size_t available, std::uint8_t** tlv,
                           std::uint32_t* tlvLength);

// Reads the header (DataPacket_ParseHeader), then fills the record's extended fields: time zone
// (writing the phone's time zone into header bytes 11 and 12 when the header's is not used),
// utcSeconds, and for video with byte 12 bit 3 the extension items (tags 0, 1, 16, 17, 18, 24).
// The extended fields (deviceTimeZone onward) are cleared first. A record whose recordSize is
// below 248 is worked on in a zeroed full-size copy, of which the first recordSize bytes are
// copied back. Returns 0, or -1 when the header is refused or a video header announces
// extension items and has none.
int DataPacket_ParseExtension(TMediaDataPacketInfo* info, std::size_t available, DataPacketTimeZoneMode mode);
int DataPacket_ParseExtensionLocal(TMediaDataPacketInfo* info, std::size_t available);
int DataPacket_ParseExtensionRemote(TMediaDataPacketInfo* info, std::size_t available);

// One decoded TLV item. value points at length bytes; for the one-byte and 0xC0 forms it points
// at `synthesized`, inside the item itself, so an item is only valid during the visitor call.
struct DataPacket_TLVItem {
    std::uint32_t tag;
    std::uint32_t length;    // value bytes
    std::uint8_t bitOffset;  // where the value's bits start in its first byte
    std::uint32_t size;      // bytes the item takes in the walked buffer (at least 1)
    const std::uint8_t* value;
    std::uint8_t synthesized;
};

// A visitor returns non-zero to stop the walk.
using DataPacket_TLVVisitor = int (*)(const DataPacket_TLVItem& item, void* context);

// Decodes items from bytes[0, length) and hands each to the visitor. A truncated tag or length
// number, or a length or value beyond the remaining bytes, ends the walk. Always returns 0.
int DataPacket_WalkTLV(const std::uint8_t* bytes, std::size_t length, DataPacket_TLVVisitor visitor, void* context);

// Number of extension records in the first tag-20 item of a video header (length readable
// bytes at header): 0 when byte 19 is 0, when there is no such item, or when the item's entries
// do not fit it. Returns 0 or kDataPacketInvalidArgument (null header or count).
std::uint32_t DataPacket_CountExtRecords(const std::uint8_t* header, std::size_t length, std::uint32_t* count);

// Copies the extension records of the first tag-20 item of the header at info->data
// (info->headerLength readable bytes, as left by the reader) into destination, at most
// capacity / 20 of them, and points info->extRecords at destination with extRecordCount = the
// number copied. Headers of other than the video codes are left alone. Returns 0, or
// kDataPacketInvalidArgument when the record, its data or its header length is missing.
std::uint32_t DataPacket_GetExtRecords(TMediaDataPacketInfo* info, std::uint8_t* destination, std::size_t capacity);

// ---- Writers ---------------------------------------------------------------------------------
// A frame is written in this order: DataPacket_WriteHeader, for video DataPacket_WriteVideoBits
// (and DataPacket_WriteExtension for extension items), then DataPacket_SetFrameSize for each
// frame, which completes the total length.

// Writes the fixed part and the zeroed extra words for info->mediaType at info->data (capacity
// writable bytes) and sets headerLength. Audio also gets its flags, frame count, rate block
// (when sampleRate and channels are set) and, for G.726, the codec-parameter block.
// Refuses (-1): no record or data; media types 16 (H.265) and 0x20000 (metadata) and every type
// not in the code table; audio with only one of sampleRate and channels set, or with a frame
// count of 0 or above 255; a header longer than capacity.
int DataPacket_WriteHeader(TMediaDataPacketInfo* info, std::size_t capacity);

// Records one frame's size in a written header. Audio: index 0 writes the frame type, restarts
// payloadLength and writes the size at bytes 22-23; later indexes write their size when sizes are
// not fixed; every size adds to payloadLength; the last index writes the total length.
// Video: frame type, payloadLength = size and the total length. Returns -1 for other media
// types, for an index at or beyond the header's frame count, or without a written header.
int DataPacket_SetFrameSize(TMediaDataPacketInfo* info, std::uint32_t index, std::uint32_t size);

// Writes the video bit string (three windows, stateV) from byte 20 of a written video header.
// Returns -1 when it does not fit the header's extra words.
int DataPacket_WriteVideoBits(TMediaDataPacketInfo* info);

// Appends extension items (tlv, tlvLength) to a written video header after its bit string, sets
// byte 12 bit 3, zero-pads to a 4-byte boundary and updates byte 19, headerLength and (when
// already written) the total length. Refuses (-1) an empty TLV, one starting with a zero byte
// (the reader skips leading zero bytes), a non-video header, and a header that would exceed
// capacity or 1040 bytes.
int DataPacket_WriteExtension(TMediaDataPacketInfo* info, std::size_t capacity, const std::uint8_t* tlv,
                              std::size_t tlvLength);

// Writes one TLV item (BER tag, BER length with the fewest bytes, value) at destination.
// Returns the bytes written, or 0 when they exceed capacity or value is null with a length.
std::size_t DataPacket_WriteTLVItem(std::uint8_t* destination, std::size_t capacity, std::uint32_t tag,
                                    const std::uint8_t* value, std::size_t length);

// Copies a source header's check byte and time-zone bits (byte 11 bits 4-0, byte 12 bits 7-4
// and 2) into the record's header. Returns kDataPacketInvalidArgument when the record, its data
// or the source is missing or either header is 12 bytes or shorter.
std::uint32_t DataPacket_CopyTimeZone(TMediaDataPacketInfo* info, const std::uint8_t* source, std::size_t sourceLength);

// Sets byte 9 to the exclusive OR of header byte 16 and the frame bytes just before, at and after
// the frame's middle (headerLength + payloadLength / 2). Only bytes below both
// headerLength + payloadLength and available (readable bytes at data) are used.
void DataPacket_SetCheckByte(TMediaDataPacketInfo* info, std::size_t available);
