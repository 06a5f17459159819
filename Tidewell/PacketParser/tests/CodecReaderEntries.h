// The entries through which the libFuzzer targets and the bounded random-input test drive the
// codec readers: each runs a family of readers over one input and aborts when a reader breaks
// one of its promises (a size that is not positive, an answer that changes when the same input
// is read again). Memory errors are left to AddressSanitizer.
#pragma once

#include "BEBitReader.h"
#include "BitReader.h"
#include "MP4VHeader.h"
#include "SPSReader.h"
#include "SizeDetect.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace codecentries {

inline void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Runs one detector kind over the input; with caller memory when `callerMemory` is set.
// Returns the result and the size.
inline int detectOnce(SizeDetectHandle* handle, std::span<const std::uint8_t> data, SizeDetectFrameSize* size) {
    const SizeDetectInput input{kSizeDetectInputMemory, data.data(), static_cast<std::uint32_t>(data.size())};
    require(SizeDetect_SetInput(handle, &input) == kSizeDetectOk);
    return SizeDetect_GetFrameSize(handle, size);
}

// The H.264 and HEVC sequence parameter set readers, and the frame-size detector's H.264 path
// read twice with one handle (the second read may be answered from the kept SPS and must agree).
inline void runSPSReaders(std::span<const std::uint8_t> data) {
    std::int32_t w = 0;
    std::int32_t h = 0;
    if (H264SPS_GetPictureSize(data, &w, &h) == kSPSOk) {
        require(w > 0 && h > 0);
    }
    if (HEVCSPS_GetPictureSize(data, &w, &h) == kSPSOk) {
        require(w > 0 && h > 0);
    }
    if (H264SPS_Parse(data, &w, &h) == kSPSOk) {
        require(w > 0 && h > 0);
    }
    if (HEVCSPS_Parse(data, &w, &h) == kSPSOk) {
        require(w > 0 && h > 0);
    }
    SizeDetectHandle* handle = nullptr;
    const SizeDetectCreateInfo info{kSizeDetectCallerTag, kSizeDetectH264, nullptr};
    require(SizeDetect_Create(&handle, &info) == kSizeDetectOk);
    SizeDetectFrameSize first{};
    SizeDetectFrameSize second{};
    const int r1 = detectOnce(handle, data, &first);
    const int r2 = detectOnce(handle, data, &second);
    require(r1 == r2);
    if (r1 == kSizeDetectOk) {
        require(first.width > 0 && first.height > 0);
        require(first.width == second.width && first.height == second.height);
    }
    SizeDetect_Destroy(&handle);
}

// One detector kind (6 is one the handle does not know); inputs of odd length use caller memory
// for the handle.
inline void runSizeDetector(std::span<const std::uint8_t> data, std::uint32_t kind) {
    const bool callerMemory = data.size() % 2 == 1;
    SizeDetectCreateInfo info{kSizeDetectCallerTag, kind, nullptr};
    std::vector<std::uint8_t> memory;
    if (callerMemory) {
        memory.resize(SizeDetect_ContextSize(&info));
        info.memory = memory.data();
    }
    SizeDetectHandle* handle = nullptr;
    require(SizeDetect_Create(&handle, &info) == kSizeDetectOk);
    SizeDetectFrameSize size{};
    const int result = detectOnce(handle, data, &size);
    require(result == kSizeDetectOk || result == kSizeDetectFailed);
    require(kind <= 5 || result == kSizeDetectFailed);
    SizeDetect_Destroy(&handle);
}

// Every detector kind.
inline void runSizeDetectors(std::span<const std::uint8_t> data) {
    for (std::uint32_t kind = 1; kind <= 6; ++kind) {
        runSizeDetector(data, kind);
    }
}

