// MySizeDetect: gives a key frame whose stream did not tell its picture size a width and height
// read from the frame's own bytes. It keeps a size-detection handle for the frame's video media
// type (made at the first key frame, remade when the type changes) and the last size, which
// frames that are not key frames get unchanged.
//
// One object serves one connection's frames on that connection's worker thread; it is not
// thread-safe.
#pragma once

#include "SizeDetect.h"
#include "Tidewell.h"

#include <cstdint>

namespace QNTR {

class MySizeDetect {
public:
    MySizeDetect() = default;
    ~MySizeDetect();
    MySizeDetect(const MySizeDetect&) = delete;
    MySizeDetect& operator=(const MySizeDetect&) = delete;

    // Makes a handle for a video media type: JPEG, H.263, MPEG-4 or H.264. Returns 1 when it
    // did, 0 (and logs) for any other type or when the handle could not be made.
    int internalInit(std::uint32_t mediaType);
    // Fills in the size of frame `record`: 1 with the size, 0 when none could be had. A frame
    // that is not a key frame gets the last size. Reads only the record's payload.
    int detect(const TMediaDataPacketInfo& record, std::int32_t* width, std::int32_t* height);

    // The media type the handle was made for; 255 while there is none.
    std::uint32_t mediaType() const { return mediaType_; }

private:
    void destroyHandle();

    SizeDetectHandle* handle_ = nullptr;
    std::uint32_t mediaType_ = kTidewellMediaVideoPlaceholder;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
};

}  // namespace QNTR
