// Drawing a decoded picture without GL: the part of it a view shows, scaled to the view's pixels
// (halved by a two-by-two mean where the view is half its size or less, swscale for the rest) and
// converted to RGB with the same rule as the view's GL program, so that either way of drawing shows
// the same colours.
#pragma once

#include "YUVPicture.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <vector>

struct SwsContext;

namespace media {

// One per view; not thread-safe (each call reuses the scaler's context and scratch planes).
class RasterScaler {
public:
    RasterScaler() = default;
    ~RasterScaler();
    RasterScaler(const RasterScaler&) = delete;
    RasterScaler& operator=(const RasterScaler&) = delete;

    // `wanted` (in the picture's luma pixels) clipped to the picture and grown outwards to whole
    // chroma samples, so that its planes can be cut out without shifting luma against chroma.
    // Empty when nothing of it lies on the picture.
    static QRect alignedSource(const YUVPicture& picture, const QRect& wanted);

    // The part `source` of the picture (as alignedSource gives it) scaled to `target` pixels, as an
    // opaque RGB32 image. Null for an empty picture, source or target, a source not aligned, or a
    // target larger than YUVPicture::kMaxSide on a side.
    QImage draw(const YUVPicture& picture, const QRect& source, const QSize& target);
    // The same into `image`, whose pixels are reused when it already has the target's size and
    // format and shares them with no other image (a view redraws into one image for each of its
    // pictures, without a fresh allocation each time). False, leaving `image` as it was or
    // partly drawn, where draw gives a null image.
    bool drawInto(const YUVPicture& picture, const QRect& source, const QSize& target, QImage& image);

private:
    // The 4:2:0 part given by `planes` and `lines`, of `size`, halved each way into halved_ (a
    // rounded mean of two by two samples); `planes` and `lines` then describe the half (planar).
    QSize halve(const std::uint8_t* (&planes)[4], int (&lines)[4], bool interleavedChroma, QSize size);

    SwsContext* context_ = nullptr;
    // The halved planes of a part that is at least twice the target's size each way.
    std::vector<std::uint8_t> halved_;
    // The scaled planes (4:2:0), before the colour conversion.
    std::vector<std::uint8_t> scaled_;
};

}  // namespace media
