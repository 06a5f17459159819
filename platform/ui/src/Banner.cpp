/*
 * Shows a warning strip that slides up from the bottom edge of a parent widget and later slides
 * back down. show() dismisses the active banner, animates the new one into place and posts a
 * delayed dismissal on the main queue. The mouse handlers tell a tap from a swipe, and the timer,
 * the handlers and a replacement all end in dismiss(), which starts one slide-out and then deletes
 * the banner.
 */
#include "platform/ui/Banner.h"

#include "platform/MainQueue.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace platform::ui {

namespace {

// The banner that is up; only one is, wherever it is shown.
QPointer<WarningBanner>& activeBanner() {
    // A QPointer becomes null by itself when a parent destroys its banner, so no stale pointer
    // stays here.
    static QPointer<WarningBanner> banner;
    return banner;
}

}  // namespace

WarningBanner::WarningBanner(QWidget& parent, const QString& title, std::function<void()> onTap)
    : QWidget(&parent), label_(new QLabel(title, this)), onTap_(std::move(onTap)) {
    setProperty("uiRole", "warningBanner");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    label_->setWordWrap(true);
    label_->setStyleSheet(QStringLiteral("color: #212121; background: transparent;"));
    // Presses on the text must reach the banner, whose handlers do the tap and swipe work.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label_);
}

QRect WarningBanner::shownFrame() const {
    const QWidget* parent = parentWidget();
    return parent != nullptr ? QRect(0, parent->height() - kHeight, parent->width(), kHeight) : QRect();
}

WarningBanner* WarningBanner::show(QWidget& view, const QString& title, BannerOptions options) {
    const bool dismissible = options.dismissible;
    WarningBanner* banner = show(view, title, std::move(options.onTap), options.duration);
    banner->dismissible_ = dismissible;
    return banner;
}

Seconds WarningBanner::automaticDuration(const QString& title) {
    // About the time it takes to notice the banner and read the title, within bounds.
    const double seconds = 3.0 + 0.06 * static_cast<double>(title.size());
    // A title of 20 characters gives 3.0 + 0.06 * 20 = 4.2 seconds before the bounds apply.
    return Seconds(std::clamp(seconds, kMinimumAutomaticSeconds, kMaximumAutomaticSeconds));
}

WarningBanner* WarningBanner::active() {
    WarningBanner* banner = activeBanner().data();
    // A banner that is sliding out still exists but no longer counts as active.
    return banner != nullptr && !banner->closing_ ? banner : nullptr;
}

void WarningBanner::dismissActive() {
    if (WarningBanner* banner = active()) {
        banner->dismiss();
    }
}

WarningBanner* WarningBanner::show(QWidget& view, const QString& title, std::function<void()> onTap,
                                   std::optional<Seconds> shownFor) {
    const Seconds duration = shownFor.value_or(automaticDuration(title));
    dismissActive();
    auto* banner = new WarningBanner(view, title, std::move(onTap));
    activeBanner() = banner;
    const QRect frame = banner->shownFrame();
    // Starts one banner height lower, just below the parent's bottom edge, where the parent clips
    // it.
    banner->setGeometry(frame.translated(0, kHeight));
    // Qualified because the static show() overloads hide the one from QWidget.
    banner->QWidget::show();
    banner->raise();
    animateFrame(*banner, frame, Seconds(kSlideSeconds));
    MainQueue::main().postAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(duration),
                                [guard = QPointer<WarningBanner>(banner)] {
                                    if (guard != nullptr) {
                                        guard->dismiss();
                                    }
                                });
    return banner;
}

void WarningBanner::dismiss() {
    if (closing_) {
        return;
    }
    // Set before the animation starts, so the timer or a second tap cannot start another slide.
    closing_ = true;
    QPointer<WarningBanner> guard(this);
    animateFrame(*this, geometry().translated(0, kHeight), Seconds(kSlideSeconds), [guard](bool) {
        if (guard == nullptr) {
            return;
        }
        guard->hide();
        guard->setParent(nullptr);
        // This runs from an animation that is a child of the banner, so the delete waits for a
        // later turn of the queue. If the banner is gone by then, the guard is null and the delete
        // does nothing.
        MainQueue::main().post([guard] { delete guard.data(); });
    });
}

void WarningBanner::mousePressEvent(QMouseEvent* event) {
    pressed_ = true;
    swiped_ = false;
    pressedAt_ = event->position().toPoint();
    event->accept();
}

void WarningBanner::mouseMoveEvent(QMouseEvent* event) {
    if (pressed_ && dismissible_ && (event->position().toPoint() - pressedAt_).manhattanLength() > kSwipeDistance) {
        swiped_ = true;
    }
}

void WarningBanner::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_) {
        return;
    }
    pressed_ = false;
    // Checked again on release, since the last move may not have been reported. Distance is the
    // sum of both axes: 6 across and 5 down count as 11.
    if (dismissible_ && (event->position().toPoint() - pressedAt_).manhattanLength() > kSwipeDistance) {
        swiped_ = true;
    }
    if (closing_) {
        return;
    }
    if (!dismissible_ && (event->position().toPoint() - pressedAt_).manhattanLength() > kSwipeDistance) {
        // A drag over a banner the user may not dismiss is no tap either.
        return;
    }
    if (!swiped_ && onTap_) {
        // Called through a copy because the callback may destroy the banner and onTap_ with it;
        // the guard then tells whether members may still be touched.
        auto tap = onTap_;
        QPointer<WarningBanner> guard(this);
        tap();
        if (guard == nullptr) {
            return;
        }
    }
    dismiss();
}

void WarningBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xff, 0xc0, 0x00));
}

}  // namespace platform::ui
