/*
 * Turns mouse, touch and wheel events on a widget into swipes, pinches, pans, taps and long
 * presses, and reports them to named actions. The shared base installs itself as an event filter
 * on its view and passes each event to the subclass's filter, which tracks the press and ends up
 * in sendActions with a gesture state. Those filters claim an event only at a touch begin, so the
 * view still gets its mouse events. An action may destroy the recogniser or the view, so the
 * tracking flags are settled before actions run and the code checks for survival afterwards.
 */
#include "platform/ui/Gestures.h"

#include "platform/MainQueue.h"

#include <QEvent>
#include <QInputDevice>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QVariant>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {

// Mouse events Qt makes up from touches: the touch handling has seen those already.
bool fromTouch(const QMouseEvent& event) {
    const QPointingDevice* device = event.pointingDevice();
    return device != nullptr && device->type() == QInputDevice::DeviceType::TouchScreen;
}

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

}  // namespace

// ---- GestureRecognizer ----------------------------------------------------------------------

GestureRecognizer::GestureRecognizer(QWidget& view) : QObject(&view), view_(&view) {
    // Qt delivers touch events to a widget only when this attribute is set; otherwise it would see
    // just the mouse events made from them.
    view.setAttribute(Qt::WA_AcceptTouchEvents);
    // The first recogniser on the view leaves its own address here as the one that takes touch
    // begins. Later ones find the property valid and leave it alone; takeTouchBegin compares
    // against it.
    if (!view.property("uiTouchTaker").isValid()) {
        view.setProperty("uiTouchTaker", QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    }
    view.installEventFilter(this);
}

bool GestureRecognizer::takeTouchBegin(QEvent& event) {
    // A touch sequence goes on only when its beginning is taken; a widget does not take it by
    // itself. The recogniser added first sees the event last (filters run newest first), so it
    // takes it once every recogniser on the view has seen it.
    event.accept();
    return view_ != nullptr && view_->property("uiTouchTaker").value<quintptr>() == reinterpret_cast<quintptr>(this);
}

// The location is stored in the view's coordinates and goes through global coordinates to reach
// another widget's. A null argument yields the view's own coordinates.
QPointF GestureRecognizer::locationInView(const QWidget* in) const {
    if (in == nullptr || view_ == nullptr || in == view_) {
        return location_;
    }
    return in->mapFromGlobal(view_->mapToGlobal(location_));
}

void GestureRecognizer::requireToFail(GestureRecognizer& other) {
    if (&other != this) {
        waitsOn_.emplace_back(&other);
    }
}

// The caller's shouldBegin_ is asked last, so it runs only when the recogniser is enabled and
// nothing it waits on is recognising. Having no such callback counts as consent.
bool GestureRecognizer::mayBegin() {
    if (!enabled_) {
        return false;
    }
    for (const auto& other : waitsOn_) {
        if (other != nullptr && other->isRecognizing()) {
            return false;
        }
    }
    return !shouldBegin_ || shouldBegin_(*this);
}

// The first action under a name stays: adding the same name again changes nothing, so a
// replacement needs removeTarget first.
void GestureRecognizer::addTarget(const std::string& name, Action action) {
    if (hasTarget(name)) {
        return;
    }
    targets_.emplace_back(name, std::move(action));
}

void GestureRecognizer::removeTarget(const std::string& name) {
    std::erase_if(targets_, [&](const auto& target) { return target.first == name; });
}

bool GestureRecognizer::hasTarget(const std::string& name) const {
    return std::any_of(targets_.begin(), targets_.end(), [&](const auto& target) { return target.first == name; });
}

bool GestureRecognizer::eventFilter(QObject* watched, QEvent* event) {
    const QPointer<QObject> target(watched);
    const bool taken = filter(watched, event);
    // An action run inside filter may have deleted the watched view. Returning true then keeps Qt
    // from delivering the event to an object that is gone. This recogniser may be gone too, which
    // is why only locals are read after the call.
    return taken || target.isNull();
}

// Returns false when an action destroyed this recogniser, and the caller must then touch no
// member. A disabled recogniser sends nothing and leaves its state alone, but returns true because
// it still exists.
bool GestureRecognizer::sendActions(GestureState state) {
    if (!enabled_) {
        return true;
    }
    state_ = state;
    QPointer<GestureRecognizer> alive(this);
    const auto round = targets_;  // an action may change the list
    for (const auto& [name, action] : round) {
        if (!alive) {
            return false;
        }
        if (action) {
            action(*this);
        }
    }
    if (!alive) {
        return false;
    }
    // Actions see the ended or cancelled state while they run; afterwards the recogniser is ready
    // for the next gesture. Began and changed stay in place, since the gesture is still going on.
    if (state == GestureState::kEnded || state == GestureState::kCancelled) {
        state_ = GestureState::kPossible;
    }
    return true;
}

// ---- SwipeGestureRecognizer -----------------------------------------------------------------

SwipeGestureRecognizer::SwipeGestureRecognizer(QWidget& view, Direction direction)
    : GestureRecognizer(view), direction_(direction) {}

// Splits the stroke into a part along the wanted direction and a part across it. Widget y grows
// downwards, so up negates dy. For kLeft, a stroke from (200, 50) to (80, 90) gives along 120 and
// across 40: it leans clearly enough to the left, and counts if 120 reaches kMinimumDistance. A
// stroke the other way gives a negative along and fails.
void SwipeGestureRecognizer::injectStroke(QPointF from, QPointF to) {
    const double dx = to.x() - from.x();
    const double dy = to.y() - from.y();
    double along = 0;
    double across = 0;
    switch (direction_) {
    case kRight:
        along = dx, across = dy;
        break;
    case kLeft:
        along = -dx, across = dy;
        break;
    case kUp:
        along = -dy, across = dx;
        break;
    case kDown:
        along = dy, across = dx;
        break;
    }
    if (along >= kMinimumDistance && along > std::abs(across)) {
        sendActions(GestureState::kEnded);
    }
}

bool SwipeGestureRecognizer::filter(QObject* watched, QEvent* event) {
    if (watched != view()) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!fromTouch(*mouse)) {
            pressed_ = true;
            pressedAt_ = mouse->position();
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (pressed_ && !fromTouch(*mouse)) {
            // Cleared before the stroke is judged, because the action it may trigger can destroy
            // this recogniser.
            pressed_ = false;
            injectStroke(pressedAt_, mouse->position());
        }
        break;
    }
    case QEvent::TouchBegin: {
        auto* touch = static_cast<QTouchEvent*>(event);
        // A touch that starts with several fingers never arms the swipe, so its end is ignored.
        pressed_ = touch->pointCount() == 1;
        if (pressed_) {
            pressedAt_ = touch->point(0).position();
        }
        return takeTouchBegin(*event);
    }
    case QEvent::TouchUpdate: {
        if (static_cast<QTouchEvent*>(event)->pointCount() != 1) {
            pressed_ = false;  // a second finger makes it a pinch
        }
        break;
    }
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        if (pressed_ && touch->pointCount() == 1) {
            pressed_ = false;
            injectStroke(pressedAt_, touch->point(0).position());
        }
        break;
    }
    default:
        break;
    }
    return false;
}

