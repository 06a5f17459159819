/*
 * Checks how gestures become library options, using a library handle on top of a headless
 * renderer. A gesture changes the control's option record, the sender notes the record's Flags in
 * a log and hands the record to Fisheye_SetOption, and values the library limits come back in that
 * same record. The checks therefore look in up to three places: the log for what was sent, the
 * record for what came back and the library's view state for what took effect. Cases that depend
 * on mount and dewarp type call choose() before the gesture, because it also empties the log.
 */
#include "FisheyeViewControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "FisheyeHeadlessRenderer.h"

namespace {

// A view 400 by 300 points over a headless library handle, with a 1256-pixel fisheye picture.
class FisheyeViewControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Fisheye_InitialWith(&handle, kFisheyeInterfaceVersion, &headlessOps()), kFisheyeOk);
        // Flags are noted before the call, so the log shows what the control asked for whatever
        // the library answers.
        control.setSender([this](_FisheyeOption& o) {
            sent.push_back(o.Flags);
            return Fisheye_SetOption(handle, &o);
        });
        _FisheyeOption& o = control.options();
        o.InVPicture = {1256, 1256, 0, kFisheyeFormatGL, nullptr};
        o.OutVPicture = {400, 300, 0, kFisheyeFormatGL, nullptr};
        o.OutRoi = {0, 0, 400, 300};
        o.FOVCenter = {628, 628};
        // Half of 1256, so the circle touches all four edges of the picture.
        o.FOVRadius = 628;
        o.Flags = FISHEYE_OPT_IN_PICTURE | FISHEYE_OPT_OUT_PICTURE | FISHEYE_OPT_OUT_ROI | FISHEYE_OPT_FOV_CENTER |
                  FISHEYE_OPT_FOV_RADIUS;
        ASSERT_EQ(Fisheye_SetOption(handle, &o), kFisheyeOk);
    }
    void TearDown() override { Fisheye_Release(&handle); }

    // Brings control and library to the same mount and dewarp type. The mount goes through the
    // control, which also resets the angles and the scale to that mount's defaults; the dewarp
    // type goes straight to the library.
    void choose(std::int64_t mount, std::int32_t dewarpType) {
        control.setMountType(mount);
        control.options().DewarpType = dewarpType;
        // Assigned rather than or-ed in, so that no flag left from the mount change goes out
        // again.
        control.options().Flags = FISHEYE_OPT_DEWARP_TYPE;
        ASSERT_EQ(Fisheye_SetOption(handle, &control.options()), kFisheyeOk);
        // setMountType() has just sent two records; without the clear they would show up in the
        // checks on the gesture.
        sent.clear();
    }
    const FisheyeViewState& library() { return HeadlessRenderer::of(handle)->view; }

    FisheyeHandle handle = nullptr;
    FisheyeViewControl control;
    std::vector<std::uint32_t> sent;
};

