/*
 * Hands pictures of known colours to a view, reads the drawn pixels back and compares them with
 * the colours that went in, under both the GL and the raster renderer. A test usually calls
 * makeView, renders a picture, then takes a screenshot, which is also kept under the name given.
 * Plain screenshots judge the video, while composed ones also take in the status picture and
 * labels lying over it. The view keeps its last picture, zoom and status between calls, so tests
 * that loop over cases on one view either reset that state or count on the next call replacing it.
 */
#include "EAGLView.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QSurfaceFormat>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace media {
namespace {

using namespace viewtest;

// ---- colours and line sizes ----------------------------------------------------------------

TEST_P(EAGLViewTest, DrawsEachQuadrantInItsColourWhateverTheLineSize) {
    // Line sizes are bytes per row and may exceed what the picture needs. An NV12 chroma row holds
    // U and V in pairs, so 64 pixels take 64 bytes and a line size of 96 leaves 32 of padding; a
    // 63 wide planar picture has 32 chroma samples, and a line size of 40 leaves 8.
    struct Case {
        const char* name;
        int width, height, format, lineY, lineChroma;
    };
    // One view draws them all in turn, and the luma line size changes at each step, so a size
    // remembered from the previous picture would show as shifted rows or padding.
    const Case cases[] = {
        {"line size twice the width", 64, 48, pixel_format::kYUV420P, 128, 64},
        {"tight rows", 64, 48, pixel_format::kYUV420P, 64, 32},
        {"odd width and height", 63, 47, pixel_format::kYUVJ420P, 80, 40},
        {"full-range 4:2:2", 64, 48, pixel_format::kYUVJ422P, 96, 48},
        {"NV12", 64, 48, pixel_format::kNV12, 128, 96},
        {"decoder padding of a 1920 wide picture", 1920, 1080, pixel_format::kYUV420P, 1984, 992},
    };
    makeView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TestPicture picture = quadrantPicture(c.width, c.height, c.format, c.lineY, c.lineChroma);
        ASSERT_EQ(picture.renderInto(*view_), PictureError::kNone);
        const QImage shot = screenshot(*view_, std::string("colours-") + c.name);
        // The shot has the size of the view, whatever the size of the picture: 63 x 47 and 1920 x
        // 1080 are both stretched over 320 x 240.
        ASSERT_EQ(shot.size(), QSize(320, 240));
        expectQuadrants(shot);
        // The width scale is the luma row length over the visible width: 128 / 64 gives 2, tight
        // rows give 1, and 1984 / 1920 gives about 1.033.
        EXPECT_DOUBLE_EQ(view_->widthScale(), static_cast<double>(c.lineY) / c.width);
    }
}

// A decoder's frame is drawn from the decoder's own buffers (rows padded as FFmpeg pads them),
// and still after the decoder let go of its reference; the next frame replaces it.
TEST_P(EAGLViewTest, DecodedFramesDrawFromTheDecodersOwnBuffers) {
    // avFormat is FFmpeg's number for the layout and format the view's own. Both must mean the
    // same layout, since the source picture is built from one and the frame from the other.
    struct Case {
        const char* name;
        int width, height, avFormat, format;
    };
    const Case cases[] = {
        {"4:2:0", 64, 48, AV_PIX_FMT_YUV420P, pixel_format::kYUV420P},
        {"odd 4:2:0", 63, 47, AV_PIX_FMT_YUVJ420P, pixel_format::kYUVJ420P},
        {"full-range 4:2:2", 64, 48, AV_PIX_FMT_YUVJ422P, pixel_format::kYUVJ422P},
        {"NV12", 64, 48, AV_PIX_FMT_NV12, pixel_format::kNV12},
        {"1920x1080, rows padded", 1920, 1080, AV_PIX_FMT_YUV420P, pixel_format::kYUV420P},
    };
    makeView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Width + 8 bytes is enough for any plane here: the widest chroma row, NV12 at an even
        // width, needs just the width.
        const TestPicture picture = quadrantPicture(c.width, c.height, c.format, c.width + 8, c.width + 8);
        AVFrame* frame = av_frame_alloc();
        frame->width = c.width;
        frame->height = c.height;
        frame->format = c.avFormat;
        // Width, height and format have to be set before this call, which derives the planes from
        // them. It allocates reference-counted buffers with line sizes of its own choosing,
        // aligned to 64.
        ASSERT_EQ(av_frame_get_buffer(frame, 64), 0);
        const bool nv12 = c.format == pixel_format::kNV12;
        // 4:2:2 halves the chroma only across, so it keeps all rows; the 4:2:0 layouts also halve
        // the height, rounding up: 47 rows give 24.
        const int chromaRows = c.format == pixel_format::kYUVJ422P ? c.height : (c.height + 1) / 2;
        const int chromaBytes = nv12 ? 2 * ((c.width + 1) / 2) : (c.width + 1) / 2;
        // For NV12 the second plane is picture.u, with U and V already interleaved, and the loop
        // stops before the third.
        const std::vector<std::uint8_t>* planes[3] = {&picture.y, &picture.u, &picture.v};
        for (int plane = 0; plane < (nv12 ? 2 : 3); ++plane) {
            const int rows = plane == 0 ? c.height : chromaRows;
            const int bytes = plane == 0 ? c.width : chromaBytes;
            // Source and frame have different line sizes, so rows are copied one at a time and
            // only their visible bytes; one copy of the whole plane would slant the picture.
            for (int r = 0; r < rows; ++r)
                std::memcpy(frame->data[plane] + r * frame->linesize[plane], planes[plane]->data() + r * (c.width + 8),
                            static_cast<std::size_t>(bytes));
        }
        ASSERT_EQ(view_->renderDecodedFrame(*frame), PictureError::kNone);
        // Freed before the screenshot on purpose: whatever the view draws after this must rest on
        // what it kept of the frame itself.
        av_frame_free(&frame);
        expectQuadrants(screenshot(*view_, std::string("decoded-frame-") + c.name));
    }
}

