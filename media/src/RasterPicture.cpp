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

// One row of the half-size picture: each sample the rounded mean of two by two. `a` and `b` are
// the two source rows; `width` output samples read 2 * width of each.
TIDEWELL_VECTOR_CLONES void halveRow(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                                     std::uint8_t* __restrict out, int width) {
    for (int x = 0; x < width; ++x) {
        out[x] = static_cast<std::uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
    }
}

// The same for interleaved chroma (U V U V ...), split into a U and a V row.
TIDEWELL_VECTOR_CLONES void halveInterleavedRow(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                                                std::uint8_t* __restrict u, std::uint8_t* __restrict v, int width) {
    for (int x = 0; x < width; ++x) {
        u[x] = static_cast<std::uint8_t>((a[4 * x] + a[4 * x + 2] + b[4 * x] + b[4 * x + 2] + 2) >> 2);
        v[x] = static_cast<std::uint8_t>((a[4 * x + 1] + a[4 * x + 3] + b[4 * x + 1] + b[4 * x + 3] + 2) >> 2);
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

QSize RasterScaler::halve(const std::uint8_t* (&planes)[4], int (&lines)[4], bool interleavedChroma, QSize size) {
    const int width = size.width() / 2;
    const int height = size.height() / 2;
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    // What the source has of chroma: a last half-size chroma sample may find only one column or
    // row of it, which then stands for both.
    const int sourceChromaWidth = (size.width() + 1) / 2;
    const int sourceChromaHeight = (size.height() + 1) / 2;
    const int stride = alignUp(width, 64);
    const int chromaStride = alignUp(chromaWidth, 64);
    const std::size_t lumaBytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    const std::size_t chromaBytes = static_cast<std::size_t>(chromaStride) * static_cast<std::size_t>(chromaHeight);
    halved_.resize(lumaBytes + 2 * chromaBytes);
    std::uint8_t* const y = halved_.data();
    std::uint8_t* const u = y + lumaBytes;
    std::uint8_t* const v = u + chromaBytes;

    for (int row = 0; row < height; ++row) {
        const std::uint8_t* a = planes[0] + static_cast<std::ptrdiff_t>(2 * row) * lines[0];
        halveRow(a, a + lines[0], y + static_cast<std::ptrdiff_t>(row) * stride, width);
    }
    // Pairs of chroma columns wholly inside the source; a last lone column is averaged with itself.
    const int pairs = std::min(chromaWidth, sourceChromaWidth / 2);
    // The byte of a chroma sample in its source row: planar rows hold one plane, interleaved rows
    // U and V in turn.
    const int step = interleavedChroma ? 2 : 1;
    const auto mean = [&](const std::uint8_t* first, const std::uint8_t* second, int x) {
        const int next = std::min(2 * x + 1, sourceChromaWidth - 1);
        const int sum = first[2 * x * step] + first[next * step] + second[2 * x * step] + second[next * step];
        return static_cast<std::uint8_t>((sum + 2) >> 2);
    };
    for (int row = 0; row < chromaHeight; ++row) {
        const int below = std::min(2 * row + 1, sourceChromaHeight - 1);
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(row) * chromaStride;
        const std::uint8_t* firstU = planes[1] + static_cast<std::ptrdiff_t>(2 * row) * lines[1];
        const std::uint8_t* secondU = planes[1] + static_cast<std::ptrdiff_t>(below) * lines[1];
        if (interleavedChroma) {
            halveInterleavedRow(firstU, secondU, u + at, v + at, pairs);
            for (int x = pairs; x < chromaWidth; ++x) {
                u[at + x] = mean(firstU, secondU, x);
                v[at + x] = mean(firstU + 1, secondU + 1, x);
            }
            continue;
        }
        const std::uint8_t* firstV = planes[2] + static_cast<std::ptrdiff_t>(2 * row) * lines[2];
        const std::uint8_t* secondV = planes[2] + static_cast<std::ptrdiff_t>(below) * lines[2];
        halveRow(firstU, secondU, u + at, pairs);
        halveRow(firstV, secondV, v + at, pairs);
        for (int x = pairs; x < chromaWidth; ++x) {
            u[at + x] = mean(firstU, secondU, x);
            v[at + x] = mean(firstV, secondV, x);
        }
    }
    planes[0] = y;
    planes[1] = u;
    planes[2] = v;
    lines[0] = stride;
    lines[1] = lines[2] = chromaStride;
    return {width, height};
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
    AVPixelFormat inFormat = layout.format;
    QSize inSize = source.size();
    // A view a half or less of the shown part each way (a grid's tile of a large picture) first
    // halves the part with a two-by-two mean: a quarter of the samples are left for swscale, or
    // none where the half is the view's size.
    if (layout.halfHeight && source.width() >= 2 * target.width() && source.height() >= 2 * target.height()) {
        inSize = halve(in, inLines, picture.interleavedChroma, source.size());
        inFormat = AV_PIX_FMT_YUV420P;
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
    const std::uint8_t* out[3] = {scaled_.data(), scaled_.data() + lumaBytes, scaled_.data() + lumaBytes + chromaBytes};
    int outLines[3] = {stride, chromaStride, chromaStride};
    if (inSize == target && inFormat == AV_PIX_FMT_YUV420P) {
        // Already 4:2:0 at the view's size: converted as it stands.
        std::copy(in, in + 3, out);
        std::copy(inLines, inLines + 3, outLines);
    } else {
        context_ = sws_getCachedContext(context_, inSize.width(), inSize.height(), inFormat, target.width(),
                                        target.height(), AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (context_ == nullptr) {
            return false;
        }
        std::uint8_t* scaledPlanes[4] = {scaled_.data(), scaled_.data() + lumaBytes,
                                         scaled_.data() + lumaBytes + chromaBytes, nullptr};
        const int scaledLines[4] = {stride, chromaStride, chromaStride, 0};
        if (sws_scale(context_, in, inLines, 0, inSize.height(), scaledPlanes, scaledLines) != target.height()) {
            return false;
        }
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
            widenRow(out[1] + static_cast<std::ptrdiff_t>(row / 2) * outLines[1], wideU, target.width());
            widenRow(out[2] + static_cast<std::ptrdiff_t>(row / 2) * outLines[2], wideV, target.width());
        }
        convertRow(out[0] + static_cast<std::ptrdiff_t>(row) * outLines[0], wideU, wideV,
                   reinterpret_cast<std::uint32_t*>(image.scanLine(row)), target.width());
    }
    return true;
}

}  // namespace media
