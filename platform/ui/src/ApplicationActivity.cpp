/*
 * Turns the window's visibility and Qt's application state into background and foreground
 * notifications. The event filter on the window and the applicationStateChanged connection both
 * lead to update(), which combines the two conditions and announces only a change. Each
 * announcement goes to the notification center first and then to the matching hook. After detach()
 * nothing more is announced.
 */
#include "platform/ui/ApplicationActivity.h"

#include "platform/NotificationCenter.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

namespace platform::ui {

ApplicationActivity::ApplicationActivity(QWidget* window, NotificationCenter& center, Hooks hooks)
    : window_(window), center_(center), hooks_(std::move(hooks)) {
    // Recorded without an announcement: the first one comes when a later update() finds a
    // different result.
    active_ = windowActive();
    if (window_ != nullptr)
        window_->installEventFilter(this);
    // Without a QGuiApplication the cast gives null; applicationShown_ then keeps its initial
    // value.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const auto state = app->applicationState();
        applicationShown_ = state != Qt::ApplicationHidden && state != Qt::ApplicationSuspended;
        // Focus moving to another program makes Qt's state Inactive: that keeps the window on
        // the screen, so only Hidden and Suspended count.
        appConnection_ = connect(app, &QGuiApplication::applicationStateChanged, this,
                                 [this](Qt::ApplicationState s) { setApplicationState(s); });
    }
}

ApplicationActivity::~ApplicationActivity() { detach(); }

void ApplicationActivity::setApplicationState(Qt::ApplicationState state) {
    applicationShown_ = state != Qt::ApplicationHidden && state != Qt::ApplicationSuspended;
    update();
}

void ApplicationActivity::detach() {
    if (window_ != nullptr)
        window_->removeEventFilter(this);
    // With the pointer null, a second detach(), such as the destructor's after an explicit call,
    // skips the filter removal.
    window_ = nullptr;
    detached_ = true;
    QObject::disconnect(appConnection_);
}

bool ApplicationActivity::windowActive() const {
    return window_ != nullptr && window_->isVisible() && !window_->isMinimized();
}

bool ApplicationActivity::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            update();
            break;
        default:
            break;
        }
    }
    // The events are only observed, so the window still handles them itself.
    return QObject::eventFilter(watched, event);
}

void ApplicationActivity::update() {
    if (detached_)
        return;
    const bool now = applicationShown_ && windowActive();
    if (now == active_)
        return;
    // Stored before posting, so an observer or hook that leads back into update() is compared with
    // the new state and does not repeat the announcement.
    active_ = now;
    if (!now) {
        post(kWillResignActive, hooks_.willResignActive);
        post(kDidEnterBackground, hooks_.didEnterBackground);
    } else {
        post(kWillEnterForeground, hooks_.willEnterForeground);
        post(kDidBecomeActive, hooks_.didBecomeActive);
    }
}

void ApplicationActivity::post(const char* name, const std::function<void()>& hook) {
    center_.post(name);
    if (hook)
        hook();
}

}  // namespace platform::ui
