/*
 * Finds a video frame's picture size in the frame's own bytes. A handle owns one bit reader;
 * SizeDetect_SetInput points both at the same buffer, and SizeDetect_GetFrameSize then primes the
 * reader, runs the detector of the handle's kind and copies out the size found in the handle. The
 * H.264 detector does not go through the reader: it scans the raw input bytes itself. It also
 * keeps a copy of the last parsed sequence parameter set, and the handle's width and height must
 * stay paired with that copy.
 */
#include "SizeDetect.h"

#include "SPSReader.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>

namespace {

// The size query and the creation both build their reader record here, so the bytes reported and
// the bytes used rest on the same settings. Only the JPEG kind gets the stuffed mode.
BitReaderCreateInfo readerRecord(std::uint32_t kind, void* memory) {
    BitReaderCreateInfo info{};
    info.tag = kBitReaderTag;
    info.ringSize = 0;
    info.maxRefills = 1;
    info.mode = kind == kSizeDetectJPEG ? kBitReaderLinearStuffed : kBitReaderLinear;
    info.memory = memory;
    return info;
}

bool validRecord(const SizeDetectCreateInfo* info) {
    return info != nullptr && (info->tag & 0xFFFFFFu) == kSizeDetectTag;
}

// A length of 0 marks the copy as absent, so the next parameter set is parsed in full instead of
// compared.
void forgetSPS(SizeDetectHandle* handle) { handle->cachedSPSLength = 0; }

}  // namespace

std::size_t SizeDetect_ContextSize(const SizeDetectCreateInfo* info) {
    if (!validRecord(info)) {
        return 0;
    }
    const BitReaderCreateInfo reader = readerRecord(info->kind, nullptr);
    // The extra alignof - 1 bytes are the worst-case padding std::align may use: with an alignment
    // of 8, memory that starts one byte past a multiple of 8 loses 7 bytes before the handle.
    return sizeof(SizeDetectHandle) + alignof(SizeDetectHandle) - 1 + BitReader_ContextSize(&reader);
}

int SizeDetect_Create(SizeDetectHandle** out, const SizeDetectCreateInfo* info) {
    if (out == nullptr || !validRecord(info)) {
        return kSizeDetectFailed;
    }
    SizeDetectHandle* handle = nullptr;
    void* own = nullptr;
    void* readerMemory = nullptr;
    if (info->memory != nullptr) {
        std::size_t space = SizeDetect_ContextSize(info);
        std::memset(info->memory, 0, space);
        void* raw = info->memory;
        void* place = std::align(alignof(SizeDetectHandle), sizeof(SizeDetectHandle), raw, space);
        handle = new (place) SizeDetectHandle{};
        handle->externalMemory = 1;
        readerMemory = handle + 1;
    } else {
        own = std::calloc(1, sizeof(SizeDetectHandle));
        if (own == nullptr) {
            return kSizeDetectFailed;
        }
        handle = new (own) SizeDetectHandle{};
        handle->memoryToFree = own;
    }
    const BitReaderCreateInfo reader = readerRecord(info->kind, readerMemory);
    if (BitReader_Create(&handle->reader, &reader) != kBitReaderOk) {
        // In caller memory own is still null and this free does nothing. *out has not been written
        // yet, so a failed creation leaves it as it was.
        std::free(own);
        return kSizeDetectFailed;
    }
    handle->kind = info->kind;
    handle->cachedSPSLength = 0;
    *out = handle;
    return kSizeDetectOk;
}

int SizeDetect_Destroy(SizeDetectHandle** handle) {
    if (handle == nullptr || *handle == nullptr) {
        return kSizeDetectFailed;
    }
    SizeDetectHandle* h = *handle;
    BitReader_Destroy(&h->reader);
    if (h->externalMemory == 0) {
        std::free(h->memoryToFree);
    }
    *handle = nullptr;
    return kSizeDetectOk;
}

int SizeDetect_SetInput(SizeDetectHandle* handle, const SizeDetectInput* input) {
    if (handle == nullptr || input == nullptr || input->type != kSizeDetectInputMemory ||
        (input->data == nullptr && input->length != 0)) {
        return kSizeDetectFailed;
    }
    BitReader_Feed(handle->reader, input->data, input->length);
    handle->input = input->data;
    handle->inputLength = input->length;
    return kSizeDetectOk;
}

