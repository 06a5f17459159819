/*
 * Turns a change record into the settings a dewarp mesh is computed from, without touching GL.
 * apply validates and stores what the mask names, passes clamped values to projection_ and raises
 * dirty_; fillMesh later reads projection_ and lowers that flag. Angles are held twice: an
 * effective value with the mount's sign for the projection, and a requested value for the caller.
 * A view mode change may start a transition, which runTransitionStep plays frame by frame through
 * the drawer. Conversions between angles and pixels use the same stored settings, so they need the
 * input picture, centre and radius first.
 */
#include "FisheyeViewState.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// These are the mounts where roll and scroll apply and yaw is held at 0; a wall camera is the
// reverse.
bool ceilingOrFloor(std::int32_t mount) { return mount == eFisheyeMountCeiling || mount == eFisheyeMountFloor; }

// The mount's clamp of the requested pitch.
float clampPitchForMount(std::int32_t mount, float pitch) {
    // The sign of the pitch depends on the mount: a ceiling camera takes 0 to 90, a floor camera
    // -90 to 0. std::clamp lets NaN through, so callers test for finite input first.
    switch (mount) {
    case eFisheyeMountCeiling:
        return std::clamp(pitch, 0.0f, 90.0f);
    case eFisheyeMountFloor:
        return std::clamp(pitch, -90.0f, 0.0f);
    default:
        return std::clamp(pitch, -90.0f, 90.0f);
    }
}

// Shortens a value to the limit and keeps its sign: -50 with a limit of 30 gives -30. The limit
// has to be non-negative, because copysign discards its sign.
float limitMagnitude(float value, float limit) {
    return std::fabs(value) > limit ? std::copysign(limit, value) : value;
}

}  // namespace

bool operator==(const FisheyeViewport& a, const FisheyeViewport& b) {
    return a.X == b.X && a.Y == b.Y && a.Width == b.Width && a.Height == b.Height;
}

FisheyeViewState::FisheyeViewState() = default;

