/*
 * Keeps one record of view options and turns drags, flings and zoom steps into changes of it,
 * handed on through the send_ callback with flags for the fields concerned. A drag goes through
 * dragStep(), calculateIncrement(), which makes angles out of pixels, and applyIncrement(), which
 * limits them and sends. fling() continues from the points and the step length that the last
 * dragStep() left, so it has to come after one. Which angle a gesture moves depends on the dewarp
 * type and the mount type in the record.
 */
#include "FisheyeViewControl.h"

#include <algorithm>
#include <cmath>

#include "FisheyeProjection.h"

namespace {

bool ceilingOrFloor(std::int32_t mount) { return mount == eFisheyeMountCeiling || mount == eFisheyeMountFloor; }

bool finite(FisheyeFloatPoint p) { return std::isfinite(p.fX) && std::isfinite(p.fY); }

}  // namespace

FisheyeViewControl::FisheyeViewControl() {
    // The default angles of a wall camera, then a ceiling mount.
    opts_.Scale = 100;
    opts_.MountType = eFisheyeMountCeiling;
}

// Without a callback this returns an error and leaves Flags as they were; setters that write opts_
// first keep their new values even then.
int FisheyeViewControl::send(std::uint32_t flags) {
    if (!send_) {
        return kFisheyeErrorNullHandle;
    }
    opts_.Flags = flags;
    return send_(opts_);
}

void FisheyeViewControl::setMountType(std::int64_t type) {
    // Any value other than 0 or 1 selects the floor mount.
    opts_.MountType = type == 0 ? eFisheyeMountWall : (type == 1 ? eFisheyeMountCeiling : eFisheyeMountFloor);
    if (send_) {
        send(FISHEYE_OPT_MOUNT_TYPE);
    }
    // The default angles differ by mount, so this has to follow the change of MountType.
    setDefaultPTZ();
}

void FisheyeViewControl::setDefaultPTZ(bool angles, bool zoom) {
    if (angles) {
        opts_.Yaw = 0;
        switch (opts_.MountType) {
        case eFisheyeMountCeiling:
            opts_.Pitch = 45;
            opts_.Roll = 0;
            opts_.Scroll = 180;
            break;
        case eFisheyeMountFloor:
            opts_.Pitch = -45;
            opts_.Roll = 180;
            opts_.Scroll = 0;
            break;
        default:
            opts_.Pitch = 0;
            opts_.Roll = 0;
            opts_.Scroll = 0;
            break;
        }
    }
    if (zoom) {
        opts_.Scale = 100;
    }
    if (send_) {
        // The flags don't depend on the two parameters, so a part that wasn't reset is sent again
        // with its present value.
        send(FISHEYE_OPT_YAW | FISHEYE_OPT_PITCH | FISHEYE_OPT_ROLL | FISHEYE_OPT_SCALE | FISHEYE_OPT_SCROLL);
    }
}

void FisheyeViewControl::setRegionFromPanorama() {
    if (opts_.DewarpType == kFisheyeDewarpPanorama && ceilingOrFloor(opts_.MountType)) {
        const bool floor = opts_.MountType == eFisheyeMountFloor;
        opts_.Yaw = 0;
        opts_.Pitch = floor ? -45.0f : 45.0f;
        opts_.Roll = floor ? 180.0f : 0.0f;
        // Differs from setDefaultPTZ() for a floor mount, which gets a scroll of 0 there.
        opts_.Scroll = 180;
        opts_.Scale = 100;
        send(FISHEYE_OPT_YAW | FISHEYE_OPT_PITCH | FISHEYE_OPT_ROLL | FISHEYE_OPT_SCALE | FISHEYE_OPT_SCROLL);
    } else {
        setDefaultPTZ();
    }
    // Changed after the angles are sent, because the test above needs the old type; the first send
    // still carries it.
    opts_.DewarpType = kFisheyeDewarpRegion;
    send(FISHEYE_OPT_DEWARP_TYPE);
}