// The picture goes in through the HWDecoderDelegate interface, as a decoder would deliver it, and
// must end up the same as one rendered directly. The buffer only points into the picture's
// vectors, so the picture has to outlive it.
TEST_P(EAGLViewTest, HardwareDecoderPicturesDrawThroughTheDelegate) {
    makeView();
    const TestPicture picture = quadrantPicture(64, 48, pixel_format::kNV12, 80, 72);
    HWImageBuffer buffer;
    buffer.width = picture.width;
    buffer.height = picture.height;
    buffer.planes[0] = picture.y.data();
    buffer.planes[1] = picture.u.data();
    buffer.lineSizes[0] = picture.lineY;
    buffer.lineSizes[1] = picture.lineU;
    HWDecoderDelegate& delegate = *view_;
    delegate.didDecodeWithImageBuffer(buffer);
    expectQuadrants(screenshot(*view_, "hardware-decoder"));
    EXPECT_DOUBLE_EQ(view_->widthScale(), 80.0 / 64.0);
}

// Normally 128 is subtracted from chroma, which would turn U = 0 into -128 and push blue down to
// 0. A stored zero is instead left as zero, so it adds no colour and blue stays near the level of
// the luma, above 100. V = 128 is centred to zero in the usual way.
TEST_P(EAGLViewTest, ChromaOfExactlyZeroIsNotCentred) {
    makeView();
    const YUV colour{128, 0, 128};
    ASSERT_EQ(flatPicture(16, 16, colour).renderInto(*view_), PictureError::kNone);
    const QImage shot = screenshot(*view_, "chroma-zero");
    expectColourNear(shot, {160, 120}, expectedRgb(colour));
    EXPECT_GT(shot.pixelColor(160, 120).blue(), 100);  // centred, blue would be 0
}

TEST_P(EAGLViewTest, RefusedPictureKeepsTheLastOneOnScreen) {
    makeView();
    ASSERT_EQ(quadrantPicture(64, 48, pixel_format::kYUV420P, 128, 64).renderInto(*view_), PictureError::kNone);
    screenshot(*view_, "refused-before");
    // A flat plane, large enough for each plane passed below: if a refused call did replace the
    // picture, the quadrants would be gone from the second shot.
    const std::vector<std::uint8_t> plane(64 * 48, 200);
    EXPECT_EQ(view_->renderWithWidth(0, 48, pixel_format::kYUV420P, {plane.data(), 64}, {plane.data(), 32},
                                     {plane.data(), 32}),
              PictureError::kBadSize);
    EXPECT_EQ(view_->renderWithWidth(64, 48, 2, {plane.data(), 64}, {plane.data(), 32}, {plane.data(), 32}),
              PictureError::kUnsupportedFormat);
    // The last plane is left out. Planar 4:2:0 needs all three, unlike NV12, which has two.
    EXPECT_EQ(view_->renderWithWidth(64, 48, pixel_format::kYUV420P, {plane.data(), 64}, {plane.data(), 32}),
              PictureError::kMissingPlane);
    expectQuadrants(screenshot(*view_, "refused-after"));
    // Still 128 / 64 from the accepted picture. The refused calls passed a luma line size of 64,
    // which would have made it 1.
    EXPECT_DOUBLE_EQ(view_->widthScale(), 2.0);
}

