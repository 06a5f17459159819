/*
 * Turns a change of fisheye view mode into a frame-counted animation and builds the geometry to
 * draw it. FisheyeTransition_Choose() looks the change up in a table and yields a mesh mode and a
 * kind; start() turns the kind into a first phase, and each advance() moves one frame on,
 * computing rotations, scale, shift and fade from Params. Phases chain through `next`, and a value
 * that a phase doesn't write carries over from the phase before. Params is read afresh on each
 * frame, so it has to be filled before the first advance(). The matrix and mesh builders keep no
 * state.
 */
#include "FisheyeTransition.h"

#include <cmath>

#include "FisheyeLib.h"
#include "FisheyeProjection.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// No combination of mount, from and to appears twice, so the order of the rows doesn't matter.
struct ChoiceRow {
    int mount;  // -1: ceiling or floor
    std::uint32_t from;
    std::uint32_t to;
    int meshMode;
    // Odd kinds lead into the regional view, and the even kind after each is the same change
    // backwards, such as 5 and 6.
    int kind;
};

// Mesh mode -1 stands for "the panorama of the mount" (ceiling 1, floor 2).
constexpr ChoiceRow kChoices[] = {
    {-1, eFisheyeViewNone, eFisheyeViewRegion, kFisheyeTransitionMeshSphere, 1},
    {-1, eFisheyeViewRegion, eFisheyeViewNone, kFisheyeTransitionMeshSphere, 2},
    {-1, eFisheyeViewPanorama, eFisheyeViewRegion, -1, 5},
    {-1, eFisheyeViewRegion, eFisheyeViewPanorama, -1, 6},
    {eFisheyeMountWall, eFisheyeViewNone, eFisheyeViewRegion, kFisheyeTransitionMeshSphere, 3},
    {eFisheyeMountWall, eFisheyeViewRegion, eFisheyeViewNone, kFisheyeTransitionMeshSphere, 4},
    {eFisheyeMountWall, eFisheyeViewPanorama, eFisheyeViewRegion, kFisheyeTransitionMeshWall, 7},
    {eFisheyeMountWall, eFisheyeViewRegion, eFisheyeViewPanorama, kFisheyeTransitionMeshWall, 8},
};

// 1 + amplitude·(1 - √(1 - x²)) for x in [0, 1]: the zoom curve of the transitions.
float zoomCurve(float amplitude, float x) {
    // The curve is flat at first and steep at the end: amplitude 20 gives 1 at x = 0, about 3.68
    // at x = 0.5 and 21 at x = 1. Should x come out slightly above 1, the test against 0 avoids
    // the root of a negative number, which would be NaN.
    const float inside = 1.0f - x * x;
    return 1.0f + amplitude * (1.0f - std::sqrt(inside > 0 ? inside : 0.0f));
}

// Without a positive duration a phase counts as complete, which avoids dividing by zero; advance()
// then shows its end values for one frame.
float ratio(int n, int duration) { return duration > 0 ? static_cast<float>(n) / duration : 1.0f; }

}  // namespace

// When no row fits, as for an unknown mount type, the result is mesh mode 0 with kind 0. Mesh mode
// 0 is also the sphere, so Kind is what tells whether there is a transition.
FisheyeTransitionChoice FisheyeTransition_Choose(std::int32_t mountType, std::uint32_t oldMode, std::uint32_t newMode) {
    const bool wall = mountType == eFisheyeMountWall;
    for (const ChoiceRow& row : kChoices) {
        const bool mountMatches =
            row.mount == -1 ? (mountType == eFisheyeMountCeiling || mountType == eFisheyeMountFloor) : wall;
        if (mountMatches && row.from == oldMode && row.to == newMode) {
            int mesh = row.meshMode;
            if (mesh == -1) {
                mesh = mountType == eFisheyeMountFloor ? kFisheyeTransitionMeshFloor : kFisheyeTransitionMeshCeiling;
            }
            return FisheyeTransitionChoice{mesh, row.kind};
        }
    }
    return FisheyeTransitionChoice{};
}

void _TransitionAnimator::start(int kind) {
    // Indexed by kind. The phases run 1 then 2, 3 then 4, 5 alone, 6 alone, 7 then 8 then 9, and
    // 10 then 11. Kind 7 enters at phase 8 and so skips the shift that kind 5 begins with.
    static constexpr int kFirstPhase[] = {0, 1, 3, 5, 6, 7, 10, 8, 10};
    Kind = kind;
    N = 0;
    Step = 1;
    X = Y = Z = 0;
    S = 1;
    Shift = 0;
    Fade = 0;
    Phase = kind >= 1 && kind <= 8 ? kFirstPhase[kind] : 0;
}

