// The renderer's settings without GL: what has been supplied, the settings in force with their
// clamps and limits, the mesh's dirty flag, the view's transition and the point conversions. The
// GL renderer keeps one of these and adds the GL objects; tests drive it directly.
//
// Not thread-safe by itself: the handle's mutex serialises every call (FisheyeLib.h).
#pragma once

#include <cstdint>
#include <functional>

#include "FisheyeLib.h"
#include "FisheyeProjection.h"
#include "FisheyeTransition.h"

// Supplied flags: what the renderer has been given.
inline constexpr std::uint32_t kFisheyeHasInPicture = 0x1;
inline constexpr std::uint32_t kFisheyeHasInTexture = 0x2;
inline constexpr std::uint32_t kFisheyeHasOutPicture = 0x4;
inline constexpr std::uint32_t kFisheyeHasOutTarget = 0x8;
inline constexpr std::uint32_t kFisheyeHasOutRegion = 0x10;
inline constexpr std::uint32_t kFisheyeHasCenter = 0x20;
inline constexpr std::uint32_t kFisheyeHasRadius = 0x40;
inline constexpr std::uint32_t kFisheyeHasMountType = 0x80;
inline constexpr std::uint32_t kFisheyeHasViewMode = 0x100;
inline constexpr std::uint32_t kFisheyeReadyMask = 0x7f;

// A GL viewport (bottom-left origin).
struct FisheyeViewport {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
};
bool operator==(const FisheyeViewport& a, const FisheyeViewport& b);

// What an apply changed that the GL side must follow.
struct FisheyeApplyEffects {
    bool ViewportChanged = false;  // the draw viewport (and the transition's textures) changed
    bool MeshModeChanged = false;  // the transition renderer's mesh mode must be set
};

// The values one transition step draws with.
struct FisheyeTransitionFrame {
    int MeshMode = 0;
    float RotateX = 0;
    float RotateY = 0;
    float RotateZ = 0;
    float Scale = 1;
    float Shift = 0;  // base shift + the animated shift
    float Fade = 0;
};

// The GL side's part of a transition step.
class FisheyeTransitionDrawer {
public:
    virtual ~FisheyeTransitionDrawer() = default;
    // Draw the regional view into the region texture (the mesh is already refilled in `uv`).
    virtual void drawRegionTexture(const float* uv) = 0;
    virtual void drawStep(const FisheyeTransitionFrame& frame) = 0;
};

// The time between two steps of a transition. The caller paces the steps (the GL renderer from a
// main-queue timer); a step never waits on the drawing thread, which is the window's.
inline constexpr int kFisheyeTransitionStepMs = 15;

class FisheyeViewState {
public:
    FisheyeViewState();

    // Applies what change.Mask names, in the renderer's order; writes the values in force back
    // into change's Pitch, Yaw, Roll, Scroll and Scale. The first failing step returns its code
    // and the steps before it stay applied.
    int apply(FisheyeChangeSet& change, FisheyeApplyEffects* effects = nullptr);

    // The input texture or output target has been given.
    void markSupplied(std::uint32_t hasFlag);
    std::uint32_t supplied() const { return flags_; }
    bool ready() const { return ready_; }
    bool dirty() const { return dirty_; }
    void setDirty(bool dirty) { dirty_ = dirty; }

    std::int32_t mountType() const { return mountType_; }
    std::uint32_t viewMode() const { return viewMode_; }
    const _FisheyeRect& outputRegion() const { return outRoi_; }
    const _FisheyeVPicture& inputPicture() const { return inPicture_; }
    const _FisheyeVPicture& outputPicture() const { return outPicture_; }
    const FisheyeViewport& drawViewport() const { return viewport_; }
    const _FisheyeProjection& projection() const { return projection_; }
    float pitch() const { return pitch_; }
    float yaw() const { return yaw_; }
    float roll() const { return roll_; }
    float scroll() const { return scroll_; }
    std::int32_t scale() const { return scale_; }
    std::uint32_t lensProfile() const { return lensProfile_; }

    // Fills the mesh of the current view mode (region, panorama or cropped panorama) and clears
    // the dirty flag; false (nothing written) for the picture as it comes and the double panorama.
    bool fillMesh(float* uv);
    // One half of the double panorama (ceiling or floor camera); leaves the flag set.
    void fillDoubleHalf(float* uv, bool upperHalf);
    void fillRegion(float* uv);

    // ---- Transitions ----
    bool transitionActive() const { return active_; }
    int transitionMeshMode() const { return meshMode_; }
    const _TransitionAnimator& animator() const { return animator_; }
    // One step while a transition is active: kFisheyeTransitionInProgress after a drawn step, 0
    // when the call found the transition finished (nothing drawn). `uv` is the mesh buffer the
    // region texture is drawn from. With `advance` false (the next step is not due yet) the step
    // drawn last is drawn again, with a fresh region texture, and the animation stands still; the
    // first step of a transition is drawn either way.
    int runTransitionStep(FisheyeTransitionDrawer& drawer, float* uv, bool advance = true);

    // ---- Point conversions ----
    int getView(float* yaw, float* pitch, float* roll, float* scroll, std::uint32_t* scale) const;
    int anglesToInPoint(std::int32_t* x, std::int32_t* y, float yaw, float pitch, float roll) const;
    int inPointToAngles(std::int32_t x, std::int32_t y, float* yaw, float* pitch, float* roll) const;
    int outPointToInPoint(std::int32_t x, std::int32_t y, std::int32_t* inX, std::int32_t* inY) const;

private:
    int applyMount(std::int32_t mount);
    void applyViewMode(std::uint32_t mode, FisheyeApplyEffects* effects);
    void applyScale(std::uint32_t requested);
    void applyPitchYaw(bool pitchFlagged, float pitch, bool yawFlagged, float yaw);
    void applyRoll(float roll);
    void applyScroll(float scroll);
    void relimit();
    void setEffectivePitch(float value);
    void setEffectiveYaw(float value);
    void setEffectiveRoll(float value);
    void setEffectiveScroll(float value);
    void takeTransitionParameters();

    std::uint32_t flags_ = 0;
    _FisheyeVPicture inPicture_{};
    _FisheyeVPicture outPicture_{};
    _FisheyeRect outRoi_{};
    _FisheyePoint center_{};
    std::uint32_t radius_ = 0;
    std::int32_t mountType_ = eFisheyeMountWall;
    std::uint32_t viewMode_ = eFisheyeViewNone;
    // Effective angles (mount sign applied) and the scale in force.
    float pitch_ = 0;
    float yaw_ = 0;
    float roll_ = 0;
    float scroll_ = 0;
    std::int32_t scale_ = 100;
    std::uint32_t lensProfile_ = 0;
    bool hasLensProfile_ = false;
    // Requested values after the clamps: yaw and pitch, roll and scroll in [0, 360), scale.
    float requestedYaw_ = 0;
    float requestedPitch_ = 0;
    float requestedRoll_ = 0;
    float requestedScroll_ = 0;
    std::int32_t requestedScale_ = 100;
    bool ready_ = false;
    bool dirty_ = true;
    FisheyeViewport viewport_;
    _FisheyeProjection projection_;
    // Transition.
    _TransitionAnimator animator_;
    int meshMode_ = 0;
    bool started_ = false;
    bool active_ = false;
    float replacedScroll_ = 0;  // magnitude of the scroll the last scroll change replaced
    float baseShift_ = 0;
    FisheyeTransitionFrame lastFrame_;  // the step drawn last, drawn again while the next is not due
    bool hasLastFrame_ = false;
};