// The MPEG-4 video header reader the way the depacketizer uses it on a key frame, and the
// short-header picture reader on its own.
inline void runMP4VReaders(std::span<const std::uint8_t> data) {
    const MP4VUnpackCreateInfo info{kSizeDetectCallerTag, 0, nullptr};
    MP4VUnpackReader* c = nullptr;
    require(MP4VUnpack_CreateReader(&c, &info) == kMP4VOk);
    const auto length = static_cast<std::uint32_t>(data.size());
    BitReader_Feed(c->reader, data.data(), length);
    BitReader_Prime(c->reader);
    if (MP4VHeader_ReadSequence(c->reader, c->sequence) == kMP4VOk &&
        MP4VHeader_ReadLayer(c->reader, c->layer) == kMP4VOk && !c->layer->shortHeader) {
        require(c->layer->width > 0 && c->layer->height > 0);
        c->picture->timeIncrementBits = c->layer->timeIncrementBits;
        c->picture->quantPrecision = c->layer->quantPrecision;
        if (MP4VHeader_FindPicture(c->reader) == kMP4VOk && MP4VHeader_ReadGroup(c->reader, c->groupFlag) == kMP4VOk &&
            MP4VHeader_ReadPicture(c->reader, c->picture) == kMP4VOk && c->picture->present) {
            require(c->picture->vopCodingType <= 2);
        }
    }
    BitReader_Feed(c->reader, data.data(), length);
    BitReader_Prime(c->reader);
    if (MP4VHeader_ReadShortHeader(c->reader, c->shortHeader) == kMP4VOk) {
        require(c->shortHeader->sourceFormat >= 1 && c->shortHeader->sourceFormat <= 5);
    }
    BitReader_Feed(c->reader, data.data(), length);
    BitReader_Prime(c->reader);
    MP4VHeader_IsSequenceStart(c->reader);
    MP4VHeader_NextStartCode(c->reader);
    MP4VHeader_SkipUserData(c->reader);
    MP4VUnpack_DestroyReader(&c);
}

// The bit readers driven by a script: the first bytes choose operations, the rest is the input.
inline void runBitReaders(std::span<const std::uint8_t> data) {
    const std::size_t scriptLength = data.empty() ? 0 : std::min<std::size_t>(data[0] % 32, data.size() - 1);
    const std::span<const std::uint8_t> script = data.subspan(data.empty() ? 0 : 1, scriptLength);
    const std::span<const std::uint8_t> input = data.subspan(data.empty() ? 0 : 1 + scriptLength);
    const auto length = static_cast<std::uint32_t>(input.size());
    for (const std::uint32_t mode : {kBitReaderLinearStuffed, kBitReaderLinear}) {
        BitReaderCreateInfo info{};
        info.tag = kBitReaderTag;
        info.mode = mode;
        BitReader* r = nullptr;
        require(BitReader_Create(&r, &info) == kBitReaderOk);
        BitReader_Feed(r, input.data(), length);
        BitReader_Prime(r);
        for (const std::uint8_t op : script) {
            std::uint32_t window = 0;
            std::uint8_t bytes[8];
            const std::uint32_t n = op >> 3;
            switch (op & 7) {
            case 0:
                BitReader_SkipBits(r, n);
                break;
            case 1:
                BitReader_SkipBytes(r, n);
                break;
            case 2:
                BitReader_GetBits(r, n, &window);
                break;
            case 3:
                BitReader_ByteAlign(r);
                break;
            case 4:
                BitReader_ReadBytes(r, bytes, n % 8);
                break;
            default:
                BitReader_PeekBits(r);
                BitReader_PeekStartWord(r);
                BitReader_PeekFilled(r);
                break;
            }
            require(r->consumed <= length);
        }
        BitReader_Destroy(&r);
    }
    BEBitReader be{};
    BEBitReader_Init(&be, input.data(), script.empty() ? 0 : script[0] % 8, length);
    for (const std::uint8_t op : script) {
        if (BEBitReader_Skip(&be, op % 32) != 0) {
            break;
        }
        BEBitReader_Peek(&be);
    }
}

}  // namespace codecentries
