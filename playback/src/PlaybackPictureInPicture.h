// The picture-in-picture overview and the fisheye view modes, decided without a window: the
// rectangle a pinch puts in the overview frame, how far a pan moves it (against the finger,
// slower on a phone) and how it stays inside the frame; which overlays show in each mode; what
// a new mode, the PIP button and the media pipeline's fisheye reports change; what a snapshot
// does at each stream status.
//
// No state; any thread.
#pragma once

#include "PlaybackControls.h"

#include <QPointF>
#include <QRectF>

#include <optional>

namespace playback {

// The visible part's rectangle after a pinch to zoom `scale` (1.0 to 2.0): the frame's size
// over the zoom, centred in the frame; the frame's x, y, width and height and the centre's
// halves are taken as whole numbers, as the overview draws on whole points.
QRectF pipAreaForPinch(QRectF background, double scale);
// After a pinch: show the overlays above zoom 1; at 1, hide them unless dewarping (a dewarped
// view keeps its overview).
enum class PinchOutcome { Show, Hide, Leave };
PinchOutcome pinchOutcome(double scale, bool dewarping);

// How far the rectangle's centre moves for a pan whose translation is `translation` against
// the view's recorded `recorded` one: the difference, whole, times 0.2, whole again; on a pad
// that much against the finger, on a phone 0.3 of it.
QPointF pipPanOffset(QPointF translation, QPointF recorded, bool pad);
// `area` moved back inside `background`: left, right, top, bottom in that order; its size
// never changes.
QRectF keepInside(QRectF area, QRectF background);

struct PipOverlays {
    bool background = false;
    bool area = false;
    bool fisheye1P = false;
    bool fisheye1R = false;
    friend bool operator==(const PipOverlays&, const PipOverlays&) = default;
};
// The overlays showPIP shows: the overview picture of mode 1 or 2 while dewarping (none for
// mode 0), else the frame and its rectangle.
PipOverlays shownOverlays(bool dewarping, int fishEyeViewType);

// The tile's mode after the segmented controls chose `chosen`: 0, 1 and 2 are taken, anything
// else leaves `current`.
int viewTypeAfterChoice(int chosen, int current);
// "FisheyeDewrapTypeUpdateNotification": the tile's mode wins when the view's type differs.
inline bool tileOverrulesDewarpType(int viewDewarpType, int tileViewType) { return viewDewarpType != tileViewType; }

// The PIP button's touch: whether it flips (see hasPIPButton).
inline bool pipButtonToggles(const FisheyeTileState& state) { return hasPIPButton(state); }

// The snapshot button: capture at status 1 (a picture shows), else the "not available" alert.
enum class SnapshotAction { Capture, NotAvailable };
inline SnapshotAction snapshotAction(int streamStatus) {
    return streamStatus == 1 ? SnapshotAction::Capture : SnapshotAction::NotAvailable;
}

}  // namespace playback
