#include "RasterPicture.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace media {

namespace {

// The view's colour rule (see YUVProgram's fragment shader): full-range BT.601 on samples scaled
// to 0..1, where a chroma sample of exactly 0 stays 0 instead of being centred. In integers: a
// chroma sample c is centred as 2c - 255 (twice c - 127.5), so the coefficients are halved: 179,
// 44, 91 and 227 in 1/256. One pixel, in 1/256 of a byte.
std::uint32_t convertPixel(int luma, int u, int v) {
    const int y = luma * 256 + 128;
    const int cu = u != 0 ? 2 * u - 255 : 0;
    const int cv = v != 0 ? 2 * v - 255 : 0;
    const int r = std::clamp((y + 179 * cv) >> 8, 0, 255);
    const int g = std::clamp((y - 44 * cu - 91 * cv) >> 8, 0, 255);
    const int b = std::clamp((y + 227 * cu) >> 8, 0, 255);
    return 0xff000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b);
}

// A row of `width` pixels from its luma row and the 4:2:0 chroma rows over it (each chroma sample
// for two pixels), as opaque RGB32. The vector code takes 16 pixels at a time in 16-bit lanes:
// the same coefficients (times 64, for a multiply that keeps the high half), the products in
// 1/16 of a byte instead of 1/256, so a channel may differ from convertPixel's by one.
void convertRow(const std::uint8_t* __restrict ys, const std::uint8_t* __restrict us, const std::uint8_t* __restrict vs,
                std::uint32_t* __restrict out, int width) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i k255 = _mm_set1_epi16(255);
    const __m128i rounding = _mm_set1_epi16(8);
    const __m128i kRV = _mm_set1_epi16(179 * 64);
    const __m128i kGU = _mm_set1_epi16(44 * 64);
    const __m128i kGV = _mm_set1_epi16(91 * 64);
    const __m128i kBU = _mm_set1_epi16(227 * 64);
    const __m128i alpha = _mm_set1_epi8(-1);
    // 2c - 255, or 0 for a sample of 0; times 64 (at most 16,320 either way).
    const auto centred = [&](__m128i c) {
        return _mm_slli_epi16(_mm_andnot_si128(_mm_cmpeq_epi16(c, zero), _mm_sub_epi16(_mm_add_epi16(c, c), k255)), 6);
    };
    for (; x + 16 <= width; x += 16) {
        const __m128i u = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(us + x / 2)), zero);
        const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(vs + x / 2)), zero);
        const __m128i cu = centred(u);
        const __m128i cv = centred(v);
        // Each chroma term once per chroma sample, then for its two pixels.
        const __m128i red = _mm_mulhi_epi16(cv, kRV);
        const __m128i green = _mm_add_epi16(_mm_mulhi_epi16(cu, kGU), _mm_mulhi_epi16(cv, kGV));
        const __m128i blue = _mm_mulhi_epi16(cu, kBU);
        const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + x));
        const __m128i yLow = _mm_add_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(luma, zero), 4), rounding);
        const __m128i yHigh = _mm_add_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(luma, zero), 4), rounding);
        const auto channel = [&](__m128i term, bool subtract) {
            const __m128i low = _mm_unpacklo_epi16(term, term);
            const __m128i high = _mm_unpackhi_epi16(term, term);
            const __m128i first = subtract ? _mm_sub_epi16(yLow, low) : _mm_add_epi16(yLow, low);
            const __m128i second = subtract ? _mm_sub_epi16(yHigh, high) : _mm_add_epi16(yHigh, high);
            return _mm_packus_epi16(_mm_srai_epi16(first, 4), _mm_srai_epi16(second, 4));
        };
        const __m128i r = channel(red, false);
        const __m128i g = channel(green, true);
        const __m128i b = channel(blue, false);
        // B G R A in memory: the little-endian 0xAARRGGBB of RGB32.
        const __m128i bgLow = _mm_unpacklo_epi8(b, g);
        const __m128i bgHigh = _mm_unpackhi_epi8(b, g);
        const __m128i raLow = _mm_unpacklo_epi8(r, alpha);
        const __m128i raHigh = _mm_unpackhi_epi8(r, alpha);
        auto* to = reinterpret_cast<__m128i*>(out + x);
        _mm_storeu_si128(to, _mm_unpacklo_epi16(bgLow, raLow));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(bgLow, raLow));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(bgHigh, raHigh));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(bgHigh, raHigh));
    }
#endif
    for (; x < width; ++x) {
        out[x] = convertPixel(ys[x], us[x / 2], vs[x / 2]);
    }
}

std::uint8_t meanOfFour(int a, int b, int c, int d) { return static_cast<std::uint8_t>((a + b + c + d + 2) >> 2); }

