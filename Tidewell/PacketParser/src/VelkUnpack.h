// The Velk unpackers: the media-unpack engine's hooks for the Velk video stream (unpack types 1
// and 2) and the Velk audio packets (types 3 and 4).
//
// Video: an H.263-like stream whose picture headers carry the device's date, time, frame
// counter, I/O states, motion windows and an application text. VelkUnpack_InputStream cuts it
// into pictures at the picture start codes (00 00 80..83) and at 00 00 FC (end of pictures),
// across chunk boundaries, and puts a media frame header ("h263") in front of each picture.
// Audio: VelkUnpack_InputPacket groups four G.722.1 (type 3) or G.729A (type 4) packets into
// one audio frame; a gap in the packet numbers ends a group early.
//
// Input contract (PacketParserVelkComponent hands the streamer's record on unchanged):
//   record->payload, record->payloadLength: the chunk (stream mode, type 1: any length, the
//     first one may start with the HTTP response header) or the packet's payload (frame mode
//     and audio: at most kVelkPayloadCapacity bytes; a longer one is refused);
//   record->rtp (frame mode and audio only, else unused): the media socket's information block:
//     rtp->sequence      the packet's 16-bit number (header bytes 6-7),
//     rtp->seconds       its time in seconds since 1970 (from the packet header's date, taken
//                        as local standard time),
//     rtp->milliseconds  its milliseconds,
//     rtp->marker        its key-frame flag (not used here).
//
// Threads: as the engine, one context on one thread at a time.
#pragma once

#include "MediaUnpack.h"

#include <cstddef>
#include <cstdint>

// Largest payload of one media-socket packet (a 1,608-byte packet area less its 8-byte header).
inline constexpr std::uint32_t kVelkPayloadCapacity = 1600;
// Bytes a picture header needs from the start code's third byte on before it is read.
inline constexpr std::uint32_t kVelkHeaderMinimum = 35;

// A decoded picture header.
struct VelkPictureHeader {
    std::uint32_t year, month, day, hour, minute, second;  // calendar fields, decoded
    std::uint32_t frameCounter;
    std::uint32_t digitalOutput;
    std::uint32_t digitalInput;
    std::uint32_t frameType;  // 0 key frame
    std::uint32_t sizeCode;
    struct Window {
        std::uint8_t present, triggered, level;
        std::uint16_t coordinates[4];
    } windows[3];
    std::uint8_t stateV;
    char text[kVelkTextMax + 1];
    std::uint32_t bits;  // header bits read, start code's third byte on
};

// Puts both hooks into the engine's table; 0 (repeats change nothing).
int VelkUnpack_Register();

std::uint32_t VelkUnpack_InputStream(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record);
std::uint32_t VelkUnpack_InputPacket(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record);

// Reads a picture header from bytes[0, length), bytes[0] being the start code's third byte.
// 0, or -1 when fewer than kVelkHeaderMinimum bytes are given, the header runs past them, or its
// text is longer than 16 characters.
int VelkUnpack_ParsePictureHeader(const std::uint8_t* bytes, std::size_t length, VelkPictureHeader* header);

// Index of the first picture start code (00 00 80..83) in bytes[0, length); length when none.
std::size_t VelkUnpack_FindPictureStart(const std::uint8_t* bytes, std::size_t length);
// Index of the first picture start code or 00 00 FC; length when none.
std::size_t VelkUnpack_FindNextCode(const std::uint8_t* bytes, std::size_t length);

// The phone's standard-time offset east of UTC in seconds (daylight saving not included).
std::int64_t VelkUnpack_StandardOffset();
