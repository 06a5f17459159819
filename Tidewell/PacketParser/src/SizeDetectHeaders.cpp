// The picture-header detectors of the size-detection handle: JPEG, H.263, the kind-3 picture
// header and the MPEG-4 video object layer. Each reads through the handle's bit-stream reader,
// whose moving operations fail at the end of the input.
#include "SizeDetect.h"

namespace {

struct Size {
    std::int32_t width;
    std::int32_t height;
};

int store(SizeDetectHandle* handle, Size size) {
    handle->width = size.width;
    handle->height = size.height;
    return kSizeDetectOk;
}

bool skipBits(BitReader* r, std::uint32_t count) { return BitReader_SkipBits(r, count) == kBitReaderOk; }

bool skipBytes(BitReader* r, std::uint32_t count) { return BitReader_SkipBytes(r, count) == kBitReaderOk; }

bool getBits(BitReader* r, std::uint32_t count, std::uint32_t* window) {
    return BitReader_GetBits(r, count, window) == kBitReaderOk;
}

// Moves byte by byte to the 22-bit picture start code (0000 0000 0000 0000 1000 00).
bool findPictureStart(BitReader* r) {
    while ((BitReader_PeekBits(r) & 0xFFFFFC00u) != 0x8000u) {
        if (!skipBits(r, 8)) {
            return false;
        }
    }
    return true;
}

// The bit length of value (0 for 0).
std::uint32_t bitLength(std::uint32_t value) {
    std::uint32_t bits = 0;
    while (value != 0) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

}  // namespace

int SizeDetect_JPEG(BitReader* r, SizeDetectHandle* handle) {
    for (;;) {
        const std::uint32_t marker = BitReader_PeekStartWord(r);
        if (marker == 0xFFD8) {  // start of image
            if (!skipBytes(r, 2)) {
                return kSizeDetectFailed;
            }
            continue;
        }
        if (marker == 0xFFC0) {  // baseline start of frame
            if (!skipBytes(r, 2)) {
                return kSizeDetectFailed;
            }
            break;
        }
        // Any other segment, progressive and other frame headers included, is skipped by its
        // length (which counts the two length bytes).
        if (!skipBytes(r, 2)) {
            return kSizeDetectFailed;
        }
        const std::uint32_t length = BitReader_PeekStartWord(r);
        if (!skipBytes(r, length)) {
            return kSizeDetectFailed;
        }
    }
    if (!skipBytes(r, 3)) {  // segment length and sample precision
        return kSizeDetectFailed;
    }
    const std::uint32_t height = BitReader_PeekStartWord(r);
    if (!skipBytes(r, 2)) {
        return kSizeDetectFailed;
    }
    const std::uint32_t width = BitReader_PeekStartWord(r);
    // The width's two bytes must be input, not the reader's zero fill past the end.
    if (!skipBytes(r, 2)) {
        return kSizeDetectFailed;
    }
    return store(handle, {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)});
}

int SizeDetect_H263(BitReader* r, SizeDetectHandle* handle) {
    std::uint32_t w = 0;
    if (!findPictureStart(r) || !skipBits(r, 22) || !getBits(r, 21, &w)) {
        return kSizeDetectFailed;
    }
    // w: temporal reference (8 bits), then the picture type: a 1, a 0, split screen, document
    // camera, freeze release, source format (3 bits).
    if ((w & (1u << 23)) == 0) {
        return kSizeDetectMarkerError;
    }
    if ((w & (1u << 22)) != 0) {
        return kSizeDetectFailed;
    }
    switch ((w >> 16) & 7) {
    case 1:
        return store(handle, {128, 96});
    case 2:
        return store(handle, {176, 144});
    case 3:
        return store(handle, {352, 288});
    case 4:
        return store(handle, {704, 576});
    case 5:
        return store(handle, {1408, 1152});
    default:
        return kSizeDetectFailed;
    }
}

