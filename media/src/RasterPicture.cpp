#include "RasterPicture.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstddef>

// Chosen when the program is loaded (an ifunc): AVX2 where the processor has it. Not under
// ThreadSanitizer, whose runtime is not ready when the loader runs an ifunc's resolver.
#if defined(__SANITIZE_THREAD__)
#define TIDEWELL_VECTOR_CLONES
#else
#define TIDEWELL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

namespace media {

namespace {

// The view's colour rule (see YUVProgram's fragment shader): full-range BT.601 on samples scaled
// to 0..1, where a chroma sample of exactly 0 stays 0 instead of being centred. In integers: a
// chroma sample c is centred as 2c - 255 (twice c - 127.5), so the coefficients are halved, and
// everything is kept in 1/256 of a byte. Written without tables or branches so that the compiler
// turns the row loop into vector code: the AVX2 clone's 32-bit multiplies take eight pixels at a
// time (the baseline x86-64 instruction set has no vector form of them).
TIDEWELL_VECTOR_CLONES void convertRow(const std::uint8_t* __restrict ys, const std::uint8_t* __restrict us,
                                       const std::uint8_t* __restrict vs, std::uint32_t* __restrict out, int width) {
    for (int x = 0; x < width; ++x) {
        const int y = ys[x] * 256 + 128;
        const int u = us[x];
        const int v = vs[x];
        const int cu = u != 0 ? 2 * u - 255 : 0;
        const int cv = v != 0 ? 2 * v - 255 : 0;
        const int r = std::clamp((y + 179 * cv) >> 8, 0, 255);
        const int g = std::clamp((y - 44 * cu - 91 * cv) >> 8, 0, 255);
        const int b = std::clamp((y + 227 * cu) >> 8, 0, 255);
        out[x] = 0xff000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
                 static_cast<std::uint32_t>(b);
    }
}

// Each sample twice; `wide` has room for one more than `width` when `width` is odd.
TIDEWELL_VECTOR_CLONES void widenRow(const std::uint8_t* __restrict half, std::uint8_t* __restrict wide, int width) {
    for (int i = 0; i < (width + 1) / 2; ++i) {
        wide[2 * i] = half[i];
        wide[2 * i + 1] = half[i];
    }
}

struct Layout {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool halfHeight = false;  // chroma rows are every other luma row
};

Layout layoutOf(const YUVPicture& picture) {
    if (picture.interleavedChroma) {
        return {AV_PIX_FMT_NV12, true};
    }
    switch (picture.pixelFormat) {
    case pixel_format::kYUV420P:
    case pixel_format::kYUVJ420P:
        // The range is the colour rule's business, not swscale's: both scale as plain samples.
        return {AV_PIX_FMT_YUV420P, true};
    case pixel_format::kYUVJ422P:
        return {AV_PIX_FMT_YUV422P, false};
    default:
        return {};
    }
}

constexpr int alignUp(int value, int alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace

RasterScaler::~RasterScaler() { sws_freeContext(context_); }

QRect RasterScaler::alignedSource(const YUVPicture& picture, const QRect& wanted) {
    const QRect clipped = wanted.intersected(QRect(0, 0, picture.width, picture.height));
    if (clipped.isEmpty() || layoutOf(picture).format == AV_PIX_FMT_NONE) {
        return {};
    }
    const bool halfHeight = layoutOf(picture).halfHeight;
    const int left = clipped.left() & ~1;
    const int top = halfHeight ? clipped.top() & ~1 : clipped.top();
    const int right = std::min(picture.width, alignUp(clipped.left() + clipped.width(), 2));
    const int bottom =
        halfHeight ? std::min(picture.height, alignUp(clipped.top() + clipped.height(), 2)) : clipped.bottom() + 1;
    return QRect(left, top, right - left, bottom - top);
}

QImage RasterScaler::draw(const YUVPicture& picture, const QRect& source, const QSize& target) {
    QImage image;
    return drawInto(picture, source, target, image) ? image : QImage();
}

bool RasterScaler::drawInto(const YUVPicture& picture, const QRect& source, const QSize& target, QImage& image) {
    const Layout layout = layoutOf(picture);
    if (layout.format == AV_PIX_FMT_NONE || source.isEmpty() || target.isEmpty() ||
        target.width() > YUVPicture::kMaxSide || target.height() > YUVPicture::kMaxSide ||
        source != alignedSource(picture, source) || picture.y.empty() || picture.u.empty() ||
        (!picture.interleavedChroma && picture.v.empty())) {
        return false;
    }
    context_ = sws_getCachedContext(context_, source.width(), source.height(), layout.format, target.width(),
                                    target.height(), AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (context_ == nullptr) {
        return false;
    }

    const int chromaRow = layout.halfHeight ? source.top() / 2 : source.top();
    const int chromaColumn = source.left() / 2;
    const std::uint8_t* in[4] = {};
    int inLines[4] = {};
    in[0] = picture.y.data() + static_cast<std::ptrdiff_t>(source.top()) * picture.width + source.left();
    inLines[0] = picture.width;
    if (picture.interleavedChroma) {
        inLines[1] = 2 * picture.chromaWidth;
        in[1] = picture.u.data() + static_cast<std::ptrdiff_t>(chromaRow) * inLines[1] + 2 * chromaColumn;
    } else {
        inLines[1] = inLines[2] = picture.chromaWidth;
        in[1] = picture.u.data() + static_cast<std::ptrdiff_t>(chromaRow) * inLines[1] + chromaColumn;
        in[2] = picture.v.data() + static_cast<std::ptrdiff_t>(chromaRow) * inLines[2] + chromaColumn;
    }

    // Scaled to 4:2:0 at the target size (chroma at half the size each way: half the scaling work
    // of full-size chroma), each chroma sample then standing for two by two pixels. Rows start on
    // 64-byte boundaries of the plane, as swscale's vector code prefers.
    const int stride = alignUp(target.width(), 64);
    const int chromaWidth = (target.width() + 1) / 2;
    const int chromaHeight = (target.height() + 1) / 2;
    const int chromaStride = alignUp(chromaWidth, 64);
    const std::size_t lumaBytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(target.height());
    const std::size_t chromaBytes = static_cast<std::size_t>(chromaStride) * static_cast<std::size_t>(chromaHeight);
    scaled_.resize(lumaBytes + 2 * chromaBytes + 2 * static_cast<std::size_t>(stride));
    std::uint8_t* out[4] = {scaled_.data(), scaled_.data() + lumaBytes, scaled_.data() + lumaBytes + chromaBytes,
                            nullptr};
    int outLines[4] = {stride, chromaStride, chromaStride, 0};
    if (sws_scale(context_, in, inLines, 0, source.height(), out, outLines) != target.height()) {
        return false;
    }
    // One chroma row widened to the target's width, for the two pixel rows it covers.
    std::uint8_t* const wideU = scaled_.data() + lumaBytes + 2 * chromaBytes;
    std::uint8_t* const wideV = wideU + stride;

    if (image.size() != target || image.format() != QImage::Format_RGB32 || !image.isDetached()) {
        image = QImage(target, QImage::Format_RGB32);
        if (image.isNull()) {
            return false;
        }
    }
    for (int row = 0; row < target.height(); ++row) {
        if (row % 2 == 0) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(row / 2) * chromaStride;
            widenRow(out[1] + at, wideU, target.width());
            widenRow(out[2] + at, wideV, target.width());
        }
        convertRow(out[0] + static_cast<std::ptrdiff_t>(row) * stride, wideU, wideV,
                   reinterpret_cast<std::uint32_t*>(image.scanLine(row)), target.width());
    }
    return true;
}

}  // namespace media
