// Continuous and discrete gestures on a view, fed by touch, mouse and wheel: swipe in one
// direction, pinch (two fingers, or one wheel notch), pan (one finger, or a mouse drag), taps
// (one or more in a row) and the long press (a finger or button held still).
//
// Each recogniser watches its view through an event filter and never takes the events, so the
// view, the other recognisers on it and the views around it see them too (every gesture is
// recognised together with every other). An action may destroy the view (its screen leaves): the
// event that ran it then goes no further. Actions run on the main thread, in the order they were
// added, with the recogniser in the state of the event: 1 began, 2 changed, 3 ended. A swipe is
// discrete: it reports once, in state ended, when the finger or button is lifted.
//
// Rules between recognisers: a should-begin question asked before a recogniser begins (false
// keeps it from beginning for now), and requireToFail: a recogniser that waits on another does
// not begin or report while the other is recognising (between its began and its end).
//
// Timed recognisers (the long press, the gap between taps) read the main queue's clock, so a
// test on the virtual clock decides when a press becomes long.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::ui {

enum class GestureState { kPossible = 0, kBegan = 1, kChanged = 2, kEnded = 3, kCancelled = 4, kFailed = 5 };

class GestureRecognizer : public QObject {
public:
    using Action = std::function<void(GestureRecognizer&)>;

    explicit GestureRecognizer(QWidget& view);

    // Adds an action under a name. A name the recogniser already has changes nothing, so an
    // action is never added twice.
    void addTarget(const std::string& name, Action action);
    void removeTarget(const std::string& name);
    bool hasTarget(const std::string& name) const;

    GestureState state() const { return state_; }
    QWidget* view() const { return view_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

    // Where the touch of the current (or last) event is, in `in`'s coordinates (the
    // recogniser's own view when null).
    QPointF locationInView(const QWidget* in = nullptr) const;
    // Asked before the recogniser begins; false keeps it from beginning.
    void setShouldBegin(std::function<bool(GestureRecognizer&)> ask) { shouldBegin_ = std::move(ask); }
    // This recogniser does not begin or report while `other` is recognising.
    void requireToFail(GestureRecognizer& other);
    // Between a began and its end (continuous), or while reporting (discrete).
    bool isRecognizing() const { return state_ == GestureState::kBegan || state_ == GestureState::kChanged; }

protected:
    // What the recogniser makes of an event on its view (or on a window it watches); true takes
    // the event from the view.
    virtual bool filter(QObject* /*watched*/, QEvent* /*event*/) { return false; }
    // Whether the recogniser may begin now: enabled, none it waits on recognising, and the
    // should-begin question answered yes.
    bool mayBegin();
    void setLocation(QPointF inView) { location_ = inView; }
    // Runs the actions with the recogniser in `state`; an action may remove actions (the
    // running round still runs those it started with) or destroy the view, and this recogniser
    // with it. False when the recogniser is gone: the caller then touches nothing of it.
    bool sendActions(GestureState state);
    // For a touch sequence's first event: what the event filter returns.
    bool takeTouchBegin(QEvent& event);

private:
    // Runs filter(). An action may have destroyed the view the event is for: the event is then
    // taken, so that Qt delivers it no further (to the freed view).
    bool eventFilter(QObject* watched, QEvent* event) final;

    QPointer<QWidget> view_;
    std::vector<std::pair<std::string, Action>> targets_;
    std::function<bool(GestureRecognizer&)> shouldBegin_;
    std::vector<QPointer<GestureRecognizer>> waitsOn_;
    QPointF location_;
    GestureState state_ = GestureState::kPossible;
    bool enabled_ = true;
};

// A quick stroke in one direction: at least kMinimumDistance points along it, and more along it
// than across it.
class SwipeGestureRecognizer : public GestureRecognizer {
public:
    enum Direction { kRight = 1, kLeft = 2, kUp = 4, kDown = 8 };
    static constexpr double kMinimumDistance = 40;

    SwipeGestureRecognizer(QWidget& view, Direction direction);
    Direction direction() const { return direction_; }
    // A stroke from `from` to `to` (view coordinates), as a lifted finger or button gives it.
    void injectStroke(QPointF from, QPointF to);

protected:
    bool filter(QObject* watched, QEvent* event) override;

private:
    Direction direction_;
    QPointF pressedAt_;
    bool pressed_ = false;
};

// Two fingers moving apart (scale above 1) or together. A wheel notch is one pinch event in
// state changed: forward zooms in (scale × kWheelStep, velocity +1 per notch), backward zooms
// out, so a desktop user can zoom.
class PinchGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kWheelStep = 1.1;