TEST_P(EAGLViewTest, ResizedViewStillFillsWithThePictureAndMovesItsLabels) {
    makeView();
    ASSERT_EQ(quadrantPicture(64, 48, pixel_format::kYUV420P, 128, 64).renderInto(*view_), PictureError::kNone);
    // Draws once at the old size, so that the resize meets a view that has already set itself up
    // and shown a picture.
    screenshot(*view_, "resize-before");
    view_->resize(400, 200);
    const QImage shot = screenshot(*view_, "resize-after");
    ASSERT_EQ(shot.size(), QSize(400, 200));
    EXPECT_EQ(view_->backingWidth(), 400);
    // The view is now 2:1 and the picture 4:3; it is stretched to fill, with no bars, so the
    // quadrants still meet in the middle.
    expectQuadrants(shot);
    EXPECT_EQ(view_->backgroundView()->geometry(), QRect(0, 0, 400, 200));
    EXPECT_EQ(view_->label()->geometry(), QRect(0, 20, 400, 20));
    EXPECT_EQ(view_->debugLabel()->geometry(), QRect(0, 20, 400, 40));
}

// ---- zoom and pan --------------------------------------------------------------------------

TEST_P(EAGLViewTest, ZoomAndPanStayWithinThePicture) {
    // Pans are in view points. Resets use neither number, and kDeltaScale uses only a.
    struct Step {
        enum Kind { kScale, kPan, kResetScale, kResetLocation, kDeltaScale } kind;
        double a, b;
    };
    // The expected location is bounded by scale - 1 either way: 1 at zoom 2, 2 at zoom 3, 0.5 at
    // zoom 1.5 and 0 when unzoomed. At zoom 2 a point moves it by 0.02 and y is flipped, so a pan
    // of (25, -10) gives (0.5, 0.2), while 100 points would give 2 and stop at 1.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        double xScale, yScale, xLocation, yLocation;
    };
    // NaN compares false with everything, so a range check can let it through and spoil the
    // location for good. One NaN rejects the whole call: the valid half of the pair, a y scale of
    // 1 or a y pan of 10, must leave no trace either.
    const double nan = std::nan("");
    const Case cases[] = {
        {"unzoomed: any pan stays at 0", {{Step::kPan, 100, 0}, {Step::kPan, -37, 55}}, 1, 1, 0, 0},
        {"zoom 2: 100 points right reaches the left edge", {{Step::kScale, 2, 2}, {Step::kPan, 100, 0}}, 2, 2, 1, 0},
        {"zoom 2: 100 points down reaches the top edge", {{Step::kScale, 2, 2}, {Step::kPan, 0, 100}}, 2, 2, 0, -1},
        {"zoom 2: 100 points left and up reach the other edges",
         {{Step::kScale, 2, 2}, {Step::kPan, -100, -100}},
         2,
         2,
         -1,
         1},
        {"zoom 2: a small pan moves freely", {{Step::kScale, 2, 2}, {Step::kPan, 25, -10}}, 2, 2, 0.5, 0.2},
        {"zoom 3: pans add up to the edge",
         {{Step::kScale, 3, 3}, {Step::kPan, 50, 0}, {Step::kPan, 50, 0}, {Step::kPan, 50, 0}},
         3,
         3,
         2,
         0},
        {"zoom out after a pan brings the picture back",
         {{Step::kScale, 2, 2}, {Step::kPan, 100, 100}, {Step::kScale, 1, 1}},
         1,
         1,
         0,
         0},
        {"zoom out part way keeps the edge",
         {{Step::kScale, 3, 3}, {Step::kPan, 100, 0}, {Step::kScale, 1.5, 1.5}},
         1.5,
         1.5,
         0.5,
         0},
        {"reset scale recentres", {{Step::kScale, 2, 2}, {Step::kPan, 30, 30}, {Step::kResetScale, 0, 0}}, 1, 1, 0, 0},
        {"reset location keeps the zoom",
         {{Step::kScale, 2, 2}, {Step::kPan, 30, 30}, {Step::kResetLocation, 0, 0}},
         2,
         2,
         0,
         0},
        {"a zero or NaN scale is ignored",
         {{Step::kScale, 2, 2}, {Step::kScale, 0, 0}, {Step::kScale, nan, 1}},
         2,
         2,
         0,
         0},
        {"a NaN pan is ignored", {{Step::kScale, 2, 2}, {Step::kPan, nan, 10}}, 2, 2, 0, 0},
        {"step zoom is for the fisheye view only", {{Step::kDeltaScale, 0.5, 0}}, 1, 1, 0, 0},
    };
    makeView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view is shared by the cases and pans add up, so both resets are needed to start each
        // one at scale 1 in the centre.
        view_->resetScale();
        view_->resetLocation();
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case Step::kScale:
                view_->setScaleWithX(s.a, s.b);
                break;
            case Step::kPan:
                view_->setLocationWithX(s.a, s.b);
                break;
            case Step::kResetScale:
                view_->resetScale();
                break;
            case Step::kResetLocation:
                view_->resetLocation();
                break;
            case Step::kDeltaScale:
                view_->setScaleWithDeltaX(s.a);
                break;
            }
        }
        EXPECT_DOUBLE_EQ(view_->xScale(), c.xScale);
        EXPECT_DOUBLE_EQ(view_->yScale(), c.yScale);
        // Locations are computed and clamped, so they get a small tolerance; scales must come back
        // as they were set.
        EXPECT_NEAR(view_->xLocation(), c.xLocation, 1e-9);
        EXPECT_NEAR(view_->yLocation(), c.yLocation, 1e-9);
    }
}

