// The media-unpack engine: a procedural frame assembler that the MJPEG, Velk, Drox and MPEG-4
// depacketizers drive. Each depacketizer is a hook in a process-wide table; the engine offers
// every input to the hooks in a fixed order, and the hooks assemble frames in buffers lent by
// the buffer-request callback (a packet parser's getBuffer) and hand them on through the release
// callback (its onReleaseBuf).
//
// Threads: one context is used by one thread at a time (its parser's Worker thread). The hook
// table is process-wide; each slot is written once (the first registration wins, later ones of
// the same hook change nothing) with atomic stores, so parsers on several Worker threads may
// register and read it at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DroxUnpackState.h"
#include "VelkUnpackState.h"

namespace QNTR {
struct t_streamermedia_buffer;
}

// Results of the engine and its hooks.
inline constexpr std::uint32_t kMediaUnpackOk = 0;
inline constexpr std::uint32_t kMediaUnpackNoBuffer = 0x80030100;    // the buffer request gave none
inline constexpr std::uint32_t kMediaUnpackNotHandled = 0x80030101;  // no hook took the input
inline constexpr std::uint32_t kMediaUnpackBadInput = 0x80030102;    // bad packet kind or piece length
inline constexpr std::uint32_t kMediaUnpackTooLarge = 0x80030103;    // frame reaches the limit or does not fit
inline constexpr std::uint32_t kMediaUnpackNotMine = 0x80030104;     // a hook's answer: not my unpack type
inline constexpr std::uint32_t kMediaUnpackInvalidVersion = 0x80000005;
inline constexpr std::uint32_t kMediaUnpackOutOfMemory = 0x80000002;

// Creation options: the low 24 bits of version must be 7 (callers pass kMediaUnpackVersion).
inline constexpr std::uint32_t kMediaUnpackVersion = 0x2000007;
// A frame of this many bytes or more is refused.
inline constexpr std::uint32_t kMediaUnpackMaxFrame = 5'000'000;
// Change mask of the first I/O report.
inline constexpr std::uint32_t kMediaUnpackFirstIOMask = 0x3000F;

// Buffer request kinds and release modes.
inline constexpr std::uint32_t kMediaUnpackRequestAudio = 1;
inline constexpr std::uint32_t kMediaUnpackRequestVideo = 2;
inline constexpr std::uint32_t MEDIAUNPACKETRBM_CONTINUED = 0;  // buffer full, the frame continues
inline constexpr std::uint32_t kMediaUnpackReleaseComplete = 1;

// Unpack types.
enum MediaUnpackType : std::uint32_t {
    eMediaUnpack_ServerPush = 0,
    eMediaUnpack_VelkStream = 1,
    eMediaUnpack_VelkFrame = 2,
    eMediaUnpack_VelkG7221 = 3,
    eMediaUnpack_VelkG729A = 4,
    eMediaUnpack_Drox = 5,
    eMediaUnpack_MP4V = 6,
    eMediaUnpack_AMR = 7,
    eMediaUnpack_AAC = 8,
    eMediaUnpack_RTSPAudio = 10,
    eMediaUnpack_G726 = 11,
    eMediaUnpack_G711MuLaw = 12,
    eMediaUnpack_G711ALaw = 13,
};

struct MediaUnpackContext;

// Callbacks. Each is stored with a context pointer handed back as its first argument.
// Buffer request: (context, kind, in/out capacity, out offset); returns the buffer or null. The
// data area starts at buffer + offset and holds capacity bytes. A refusal that leaves a capacity
// above kMediaUnpackMaxFrame in *capacity means "too large".
using MediaUnpackGetBuffer = std::uint8_t* (*)(void* context, std::uint32_t kind, std::uint32_t* capacity,
                                               std::uint32_t* offset);
// Release: (context, length, buffer, lost-packet count, offset, mode).
using MediaUnpackReleaseBuffer = void (*)(void* context, std::uint32_t length, std::uint8_t* buffer, std::uint32_t lost,
                                          std::uint32_t offset, std::uint32_t mode);
using MediaUnpackAppText = void (*)(void* context, const char* text);
using MediaUnpackIOState = void (*)(void* context, std::uint32_t changeMask, std::uint32_t ioWord);
using MediaUnpackFlag = void (*)(void* context, std::uint32_t value);
using MediaUnpackExtension = void (*)(void* context, const std::uint8_t* data, std::uint32_t length);

