#include "FisheyeProjection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A 1280 by 960 picture holding a circle of radius 470 around its centre.
_FisheyeProjection makeProjection(std::int32_t width = 1280, std::int32_t height = 960, float radius = 470) {
    _FisheyeProjection p;
    p.setInputSize(width, height);
    p.setCenter(static_cast<float>(width / 2), static_cast<float>(height / 2));
    p.setRadius(radius);
    p.setOutputRegion(640, 480);
    return p;
}

// Distance of a mesh vertex's input pixel from the circle's centre.
double vertexRadius(const _FisheyeProjection& p, const std::vector<float>& uv, int index) {
    const double x = uv[2 * index] * (p.Width - 1) - p.Cx;
    const double y = uv[2 * index + 1] * (p.Height - 1) - p.Cy;
    return std::hypot(x, y);
}

TEST(FisheyeLensTable0, FollowsTheEquidistantLensWithinAFractionOfAPermille) {
    const auto rows = FisheyeLens_Table(0);
    ASSERT_EQ(rows->size(), kFisheyeLensTable0Rows);
    EXPECT_DOUBLE_EQ((*rows)[0].Threshold, 0.201713);
    EXPECT_DOUBLE_EQ((*rows)[0].Intercept, 1.0);
    EXPECT_DOUBLE_EQ((*rows)[0].Slope, -0.29802);
    EXPECT_DOUBLE_EQ((*rows)[1].Threshold, 0.435313);
    EXPECT_DOUBLE_EQ((*rows)[2].Slope, -0.194642);
    EXPECT_DOUBLE_EQ(rows->back().Threshold, kFisheyeLensTable0LastThreshold);
    for (std::size_t i = 1; i < rows->size(); ++i) {
        ASSERT_GT((*rows)[i].Threshold, (*rows)[i - 1].Threshold) << "row " << i;
    }
    // f·tanθ·S(tan²θ) must be f·θ from the axis to 0.05 degrees short of the circle's edge: the
    // three fixed first rows (up to about 39.6 degrees) within 0.2 %, the fitted rest within 0.1 %.
    for (double degrees = 0.01; degrees < 89.95; degrees += 0.01) {
        const double theta = degrees * kPi / 180;
        const double t = std::tan(theta) * std::tan(theta);
        const double landed = std::tan(theta) * FisheyeLens_Factor(*rows, t);
        ASSERT_NEAR(landed / theta, 1.0, t < (*rows)[2].Threshold ? 2e-3 : 1e-3) << degrees << " degrees";
    }
}

TEST(FisheyeMesh, IndicesAndPositionsCoverTheGridOnce) {
    std::vector<std::uint16_t> indices(kFisheyeMeshIndices);
    FisheyeMesh_FillIndices(indices.data());
    EXPECT_EQ(kFisheyeMeshIndices, 10266);
    // The first cell and the last cell.
    EXPECT_EQ((std::vector<std::uint16_t>(indices.begin(), indices.begin() + 6)),
              (std::vector<std::uint16_t>{0, 1, 60, 1, 61, 60}));
    EXPECT_EQ((std::vector<std::uint16_t>(indices.end() - 6, indices.end())),
              (std::vector<std::uint16_t>{1738, 1739, 1798, 1739, 1799, 1798}));
    std::vector<float> positions(kFisheyeMeshVertices * 3);
    FisheyeMesh_FillPositions(positions.data());
    EXPECT_FLOAT_EQ(positions[0], -1);
    EXPECT_FLOAT_EQ(positions[1], -1);
    EXPECT_FLOAT_EQ(positions[2], 1);
    EXPECT_FLOAT_EQ(positions[3 * 1799], 1);
    EXPECT_FLOAT_EQ(positions[3 * 1799 + 1], 1);
}