// At zoom 2 the view spans half the picture each way, and a pan of 100 is stopped at the edge, so
// exactly one quadrant fills the view. Dragging the picture right and down uncovers its top left.
TEST_P(EAGLViewTest, ZoomedToACornerShowsOnlyThatQuadrant) {
    struct Case {
        const char* name;
        double panX, panY;
        int quadrant;
    };
    const Case cases[] = {
        {"panned right and down: top left", 100, 100, 0},
        {"panned left and down: top right", -100, 100, 1},
        {"panned right and up: bottom left", 100, -100, 2},
        {"panned left and up: bottom right", -100, -100, 3},
    };
    makeView();
    // Padded rows: zooming must not bring the padding columns into view either.
    ASSERT_EQ(quadrantPicture(64, 48, pixel_format::kYUV420P, 128, 64).renderInto(*view_), PictureError::kNone);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view_->resetLocation();
        view_->setScaleWithX(2, 2);
        view_->setLocationWithX(c.panX, c.panY);
        const QImage shot = screenshot(*view_, std::string("zoom-") + std::to_string(c.quadrant));
        // A picture pixel covers 10 x 10 view pixels here, a chroma sample 20 x 20: the points keep
        // clear of the blend at the quadrant's edges.
        for (QPoint at : {QPoint(40, 40), QPoint(280, 40), QPoint(160, 120), QPoint(40, 200), QPoint(280, 200)}) {
            expectColourNear(shot, at, expectedRgb(kQuadrants[c.quadrant]));
        }
    }
    // The location is not reset here: at scale 1 its bound is 0, so resetting the scale alone must
    // bring back the whole picture.
    view_->resetScale();
    expectQuadrants(screenshot(*view_, "zoom-reset"));
}

// ---- status pictures -----------------------------------------------------------------------