    explicit PinchGestureRecognizer(QWidget& view);
    // The fingers' distance over their distance when the pinch began; a handler may set it back.
    double scale() const { return scale_; }
    void setScale(double scale) { scale_ = scale; }
    // Scale per second at the last event: above 0 while the fingers part.
    double velocity() const { return velocity_; }
    // One pinch event, as the touch or wheel input gives it.
    void injectPinch(GestureState state, double scale, double velocity);

protected:
    bool filter(QObject* watched, QEvent* event) override;

private:
    // injectPinch, telling whether the recogniser is still there.
    bool report(GestureState state, double scale, double velocity);
    double scale_ = 1.0;
    double velocity_ = 0;
    double startDistance_ = 0;
    qint64 lastEventMs_ = 0;
    bool pinching_ = false;
    QElapsedTimer clock_;
};

// One finger, or the mouse with its button held, dragged more than kStartDistance points.
class PanGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kStartDistance = 8;

    explicit PanGestureRecognizer(QWidget& view);
    // The movement since the pan began, in points (the same in the view's and its superview's
    // coordinates, which only shift it).
    QPointF translation() const { return translation_; }
    void setTranslation(QPointF translation) { translation_ = translation; }
    // One pan event, as the touch or mouse input gives it.
    void injectPan(GestureState state, QPointF translation);

protected:
    bool filter(QObject* watched, QEvent* event) override;

private:
    void moveTo(QPointF at);
    void lift();
    QPointF translation_;
    QPointF pressedAt_;
    bool pressed_ = false;
    bool panning_ = false;
};

// A number of taps in a row on the same spot: each a press and release within kTapMovement
// points, the next beginning within kMaximumGap of the last release and kTapMovement * 2 of
// the first. Reports once, in state ended, at the last release. The gap is measured between the
// input events' own times where the window system gives them, so that a user's quick double
// click still counts when a busy main thread takes it in late; events without a time (made by
// hand) and injected taps are timed by the main queue's clock.
class MultiTapGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kTapMovement = 10;
    static constexpr std::chrono::milliseconds kMaximumGap{350};

    MultiTapGestureRecognizer(QWidget& view, int numberOfTapsRequired);
    int numberOfTapsRequired() const { return taps_; }
    // A tap at `at` (view coordinates), as a press and release there give it.
    void injectTap(QPointF at);

protected:
    bool filter(QObject* watched, QEvent* event) override;

private:
    // `eventMs`: the input event's time in milliseconds, 0 when it has none.
    void press(QPointF at, std::uint64_t eventMs);
    void release(QPointF at, std::uint64_t eventMs);
    int taps_;
    int counted_ = 0;
    QPointF firstAt_;
    QPointF pressedAt_;
    bool pressed_ = false;
    std::chrono::nanoseconds lastRelease_{0};
    std::uint64_t lastReleaseEventMs_ = 0;
};

// A finger or button held for kMinimumPressDuration within kAllowableMovement points: began
// then, changed at each move after, ended at the lift. A touch cancel, or the window losing the
// pointer to a modal window, ends it in state cancelled; so does cancel().
class LongPressGestureRecognizer : public GestureRecognizer {
public:
    static constexpr std::chrono::milliseconds kMinimumPressDuration{500};
    static constexpr double kAllowableMovement = 10;

    explicit LongPressGestureRecognizer(QWidget& view);
    ~LongPressGestureRecognizer() override;
    // Ends a recognised press in state cancelled (nothing when none is recognised).
    void cancel();

protected:
    bool filter(QObject* watched, QEvent* event) override;

private:
    void press(QPointF at);
    void move(QPointF at);
    void lift(QPointF at);
    void stopTimer();
    void watchWindow();
    QPointF pressedAt_;
    bool pressed_ = false;
    bool began_ = false;
    std::shared_ptr<int> timerGeneration_ = std::make_shared<int>(0);
    QPointer<QWidget> watchedWindow_;
};

}  // namespace platform::ui
