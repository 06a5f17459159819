// What the gestures of a streaming view do to its picture, apart from the widgets: the digital
// zoom and pan of PIP mode (or the turn of a dewarped fisheye view) and the pan/tilt/zoom
// operations of PTZ mode. The view feeds each recogniser event in; the steps go to a
// PictureControl, which the view forwards to its stream driver.
#pragma once

#include "platform/ui/Gestures.h"

#include <QPointF>

#include <optional>

namespace live {

// e_PTZOperation.
enum PTZOperation {
    kPTZZoomIn = 0,
    kPTZZoomOut = 1,
    kPTZMoveRight = 2,
    kPTZMoveLeft = 3,
    kPTZMoveUp = 4,
    kPTZMoveDown = 5
};

// The picture the gestures move.
class PictureControl {
public:
    virtual ~PictureControl() = default;
    virtual int streamingStatus() = 0;  // e_StreamingStatus: PIP acts only at 1
    virtual bool isDewarping() = 0;
    virtual void setScaleWithXY(double x, double y) = 0;
    virtual void setScaleWithDeltaX(double x) = 0;
    virtual void setLocationWithXY(double x, double y) = 0;
    virtual void setLocationWithPoints(double begX, double begY, double endX, double endY) = 0;
    virtual void setGestureEndPan(bool end) = 0;
    virtual void resetLocation() = 0;
    virtual void resetScale() = 0;
};

class StreamingGestures {
public:
    using State = platform::ui::GestureState;
    // One pinch event moves the zoom by this much, whatever the fingers' distance.
    static constexpr double kPinchStep = 0.05;
    static constexpr double kMaxPinchScale = 2.0;
    // One pinch event turns a dewarped view's zoom by this much.
    static constexpr double kDewarpZoomStep = 5.0;

    explicit StreamingGestures(PictureControl& picture) : picture_(picture) {}

    bool allowGestures = true;
    double pinchScale = 1.0;
    QPointF panTranslation;

    // Back to full view: scale 1, position 0 (a dewarped view to its default).
    void resetPIP();

    // PIP mode's steps. `recognizerScale` is the pinch recogniser's own scale, set back to 1 when
    // the pinch ends. Nothing happens unless gestures are allowed, PTZ mode is off and the view
    // streams.
    void pipPinch(State state, double velocity, double& recognizerScale, bool ptzMode);
    void pipPan(State state, QPointF translation, bool ptzMode);

    // Follows the pinch recogniser's events, whatever the mode: a touch pinch runs from its began
    // to its end, while a wheel notch comes as one changed event on its own. Called once per
    // event, before the mode's step.
    void trackPinch(State state);
    bool isPinchUnderWay() const { return pinchUnderWay_; }

    // PTZ mode's operations, reported once per zoom step: when a touch pinch ends, or for each
    // changed event outside a touch pinch (a wheel notch); nothing otherwise.
    std::optional<PTZOperation> ptzPinch(State state, double velocity, double& recognizerScale) const;
    std::optional<PTZOperation> ptzSwipe(State state, int direction) const;

private:
    bool pipActs(bool ptzMode) const;
    PictureControl& picture_;
    bool pinchUnderWay_ = false;
};

}  // namespace live
