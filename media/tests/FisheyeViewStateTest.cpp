/*
 * Exercises the view state directly, without a renderer or a library handle. A change set goes
 * into apply(), its Mask says which fields count, and limited values are written back into it; the
 * accessors then show what is in force. readyState() supplies geometry, both targets and a mount,
 * and is where the tests on angles, meshes and transitions start. A change of view mode may start
 * a transition, which runTransitionStep() plays call by call into a drawer; RecordingDrawer keeps
 * the frames so that step counts and values can be compared.
 */
#include "FisheyeViewState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A 1256 by 1256 picture with a circle of radius 628, shown in a 640 by 480 region.
FisheyeChangeSet geometry() {
    FisheyeChangeSet c;
    // These five are the geometry that ready() waits for; the texture and the target are reported
    // separately through markSupplied().
    c.Mask = kFisheyeChangeInPicture | kFisheyeChangeOutPicture | kFisheyeChangeOutRegion | kFisheyeChangeCenter |
             kFisheyeChangeRadius;
    c.InVPicture = {1256, 1256, 0, kFisheyeFormatGL, nullptr};
    c.OutVPicture = {640, 480, 0, kFisheyeFormatGL, nullptr};
    c.OutRoi = {0, 0, 640, 480};
    c.FOVCenter = {628, 628};
    c.FOVRadius = 628;
    return c;
}

// Uses EXPECT because gtest's fatal ASSERT works only in functions that return void. A refused
// change is reported, but the caller still gets the state and goes on.
FisheyeViewState readyState(std::int32_t mount) {
    FisheyeViewState s;
    FisheyeChangeSet c = geometry();
    EXPECT_EQ(s.apply(c), kFisheyeOk);
    s.markSupplied(kFisheyeHasInTexture | kFisheyeHasOutTarget);
    FisheyeChangeSet m;
    m.Mask = kFisheyeChangeMountType;
    m.MountType = mount;
    EXPECT_EQ(s.apply(m), kFisheyeOk);
    return s;
}

// Applies the flagged values and returns the record with what was written back.
FisheyeChangeSet applyAngles(FisheyeViewState& s, std::uint32_t mask, float pitch, float yaw = 0, float roll = 0,
                             float scroll = 0, std::uint32_t scale = 100) {
    FisheyeChangeSet c;
    // Fields outside the mask are filled in but have no effect, so callers can pass 0 for whatever
    // they do not mean to change.
    c.Mask = mask;
    c.Pitch = pitch;
    c.Yaw = yaw;
    c.Roll = roll;
    c.Scroll = scroll;
    c.Scale = scale;
    EXPECT_EQ(s.apply(c), kFisheyeOk);
    return c;
}

TEST(FisheyeViewStateReady, NeedsEveryPieceOfGeometryAndBothTargets) {
    FisheyeViewState s;
    FisheyeChangeSet c = geometry();
    // The record still holds the radius 628; dropping its bit alone makes it count as not given.
    c.Mask &= ~kFisheyeChangeRadius;
    ASSERT_EQ(s.apply(c), kFisheyeOk);
    s.markSupplied(kFisheyeHasInTexture | kFisheyeHasOutTarget);
    EXPECT_FALSE(s.ready());
    FisheyeChangeSet radius;
    radius.Mask = kFisheyeChangeRadius;
    radius.FOVRadius = 628;
    ASSERT_EQ(s.apply(radius), kFisheyeOk);
    EXPECT_TRUE(s.ready());
}

