// Screens' view layer on Qt Widgets: transparency and scale of a view, timed animations of them,
// and the animation driver that lets tests run Qt's animations on the main queue's clock.
//
// A view's transparency ("alpha") and scale live in a graphics effect on the widget (Layer), so
// they are drawn by Qt whenever the widget or an ancestor is painted or grabbed. The effect is on
// the widget only while the view is transparent or scaled: the moment it is back at alpha 1 and
// scale 1 the effect is taken off. An effect left on a container would make Qt paint the whole
// subtree through the effect's source: a GL view inside then never reaches the screen, and any
// transparent descendant (an effect inside an effect) is drawn with an inactive painter, so it
// vanishes and the log fills with painter warnings. Animations are QVariantAnimations parented to
// the widget they move: they end with it.
//
// Main thread only.
#pragma once

#include <QAnimationDriver>
#include <QGraphicsEffect>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <chrono>
#include <functional>

namespace platform {
class MainQueue;
}

namespace platform::ui {

using Seconds = std::chrono::duration<double>;

// Draws its widget at a transparency and a scale about the widget's centre. A scale of 0 or a
// transparency of 0 draws nothing; 1 and 1 draw the widget as it is.
class Layer : public QGraphicsEffect {
public:
    explicit Layer(QObject* parent = nullptr);
    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    double scale() const { return scale_; }
    void setScale(double scale);

protected:
    void draw(QPainter* painter) override;

private:
    double alpha_ = 1.0;
    double scale_ = 1.0;
};

// A widget without a layer reads alpha 1 and scale 1. Setting a value other than 1 puts a layer on
// the widget (replacing any other graphics effect); setting both back to 1 takes it off.
double alpha(const QWidget& view);
void setAlpha(QWidget& view, double alpha);
double scale(const QWidget& view);
void setScale(QWidget& view, double scale);

// Runs `step` with the progress from 0 to 1 (ease in and out) over `duration`, then
// `completion` with true when it ran to its end, or false (at the main queue's next turn, once the
// view is wholly gone) when the view went away first. A zero
// duration steps to 1 and completes at once. The animation belongs to `view`.
void animate(QWidget& view, Seconds duration, std::function<void(double)> step,
             std::function<void(bool)> completion = {});

// The common moves, each from the view's current value.
void animateAlpha(QWidget& view, double to, Seconds duration, std::function<void(bool)> completion = {});
void animateScale(QWidget& view, double to, Seconds duration, std::function<void(bool)> completion = {});
void animateFrame(QWidget& view, QRect to, Seconds duration, std::function<void(bool)> completion = {});

// Drives Qt's animations from a MainQueue: its time is the queue's clock, and it advances the
// animations on a 10 ms timer of the queue while any run. Installed on a queue under the virtual
// clock, a test that advances the queue by 0.3 s sees a 0.3 s fade finished. Uninstalls itself
// when destroyed. One at a time.
class MainQueueAnimationDriver : public QAnimationDriver {
public:
    explicit MainQueueAnimationDriver(MainQueue& queue);
    ~MainQueueAnimationDriver() override;
    qint64 elapsed() const override;
    // The installed driver, or nullptr under Qt's own.
    static MainQueueAnimationDriver* installed();
    // Under this driver, starts the animations started since the last call now, so that their
    // time runs from this moment of the queue's clock (Qt would start them from the event
    // loop); under Qt's own driver it does nothing.
    static void startPendingAnimations();

protected:
    void start() override;
    void stop() override;

private:
    MainQueue& queue_;
    std::chrono::nanoseconds startedAt_{};
    std::uint64_t tick_ = 0;
};

}  // namespace platform::ui