// The order of the blocks matters. Geometry comes first, because the angle limits derive from it;
// the mount comes before the view mode and the angles, which both depend on it; the scale comes
// before pitch and yaw, whose limits shrink or grow with the zoom. Each block checks its input
// before storing it, and an error return leaves the caller's record without the values in force.
int FisheyeViewState::apply(FisheyeChangeSet& change, FisheyeApplyEffects* effects) {
    FisheyeApplyEffects ignored;
    FisheyeApplyEffects& fx = effects != nullptr ? *effects : ignored;
    const std::uint32_t mask = change.Mask;
    // The region and the radius both feed the yaw and pitch limits, so the angles are limited
    // again once, after both blocks have run.
    bool relimitNeeded = false;

    if (mask & kFisheyeChangeInPicture) {
        const _FisheyeVPicture& in = change.InVPicture;
        // Sizes travel as int32 inside the geometry; larger values are refused.
        if (in.Width == 0 || in.Height == 0 || in.Width > INT32_MAX || in.Height > INT32_MAX ||
            in.Format != kFisheyeFormatGL) {
            return kFisheyeErrorInvalidArgument;
        }
        inPicture_ = in;
        projection_.setInputSize(static_cast<std::int32_t>(in.Width), static_cast<std::int32_t>(in.Height));
        dirty_ = true;
        flags_ |= kFisheyeHasInPicture;
    }
    // This has to precede the region block, which uses the picture's height to place the viewport.
    if (mask & kFisheyeChangeOutPicture) {
        const _FisheyeVPicture& out = change.OutVPicture;
        if (out.Format != kFisheyeFormatGL || out.Width == 0 || out.Height == 0 || out.Width > INT32_MAX ||
            out.Height > INT32_MAX) {
            return kFisheyeErrorInvalidArgument;
        }
        outPicture_ = out;
        flags_ |= kFisheyeHasOutPicture;
    }
    if (mask & kFisheyeChangeOutRegion) {
        const _FisheyeRect& r = change.OutRoi;
        if (r.Left < 0 || r.Top < 0 || r.Right < 0 || r.Bottom < 0 || r.Left >= r.Right || r.Top >= r.Bottom) {
            return kFisheyeErrorInvalidArgument;
        }
        if (!(r == outRoi_ && (flags_ & kFisheyeHasOutRegion))) {
            outRoi_ = r;
            // Both edges are non-negative and ordered by the check above, so the differences fit
            // in int32 and the casts below lose nothing.
            const std::int64_t width = static_cast<std::int64_t>(r.Right) - r.Left;
            const std::int64_t height = static_cast<std::int64_t>(r.Bottom) - r.Top;
            projection_.setOutputRegion(static_cast<float>(width), static_cast<float>(height));
            dirty_ = true;
            // The region counts from the top while a GL viewport counts from the bottom. A picture
            // 1080 high with a region ending at 1000 puts the viewport's lower edge at 1080 - 1000
            // = 80; a region reaching below the picture gives a negative Y.
            const std::int64_t y = static_cast<std::int64_t>(outPicture_.Height) - r.Bottom;
            viewport_ =
                FisheyeViewport{r.Left, static_cast<std::int32_t>(std::clamp<std::int64_t>(y, INT32_MIN, INT32_MAX)),
                                static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
            fx.ViewportChanged = true;
            relimitNeeded = true;
        }
        flags_ |= kFisheyeHasOutRegion;
    }
    if (mask & kFisheyeChangeCenter) {
        if (change.FOVCenter.X <= 0 || change.FOVCenter.Y <= 0) {
            return kFisheyeErrorInvalidArgument;
        }
        center_ = change.FOVCenter;
        projection_.setCenter(static_cast<float>(center_.X), static_cast<float>(center_.Y));
        dirty_ = true;
        flags_ |= kFisheyeHasCenter;
    }
    if (mask & kFisheyeChangeRadius) {
        if (change.FOVRadius == 0 || change.FOVRadius > INT32_MAX) {
            return kFisheyeErrorInvalidArgument;
        }
        radius_ = change.FOVRadius;
        projection_.setRadius(static_cast<float>(radius_));
        dirty_ = true;
        flags_ |= kFisheyeHasRadius;
        relimitNeeded = true;
    }
    // Ready needs all seven low flags: both pictures, input texture, output target, region, centre
    // and radius. Mount type and view mode are not among them, since they have defaults. Once set,
    // ready_ stays set.
    if ((flags_ & kFisheyeReadyMask) == kFisheyeReadyMask) {
        ready_ = true;
    }
    if (mask & kFisheyeChangeMountType) {
        const int result = applyMount(change.MountType);
        if (result != kFisheyeOk) {
            return result;
        }
    }
    if (mask & kFisheyeChangeViewMode) {
        // ViewMode is unsigned, so the upper bound is the only check needed.
        if (change.ViewMode > eFisheyeViewCroppedPanorama) {
            return kFisheyeErrorInvalidArgument;
        }
        applyViewMode(change.ViewMode, &fx);
    }
    if (mask & kFisheyeChangeLensProfile) {
        if (change.LensProfile >= static_cast<std::uint32_t>(kFisheyeLensProfileCount)) {
            return kFisheyeErrorInvalidArgument;
        }
        lensProfile_ = change.LensProfile;
        hasLensProfile_ = true;
        // The projection's table numbers run one above the profile numbers: profile 0 selects
        // table 1.
        projection_.setLensTable(static_cast<int>(lensProfile_) + 1);
        dirty_ = true;
    }

    // Done before the scale and angle steps, so that those start from angles already valid for the
    // new geometry.
    if (relimitNeeded) {
        relimit();
    }
    if (mask & kFisheyeChangeScale) {
        applyScale(change.Scale);
    }
    if (mask & (kFisheyeChangePitch | kFisheyeChangeYaw)) {
        // Pitch and yaw go in together because the yaw limit depends on the pitch; applying them
        // one at a time could limit the yaw against an outdated pitch.
        applyPitchYaw(mask & kFisheyeChangePitch, change.Pitch, mask & kFisheyeChangeYaw, change.Yaw);
    }
    if (mask & kFisheyeChangeRoll) {
        applyRoll(change.Roll);
    }
    if (mask & kFisheyeChangeScroll) {
        applyScroll(change.Scroll);
    }

    // The values in force, for the caller's record.
    change.Scale = static_cast<std::uint32_t>(scale_);
    // The caller gets the clamped, unsigned-by-mount values, including those its mask did not
    // name, so its record matches what is drawn.
    change.Pitch = requestedPitch_;
    change.Yaw = requestedYaw_;
    change.Roll = requestedRoll_;
    change.Scroll = requestedScroll_;
    return kFisheyeOk;
}

// Textures and targets are GL objects that do not pass through apply, so readiness has to be
// tested here as well; whichever call supplies the last item sets it.
void FisheyeViewState::markSupplied(std::uint32_t hasFlag) {
    flags_ |= hasFlag;
    if ((flags_ & kFisheyeReadyMask) == kFisheyeReadyMask) {
        ready_ = true;
    }
}

int FisheyeViewState::applyMount(std::int32_t mount) {
    if (mount < eFisheyeMountWall || mount > eFisheyeMountFloor) {
        return kFisheyeErrorInvalidArgument;
    }
    mountType_ = mount;
    dirty_ = true;
    flags_ |= kFisheyeHasMountType;
    // A wall camera is steered by yaw and pitch alone, so roll and scroll left from another mount
    // are cleared, both requested and effective.
    if (mount == eFisheyeMountWall) {
        requestedRoll_ = 0;
        requestedScroll_ = 0;
        setEffectiveRoll(0);
        setEffectiveScroll(0);
    } else {
        const bool floor = mount == eFisheyeMountFloor;
        requestedYaw_ = 0;
        setEffectiveYaw(0);
        // A pitch that looks the wrong way for the new mount goes back to the axis; roll and
        // scroll keep their size and take the new mount's sign.
        if (floor ? pitch_ > 0 : pitch_ < 0) {
            requestedPitch_ = 0;
            setEffectivePitch(0);
        }
        if (floor ? roll_ > 0 : roll_ < 0) {
            setEffectiveRoll(-roll_);
        }
        if (floor ? scroll_ > 0 : scroll_ < 0) {
            setEffectiveScroll(-scroll_);
        }
        // The caller's values carry no mount sign. Going from ceiling to floor with a roll of 90
        // makes the effective roll -90, while the requested roll remains 90.
        requestedRoll_ = FisheyeWrap360(std::fabs(roll_));
        requestedScroll_ = FisheyeWrap360(std::fabs(scroll_));
    }
    projection_.setFillReversed(mount == eFisheyeMountFloor);
    return kFisheyeOk;
}

void FisheyeViewState::applyViewMode(std::uint32_t mode, FisheyeApplyEffects* effects) {
    // The choice depends on the mode being left as well as the new one, so viewMode_ may only be
    // overwritten further down.
    const FisheyeTransitionChoice choice = FisheyeTransition_Choose(mountType_, viewMode_, mode);
    if (choice.Kind != 0) {
        // The GL side is told only of a real change of mesh mode.
        if (choice.MeshMode != meshMode_) {
            meshMode_ = choice.MeshMode;
            effects->MeshModeChanged = true;
        }
        animator_.start(choice.Kind);
        active_ = true;
        // A new transition shows its own first step at once, not the last one of another.
        hasLastFrame_ = false;
    } else {
        // The transition is over: a later one takes its parameters afresh.
        animator_.stop();
        active_ = false;
        started_ = false;
    }
    viewMode_ = mode;
    dirty_ = true;
    flags_ |= kFisheyeHasViewMode;
}

void FisheyeViewState::applyScale(std::uint32_t requested) {
    // Compared as a signed value: anything below 71 is 70, anything from 1200 up is 1200.
    const auto value = static_cast<std::int32_t>(requested);
    // The signed comparison makes a huge unsigned value such as 4294967295 count as -1 and end at
    // 70, not at 1200. A request of 50 gives 70, 250 stays 250, and 1500 gives 1200.
    const std::int32_t clamped = value < 71 ? 70 : (value >= 1200 ? 1200 : value);
    requestedScale_ = clamped;
    if (clamped != scale_) {
        scale_ = clamped;
        // The projection's zoom is the inverse of the percentage: a scale of 200 gives 0.5.
        projection_.setZoom(100.0f / static_cast<float>(clamped));
        dirty_ = true;
        // The angle limits depend on the zoom, so the angles in force may no longer be allowed at
        // the new scale.
        relimit();
    }
}

void FisheyeViewState::applyPitchYaw(bool pitchFlagged, float pitch, bool yawFlagged, float yaw) {
    // A value that is not a number keeps the one in force.
    float newPitch = pitchFlagged && std::isfinite(pitch) ? clampPitchForMount(mountType_, pitch) : pitch_;
    float newYaw = yaw_;
    if (yawFlagged) {
        if (mountType_ != eFisheyeMountWall) {
            newYaw = 0;
        } else if (std::isfinite(yaw)) {
            newYaw = std::clamp(yaw, -90.0f, 90.0f);
        }
    }
    const float f = projection_.F;
    const float zoom = 100.0f / static_cast<float>(scale_);
    // The pitch has to be final before the yaw is limited, since FisheyeYawLimit takes it as an
    // input. An angle that was not flagged passes through the same limits.
    newPitch = limitMagnitude(newPitch, FisheyePitchLimit(f, zoom));
    if (mountType_ == eFisheyeMountWall) {
        newYaw = limitMagnitude(newYaw, FisheyeYawLimit(f, zoom, projection_.Aspect, newPitch));
    } else {
        newYaw = 0;
    }
    setEffectivePitch(newPitch);
    setEffectiveYaw(newYaw);
    requestedPitch_ = newPitch;
    requestedYaw_ = newYaw;
}

// Limits the angles in force again after the geometry or zoom changed. It can only shorten them: a
// pitch of 60 under a limit of 45 becomes 45, and a later limit of 70 leaves it at 45, because the
// requested value is overwritten too.
void FisheyeViewState::relimit() {
    const float f = projection_.F;
    const float zoom = 100.0f / static_cast<float>(scale_);
    const float newPitch = limitMagnitude(pitch_, FisheyePitchLimit(f, zoom));
    float newYaw = yaw_;
    if (mountType_ == eFisheyeMountWall) {
        newYaw = limitMagnitude(yaw_, FisheyeYawLimit(f, zoom, projection_.Aspect, newPitch));
    }
    setEffectivePitch(newPitch);
    setEffectiveYaw(newYaw);
    requestedPitch_ = newPitch;
    requestedYaw_ = newYaw;
}

void FisheyeViewState::applyRoll(float roll) {
    if (!ceilingOrFloor(mountType_)) {
        requestedRoll_ = 0;
        setEffectiveRoll(0);
        return;
    }
    // A value that is not finite keeps the roll in force, since it cannot be wrapped to an angle.
    if (!std::isfinite(roll)) {
        return;
    }
    const float r = FisheyeWrap360(roll);
    requestedRoll_ = r;
    // The floor mount stores the roll negated: 450 wraps to 90, kept as 90 for a ceiling camera
    // and -90 for a floor camera. applyMount and getView rely on this sign.
    setEffectiveRoll(mountType_ == eFisheyeMountCeiling ? r : -r);
}

void FisheyeViewState::applyScroll(float scroll) {
    if (!ceilingOrFloor(mountType_)) {
        requestedScroll_ = 0;
        setEffectiveScroll(0);
        return;
    }
    if (!std::isfinite(scroll)) {
        return;
    }
    const float s = FisheyeWrap360(scroll);
    requestedScroll_ = s;
    setEffectiveScroll(mountType_ == eFisheyeMountCeiling ? s : -s);
}

void FisheyeViewState::setEffectivePitch(float value) {
    // Only a real change reaches the projection and raises the dirty flag, so sending the same
    // angle again costs no mesh refill. The other three setters work the same way.
    if (value != pitch_) {
        pitch_ = value;
        projection_.setPitch(value);
        dirty_ = true;
    }
}

void FisheyeViewState::setEffectiveYaw(float value) {
    if (value != yaw_) {
        yaw_ = value;
        projection_.setYaw(value);
        dirty_ = true;
    }
}

void FisheyeViewState::setEffectiveRoll(float value) {
    if (value != roll_) {
        roll_ = value;
        projection_.setRoll(value);
        dirty_ = true;
    }
}

void FisheyeViewState::setEffectiveScroll(float value) {
    if (value != scroll_) {
        // The old magnitude has to be saved before the overwrite; transition kind 5 starts its
        // shift from it.
        replacedScroll_ = std::fabs(scroll_);
        scroll_ = value;
        projection_.setScroll(value);
        dirty_ = true;
    }
}

bool FisheyeViewState::fillMesh(float* uv) {
    switch (viewMode_) {
    case eFisheyeViewRegion:
        projection_.fillRegion(uv);
        break;
    case eFisheyeViewPanorama:
        projection_.fillPanorama(uv, mountType_);
        break;
    case eFisheyeViewCroppedPanorama:
        projection_.fillCroppedPanorama(uv);
        break;
    default:
        // The dirty flag is left alone here, because nothing was written to the buffer.
        return false;
    }
    dirty_ = false;
    return true;
}

void FisheyeViewState::fillDoubleHalf(float* uv, bool upperHalf) {
    projection_.setFillReversed(mountType_ == eFisheyeMountFloor);
    projection_.fillHalfPanorama(uv, upperHalf);
    // The buffer now holds one half, not the mesh of a view mode, so the flag is raised to have it
    // refilled.
    dirty_ = true;
}

// Fills the regional mesh whatever the view mode is, and unlike fillMesh leaves the dirty flag as
// it was.
void FisheyeViewState::fillRegion(float* uv) { projection_.fillRegion(uv); }

// Called from the first step and not from applyViewMode, because apply handles the view mode
// before the scale and angles. Waiting lets the transition aim at the angles that arrived in the
// same change.
void FisheyeViewState::takeTransitionParameters() {
    FisheyeTransitionParameters p;
    switch (animator_.Kind) {
    case 1:
    case 2: {
        const float c = FisheyeWrap360(-roll_ + 360.0f);
        // Picks the shorter way round. An effective roll of 90 gives c = 270 and d = 360, so 90
        // degrees with sign -1; a roll of 270 gives c = 90 and d = 0, so 90 degrees with sign 1.
        const float d = c > 180.0f ? 360.0f : 0.0f;
        p.RotationAmplitude = std::fabs(d - c);
        p.RotationSign = d - c > 0 ? -1.0f : 1.0f;
        p.RotationDuration = 30;
        p.TiltTarget = pitch_;
        p.TiltDuration = 30;
        break;
    }
    case 3:
    case 4:
        p.TiltTarget = pitch_;
        p.YawTarget = yaw_;
        p.TiltDuration = 30;
        break;
    case 5:
        // Shifts are fractions of a full turn. With a scroll of 270 replacing one of 90, the
        // target is (270 - 180) / 360 = 0.25 and the base shift is -90 / 360 = -0.25.
        p.ShiftTarget = (std::fabs(scroll_) - 180.0f) / 360.0f;
        p.ShiftDuration = 30;
        p.ZoomDuration = 20;
        p.FadeDuration = 30;
        baseShift_ = -replacedScroll_ / 360.0f;
        replacedScroll_ = std::fabs(scroll_);
        break;
    case 6: {
        p.ZoomDuration = 20;
        p.FadeDuration = 30;
        // Converts the regional roll to a panorama scroll: a roll of 90 gives a = 90, a base shift
        // of -0.25 and a scroll of 90, stored as -90 for a floor camera.
        const float a = FisheyeWrap360(180.0f - std::fabs(roll_));
        baseShift_ = -a / 360.0f;
        // The panorama continues from the regional view's direction.
        requestedScroll_ = a;
        setEffectiveScroll(mountType_ == eFisheyeMountFloor ? -a : a);
        break;
    }
    default:  // kinds 7 and 8
        p.ZoomDuration = 20;
        p.FadeDuration = 30;
        baseShift_ = 0;
        break;
    }
    animator_.Params = p;
}

int FisheyeViewState::runTransitionStep(FisheyeTransitionDrawer& drawer, float* uv, bool advance) {
    if (!active_) {
        return kFisheyeOk;
    }
    if (!started_) {
        takeTransitionParameters();
        started_ = true;
        hasLastFrame_ = false;
    }
    // A sphere mesh does not use the region texture, so it skips this redraw.
    if (dirty_ && meshMode_ != kFisheyeTransitionMeshSphere) {
        // The region texture is redrawn on every step; the flag stays set so that the normal
        // draw after the transition refills the mesh for its own view.
        projection_.fillRegion(uv);
        drawer.drawRegionTexture(uv);
    }
    // Without a stored frame the code falls through to the animator, which is how the first step
    // gets drawn even when advance is false.
    if (!advance && hasLastFrame_) {
        drawer.drawStep(lastFrame_);
        return kFisheyeTransitionInProgress;
    }
    // The animator reports its end by returning false. All three flags are cleared so that the
    // next transition takes new parameters and cannot repeat this one's last frame.
    if (!animator_.advance()) {
        started_ = false;
        active_ = false;
        hasLastFrame_ = false;
        return kFisheyeOk;
    }
    FisheyeTransitionFrame frame;
    frame.MeshMode = meshMode_;
    frame.RotateX = animator_.X;
    frame.RotateY = animator_.Y;
    frame.RotateZ = animator_.Z;
    frame.Scale = animator_.S;
    frame.Shift = baseShift_ + animator_.Shift;
    frame.Fade = animator_.Fade;
    drawer.drawStep(frame);
    // Kept so that a redraw before the next step is due shows the same picture without moving the
    // animation.
    lastFrame_ = frame;
    hasLastFrame_ = true;
    return kFisheyeTransitionInProgress;
}

int FisheyeViewState::getView(float* yaw, float* pitch, float* roll, float* scroll, std::uint32_t* scale) const {
    if (yaw == nullptr || pitch == nullptr || roll == nullptr || scroll == nullptr || scale == nullptr) {
        return kFisheyeErrorInvalidArgument;
    }
    // Undoes the sign given by applyRoll and applyScroll: a floor camera's stored roll of -90 is
    // reported as 90. On a wall both values are 0.
    const float sign = mountType_ == eFisheyeMountCeiling ? 1.0f : -1.0f;
    *yaw = yaw_;
    *pitch = pitch_;
    *roll = roll_ * sign;
    *scroll = scroll_ * sign;
    *scale = static_cast<std::uint32_t>(scale_);
    return kFisheyeOk;
}

int FisheyeViewState::anglesToInPoint(std::int32_t* x, std::int32_t* y, float yaw, float pitch, float roll) const {
    constexpr std::uint32_t kNeeded = kFisheyeHasInPicture | kFisheyeHasCenter | kFisheyeHasRadius;
    if ((flags_ & kNeeded) != kNeeded) {
        return kFisheyeErrorNotReady;
    }
    if (x == nullptr || y == nullptr || !std::isfinite(yaw) || !std::isfinite(pitch) || !std::isfinite(roll)) {
        return kFisheyeErrorInvalidArgument;
    }
    // The angles are tried on a copy, so the question changes neither the view in force nor its
    // dirty flag.
    _FisheyeProjection p = projection_;
    float usePitch = clampPitchForMount(mountType_, pitch);
    float useYaw = 0;
    float useRoll = 0;
    if (mountType_ == eFisheyeMountWall) {
        useYaw = std::clamp(yaw, -90.0f, 90.0f);
    } else {
        useRoll = FisheyeWrap360(roll);
        if (mountType_ == eFisheyeMountFloor) {
            useRoll = -useRoll;
        }
    }
    // The same limits as in applyPitchYaw, in the same order, so the answer is the point the view
    // would really centre on if given these angles.
    usePitch = limitMagnitude(usePitch, FisheyePitchLimit(p.F, p.Zoom));
    if (mountType_ == eFisheyeMountWall) {
        useYaw = limitMagnitude(useYaw, FisheyeYawLimit(p.F, p.Zoom, p.Aspect, usePitch));
    }
    p.setPitch(usePitch);
    p.setYaw(useYaw);
    p.setRoll(useRoll);
    const std::int32_t width = outRoi_.Right - outRoi_.Left;
    const std::int32_t height = outRoi_.Bottom - outRoi_.Top;
    if (!(p.RegionHeight > 0)) {
        // No output region yet: the centre of the view looks along the turned axis whatever
        // the region's size.
        p.setOutputRegion(2, 2);
    }
    if (!p.regionPointToInPoint(static_cast<float>(width / 2), static_cast<float>(height / 2), x, y)) {
        return kFisheyeErrorNotReady;
    }
    return kFisheyeOk;
}

int FisheyeViewState::inPointToAngles(std::int32_t x, std::int32_t y, float* yaw, float* pitch, float* roll) const {
    constexpr std::uint32_t kNeeded = kFisheyeHasInPicture | kFisheyeHasCenter | kFisheyeHasRadius;
    if ((flags_ & kNeeded) != kNeeded) {
        return kFisheyeErrorNotReady;
    }
    if (yaw == nullptr || pitch == nullptr || roll == nullptr || x < 0 || y < 0 ||
        static_cast<std::uint32_t>(x) > inPicture_.Width || static_cast<std::uint32_t>(y) > inPicture_.Height) {
        return kFisheyeErrorInvalidArgument;
    }
    const double dx = static_cast<double>(x) - center_.X;
    const double dy = static_cast<double>(y) - center_.Y;
    const double distance = std::sqrt(dx * dx + dy * dy);
    const double halfPi = kPi / 2;
    double theta = 0;
    const std::shared_ptr<const FisheyeInverseLens> inverse =
        hasLensProfile_ ? FisheyeLens_Inverse(static_cast<int>(lensProfile_)) : nullptr;
    // With a lens profile, the pixel distance is scaled so that the circle's radius matches the
    // last table entry. For a radius of 600 and a last entry of 2.0, a distance of 300 gives q =
    // 1.0.
    if (inverse) {
        const std::vector<double>& T = inverse->Radii;
        const double last = T.back();
        const double q = distance * last / radius_;
        if (q < 0) {
            theta = 0;
        } else if (q >= last) {
            theta = halfPi;
        } else {
            // The radii must ascend. h is the last entry not above q, and h + 1 exists because q
            // is below the last entry. With a step of 1 degree, T[20] = 0.4, T[21] = 0.6 and q =
            // 0.5, the angle is 20.5 degrees.
            const auto above = std::upper_bound(T.begin(), T.end(), q);
            const auto h = static_cast<std::size_t>(above - T.begin()) - 1;
            const double degrees = inverse->StepDegrees * (h + (q - T[h]) / (T[h + 1] - T[h]));
            theta = std::min(halfPi, degrees * kFisheyeDegToRad);
        }
    } else {
        // The equidistant lens; a pixel outside the circle sees no further than its edge.
        theta = std::min(halfPi, distance / projection_.F);
    }

    if (mountType_ != eFisheyeMountWall) {
        // Adding a full turn before fmod brings the direction into 0 to 360 degrees. A point
        // straight right of the centre has psi 0, hence roll 90 for both mounts; one straight
        // below has 90, hence 180 for a ceiling and 0 for a floor camera.
        const double psi = std::fmod(std::atan2(dy, dx) + 2 * kPi, 2 * kPi);
        const double ceilingRoll = std::fmod(psi * kFisheyeRadToDeg + 90.0, 360.0);
        *yaw = 0;
        *pitch = static_cast<float>(theta * kFisheyeRadToDeg * (mountType_ == eFisheyeMountFloor ? -1 : 1));
        *roll = static_cast<float>(mountType_ == eFisheyeMountCeiling ? ceilingRoll
                                                                      : std::fmod(540.0 - ceilingRoll, 360.0));
        return kFisheyeOk;
    }
    // Works in one quadrant by taking absolute distances; the signs return at the end, with yaw
    // negative left of the centre and pitch negative at or below it.
    const double psi = std::atan2(std::fabs(dy), std::fabs(dx));
    double h = 0;
    double v = 0;
    if (theta != halfPi) {
        h = std::atan(std::cos(psi) * std::tan(theta));
        // The forward part of the viewing direction is cos(h)·cos(v) = cos(theta), which gives v.
        // At theta 45 degrees, psi 0 yields h = 45 and v = 0, while psi 90 degrees yields h = 0
        // and v = 45. The clamp stops a ratio rounded just above 1 from turning acos into NaN.
        v = std::acos(std::clamp(std::cos(theta) / std::cos(h), -1.0, 1.0));
        if (!(psi > 0)) {
            v = -v;
        }
    } else {
        // At 90 degrees from the axis the tangent is of no use, so h is set directly: 0 on the
        // vertical line through the centre, otherwise 90 degrees, with v equal to psi.
        h = std::fabs(std::cos(psi)) < 1e-7 ? 0.0 : std::copysign(halfPi, std::cos(psi));
        v = std::asin(std::sin(psi));
    }
    *yaw = static_cast<float>(h * kFisheyeRadToDeg * (x < center_.X ? -1 : 1));
    *pitch = static_cast<float>(v * kFisheyeRadToDeg * (y >= center_.Y ? -1 : 1));
    *roll = 0;
    return kFisheyeOk;
}

int FisheyeViewState::outPointToInPoint(std::int32_t x, std::int32_t y, std::int32_t* inX, std::int32_t* inY) const {
    constexpr std::uint32_t kNeeded =
        kFisheyeHasInPicture | kFisheyeHasCenter | kFisheyeHasRadius | kFisheyeHasOutPicture | kFisheyeHasMountType;
    if ((flags_ & kNeeded) != kNeeded) {
        return kFisheyeErrorNotReady;
    }
    const std::int64_t width = static_cast<std::int64_t>(outRoi_.Right) - outRoi_.Left;
    const std::int64_t height = static_cast<std::int64_t>(outRoi_.Bottom) - outRoi_.Top;
    // The point is relative to the region's own corner, not the output picture, and the far edges
    // x = width and y = height are accepted.
    if (inX == nullptr || inY == nullptr || x < 0 || y < 0 || x > width || y > height) {
        return kFisheyeErrorInvalidArgument;
    }
    if (!projection_.regionPointToInPoint(static_cast<float>(x), static_cast<float>(y), inX, inY)) {
        return kFisheyeErrorNotReady;
    }
    return kFisheyeOk;
}