// Both results are set to 0 first, so the early return and the combinations without an angle, such
// as a wall panorama, mean no turn.
void FisheyeViewControl::calculateIncrement(FisheyeFloatPoint begin, FisheyeFloatPoint end, float* incX,
                                            float* incY) const {
    *incX = 0;
    *incY = 0;
    const double W = opts_.OutVPicture.Width;
    const double H = opts_.OutVPicture.Height;
    const double z = opts_.Scale * 0.01;
    // Without an output size or a zoom there is no angle to turn by (and nothing to divide by).
    if (!(W > 0) || !(H > 0) || !(z > 0) || !finite(begin) || !finite(end)) {
        return;
    }
    const double dx = static_cast<double>(end.fX) - begin.fX;
    const double dy = static_cast<double>(end.fY) - begin.fY;
    const bool mountWithRoll = ceilingOrFloor(opts_.MountType);
    // The full width of a panorama is one turn: 100 pixels of 1200 give 30 degrees.
    if (opts_.DewarpType == kFisheyeDewarpPanorama) {
        if (mountWithRoll) {
            *incX = static_cast<float>(dx / W * 360.0);
        }
    } else if (opts_.DewarpType == kFisheyeDewarpRegion) {
        // Here the length of the drag counts, not its place: half the width gives 45 degrees at
        // scale 100 and about 26.6 at scale 200.
        if (mountWithRoll) {
            *incX = static_cast<float>(std::atan(dx / (W * 0.5 * z)) * kFisheyeRadToDeg);
        } else {
            // For a wall camera the place counts too, as each end is turned into its own angle
            // from the centre. With an output of 1600 by 800 at scale 100, a drag from x = 800 to
            // 1200 gives atan(2·0.5) - atan(0) = 45 degrees.
            const double aspect = W / H;
            *incX = static_cast<float>((std::atan(aspect * ((2.0 * end.fX / W - 1.0) / z)) -
                                        std::atan(aspect * ((2.0 * begin.fX / W - 1.0) / z))) *
                                       kFisheyeRadToDeg);
        }
    }
    // A y of exactly 0 at either end gives no vertical turn.
    if (opts_.DewarpType == kFisheyeDewarpRegion && begin.fY != 0 && end.fY != 0) {
        *incY = static_cast<float>(std::atan(dy / (H * 0.5 * z)) * kFisheyeRadToDeg);
    }
}

void FisheyeViewControl::applyIncrement(float dx, float dy) {
    // std::clamp passes NaN through, so one bad increment would otherwise stay in the record and
    // spoil each later sum.
    if (!send_ || !std::isfinite(dx) || !std::isfinite(dy)) {
        return;
    }
    // The record keeps the library's ranges even when a send fails and nothing is written back,
    // so a long drag never piles up angles beyond them.
    if (opts_.DewarpType == kFisheyeDewarpPanorama) {
        if (opts_.MountType == eFisheyeMountWall) {
            return;
        }
        // Scroll and roll go round, so 10 - 30 becomes 340, while pitch and yaw stop at 90 degrees
        // either way.
        opts_.Scroll = FisheyeWrap360(opts_.Scroll - dx);
        send(FISHEYE_OPT_SCROLL);
    } else if (opts_.DewarpType == kFisheyeDewarpRegion) {
        opts_.Pitch = std::clamp(opts_.Pitch + dy, -90.0f, 90.0f);
        if (ceilingOrFloor(opts_.MountType)) {
            opts_.Roll = FisheyeWrap360(opts_.Roll - dx);
            send(FISHEYE_OPT_ROLL | FISHEYE_OPT_PITCH);
        } else {
            opts_.Yaw = std::clamp(opts_.Yaw - dx, -90.0f, 90.0f);
            send(FISHEYE_OPT_PITCH | FISHEYE_OPT_YAW);
        }
    }
}

// Rejects bad points before any member changes, so the previous step stays available to fling().
void FisheyeViewControl::dragStep(FisheyeFloatPoint begin, FisheyeFloatPoint end) {
    if (!finite(begin) || !finite(end)) {
        return;
    }
    mouseBeg_ = begin;
    mouseEnd_ = end;
    xLocation_ = end.fX - begin.fX;
    yLocation_ = end.fY - begin.fY;
    float incX = 0;
    float incY = 0;
    calculateIncrement(mouseBeg_, mouseEnd_, &incX, &incY);
    // Leaves both points at the end of the drag, which is where fling() goes on from.
    mouseBeg_ = mouseEnd_;
    applyIncrement(incX, incY);
}