// ---- PinchGestureRecognizer -----------------------------------------------------------------

PinchGestureRecognizer::PinchGestureRecognizer(QWidget& view) : GestureRecognizer(view) { clock_.start(); }

void PinchGestureRecognizer::injectPinch(GestureState state, double scale, double velocity) {
    report(state, scale, velocity);
}

// Scale and velocity are stored first so that the actions can read them from the recogniser. The
// result is that of sendActions: false means this object is gone.
bool PinchGestureRecognizer::report(GestureState state, double scale, double velocity) {
    scale_ = scale;
    velocity_ = velocity;
    return sendActions(state);
}

bool PinchGestureRecognizer::filter(QObject* watched, QEvent* event) {
    if (watched != view()) {
        return false;
    }
    switch (event->type()) {
    case QEvent::Wheel: {
        // Qt reports 120 units for one ordinary wheel notch. The integer division drops anything
        // short of a whole notch: 240 gives two reports, 90 gives none. Each report multiplies or
        // divides the current scale_, so notches compound across events.
        const int notches = static_cast<QWheelEvent*>(event)->angleDelta().y() / 120;
        for (int i = 0; i < std::abs(notches); ++i) {
            const bool in = notches > 0;
            if (!report(GestureState::kChanged, in ? scale_ * kWheelStep : scale_ / kWheelStep, in ? 1.0 : -1.0)) {
                return false;  // an action dropped this recogniser: the notches left go nowhere
            }
        }
        break;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        // Kept in a local because a report below may destroy this object, and the filter must
        // still return whether the touch was claimed.
        const bool taken = event->type() == QEvent::TouchBegin && takeTouchBegin(*event);
        const qint64 now = clock_.elapsed();
        if (touch->pointCount() >= 2) {
            const double d = distance(touch->point(0).position(), touch->point(1).position());
            const bool lifted = event->type() == QEvent::TouchEnd ||
                                std::any_of(touch->points().begin(), touch->points().end(), [](const QEventPoint& p) {
                                    return p.state() == QEventPoint::State::Released;
                                });
            if (!pinching_) {
                // The start distance is the divisor of each later scale, so a pinch waits for two
                // points that are apart.
                if (d <= 0) {
                    break;
                }
                pinching_ = true;
                startDistance_ = d;
                lastEventMs_ = now;
                // The first event with two separated points is the baseline: scale 1, no speed.
                if (!report(GestureState::kBegan, 1.0, 0)) {
                    return taken;
                }
            } else {
                const double scale = d / startDistance_;
                // Fingers usually lift where they last moved: such a lift is no change, and
                // reporting one would end the pinch with no speed, so that a handler reading the
                // pinch's direction from its speed (a zoom step) would take a parting for a closing.
                if (!lifted || scale != scale_) {
                    // Speed is the change of scale per second since the last reported event. With
                    // a start distance of 100, moving from 100 to 150 apart in 50 ms gives scale
                    // 1.5 and velocity 0.5 / 0.05 = 10. The floor of 1 ms avoids a division by
                    // zero when two events fall in the same millisecond.
                    const double seconds = std::max<qint64>(now - lastEventMs_, 1) / 1000.0;
                    lastEventMs_ = now;
                    if (!report(GestureState::kChanged, scale, (scale - scale_) / seconds)) {
                        return taken;
                    }
                }
            }
            if (lifted && pinching_) {
                pinching_ = false;
                // The end repeats the last scale and velocity, so a handler still learns which way
                // the fingers were going.
                injectPinch(GestureState::kEnded, scale_, velocity_);
            }
        } else if (pinching_) {
            // Fewer than two points are left without a lift having been seen above; the pinch is
            // closed here so that a began is still followed by an ended.
            pinching_ = false;
            injectPinch(GestureState::kEnded, scale_, velocity_);
        }
        return taken;
    }
    default:
        break;
    }
    return false;
}

