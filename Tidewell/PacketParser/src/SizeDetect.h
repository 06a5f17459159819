// The size-detection handle: reads a video frame's picture size from its own bytes, for streams
// whose description does not tell it. A plain-function module that owns a bit-stream reader and
// dispatches by codec kind to one detector per codec (JPEG frame header, H.263 picture header,
// the kind-3 picture header, the MPEG-4 Part 2 video object layer, the H.264 sequence parameter
// set).
//
// Bounds: the handle reads only the input it was given with SizeDetect_SetInput; a detector that
// runs out of input fails.
#pragma once

#include "BitReader.h"

#include <cstddef>
#include <cstdint>

// Results. A marker bit that must be 1 but is 0 gives kSizeDetectMarkerError; callers treat it
// like any other failure.
inline constexpr int kSizeDetectOk = 0;
inline constexpr int kSizeDetectFailed = -1;
inline constexpr int kSizeDetectMarkerError = static_cast<int>(0x80010001u);

// The low 24 bits of a creation record's tag; callers pass kSizeDetectCallerTag.
inline constexpr std::uint32_t kSizeDetectTag = 1;
inline constexpr std::uint32_t kSizeDetectCallerTag = 0x2000001;

// Codec kinds.
inline constexpr std::uint32_t kSizeDetectJPEG = 1;
inline constexpr std::uint32_t kSizeDetectH263 = 2;
inline constexpr std::uint32_t kSizeDetectKind3 = 3;
inline constexpr std::uint32_t kSizeDetectMPEG4 = 4;
inline constexpr std::uint32_t kSizeDetectH264 = 5;

// The one input type: a buffer in memory.
inline constexpr std::uint32_t kSizeDetectInputMemory = 3;

// The largest H.264 sequence parameter set the handle keeps for comparison.
inline constexpr std::uint32_t kSizeDetectMaxSPS = 128;

struct SizeDetectCreateInfo {
    std::uint32_t tag;   // low 24 bits must be kSizeDetectTag
    std::uint32_t kind;  // kSizeDetect* kind
    void* memory;        // caller memory of SizeDetect_ContextSize bytes, or null
};

struct SizeDetectInput {
    std::uint32_t type;  // must be kSizeDetectInputMemory
    const std::uint8_t* data;
    std::uint32_t length;
};

struct SizeDetectFrameSize {
    std::int32_t width;
    std::int32_t height;
};

struct SizeDetectHandle {
    BitReader* reader;
    std::int32_t width;  // last detected size
    std::int32_t height;
    void* memoryToFree;  // own allocation, null in caller memory
    std::uint32_t externalMemory;
    std::uint32_t kind;
    const std::uint8_t* input;
    std::uint32_t inputLength;
    std::uint8_t cachedSPS[kSizeDetectMaxSPS];  // H.264: the SPS the size was last read from
    std::uint32_t cachedSPSLength;              // 0 while none
};

// Bytes of caller memory a handle of this kind needs (handle and reader); 0 for a record that
// SizeDetect_Create would refuse.
std::size_t SizeDetect_ContextSize(const SizeDetectCreateInfo* info);
int SizeDetect_Create(SizeDetectHandle** out, const SizeDetectCreateInfo* info);
// Frees reader and handle (unless in caller memory); clears *handle.
int SizeDetect_Destroy(SizeDetectHandle** handle);
// Points handle and reader at the input buffer; the buffer must outlive the next
// SizeDetect_GetFrameSize.
int SizeDetect_SetInput(SizeDetectHandle* handle, const SizeDetectInput* input);
// Runs the detector of the handle's kind on the input and copies the handle's size out.
int SizeDetect_GetFrameSize(SizeDetectHandle* handle, SizeDetectFrameSize* size);

// The detectors. Each takes the handle's primed reader positioned at the start of the payload,
// stores width and height in the handle and returns 0, or returns -1 (or kSizeDetectMarkerError).
// JPEG: the baseline frame header (SOF0) after the segments before it. Needs a stuffed reader.
int SizeDetect_JPEG(BitReader* reader, SizeDetectHandle* handle);
// H.263: the source format of the picture header.
int SizeDetect_H263(BitReader* reader, SizeDetectHandle* handle);
// The kind-3 picture header's size code. May succeed without a size (code 0): the handle then
// keeps its previous size.
int SizeDetect_Kind3(BitReader* reader, SizeDetectHandle* handle);
// MPEG-4 Part 2: the video object layer header.
int SizeDetect_MP4V(BitReader* reader, SizeDetectHandle* handle);
// H.264: the sequence parameter set of an access unit (SPS, then PPS). Reads the handle's input
// bytes directly. A repeated SPS costs one comparison with the kept copy.
int SizeDetect_H264(SizeDetectHandle* handle);