// Runs the whole slide before it returns, calling `redraw` after each step if there is one.
void FisheyeViewControl::fling(const std::function<void()>& redraw) {
    if (!std::isfinite(xLocation_) || !std::isfinite(yLocation_) ||
        (std::fabs(xLocation_) <= kFisheyeFlingDeadZone && std::fabs(yLocation_) <= kFisheyeFlingDeadZone)) {
        xLocation_ = 0;
        yLocation_ = 0;
        return;
    }
    const float limit = opts_.DewarpType == kFisheyeDewarpRegion ? kFisheyeFlingLimitRegion : kFisheyeFlingLimitOther;
    xLocation_ = std::clamp(xLocation_, -limit, limit);
    slideIncX_ = std::fabs(xLocation_) / kFisheyeFlingSteps;
    slideIncY_ = std::fabs(yLocation_) / kFisheyeFlingSteps;
    if (xLocation_ == 0 && yLocation_ == 0) {
        return;
    }
    // Step k moves by (15 - k)/15 of the last drag step: the velocity shrinks by a fifteenth per
    // step and the last step is exactly 0.
    const float startX = xLocation_;
    const float startY = yLocation_;
    for (int step = 1; step <= kFisheyeFlingSteps; ++step) {
        const float remaining = static_cast<float>(kFisheyeFlingSteps - step) / kFisheyeFlingSteps;
        // Scaled from the saved start, not from the previous step, so the fall is linear. With 15
        // steps the slide covers (14 + 13 + ... + 0)/15 = 7 times the starting step, and the step
        // length ends at 0, so the same drag can't be flung twice.
        xLocation_ = startX * remaining;
        yLocation_ = startY * remaining;
        mouseEnd_.fX += xLocation_;
        mouseEnd_.fY += yLocation_;
        float incX = 0;
        float incY = 0;
        calculateIncrement(mouseBeg_, mouseEnd_, &incX, &incY);
        mouseBeg_ = mouseEnd_;
        applyIncrement(incX, incY);
        if (redraw) {
            redraw();
        }
    }
}

// `delta` is a percentage of the present scale, and works in the regional view alone.
void FisheyeViewControl::zoom(double delta) {
    if (!send_ || opts_.DewarpType != kFisheyeDewarpRegion || !std::isfinite(delta)) {
        return;
    }
    // Worked in double and clamped to the library's range before it becomes an integer: a wild
    // pinch never wraps the unsigned field or overflows the conversion.
    const double current = std::clamp(static_cast<double>(opts_.Scale), 70.0, 1200.0);
    // Scale holds whole numbers, so the fraction is carried over: at 100, three calls with 0.4 add
    // up to 0.4, 0.8 and 1.2; the third makes the scale 101 and keeps 0.2.
    const double step = current * delta * 0.01 + zoomCarry_;
    const double whole = std::trunc(step);
    const double next = current + whole;
    if (next < 70.0 || next > 1200.0) {
        // At a limit the remainder is dropped, so it doesn't affect the next zoom. A step that
        // overflowed to infinity also comes here, where infinity minus infinity would have made
        // the carry NaN.
        zoomCarry_ = 0;
    } else {
        zoomCarry_ = step - whole;
    }
    opts_.Scale = static_cast<std::uint32_t>(std::clamp(next, 70.0, 1200.0));
    // Yaw and pitch go along with the scale; their limits in FisheyePitchLimit() and
    // FisheyeYawLimit() depend on the zoom.
    send(FISHEYE_OPT_YAW | FISHEYE_OPT_PITCH | FISHEYE_OPT_SCALE);
}

// Forgets the last step and the zoom remainder, so the next gesture starts without leftovers; the
// view options stay as they are.
void FisheyeViewControl::resetDrag() {
    xLocation_ = 0;
    yLocation_ = 0;
    mouseBeg_ = {};
    mouseEnd_ = {};
    slideIncX_ = 0;
    slideIncY_ = 0;
    zoomCarry_ = 0;
}