// ---- PanGestureRecognizer -------------------------------------------------------------------

PanGestureRecognizer::PanGestureRecognizer(QWidget& view) : GestureRecognizer(view) {}

void PanGestureRecognizer::injectPan(GestureState state, QPointF translation) {
    translation_ = translation;
    sendActions(state);
}

// The translation is measured from the press point, not from the previous move. A press at (10,
// 10) moved to (10, 40) and then (10, 60) yields (0, 30) and then (0, 50), so a handler must not
// add the values up.
void PanGestureRecognizer::moveTo(QPointF at) {
    if (!pressed_) {
        return;
    }
    setLocation(at);
    const QPointF moved = at - pressedAt_;
    if (!panning_) {
        // Asked at each move past the start distance until it may begin.
        if (std::hypot(moved.x(), moved.y()) < kStartDistance || !mayBegin()) {
            return;
        }
        panning_ = true;
        injectPan(GestureState::kBegan, moved);
        return;
    }
    injectPan(GestureState::kChanged, moved);
}

// A press that never became a pan ends silently. Otherwise the end carries the translation of the
// last move, as the lift brings no position of its own.
void PanGestureRecognizer::lift() {
    pressed_ = false;
    if (panning_) {
        panning_ = false;
        injectPan(GestureState::kEnded, translation_);
    }
}

bool PanGestureRecognizer::filter(QObject* watched, QEvent* event) {
    if (watched != view()) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!fromTouch(*mouse)) {
            pressed_ = true;
            panning_ = false;
            pressedAt_ = mouse->position();
            setLocation(pressedAt_);
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!fromTouch(*mouse)) {
            moveTo(mouse->position());
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (!fromTouch(*static_cast<QMouseEvent*>(event))) {
            lift();
        }
        break;
    case QEvent::TouchBegin: {
        auto* touch = static_cast<QTouchEvent*>(event);
        pressed_ = touch->pointCount() == 1;
        panning_ = false;
        if (pressed_) {
            pressedAt_ = touch->point(0).position();
        }
        return takeTouchBegin(*event);
    }
    case QEvent::TouchUpdate: {
        auto* touch = static_cast<QTouchEvent*>(event);
        if (touch->pointCount() == 1) {
            moveTo(touch->point(0).position());
        } else if (panning_) {
            panning_ = false;
            // Disarmed as well, or the finger that stays down would start a new pan measured from
            // the old press point.
            pressed_ = false;
            injectPan(GestureState::kCancelled, translation_);  // a second finger: a pinch now
        } else {
            pressed_ = false;
        }
        break;
    }
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        lift();
        break;
    default:
        break;
    }
    return false;
}

