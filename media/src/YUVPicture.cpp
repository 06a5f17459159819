#include "YUVPicture.h"

#include <cstring>

namespace media {

namespace {

bool copyPlane(std::vector<std::uint8_t>& out, const PlaneSource& in, int rowBytes, int rows) {
    if (in.data == nullptr) {
        return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(rows);
    out.resize(bytes + YUVPicture::kPlanePadding);
    std::memset(out.data() + bytes, 0, YUVPicture::kPlanePadding);
    for (int row = 0; row < rows; ++row) {
        std::memcpy(out.data() + static_cast<std::size_t>(row) * rowBytes,
                    in.data + static_cast<std::ptrdiff_t>(row) * in.lineSize, static_cast<std::size_t>(rowBytes));
    }
    return true;
}

}  // namespace

PictureError YUVPicture::assign(int newWidth, int newHeight, int format, const PlaneSource (&planes)[3]) {
    if (newWidth <= 0 || newHeight <= 0 || newWidth > kMaxSide || newHeight > kMaxSide) {
        return PictureError::kBadSize;
    }
    const int halfWidth = (newWidth + 1) / 2;
    const int halfHeight = (newHeight + 1) / 2;
    int cw = 0;
    int ch = 0;
    bool interleaved = false;
    switch (format) {
    case pixel_format::kYUV420P:
    case pixel_format::kYUVJ420P:
        cw = halfWidth;
        ch = halfHeight;
        break;
    case pixel_format::kYUVJ422P:
        cw = halfWidth;
        ch = newHeight;
        break;
    case pixel_format::kNV12:
        cw = halfWidth;
        ch = halfHeight;
        interleaved = true;
        break;
    default:
        return PictureError::kUnsupportedFormat;
    }
    const int chromaRowBytes = interleaved ? 2 * cw : cw;
    const int planeCount = interleaved ? 2 : 3;
    for (int i = 0; i < planeCount; ++i) {
        if (planes[i].data == nullptr) {
            return PictureError::kMissingPlane;
        }
        if (planes[i].lineSize < (i == 0 ? newWidth : chromaRowBytes)) {
            return PictureError::kShortLine;
        }
    }
    copyPlane(y, planes[0], newWidth, newHeight);
    copyPlane(u, planes[1], chromaRowBytes, ch);
    if (interleaved) {
        v.clear();
    } else {
        copyPlane(v, planes[2], cw, ch);
    }
    width = newWidth;
    height = newHeight;
    pixelFormat = format;
    chromaWidth = cw;
    chromaHeight = ch;
    interleavedChroma = interleaved;
    return PictureError::kNone;
}

}  // namespace media
