// The view's drawing without GL: swscale scaling the shown part of a decoded picture and the view's
// colour rule turning it into RGB. Runs without a display or a QApplication (QImage needs none).
#include "RasterPicture.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace media {
namespace {

using viewtest::expectedRgb;
using viewtest::kQuadrants;
using viewtest::quadrantPicture;
using viewtest::TestPicture;
using viewtest::YUV;

// What a pixel may differ from the colour rule by: the conversion's fixed point and swscale's rounding.
constexpr int kTolerance = 2;

constexpr int kFormats[] = {pixel_format::kYUV420P, pixel_format::kYUVJ420P, pixel_format::kYUVJ422P,
                            pixel_format::kNV12};

std::string formatName(int format) {
    switch (format) {
    case pixel_format::kYUV420P:
        return "YUV420P";
    case pixel_format::kYUVJ420P:
        return "YUVJ420P";
    case pixel_format::kYUVJ422P:
        return "YUVJ422P";
    case pixel_format::kNV12:
        return "NV12";
    default:
        return "format " + std::to_string(format);
    }
}

// Rows padded as a decoder pads them (to 64 bytes and one more block), so that a reader using the
// wrong line size picks up the padding's wrong colours.
TestPicture paddedQuadrants(int width, int height, int format, const YUV (&colours)[4] = kQuadrants) {
    const int lineY = (width + 63) / 64 * 64 + 64;
    const int lineChroma = format == pixel_format::kNV12 ? lineY : lineY / 2;
    return quadrantPicture(width, height, format, lineY, lineChroma, colours);
}

YUVPicture decoded(const TestPicture& p) {
    YUVPicture picture;
    const PlaneSource planes[3] = {{p.y.data(), p.lineY}, {p.u.data(), p.lineU}, {p.v.data(), p.lineV}};
    EXPECT_EQ(picture.assign(p.width, p.height, p.format, planes), PictureError::kNone);
    return picture;
}

YUVPicture flat(int width, int height, int format, YUV colour) {
    const YUV all[4] = {colour, colour, colour, colour};
    return decoded(paddedQuadrants(width, height, format, all));
}

QRect whole(const YUVPicture& picture) { return QRect(0, 0, picture.width, picture.height); }

::testing::AssertionResult colourNear(QRgb got, QPoint at, QColor expected) {
    if (std::abs(qRed(got) - expected.red()) <= kTolerance && std::abs(qGreen(got) - expected.green()) <= kTolerance &&
        std::abs(qBlue(got) - expected.blue()) <= kTolerance && qAlpha(got) == 255) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "at " << at.x() << "," << at.y() << " got (" << qRed(got) << ","
                                         << qGreen(got) << "," << qBlue(got) << ", alpha " << qAlpha(got)
                                         << ") expected (" << expected.red() << "," << expected.green() << ","
                                         << expected.blue() << ")";
}

// Every pixel of the image within the tolerance of one colour; stops at the first one that is not.
::testing::AssertionResult allNear(const QImage& image, QColor expected) {
    for (int row = 0; row < image.height(); ++row) {
        const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(row));
        for (int column = 0; column < image.width(); ++column) {
            auto near = colourNear(pixels[column], {column, row}, expected);
            if (!near) {
                return near;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

void expectDrawn(const QImage& image, QSize target) {
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), target);
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
}

void expectQuadrants(const QImage& image) {
    const int w = image.width();
    const int h = image.height();
    const QPoint centres[4] = {{w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(colourNear(image.pixel(centres[i]), centres[i], expectedRgb(kQuadrants[i]))) << "quadrant " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Colours: each format's planes read where they lie and converted by the view's rule.

TEST(RasterColours, QuadrantsOfEveryFormatScaledDownAndUp) {
    struct Case {
        int width, height;
        QSize target;
    };
    const Case cases[] = {
        {1920, 1080, {320, 180}},  // down, even sizes
        {1279, 719, {333, 187}},   // down, odd picture and odd target
        {179, 101, {640, 360}},    // up, odd picture
        {64, 36, {1920, 1080}},    // far up
        {640, 360, {640, 360}},    // same size
        {1280, 720, {640, 360}},   // exactly half: halved, nothing left to scale
        {1281, 723, {640, 361}},   // half of an odd picture
        {130, 70, {33, 35}},       // halved, then scaled; a last lone chroma column
        {1920, 1080, {900, 500}},  // just under half
    };
    // One scaler for all, as a view keeps one while the stream changes size and format.
    RasterScaler scaler;
    for (const Case& c : cases) {
        for (const int format : kFormats) {
            SCOPED_TRACE(formatName(format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " -> " +
                         std::to_string(c.target.width()) + "x" + std::to_string(c.target.height()));
            const YUVPicture picture = decoded(paddedQuadrants(c.width, c.height, format));
            const QImage image = scaler.draw(picture, whole(picture), c.target);
            expectDrawn(image, c.target);
            if (!image.isNull()) {
                expectQuadrants(image);
            }
        }
    }
}

TEST(RasterColours, HalvingKeepsEveryEdgeOnItsPixel) {
    // At exactly half each target pixel of a 4:2:0 picture is the mean of its own two by two: the
    // quadrants' edges fall between two target pixels, neither of them blended. (4:2:2 is scaled
    // by swscale alone, whose filter blends the pixels either side of an edge.)
    RasterScaler scaler;
    for (const int format : {pixel_format::kYUV420P, pixel_format::kYUVJ420P, pixel_format::kNV12}) {
        SCOPED_TRACE(formatName(format));
        const YUVPicture picture = decoded(paddedQuadrants(1280, 720, format));
        const QImage image = scaler.draw(picture, whole(picture), {640, 360});
        expectDrawn(image, {640, 360});
        if (image.isNull()) {
            continue;
        }
        const struct {
            QPoint at;
            int quadrant;
        } edges[] = {{{319, 90}, 0},  {{320, 90}, 1},  {{160, 179}, 0}, {{160, 180}, 2},
                     {{319, 270}, 2}, {{320, 270}, 3}, {{480, 179}, 1}, {{480, 180}, 3}};
        for (const auto& edge : edges) {
            EXPECT_TRUE(colourNear(image.pixel(edge.at), edge.at, expectedRgb(kQuadrants[edge.quadrant])));
        }
    }
}

TEST(RasterColours, EveryChromaPairAtEveryFifthLumaFollowsTheRule) {
    // A picture already at the view's size is converted as it stands: each chroma row of 256
    // samples holds every U, each of the 256 chroma rows one V, so every pair of them is drawn
    // (16 pixels at a time by the vector code, the rest one by one), at luma from 0 to 255.
    constexpr int kSide = 512;
    constexpr int kTail = 7;  // columns past a multiple of 16: the rows' ends take the other path
    const int width = kSide + kTail;
    const int chromaWidth = (width + 1) / 2;
    RasterScaler scaler;
    for (int luma = 0; luma <= 255; luma += 51) {
        SCOPED_TRACE("luma " + std::to_string(luma));
        std::vector<std::uint8_t> y(static_cast<std::size_t>(width) * kSide, static_cast<std::uint8_t>(luma));
        std::vector<std::uint8_t> u(static_cast<std::size_t>(chromaWidth) * (kSide / 2));
        std::vector<std::uint8_t> v(u.size());
        for (int row = 0; row < kSide / 2; ++row) {
            for (int column = 0; column < chromaWidth; ++column) {
                u[static_cast<std::size_t>(row) * chromaWidth + column] = static_cast<std::uint8_t>(column % 256);
                v[static_cast<std::size_t>(row) * chromaWidth + column] = static_cast<std::uint8_t>(row);
            }
        }
        YUVPicture picture;
        const PlaneSource planes[3] = {{y.data(), width}, {u.data(), chromaWidth}, {v.data(), chromaWidth}};
        ASSERT_EQ(picture.assign(width, kSide, pixel_format::kYUV420P, planes), PictureError::kNone);
        const QImage image = scaler.draw(picture, whole(picture), {width, kSide});
        expectDrawn(image, {width, kSide});
        if (image.isNull()) {
            continue;
        }
        int failures = 0;
        for (int row = 0; row < kSide && failures < 5; ++row) {
            const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(row));
            for (int column = 0; column < width && failures < 5; ++column) {
                const YUV colour{static_cast<std::uint8_t>(luma), static_cast<std::uint8_t>((column / 2) % 256),
                                 static_cast<std::uint8_t>(row / 2)};
                const auto near = colourNear(pixels[column], {column, row}, expectedRgb(colour));
                if (!near) {
                    ++failures;
                    ADD_FAILURE() << near.message() << " for y,u,v " << int(colour.y) << "," << int(colour.u) << ","
                                  << int(colour.v);
                }
            }
        }
    }
}

TEST(RasterColours, ChromaOfExactlyZeroIsNotCentred) {
    struct Case {
        YUV colour;
        int grey;  // R = G = B expected, or -1 when only the rule's colour is checked
    };
    const Case cases[] = {
        {{128, 0, 0}, 128},     // both zero: grey stays grey (centred it would be far from grey)
        {{40, 0, 0}, 40},       // a darker grey likewise
        {{128, 0, 128}, -1},    // only U zero
        {{128, 128, 0}, -1},    // only V zero
        {{128, 1, 1}, -1},      // the smallest sample that is centred
        {{0, 1, 1}, -1},        // red and blue clamped at 0
        {{255, 255, 255}, -1},  // red and blue clamped at 255
    };
    RasterScaler scaler;
    for (const Case& c : cases) {
        for (const int format : kFormats) {
            SCOPED_TRACE(formatName(format) + " y,u,v " + std::to_string(c.colour.y) + "," +
                         std::to_string(c.colour.u) + "," + std::to_string(c.colour.v));
            const YUVPicture picture = flat(96, 54, format, c.colour);
            const QImage image = scaler.draw(picture, whole(picture), {64, 36});
            expectDrawn(image, {64, 36});
            if (image.isNull()) {
                continue;
            }
            const QColor expected = c.grey >= 0 ? QColor(c.grey, c.grey, c.grey) : expectedRgb(c.colour);
            EXPECT_TRUE(allNear(image, expected));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Zoom: a part of the picture cut out (chroma with it) and scaled to the whole target.

TEST(RasterZoom, OneQuadrantFillsTheWholeTarget) {
    struct Case {
        int width, height;
        QSize target;
    };
    const Case cases[] = {
        {1920, 1080, {320, 180}},  // the quadrant scaled down
        {1279, 719, {1280, 720}},  // an odd picture's quadrant scaled up
    };
    RasterScaler scaler;
    for (const Case& c : cases) {
        for (const int format : kFormats) {
            const YUVPicture picture = decoded(paddedQuadrants(c.width, c.height, format));
            // quadrantPicture's split: the right half from column ceil(w / 2), the bottom from ceil(h / 2).
            const int splitX = (c.width + 1) / 2;
            const int splitY = (c.height + 1) / 2;
            const QRect quadrants[4] = {QRect(0, 0, splitX, splitY), QRect(splitX, 0, c.width - splitX, splitY),
                                        QRect(0, splitY, splitX, c.height - splitY),
                                        QRect(splitX, splitY, c.width - splitX, c.height - splitY)};
            for (int i = 0; i < 4; ++i) {
                SCOPED_TRACE(formatName(format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                             " quadrant " + std::to_string(i));
                const QRect source = RasterScaler::alignedSource(picture, quadrants[i]);
                // The splits fall on whole chroma samples, so the quadrant needs no growing.
                ASSERT_EQ(source, quadrants[i]);
                const QImage image = scaler.draw(picture, source, c.target);
                expectDrawn(image, c.target);
                if (!image.isNull()) {
                    EXPECT_TRUE(allNear(image, expectedRgb(kQuadrants[i])));
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// alignedSource: clipped to the picture and grown outwards to whole chroma samples.

TEST(RasterAlignedSource, ClipsAndGrowsToWholeChromaSamples) {
    struct Case {
        const char* what;
        int format;
        int width, height;
        QRect wanted;
        QRect expected;  // null: nothing of it is on the picture
    };
    const Case cases[] = {
        {"aligned 4:2:0 unchanged", pixel_format::kYUV420P, 1920, 1080, {100, 50, 200, 100}, {100, 50, 200, 100}},
        {"odd left, top grow, 4:2:0", pixel_format::kYUV420P, 1920, 1080, {101, 51, 100, 100}, {100, 50, 102, 102}},
        {"odd left, top grow, NV12", pixel_format::kNV12, 1920, 1080, {101, 51, 100, 100}, {100, 50, 102, 102}},
        {"odd width and height grow, 4:2:0", pixel_format::kYUVJ420P, 1920, 1080, {100, 50, 11, 7}, {100, 50, 12, 8}},
        {"one pixel at odd place, 4:2:0", pixel_format::kYUV420P, 64, 36, {5, 5, 1, 1}, {4, 4, 2, 2}},
        {"4:2:2 grows only sideways", pixel_format::kYUVJ422P, 1920, 1080, {101, 51, 100, 100}, {100, 51, 102, 100}},
        {"4:2:2 keeps odd top and height", pixel_format::kYUVJ422P, 1920, 1080, {10, 7, 20, 9}, {10, 7, 20, 9}},
        {"clipped at the top left", pixel_format::kYUV420P, 1920, 1080, {-10, -10, 100, 100}, {0, 0, 90, 90}},
        {"clipped at the bottom right", pixel_format::kNV12, 1920, 1080, {1900, 1070, 100, 100}, {1900, 1070, 20, 10}},
        {"odd picture's edges kept", pixel_format::kYUV420P, 1279, 719, {1001, 601, 1000, 1000}, {1000, 600, 279, 119}},
        {"odd picture whole", pixel_format::kNV12, 1279, 719, {0, 0, 1279, 719}, {0, 0, 1279, 719}},
        {"odd 4:2:2 picture's right edge kept", pixel_format::kYUVJ422P, 1279, 719, {1277, 3, 5, 5}, {1276, 3, 3, 5}},
        {"right of the picture", pixel_format::kYUV420P, 1920, 1080, {1920, 0, 10, 10}, {}},
        {"above the picture", pixel_format::kYUV420P, 1920, 1080, {0, -20, 10, 10}, {}},
        {"far away", pixel_format::kNV12, 1920, 1080, {5000, 5000, 10, 10}, {}},
        {"empty wanted", pixel_format::kYUV420P, 1920, 1080, {10, 10, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const YUVPicture picture = flat(c.width, c.height, c.format, {128, 128, 128});
        const QRect got = RasterScaler::alignedSource(picture, c.wanted);
        if (c.expected.isNull()) {
            EXPECT_TRUE(got.isEmpty()) << got.x() << "," << got.y() << " " << got.width() << "x" << got.height();
            continue;
        }
        EXPECT_EQ(got, c.expected);
        // draw takes only what alignedSource gives unchanged, so its answer must be a fixed point.
        EXPECT_EQ(RasterScaler::alignedSource(picture, got), got);
    }
}

TEST(RasterAlignedSource, NothingOfAnEmptyPicture) {
    const YUVPicture empty;
    EXPECT_TRUE(RasterScaler::alignedSource(empty, {0, 0, 16, 16}).isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Refusals: a null image, never a crash, and the scaler still draws afterwards.

TEST(RasterRefusals, NullImageForWhatCannotBeDrawn) {
    const YUVPicture picture = decoded(paddedQuadrants(64, 36, pixel_format::kYUV420P));
    const YUVPicture empty;
    struct Case {
        const char* what;
        const YUVPicture* picture;
        QRect source;
        QSize target;
    };
    const Case cases[] = {
        {"empty picture", &empty, {0, 0, 2, 2}, {32, 18}},
        {"empty source", &picture, {}, {32, 18}},
        {"zero target width", &picture, whole(picture), {0, 18}},
        {"zero target height", &picture, whole(picture), {32, 0}},
        {"negative target", &picture, whole(picture), {-32, -18}},
        {"target wider than the largest side", &picture, whole(picture), {YUVPicture::kMaxSide + 1, 2}},
        {"target taller than the largest side", &picture, whole(picture), {2, YUVPicture::kMaxSide + 1}},
        {"odd left", &picture, {1, 0, 10, 10}, {32, 18}},
        {"odd top of 4:2:0", &picture, {0, 1, 10, 10}, {32, 18}},
        {"odd width inside the picture", &picture, {0, 0, 11, 10}, {32, 18}},
        {"partly off the picture", &picture, {-2, 0, 10, 10}, {32, 18}},
        {"beyond the picture's edge", &picture, {0, 0, 66, 36}, {32, 18}},
    };
    RasterScaler scaler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(scaler.draw(*c.picture, c.source, c.target).isNull());
        // A refusal leaves the scaler as good as it was.
        const QImage after = scaler.draw(picture, whole(picture), {32, 18});
        expectDrawn(after, {32, 18});
        if (!after.isNull()) {
            expectQuadrants(after);
        }
    }
}

TEST(RasterLimits, TheLargestTargetAndOddTopOf422AreDrawn) {
    RasterScaler scaler;
    // A target of the largest side is still drawn.
    const YUVPicture flatGrey = flat(64, 36, pixel_format::kYUV420P, {128, 0, 0});
    const QImage widest = scaler.draw(flatGrey, whole(flatGrey), {YUVPicture::kMaxSide, 2});
    expectDrawn(widest, QSize(YUVPicture::kMaxSide, 2));
    if (!widest.isNull()) {
        EXPECT_TRUE(allNear(widest, QColor(128, 128, 128)));
    }
    // An odd top is whole chroma rows in 4:2:2, so such a source is drawn there.
    const YUVPicture picture422 = decoded(paddedQuadrants(64, 36, pixel_format::kYUVJ422P));
    const QRect oddTop(32, 1, 32, 15);
    ASSERT_EQ(RasterScaler::alignedSource(picture422, oddTop), oddTop);
    const QImage image = scaler.draw(picture422, oddTop, {16, 8});
    expectDrawn(image, {16, 8});
    if (!image.isNull()) {
        EXPECT_TRUE(allNear(image, expectedRgb(kQuadrants[1])));
    }
}

TEST(RasterLimits, TinyPicturesAreDrawn) {
    const YUV colour = kQuadrants[3];
    RasterScaler scaler;
    for (const int format : kFormats) {
        for (const QSize size : {QSize(1, 1), QSize(2, 2), QSize(3, 1), QSize(1, 3)}) {
            SCOPED_TRACE(formatName(format) + " " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
            const YUVPicture picture = flat(size.width(), size.height(), format, colour);
            for (const QSize target : {QSize(1, 1), QSize(4, 4)}) {
                const QImage image = scaler.draw(picture, whole(picture), target);
                expectDrawn(image, target);
                if (!image.isNull()) {
                    EXPECT_TRUE(allNear(image, expectedRgb(colour)));
                }
            }
        }
    }
}

}  // namespace
}  // namespace media
