/*
 * Puts a shown flag and notifications around the application's shared progress view. Showing sets
 * the flag and hooks an event filter onto the view; the filter reports presses only while the flag
 * is set, and dismissing clears it.
 */
#include "ProgressOverlay.h"

#include "QNTRModalProgressView.h"

#include "platform/NotificationCenter.h"

#include <QEvent>
#include <QPointer>
#include <QString>

namespace livesingle {

namespace {

bool& shown() {
    static bool value = false;
    return value;
}

// Hears the touches on the overlay (which swallows them) and tells the screens.
class TouchWatcher : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && shown()) {
            platform::NotificationCenter::defaultCenter().post(kProgressOverlayTouched);
        }
        // The base filter returns false, so the overlay still receives the event.
        return QObject::eventFilter(watched, event);
    }
};

void watch(QWidget* overlay) {
    static QPointer<QWidget> watched;
    static TouchWatcher* watcher = new TouchWatcher;
    // Showing the same overlay again adds no second filter. If it is destroyed, the QPointer
    // becomes null and the next one is hooked.
    if (overlay != nullptr && watched != overlay) {
        overlay->installEventFilter(watcher);
        watched = overlay;
    }
}

}  // namespace

void ProgressOverlay::showWithStatus(const QString& status) {
    platform::NotificationCenter::defaultCenter().post(kProgressOverlayWillAppear);
    shown() = true;
    appwidgets::QNTRModalProgressView::setMessage(status);
    appwidgets::QNTRModalProgressView::show();
    watch(appwidgets::QNTRModalProgressView::sharedView());
}

void ProgressOverlay::dismiss() {
    // Dismissing twice posts nothing the second time.
    if (!shown()) {
        return;
    }
    platform::NotificationCenter::defaultCenter().post(kProgressOverlayWillDisappear);
    shown() = false;
    appwidgets::QNTRModalProgressView::dismiss();
}

bool ProgressOverlay::isVisible() { return shown(); }

}  // namespace livesingle