// N is raised before it is used, so a phase of 30 frames runs through the ratios 1/30 to 30/30 and
// its exact end value gets drawn.
bool _TransitionAnimator::advance() {
    if (Phase == 0) {
        return false;
    }
    N += Step;
    const FisheyeTransitionParameters& p = Params;
    int duration = 0;
    bool endsEarly = false;
    int next = 0;
    switch (Phase) {
    case 1:
        duration = p.RotationDuration;
        endsEarly = p.RotationAmplitude == 0;
        // Eases out: with an amplitude of 90 over 30 frames, Z is 67.5 at N = 15 and 90 at N = 30.
        // An amplitude of 0 ends the phase after one frame instead of holding a still picture for
        // the whole duration.
        Z = p.RotationSign * p.RotationAmplitude * (1.0f - std::pow(ratio(N, duration) - 1.0f, 2.0f));
        next = 2;
        break;
    case 2:
        duration = p.TiltDuration;
        // Z isn't written here, so the rotation reached in phase 1 holds during the tilt.
        X = p.TiltTarget * ratio(N, duration);
        S = zoomCurve(20, ratio(N, duration));
        break;
    case 3:
        duration = p.TiltDuration;
        X = p.TiltTarget * (1 - ratio(N, duration));
        S = zoomCurve(20, 1 - ratio(N, duration));
        // start() has cleared Z, so the full rotation is set here and held until phase 4 unwinds
        // it.
        Z = p.RotationSign * p.RotationAmplitude;
        next = 4;
        break;
    case 4:
        duration = p.RotationDuration;
        endsEarly = p.RotationAmplitude == 0;
        // The square falls from nearly 1 to 0, fastest at first: halfway through, a quarter of the
        // rotation is left.
        Z = p.RotationSign * p.RotationAmplitude * std::pow(ratio(N, duration) - 1.0f, 2.0f);
        break;
    case 5:
        duration = p.TiltDuration;
        X = p.TiltTarget * ratio(N, duration);
        Y = p.YawTarget * ratio(N, duration);
        S = zoomCurve(20, ratio(N, duration));
        break;
    case 6:
        duration = p.TiltDuration;
        X = p.TiltTarget * (1 - ratio(N, duration));
        Y = p.YawTarget * (1 - ratio(N, duration));
        S = zoomCurve(20, 1 - ratio(N, duration));
        break;
    case 7:
        duration = p.ShiftDuration;
        endsEarly = p.ShiftTarget == 0;
        Shift = p.ShiftTarget * (1.0f - std::pow(ratio(N, duration) - 1.0f, 2.0f));
        next = 8;
        break;
    case 8:
        duration = p.ZoomDuration;
        // The scale ends at 1.5 and stays there while phase 9 fades.
        S = zoomCurve(0.5f, ratio(N, duration));
        next = 9;
        break;
    case 9:
        duration = p.FadeDuration;
        Fade = ratio(N, duration);
        break;
    case 10:
        duration = p.FadeDuration;
        Fade = 1 - ratio(N, duration);
        // start() has set the scale to 1, so the 1.5 that phase 11 shrinks from is set here.
        S = 1.5f;
        next = 11;
        break;
    case 11:
        duration = p.ZoomDuration;
        S = zoomCurve(0.5f, 1 - ratio(N, duration));
        break;
    default:
        Phase = 0;
        return false;
    }
    // The step that reaches the end of a phase is still drawn; the call after the last phase
    // reports the end.
    if (endsEarly || N >= duration) {
        // After the last phase `next` is 0, so running() is already false on a frame that still
        // has to be drawn; a draw loop should go by the result of advance().
        Phase = next;
        N = 0;
    }
    return true;
}

FisheyeMatrix4 FisheyeMatrix_Identity() { return FisheyeMatrix4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// Gives a·b, so b acts first on a column vector. Element (row, column) is stored at column·4 +
// row.
FisheyeMatrix4 FisheyeMatrix_Multiply(const FisheyeMatrix4& a, const FisheyeMatrix4& b) {
    FisheyeMatrix4 r{};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += a[k * 4 + row] * b[column * 4 + k];
            }
            r[column * 4 + row] = sum;
        }
    }
    return r;
}

FisheyeMatrix4 FisheyeMatrix_Perspective(float width, float height) {
    // Written as a negated comparison so that NaN is caught along with zero and negative sizes.
    if (!(width > 0) || !(height > 0)) {
        return FisheyeMatrix_Identity();
    }
    FisheyeMatrix4 m{};
    m[0] = height / width;  // (0,0) = 1/aspect
    m[5] = 1;               // (1,1)
    // With w = -z from m[11], these two terms map a depth of 0.1 in front of the eye to 0 and a
    // depth of 100 to 1 after the division by w.
    m[10] = -1.001001f;     // (2,2)
    m[14] = -0.1001001f;    // (2,3)
    m[11] = -1;             // (3,2)
    return m;
}

