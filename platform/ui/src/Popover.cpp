/*
 * Shows a content screen in an arrowed bubble over a window. presentFromRect() picks a side,
 * places the bubble and puts the content view in it, all inside a shield that fills the window. A
 * touch on the shield or the Escape key asks the delegate, if there is one, then closes and
 * reports; close() on its own, as used by dismissAnimated() and the destructor, tells the delegate
 * nothing. shield_ doubles as the open flag, so repeated closes do nothing.
 */
#include "platform/ui/Popover.h"

#include "platform/ui/EscapeKey.h"

#include "platform/ui/Theme.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace platform::ui {

// Covers the window under the bubble and catches touches outside it.
class PopoverShield : public QWidget {
public:
    PopoverShield(QWidget* window, PopoverController& owner) : QWidget(window), owner_(owner) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        // The delegate gets the touch in window coordinates, so it is mapped while this widget
        // still exists.
        const QPoint inWindow = mapTo(window(), event->position().toPoint());
        owner_.outsideTouch(inWindow);  // may destroy this widget: nothing after it
    }

private:
    PopoverController& owner_;
};

namespace {

// Paints the balloon: a rounded body, shrunk on one side by the arrow height, with a triangle in
// the gap pointing at tip_. Arrow sizes are held at zero or more, and the look is a copy, so later
// theme changes do not reach an open bubble.
class Bubble : public QWidget {
public:
    Bubble(QWidget* parent, ArrowDirection arrow, QPoint tip, const Theme::Popover& look)
        : QWidget(parent),
          arrow_(arrow),
          tip_(tip),
          a_(std::max(0, look.arrowHeight)),
          half_(std::max(0, look.arrowBase) / 2),
          look_(look) {}

protected:
    // A touch on the bubble or its content stays inside; only the shield closes the popover.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void paintEvent(QPaintEvent*) override {
        const Theme::Popover& look = look_;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int a = a_;
        const int h = half_;
        QRect body = rect();
        QPolygon arrow;
        switch (arrow_) {
        case ArrowDirection::Up:
            body.adjust(0, a, 0, 0);
            // With a = 10, h = 8 and tip x = 50 the corners are (42, 10), (50, 0) and (58, 10).
            arrow << QPoint(tip_.x() - h, a) << QPoint(tip_.x(), 0) << QPoint(tip_.x() + h, a);
            break;
        case ArrowDirection::Down:
            body.adjust(0, 0, 0, -a);
            arrow << QPoint(tip_.x() - h, height() - a) << QPoint(tip_.x(), height())
                  << QPoint(tip_.x() + h, height() - a);
            break;
        case ArrowDirection::Left:
            body.adjust(a, 0, 0, 0);
            arrow << QPoint(a, tip_.y() - h) << QPoint(0, tip_.y()) << QPoint(a, tip_.y() + h);
            break;
        default:
            body.adjust(0, 0, -a, 0);
            arrow << QPoint(width() - a, tip_.y() - h) << QPoint(width(), tip_.y())
                  << QPoint(width() - a, tip_.y() + h);
            break;
        }
        if (a <= 0) {
            arrow.clear();
        }
        QPainterPath path;
        path.addRoundedRect(body, look.outerCornerRadius, look.outerCornerRadius);
        path.addPolygon(arrow);
        // Winding fill keeps any overlap of body and arrow filled; the default odd-even rule could
        // leave a hole there.
        path.setFillRule(Qt::WindingFill);
        QLinearGradient fill(0, 0, 0, height());
        fill.setColorAt(0, look.fillTop);
        fill.setColorAt(1, look.fillBottom);
        painter.fillPath(path, fill);
        if (look.borderWidth > 0) {
            painter.setPen(QPen(look.outerStroke, look.borderWidth));
            // simplified() merges the two shapes, so no border line crosses the foot of the arrow.
            painter.drawPath(path.simplified());
            painter.setPen(QPen(look.innerStroke, look.borderWidth));
            const double in = look.borderWidth;
            painter.drawRoundedRect(QRectF(body).adjusted(in, in, -in, -in), look.innerCornerRadius,
                                    look.innerCornerRadius);
        }
    }

private:
    ArrowDirection arrow_;
    QPoint tip_;
    int a_;
    int half_;
    Theme::Popover look_;  // as presented
};

}  // namespace

PopoverController::PopoverController(std::shared_ptr<ViewController> content) : content_(std::move(content)) {}

PopoverController::~PopoverController() { close(); }

