// The MPEG-4 hook of the media-unpack engine: MPEG-4 Part 2 video carried in RTP (RFC 6416,
// "MP4V-ES", unpack type 6) and, through its audio path (MediaUnpackAudio.h), the RTP audio
// unpack types 7, 8, 10 to 13.
//
// Video: the RTP payloads of one picture (one RTP timestamp, ended by the marker bit) are
// gathered into one frame buffer behind a media frame header with codec 4 ("mp4v"), unless the
// packets carry the device's own header. The stream's configuration (visual object sequence,
// visual object and VOL headers, up to kMP4VMaxConfig bytes) is kept from the first frame that
// carries it and put in front of every later key frame that lacks it; each frame is classified
// by its VOP coding type; the device's status text in user data fills the header's I/O and
// motion states.
//
// Frame buffer layout: kMP4VFrontRoom bytes kept free, the frame header, the payload. To put
// the configuration in front of a frame, only the header moves down into the free bytes and the
// configuration fills the gap; the payload is never moved.
//
// Ownership: the hook's per-context state (MP4VUnpackState, with the MPEG-4 header reader) is
// made by the engine's MPEG-4 create hook and freed by its destroy hook. Threads: one context is
// used by one thread at a time; the hook table is process-wide (MediaUnpack.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "MP4VHeader.h"
#include "MediaUnpack.h"
#include "Tidewell.h"

// Free bytes in front of the frame header: room for the longest configuration kept.
inline constexpr std::uint32_t kMP4VFrontRoom = 100;
// The configuration is searched for within this many bytes of a frame's start.
inline constexpr std::uint32_t kMP4VMaxConfig = 100;
inline constexpr std::size_t kMP4VConfigArea = 104;
// A frame that needs a further buffer when capacity + provider offset reach this is dropped.
inline constexpr std::uint32_t kMP4VOverflowLimit = 5'000'001;
// A packet is appended only when the buffer keeps this many bytes spare behind it.
inline constexpr std::uint32_t kMP4VAppendSlack = 10;

// Field-mode callback: (context, field-coded flag, interlaced flag), before each video frame.
using MP4VFieldModeCallback = void (*)(void* context, std::uint8_t fieldCoded, std::uint8_t interlaced);

// The hook's state in an engine context (context->mp4vContext).
struct MP4VUnpackState {
    std::uint8_t frameOpen;     // 1 while no frame is being gathered
    std::uint8_t carried;       // the frame's packets begin with the device's header
    std::uint8_t configNeeded;  // no frame with a payload has been delivered yet
    std::uint8_t overflow;      // the frame is dropped; its remaining packets are refused
    std::uint8_t continued;     // the frame spilled into a further buffer
    std::uint32_t frameTimestamp;
    std::uint32_t headerOffset;  // where the frame header starts in the buffer
    std::uint32_t savedLength;
    std::uint8_t saved[kMP4VConfigArea];
    TMediaDataPacketInfo record;  // the frame header being written
    std::uint8_t fieldCoded;
    std::uint8_t interlaced;
    MP4VFieldModeCallback fieldModeCallback;
    void* fieldModeContext;
    MP4VUnpackReader* reader;
};

// Fills the engine's hook table with the MPEG-4 and audio hooks (packet hook
// RTPUnpack_InputPacket, the MPEG-4 state and AAC unpacker create and destroy hooks, the AAC
// configuration hook). Returns 0; repeated calls write the same values. -1 when another hook
// already holds one of the slots.
int MediaUnpack_RegisterMP4V();

// The packet hook: type 6 to the video path; a packet carrying the device's header and the
// audio types to the audio path; anything else kMediaUnpackNotMine.
std::uint32_t RTPUnpack_InputPacket(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record);

// The MPEG-4 create and destroy hooks: the state and its header reader (kind 1).
std::uint32_t MP4VUnpack_CreateHook(MediaUnpackContext* context);
void MP4VUnpack_DestroyHook(MediaUnpackContext* context);
// The state of a context; null without one.
MP4VUnpackState* MP4VUnpack_State(MediaUnpackContext* context);
// Sets the field-mode callback (null switches the user-data scan off).
void MP4VUnpack_SetFieldModeCallback(MediaUnpackContext* context, MP4VFieldModeCallback callback, void* user);

// The video path. Returns 0; kMediaUnpackNoBuffer; kMediaUnpackTooLarge (the picture does not
// fit: its buffer is handed back empty and its remaining packets are refused);
// kMediaUnpackNotMine without a state.
std::uint32_t MP4VUnpack_InputPacket(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record);
// Finishes and releases the gathered frame; 0, or -1 without a state.
int MP4VUnpack_FinishFrame(MediaUnpackContext* context);
// Classifies the frame (payload at payload, length bytes) by its VOP coding type into the
// state's record: I 0 (key frame), P 1, others 2. 0, or -1 when its headers cannot be read.
int MP4VUnpack_DetectFrameType(MediaUnpackContext* context, const std::uint8_t* payload, std::uint32_t length);
// Reads the device's status text (user data 00 00 01 B2 0A 03, then "A%d:%d;IO%d:%d;..." items)
// of the frame's first packet into the state's record.
void MP4VUnpack_ParseStatusText(MediaUnpackContext* context, const std::uint8_t* packet, std::uint32_t length);
// Sets the state's field-mode bytes from the interlace label in the frame's user data.
void MP4VUnpack_ScanFieldMode(MediaUnpackContext* context, const std::uint8_t* frame, std::uint32_t length);

// The header reader's steps: hands data to the reader (request kind 3 only; else -1) ...
inline constexpr std::uint32_t kMP4VFeedKind = 3;
int MP4VUnpack_FeedReader(MP4VUnpackReader* reader, std::uint32_t kind, const std::uint8_t* data, std::uint32_t length);
// ... reads the configuration when the input carries one and the picture header. Returns 2 for
// an intra picture, 3 for a predicted one, 4 for others, -1 when a header cannot be read (or no
// configuration has been seen yet).
int MP4VUnpack_ReadHeaders(MP4VUnpackReader* reader);
// Recomputes the picture reader's parameters from the layer (or the short-header format).
// 0, or -1 for a short-header source format outside 1 to 5.
int MP4VUnpack_UpdateGeometry(MP4VUnpackReader* reader);
