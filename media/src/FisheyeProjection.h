// Fisheye geometry: the lens model, the dewarp mesh's layout and texture coordinates for each
// view mode, the zoom limits of the view angles and the single-point form of the regional view.
// Pure computation; nothing here touches GL.
//
// Input pixels have their origin at the top-left corner of the fisheye picture, y downwards.
// Angles are given in degrees and kept in radians as well.
#pragma once

#include <cstdint>
#include <memory>

#include "FisheyeLensTables.h"

// ---- The dewarp mesh ----------------------------------------------------------------------------
// 60 vertex columns by 30 rows (59 by 29 cells); vertex (row i, column j) has index i·60 + j.
inline constexpr int kFisheyeMeshColumns = 60;
inline constexpr int kFisheyeMeshRows = 30;
inline constexpr int kFisheyeMeshVertices = kFisheyeMeshColumns * kFisheyeMeshRows;                 // 1800
inline constexpr int kFisheyeMeshIndices = (kFisheyeMeshColumns - 1) * (kFisheyeMeshRows - 1) * 6;  // 10266

// Two triangles per cell: (a+j, a+j+1, a+j+60) and (a+j+1, a+j+61, a+j+60) with a = i·60.
void FisheyeMesh_FillIndices(std::uint16_t* indices);  // kFisheyeMeshIndices entries
// Position (j/59·2 - 1, i/29·2 - 1, z) of each vertex: three floats per vertex.
void FisheyeMesh_FillPositions(float* positions, float z = 1.0f);

// ---- Angle helpers ------------------------------------------------------------------------------
inline constexpr double kFisheyeDegToRad = 0.017453292;
inline constexpr double kFisheyeRadToDeg = 57.29578;

struct FisheyeAngle {
    float Degrees = 0;
    float Radians = 0;
    float Cos = 1;
    float Sin = 0;
    void set(float degrees);
};

// `value` mod 360 brought into [0, 360).
float FisheyeWrap360(float value);

// The largest pitch magnitude (degrees) that keeps the view in front of the camera for the lens
// constant f and zoom z = 100/scale.
float FisheyePitchLimit(float f, float zoom);
// The largest yaw magnitude (degrees) of a wall camera at |pitch| `pitchDegrees` for aspect a.
float FisheyeYawLimit(float f, float zoom, float aspect, float pitchDegrees);

// ---- Projection state ---------------------------------------------------------------------------
struct _FisheyeProjection {
    _FisheyeProjection();

    // Setters; the caller marks its mesh out of date after each.
    void setInputSize(std::int32_t width, std::int32_t height);
    void setCenter(float cx, float cy);
    void setRadius(float radius);
    void setOutputRegion(float width, float height);
    void setFillReversed(bool reversed);
    void setLensTable(int number);  // 0 to 8; a table without data gives table 0
    void setZoom(float zoom);
    void setPitch(float degrees);
    void setYaw(float degrees);
    void setRoll(float degrees);
    void setScroll(float degrees);

    // Mesh fillers: kFisheyeMeshVertices (u, v) pairs each.
    void fillRegion(float* uv);                            // regional view
    void fillPanorama(float* uv, std::int32_t mountType);  // panorama of any mount
    void fillHalfPanorama(float* uv, bool upperHalf);      // one half of the double panorama
    void fillCroppedPanorama(float* uv);                   // 180 degrees of a circle cut top and bottom

    // The input pixel seen at output point (x, y) of the region, with the angles and zoom in
    // force; truncated and clamped to the picture. False when the input is not set.
    bool regionPointToInPoint(float x, float y, std::int32_t* inX, std::int32_t* inY) const;
    bool hasInput() const { return Width > 0 && Height > 0 && Radius > 0; }

    // Input picture.
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    float InvWidth = 0;   // 1/(W-1)
    float InvHeight = 0;  // 1/(H-1)
    // Circle and lens constant f = R·2/π.
    float Cx = 0;
    float Cy = 0;
    double CxD = 0;
    double CyD = 0;
    float Radius = 0;
    float F = 0;
    float F2 = 0;
    float InvF2 = 0;
    // Effective angles and zoom z = 100/scale.
    FisheyeAngle Pitch;
    FisheyeAngle Yaw;
    FisheyeAngle Roll;
    float ScrollDegrees = 0;
    float ScrollRadians = 0;
    float Zoom = 1.0f;
    // Fill order: forward (0, +1, +π/2) or reversed (1799, -1, -π/2) for a floor camera.
    int FillStart = 0;
    int FillStep = 1;
    float AzimuthOffset = 0;
    // Output region.
    float RegionWidth = 0;
    float RegionHeight = 0;
    std::int32_t HalfWidth = 0;
    std::int32_t HalfHeight = 0;
    float Aspect = 0;  // min(width/height, 5)
    // Lens table in use and the search hint of the regional mesh.
    int LensTableNumber = 0;
    std::shared_ptr<const FisheyeLensRows> Lens;
    double HintT = 0;
    std::size_t HintRow = 0;

private:
    std::size_t findRow(double t);
    void writeVertex(float* uv, int row, int column, double px, double py) const;
};
