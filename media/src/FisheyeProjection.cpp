/*
 * Works out which point of the input picture each mesh vertex shows, and how far a view may be
 * turned. The setters cache derived values that the fills build on, so sizes, centre, radius, lens
 * and angles must be set first. A vertex becomes a ray or a pair of angles, then a pixel offset
 * from the circle's centre, then a texture coordinate. The region view bends rays by the lens
 * table; the panoramas use the radius f·θ. Filling changes members, so one projection must not be
 * filled from two threads at once.
 */
#include "FisheyeProjection.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfPi = kPi / 2;
// ln(tan 84°), with 84 degrees taken as 1.4660766 radians: the latitude of the panorama's last row.
const double kPanoramaL = std::log(std::tan(1.4660766));

// One ray through the view plane point (x, y) at distance f, turned by pitch, yaw and roll.
struct Ray {
    double x;
    double y;
    double z;
};

// The order matters, as rotations do not commute. With pitch 90 and no yaw or roll, the centre ray
// (0, 0, f) becomes (0, -f, 0), so a positive pitch moves the view toward smaller y.
Ray turn(const _FisheyeProjection& p, double x, double y, double f) {
    // Rx(pitch)
    const double cp = p.Pitch.Cos, sp = p.Pitch.Sin;
    const double y1 = cp * y - sp * f;
    const double z1 = sp * y + cp * f;
    // Ry(yaw)
    const double cq = p.Yaw.Cos, sq = p.Yaw.Sin;
    const double x2 = cq * x + sq * z1;
    const double z2 = -sq * x + cq * z1;
    // Rz(roll)
    const double cr = p.Roll.Cos, sr = p.Roll.Sin;
    return Ray{cr * x2 - sr * y1, sr * x2 + cr * y1, z2};
}

// Row of the panorama: distance from the centre of latitude λ_i = atan(sinh(L·i/29)).
double panoramaRadius(double f, int row) {
    // Row 0 is latitude 0 and lies on the circle's edge, f·π/2. In row 29 the argument of sinh is
    // about 2.25, which gives latitude 78 degrees and about 0.13 of the circle's radius, so the
    // centre itself is not reached.
    const double latitude = std::atan(std::sinh(kPanoramaL * row / (kFisheyeMeshRows - 1)));
    return f * (kHalfPi - latitude);
}

