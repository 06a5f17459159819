#include "platform/ui/Banner.h"

#include "platform/MainQueue.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace platform::ui {

WarningBanner::WarningBanner(QWidget& parent, const QString& title, std::function<void()> onTap)
    : QWidget(&parent), label_(new QLabel(title, this)), onTap_(std::move(onTap)) {
    setProperty("uiRole", "warningBanner");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    label_->setWordWrap(true);
    label_->setStyleSheet(QStringLiteral("color: #212121; background: transparent;"));
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label_);
}

QRect WarningBanner::shownFrame() const {
    const QWidget* parent = parentWidget();
    return parent != nullptr ? QRect(0, parent->height() - kHeight, parent->width(), kHeight) : QRect();
}

WarningBanner* WarningBanner::show(QWidget& view, const QString& title, std::function<void()> onTap, Seconds duration) {
    auto* banner = new WarningBanner(view, title, std::move(onTap));
    const QRect frame = banner->shownFrame();
    banner->setGeometry(frame.translated(0, kHeight));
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
    closing_ = true;
    QPointer<WarningBanner> guard(this);
    animateFrame(*this, geometry().translated(0, kHeight), Seconds(kSlideSeconds), [guard](bool) {
        if (guard == nullptr) {
            return;
        }
        guard->hide();
        guard->setParent(nullptr);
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
    if (pressed_ && (event->position().toPoint() - pressedAt_).manhattanLength() > kSwipeDistance) {
        swiped_ = true;
    }
}

void WarningBanner::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_) {
        return;
    }
    pressed_ = false;
    if ((event->position().toPoint() - pressedAt_).manhattanLength() > kSwipeDistance) {
        swiped_ = true;
    }
    if (closing_) {
        return;
    }
    if (!swiped_ && onTap_) {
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