// Hooks.
using MediaUnpackInputHook = std::uint32_t (*)(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record);
using MediaUnpackCreateHook = std::uint32_t (*)(MediaUnpackContext* context);
using MediaUnpackDestroyHook = void (*)(MediaUnpackContext* context);
// Initialises the AAC unpacker from the 288-byte configuration of option 3; 0 on success.
using MediaUnpackConfigureHook = int (*)(MediaUnpackContext* context);

inline constexpr std::size_t kMediaUnpackOption4Size = 104;
inline constexpr std::size_t kMediaUnpackAACConfigSize = 288;
inline constexpr std::size_t kMediaUnpackAMRConfigSize = 16;
inline constexpr std::size_t kMediaUnpackAudioParameterSize = 24;

// The context. Hooks read and write its fields directly. The frame under assembly:
//   frameBuffer is the data-area start (buffer + offset) of the current buffer, frameCapacity its
//   size and frameFill the bytes already in it (a hook that writes a frame header at the start
//   sets frameFill and frameLength to the header length); frameLength counts the whole frame over
//   every buffer it used; pieceCopied counts the bytes of the current input piece already taken.
struct MediaUnpackContext {
    std::uint32_t version;
    bool callerMemory;
    std::int64_t timeOrigin;  // 1970-01-01 00:00, seconds

    MediaUnpackGetBuffer getBuffer;
    void* getBufferContext;
    MediaUnpackReleaseBuffer releaseBuffer;
    void* releaseBufferContext;
    MediaUnpackAppText appText;
    void* appTextContext;
    MediaUnpackIOState ioState;
    void* ioStateContext;
    MediaUnpackFlag flag;
    void* flagContext;
    MediaUnpackExtension extension;
    void* extensionContext;

    std::uint32_t unpackType;
    std::uint32_t requestSize;  // capacity asked for per audio frame (types 3, 4, 7, 8)

    // Frame under assembly.
    std::uint8_t* frameBuffer;
    std::uint32_t frameCapacity;
    std::uint32_t frameFill;
    std::uint32_t frameLength;
    std::uint32_t pieceCopied;
    std::uint32_t lostPackets;
    std::uint8_t singleBuffer;  // the frame has not continued into another buffer

    // Sequence state, for the hooks.
    std::uint8_t sequenceStarted;
    std::uint16_t lastSequence;
    std::uint32_t lastSeconds;
    std::uint32_t lastMilliseconds;

    // Digital I/O.
    std::uint8_t ioFromCaller;  // option 1
    std::uint32_t digitalInputs;
    std::uint32_t digitalOutputs;
    std::uint8_t ioReportPending;
    std::uint32_t lastIOWord;

    std::uint8_t postProcessing;  // option 0
    std::uint8_t fieldMode;
    std::uint32_t fieldModeWord;

    std::uint8_t option4[kMediaUnpackOption4Size];
    std::uint8_t aacConfig[kMediaUnpackAACConfigSize];
    std::uint8_t amrConfig[kMediaUnpackAMRConfigSize];
    std::uint32_t amrWord;
    std::uint8_t audioParameters[kMediaUnpackAudioParameterSize];  // option 5

    // Sub-contexts of the MPEG-4 and AAC unpackers (their create hooks set them).
    void* mp4vContext;
    void* aacContext;
    // Stream state of the Drox and Velk hooks (zeroed by the reset).
    MediaUnpackDroxState drox;
    MediaUnpackVelkState velk;
    // State of the server-push hook (it creates it on first use; its destroy hook frees it).
    void* serverPushContext;
};

struct MediaUnpackCreateOptions {
    std::uint32_t version;   // kMediaUnpackVersion
    void* memory;            // optional: the context is placed here
    std::size_t memorySize;  // at least MediaUnpack_ContextSize() when memory is set
};

std::size_t MediaUnpack_ContextSize();

// 0, kMediaUnpackInvalidVersion (version, or caller memory too small), kMediaUnpackOutOfMemory,
// or a create hook's code.
std::uint32_t MediaUnpack_Create(MediaUnpackContext** context, const MediaUnpackCreateOptions* options);
// Hands a pending buffer back (length 0, mode 1), runs the destroy hooks, frees the context.
void MediaUnpack_Release(MediaUnpackContext* context);
// Drops a pending buffer the same way and clears the stream state for a new stream.
void MediaUnpack_Reset(MediaUnpackContext* context, std::uint32_t unpackType);

