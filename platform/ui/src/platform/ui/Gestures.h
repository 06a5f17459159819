// Continuous and discrete gestures on a view, fed by touch, mouse and wheel: swipe in one
// direction, pinch (two fingers, or one wheel notch) and pan (one finger, or a mouse drag).
//
// Each recogniser watches its view through an event filter and never takes the events, so the
// view, the other recognisers on it and the views around it see them too (every gesture is
// recognised together with every other). Actions run on the main thread, in the order they were
// added, with the recogniser in the state of the event: 1 began, 2 changed, 3 ended. A swipe is
// discrete: it reports once, in state ended, when the finger or button is lifted.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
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

protected:
    // Runs the actions with the recogniser in `state`; an action may remove actions (the
    // running round still runs those it started with) or destroy the view.
    void sendActions(GestureState state);
    // For a touch sequence's first event: what the event filter returns.
    bool takeTouchBegin(QEvent& event);

private:
    QPointer<QWidget> view_;
    std::vector<std::pair<std::string, Action>> targets_;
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
    bool eventFilter(QObject* watched, QEvent* event) override;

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
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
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
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void moveTo(QPointF at);
    void lift();
    QPointF translation_;
    QPointF pressedAt_;
    bool pressed_ = false;
    bool panning_ = false;
};

} // namespace platform::ui