TEST_F(FisheyeViewControlTest, DefaultViewPerMount) {
    struct Case {
        std::int64_t type;
        std::int32_t mount;
        float pitch;
        float roll;
        float scroll;
    };
    // Type 7 lands on the floor mount with the same view as type 2.
    const Case cases[] = {{0, eFisheyeMountWall, 0, 0, 0},
                          {1, eFisheyeMountCeiling, 44.8f, 0, 180},
                          {2, eFisheyeMountFloor, -44.8f, 180, 0},
                          {7, eFisheyeMountFloor, -44.8f, 180, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        sent.clear();
        control.setMountType(c.type);
        EXPECT_EQ(control.options().MountType, c.mount);
        // The mount goes out first and alone, then the view values in one record. The other way
        // round, the old mount would clamp the new pitch, for instance 45 to 0 on a floor mount.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0], FISHEYE_OPT_MOUNT_TYPE);
        EXPECT_EQ(sent[1], 0x1F00u);
        // 45 comes back limited for the zoom.
        EXPECT_NEAR(control.options().Pitch, c.pitch, 0.06);
        EXPECT_FLOAT_EQ(control.options().Roll, c.roll);
        EXPECT_FLOAT_EQ(control.options().Scroll, c.scroll);
        EXPECT_EQ(control.options().Scale, 100u);
    }
}

TEST_F(FisheyeViewControlTest, DragInAPanoramaScrollsByTheShareOfTheWidth) {
    choose(1, kFisheyeDewarpPanorama);
    control.dragStep({100, 50}, {200, 50});
    // 100 of 400 points: a quarter turn back from 180.
    EXPECT_FLOAT_EQ(control.options().Scroll, 90);
    EXPECT_EQ(sent, (std::vector<std::uint32_t>{FISHEYE_OPT_SCROLL}));
    EXPECT_FLOAT_EQ(library().scroll(), 90);

    choose(0, kFisheyeDewarpPanorama);
    control.dragStep({100, 50}, {200, 50});
    EXPECT_TRUE(sent.empty());  // a wall camera's panorama does not scroll
}

TEST_F(FisheyeViewControlTest, DragInTheRegionTurnsRollAndPitch) {
    choose(1, kFisheyeDewarpRegion);
    // Read after choose(), since the library has already cut the 45 asked for to about 44.8.
    const float pitchBefore = control.options().Pitch;
    // The divisors below are half the view, 200 of 400 points and 150 of 300. Roll goes from 0 to
    // -14.036 and wraps to 345.964; pitch falls from about 44.8 to 33.5.
    control.dragStep({200, 150}, {250, 120});
    // atan(50/200) and atan(-30/150) in degrees.
    EXPECT_NEAR(control.options().Roll, 360 - 14.036, 0.01);
    EXPECT_NEAR(control.options().Pitch, pitchBefore - 11.310, 0.01);
    EXPECT_EQ(sent, (std::vector<std::uint32_t>{FISHEYE_OPT_ROLL | FISHEYE_OPT_PITCH}));
    EXPECT_FLOAT_EQ(control.locationX(), 50);
    EXPECT_FLOAT_EQ(control.locationY(), -30);
}

TEST_F(FisheyeViewControlTest, FlingContinuesWithShrinkingSteps) {
    struct Case {
        const char* name;
        std::int32_t dewarpType;
        float lastStep;
        std::vector<float> steps;  // the first few fling steps
        int redraws;
    };
    // A fling starts at the last drag step, held to the clamp, and loses a fifteenth of that start
    // per redraw: 45 becomes 30, then 28, 26, 24 and so on to 0 at the fifteenth. The panorama
    // starts from 10, so its first step is 10 - 0.667 = 9.333.
    const Case cases[] = {
        {"region, clamped to 30", kFisheyeDewarpRegion, 45, {28, 26, 24}, 15},
        {"panorama, clamped to 10", kFisheyeDewarpPanorama, 45, {10 - 10.0f / 15, 10 - 20.0f / 15}, 15},
        {"too short to fling", kFisheyeDewarpRegion, 2, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        choose(1, c.dewarpType);
        control.dragStep({100, 100}, {100 + c.lastStep, 100});
        int redraws = 0;
        std::vector<float> xs;
        control.fling([&] {
            ++redraws;
            xs.push_back(control.locationX());
        });
        EXPECT_EQ(redraws, c.redraws);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            ASSERT_LT(i, xs.size());
            EXPECT_NEAR(xs[i], c.steps[i], 1e-4) << "step " << i;
        }
        if (!xs.empty()) {
            EXPECT_EQ(xs.back(), 0);
        }
    }
}

TEST_F(FisheyeViewControlTest, PinchZoomsOnlyTheRegionAndKeepsTheAnglesLimited) {
    choose(1, kFisheyeDewarpPanorama);
    control.zoom(50);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(library().scale(), 100);

    choose(1, kFisheyeDewarpRegion);
    // The argument is a percentage of the current scale: 100 plus 50 percent gives 150.
    control.zoom(50);
    EXPECT_EQ(control.options().Scale, 150u);
    EXPECT_EQ(sent, (std::vector<std::uint32_t>{0xB00u}));
    EXPECT_EQ(library().scale(), 150);
}

// The faults of a gesture stream at any rate and size: tiny pinch steps at a high event rate,
// wild steps, values that are not numbers, and a view without an output size.
TEST_F(FisheyeViewControlTest, GesturesStayWithinTheClampsWhateverTheInput) {
    choose(1, kFisheyeDewarpRegion);
    // 200 small pinch steps, each worth less than one percent of the scale, add up (to about
    // 70·e) instead of each truncating to nothing.
    control.options().Scale = 70;
    for (int i = 0; i < 200; ++i) {
        control.zoom(0.5);
    }
    EXPECT_GT(control.options().Scale, 170u);
    // Also proves that the steps build on the 70 written into the record: from the former 100 they
    // would pass 270.
    EXPECT_LT(control.options().Scale, 200u);
    EXPECT_EQ(library().scale(), static_cast<std::int32_t>(control.options().Scale));

    // Applied one after another without a reset, so each value meets the scale its predecessor
    // left.
    const double wild[] = {
        -1e300, 1e300, -3.5, 1e9, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (double d : wild) {
        SCOPED_TRACE(d);
        control.zoom(d);
        EXPECT_GE(control.options().Scale, 70u);
        EXPECT_LE(control.options().Scale, 1200u);
        EXPECT_GE(library().scale(), 70);
        EXPECT_LE(library().scale(), 1200);
    }

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float huge = 1e30f;
    const FisheyeFloatPoint points[][2] = {
        {{0, 0}, {huge, huge}}, {{huge, -huge}, {-huge, huge}},   {{nan, 1}, {2, 3}},
        {{1, 1}, {1, 1e6f}},    {{1e-3f, 1e-3f}, {2e-3f, 2e-3f}},
    };
    for (int mount : {0, 1, 2}) {
        control.setMountType(mount);
        for (const auto& step : points) {
            // Repeating the step lets a bad value or a drift build up in the stored angles before
            // they are checked.
            for (int repeat = 0; repeat < 50; ++repeat) {
                control.dragStep(step[0], step[1]);
            }
            control.fling(nullptr);
            const _FisheyeOption& o = control.options();
            for (float value : {o.Pitch, o.Yaw, o.Roll, o.Scroll}) {
                ASSERT_TRUE(std::isfinite(value));
            }
            ASSERT_LE(std::fabs(library().pitch()), 90);
            ASSERT_LE(std::fabs(library().yaw()), 90);
            ASSERT_TRUE(std::isfinite(library().roll()));
            ASSERT_TRUE(std::isfinite(library().scroll()));
            // The limit is worked out from the library's own scale, so the bound fits whatever
            // zoom is in force.
            EXPECT_LE(std::fabs(library().pitch()),
                      FisheyePitchLimit(library().projection().F, 100.0f / static_cast<float>(library().scale())));
        }
    }

    // No output size yet: drags turn nothing instead of dividing by zero.
    FisheyeViewControl bare;
    std::vector<_FisheyeOption> records;
    // Copies the record and reports success without changing it, so the angles checked below are
    // the control's own.
    bare.setSender([&](_FisheyeOption& o) {
        records.push_back(o);
        return kFisheyeOk;
    });
    bare.options().DewarpType = kFisheyeDewarpRegion;
    bare.dragStep({0, 1}, {50, 80});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Pitch, 0);
    EXPECT_EQ(records[0].Roll, 0);
}

TEST_F(FisheyeViewControlTest, RegionFromACeilingPanoramaAsksFor45AndScroll180) {
    choose(1, kFisheyeDewarpPanorama);
    control.setRegionFromPanorama();
    // The view values go out before the dewarp type, so pitch and scroll are in place when the
    // switch starts its transition.
    EXPECT_EQ(sent, (std::vector<std::uint32_t>{0x1F00u, FISHEYE_OPT_DEWARP_TYPE}));
    EXPECT_NEAR(control.options().Pitch, 44.8, 0.06);
    EXPECT_FLOAT_EQ(library().scroll(), 180);
    EXPECT_EQ(library().viewMode(), eFisheyeViewRegion);
    EXPECT_TRUE(library().transitionActive());
}

TEST(FisheyeViewControlWithoutHandle, ChangesOnlyTheRecord) {
    FisheyeViewControl control;
    EXPECT_EQ(control.options().MountType, eFisheyeMountCeiling);
    EXPECT_EQ(control.options().Scale, 100u);
    control.setMountType(2);
    // Exactly -45: with no sender, nothing writes back the limited value of about -44.8.
    EXPECT_FLOAT_EQ(control.options().Pitch, -45);
    control.options().DewarpType = kFisheyeDewarpRegion;
    control.zoom(1);
    EXPECT_EQ(control.options().Scale, 100u);
}

}  // namespace
