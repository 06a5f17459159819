// The video view's fisheye control on the test display: switching dewarping, pictures drawn
// through the fisheye library without shear whatever their line size, and the pinch, drag and
// fling gestures kept inside the library's clamps whatever the rate and size of the input.
#include "EAGLView.h"
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace media {
namespace {

using namespace viewtest;

class EAGLViewFisheyeTest : public EAGLViewTest {
protected:
    static PictureError renderFisheye(EAGLView& view, const TestPicture& p) {
        return view.renderFisheyeWithWidth(static_cast<std::uint32_t>(p.width), static_cast<std::uint32_t>(p.height),
                                           p.format, {p.y.data(), p.lineY}, {p.u.data(), p.lineU},
                                           {p.v.data(), p.lineV});
    }

    // A shown view that dewarps, with a square picture drawn and the given dewarp type.
    void makeDewarpingView(int dewarpType, int width = 400, int height = 300) {
        makeView(width, height);
        view_->shouldFisheyeDewarp(true);
        ASSERT_TRUE(view_->isFisheyeDewarping());
        ASSERT_TRUE(view_->hasFisheyeHandle());
        const TestPicture picture = quadrantPicture(480, 480, pixel_format::kYUV420P, 512, 256);
        ASSERT_EQ(renderFisheye(*view_, picture), PictureError::kNone);
        settle();
        view_->setFisheyeDewarpType(dewarpType);
        settle();
    }
};

TEST_P(EAGLViewFisheyeTest, PaddedPicturesDrawWithoutShear) {
    // The picture as it comes, through the RGB texture and the library's pass-through: each
    // quadrant keeps its colour, and a padded picture draws as its tight copy does.
    struct Case {
        const char* name;
        int width, height, format, lineY, lineChroma;
    };
    const Case cases[] = {
        {"1440 wide with a larger line size", 1440, 1080, pixel_format::kYUV420P, 1536, 768},
        {"1440 wide, tight rows", 1440, 1080, pixel_format::kYUV420P, 1440, 720},
        {"odd size", 641, 479, pixel_format::kYUVJ420P, 704, 352},
        {"NV12", 1440, 1080, pixel_format::kNV12, 1536, 1536},
    };
    makeView();
    view_->shouldFisheyeDewarp(true);
    ASSERT_TRUE(view_->hasFisheyeHandle());
    ASSERT_EQ(view_->getFisheyeDewarpType(), 0);
    QImage tight;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TestPicture picture = quadrantPicture(c.width, c.height, c.format, c.lineY, c.lineChroma);
        const PictureError error =
            c.format == pixel_format::kNV12
                ? view_->renderFisheyeWithWidth(static_cast<std::uint32_t>(c.width),
                                                static_cast<std::uint32_t>(c.height), c.format,
                                                {picture.y.data(), picture.lineY}, {picture.u.data(), picture.lineU})
                : renderFisheye(*view_, picture);
        ASSERT_EQ(error, PictureError::kNone);
        const QImage shot = screenshot(*view_, std::string("fisheye-colours-") + c.name);
        expectQuadrants(shot);
        // The borders between the quadrants stay straight: no row is shifted against another.
        for (int row : {5, 60, 115}) {
            EXPECT_EQ(shot.pixel(155, row), shot.pixel(155, 5)) << row;
            EXPECT_EQ(shot.pixel(165, row), shot.pixel(165, 5)) << row;
        }
        if (c.width == 1440 && c.lineY == 1440) {
            tight = shot;
        }
    }
    EXPECT_DOUBLE_EQ(view_->widthScale(), 1.0);
    const TestPicture padded = quadrantPicture(1440, 1080, pixel_format::kYUV420P, 1536, 768);
    ASSERT_EQ(renderFisheye(*view_, padded), PictureError::kNone);
    EXPECT_LT(meanDifference(screenshot(*view_, "fisheye-padded-again"), tight), 0.5);
    // A picture the view cannot take is refused and the last one stays.
    EXPECT_EQ(view_->renderFisheyeWithWidth(0x80000000u, 10, pixel_format::kYUV420P, {padded.y.data(), 1536},
                                            {padded.u.data(), 768}, {padded.v.data(), 768}),
              PictureError::kBadSize);
}

TEST_P(EAGLViewFisheyeTest, SwitchingOnAgainRebuildsTheHandleWithTheChosenType) {
    makeDewarpingView(1);
    const QImage panorama = screenshot(*view_, "fisheye-panorama");
    EXPECT_EQ(view_->getFisheyeDewarpType(), 1);
    view_->setFisheyeMountType(2);
    EXPECT_EQ(view_->fisheyeOptions().MountType, 2);
    // The floor camera's default view: 45 degrees down, limited for the zoom.
    EXPECT_NEAR(view_->fisheyeOptions().Pitch, -44.8f, 0.3f);
    view_->setFisheyeMountType(1);
    view_->shouldFisheyeDewarp(true);
    ASSERT_TRUE(view_->hasFisheyeHandle());
    EXPECT_EQ(view_->getFisheyeDewarpType(), 1);
    EXPECT_EQ(view_->fisheyeOptions().DewarpType, kFisheyeDewarpPanorama);
    EXPECT_EQ(view_->fisheyeOptions().InVPicture.Width, 0u) << "the next picture sends its geometry again";
    const TestPicture picture = quadrantPicture(480, 480, pixel_format::kYUV420P, 512, 256);
    ASSERT_EQ(renderFisheye(*view_, picture), PictureError::kNone);
    EXPECT_LT(meanDifference(screenshot(*view_, "fisheye-panorama-again"), panorama), 0.5);
    EXPECT_EQ(view_->fisheyeOptions().FOVRadius, 240u);
    // Back to the picture as it comes, then off: plain video again.
    view_->setFisheyeDewarpType(0);
    expectQuadrants(screenshot(*view_, "fisheye-none"));
    view_->shouldFisheyeDewarp(false);
    EXPECT_FALSE(view_->isFisheyeDewarping());
    EXPECT_FALSE(view_->hasFisheyeHandle());
    ASSERT_EQ(picture.renderInto(*view_), PictureError::kNone);
    expectQuadrants(screenshot(*view_, "fisheye-off"));
}

TEST_P(EAGLViewFisheyeTest, DewarpTypeNeedsTheHandle) {
    makeView();
    view_->setFisheyeDewarpType(2);
    EXPECT_EQ(view_->getFisheyeDewarpType(), 0) << "not dewarping: no handle, the type is not kept";
    view_->shouldFisheyeDewarp(true);
    view_->setFisheyeDewarpType(2);
    EXPECT_EQ(view_->getFisheyeDewarpType(), 2);
    EXPECT_EQ(view_->fisheyeOptions().DewarpType, kFisheyeDewarpRegion);
    view_->setFisheyeDewarpType(3);
    EXPECT_EQ(view_->fisheyeOptions().DewarpType, kFisheyeDewarpCroppedPanorama);
}

TEST_P(EAGLViewFisheyeTest, PinchZoomsTheRegionalViewOnlyAndStaysInItsClamps) {
    makeDewarpingView(1);
    // Panorama: the pinch redraws, the zoom stays.
    view_->setScaleWithX(2.0, 2.0);
    EXPECT_EQ(view_->fisheyeOptions().Scale, 100u);
    view_->setFisheyeDewarpType(2);
    settle();
    view_->setScaleWithX(0.0, 0.0);
    view_->setScaleWithX(1.0, 1.0);
    const std::uint32_t before = view_->fisheyeOptions().Scale;
    // Many small steps at a high event rate zoom in as one large step would, never past 1200.
    for (int i = 1; i <= 400; ++i) {
        view_->setScaleWithX(1.0 + i * 0.005, 1.0);
    }
    EXPECT_GT(view_->fisheyeOptions().Scale, before);
    for (int i = 0; i < 100; ++i) {
        view_->setScaleWithDeltaX(5.0);
        ASSERT_LE(view_->fisheyeOptions().Scale, 1200u);
    }
    EXPECT_EQ(view_->fisheyeOptions().Scale, 1200u);
    // A pinch out far larger than the scale never wraps round to a large zoom.
    view_->setScaleWithX(1000.0, 1.0);
    view_->setScaleWithX(1.0, 1.0);
    EXPECT_EQ(view_->fisheyeOptions().Scale, 70u);
    view_->setScaleWithDeltaX(std::nan(""));
    EXPECT_EQ(view_->fisheyeOptions().Scale, 70u);
    view_->resetScale();
    EXPECT_EQ(view_->fisheyeOptions().Scale, 100u);
}

TEST_P(EAGLViewFisheyeTest, PinchWithThePictureAsItComesChangesNothing) {
    makeDewarpingView(0);
    const QImage before = screenshot(*view_, "fisheye-pinch-none-before");
    view_->setScaleWithX(3.0, 3.0);
    view_->setLocationWithX(40.0, 40.0);
    EXPECT_EQ(view_->fisheyeOptions().Scale, 100u);
    EXPECT_EQ(view_->xScale(), 0.0);
    EXPECT_EQ(view_->xLocation(), 0.0);
    EXPECT_LT(meanDifference(screenshot(*view_, "fisheye-pinch-none-after"), before), 0.5);
}

TEST_P(EAGLViewFisheyeTest, DragTurnsThePanoramaAndTheRegionalView) {
    makeDewarpingView(1, 400, 300);
    ASSERT_FLOAT_EQ(view_->fisheyeOptions().Scroll, 180.0f);
    // 100 points of a 400 point wide panorama: a quarter turn.
    view_->setLocationWithPoints(100, 150, 200, 150);
    EXPECT_FLOAT_EQ(view_->fisheyeOptions().Scroll, 90.0f);
    EXPECT_EQ(view_->xLocation(), 100.0);
    // A wall camera's panorama does not turn.
    view_->setFisheyeMountType(0);
    view_->setLocationWithPoints(100, 150, 200, 150);
    EXPECT_FLOAT_EQ(view_->fisheyeOptions().Scroll, 0.0f);
    // The regional view of a ceiling camera: every drag, however fast or large, keeps the pitch
    // inside its mount's clamp.
    view_->setFisheyeMountType(1);
    view_->setFisheyeDewarpType(2);
    for (int i = 0; i < 200; ++i) {
        view_->setLocationWithPoints(200, 10, 200 + (i % 7) * 90.0, 10 + (i % 5) * 300.0);
        const _FisheyeOption& o = view_->fisheyeOptions();
        ASSERT_GE(o.Pitch, 0.0f);
        ASSERT_LE(o.Pitch, 90.0f);
        ASSERT_GE(o.Roll, 0.0f);
        ASSERT_LT(o.Roll, 360.0f);
    }
    view_->setLocationWithPoints(std::nan(""), 1, 2, 3);
    EXPECT_TRUE(std::isfinite(view_->fisheyeOptions().Roll));
    view_->resetLocation();
    EXPECT_NEAR(view_->fisheyeOptions().Pitch, 44.8f, 0.3f);
    EXPECT_EQ(view_->xLocation(), 0.0);
}

TEST_P(EAGLViewFisheyeTest, FlingGlidesOnAndStops) {
    makeDewarpingView(2, 400, 300);
    // A short last step does not fling.
    view_->setLocationWithPoints(100, 0, 102, 0);
    const float roll = view_->fisheyeOptions().Roll;
    view_->setGestureEndPan(true);
    EXPECT_FLOAT_EQ(view_->fisheyeOptions().Roll, roll);
    EXPECT_EQ(view_->xLocation(), 0.0);
    // A long one glides on in the drag's direction and comes to rest.
    view_->setLocationWithPoints(100, 0, 145, 0);
    const float afterDrag = view_->fisheyeOptions().Roll;
    view_->setGestureEndPan(true);
    EXPECT_NE(view_->fisheyeOptions().Roll, afterDrag);
    EXPECT_EQ(view_->xLocation(), 0.0);
    EXPECT_EQ(view_->yLocation(), 0.0);
    // Not dewarping: the end of a drag does nothing.
    view_->shouldFisheyeDewarp(false);
    view_->setGestureEndPan(true);
    EXPECT_EQ(view_->xLocation(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Renderers, EAGLViewFisheyeTest,
                         ::testing::Values(EAGLView::Renderer::kGL, EAGLView::Renderer::kRaster), rendererName);

}  // namespace
}  // namespace media