int SizeDetect_GetFrameSize(SizeDetectHandle* handle, SizeDetectFrameSize* size) {
    if (handle == nullptr || size == nullptr || BitReader_Prime(handle->reader) != kBitReaderOk) {
        return kSizeDetectFailed;
    }
    int result = kSizeDetectFailed;
    switch (handle->kind) {
    case kSizeDetectJPEG:
        result = SizeDetect_JPEG(handle->reader, handle);
        break;
    case kSizeDetectH263:
        result = SizeDetect_H263(handle->reader, handle);
        break;
    case kSizeDetectKind3:
        result = SizeDetect_Kind3(handle->reader, handle);
        break;
    case kSizeDetectMPEG4:
        result = SizeDetect_MP4V(handle->reader, handle);
        break;
    case kSizeDetectH264:
        result = SizeDetect_H264(handle);
        break;
    default:
        break;
    }
    // A marker error is folded into the plain failure here, and the caller's size is left
    // untouched.
    if (result != kSizeDetectOk) {
        return kSizeDetectFailed;
    }
    size->width = handle->width;
    size->height = handle->height;
    return kSizeDetectOk;
}

int SizeDetect_H264(SizeDetectHandle* handle) {
    if (handle == nullptr || handle->input == nullptr || handle->inputLength == 0) {
        return kSizeDetectFailed;
    }
    const std::span<const std::uint8_t> input(handle->input, handle->inputLength);
    std::optional<std::size_t> sps;
    std::optional<std::size_t> pps;
    // Starting with all ones keeps a start code from matching before three real bytes have passed.
    // For 00 00 01 67 the match comes at i = 3, where input[i] is the header byte: 0x67 gives
    // refIdc 0x60 and type 7, an SPS.
    std::uint32_t shift = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if ((shift & 0xFFFFFFu) == 0x000001u) {
            const std::uint8_t header = input[i];
            const std::uint8_t refIdc = header & 0x60;
            const std::uint8_t type = header & 0x1F;
            if ((header & 0x80) != 0) {
                return kSizeDetectFailed;
            }
            if (refIdc != 0 && (type == 6 || type == 9 || type == 10 || type == 11 || type == 12)) {
                return kSizeDetectFailed;
            }
            if (refIdc == 0 && (type == 5 || type == 7 || type == 8 || type == 13)) {
                return kSizeDetectFailed;
            }
            if (type == 8) {
                pps = i;
            } else if (type == 7) {
                const std::uint32_t kept = handle->cachedSPSLength;
                // The kept copy begins with the header byte, as input[i] does here. A match
                // returns before any PPS is needed, and the length test keeps memcmp inside the
                // input.
                if (kept != 0 && kept <= input.size() - i && std::memcmp(&input[i], handle->cachedSPS, kept) == 0) {
                    return kSizeDetectOk;  // the same SPS as last time: the size is unchanged
                }
                sps = i;
            }
        }
        shift = (shift << 8) | input[i];
    }
    if (!sps || !pps || *sps >= *pps) {
        return kSizeDetectFailed;
    }
    // The SPS runs up to the PPS's start code, taken to be four bytes long.
    const std::size_t distance = *pps - *sps;
    if (distance <= 4 || distance - 4 > kSizeDetectMaxSPS) {
        forgetSPS(handle);
        return kSizeDetectFailed;
    }
    // With the SPS header at index 4 and the PPS header at 18, the distance is 14 and the SPS
    // takes 10 bytes, header byte included.
    const std::size_t length = distance - 4;
    std::int32_t width = 0;
    std::int32_t height = 0;
    if (H264SPS_ParsePayload(input.subspan(*sps + 1), H264SPSProfiles::BaselineToHigh, &width, &height) != kSPSOk) {
        forgetSPS(handle);
        return kSizeDetectFailed;
    }
    handle->width = width;
    handle->height = height;
    std::memcpy(handle->cachedSPS, &input[*sps], length);
    handle->cachedSPSLength = static_cast<std::uint32_t>(length);
    return kSizeDetectOk;
}
