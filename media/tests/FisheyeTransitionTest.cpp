/*
 * Tests the animated change between views in three parts: choosing a transition, stepping it, and
 * the meshes and matrices for its geometry. A kind number links the first two, as
 * FisheyeTransition_Choose returns it and the animator's start() takes it; the mesh mode chosen
 * with it selects how FisheyeTransition_FillPanorama lays out the panorama. Animator tests set
 * Params, call start(), then advance() until it returns false, copying the animator after each
 * running step when intermediate values matter.
 */
#include "FisheyeTransition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "FisheyeLib.h"
#include "FisheyeProjection.h"

namespace {

TEST(FisheyeTransitionChoice, FollowsTheMountAndTheModes) {
    struct Case {
        std::int32_t mount;
        std::uint32_t from;
        std::uint32_t to;
        int meshMode;
        int kind;
    };
    // Odd kinds lead to the region view and the even ones above 0 lead away from it. Ceiling and
    // floor share kinds and are told apart by the mesh mode, while the wall mount has kinds of its
    // own. Kind 0 means the view changes without animation.
    const Case cases[] = {
        {eFisheyeMountCeiling, eFisheyeViewNone, eFisheyeViewRegion, 0, 1},
        {eFisheyeMountFloor, eFisheyeViewRegion, eFisheyeViewNone, 0, 2},
        {eFisheyeMountCeiling, eFisheyeViewPanorama, eFisheyeViewRegion, 1, 5},
        {eFisheyeMountCeiling, eFisheyeViewRegion, eFisheyeViewPanorama, 1, 6},
        {eFisheyeMountFloor, eFisheyeViewPanorama, eFisheyeViewRegion, 2, 5},
        {eFisheyeMountFloor, eFisheyeViewRegion, eFisheyeViewPanorama, 2, 6},
        {eFisheyeMountWall, eFisheyeViewNone, eFisheyeViewRegion, 0, 3},
        {eFisheyeMountWall, eFisheyeViewRegion, eFisheyeViewNone, 0, 4},
        {eFisheyeMountWall, eFisheyeViewPanorama, eFisheyeViewRegion, 3, 7},
        {eFisheyeMountWall, eFisheyeViewRegion, eFisheyeViewPanorama, 3, 8},
        // No transition: between picture and panorama, to or from the other panoramas, the same mode.
        {eFisheyeMountCeiling, eFisheyeViewNone, eFisheyeViewPanorama, 0, 0},
        {eFisheyeMountCeiling, eFisheyeViewPanorama, eFisheyeViewNone, 0, 0},
        {eFisheyeMountCeiling, eFisheyeViewRegion, eFisheyeViewDoublePanorama, 0, 0},
        {eFisheyeMountWall, eFisheyeViewCroppedPanorama, eFisheyeViewRegion, 0, 0},
        {eFisheyeMountFloor, eFisheyeViewRegion, eFisheyeViewRegion, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mount " << c.mount << ", " << c.from << " to " << c.to);
        const FisheyeTransitionChoice choice = FisheyeTransition_Choose(c.mount, c.from, c.to);
        EXPECT_EQ(choice.Kind, c.kind);
        // The mesh mode is compared only where a transition exists.
        if (c.kind != 0) {
            EXPECT_EQ(choice.MeshMode, c.meshMode);
        }
    }
}

// Advances until the animator finishes; returns the number of running steps.
int countSteps(_TransitionAnimator& a, std::vector<_TransitionAnimator>* trace = nullptr) {
    // The final advance(), which returns false, is not counted. trace[n] therefore holds the state
    // after running step n + 1.
    int steps = 0;
    while (a.advance()) {
        ++steps;
        if (trace != nullptr) {
            trace->push_back(a);
        }
        // Ends a run that would not finish; the resulting count of 501 then fails the caller's
        // comparison.
        if (steps > 500) {
            break;
        }
    }
    return steps;
}

TEST(FisheyeTransitionAnimator, StepCountsFollowThePhaseDurations) {
    struct Case {
        const char* name;
        int kind;
        FisheyeTransitionParameters params;
        int steps;
    };
    FisheyeTransitionParameters turning;
    turning.RotationAmplitude = 60;
    FisheyeTransitionParameters still;
    FisheyeTransitionParameters shifting;
    shifting.ShiftTarget = 0.25f;
    // An optional phase lengthens the run by 29 steps: rotation takes kinds 1 and 2 from 31 to 60,
    // and a shift takes kind 5 from 51 to 80.
    const Case cases[] = {
        {"kind 1 without rotation", 1, still, 31},
        {"kind 1 with rotation", 1, turning, 60},
        {"kind 2 with rotation", 2, turning, 60},
        {"kind 2 without rotation", 2, still, 31},
        {"kind 3", 3, still, 30},
        {"kind 4", 4, still, 30},
        {"kind 5 without shift", 5, still, 51},
        {"kind 5 with shift", 5, shifting, 80},
        {"kind 6", 6, still, 50},
        {"kind 7", 7, still, 50},
        {"kind 8", 8, still, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _TransitionAnimator a;
        // Params go in before start(), since the number of steps depends on them.
        a.Params = c.params;
        a.start(c.kind);
        EXPECT_TRUE(a.running());
        EXPECT_EQ(countSteps(a), c.steps);
        EXPECT_FALSE(a.running());
        // A finished animator stays finished: another advance() does not restart it.
        EXPECT_FALSE(a.advance());
    }
    _TransitionAnimator none;
    // 9 is outside the known kinds 1 to 8, so there is nothing to run.
    none.start(9);
    EXPECT_FALSE(none.advance());
}

TEST(FisheyeTransitionAnimator, ValuesReachTheirTargets) {
    _TransitionAnimator a;
    a.Params.RotationAmplitude = 90;
    // The sign multiplies the amplitude, so the rotation ends at -1 * 90 = -90.
    a.Params.RotationSign = -1;
    a.Params.TiltTarget = 40;
    a.start(1);
    std::vector<_TransitionAnimator> trace;
    countSteps(a, &trace);
    // Asserted because the fixed indices below rely on 60 entries. Rotation is complete at index
    // 29, and tilt and zoom reach their targets at index 59.
    ASSERT_EQ(trace.size(), 60u);
    EXPECT_FLOAT_EQ(trace[29].Z, -90);  // rotated
    EXPECT_FLOAT_EQ(trace[59].X, 40);   // tilted
    EXPECT_FLOAT_EQ(trace[59].S, 21);   // zoomed in
    // Kind 2 plays it backwards: back to the start values.
    a.start(2);
    // countSteps appends, so the trace is emptied between runs; otherwise trace[29] would still
    // belong to the first one. Params are kept, which lets kind 2 return from the same targets.
    trace.clear();
    countSteps(a, &trace);
    EXPECT_FLOAT_EQ(trace.back().X, 0);
    EXPECT_FLOAT_EQ(trace.back().S, 1);
    EXPECT_FLOAT_EQ(trace.back().Z, 0);
    // Kind 6: fade out from the region at scale 1.5, then zoom back to 1.
    a.start(6);
    trace.clear();
    countSteps(a, &trace);
    // Kind 6 has 50 steps: index 29 is step 30, where the fade has reached 0 at scale 1.5, and 20
    // steps remain to bring the scale to 1.
    EXPECT_FLOAT_EQ(trace[29].Fade, 0);
    EXPECT_FLOAT_EQ(trace[29].S, 1.5f);
    EXPECT_FLOAT_EQ(trace.back().S, 1);
}

TEST(FisheyeTransitionGeometry, SphereCoversTheHemisphereWithTheCircleOnIt) {
    const FisheyeTransitionMesh sphere = FisheyeTransition_BuildSphere();
    // 91 rows of 181 vertices enclose 90 * 180 cells. With two triangles each that is 32400
    // triangles, or 97200 indices, and the 16471 vertices fit 16-bit indices.
    EXPECT_EQ(sphere.VertexCount, 91u * 181u);
    EXPECT_EQ(sphere.TriangleCount, 32400u);
    EXPECT_EQ(sphere.IndexCount, 97200u);
    for (std::uint16_t index : sphere.Indices) {
        ASSERT_LT(index, sphere.VertexCount);
    }
    for (std::uint32_t v = 0; v < sphere.VertexCount; ++v) {
        const float* p = &sphere.Positions[3 * v];
        ASSERT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 1e-5);
        ASSERT_GE(p[2], -1e-6);
        // The equator lies on the circle touching the texture's edges, the pole at its centre.
        const float u = sphere.TexCoords[2 * v] - 0.5f, w = sphere.TexCoords[2 * v + 1] - 0.5f;
        // Distance from the texture's centre falls linearly with elevation: z = 0 gives 0.5, z =
        // 0.5 (30 degrees) gives 0.333 and z = 1 gives 0. std::min keeps a z rounded above 1 from
        // making asin return NaN.
        ASSERT_NEAR(std::sqrt(u * u + w * w), (1.0 - std::asin(std::min(1.0f, p[2])) / (M_PI / 2)) / 2, 1e-4);
    }
}

TEST(FisheyeTransitionGeometry, PanoramaMeshModes) {
    FisheyeTransitionMesh mesh = FisheyeTransition_BuildPanorama();
    // 30 rows of 60 vertices make 29 * 59 = 1711 cells of six indices each, 10266 in total.
    EXPECT_EQ(mesh.VertexCount, 1800u);
    EXPECT_EQ(mesh.IndexCount, 10266u);
    // Ceiling: the top row holds the circle's edge (radius 0.5 around the texture centre).
    for (int j = 0; j < 60; ++j) {
        const float u = mesh.TexCoords[2 * j] - 0.5f, v = mesh.TexCoords[2 * j + 1] - 0.5f;
        ASSERT_NEAR(std::sqrt(u * u + v * v), 0.5, 1e-5);
    }
    EXPECT_FLOAT_EQ(mesh.Positions[0], 1);  // mirrored horizontally
    const std::vector<float> ceiling = mesh.TexCoords;
    ASSERT_EQ(FisheyeTransition_FillPanorama(mesh, kFisheyeTransitionMeshFloor), kFisheyeOk);
    // Floor: the same circle edge, now stored from the last vertex backwards.
    for (int j = 0; j < 60; ++j) {
        const int vertex = 1799 - j;
        const float u = mesh.TexCoords[2 * vertex] - 0.5f, v = mesh.TexCoords[2 * vertex + 1] - 0.5f;
        ASSERT_NEAR(std::sqrt(u * u + v * v), 0.5, 1e-5);
    }
    ASSERT_EQ(FisheyeTransition_FillPanorama(mesh, kFisheyeTransitionMeshWall), kFisheyeOk);
    // The wall layout is not mirrored: its first vertex is at x = -1, where the ceiling layout has
    // 1.
    EXPECT_FLOAT_EQ(mesh.Positions[0], -1);
    for (float value : mesh.TexCoords) {
        ASSERT_TRUE(std::isfinite(value));
        ASSERT_GE(value, -1e-5f);
        ASSERT_LE(value, 1 + 1e-5f);
    }
    // FillPanorama rewrites the mesh in place, so a copy is needed to show that mode 0 changes
    // nothing.
    const std::vector<float> wall = mesh.TexCoords;
    ASSERT_EQ(FisheyeTransition_FillPanorama(mesh, kFisheyeTransitionMeshSphere), kFisheyeOk);
    EXPECT_EQ(mesh.TexCoords, wall);  // mode 0 leaves the mesh alone
    EXPECT_EQ(FisheyeTransition_FillPanorama(mesh, 4), kFisheyeErrorInvalidArgument);
    // A default-built mesh has no vertices to fill, so even a valid mode is refused.
    FisheyeTransitionMesh empty;
    EXPECT_EQ(FisheyeTransition_FillPanorama(empty, kFisheyeTransitionMeshWall), kFisheyeErrorInvalidArgument);
}

TEST(FisheyeTransitionGeometry, MatricesAsTheRendererUsesThem) {
    const FisheyeMatrix4 p = FisheyeMatrix_Perspective(1280, 720);
    // Element [0] is height / width = 0.5625, and 1 in [5] means a vertical field of 90 degrees.
    // Elements [10] and [14] map z = -0.1 to depth 0 and z = -100 to depth 1, after the division
    // by w = -z that [11] sets up.
    EXPECT_FLOAT_EQ(p[0], 720.0f / 1280);
    EXPECT_FLOAT_EQ(p[5], 1);
    EXPECT_FLOAT_EQ(p[10], -1.001001f);
    EXPECT_FLOAT_EQ(p[14], -0.1001001f);
    EXPECT_FLOAT_EQ(p[11], -1);
    // A width of 0 leaves no usable aspect ratio, so the identity comes back.
    EXPECT_EQ(FisheyeMatrix_Perspective(0, 720), FisheyeMatrix_Identity());
    const FisheyeMatrix4 view = FisheyeMatrix_View();
    // The view matrix is its own inverse, so applying it twice changes nothing.
    EXPECT_EQ(FisheyeMatrix_Multiply(view, view), FisheyeMatrix_Identity());
    // Rx(90) turns +y into +z; Rz(90) turns +x into +y (column-major, column vectors).
    const FisheyeMatrix4 rx = FisheyeMatrix_Rotation(90, 0, 0);
    // The index is 4 * column + row, so this is the z component of the image of +y.
    EXPECT_NEAR(rx[4 * 1 + 2], 1, 1e-6);
    const FisheyeMatrix4 rz = FisheyeMatrix_Rotation(0, 0, 90);
    EXPECT_NEAR(rz[0 * 4 + 1], 1, 1e-6);
    const FisheyeMatrix4 s = FisheyeMatrix_Scale(2, 3, 4);
    const FisheyeMatrix4 product = FisheyeMatrix_Multiply(s, FisheyeMatrix_Identity());
    EXPECT_EQ(product, s);
}

}  // namespace
