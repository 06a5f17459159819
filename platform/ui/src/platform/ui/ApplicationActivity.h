// Whether the application is active, as the screens understand it: its window is on the screen
// and not minimised. A desktop window that merely lost the keyboard focus stays active (a
// camera owner watches the grid while working in another window); a minimised or hidden
// window, or an application the session hid or suspended, is in the background and should
// stop connecting and decoding.
//
// Each change posts the application notifications the screens observe, on the posting (main)
// thread, in the order a phone's application posts them:
//   going away:   "UIApplicationWillResignActiveNotification", then
//                 "UIApplicationDidEnterBackgroundNotification"
//   coming back:  "UIApplicationWillEnterForegroundNotification", then
//                 "UIApplicationDidBecomeActiveNotification"
// and calls the matching hook, if set, right after its notification.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace platform {
class NotificationCenter;
}

namespace platform::ui {

class ApplicationActivity : public QObject {
public:
    struct Hooks {
        std::function<void()> willResignActive;
        std::function<void()> didEnterBackground;
        std::function<void()> willEnterForeground;
        std::function<void()> didBecomeActive;
    };

    static constexpr const char* kWillResignActive = "UIApplicationWillResignActiveNotification";
    static constexpr const char* kDidEnterBackground = "UIApplicationDidEnterBackgroundNotification";
    static constexpr const char* kWillEnterForeground = "UIApplicationWillEnterForegroundNotification";
    static constexpr const char* kDidBecomeActive = "UIApplicationDidBecomeActiveNotification";

    // Follows `window` (and the application's state, when there is a QGuiApplication) from now
    // on; the window counts as active when it is visible and not minimised at this moment.
    ApplicationActivity(QWidget* window, NotificationCenter& center, Hooks hooks = {});
    ~ApplicationActivity() override;

    bool active() const { return active_; }

    // The application's state as Qt reports it (called by Qt's signal; callable directly).
    void setApplicationState(Qt::ApplicationState state);

    // Stops following the window and the application; nothing more is posted.
    void detach();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool windowActive() const;
    void update();
    void post(const char* name, const std::function<void()>& hook);

    QPointer<QWidget> window_;  // cleared by Qt when the window goes
    QMetaObject::Connection appConnection_;
    NotificationCenter& center_;
    Hooks hooks_;
    bool active_;
    bool applicationShown_ = true;
    bool detached_ = false;
};

}  // namespace platform::ui
