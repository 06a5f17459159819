// Tidewell: the streaming library's flat function API. One instance per process, one connection
// per stream; whole media frames and status codes come back through callbacks.
#pragma once

#include <cstdint>

// Media type values of TMediaDataPacketInfo::mediaType; the same bits serve as codec masks.
// Values up to 254 count as video wherever the library decides between video and audio.
inline constexpr std::uint32_t kTidewellMediaJPEG = 0x1;
inline constexpr std::uint32_t kTidewellMediaH263 = 0x2;
inline constexpr std::uint32_t kTidewellMediaMPEG4 = 0x4;
inline constexpr std::uint32_t kTidewellMediaH264 = 0x8;
inline constexpr std::uint32_t kTidewellMediaH265 = 0x10;
inline constexpr std::uint32_t kTidewellMediaVideoPlaceholder = 0xFF;
inline constexpr std::uint32_t kTidewellMediaG7221 = 0x100;
inline constexpr std::uint32_t kTidewellMediaG729A = 0x200;
inline constexpr std::uint32_t kTidewellMediaAAC = 0x400;
inline constexpr std::uint32_t kTidewellMediaAMR = 0x800;
inline constexpr std::uint32_t kTidewellMediaAMRStorage = 0x1000;  // AMR in storage-frame form
inline constexpr std::uint32_t kTidewellMediaG711MuLaw = 0x2000;
inline constexpr std::uint32_t kTidewellMediaG711ALaw = 0x4000;
inline constexpr std::uint32_t kTidewellMediaG726 = 0x8000;
inline constexpr std::uint32_t kTidewellMediaAudioPlaceholder = 0xFF00;
inline constexpr std::uint32_t kTidewellMediaMetadata = 0x20000;

// Size of a frame record, as stored in its recordSize field.
inline constexpr std::uint32_t kTidewellMediaPacketInfoSize = 248;

struct TMediaDataPacketInfo;

// The pair of functions that add and drop a reference to the block holding a delivered frame.
// Each takes the frame record's address as its handle and returns 0 or an error code.
struct t_MediaRefTable {
    std::intptr_t (*addRef)(TMediaDataPacketInfo* info);
    std::intptr_t (*release)(TMediaDataPacketInfo* info);
};

// State of one of the device's three motion-detection windows.
struct TMediaMotionWindow {
    std::uint8_t present;
    std::uint8_t triggered;
    std::uint8_t level;
};

// Audio frames reuse the first window coordinates for the codec parameter of the frame header.
struct TMediaCodecParameter {
    std::uint32_t value;  // 24-bit value
    std::uint8_t flag;
};

// One whole frame as the media callback sees it. The record and everything it points at
// belong to the library and are valid only during the callback; a receiver copies what it keeps
// (or takes a reference through refTable).
struct TMediaDataPacketInfo {
    std::uint8_t* data;            // media frame header, then the payload
    std::uint32_t headerLength;    // bytes of frame header at data
    std::uint32_t payloadLength;   // bytes of payload after the header
    std::uint32_t mediaType;       // kTidewellMedia*
    std::uint32_t frameCount;      // audio: frames in the payload; video: 1
    std::uint32_t frameType;       // video: 0 for a key frame
    std::uint32_t seconds;
    std::uint32_t milliseconds;
    std::uint8_t fixedFrameSize;   // audio: every frame of the payload has the same size
    std::uint32_t sampleRate;
    std::uint8_t channels;
    std::uint32_t digitalInputs;
    std::uint32_t digitalOutputs;
    TMediaMotionWindow motionWindows[3];
    union {
        std::uint16_t windowCoordinates[3][4];
        TMediaCodecParameter codecParameter;  // audio frames only
    };
    std::uint8_t localTime;        // 1 once seconds hold local time
    std::uint8_t stateA;
    std::uint8_t stateV;
    std::uint8_t* extension;       // the frame's extension block, null when there is none
    std::uint32_t extensionLength;
    std::uint32_t recordSize;      // kTidewellMediaPacketInfoSize
    t_MediaRefTable* refTable;
    std::uint32_t width;           // pixels, 0 while not yet determined
    std::uint32_t height;
    std::uint8_t deviceTimeZone;   // 1 when converted with the device's own time zone
    std::int64_t dstOffset;        // -3600 during daylight saving time, else 0
    std::int64_t timeZoneOffset;   // seconds east of UTC
    std::uint32_t utcSeconds;
    std::uint32_t tag0Word;
    std::uint8_t tag16Present;
    std::uint16_t tag16Values[6];
    std::uint32_t tag24Word;
    TMediaMotionWindow* windows;   // points at motionWindows of this record
    std::uint8_t* tlv;             // extension items of the frame header
    std::uint32_t tlvLength;
    std::uint8_t tag1Bit;
    std::uint8_t extRecordCount;
    std::uint8_t* extRecords;      // extRecordCount records of 20 bytes
    std::uint8_t reserved[32];     // pads the record to its fixed size; always zero
};

static_assert(sizeof(TMediaDataPacketInfo) == kTidewellMediaPacketInfoSize,
              "the frame record has a fixed size");

#ifdef __cplusplus
extern "C" {
#endif

// The library's one log function: level (2 error, 3 notice, 4 streamer event, 5 information),
// source file, line, printf format and arguments. It forwards to the installed log hook and
// drops the message while none is installed.
void Tidewell_PrintMessage(int level, const char* sourceFile, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#ifdef __cplusplus
}
#endif
