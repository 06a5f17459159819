// The video view's digital zoom and pan, and the gestures that steer the fisheye view instead
// while it dewarps.
#include "EAGLView.h"

#include <cmath>

namespace media {

namespace {

constexpr double kPanPointsPerUnit = 50.0;

}  // namespace

void EAGLView::setScaleWithX(double x, double y) {
    // A pinch can report nothing sensible (0 or NaN); the picture then keeps its zoom.
    if (!(std::isfinite(x) && std::isfinite(y) && x > 0 && y > 0)) {
        return;
    }
    if (bIsFisheyeDewarping_) {
        // The pinch's absolute scale turns into a zoom step of the regional view.
        if (eDewarpType_ == 0) {
            return;
        }
        fisheye_.zoom(x - xScale_);
        xScale_ = x;
        renderFrame();
        return;
    }
    xScale_ = x;
    yScale_ = y;
    // A zoom-out must not leave the picture shifted past its edge until the next pan.
    clampLocation();
    renderFrame();
}

void EAGLView::setScaleWithDeltaX(double x) {
    // Only the fisheye view's regional view zooms by steps.
    if (!bIsFisheyeDewarping_ || !std::isfinite(x) || fisheye_.options().DewarpType != kFisheyeDewarpRegion) {
        return;
    }
    fisheye_.zoom(x);
    renderFrame();
}

void EAGLView::resetScale() {
    if (bIsFisheyeDewarping_) {
        xScale_ = 0;
        yScale_ = 0;
        fisheyeSetDefaultPTZ(false, true);
        renderFrame();
        return;
    }
    xScale_ = 1;
    yScale_ = 1;
    clampLocation();
    renderFrame();
}

void EAGLView::setLocationWithX(double x, double y) {
    if (!(std::isfinite(x) && std::isfinite(y))) {
        return;
    }
    if (bIsFisheyeDewarping_) {
        if (eDewarpType_ == 0) {
            return;
        }
        xLocation_ = x;
        yLocation_ = y;
        renderFrame();
        return;
    }
    xLocation_ += x / kPanPointsPerUnit;
    yLocation_ -= y / kPanPointsPerUnit;
    clampLocation();
    renderFrame();
}

// The picture fills the view horizontally whatever its line size (the padding columns are
// dropped when the planes are copied), so the horizontal clamp has the vertical one's form.
void EAGLView::clampLocation() {
    if (xScale_ == 1) {
        xLocation_ = 0;
    } else if (xScale_ + xLocation_ <= 1) {
        xLocation_ = 1 - xScale_;
    } else if (xLocation_ >= xScale_ - 1) {
        xLocation_ = xScale_ - 1;
    }
    if (yScale_ + yLocation_ <= 1) {
        yLocation_ = 1 - yScale_;
    } else if (yScale_ == 1) {
        yLocation_ = 0;
    } else if (yLocation_ >= yScale_ - 1) {
        yLocation_ = yScale_ - 1;
    }
}

void EAGLView::setLocationWithPoints(double begX, double begY, double endX, double endY) {
    // Drag steps steer the fisheye view only.
    if (!bIsFisheyeDewarping_) {
        return;
    }
    const FisheyeFloatPoint begin{static_cast<float>(begX), static_cast<float>(begY)};
    const FisheyeFloatPoint end{static_cast<float>(endX), static_cast<float>(endY)};
    fisheye_.dragStep(begin, end);
    xLocation_ = fisheye_.locationX();
    yLocation_ = fisheye_.locationY();
    renderFrame();
}

void EAGLView::setGestureEndPan(bool) {
    // The end of a drag starts the fisheye view's glide only: its steps are drawn back to back.
    if (!bIsFisheyeDewarping_) {
        return;
    }
    fisheye_.fling([this] { redrawNow(); });
    xLocation_ = fisheye_.locationX();
    yLocation_ = fisheye_.locationY();
}

void EAGLView::resetLocation() {
    xLocation_ = 0;
    yLocation_ = 0;
    fisheye_.resetDrag();
    fisheyeSetDefaultPTZ(true, false);
    renderFrame();
}

}  // namespace media