// One row of the half-size picture: each sample the rounded mean of two by two. `a` and `b` are
// the two source rows; `width` output samples read 2 * width of each.
void halveRow(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, std::uint8_t* __restrict out,
              int width) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i even = _mm_set1_epi16(0x00ff);
    const __m128i two = _mm_set1_epi16(2);
    // The 16-bit sums of each pair of bytes in a row and the row under it.
    const auto pairSums = [&](const std::uint8_t* top, const std::uint8_t* bottom) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom));
        return _mm_add_epi16(_mm_add_epi16(_mm_and_si128(t, even), _mm_srli_epi16(t, 8)),
                             _mm_add_epi16(_mm_and_si128(w, even), _mm_srli_epi16(w, 8)));
    };
    for (; x + 16 <= width; x += 16) {
        const __m128i first = _mm_srli_epi16(_mm_add_epi16(pairSums(a + 2 * x, b + 2 * x), two), 2);
        const __m128i second = _mm_srli_epi16(_mm_add_epi16(pairSums(a + 2 * x + 16, b + 2 * x + 16), two), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(first, second));
    }
#endif
    for (; x < width; ++x) {
        out[x] = meanOfFour(a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]);
    }
}

// The same for interleaved chroma (U V U V ...), split into a U and a V row.
void halveInterleavedRow(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, std::uint8_t* __restrict u,
                         std::uint8_t* __restrict v, int width) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i even = _mm_set1_epi16(0x00ff);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i two = _mm_set1_epi32(2);
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= width; x += 8) {
        __m128i means[2][2];  // [U or V][first or second 16 bytes of the rows]
        for (int half = 0; half < 2; ++half) {
            const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * x + 16 * half));
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * x + 16 * half));
            // Each U and each V added to the one under it, then to its neighbour in the row.
            const __m128i us = _mm_add_epi16(_mm_and_si128(t, even), _mm_and_si128(w, even));
            const __m128i vs = _mm_add_epi16(_mm_srli_epi16(t, 8), _mm_srli_epi16(w, 8));
            means[0][half] = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(us, ones), two), 2);
            means[1][half] = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(vs, ones), two), 2);
        }
        const __m128i uBytes = _mm_packus_epi16(_mm_packs_epi32(means[0][0], means[0][1]), zero);
        const __m128i vBytes = _mm_packus_epi16(_mm_packs_epi32(means[1][0], means[1][1]), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + x), uBytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + x), vBytes);
    }
#endif
    for (; x < width; ++x) {
        u[x] = meanOfFour(a[4 * x], a[4 * x + 2], b[4 * x], b[4 * x + 2]);
        v[x] = meanOfFour(a[4 * x + 1], a[4 * x + 3], b[4 * x + 1], b[4 * x + 3]);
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
    // Zero bytes after the last plane: swscale's vector code reads a little past a row's end.
    halved_.resize(lumaBytes + 2 * chromaBytes + YUVPicture::kPlanePadding);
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
        return meanOfFour(first[2 * x * step], first[next * step], second[2 * x * step], second[next * step]);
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
        source != alignedSource(picture, source)) {
        return false;
    }
    const PlaneSource planes[3] = {picture.plane(0), picture.plane(1), picture.plane(2)};
    if (planes[0].data == nullptr || planes[1].data == nullptr ||
        (!picture.interleavedChroma && planes[2].data == nullptr)) {
        return false;
    }
    const int chromaRow = layout.halfHeight ? source.top() / 2 : source.top();
    const int chromaColumn = source.left() / 2;
    const std::uint8_t* in[4] = {};
    int inLines[4] = {};
    inLines[0] = planes[0].lineSize;
    in[0] = planes[0].data + static_cast<std::ptrdiff_t>(source.top()) * inLines[0] + source.left();
    inLines[1] = planes[1].lineSize;
    if (picture.interleavedChroma) {
        in[1] = planes[1].data + static_cast<std::ptrdiff_t>(chromaRow) * inLines[1] + 2 * chromaColumn;
    } else {
        inLines[2] = planes[2].lineSize;
        in[1] = planes[1].data + static_cast<std::ptrdiff_t>(chromaRow) * inLines[1] + chromaColumn;
        in[2] = planes[2].data + static_cast<std::ptrdiff_t>(chromaRow) * inLines[2] + chromaColumn;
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
    scaled_.resize(lumaBytes + 2 * chromaBytes);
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
    if (image.size() != target || image.format() != QImage::Format_RGB32 || !image.isDetached()) {
        image = QImage(target, QImage::Format_RGB32);
        if (image.isNull()) {
            return false;
        }
    }
    for (int row = 0; row < target.height(); ++row) {
        const std::ptrdiff_t chroma = row / 2;
        convertRow(out[0] + static_cast<std::ptrdiff_t>(row) * outLines[0], out[1] + chroma * outLines[1],
                   out[2] + chroma * outLines[2], reinterpret_cast<std::uint32_t*>(image.scanLine(row)),
                   target.width());
    }
    return true;
}

}  // namespace media