// Keeps a double inside what an int32 pixel coordinate can hold, NaN going to `low`.
std::int32_t clampPixel(double value, std::int32_t low, std::int32_t high) {
    if (!(value >= low)) {
        return low;
    }
    if (value >= high) {
        return high;
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

void FisheyeMesh_FillIndices(std::uint16_t* indices) {
    std::size_t k = 0;
    for (int i = 0; i < kFisheyeMeshRows - 1; ++i) {
        const int a = i * kFisheyeMeshColumns;
        for (int j = 0; j < kFisheyeMeshColumns - 1; ++j) {
            const auto at = [&](int v) { return static_cast<std::uint16_t>(v); };
            // Two triangles a cell with the same winding: the first cell gives 0, 1, 60 and 1, 61,
            // 60. The largest index, 1799, fits 16 bits, and the buffer needs room for 29·59·6 =
            // 10266 entries.
            indices[k++] = at(a + j);
            indices[k++] = at(a + j + 1);
            indices[k++] = at(a + j + kFisheyeMeshColumns);
            indices[k++] = at(a + j + 1);
            indices[k++] = at(a + j + kFisheyeMeshColumns + 1);
            indices[k++] = at(a + j + kFisheyeMeshColumns);
        }
    }
}

void FisheyeMesh_FillPositions(float* positions, float z) {
    for (int i = 0; i < kFisheyeMeshRows; ++i) {
        for (int j = 0; j < kFisheyeMeshColumns; ++j) {
            float* p = positions + 3 * (i * kFisheyeMeshColumns + j);
            p[0] = static_cast<float>(j) / (kFisheyeMeshColumns - 1) * 2 - 1;
            p[1] = static_cast<float>(i) / (kFisheyeMeshRows - 1) * 2 - 1;
            p[2] = z;
        }
    }
}

void FisheyeAngle::set(float degrees) {
    Degrees = degrees;
    Radians = static_cast<float>(degrees * kFisheyeDegToRad);
    Cos = std::cos(Radians);
    Sin = std::sin(Radians);
}

float FisheyeWrap360(float value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    float r = std::fmod(value, 360.0f);
    if (r < 0) {
        r += 360.0f;
    }
    // A tiny negative value plus 360 rounds to 360 in float.
    return r >= 360.0f ? 0.0f : r;
}

namespace {

// E(x, y) = π/2 - |asin(1/√(x²+y²)) - atan(-|x|/y)|, truncated toward zero to 0.001 radian.
double edgeAngle(double x, double y) {
    // For positive y this is the turn left before the view's edge ray drops to depth 1, the least
    // that fillRegion accepts. The ray already stands at atan(|x|/y), and acos(1/length) is the
    // largest angle that keeps the depth. For x = y = 636.62 the result is 0.7843, truncated to
    // 0.784 radian.
    const double length = std::sqrt(x * x + y * y);
    const double s = std::asin(std::min(1.0, 1.0 / length));
    const double e = kHalfPi - std::fabs(s - std::atan(-std::fabs(x) / y));
    return std::trunc(e * 1000.0) / 1000.0;
}

float limitWithMargin(double degrees) {
    const double capped = std::min(90.0, degrees);
    return capped > 0.05 ? static_cast<float>(capped - 0.05) : 0.0f;
}

}  // namespace

float FisheyePitchLimit(float f, float zoom) {
    if (!(f > 0) || !(zoom > 0)) {
        return 90.0f;  // no lens yet: only the mount clamps apply
    }
    // Half the view plane's height is f·zoom at distance f. With f = 636.62, zoom 1 allows about
    // 44.87 degrees and zoom 0.5 about 63.26.
    return limitWithMargin(edgeAngle(static_cast<double>(f) * zoom, f) * kFisheyeRadToDeg);
}

float FisheyeYawLimit(float f, float zoom, float aspect, float pitchDegrees) {
    if (!(f > 0) || !(zoom > 0)) {
        return 90.0f;
    }
    const double p = std::fabs(pitchDegrees) * kFisheyeDegToRad;
    const double fz = static_cast<double>(f) * zoom;
    double smallest = 90.0;
    for (int k : {1, 0, -1}) {
        // Depth of the side edge's two ends and its middle after the pitch, the same sum as z1 in
        // turn(). The smallest of the three limits holds for the whole edge. At zoom 1 and pitch
        // 45 the depth for k = -1 is about 0, so no yaw is allowed.
        const double e = f * std::cos(p) + std::sin(p) * fz * k;
        if (e < 1) {
            return 0.0f;
        }
        smallest = std::min(smallest, edgeAngle(-static_cast<double>(aspect) * fz, e) * kFisheyeRadToDeg);
    }
    return limitWithMargin(smallest);
}

_FisheyeProjection::_FisheyeProjection() {
    setFillReversed(false);
    setLensTable(0);
}

// Dividing by size - 1 puts the first pixel at 0 and the last at 1: for width 1920, pixel 1919
// maps to 1.
void _FisheyeProjection::setInputSize(std::int32_t width, std::int32_t height) {
    Width = width;
    Height = height;
    // A picture one pixel wide or high has a single texture coordinate per axis.
    InvWidth = width > 1 ? 1.0f / static_cast<float>(width - 1) : 1.0f;
    InvHeight = height > 1 ? 1.0f / static_cast<float>(height - 1) : 1.0f;
}

void _FisheyeProjection::setCenter(float cx, float cy) {
    Cx = cx;
    Cy = cy;
    CxD = cx;
    CyD = cy;
}

void _FisheyeProjection::setRadius(float radius) {
    Radius = radius;
    // Chosen so that f·θ equals the radius at 90 degrees: radius 1000 gives 636.62.
    F = static_cast<float>(radius * 2 / kPi);
    F2 = F * F;
    InvF2 = F2 > 0 ? 1.0f / F2 : 0.0f;
}

void _FisheyeProjection::setOutputRegion(float width, float height) {
    RegionWidth = width;
    RegionHeight = height;
    HalfWidth = static_cast<std::int32_t>(width) / 2;
    HalfHeight = static_cast<std::int32_t>(height) / 2;
    Aspect = height > 0 ? std::min(width / height, 5.0f) : 0.0f;
}

void _FisheyeProjection::setFillReversed(bool reversed) {
    // Reversed order starts at vertex 1799 and counts down, which turns the picture by 180 degrees
    // on the mesh; writeVertex uses both values.
    FillStart = reversed ? kFisheyeMeshVertices - 1 : 0;
    FillStep = reversed ? -1 : 1;
    AzimuthOffset = static_cast<float>(reversed ? -kHalfPi : kHalfPi);
}

void _FisheyeProjection::setLensTable(int number) {
    Lens = FisheyeLens_Table(number);
    // Records the table in use, not the one asked for: 5 without data gives 0. The hint is reset
    // because its row belongs to the old table.
    LensTableNumber = FisheyeLens_HasTable(number) ? number : 0;
    HintT = 0;
    HintRow = 0;
}

void _FisheyeProjection::setZoom(float zoom) { Zoom = zoom; }
void _FisheyeProjection::setPitch(float degrees) { Pitch.set(degrees); }
void _FisheyeProjection::setYaw(float degrees) { Yaw.set(degrees); }
void _FisheyeProjection::setRoll(float degrees) { Roll.set(degrees); }

void _FisheyeProjection::setScroll(float degrees) {
    ScrollDegrees = degrees;
    ScrollRadians = static_cast<float>(degrees * kFisheyeDegToRad);
}

std::size_t _FisheyeProjection::findRow(double t) {
    // Mesh neighbours have similar t, so starting at the last row found keeps the search short. It
    // needs at least one row and rising thresholds. With thresholds 1, 2 and 4, t = 1.5 gives row
    // 1 and t = 2 gives row 2; from 4 on the last row serves.
    const FisheyeLensRows& rows = *Lens;
    const std::size_t last = rows.size() - 1;
    std::size_t row = std::min(HintRow, last);
    // The first row whose Threshold exceeds t: walk up while this one does not, then down while
    // the one before also does.
    if (t >= HintT) {
        while (row < last && !(rows[row].Threshold > t)) {
            ++row;
        }
    }
    while (row > 0 && rows[row - 1].Threshold > t) {
        --row;
    }
    while (row < last && !(rows[row].Threshold > t)) {
        ++row;
    }
    HintT = t;
    HintRow = row;
    return row;
}

void _FisheyeProjection::writeVertex(float* uv, int row, int column, double px, double py) const {
    const int index = FillStart + FillStep * (row * kFisheyeMeshColumns + column);
    uv[2 * index] = static_cast<float>((px + CxD) * InvWidth);
    uv[2 * index + 1] = static_cast<float>((py + CyD) * InvHeight);
}

void _FisheyeProjection::fillRegion(float* uv) {
    const double f = F;
    const double spanX = 2.0 * f * Zoom * Aspect / (kFisheyeMeshColumns - 1);
    // The plane is 2·f·Zoom high at distance f, so Zoom is the tangent of half the vertical field
    // of view; 1 gives 90 degrees.
    const double spanY = 2.0 * f * Zoom / (kFisheyeMeshRows - 1);
    const FisheyeLensRows& rows = *Lens;
    for (int i = 0; i < kFisheyeMeshRows; ++i) {
        for (int j = 0; j < kFisheyeMeshColumns; ++j) {
            const int index = i * kFisheyeMeshColumns + j;
            const Ray d = turn(*this, (j - 29.5) * spanX, (i - 14.5) * spanY, f);
            // The limits on pitch and yaw keep every ray in front of the camera; a ray that is
            // not (no lens yet, or angles set around the limits) gets the picture's corner.
            if (!(d.z >= 1.0)) {
                uv[2 * index] = 0;
                uv[2 * index + 1] = 0;
                continue;
            }
            const double X = f * d.x / d.z;
            const double Y = f * d.y / d.z;
            const double t = (X * X + Y * Y) * InvF2;
            const _FisheyeLensSegment& seg = rows[findRow(t)];
            // S turns the perspective radius into the lens's radius. For the equidistant lens it
            // approximates θ/tanθ: at 45 degrees t is 1 and S about 0.785, so f·S is half the
            // circle's radius.
            const double S = seg.Intercept + seg.Slope * t;
            uv[2 * index] = static_cast<float>((X * S + CxD) * InvWidth);
            uv[2 * index + 1] = static_cast<float>((Y * S + CyD) * InvHeight);
        }
    }
}

void _FisheyeProjection::fillPanorama(float* uv, std::int32_t mountType) {
    const double f = F;
    if (mountType == 0) {
        // Wall camera: 180 degrees of azimuth, ±66.5 degrees of elevation.
        const int savedStart = FillStart;
        const int savedStep = FillStep;
        FillStart = 0;
        FillStep = 1;
        for (int i = 0; i < kFisheyeMeshRows; ++i) {
            const double elevation = std::atan(std::sinh(kPi / (kFisheyeMeshRows - 1) * (i - 14.5)));
            for (int j = 0; j < kFisheyeMeshColumns; ++j) {
                const double azimuth = kPi / (kFisheyeMeshColumns - 1) * (j - 29.5);
                const double phi = std::atan2(std::sin(elevation), std::cos(elevation) * std::sin(azimuth));
                // Rounding can push the product just past 1, where acos gives NaN.
                const double theta = std::acos(std::clamp(std::cos(elevation) * std::cos(azimuth), -1.0, 1.0));
                writeVertex(uv, i, j, f * theta * std::cos(phi), f * theta * std::sin(phi));
            }
        }
        FillStart = savedStart;
        FillStep = savedStep;
        return;
    }
    setFillReversed(mountType == 2);
    for (int i = 0; i < kFisheyeMeshRows; ++i) {
        const double rho = panoramaRadius(f, i);
        for (int j = 0; j < kFisheyeMeshColumns; ++j) {
            // The columns cover a full turn, so columns 0 and 59 show the same input line and the
            // panorama closes on itself.
            const double phi = ScrollRadians + 2 * kPi / (kFisheyeMeshColumns - 1) * (j - 29.5) + AzimuthOffset;
            writeVertex(uv, i, j, rho * std::cos(phi), rho * std::sin(phi));
        }
    }
}

void _FisheyeProjection::fillHalfPanorama(float* uv, bool upperHalf) {
    const double f = F;
    const double offset = upperHalf ? kPi : 0.0;
    for (int i = 0; i < kFisheyeMeshRows; ++i) {
        const double rho = panoramaRadius(f, i);
        for (int j = 0; j < kFisheyeMeshColumns; ++j) {
            // Before scroll the columns run from -90 to 90 degrees, or from 90 to 270 with
            // upperHalf, so the two halves meet at their ends. The vertex order is the one the
            // last setFillReversed or ceiling or floor fillPanorama left.
            const double phi = ScrollRadians + offset + kPi / (kFisheyeMeshColumns - 1) * (j - 29.5);
            writeVertex(uv, i, j, rho * std::cos(phi), rho * std::sin(phi));
        }
    }
}

void _FisheyeProjection::fillCroppedPanorama(float* uv) {
    const double f = F;
    // The circle is cut by the top and bottom edges. For a picture taller than its circle (a
    // portrait picture, or a small radius) the edges lie outside it: the elevations stop at the
    // circle (±90 degrees) instead of asin of a value beyond 1 (NaN).
    const auto elevationAt = [&](double offset) {
        if (!(Radius > 0)) {
            return 0.0;
        }
        return std::asin(std::clamp(offset / Radius, -1.0, 1.0));
    };
    const double e0 = elevationAt(CyD - Height);
    const double e1 = elevationAt(CyD);
    const int savedStart = FillStart;
    const int savedStep = FillStep;
    FillStart = 0;
    FillStep = 1;
    for (int i = 0; i < kFisheyeMeshRows; ++i) {
        const double elevation = e0 + i * (e1 - e0) / (kFisheyeMeshRows - 1);
        for (int j = 0; j < kFisheyeMeshColumns; ++j) {
            const double azimuth = -kHalfPi + j * kPi / (kFisheyeMeshColumns - 1);
            const double phi = std::atan2(std::sin(elevation), std::cos(elevation) * std::sin(azimuth));
            const double theta = std::acos(std::clamp(std::cos(elevation) * std::cos(azimuth), -1.0, 1.0));
            writeVertex(uv, i, j, f * theta * std::cos(phi), f * theta * std::sin(phi));
        }
    }
    FillStart = savedStart;
    FillStep = savedStep;
}

bool _FisheyeProjection::regionPointToInPoint(float x, float y, std::int32_t* inX, std::int32_t* inY) const {
    if (!hasInput() || !(RegionHeight > 0)) {
        return false;
    }
    const double f = F;
    const double k = 2.0 * f * Zoom / RegionHeight;
    const Ray d = turn(*this, k * (x - HalfWidth), k * (y - HalfHeight), f);
    double px = CxD;
    double py = CyD;
    // A ray at or behind the camera plane leaves the circle's centre as the answer, and the call
    // still returns true.
    if (d.z > 0) {
        const double X = f * d.x / d.z;
        const double Y = f * d.y / d.z;
        const double t = (X * X + Y * Y) * InvF2;
        // findRow would move the hint, which a const method cannot do. Past the last threshold
        // this takes the first row, where fillRegion takes the last.
        const double S = FisheyeLens_Factor(*Lens, t, true);
        px += X * S;
        py += Y * S;
    }
    *inX = clampPixel(px, 0, Width - 1);
    *inY = clampPixel(py, 0, Height - 1);
    return true;
}