TEST(FisheyePanorama, CeilingShowsTheCircleEdgeAlongItsTopRowAndFloorAlongItsBottomRow) {
    struct Case {
        const char* name;
        std::int32_t mount;
        int edgeRowFirstVertex;
    };
    const Case cases[] = {{"ceiling", 1, 0}, {"floor", 2, 29 * 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _FisheyeProjection p = makeProjection();
        std::vector<float> uv(kFisheyeMeshVertices * 2, -1);
        p.fillPanorama(uv.data(), c.mount);
        for (int j = 0; j < 60; ++j) {
            EXPECT_NEAR(vertexRadius(p, uv, c.edgeRowFirstVertex + j), 470, 0.05) << "column " << j;
        }
        // The other end of the panorama stops at 78 degrees of latitude: 12 degrees off the axis.
        const int otherRow = c.edgeRowFirstVertex == 0 ? 29 * 60 : 0;
        EXPECT_NEAR(vertexRadius(p, uv, otherRow), 470 * (90.0 - 78.0) / 90.0, 0.5);
    }
}

TEST(FisheyePanorama, FloorIsTheCeilingTurnedHalfWay) {
    _FisheyeProjection p = makeProjection();
    std::vector<float> ceiling(kFisheyeMeshVertices * 2);
    std::vector<float> floor(kFisheyeMeshVertices * 2);
    p.fillPanorama(ceiling.data(), 1);
    p.fillPanorama(floor.data(), 2);
    // Ceiling vertex (i, j) looks at azimuth φ + π/2; the floor's mirror vertex at φ - π/2.
    for (int index = 0; index < kFisheyeMeshVertices; ++index) {
        const double cu = ceiling[2 * index] * 1279 - 640, cv = ceiling[2 * index + 1] * 959 - 480;
        const int mirror = 1799 - index;
        const double fu = floor[2 * mirror] * 1279 - 640, fv = floor[2 * mirror + 1] * 959 - 480;
        ASSERT_NEAR(cu, -fu, 1e-2) << index;
        ASSERT_NEAR(cv, -fv, 1e-2) << index;
    }
}

TEST(FisheyePanorama, WallEdgeColumnsLieOnTheCircleAndRowsSpanTheElevations) {
    _FisheyeProjection p = makeProjection();
    std::vector<float> uv(kFisheyeMeshVertices * 2);
    p.fillPanorama(uv.data(), 0);
    for (int i = 0; i < 30; ++i) {
        EXPECT_NEAR(vertexRadius(p, uv, i * 60), 470, 0.05) << "row " << i << " first column";
        EXPECT_NEAR(vertexRadius(p, uv, i * 60 + 59), 470, 0.05) << "row " << i << " last column";
    }
    // The middle of the top and bottom rows: the elevation alone sets the distance from the
    // centre, about 66.5 degrees up (top, y above the centre) and down.
    const double topY = uv[2 * 29 + 1] * 959 - 480;
    const double bottomY = uv[2 * (29 * 60 + 29) + 1] * 959 - 480;
    const double f = 470 * 2 / kPi;
    EXPECT_NEAR(-topY / f * 180 / kPi, 66.5, 0.6);
    EXPECT_NEAR(bottomY / f * 180 / kPi, 66.5, 0.6);
}

TEST(FisheyeCroppedPanorama, StaysFiniteAndInsideThePictureForAnyShape) {
    struct Case {
        const char* name;
        std::int32_t width;
        std::int32_t height;
        float radius;
        bool circleInside;  // the circle's width fits the picture
    };
    const Case cases[] = {
        {"landscape, circle cut top and bottom", 1920, 1080, 960, true},
        {"portrait: the picture is taller than the circle", 1080, 1920, 540, true},
        {"square", 1000, 1000, 500, true},
        {"one pixel", 1, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _FisheyeProjection p = makeProjection(c.width, c.height, c.radius);
        std::vector<float> uv(kFisheyeMeshVertices * 2, -7);
        p.fillCroppedPanorama(uv.data());
        for (float value : uv) {
            ASSERT_TRUE(std::isfinite(value));
            if (c.circleInside) {
                ASSERT_GE(value, -0.01f);
                ASSERT_LE(value, 1.01f);
            }
        }
    }
}

TEST(FisheyeCroppedPanorama, RowsRunFromBelowTheCentreToAboveItSymmetrically) {
    _FisheyeProjection p = makeProjection(1920, 1080, 960);
    std::vector<float> uv(kFisheyeMeshVertices * 2);
    p.fillCroppedPanorama(uv.data());
    // Row 0 has the elevation of the bottom edge (asin of -540/960), row 29 that of the top edge;
    // a column and its mirror row lie symmetric about the centre's row.
    for (int j = 0; j < 60; j += 7) {
        const float first = uv[2 * j + 1];
        const float last = uv[2 * (29 * 60 + j) + 1];
        EXPECT_LT(first, 0.5f) << "column " << j;
        EXPECT_NEAR(first + last, 1.0f, 1e-3) << "column " << j;
    }
    // The first and last columns (azimuth ±90 degrees) lie on the circle.
    for (int i = 0; i < 30; ++i) {
        EXPECT_NEAR(vertexRadius(p, uv, i * 60), 960, 0.1) << "row " << i;
        EXPECT_NEAR(vertexRadius(p, uv, i * 60 + 59), 960, 0.1) << "row " << i;
    }
}

// The regional view with the equidistant table: the vertex through the view plane at (x, y)
// after the rotations must land at f·θ from the centre in the ray's direction.
TEST(FisheyeRegion, VerticesLandWhereTheEquidistantLensPutsTheirRays) {
    struct Case {
        const char* name;
        float pitch;
        float yaw;
        float roll;
        float zoom;
    };
    const Case cases[] = {
        {"straight down the axis", 0, 0, 0, 1},
        {"pitched 40, rolled 120", 40, 0, 120, 1},
        {"wall view turned 30 and tilted -20, zoomed in", -20, 30, 0, 0.25f},
        {"wide at scale 70", 20, 0, 300, 100.0f / 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _FisheyeProjection p = makeProjection();
        p.setPitch(c.pitch);
        p.setYaw(c.yaw);
        p.setRoll(c.roll);
        p.setZoom(c.zoom);
        std::vector<float> uv(kFisheyeMeshVertices * 2);
        p.fillRegion(uv.data());
        const double f = p.F;
        for (int i = 0; i < 30; i += 7) {
            for (int j = 0; j < 60; j += 11) {
                // The ray of vertex (i, j), turned as the view is.
                const double x = (j - 29.5) * 2 * f * c.zoom * p.Aspect / 59;
                const double y = (i - 14.5) * 2 * f * c.zoom / 29;
                const double cp = std::cos(c.pitch * kPi / 180), sp = std::sin(c.pitch * kPi / 180);
                const double cq = std::cos(c.yaw * kPi / 180), sq = std::sin(c.yaw * kPi / 180);
                const double cr = std::cos(c.roll * kPi / 180), sr = std::sin(c.roll * kPi / 180);
                const double y1 = cp * y - sp * f, z1 = sp * y + cp * f;
                const double x2 = cq * x + sq * z1, z2 = -sq * x + cq * z1;
                const double dx = cr * x2 - sr * y1, dy = sr * x2 + cr * y1;
                const double theta = std::atan2(std::hypot(dx, dy), z2);
                const double phi = std::atan2(dy, dx);
                const double expectX = 640 + f * theta * std::cos(phi);
                const double expectY = 480 + f * theta * std::sin(phi);
                const int index = i * 60 + j;
                EXPECT_NEAR(uv[2 * index] * 1279, expectX, 0.5) << "vertex " << i << "," << j;
                EXPECT_NEAR(uv[2 * index + 1] * 959, expectY, 0.5) << "vertex " << i << "," << j;
            }
        }
    }
}

TEST(FisheyeRegion, SinglePointMatchesTheMeshAndStaysInsideThePicture) {
    _FisheyeProjection p = makeProjection();
    p.setPitch(30);
    p.setRoll(45);
    std::vector<float> uv(kFisheyeMeshVertices * 2);
    p.fillRegion(uv.data());
    // The view centre lies between the four middle vertices.
    std::int32_t x = 0, y = 0;
    ASSERT_TRUE(p.regionPointToInPoint(320, 240, &x, &y));
    const double meshX = (uv[2 * (14 * 60 + 29)] + uv[2 * (15 * 60 + 30)]) / 2 * 1279;
    const double meshY = (uv[2 * (14 * 60 + 29) + 1] + uv[2 * (15 * 60 + 30) + 1]) / 2 * 959;
    EXPECT_NEAR(x, meshX, 2);
    EXPECT_NEAR(y, meshY, 2);
    // A view turned far past the limits still gives a pixel inside the picture.
    p.setPitch(89.9f);
    p.setZoom(100.0f / 70);
    for (float px : {0.0f, 320.0f, 640.0f}) {
        for (float py : {0.0f, 480.0f}) {
            ASSERT_TRUE(p.regionPointToInPoint(px, py, &x, &y));
            EXPECT_GE(x, 0);
            EXPECT_LE(x, 1279);
            EXPECT_GE(y, 0);
            EXPECT_LE(y, 959);
        }
    }
    _FisheyeProjection empty;
    EXPECT_FALSE(empty.regionPointToInPoint(0, 0, &x, &y));
}

TEST(FisheyeLimits, PitchLimitFollowsTheZoom) {
    struct Case {
        const char* name;
        float radius;
        float scale;
        float low;
        float high;
    };
    const Case cases[] = {
        {"scale 100, radius 628", 628, 100, 44.75f, 44.85f},
        {"scale 100, radius 300", 300, 100, 44.6f, 44.95f},
        {"scale 1200", 628, 1200, 84.5f, 85.3f},
        {"scale 70", 628, 70, 34.5f, 35.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float f = static_cast<float>(c.radius * 2 / kPi);
        const float limit = FisheyePitchLimit(f, 100.0f / c.scale);
        EXPECT_GE(limit, c.low);
        EXPECT_LE(limit, c.high);
    }
    // No lens yet: nothing beyond the mount clamps.
    EXPECT_EQ(FisheyePitchLimit(0, 1), 90.0f);
}

TEST(FisheyeLimits, WallYawLimitShrinksWithPitchAndWideAspect) {
    const float f = static_cast<float>(628 * 2 / kPi);
    const float flat = FisheyeYawLimit(f, 1, 4.0f / 3, 0);
    const float tilted = FisheyeYawLimit(f, 1, 4.0f / 3, 40);
    EXPECT_GT(flat, 0);
    EXPECT_LT(flat, 90);
    EXPECT_LE(tilted, flat);
    EXPECT_GT(FisheyeYawLimit(f, 1, 1, 0), FisheyeYawLimit(f, 1, 5, 0));
}

TEST(FisheyeAngles, WrapBringsAnyAngleIntoZeroTo360) {
    struct Case {
        float in;
        float out;
    };
    const Case cases[] = {{-90, 270}, {0, 0}, {360, 0}, {725, 5}, {-720, 0}, {-1e-7f, 0}, {NAN, 0}, {INFINITY, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_FLOAT_EQ(FisheyeWrap360(c.in), c.out);
    }
}

}  // namespace