// ---- MultiTapGestureRecognizer --------------------------------------------------------------

MultiTapGestureRecognizer::MultiTapGestureRecognizer(QWidget& view, int numberOfTapsRequired)
    : GestureRecognizer(view), taps_(std::max(1, numberOfTapsRequired)) {}

void MultiTapGestureRecognizer::injectTap(QPointF at) {
    // A time of 0 means there is no window system time, so press judges the gap by the main
    // queue's clock alone.
    press(at, 0);
    release(at, 0);
}

// Decides whether this press continues a series of taps or starts a new one. The gap runs from the
// last release to this press, so how long a finger was held down does not count.
void MultiTapGestureRecognizer::press(QPointF at, std::uint64_t eventMs) {
    const auto now = MainQueue::main().now();
    bool late = now - lastRelease_ > kMaximumGap;
    if (eventMs != 0 && lastReleaseEventMs_ != 0) {
        // Both ends carry the window system's time: what the user did, not when it was seen.
        const auto gap = static_cast<std::int64_t>(eventMs - lastReleaseEventMs_);
        // An event time earlier than the last release counts as late: a release at 1000 and a
        // press at 990 give -10 once the difference is signed.
        late = gap < 0 || gap > kMaximumGap.count();
    }
    // Measured from the first tap of the series, not the previous one, so taps cannot wander off
    // step by step. A press that is late or too far away becomes the first of a new series.
    if (counted_ > 0 && (late || distance(at, firstAt_) > kTapMovement * 2)) {
        counted_ = 0;
    }
    if (counted_ == 0) {
        firstAt_ = at;
    }
    pressedAt_ = at;
    pressed_ = true;
}

void MultiTapGestureRecognizer::release(QPointF at, std::uint64_t eventMs) {
    if (!pressed_) {
        return;
    }
    pressed_ = false;
    if (distance(at, pressedAt_) > kTapMovement) {
        counted_ = 0;  // a drag, not a tap
        return;
    }
    lastRelease_ = MainQueue::main().now();
    lastReleaseEventMs_ = eventMs;
    // For a double tap the first release leaves counted_ at 1 and waits; the second makes it 2 and
    // goes on. The count is reset before mayBegin is asked, so a refusal uses up the series.
    if (++counted_ < taps_) {
        return;
    }
    counted_ = 0;
    setLocation(at);
    if (mayBegin()) {
        sendActions(GestureState::kEnded);
    }
}

bool MultiTapGestureRecognizer::filter(QObject* watched, QEvent* event) {
    if (watched != view()) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // Qt sends a double click in place of the second press. Without this case the second release
    // would find pressed_ false and the double tap would never complete.
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!fromTouch(*mouse) && mouse->button() == Qt::LeftButton) {
            press(mouse->position(), mouse->timestamp());
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!fromTouch(*mouse)) {
            release(mouse->position(), mouse->timestamp());
        }
        break;
    }
    case QEvent::TouchBegin: {
        auto* touch = static_cast<QTouchEvent*>(event);
        if (touch->pointCount() == 1) {
            press(touch->point(0).position(), touch->timestamp());
        } else {
            // Several fingers at once are not a tap, and they also void the taps counted so far.
            pressed_ = false;
            counted_ = 0;
        }
        return takeTouchBegin(*event);
    }
    case QEvent::TouchUpdate:
        if (static_cast<QTouchEvent*>(event)->pointCount() != 1) {
            pressed_ = false;
            counted_ = 0;
        }
        break;
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        if (touch->pointCount() == 1) {
            release(touch->point(0).position(), touch->timestamp());
        }
        break;
    }
    case QEvent::TouchCancel:
        pressed_ = false;
        counted_ = 0;
        break;
    default:
        break;
    }
    return false;
}

// ---- LongPressGestureRecognizer -------------------------------------------------------------

LongPressGestureRecognizer::LongPressGestureRecognizer(QWidget& view) : GestureRecognizer(view) {}

LongPressGestureRecognizer::~LongPressGestureRecognizer() { stopTimer(); }

// A task already posted to the main queue is not withdrawn; raising the generation makes its token
// stale, so it does nothing when it runs.
void LongPressGestureRecognizer::stopTimer() { ++*timerGeneration_; }

