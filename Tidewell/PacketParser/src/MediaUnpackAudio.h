// The RTP audio unpackers of the media-unpack engine: each RTP audio payload becomes one audio
// frame record, a media frame header listing the payload's codec frames followed by those
// frames, written into the audio buffer the engine's buffer request lends.
//
//   AAC ("mpeg4-generic", RFC 3640 AAC-hbr): the AU headers (13-bit size, 3-bit index) are read
//     by the AU unpacker RTPM4AUnpack and the access units listed one per frame;
//   AMR (RFC 4867 octet-aligned): the table of contents and speech bytes are rewritten into
//     storage-format frames (TOC byte, then the speech bits), one per entry;
//   G.711 mu-law and A-law, G.726 and the RTSP default audio type: the payload as one frame;
//   a payload that begins with the device's own frame header (the RTP view's extension flag) is
//     read through that header.
//
// Bounds: payloads come from the network. Every length and count is checked against the payload
// before a byte is read, and every frame against the buffer it is written into (the parser's
// audio block is 10,240 bytes while one TCP-interleaved packet can carry 65 KB): a frame that
// does not fit is refused with kMediaUnpackTooLarge and its buffer is handed back empty.
//
// Threads: like the engine, one context is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MediaUnpack.h"

// ---- The AU unpacker ---------------------------------------------------------------------------

inline constexpr std::uint32_t kRTPM4AUnpackVersion = 2;
inline constexpr std::uint32_t kRTPM4AUnpackMode = 3;  // the only mode: AAC-hbr
// Entries of the size list: the most units a frame header can list (its count is one byte).
// Packetizers put as many units in a packet as its size and their delay limit allow (a dozen
// or more small ones), so the list is bounded by what the frame can carry.
inline constexpr std::uint32_t kRTPM4AUnpackMaxUnits = 255;
inline constexpr int kRTPM4AUnpackShort = -2;    // payload too short or malformed
inline constexpr int kRTPM4AUnpackNoRoom = -3;   // the units do not fit the output
inline constexpr int kRTPM4AUnpackTooMany = -4;  // more units than the size list holds

// AU-header field lengths, in bits, of the only layout served.
inline constexpr std::uint32_t kRTPM4ASizeLength = 13;
inline constexpr std::uint32_t kRTPM4AIndexLength = 3;
inline constexpr std::uint32_t kRTPM4AIndexDeltaLength = 3;

struct RTPM4AUnpack {
    std::uint32_t mode;
    std::uint32_t inputLength;  // bytes left at input
    const std::uint8_t* input;  // advanced past what an unpack consumed
    std::uint8_t* output;       // advanced by what an unpack produced
    std::uint32_t outputRoom;   // bytes writable at output
    std::uint32_t sizeLength;
    std::uint32_t indexLength;
    std::uint32_t indexDeltaLength;
    std::uint32_t reserved;
};

struct RTPM4AUnpackCreateParams {
    std::uint32_t version;  // low 24 bits must be kRTPM4AUnpackVersion
    std::uint32_t mode;     // must be kRTPM4AUnpackMode
    const std::uint8_t* input;
    std::uint32_t inputLength;
};

// Flag bits of RTPM4AUnpackOptions.
inline constexpr std::uint32_t kRTPM4ASetInput = 1;      // input, inputLength
inline constexpr std::uint32_t kRTPM4ASetOutput = 2;     // output, outputRoom
inline constexpr std::uint32_t kRTPM4ACheckLengths = 4;  // the AU-header lengths must be 13, 3, 3, 0, 0

struct RTPM4AUnpackOptions {
    std::uint32_t version;
    std::uint32_t flags;
    std::uint32_t inputLength;
    const std::uint8_t* input;
    std::uint8_t* output;
    std::uint32_t outputRoom;
    std::int32_t sizeLength;
    std::int32_t indexLength;
    std::int32_t indexDeltaLength;
    std::int32_t ctsDeltaLength;
    std::int32_t dtsDeltaLength;
};

struct RTPM4AUnpackResult {
    std::uint32_t* sizes;  // caller's array of kRTPM4AUnpackMaxUnits entries
    std::uint32_t count;
    std::uint32_t total;     // bytes of all units
    std::uint32_t consumed;  // input bytes used
};

// 0; kMediaUnpackInvalidVersion for a version other than 2; -1 for another mode (nothing kept)
// or when memory is short.
int RTPM4AUnpack_Create(RTPM4AUnpack** out, const RTPM4AUnpackCreateParams* params);
// 0; kMediaUnpackInvalidVersion; -1 when kRTPM4ACheckLengths finds other lengths.
int RTPM4AUnpack_SetOptions(RTPM4AUnpack* unpack, const RTPM4AUnpackOptions* options);
// Splits the payload at input into its access units and copies them to output.
// The first two bytes give the AU-headers length in bits; it must be a whole number of 16-bit
// headers and lie inside the payload (at most 8 x (length - 2) bits). The units follow the
// headers back to back and must lie inside the payload too. Returns 0 with the result filled,
// kRTPM4AUnpackShort for a payload that breaks those rules, kRTPM4AUnpackTooMany for more than
// kRTPM4AUnpackMaxUnits headers, kRTPM4AUnpackNoRoom when the units exceed outputRoom; on
// failure the result's count, total and consumed are 0 and nothing is written.
int RTPM4AUnpack_Unpack(RTPM4AUnpack* unpack, RTPM4AUnpackResult* result);
// Frees it and clears the pointer; 0.
int RTPM4AUnpack_Destroy(RTPM4AUnpack** unpack);

// ---- Hooks of the engine -----------------------------------------------------------------------

// The audio path of the MPEG-4 hook: unpack types 7, 8, 10, 11, 12, 13, and any packet that
// carries the device's frame header. Returns 0; kMediaUnpackNoBuffer; kMediaUnpackTooLarge
// (the frame does not fit the buffer, or an AAC payload holds more units than a frame lists);
// kMediaUnpackNotMine (another unpack type, or a carried header the reader refuses); -1
// (0xFFFFFFFF) for a malformed AAC or AMR payload.
std::uint32_t AudioUnpack_InputPacket(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record);

// The AAC unpacker's create and destroy hooks (context->aacContext) and the configuration hook
// run by MediaUnpack_SetOption type 3 value 8 on the 288-byte AAC configuration.
std::uint32_t AACUnpack_CreateHook(MediaUnpackContext* context);
void AACUnpack_DestroyHook(MediaUnpackContext* context);
int AACUnpack_ConfigureHook(MediaUnpackContext* context);

// AMR frame size (TOC byte included) of frame types 0 to 7; 0 for any other type.
std::uint32_t AudioUnpack_AMRFrameSize(std::uint32_t frameType);
