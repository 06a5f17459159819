// Fisheye view transitions without GL: which animation a view-mode change plays, the
// frame-counting animator that produces its values, and the meshes and matrices of the small
// renderer that draws them (the GL side uploads and draws what is built here).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// ---- Choosing ----------------------------------------------------------------------------------
// Mesh modes of the transition renderer.
inline constexpr int kFisheyeTransitionMeshSphere = 0;
inline constexpr int kFisheyeTransitionMeshCeiling = 1;
inline constexpr int kFisheyeTransitionMeshFloor = 2;
inline constexpr int kFisheyeTransitionMeshWall = 3;

struct FisheyeTransitionChoice {
    int MeshMode = 0;
    int Kind = 0;  // 1 to 8; 0 when the change plays no transition
};

// The transition of a view-mode change (e_FisheyeViewMode values) for a mount type.
FisheyeTransitionChoice FisheyeTransition_Choose(std::int32_t mountType, std::uint32_t oldMode, std::uint32_t newMode);

// ---- Animator ----------------------------------------------------------------------------------
// The parameters taken from the view on the first step.
struct FisheyeTransitionParameters {
    float RotationAmplitude = 0;  // A
    float RotationSign = 1;       // σ
    int RotationDuration = 30;
    float TiltTarget = 0;  // p (X target)
    float YawTarget = 0;   // q (Y target)
    int TiltDuration = 30;
    float ShiftTarget = 0;  // t5
    int ShiftDuration = 30;
    int ZoomDuration = 20;
    int FadeDuration = 30;
};

struct _TransitionAnimator {
    int N = 0;  // frames of the current phase
    int Step = 1;
    int Phase = 0;  // 0 = finished
    float X = 0;    // rotations, degrees
    float Y = 0;
    float Z = 0;
    float S = 1;  // scale
    float Shift = 0;
    float Fade = 0;
    int Kind = 0;
    FisheyeTransitionParameters Params;

    // Starts `kind` (1 to 8) at its first phase with the start values; parameters are kept.
    void start(int kind);
    void stop() { Phase = 0; }
    bool running() const { return Phase != 0; }
    // One frame; false when the animation has finished (values unchanged in that call).
    bool advance();
};

// ---- Renderer geometry -------------------------------------------------------------------------
using FisheyeMatrix4 = std::array<float, 16>;  // column-major

FisheyeMatrix4 FisheyeMatrix_Identity();
FisheyeMatrix4 FisheyeMatrix_Multiply(const FisheyeMatrix4& a, const FisheyeMatrix4& b);
// Perspective of 90 degrees vertical field with aspect width/height; identity without a size.
FisheyeMatrix4 FisheyeMatrix_Perspective(float width, float height);
// The view from eye (0, 0, -1) towards (0, 0, 1) with up (0, 1, 0).
FisheyeMatrix4 FisheyeMatrix_View();
FisheyeMatrix4 FisheyeMatrix_Scale(float sx, float sy, float sz);
// Rx(x)·Ry(y)·Rz(z), degrees.
FisheyeMatrix4 FisheyeMatrix_Rotation(float xDegrees, float yDegrees, float zDegrees);

struct FisheyeTransitionMesh {
    std::vector<float> Positions;  // three floats per vertex
    std::vector<float> TexCoords;  // two floats per vertex
    std::vector<std::uint16_t> Indices;
    std::uint32_t VertexCount = 0;
    std::uint32_t TriangleCount = 0;
    std::uint32_t IndexCount = 0;
};

// The hemisphere with the picture's circle laid on it (91 by 181 vertices, 97200 indices).
FisheyeTransitionMesh FisheyeTransition_BuildSphere();
// The 60 by 30 panorama mesh with mesh mode 1's coordinates.
FisheyeTransitionMesh FisheyeTransition_BuildPanorama();
// Refills positions and coordinates for mesh mode 1 to 3; 0 leaves the mesh alone; above 3
// returns kFisheyeErrorInvalidArgument.
int FisheyeTransition_FillPanorama(FisheyeTransitionMesh& mesh, int meshMode);