// Negates x and z and then moves z by -1, so the eye (0, 0, -1) lands on the origin and a point
// with z = 0 lies at depth 1.
FisheyeMatrix4 FisheyeMatrix_View() {
    return FisheyeMatrix4{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, -0.0f, -0.0f, -1, 1};
}

FisheyeMatrix4 FisheyeMatrix_Scale(float sx, float sy, float sz) {
    FisheyeMatrix4 m = FisheyeMatrix_Identity();
    m[0] = sx;
    m[5] = sy;
    m[10] = sz;
    return m;
}

// Rz acts first on a vertex, then Ry, then Rx. As a check on the signs, 90 degrees about x takes
// (0, 1, 0) to (0, 0, 1), and 90 about z takes (1, 0, 0) to (0, 1, 0).
FisheyeMatrix4 FisheyeMatrix_Rotation(float xDegrees, float yDegrees, float zDegrees) {
    const auto radians = [](float degrees) { return static_cast<float>(degrees * kFisheyeDegToRad); };
    const float cx = std::cos(radians(xDegrees)), sx = std::sin(radians(xDegrees));
    const float cy = std::cos(radians(yDegrees)), sy = std::sin(radians(yDegrees));
    const float cz = std::cos(radians(zDegrees)), sz = std::sin(radians(zDegrees));
    FisheyeMatrix4 rx = FisheyeMatrix_Identity();
    rx[5] = cx;
    rx[6] = sx;
    rx[9] = -sx;
    rx[10] = cx;
    FisheyeMatrix4 ry = FisheyeMatrix_Identity();
    ry[0] = cy;
    ry[2] = -sy;
    ry[8] = sy;
    ry[10] = cy;
    FisheyeMatrix4 rz = FisheyeMatrix_Identity();
    rz[0] = cz;
    rz[1] = sz;
    rz[4] = -sz;
    rz[5] = cz;
    return FisheyeMatrix_Multiply(FisheyeMatrix_Multiply(rx, ry), rz);
}

// Columns go around the axis in steps of 4 degrees and rows climb from the rim (k = 0, z = 0) to
// the pole (k = 180, z = 1) in steps of half a degree. Column 90 repeats the place of column 0,
// which closes the surface without wrapping the indices.
FisheyeTransitionMesh FisheyeTransition_BuildSphere() {
    constexpr int kColumns = 91;
    constexpr int kRows = 181;
    FisheyeTransitionMesh mesh;
    mesh.VertexCount = kColumns * kRows;
    mesh.Positions.resize(mesh.VertexCount * 3);
    mesh.TexCoords.resize(mesh.VertexCount * 2);
    for (int i = 0; i < kColumns; ++i) {
        const double a = 2 * kPi * i / 90;
        for (int k = 0; k < kRows; ++k) {
            const double e = (kPi / 2) * k / 180;
            // Distance from the picture's centre, linear in the angle: 1 at the rim, 0.5 at 45
            // degrees, 0 at the pole. On column 0 this gives u = 0, 0.25 and 0.5 with v = 0.5.
            const double rho = (kPi / 2 - e) * 2 / kPi;
            const std::size_t h = static_cast<std::size_t>(i) * kRows + k;
            mesh.Positions[3 * h] = static_cast<float>(std::cos(a) * std::cos(e));
            mesh.Positions[3 * h + 1] = static_cast<float>(std::sin(a) * std::cos(e));
            mesh.Positions[3 * h + 2] = static_cast<float>(std::sin(e));
            mesh.TexCoords[2 * h] = static_cast<float>((1 - rho * std::cos(a)) / 2);
            mesh.TexCoords[2 * h + 1] = static_cast<float>((1 - rho * std::sin(a)) / 2);
        }
    }
    for (int i = 0; i < kColumns - 1; ++i) {
        for (int k = 0; k < kRows - 1; ++k) {
            // The highest vertex index is 91·181 - 1 = 16470, so 16 bits are enough; a much finer
            // grid would overflow them.
            const auto h = static_cast<std::uint16_t>(i * kRows + k);
            const std::uint16_t cell[] = {h,
                                          static_cast<std::uint16_t>(h + 1),
                                          static_cast<std::uint16_t>(h + kRows),
                                          static_cast<std::uint16_t>(h + 1),
                                          static_cast<std::uint16_t>(h + kRows + 1),
                                          static_cast<std::uint16_t>(h + kRows)};
            mesh.Indices.insert(mesh.Indices.end(), std::begin(cell), std::end(cell));
        }
    }
    mesh.IndexCount = static_cast<std::uint32_t>(mesh.Indices.size());
    mesh.TriangleCount = mesh.IndexCount / 3;
    return mesh;
}

