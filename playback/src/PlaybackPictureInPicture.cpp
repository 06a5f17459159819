/*
 * Computes the overview rectangle and the overlays around it from the gesture values passed in. A
 * pinch sets the rectangle's size and centre, a pan yields an offset for that centre, and
 * keepInside brings a moved rectangle back into the frame. pipPanOffset knows nothing of the
 * frame, so its result needs that last step.
 */
#include "PlaybackPictureInPicture.h"

#include <cmath>

namespace playback {

namespace {
double whole(double v) { return std::trunc(v); }
}  // namespace

QRectF pipAreaForPinch(QRectF background, double scale) {
    // Written as a negation so that NaN is caught along with zero and negative zooms; all are
    // treated as zoom 1, the full frame.
    if (!(scale > 0)) {
        scale = 1.0;
    }
    const double x = whole(background.x());
    const double y = whole(background.y());
    const double w = whole(background.width());
    const double h = whole(background.height());
    // The divided size may stay fractional; only the inputs and the centre are whole. A 321 by 241
    // frame at zoom 2 gives 160.5 by 120.5 centred on (160, 120).
    QRectF area(x, y, w / scale, h / scale);
    area.moveCenter(QPointF(x + whole(w / 2), y + whole(h / 2)));
    return area;
}

PinchOutcome pinchOutcome(double scale, bool dewarping) {
    if (scale > 1) {
        return PinchOutcome::Show;
    }
    return dewarping ? PinchOutcome::Leave : PinchOutcome::Hide;
}

QPointF pipPanOffset(QPointF translation, QPointF recorded, bool pad) {
    // Truncating twice means a difference under 5 points moves nothing. From 10 to 57.9 it is 47,
    // then 9.4, then 9: a pad moves by -9, a phone by -2.7.
    const double sx = whole(whole(translation.x() - recorded.x()) * 0.2);
    const double sy = whole(whole(translation.y() - recorded.y()) * 0.2);
    return pad ? QPointF(-sx, -sy) : QPointF(-0.3 * sx, -0.3 * sy);
}

QRectF keepInside(QRectF area, QRectF background) {
    // Later edges win: an area 120 wide in a frame from 0 to 100 ends flush right, from -20 to
    // 100.
    if (area.left() <= background.left()) {
        area.moveLeft(background.left());
    }
    if (area.right() >= background.right()) {
        area.moveRight(background.right());
    }
    if (area.top() <= background.top()) {
        area.moveTop(background.top());
    }
    if (area.bottom() >= background.bottom()) {
        area.moveBottom(background.bottom());
    }
    return area;
}

PipOverlays shownOverlays(bool dewarping, int fishEyeViewType) {
    if (!dewarping) {
        return PipOverlays{true, true, false, false};
    }
    return PipOverlays{false, false, fishEyeViewType == 1, fishEyeViewType == 2};
}

int viewTypeAfterChoice(int chosen, int current) { return chosen >= 0 && chosen <= 2 ? chosen : current; }

}  // namespace playback
