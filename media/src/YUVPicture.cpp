/*
 * Keeps one decoded picture's planes readable, either as tightly packed copies in its own vectors
 * or as a counted reference to the decoder's frame. Both ways in, assign and reference, first have
 * shapeOf check the size, format and planes and work out the chroma shape; when it reports an
 * error the picture keeps what it held. reference falls back to assign when the frame's buffers
 * cannot be kept as they are. plane then answers from the held frame if there is one, else from
 * the copies.
 */
#include "YUVPicture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>

namespace media {

namespace {

// Rows are packed without gaps, so the copy's line size equals rowBytes whatever the source's was.
// The zeroed padding after the last row gives readers that run past it defined bytes. The result
// can go unread in assign because shapeOf has already refused null planes.
bool copyPlane(std::vector<std::uint8_t>& out, const PlaneSource& in, int rowBytes, int rows) {
    if (in.data == nullptr) {
        return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(rows);
    out.resize(bytes + YUVPicture::kPlanePadding);
    std::memset(out.data() + bytes, 0, YUVPicture::kPlanePadding);
    av_image_copy_plane(out.data(), rowBytes, in.data, in.lineSize, rowBytes, rows);
    return true;
}

// The planes' shape for a size and format, and whether the given planes can be read as such.
struct Shape {
    int chromaWidth = 0;
    int chromaHeight = 0;
    bool interleaved = false;
    int planeCount() const { return interleaved ? 2 : 3; }
    int rowBytes(int index, int width) const {
        if (index == 0) {
            return width;
        }
        // An interleaved row holds a U and a V byte per chroma sample: a width of 5 gives 3
        // samples, so 6 bytes.
        return interleaved ? 2 * chromaWidth : chromaWidth;
    }
    int rows(int index, int height) const { return index == 0 ? height : chromaHeight; }
};

PictureError shapeOf(int width, int height, int format, const PlaneSource (&planes)[3], Shape& shape) {
    if (width <= 0 || height <= 0 || width > YUVPicture::kMaxSide || height > YUVPicture::kMaxSide) {
        return PictureError::kBadSize;
    }
    // Odd sizes round up so the last column and row still have chroma: 1919 by 1079 gives 960 by
    // 540.
    const int halfWidth = (width + 1) / 2;
    const int halfHeight = (height + 1) / 2;
    switch (format) {
    case pixel_format::kYUV420P:
    case pixel_format::kYUVJ420P:
        shape = {halfWidth, halfHeight, false};
        break;
    case pixel_format::kYUVJ422P:
        shape = {halfWidth, height, false};
        break;
    case pixel_format::kNV12:
        shape = {halfWidth, halfHeight, true};
        break;
    default:
        return PictureError::kUnsupportedFormat;
    }
    // Only the planes the format uses are checked, so an interleaved picture may come with a null
    // third plane. A negative line size counts as short, which keeps the unsigned arithmetic in
    // reference valid.
    for (int i = 0; i < shape.planeCount(); ++i) {
        if (planes[i].data == nullptr) {
            return PictureError::kMissingPlane;
        }
        if (planes[i].lineSize < shape.rowBytes(i, width)) {
            return PictureError::kShortLine;
        }
    }
    return PictureError::kNone;
}

// The view's format number for a decoder's pixel format (FFmpeg numbers NV12 differently).
int formatOf(int decoderFormat) {
    switch (decoderFormat) {
    case AV_PIX_FMT_YUV420P:
        return pixel_format::kYUV420P;
    case AV_PIX_FMT_YUVJ420P:
        return pixel_format::kYUVJ420P;
    case AV_PIX_FMT_YUVJ422P:
        return pixel_format::kYUVJ422P;
    case AV_PIX_FMT_NV12:
        return pixel_format::kNV12;
    default:
        return -1;
    }
}

// The size, format and chroma shape of a picture just filled.
void describe(YUVPicture& picture, int width, int height, int format, const Shape& shape) {
    picture.width = width;
    picture.height = height;
    picture.pixelFormat = format;
    picture.chromaWidth = shape.chromaWidth;
    picture.chromaHeight = shape.chromaHeight;
    picture.interleavedChroma = shape.interleaved;
}

}  // namespace

void FrameRelease::operator()(AVFrame* frame) const { av_frame_free(&frame); }

PlaneSource YUVPicture::plane(int index) const {
    if (index < 0 || index > 2 || (index == 2 && interleavedChroma)) {
        return {};
    }
    if (frame) {
        // The decoder's line size may exceed the row's bytes, so readers must step by it and not
        // by the width.
        return {frame->data[index], frame->linesize[index]};
    }
    const std::vector<std::uint8_t>& copy = index == 0 ? y : (index == 1 ? u : v);
    if (copy.empty()) {
        return {};
    }
    const int rowBytes = index == 0 ? width : (interleavedChroma ? 2 * chromaWidth : chromaWidth);
    return {copy.data(), rowBytes};
}

PictureError YUVPicture::assign(int newWidth, int newHeight, int format, const PlaneSource (&planes)[3]) {
    Shape shape;
    if (const PictureError error = shapeOf(newWidth, newHeight, format, planes, shape); error != PictureError::kNone) {
        return error;
    }
    // plane prefers the frame, so one left here would hide the new copies. It goes before the
    // copying starts: the given planes must not depend on this picture's own frame.
    frame.reset();
    copyPlane(y, planes[0], newWidth, newHeight);
    copyPlane(u, planes[1], shape.rowBytes(1, newWidth), shape.chromaHeight);
    if (shape.interleaved) {
        v.clear();
    } else {
        copyPlane(v, planes[2], shape.chromaWidth, shape.chromaHeight);
    }
    describe(*this, newWidth, newHeight, format, shape);
    return PictureError::kNone;
}

PictureError YUVPicture::reference(const AVFrame& decoded) {
    const int format = formatOf(decoded.format);
    const PlaneSource planes[3] = {{decoded.data[0], decoded.linesize[0]},
                                   {decoded.data[1], decoded.linesize[1]},
                                   {decoded.data[2], decoded.linesize[2]}};
    Shape shape;
    if (const PictureError error = shapeOf(decoded.width, decoded.height, format, planes, shape);
        error != PictureError::kNone) {
        return error;
    }
    // Each plane must lie inside a buffer the frame counts references to, with the readers'
    // padding after its last row; anything else is copied.
    bool held = true;
    for (int i = 0; i < shape.planeCount() && held; ++i) {
        // (FFmpeg 5 takes the frame as non-const; it only reads it.)
        const AVBufferRef* buffer = av_frame_get_plane_buffer(const_cast<AVFrame*>(&decoded), i);
        // The last row counts only its used bytes, as its line need not be complete. With 1080
        // rows of 1920 bytes and a line size of 1984, that is 1984 * 1079 + 1920 = 2142656 bytes,
        // plus the padding. There is at least one row, so the subtraction cannot wrap.
        const std::size_t end =
            static_cast<std::size_t>(planes[i].lineSize) * static_cast<std::size_t>(shape.rows(i, decoded.height) - 1) +
            static_cast<std::size_t>(shape.rowBytes(i, decoded.width)) + kPlanePadding;
        held = buffer != nullptr && planes[i].data >= buffer->data &&
               static_cast<std::size_t>(planes[i].data - buffer->data) + end <= buffer->size;
    }
    if (!held) {
        return assign(decoded.width, decoded.height, format, planes);
    }
    // The new reference is built aside and moved in only once it succeeds; it keeps the buffers
    // alive after the caller unreferences its own frame.
    std::unique_ptr<AVFrame, FrameRelease> kept(av_frame_alloc());
    if (!kept || av_frame_ref(kept.get(), &decoded) != 0) {
        return assign(decoded.width, decoded.height, format, planes);
    }
    frame = std::move(kept);
    // The copies' memory goes back: a view holds either kind, not both.
    std::vector<std::uint8_t>().swap(y);
    std::vector<std::uint8_t>().swap(u);
    std::vector<std::uint8_t>().swap(v);
    describe(*this, decoded.width, decoded.height, format, shape);
    return PictureError::kNone;
}

}  // namespace media