void PopoverController::presentFromRect(QRect rect, QWidget& view, ArrowDirection direction, bool /*animated*/) {
    // Presenting again first takes down the bubble that is open, without telling the delegate.
    close();
    QWidget* window = view.window();
    const QRect anchor(view.mapTo(window, rect.topLeft()), rect.size());
    const QRect area = window->rect();
    const QRect room = area.marginsRemoved(margins_);
    const Theme::Popover look = appearance();
    const int a = std::max(0, look.arrowHeight);
    const int base = std::max(0, look.arrowBase);
    if (direction == ArrowDirection::Any) {
        // Below the anchor when the content fits there, else above, else beside.
        if (anchor.bottom() + a + contentSize_.height() <= area.bottom()) {
            direction = ArrowDirection::Up;
        } else if (anchor.top() - a - contentSize_.height() >= 0) {
            direction = ArrowDirection::Down;
        } else if (anchor.right() + a + contentSize_.width() <= area.right()) {
            direction = ArrowDirection::Left;
        } else {
            direction = ArrowDirection::Right;
        }
    }
    arrow_ = direction;
    const bool vertical = direction == ArrowDirection::Up || direction == ArrowDirection::Down;
    // Only the axis the arrow points along grows, so the content keeps its full size.
    const QSize outer = contentSize_ + (vertical ? QSize(0, a) : QSize(a, 0));
    QPoint origin;
    switch (direction) {
    case ArrowDirection::Up:
        // QRect::bottom() is the last row inside the rectangle, so + 1 is the first one below it.
        origin = QPoint(anchor.center().x() - outer.width() / 2, anchor.bottom() + 1);
        break;
    case ArrowDirection::Down:
        origin = QPoint(anchor.center().x() - outer.width() / 2, anchor.top() - outer.height());
        break;
    case ArrowDirection::Left:
        origin = QPoint(anchor.right() + 1, anchor.center().y() - outer.height() / 2);
        break;
    default:
        origin = QPoint(anchor.left() - outer.width(), anchor.center().y() - outer.height() / 2);
        break;
    }
    // Keeps the bubble within the margins. The inner max holds the upper bound at or above the
    // lower, as std::clamp requires, when the bubble is larger than the room. With room from 10 to
    // 309, width 200 and anchor centre 290, x = 190 becomes 110.
    origin.setX(std::clamp(origin.x(), room.left(), std::max(room.left(), room.right() + 1 - outer.width())));
    origin.setY(std::clamp(origin.y(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height())));
    // Measured after the clamp, so the arrow still points at the anchor: 290 - 110 = 180 in the
    // example above.
    QPoint tip = anchor.center() - origin;
    const int half = std::max(a, base / 2);
    // Holds the tip at least half an arrow base from either end, so the arrow does not stick out
    // past the body.
    tip.setX(std::clamp(tip.x(), half, std::max(half, outer.width() - half)));
    tip.setY(std::clamp(tip.y(), half, std::max(half, outer.height() - half)));

    auto* shield = new PopoverShield(window, *this);
    setEscapeAction(*shield, [this] { escapeKey(); });
    shield->setGeometry(area);
    shield->show();
    shield->raise();
    auto* bubble = new Bubble(shield, direction, tip, look);
    bubble->setGeometry(QRect(origin, outer));
    QWidget* contentView = content_->view();
    contentView->setParent(bubble);
    QRect inner(QPoint(0, 0), contentSize_);
    // Only an arrow at the top or left shifts the content; for the other two it starts at the
    // origin and the arrow lies beyond it.
    if (direction == ArrowDirection::Up) {
        inner.translate(0, a);
    } else if (direction == ArrowDirection::Left) {
        inner.translate(a, 0);
    }
    contentView->setGeometry(inner);
    // setParent() hides a widget, so it has to be shown again.
    contentView->show();
    bubble->show();
    shield_ = shield;
    bubble_ = bubble;
    content_->beginAppearance(true, false);
    content_->endAppearance();
}

void PopoverController::presentFromBarButtonItem(QWidget& itemView, ArrowDirection direction, bool animated) {
    presentFromRect(itemView.rect(), itemView, direction, animated);
}

void PopoverController::dismissAnimated(bool /*animated*/) { close(); }

void PopoverController::outsideTouch(QPoint windowPoint) {
    if (shield_ == nullptr) {
        return;
    }
    if (delegate_ != nullptr && !delegate_->popoverControllerShouldDismissPopover(this)) {
        return;
    }
    // Closed before the delegate hears of it, so shield_ is already null while its handlers run.
    close();
    // The delegate may drop this popover while handling either event (a replayed button that
    // opens another one): keep what the second call needs.
    PopoverControllerDelegate* delegate = delegate_;
    if (delegate == nullptr) {
        return;
    }
    delegate->popoverControllerTouchOutside(this, windowPoint);
    delegate->popoverControllerDidDismissPopover(this);
}

void PopoverController::escapeKey() {
    if (shield_ == nullptr) {
        return;
    }
    if (delegate_ != nullptr && !delegate_->popoverControllerShouldDismissPopover(this)) {
        return;
    }
    close();
    if (delegate_ != nullptr) {
        delegate_->popoverControllerDidDismissPopover(this);
    }
}

void PopoverController::close() {
    if (shield_ == nullptr) {
        return;
    }
    content_->beginAppearance(false, false);
    // Must come before the shield is deleted, since Qt deletes child widgets with their parent and
    // the content view belongs to its controller.
    content_->releaseViewFromParent();
    content_->endAppearance();
    QWidget* shield = shield_.data();
    shield_ = nullptr;
    bubble_ = nullptr;
    shield->hide();
    // The shield may be inside its own mouse handler: let the event loop delete it.
    shield->deleteLater();
}

}  // namespace platform::ui