TEST_P(EAGLViewTest, EachStatusShowsItsOwnPictureOverTheVideo) {
    // draw is the call that sets the status, and picture the base name of the resource it should
    // show; the transparent variant adds _trans.
    struct Case {
        const char* name;
        void (EAGLView::*draw)();
        const char* picture;
    };
    const Case cases[] = {
        {"disconnected", &EAGLView::drawDisconnect, "disconnected"},
        {"lost", &EAGLView::drawLost, "lost"},
        {"authfail", &EAGLView::drawAuthFail, "authfail"},
        {"unsupportedcodec", &EAGLView::drawUnsupportedCodec, "unsupportedcodec"},
    };
    const YUV video{200, 128, 128};  // light grey
    makeView();
    ASSERT_EQ(flatPicture(32, 24, video).renderInto(*view_), PictureError::kNone);
    // The video with no status over it: the base on which the expected images are painted, and the
    // measure of whether a status picture shows at all.
    const QImage plain = composedScreenshot(*view_, "status-none");
    expectColourNear(plain, {160, 120}, expectedRgb(video));

    for (bool transparent : {false, true}) {
        view_->setDisplayTransparentImage(transparent);
        for (const Case& c : cases) {
            const std::string name = std::string("status-") + c.name + (transparent ? "-trans" : "");
            SCOPED_TRACE(name);
            (view_.get()->*c.draw)();
            const QImage shot = composedScreenshot(*view_, name);

            // What a person should see: the picture scaled over the view, over the video where it
            // is transparent.
            QImage expected = plain.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            {
                QPainter painter(&expected);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                const QString file =
                    QStringLiteral(":/media/status/%1%2.png")
                        .arg(QLatin1String(c.picture), transparent ? QStringLiteral("_trans") : QString());
                const QImage picture(file);
                // Without this check a missing resource would leave the expected image equal to
                // the bare video, and the failure would point at the view.
                ASSERT_FALSE(picture.isNull()) << file.toStdString();
                painter.drawImage(expected.rect(), picture);
            }
            // Three mean differences decide: more than 5 from the bare video, so something shows;
            // less than 3 from the expected image, so it is the right one; and each other status
            // at least 2 further away than that, so similar pictures are not confused.
            EXPECT_GT(meanDifference(shot, plain), 5.0) << "the picture does not show";
            const double own = meanDifference(shot, expected);
            EXPECT_LT(own, 3.0);
            for (const Case& other : cases) {
                // Comparing the pointers is enough, as both come from the same array and each
                // entry has its own literal.
                if (other.picture == c.picture) {
                    continue;
                }
                const QImage otherPicture(
                    QStringLiteral(":/media/status/%1%2.png")
                        .arg(QLatin1String(other.picture), transparent ? QStringLiteral("_trans") : QString()));
                QImage otherExpected = plain.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                // The temporary painter ends with this statement, so the image is finished before
                // it is compared.
                QPainter(&otherExpected).drawImage(otherExpected.rect(), otherPicture);
                EXPECT_GT(meanDifference(shot, otherExpected), own + 2.0) << "looks like " << other.picture;
            }
            // The label accompanies only the opaque pictures; the background view carries the
            // status picture in both modes.
            EXPECT_EQ(view_->label()->isVisible(), !transparent);
            EXPECT_TRUE(view_->backgroundView()->isVisible());
        }
    }

    // Leaving a status hides the picture and label but does not touch the video, which must match
    // the first shot again without a new picture being rendered.
    view_->drawConnected();
    const QImage connected = composedScreenshot(*view_, "status-connected");
    EXPECT_LT(meanDifference(connected, plain), 1.0);
    EXPECT_FALSE(view_->backgroundView()->isVisible());
    EXPECT_FALSE(view_->label()->isVisible());
}

TEST_P(EAGLViewTest, PicturesSetByTypeReplaceTheirSlotOnly) {
    makeView();
    view_->label()->setText(QStringLiteral("Camera 1"));
    QImage magenta(40, 30, QImage::Format_RGB32);
    magenta.fill(QColor(255, 0, 255));
    // Types 0 and 9 name no slot, and a null image is refused even for a valid one; these calls
    // return false.
    EXPECT_FALSE(view_->setBackgroundImage(magenta, 0));
    EXPECT_FALSE(view_->setBackgroundImage(magenta, 9));
    EXPECT_FALSE(view_->setBackgroundImage(QImage(), EAGLView::kLostImage));
    ASSERT_TRUE(view_->setBackgroundImage(magenta, EAGLView::kAuthFailTransImage));

    view_->setDisplayTransparentImage(true);
    view_->drawAuthFail();
    QImage shot = composedScreenshot(*view_, "custom-authfail-trans");
    expectColourNear(shot, {160, 120}, QColor(255, 0, 255));
    // A point near the corner as well as the centre: the 40 x 30 image has to be stretched over
    // the whole view, not placed in its middle.
    expectColourNear(shot, {5, 5}, QColor(255, 0, 255));
    EXPECT_FALSE(view_->label()->isVisible());

    // The opaque slot kept the built-in picture, and shows the label.
    view_->setDisplayTransparentImage(false);
    view_->drawAuthFail();
    shot = composedScreenshot(*view_, "builtin-authfail");
    // Magenta has no green, so a green value above 20 shows that the replacement did not leak into
    // the opaque slot.
    EXPECT_GT(std::abs(shot.pixelColor(160, 120).green() - 0), 20);
    EXPECT_TRUE(view_->label()->isVisible());
    EXPECT_EQ(view_->label()->text(), QStringLiteral("Camera 1"));
}