int SizeDetect_Kind3(BitReader* r, SizeDetectHandle* handle) {
    std::uint32_t w = 0;
    if (!findPictureStart(r) || !skipBits(r, 22) || !skipBits(r, 21) || !skipBits(r, 17) || !getBits(r, 16, &w) ||
        !getBits(r, 20, &w)) {
        return kSizeDetectFailed;
    }
    const std::uint32_t code = (w >> 24) & 7;
    while ((BitReader_PeekBits(r) >> 24) != 0) {
        if (!skipBits(r, 8)) {
            return kSizeDetectFailed;
        }
    }
    if (!skipBits(r, 9)) {
        return kSizeDetectFailed;
    }
    std::uint32_t window = 0;
    if (!getBits(r, 7, &window)) {
        return kSizeDetectFailed;
    }
    for (int i = 0; i < 3; ++i) {
        if ((window >> 26) != 0 && (!skipBits(r, 18) || !skipBits(r, 18))) {
            return kSizeDetectFailed;
        }
        if (!getBits(r, 7, &window)) {
            return kSizeDetectFailed;
        }
    }
    bool extended = false;
    if ((window >> 26) != 0) {
        if (!skipBits(r, 12)) {
            return kSizeDetectFailed;
        }
        extended = true;
    }
    switch (code) {
    case 0:
        return kSizeDetectOk;  // no size in this header: the handle keeps the last one
    case 1:
        return store(handle, {176, 120});
    case 2:
        return store(handle, {176, 144});
    case 3:
        return store(handle, {352, 288});
    case 4:
        return store(handle, {352, 240});
    case 5:
        return store(handle, {160, 120});
    case 6:
        return store(handle, {320, 240});
    default:
        break;
    }
    if (!extended) {
        return store(handle, {704, 480});
    }
    if (!getBits(r, 6, &w)) {
        return kSizeDetectFailed;
    }
    switch (w >> 29) {
    case 0:
        return store(handle, {704, 480});
    case 1:
        return store(handle, {704, 240});
    case 2:
        return store(handle, {704, 576});
    case 3:
        return store(handle, {704, 288});
    case 4:
        return store(handle, {640, 480});
    case 5:
        return store(handle, {640, 240});
    default:
        return kSizeDetectFailed;
    }
}

int SizeDetect_MP4V(BitReader* r, SizeDetectHandle* handle) {
    for (;;) {
        const std::uint32_t word = BitReader_PeekStartWord(r);
        if (word >= 0x120 && word <= 0x12F) {
            break;
        }
        if (!skipBytes(r, 1)) {
            return kSizeDetectFailed;
        }
    }
    if (!skipBytes(r, 4)) {
        return kSizeDetectFailed;
    }
    // random_accessible_vol, video_object_type_indication, is_object_layer_identifier and,
    // when that is set, video_object_layer_verid and video_object_layer_priority.
    std::uint32_t w = BitReader_PeekBits(r);
    if (!skipBits(r, (w & (1u << 22)) != 0 ? 17 : 10)) {
        return kSizeDetectFailed;
    }
    w = BitReader_PeekBits(r);
    const std::uint32_t aspect = w >> 28;
    if (aspect == 15) {
        if (!skipBits(r, 20)) {  // with the extended pixel aspect ratio
            return kSizeDetectFailed;
        }
    } else if (aspect >= 1 && aspect <= 5) {
        if (!skipBits(r, 4)) {
            return kSizeDetectFailed;
        }
    } else {
        return kSizeDetectFailed;
    }
    w = BitReader_PeekBits(r);
    if ((w & (1u << 31)) == 0) {
        if (!skipBits(r, 1)) {
            return kSizeDetectFailed;
        }
    } else if ((w & (1u << 27)) == 0) {
        if (!skipBits(r, 5)) {
            return kSizeDetectFailed;
        }
    } else if (!skipBits(r, 22) || !skipBits(r, 22) || !skipBits(r, 22) || !skipBits(r, 18)) {
        return kSizeDetectFailed;  // the VBV parameters: 84 bits with the flags before them
    }
    w = BitReader_PeekBits(r);
    if ((w & (1u << 29)) == 0) {
        return kSizeDetectMarkerError;
    }
    const std::uint32_t resolution = (w >> 13) & 0xFFFF;
    if (resolution == 0) {
        return kSizeDetectFailed;
    }
    if ((w & (1u << 12)) == 0) {
        return kSizeDetectMarkerError;
    }
    const std::uint32_t incrementBits = bitLength(resolution - 1);
    const bool fixedRate = (w & (1u << 11)) != 0;
    if (!skipBits(r, 21)) {
        return kSizeDetectFailed;
    }
    std::uint32_t w2 = 0;
    if (fixedRate && incrementBits > 0 && !getBits(r, incrementBits, &w2)) {
        return kSizeDetectFailed;
    }
    if (!getBits(r, 15, &w2)) {
        return kSizeDetectFailed;
    }
    if ((w2 & (1u << 31)) == 0) {
        return kSizeDetectMarkerError;
    }
    const std::uint32_t width = (w2 >> 18) & 0x1FFF;
    if ((w2 & (1u << 17)) == 0) {
        return kSizeDetectMarkerError;
    }
    std::uint32_t w3 = 0;
    if (!getBits(r, 14, &w3)) {
        return kSizeDetectFailed;
    }
    return store(handle, {static_cast<std::int32_t>(width), static_cast<std::int32_t>(w3 >> 19)});
}