TEST(FisheyeViewStateGeometry, RefusesBadValuesAndKeepsTheStepsBeforeThem) {
    struct Case {
        const char* name;
        // Spoils one field of an otherwise good geometry(). Lambdas without captures convert to
        // this plain function pointer.
        void (*spoil)(FisheyeChangeSet&);
    };
    const Case cases[] = {
        {"input width 0", [](FisheyeChangeSet& c) { c.InVPicture.Width = 0; }},
        {"input as memory picture", [](FisheyeChangeSet& c) { c.InVPicture.Format = kFisheyeFormatMemory; }},
        {"output height 0", [](FisheyeChangeSet& c) { c.OutVPicture.Height = 0; }},
        {"region with left at right", [](FisheyeChangeSet& c) { c.OutRoi.Left = c.OutRoi.Right; }},
        {"region with a negative edge", [](FisheyeChangeSet& c) { c.OutRoi.Top = -1; }},
        {"centre x 0", [](FisheyeChangeSet& c) { c.FOVCenter.X = 0; }},
        {"radius 0", [](FisheyeChangeSet& c) { c.FOVRadius = 0; }},
        {"mount 3",
         [](FisheyeChangeSet& c) {
             // geometry() does not flag the mount, so the bit must be set here or the bad value
             // would be ignored. The view mode and lens profile cases do the same.
             c.Mask |= kFisheyeChangeMountType;
             c.MountType = 3;
         }},
        {"view mode 5",
         [](FisheyeChangeSet& c) {
             c.Mask |= kFisheyeChangeViewMode;
             c.ViewMode = 5;
         }},
        {"lens profile 8",
         [](FisheyeChangeSet& c) {
             c.Mask |= kFisheyeChangeLensProfile;
             c.LensProfile = 8;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FisheyeViewState s;
        FisheyeChangeSet change = geometry();
        c.spoil(change);
        EXPECT_EQ(s.apply(change), kFisheyeErrorInvalidArgument);
        EXPECT_FALSE(s.ready());
    }
    // The input picture, applied before the refused centre, stays.
    FisheyeViewState s;
    // apply() takes the fields in order and does not roll back. After the refused centre the input
    // picture and the output region are in force while the centre is still missing, so a caller
    // that gets an error can be left with half of its change.
    FisheyeChangeSet change = geometry();
    change.FOVCenter.X = 0;
    EXPECT_EQ(s.apply(change), kFisheyeErrorInvalidArgument);
    EXPECT_EQ(s.inputPicture().Width, 1256u);
    EXPECT_TRUE(s.supplied() & kFisheyeHasOutRegion);
    EXPECT_FALSE(s.supplied() & kFisheyeHasCenter);
}

TEST(FisheyeViewStateGeometry, RegionSetsTheViewportAndAnEqualRegionChangesNothing) {
    struct Case {
        _FisheyeRect region;
        FisheyeViewport viewport;
    };
    // The region counts y from the top, the viewport from the bottom, as OpenGL does. With the
    // region's lower edge at 300 in a height of 480, the viewport starts at 480 - 300 = 180 and is
    // 300 - 100 = 200 high.
    const Case cases[] = {{{0, 0, 640, 480}, {0, 0, 640, 480}}, {{0, 100, 640, 300}, {0, 180, 640, 200}}};
    for (const Case& c : cases) {
        FisheyeViewState s = readyState(eFisheyeMountCeiling);
        FisheyeChangeSet change;
        change.Mask = kFisheyeChangeOutRegion;
        // Set a different region first: the first case equals the one from readyState() and would
        // otherwise report no change.
        change.OutRoi = {0, 0, 320, 240};
        ASSERT_EQ(s.apply(change), kFisheyeOk);
        change.OutRoi = c.region;
        FisheyeApplyEffects fx;
        ASSERT_EQ(s.apply(change, &fx), kFisheyeOk);
        EXPECT_TRUE(fx.ViewportChanged);
        EXPECT_EQ(s.drawViewport(), c.viewport);
        std::vector<float> uv(kFisheyeMeshVertices * 2);
        // Cleared by hand, so that a flag found after the repeated apply() could only come from
        // that call.
        s.setDirty(false);
        FisheyeApplyEffects again;
        ASSERT_EQ(s.apply(change, &again), kFisheyeOk);
        EXPECT_FALSE(again.ViewportChanged);
        EXPECT_FALSE(s.dirty());
    }
}

TEST(FisheyeViewStateScale, ClampsToSeventyAndTwelveHundred) {
    struct Case {
        std::uint32_t in;
        std::uint32_t out;
    };
    // 0xFFFFFFFF ends at the lower bound, as a signed -1 would, while 100000 goes to the upper
    // one.
    const Case cases[] = {{70, 70},     {71, 71},     {69, 70},     {50, 70},       {0, 70},
                          {1200, 1200}, {1199, 1199}, {5000, 1200}, {100000, 1200}, {0xFFFFFFFFu, 70}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        FisheyeViewState s = readyState(eFisheyeMountCeiling);
        const FisheyeChangeSet back = applyAngles(s, kFisheyeChangeScale, 0, 0, 0, 0, c.in);
        EXPECT_EQ(back.Scale, c.out);
        EXPECT_EQ(s.scale(), static_cast<std::int32_t>(c.out));
        // Zoom is the inverse of the scale: 100/70 is about 1.43 and 100/1200 about 0.083.
        EXPECT_FLOAT_EQ(s.projection().Zoom, 100.0f / static_cast<float>(c.out));
    }
}

TEST(FisheyeViewStatePitch, MountClampsThenZoomLimits) {
    struct Case {
        const char* name;
        std::int32_t mount;
        std::uint32_t scale;
        float pitch;
        float low;
        float high;
    };
    // The mount decides the sign first: a ceiling camera takes pitches from 0 up, a floor camera
    // from 0 down, so -30 and 30 both end at 0. What remains is held to the limit for the zoom,
    // near 45 at scale 100 and near 85 at 1200. Where low and high are equal, the value must match
    // exactly.
    const Case cases[] = {
        {"ceiling asking for -30", eFisheyeMountCeiling, 100, -30, 0, 0},
        {"floor asking for 30", eFisheyeMountFloor, 100, 30, 0, 0},
        {"ceiling at scale 100, limited just under 45", eFisheyeMountCeiling, 100, 80, 44.75f, 44.85f},
        {"floor at scale 100", eFisheyeMountFloor, 100, -80, -44.85f, -44.75f},
        {"wall at scale 100", eFisheyeMountWall, 100, -60, -44.85f, -44.75f},
        {"ceiling at scale 1200, about 85", eFisheyeMountCeiling, 1200, 89, 84.5f, 85.3f},
        {"within the limit stays", eFisheyeMountCeiling, 100, 30, 30, 30},
        {"not a number keeps the pitch in force", eFisheyeMountCeiling, 100, NAN, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FisheyeViewState s = readyState(c.mount);
        // The scale goes first, since the pitch is limited by the scale in force.
        applyAngles(s, kFisheyeChangeScale, 0, 0, 0, 0, c.scale);
        const FisheyeChangeSet back = applyAngles(s, kFisheyeChangePitch, c.pitch);
        EXPECT_GE(back.Pitch, c.low);
        EXPECT_LE(back.Pitch, c.high);
        EXPECT_FLOAT_EQ(s.pitch(), back.Pitch);
    }
}

TEST(FisheyeViewStatePitch, ZoomingOutLimitsThePitchInForceAgain) {
    FisheyeViewState s = readyState(eFisheyeMountCeiling);
    applyAngles(s, kFisheyeChangeScale, 0, 0, 0, 0, 1200);
    applyAngles(s, kFisheyeChangePitch, 80);
    EXPECT_FLOAT_EQ(s.pitch(), 80);
    // Only the scale is flagged, yet the stored 80 is cut to about 44.8. Anyone who keeps a copy
    // of the pitch has to read it again after zooming out.
    applyAngles(s, kFisheyeChangeScale, 0, 0, 0, 0, 100);
    EXPECT_LT(s.pitch(), 44.9f);
    EXPECT_GT(s.pitch(), 44.7f);
}

TEST(FisheyeViewStateYaw, OnlyTheWallCameraTurnsAndWithinItsLimit) {
    FisheyeViewState ceiling = readyState(eFisheyeMountCeiling);
    EXPECT_EQ(applyAngles(ceiling, kFisheyeChangeYaw, 0, 20).Yaw, 0);
    FisheyeViewState wall = readyState(eFisheyeMountWall);
    EXPECT_FLOAT_EQ(applyAngles(wall, kFisheyeChangeYaw, 0, 20).Yaw, 20);
    // The bounds are loose: -89 must be cut, but not to nothing. The exact figure is checked only
    // for agreement between the record and the state.
    const float limited = applyAngles(wall, kFisheyeChangeYaw, 0, -89).Yaw;
    EXPECT_LT(limited, -1);
    EXPECT_GT(limited, -89);
    EXPECT_FLOAT_EQ(wall.yaw(), limited);
}

TEST(FisheyeViewStateRoll, NormalisedIntoZeroTo360AndSignedByTheMount) {
    struct Case {
        const char* name;
        std::int32_t mount;
        float roll;
        float writtenBack;
        float used;
    };
    // The record gets the angle brought into 0 to 360, while the state keeps it with the mount's
    // sign: -90 becomes 270, which a floor camera stores as -270. 725 loses two full turns and
    // leaves 5. A wall camera does not roll, so 30 becomes 0.
    const Case cases[] = {
        {"ceiling -90", eFisheyeMountCeiling, -90, 270, 270},
        {"floor -90", eFisheyeMountFloor, -90, 270, -270},
        {"ceiling 725", eFisheyeMountCeiling, 725, 5, 5},
        {"wall 30", eFisheyeMountWall, 30, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FisheyeViewState s = readyState(c.mount);
        EXPECT_FLOAT_EQ(applyAngles(s, kFisheyeChangeRoll, 0, 0, c.roll).Roll, c.writtenBack);
        EXPECT_FLOAT_EQ(s.roll(), c.used);
        // Scroll follows the same rule.
        EXPECT_FLOAT_EQ(applyAngles(s, kFisheyeChangeScroll, 0, 0, 0, c.roll).Scroll, c.writtenBack);
        EXPECT_FLOAT_EQ(s.scroll(), c.used);
    }
}

TEST(FisheyeViewStateMount, ConversionKeepsTheAnglesThatFitTheNewMount) {
    FisheyeViewState s = readyState(eFisheyeMountCeiling);
    // All three values fit a ceiling camera at scale 100, so nothing is clamped before the mount
    // changes.
    applyAngles(s, kFisheyeChangePitch | kFisheyeChangeRoll | kFisheyeChangeScroll, 40, 0, 30, 100);
    FisheyeChangeSet m;
    m.Mask = kFisheyeChangeMountType;
    m.MountType = eFisheyeMountFloor;
    ASSERT_EQ(s.apply(m), kFisheyeOk);
    // A positive pitch does not fit a floor camera and drops to 0. Roll and scroll keep their size
    // and only change sign, as does the fill direction of the mesh.
    EXPECT_EQ(s.pitch(), 0);
    EXPECT_FLOAT_EQ(s.roll(), -30);
    EXPECT_FLOAT_EQ(s.scroll(), -100);
    EXPECT_EQ(s.projection().FillStep, -1);
    m.MountType = eFisheyeMountCeiling;
    ASSERT_EQ(s.apply(m), kFisheyeOk);
    // The way back flips the signs again, so roll and scroll survive a round trip between ceiling
    // and floor.
    EXPECT_FLOAT_EQ(s.roll(), 30);
    EXPECT_FLOAT_EQ(s.scroll(), 100);
    EXPECT_EQ(s.projection().FillStep, 1);
    m.MountType = eFisheyeMountWall;
    ASSERT_EQ(s.apply(m), kFisheyeOk);
    // A wall camera has neither roll nor scroll, so both are dropped here rather than converted.
    EXPECT_EQ(s.roll(), 0);
    EXPECT_EQ(s.scroll(), 0);
}

TEST(FisheyeViewStateMesh, FillsTheViewModesMeshAndClearsTheFlag) {
    FisheyeViewState s = readyState(eFisheyeMountCeiling);
    // Two floats per mesh vertex. The buffer belongs to the caller, and fillMesh() writes into it.
    std::vector<float> uv(kFisheyeMeshVertices * 2, -1);
    EXPECT_FALSE(s.fillMesh(uv.data()));  // the picture as it comes has no mesh
    // The modes follow each other on one state. Each switch raises the dirty flag and the fill
    // lowers it, even though the first switch also leaves a transition running.
    for (std::uint32_t mode : {eFisheyeViewRegion, eFisheyeViewPanorama, eFisheyeViewCroppedPanorama}) {
        SCOPED_TRACE(mode);
        FisheyeChangeSet v;
        v.Mask = kFisheyeChangeViewMode;
        v.ViewMode = mode;
        ASSERT_EQ(s.apply(v), kFisheyeOk);
        EXPECT_TRUE(s.dirty());
        EXPECT_TRUE(s.fillMesh(uv.data()));
        EXPECT_FALSE(s.dirty());
        for (float value : uv) {
            ASSERT_TRUE(std::isfinite(value));
        }
    }
}

// Records what a transition draws.
struct RecordingDrawer : FisheyeTransitionDrawer {
    // Copies in drawing order, with repeated draws of a held step included, so back() is the frame
    // shown last.
    std::vector<FisheyeTransitionFrame> steps;
    int regionDraws = 0;
    void drawRegionTexture(const float*) override { ++regionDraws; }
    void drawStep(const FisheyeTransitionFrame& frame) override { steps.push_back(frame); }
};

// Floats are compared exactly: a held call has to repeat the very step shown, and two runs of one
// transition have to arrive at the same values.
bool sameFrame(const FisheyeTransitionFrame& a, const FisheyeTransitionFrame& b) {
    return a.MeshMode == b.MeshMode && a.RotateX == b.RotateX && a.RotateY == b.RotateY && a.RotateZ == b.RotateZ &&
           a.Scale == b.Scale && a.Shift == b.Shift && a.Fade == b.Fade;
}

// Runs steps until the transition reports done; returns how many reported "in progress".
int runTransition(FisheyeViewState& s, RecordingDrawer& drawer) {
    std::vector<float> uv(kFisheyeMeshVertices * 2);
    int inProgress = 0;
    // The longest run expected here has 60 steps, so 500 calls turn a transition that never ends
    // into a failure instead of a hang.
    for (int guard = 0; guard < 500; ++guard) {
        const int result = s.runTransitionStep(drawer, uv.data());
        if (result != kFisheyeTransitionInProgress) {
            // The call that reports the end is not counted, so the result is one less than the
            // number of calls.
            EXPECT_EQ(result, kFisheyeOk);
            return inProgress;
        }
        ++inProgress;
    }
    ADD_FAILURE() << "the transition never finished";
    return inProgress;
}

// A failed ASSERT leaves only this helper and not the test, which is why callers check
// transitionActive() where they depend on it.
void setViewMode(FisheyeViewState& s, std::uint32_t mode) {
    FisheyeChangeSet v;
    v.Mask = kFisheyeChangeViewMode;
    v.ViewMode = mode;
    ASSERT_EQ(s.apply(v), kFisheyeOk);
}

TEST(FisheyeTransitionRun, CeilingPictureToRegionWithoutRollTiltsAndZoomsIn31Steps) {
    FisheyeViewState s = readyState(eFisheyeMountCeiling);
    // Set before the switch, so the 40 is already in force as the angle at which the tilt ends.
    applyAngles(s, kFisheyeChangePitch, 40);
    setViewMode(s, eFisheyeViewRegion);
    ASSERT_TRUE(s.transitionActive());
    RecordingDrawer drawer;
    // One step at the start values and 30 of movement, in which the scale goes from 1 to 21 and
    // RotateX from 0 to 40.
    EXPECT_EQ(runTransition(s, drawer), 31);
    EXPECT_FALSE(s.transitionActive());
    ASSERT_EQ(drawer.steps.size(), 31u);
    EXPECT_EQ(drawer.regionDraws, 0);  // the sphere needs no region texture
    EXPECT_FLOAT_EQ(drawer.steps.front().Scale, 1);
    EXPECT_FLOAT_EQ(drawer.steps.front().RotateX, 0);
    EXPECT_FLOAT_EQ(drawer.steps.back().Scale, 21);
    EXPECT_FLOAT_EQ(drawer.steps.back().RotateX, 40);
    // The next call finds nothing running and draws nothing.
    std::vector<float> uv(kFisheyeMeshVertices * 2);
    EXPECT_EQ(s.runTransitionStep(drawer, uv.data()), kFisheyeOk);
    EXPECT_EQ(drawer.steps.size(), 31u);
}

TEST(FisheyeTransitionRun, CeilingWithRollTurnsFirstTheShortWay) {
    FisheyeViewState s = readyState(eFisheyeMountCeiling);
    applyAngles(s, kFisheyeChangePitch | kFisheyeChangeRoll, 30, 0, 90);
    setViewMode(s, eFisheyeViewRegion);
    RecordingDrawer drawer;
    // The turn takes the first 30 steps, so index 29 holds its full angle; the other 30 bring the
    // scale to 21.
    EXPECT_EQ(runTransition(s, drawer), 60);
    // Roll 90: c = 270 > 180, so d = 360, amplitude 90 and the turn goes negative.
    EXPECT_FLOAT_EQ(drawer.steps[29].RotateZ, -90);
    EXPECT_FLOAT_EQ(drawer.steps.back().Scale, 21);
}

TEST(FisheyeTransitionRun, RegionBackFromPanoramaFadesWithTheRegionTextureRedrawn) {
    FisheyeViewState s = readyState(eFisheyeMountCeiling);
    // The fade belongs to the change from panorama to region, so the panorama has to be in force
    // first.
    setViewMode(s, eFisheyeViewPanorama);
    EXPECT_FALSE(s.transitionActive());  // picture to panorama plays nothing
    applyAngles(s, kFisheyeChangeScroll, 0, 0, 0, 180);
    FisheyeChangeSet v;
    v.Mask = kFisheyeChangeViewMode;
    v.ViewMode = eFisheyeViewRegion;
    FisheyeApplyEffects fx;
    ASSERT_EQ(s.apply(v, &fx), kFisheyeOk);
    EXPECT_TRUE(fx.MeshModeChanged);
    EXPECT_EQ(s.transitionMeshMode(), kFisheyeTransitionMeshCeiling);
    RecordingDrawer drawer;
    // Scroll 180: no shift phase; one step at the start values, 20 of zoom, 30 of fade.
    EXPECT_EQ(runTransition(s, drawer), 51);
    // Index 0 is the start step and 1 to 20 are the zoom, so index 20 shows where the zoom ends.
    EXPECT_FLOAT_EQ(drawer.steps[20].Scale, 1.5f);
    EXPECT_FLOAT_EQ(drawer.steps.back().Fade, 1);
    // Redrawn before every advance, also in the call that finds the transition finished.
    EXPECT_EQ(drawer.regionDraws, 52);
    EXPECT_TRUE(s.dirty());  // the normal draw afterwards refills the mesh for its view
}

// A call whose step is not due draws the step shown again (the region texture afresh, for the
// picture of the moment) and leaves the animation where it is; the steps in between are those of
// a transition run without held calls.
TEST(FisheyeTransitionRun, HeldCallsRedrawTheStepShownWithoutAdvancing) {
    struct Case {
        const char* name;
        std::uint32_t from;
        bool regionTexture;  // the fade of the panorama redraws it; the sphere needs none
    };
    const Case cases[] = {
        {"picture to region, on the sphere", eFisheyeViewNone, false},
        {"panorama to region, a fade", eFisheyeViewPanorama, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two states with the same history: one advances at every call, the other is held between
        // its steps, so any difference comes from the held calls.
        FisheyeViewState plain = readyState(eFisheyeMountCeiling);
        FisheyeViewState held = readyState(eFisheyeMountCeiling);
        for (FisheyeViewState* s : {&plain, &held}) {
            applyAngles(*s, kFisheyeChangePitch, 40);
            setViewMode(*s, c.from);
            setViewMode(*s, eFisheyeViewRegion);
            ASSERT_TRUE(s->transitionActive());
        }
        RecordingDrawer expected;
        const int steps = runTransition(plain, expected);
        // With fewer steps the loop below would have next to nothing to hold.
        ASSERT_GT(steps, 2);

        std::vector<float> uv(kFisheyeMeshVertices * 2);
        RecordingDrawer drawer;
        // The first step of a transition is drawn even when asked as not due.
        ASSERT_EQ(held.runTransitionStep(drawer, uv.data(), false), kFisheyeTransitionInProgress);
        // Takes one frame per advance and leaves the held repeats out, so it can be compared index
        // by index with the plain run.
        std::vector<FisheyeTransitionFrame> advanced{drawer.steps.back()};
        for (int i = 1; i < steps; ++i) {
            // Several held calls in a row show that a repeat leaves the remembered step as it was
            // for the next one.
            for (int repeat = 0; repeat < 3; ++repeat) {
                const int regionDraws = drawer.regionDraws;
                ASSERT_EQ(held.runTransitionStep(drawer, uv.data(), false), kFisheyeTransitionInProgress);
                EXPECT_TRUE(sameFrame(drawer.steps.back(), advanced.back())) << "step " << i;
                EXPECT_EQ(drawer.regionDraws, regionDraws + (c.regionTexture ? 1 : 0));
            }
            ASSERT_EQ(held.runTransitionStep(drawer, uv.data(), true), kFisheyeTransitionInProgress);
            advanced.push_back(drawer.steps.back());
        }
        // The last step was drawn by the call before; this one only finds the transition finished,
        // just as in runTransition().
        EXPECT_EQ(held.runTransitionStep(drawer, uv.data(), true), kFisheyeOk);
        EXPECT_FALSE(held.transitionActive());
        ASSERT_EQ(advanced.size(), expected.steps.size());
        for (std::size_t i = 0; i < advanced.size(); ++i)
            EXPECT_TRUE(sameFrame(advanced[i], expected.steps[i])) << "step " << i;
        // The end state is that of the transition run without held calls.
        EXPECT_EQ(held.viewMode(), plain.viewMode());
        EXPECT_FLOAT_EQ(held.pitch(), plain.pitch());
        EXPECT_FLOAT_EQ(held.scroll(), plain.scroll());
        EXPECT_EQ(held.dirty(), plain.dirty());
    }
}

// A transition that replaces a running one shows its own first step at once, never the step the
// other one drew last.
TEST(FisheyeTransitionRun, NewTransitionDrawsItsOwnFirstStep) {
    FisheyeViewState s = readyState(eFisheyeMountCeiling);
    applyAngles(s, kFisheyeChangePitch, 40);
    setViewMode(s, eFisheyeViewRegion);
    std::vector<float> uv(kFisheyeMeshVertices * 2);
    RecordingDrawer drawer;
    // Stops after 10 of the 31 steps, so the sphere animation is cut off midway with a step of its
    // own already shown.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(s.runTransitionStep(drawer, uv.data(), true), kFisheyeTransitionInProgress);
    setViewMode(s, eFisheyeViewPanorama);  // a fade on the ceiling's panorama mesh
    ASSERT_TRUE(s.transitionActive());
    // Asking with false normally repeats the step shown last. The new transition has shown none
    // yet, so its own first step must be drawn.
    ASSERT_EQ(s.runTransitionStep(drawer, uv.data(), false), kFisheyeTransitionInProgress);
    EXPECT_EQ(drawer.steps.back().MeshMode, kFisheyeTransitionMeshCeiling) << "the sphere step came back";
}

TEST(FisheyeTransitionRun, UnlistedChangesStopTheTransition) {
    FisheyeViewState s = readyState(eFisheyeMountCeiling);
    setViewMode(s, eFisheyeViewRegion);
    ASSERT_TRUE(s.transitionActive());
    // No animation leads from the region to the double panorama, so the running one is dropped
    // instead of being played to its end.
    setViewMode(s, eFisheyeViewDoublePanorama);
    EXPECT_FALSE(s.transitionActive());
    RecordingDrawer drawer;
    // The very first call reports the end, so no step is counted.
    EXPECT_EQ(runTransition(s, drawer), 0);
}

TEST(FisheyeTransitionRun, RegionToPanoramaContinuesFromTheViewsDirection) {
    FisheyeViewState s = readyState(eFisheyeMountFloor);
    setViewMode(s, eFisheyeViewRegion);
    RecordingDrawer first;
    // Played to its end, so the next switch starts from a region at rest and its steps are counted
    // alone.
    runTransition(s, first);
    applyAngles(s, kFisheyeChangeRoll, 0, 0, 30);
    setViewMode(s, eFisheyeViewPanorama);
    RecordingDrawer drawer;
    EXPECT_EQ(runTransition(s, drawer), 50);
    // a = 180 - 30 = 150; a floor camera scrolls the other way.
    EXPECT_FLOAT_EQ(s.scroll(), -150);
    // The shift is the scroll as a share of a full turn, -150/360 or about -0.417. The scroll was
    // never set here; the switch derives it from the roll, so the panorama opens facing where the
    // region looked.
    EXPECT_FLOAT_EQ(drawer.steps.front().Shift, -150.0f / 360);
    EXPECT_FLOAT_EQ(drawer.steps.back().Scale, 1);
}

TEST(FisheyeViewStateConversions, AnglesAndPixelsAgree) {
    FisheyeViewState s = readyState(eFisheyeMountCeiling);
    std::int32_t x = 0, y = 0;
    // Straight down the axis: the centre.
    ASSERT_EQ(s.anglesToInPoint(&x, &y, 0, 0, 0), kFisheyeOk);
    EXPECT_NEAR(x, 628, 1);
    EXPECT_NEAR(y, 628, 1);
    // Pitch 30 at roll 90 and back.
    ASSERT_EQ(s.anglesToInPoint(&x, &y, 0, 30, 90), kFisheyeOk);
    float yaw = 0, pitch = 0, roll = 0;
    ASSERT_EQ(s.inPointToAngles(x, y, &yaw, &pitch, &roll), kFisheyeOk);
    // The point was rounded to whole pixels on the way, so the angles return only to within a
    // fraction of a degree.
    EXPECT_NEAR(pitch, 30, 0.3);
    EXPECT_NEAR(roll, 90, 0.5);
    EXPECT_EQ(yaw, 0);

    // Points beyond the edges are refused, not clamped: 1257 is one past the picture's width of
    // 1256, and 641 below is one past the output's 640.
    EXPECT_EQ(s.inPointToAngles(-1, 0, &yaw, &pitch, &roll), kFisheyeErrorInvalidArgument);
    EXPECT_EQ(s.inPointToAngles(1257, 0, &yaw, &pitch, &roll), kFisheyeErrorInvalidArgument);
    EXPECT_EQ(s.outPointToInPoint(641, 0, &x, &y), kFisheyeErrorInvalidArgument);
    EXPECT_EQ(s.outPointToInPoint(320, 240, &x, &y), kFisheyeOk);
    EXPECT_EQ(s.getView(nullptr, &pitch, &roll, &yaw, nullptr), kFisheyeErrorInvalidArgument);
    // A corner of the picture, outside the circle, sees the edge of the hemisphere.
    ASSERT_EQ(s.inPointToAngles(0, 0, &yaw, &pitch, &roll), kFisheyeOk);
    // The corner lies 628 times the root of 2, about 888 pixels, from the centre. At 90 degrees
    // per 628 pixels that would be about 127 degrees, so the result is cut at 90.
    EXPECT_NEAR(pitch, 90, 0.01);

    FisheyeViewState empty;
    // Outputs and points are valid here, so the error comes from the missing geometry alone.
    EXPECT_EQ(empty.anglesToInPoint(&x, &y, 0, 0, 0), kFisheyeErrorNotReady);
    EXPECT_EQ(empty.inPointToAngles(0, 0, &yaw, &pitch, &roll), kFisheyeErrorNotReady);
    EXPECT_EQ(empty.outPointToInPoint(0, 0, &x, &y), kFisheyeErrorNotReady);
}

TEST(FisheyeViewStateConversions, WallCameraYawAndPitchBySide) {
    FisheyeViewState s = readyState(eFisheyeMountWall);
    // Roll starts at 1, so the 0 checked below must have been written by the call.
    float yaw = 0, pitch = 0, roll = 1;
    // Right of the centre: positive yaw; above: positive pitch.
    ASSERT_EQ(s.inPointToAngles(628 + 200, 628, &yaw, &pitch, &roll), kFisheyeOk);
    // The angle grows in proportion to the distance from the centre. 628 * 2 / pi is about 400
    // pixels per radian, so 200 pixels make about 0.5 radians, or 28.7 degrees.
    EXPECT_NEAR(yaw, 200 / (628 * 2 / 3.14159265) * 57.29578, 0.1);
    EXPECT_NEAR(pitch, 0, 0.01);
    EXPECT_EQ(roll, 0);
    // Picture rows count downwards, so subtracting 200 from y moves up and gives a positive pitch.
    ASSERT_EQ(s.inPointToAngles(628 - 200, 628 - 200, &yaw, &pitch, &roll), kFisheyeOk);
    EXPECT_LT(yaw, 0);
    EXPECT_GT(pitch, 0);
    float getYaw = 0, getPitch = 0, getRoll = 0, getScroll = 0;
    std::uint32_t scale = 0;
    ASSERT_EQ(s.getView(&getYaw, &getPitch, &getRoll, &getScroll, &scale), kFisheyeOk);
    // No scale was applied to this state, so 100 is its default.
    EXPECT_EQ(scale, 100u);
}

}  // namespace