FisheyeTransitionMesh FisheyeTransition_BuildPanorama() {
    FisheyeTransitionMesh mesh;
    mesh.VertexCount = kFisheyeMeshVertices;
    mesh.Positions.resize(kFisheyeMeshVertices * 3);
    mesh.TexCoords.resize(kFisheyeMeshVertices * 2);
    mesh.Indices.resize(kFisheyeMeshIndices);
    // The indices are the same for mesh modes 1 to 3, so a later FisheyeTransition_FillPanorama()
    // rewrites vertices and leaves them alone. The arrays must have their full size before that
    // call, which rejects smaller ones.
    FisheyeMesh_FillIndices(mesh.Indices.data());
    mesh.IndexCount = kFisheyeMeshIndices;
    mesh.TriangleCount = kFisheyeMeshIndices / 3;
    FisheyeTransition_FillPanorama(mesh, kFisheyeTransitionMeshCeiling);
    return mesh;
}

int FisheyeTransition_FillPanorama(FisheyeTransitionMesh& mesh, int meshMode) {
    if (meshMode < 0 || meshMode > kFisheyeTransitionMeshWall) {
        return kFisheyeErrorInvalidArgument;
    }
    if (meshMode == kFisheyeTransitionMeshSphere) {
        return kFisheyeOk;
    }
    if (mesh.Positions.size() < kFisheyeMeshVertices * 3u || mesh.TexCoords.size() < kFisheyeMeshVertices * 2u) {
        return kFisheyeErrorInvalidArgument;
    }
    // Sets the height of the top row: the inverse Mercator formula below turns L into a latitude
    // of 78 degrees. So rho runs from 0.5, the rim, at i = 0 to 12/180 or about 0.067 at i = 29,
    // stopping short of the centre.
    const double L = std::log(std::tan(1.4660766));
    for (int i = 0; i < kFisheyeMeshRows; ++i) {
        const double latitude = std::atan(std::sinh(L * i / 29));
        const double rho = (kPi / 2 - latitude) / kPi;
        for (int j = 0; j < kFisheyeMeshColumns; ++j) {
            const int vertex = i * kFisheyeMeshColumns + j;
            float* position = &mesh.Positions[3 * vertex];
            double u = 0;
            double v = 0;
            int target = vertex;
            if (meshMode == kFisheyeTransitionMeshWall) {
                position[0] = static_cast<float>(j / 59.0 * 2 - 1);
                position[1] = static_cast<float>(i / 29.0 * 2 - 1);
                const double elevation = std::atan(std::sinh(kPi / 29 * (i - 14.5)));
                const double azimuth = kPi / 59 * (j - 29.5);
                // Direction in the picture, while theta is the angle from the optical axis; theta
                // = 90 degrees gives the rim distance 0.5. The offsets 14.5 and 29.5 fall between
                // vertices, so atan2 never gets two zeros.
                const double phi = std::atan2(std::sin(elevation), std::cos(elevation) * std::sin(azimuth));
                const double theta = std::acos(std::cos(elevation) * std::cos(azimuth));
                u = 0.5 - theta / kPi * std::cos(phi);
                v = 0.5 - theta / kPi * std::sin(phi);
            } else {
                position[0] = static_cast<float>(-(j / 59.0 * 2 - 1));
                position[1] = static_cast<float>(-(i / 29.0 * 2 - 1));
                const bool floor = meshMode == kFisheyeTransitionMeshFloor;
                // The columns cover a full turn, and columns 0 and 59 show the same direction.
                const double phi = (j - 29.5) * 2 * kPi / 59 + (floor ? kPi / 2 : -kPi / 2);
                u = 0.5 - rho * std::cos(phi);
                v = 0.5 - rho * std::sin(phi);
                if (floor) {
                    // The coordinates of (i, j) go to vertex (29 - i, 59 - j), a half turn of the
                    // picture on the mesh; positions keep their own vertex.
                    target = kFisheyeMeshVertices - 1 - vertex;
                }
            }
            // At z = 0 the mesh lies at depth 1 from the eye of FisheyeMatrix_View(), where a 90
            // degree field spans y from -1 to 1, just the height of the mesh.
            position[2] = 0;
            mesh.TexCoords[2 * target] = static_cast<float>(u);
            mesh.TexCoords[2 * target + 1] = static_cast<float>(v);
        }
    }
    return kFisheyeOk;
}
