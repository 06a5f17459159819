/*
 * Finds the picture size of key frames through the SizeDetect library and repeats the last size
 * for the frames between them. Control enters at detect, which makes the handle on first use,
 * remakes it when the media type changes and then feeds it the payload. The stored size changes on
 * a successful read, or goes back to 0 x 0 when internalInit starts.
 */
#include "MySizeDetect.h"

#include "TidewellLog.h"

namespace QNTR {

namespace {

// The codec kind of a video media type; 0 for a type without a detector.
std::uint32_t kindOf(std::uint32_t mediaType) {
    switch (mediaType) {
    case kTidewellMediaJPEG:
        return kSizeDetectJPEG;
    case kTidewellMediaH263:
        return kSizeDetectKind3;
    case kTidewellMediaMPEG4:
        return kSizeDetectMPEG4;
    case kTidewellMediaH264:
        return kSizeDetectH264;
    default:
        return 0;
    }
}

}  // namespace

MySizeDetect::~MySizeDetect() { destroyHandle(); }

void MySizeDetect::destroyHandle() {
    if (handle_ != nullptr) {
        SizeDetect_Destroy(&handle_);
    }
    mediaType_ = kTidewellMediaVideoPlaceholder;
}

int MySizeDetect::internalInit(std::uint32_t mediaType) {
    // Cleared before the type is checked, so after a refused type later frames cannot get the size
    // of an earlier stream.
    width_ = 0;
    height_ = 0;
    const std::uint32_t kind = kindOf(mediaType);
    if (kind == 0) {
        TDWL_LOG(Log::kError, "TDWL2::MySizeDetect internalInit error type");
        return 0;
    }
    destroyHandle();
    const SizeDetectCreateInfo info{kSizeDetectCallerTag, kind, nullptr};
    if (SizeDetect_Create(&handle_, &info) != kSizeDetectOk) {
        handle_ = nullptr;
        return 0;
    }
    mediaType_ = mediaType;
    return 1;
}

int MySizeDetect::detect(const TMediaDataPacketInfo& record, std::int32_t* width, std::int32_t* height) {
    if (width == nullptr || height == nullptr || record.mediaType > 255) {
        return 0;
    }
    // Returns before the handle and the data are touched. Until a key frame has been read, the
    // answer is 1 with 0 x 0.
    if (record.frameType != 0) {
        *width = width_;
        *height = height_;
        return 1;
    }
    if (handle_ == nullptr && internalInit(record.mediaType) == 0) {
        return 0;
    }
    // A handle serves one codec kind. If the new type has no detector, no handle is left and the
    // next key frame tries again.
    if (record.mediaType != mediaType_) {
        destroyHandle();
        if (internalInit(record.mediaType) == 0) {
            return 0;
        }
    }
    if (record.data == nullptr && (record.headerLength != 0 || record.payloadLength != 0)) {
        return 0;
    }
    // The detector's input starts behind the frame header, so the header bytes are not mistaken
    // for picture data.
    const SizeDetectInput input{kSizeDetectInputMemory,
                                record.data != nullptr ? record.data + record.headerLength : nullptr,
                                record.payloadLength};
    SizeDetectFrameSize size{};
    if (SizeDetect_SetInput(handle_, &input) != kSizeDetectOk ||
        SizeDetect_GetFrameSize(handle_, &size) != kSizeDetectOk) {
        return 0;
    }
    width_ = size.width;
    height_ = size.height;
    *width = width_;
    *height = height_;
    return 1;
}

}  // namespace QNTR
