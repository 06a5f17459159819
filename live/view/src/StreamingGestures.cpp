#include "StreamingGestures.h"

#include <cmath>

namespace live {

namespace {

bool beganOrChanged(platform::ui::GestureState state) {
    return state == platform::ui::GestureState::kBegan || state == platform::ui::GestureState::kChanged;
}

}  // namespace

void StreamingGestures::resetPIP() {
    pinchScale = 1.0;
    picture_.resetLocation();
    picture_.resetScale();
}

bool StreamingGestures::pipActs(bool ptzMode) const {
    return allowGestures && !ptzMode && picture_.streamingStatus() == 1;
}

void StreamingGestures::pipPinch(State state, double velocity, double& recognizerScale, bool ptzMode) {
    if (!pipActs(ptzMode)) {
        return;
    }
    const bool dewarping = picture_.isDewarping();
    if (state == State::kBegan && !dewarping) {
        picture_.resetLocation();  // each new pinch on a plain picture re-centres it first
    }
    if (beganOrChanged(state)) {
        if (dewarping) {
            picture_.setScaleWithDeltaX(velocity > 0 ? kDewarpZoomStep : -kDewarpZoomStep);
        } else {
            // One step per event; the sums are left as they come (twenty steps reach 2.0).
            if (velocity > 0 && pinchScale < kMaxPinchScale) {
                pinchScale += kPinchStep;
            } else if (velocity <= 0 && pinchScale > 1.0) {
                pinchScale -= kPinchStep;
            }
            picture_.setScaleWithXY(pinchScale, pinchScale);
        }
    } else if (state == State::kEnded) {
        recognizerScale = 1.0;
    }
}

void StreamingGestures::pipPan(State state, QPointF t, bool ptzMode) {
    if (!pipActs(ptzMode)) {
        return;
    }
    if (beganOrChanged(state)) {
        const QPointF p = panTranslation;
        if (picture_.isDewarping()) {
            picture_.setLocationWithPoints(p.x(), p.y(), t.x(), t.y());
        } else {
            // Measured between consecutive events and truncated twice: under 5 points moves
            // nothing on that axis.
            const auto step = [](double d) { return std::trunc(std::trunc(d) * 0.2); };
            picture_.setLocationWithXY(step(t.x() - p.x()), step(t.y() - p.y()));
        }
        panTranslation = t;
    } else if (state == State::kEnded) {
        panTranslation = QPointF(0, 0);
        if (picture_.isDewarping()) {
            picture_.setGestureEndPan(true);
        }
    }
}

void StreamingGestures::trackPinch(State state) {
    if (state == State::kBegan) {
        pinchUnderWay_ = true;
    } else if (state != State::kChanged) {
        pinchUnderWay_ = false;
    }
}

std::optional<PTZOperation> StreamingGestures::ptzPinch(State state, double velocity, double& recognizerScale) const {
    // A desktop user zooms the camera with the wheel: its notches never end a pinch, so each
    // one is a step of its own, as a lifted pinch is.
    const bool wheelStep = state == State::kChanged && !pinchUnderWay_;
    if (!allowGestures || (state != State::kEnded && !wheelStep)) {
        return std::nullopt;
    }
    recognizerScale = 1.0;
    return velocity > 0 ? kPTZZoomIn : kPTZZoomOut;
}

std::optional<PTZOperation> StreamingGestures::ptzSwipe(State state, int direction) const {
    if (!allowGestures || state != State::kEnded) {
        return std::nullopt;
    }
    // The camera moves against the swipe. The entries for combined directions are never read:
    // each of these recognisers has exactly one direction.
    static constexpr int kByDirection[8] = {3, 2, 0, 5, 0, 0, 0, 4};
    if (direction < 1 || direction > 8) {
        return std::nullopt;
    }
    return static_cast<PTZOperation>(kByDirection[direction - 1]);
}

}  // namespace live