void MediaUnpack_SetGetBufferCallback(MediaUnpackContext* context, MediaUnpackGetBuffer callback, void* user);
void MediaUnpack_SetReleaseBufferCallback(MediaUnpackContext* context, MediaUnpackReleaseBuffer callback, void* user);
void MediaUnpack_SetAppTextCallback(MediaUnpackContext* context, MediaUnpackAppText callback, void* user);
void MediaUnpack_SetSizeCallback(MediaUnpackContext* context, MediaUnpackIOState callback, void* user);
void MediaUnpack_SetFlagCallback(MediaUnpackContext* context, MediaUnpackFlag callback, void* user);
void MediaUnpack_SetExtensionCallback(MediaUnpackContext* context, MediaUnpackExtension callback, void* user);

// Offer the input to the stream hooks (Velk stream, server push) or the packet hooks (Velk
// packet, Drox, MPEG-4). The first hook that does not answer kMediaUnpackNotMine gives the
// result; when none takes it, kMediaUnpackNotHandled.
std::uint32_t MediaUnpack_InputStream(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record);
std::uint32_t MediaUnpack_InputPacket(MediaUnpackContext* context, QNTR::t_streamermedia_buffer* record);

// 0 or -1 (see the option types in MediaUnpack.cpp).
int MediaUnpack_SetOption(MediaUnpackContext* context, std::uint32_t type, std::uint32_t value, const void* pointer);

// Hook registration: each slot takes the first hook registered for it; returns 0 when the slot
// holds the given hook afterwards, -1 when it already holds another one (or the hook is null).
// The server push hook keeps its state in serverPushContext; destroy (optional) frees it when a
// context is released.
int MediaUnpack_RegisterServerPush(MediaUnpackInputHook streamHook, MediaUnpackDestroyHook destroy = nullptr);
int MediaUnpack_RegisterVelk(MediaUnpackInputHook streamHook, MediaUnpackInputHook packetHook);
int MediaUnpack_RegisterDrox(MediaUnpackInputHook packetHook);
int MediaUnpack_RegisterMP4V(MediaUnpackInputHook packetHook, MediaUnpackCreateHook mp4vCreate,
                             MediaUnpackDestroyHook mp4vDestroy, MediaUnpackCreateHook aacCreate,
                             MediaUnpackDestroyHook aacDestroy, MediaUnpackConfigureHook aacConfigure);

// ---- Routines for the hooks ------------------------------------------------------------------

// Asks for a buffer of the given kind and makes it the current frame buffer (fill 0).
// kMediaUnpackNoBuffer, or kMediaUnpackTooLarge when the request was refused as too large.
std::uint32_t MediaUnpack_RequestBuffer(MediaUnpackContext* context, std::uint32_t kind);

// Appends the bytes source[pieceCopied, length) of the current input piece to the frame, taking
// a video buffer first when none is current. A full buffer is handed on (mode continued) and the
// next one asked for. Each buffer is written from its own fill, never past its capacity.
// Returns 0; kMediaUnpackTooLarge when the frame would reach kMediaUnpackMaxFrame (the pending
// buffer is released with length 0, mode 1, and the frame state cleared); kMediaUnpackNoBuffer
// (the frame state cleared); kMediaUnpackBadInput when length is below pieceCopied.
std::uint32_t MediaUnpack_AppendFrameData(MediaUnpackContext* context, std::uint32_t length,
                                          const std::uint8_t* source);
// Starts a new input piece (pieceCopied = 0).
inline void MediaUnpack_StartPiece(MediaUnpackContext* context) { context->pieceCopied = 0; }

// Hands the current buffer on complete (frameFill, buffer, lost count, 0, mode 1) and clears the
// frame state. Nothing happens without a current buffer.
void MediaUnpack_FlushFrame(MediaUnpackContext* context);

// Reports the I/O word (inputs | outputs << 16) when it changed or a first report is pending.
void MediaUnpack_ReportIOState(MediaUnpackContext* context);

// Reads the interlace label at text (*length readable characters): "Field Mode" sets the field
// mode, then one of "FM_PG Mode", "FL_PG Mode", "FM_IL Mode", "FL_IL Mode" (or a text starting
// "FE_PG") sets the mode word. Returns the text after what was read and lowers *length by it.
const char* MediaUnpack_ParseFieldMode(MediaUnpackContext* context, const char* text, std::uint32_t* length);
