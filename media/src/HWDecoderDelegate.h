// The receiver of pictures from the hardware H.264 decoder (HWDecoder.h). Free of any UI
// library, so a view can adopt it without the decoder knowing the view.
#pragma once

#include <cstdint>

// One decoded picture, bi-planar 4:2:0 (a luma plane, then interleaved Cb/Cr), video range.
// The planes are valid only during the delegate call.
struct HWImageBuffer {
    int width = 0;
    int height = 0;
    const std::uint8_t* planes[2] = {nullptr, nullptr};
    int lineSizes[2] = {0, 0};
};

class HWDecoderDelegate {
public:
    virtual ~HWDecoderDelegate() = default;
    // Called for each decoded picture, on the decoder's output thread.
    virtual void didDecodeWithImageBuffer(const HWImageBuffer& imageBuffer) = 0;
};