TEST_P(EAGLViewTest, ConnectingClearsTheVideoAndAnimates) {
    makeView();
    ASSERT_EQ(flatPicture(32, 24, {200, 128, 128}).renderInto(*view_), PictureError::kNone);
    screenshot(*view_, "connecting-before");
    // Starts from another status, so that connecting has to take over from a picture and label
    // already showing.
    view_->drawLost();
    settle();
    view_->drawConnecting();
    settle();
    EXPECT_EQ(view_->status(), EAGLView::Status::kConnecting);
    EXPECT_FALSE(view_->label()->isVisible());

    // The GL picture is cleared to transparent black under the animation.
    const QImage cleared = view_->grabFramebuffer();
    EXPECT_EQ(qAlpha(cleared.pixel(160, 120)), 0);
    EXPECT_EQ(qRed(cleared.pixel(160, 120)), 0);

    const QImage first = composedScreenshot(*view_, "connecting-0");
    QElapsedTimer clock;
    clock.start();
    QImage later = first;
    // Polls until the image has changed enough, handling events in between so the animation can
    // advance. The ten second limit turns a stuck animation into a failed check instead of a hang.
    while (meanDifference(later, first) < 0.5 && clock.elapsed() < 10000) {
        QThread::msleep(20);
        settle();
        later = view_->grab().toImage();
    }
    saved(later, "connecting-later");
    EXPECT_GT(meanDifference(later, first), 0.5) << "the animation did not move";

    // A new stream's first picture and drawConnected bring the video back.
    ASSERT_EQ(flatPicture(32, 24, {90, 128, 128}).renderInto(*view_), PictureError::kNone);
    view_->drawConnected();
    const QImage video = composedScreenshot(*view_, "connecting-done");
    expectColourNear(video, {160, 120}, expectedRgb({90, 128, 128}));
    // There is no separate connected status: drawConnected goes back to kNone.
    EXPECT_EQ(view_->status(), EAGLView::Status::kNone);
}

// ---- snapshot ------------------------------------------------------------------------------

TEST_P(EAGLViewTest, SnapshotOfALargeViewIsWholeAndUpright) {
    // View and picture are both 1600 x 1200, so nothing is scaled, and quadrants in their right
    // places rule out a snapshot that is cut off or upside down.
    makeView(1600, 1200);
    ASSERT_EQ(quadrantPicture(1600, 1200, pixel_format::kYUV420P, 1664, 832).renderInto(*view_), PictureError::kNone);
    settle();
    const QImage snapshot = view_->snapUIImage();
    ASSERT_EQ(snapshot.size(), QSize(1600, 1200));
    expectQuadrants(saved(snapshot, "snapshot-1600x1200"));
}

TEST_P(EAGLViewTest, SnapshotFollowsZoomAndIsNullBeforeTheViewIsShown) {
    // The renderer is chosen before the view is constructed, because this one is made directly and
    // not by makeView.
    EAGLView::setPreferredRenderer(GetParam());
    EAGLView hidden(QRect(0, 0, 200, 100));
    EXPECT_TRUE(hidden.snapUIImage().isNull());

    makeView();
    ASSERT_EQ(quadrantPicture(64, 48, pixel_format::kYUV420P, 128, 64).renderInto(*view_), PictureError::kNone);
    settle();
    view_->setScaleWithX(2, 2);
    view_->setLocationWithX(-100, -100);
    const QImage snapshot = saved(view_->snapUIImage(), "snapshot-zoomed");
    // Zooming changes what the snapshot shows, not its size. Panned left and up at zoom 2, even
    // the point near the top left corner lies in the bottom right quadrant.
    ASSERT_EQ(snapshot.size(), QSize(320, 240));
    expectColourNear(snapshot, {20, 20}, expectedRgb(kQuadrants[3]));
}

// Parameterised tests run only once instantiated; this runs each of those above under both
// renderers, with rendererName supplying the suffix that tells them apart.
INSTANTIATE_TEST_SUITE_P(Renderers, EAGLViewTest,
                         ::testing::Values(EAGLView::Renderer::kGL, EAGLView::Renderer::kRaster), rendererName);

}  // namespace
}  // namespace media
