// The server-push hook of the media-unpack engine (unpack type 0): cuts JPEG pictures out of a
// multipart/x-mixed-replace HTTP body (RFC 2046 section 5.1 framing, one picture per part) that
// arrives in chunks of any size, reads the maker's time and status segments of each picture and
// writes the media frame header in front of it.
//
// The machine works byte by byte through its states and keeps everything it needs across chunks
// in the context's serverPushContext. It finds the parts by their boundary when the body's
// headers name one ("boundary="), else by the pictures' SOI marker (FF D8); a picture ends after
// the part's Content-Length bytes or, without a length, at its EOI marker (FF D9).
//
// Threads: as the engine, one context is fed by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MediaUnpack.h"

// Limits.
inline constexpr std::size_t kServerPushMarkerBuffer = 4156;   // JPEG header bytes from SOI to SOS
inline constexpr std::size_t kServerPushBoundaryMax = 256;     // a boundary this long or longer is not used
inline constexpr std::size_t kServerPushPartHeadersMax = 128;  // part headers this long or longer give no length
inline constexpr std::size_t kServerPushDeviceHeaderMax = 1023;
inline constexpr std::size_t kServerPushTextMax = 63;
inline constexpr std::size_t kServerPushMakerSegmentMax = 1104;

// The engine's stream hook: serves unpack type 0 only (kMediaUnpackNotMine otherwise). Consumes
// record->payload[0, payloadLength). 0; kMediaUnpackNoBuffer when no buffer was lent, or
// kMediaUnpackTooLarge for a picture of 5,000,000 bytes or more (the part is dropped then and
// the machine waits for the next one); kMediaUnpackOutOfMemory when its state cannot be made.
std::uint32_t ServerPush_Input(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record);
// Frees the hook's state of a context (the engine calls it on release).
void ServerPush_Destroy(MediaUnpackContext* context);
// Registers the hook and its destroy hook with the engine; 0 or -1 as the engine's registration.
int ServerPush_Register();

// What the machine read from the last pictures, for tests and the parser.
struct ServerPushInfo {
    std::uint32_t state;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t milliseconds;  // of the last picture with the maker's time segment
    std::uint32_t year, month, day, hour, minute, second;
    std::size_t boundaryLength;
};
// false when the context has no server-push state yet.
bool ServerPush_GetInfo(const MediaUnpackContext* context, ServerPushInfo* info);