void LongPressGestureRecognizer::press(QPointF at) {
    stopTimer();
    pressed_ = true;
    began_ = false;
    pressedAt_ = at;
    setLocation(at);
    std::weak_ptr<int> generation = timerGeneration_;
    // Read after stopTimer has raised the counter, so only the latest press holds a matching
    // token. If this press gets 5 and a lift raises the counter to 6, the task finds 6 instead of
    // 5 and returns. The task holds the counter weakly and this object through a QPointer, as
    // either may be gone by then.
    const int token = *timerGeneration_;
    QPointer<LongPressGestureRecognizer> self(this);
    MainQueue::main().postAfter(kMinimumPressDuration, [self, generation, token] {
        const auto current = generation.lock();
        if (!self || !current || *current != token || !self->pressed_ || self->began_) {
            return;
        }
        if (!self->mayBegin()) {
            self->pressed_ = false;  // fails for this touch
            return;
        }
        // Set before the actions run: one that opens a modal window blocks this one, and cancel
        // reports the cancellation only when began_ is already true.
        self->began_ = true;
        self->watchWindow();
        self->sendActions(GestureState::kBegan);
    });
}

// Until the press has become long, straying beyond kAllowableMovement makes it fail. Once it has
// begun there is no such limit, and each move is reported as a change.
void LongPressGestureRecognizer::move(QPointF at) {
    if (!pressed_) {
        return;
    }
    setLocation(at);
    if (!began_) {
        if (distance(at, pressedAt_) > kAllowableMovement) {
            pressed_ = false;  // moved away before it became long
            stopTimer();
        }
        return;
    }
    sendActions(GestureState::kChanged);
}

void LongPressGestureRecognizer::lift(QPointF at) {
    stopTimer();
    // Remembered in a local so that both flags can be cleared before the actions run. A press
    // lifted too early reports nothing.
    const bool recognised = began_;
    pressed_ = false;
    began_ = false;
    if (recognised) {
        setLocation(at);
        sendActions(GestureState::kEnded);
    }
}

// Ends the press like lift, but reports a cancellation and keeps the last location. With no press
// under way it sends nothing, so the filter can call it freely.
void LongPressGestureRecognizer::cancel() {
    stopTimer();
    const bool recognised = began_;
    pressed_ = false;
    began_ = false;
    if (recognised) {
        sendActions(GestureState::kCancelled);
    }
}

// Looked up again at each recognised press, since the view may have moved to another window; the
// filter then moves along with it. A view that is its own window needs no second filter, as the
// base already watches it.
void LongPressGestureRecognizer::watchWindow() {
    QWidget* window = view() != nullptr ? view()->window() : nullptr;
    if (window == nullptr || window == watchedWindow_ || window == view()) {
        return;
    }
    if (watchedWindow_ != nullptr) {
        watchedWindow_->removeEventFilter(this);
    }
    watchedWindow_ = window;
    window->installEventFilter(this);
}

bool LongPressGestureRecognizer::filter(QObject* watched, QEvent* event) {
    // The window: a modal window or another window taking the pointer ends a held press.
    if ((watched == watchedWindow_ || watched == view()) &&
        (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowDeactivate)) {
        cancel();
        return false;
    }
    if (watched != view()) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!fromTouch(*mouse) && mouse->button() == Qt::LeftButton) {
            press(mouse->position());
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!fromTouch(*mouse)) {
            move(mouse->position());
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!fromTouch(*mouse)) {
            lift(mouse->position());
        }
        break;
    }
    case QEvent::TouchBegin: {
        auto* touch = static_cast<QTouchEvent*>(event);
        if (touch->pointCount() == 1) {
            press(touch->point(0).position());
        }
        return takeTouchBegin(*event);
    }
    case QEvent::TouchUpdate: {
        auto* touch = static_cast<QTouchEvent*>(event);
        if (touch->pointCount() == 1) {
            move(touch->point(0).position());
        } else {
            cancel();  // a second finger
        }
        break;
    }
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        // A touch end without points falls back on where the press began.
        lift(touch->pointCount() > 0 ? touch->point(0).position() : pressedAt_);
        break;
    }
    case QEvent::TouchCancel:
    // Hiding the view cancels too, so a waiting press cannot turn long on a hidden view and one
    // that has begun is closed.
    case QEvent::Hide:
        cancel();
        break;
    default:
        break;
    }
    return false;
}

}  // namespace platform::ui
