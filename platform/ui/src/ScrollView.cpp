#include "platform/ui/ScrollView.h"

#include "platform/ui/RefreshControl.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {
class Border : public QWidget {
public:
    Border(QWidget* parent, QColor colour, int width) : QWidget(parent), colour_(colour), width_(width) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void set(QColor colour, int width) {
        colour_ = colour;
        width_ = width;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (width_ <= 0) {
            return;
        }
        QPainter p(this);
        const QRect r = rect();
        p.fillRect(QRect(0, 0, r.width(), width_), colour_);
        p.fillRect(QRect(0, r.height() - width_, r.width(), width_), colour_);
        p.fillRect(QRect(0, 0, width_, r.height()), colour_);
        p.fillRect(QRect(r.width() - width_, 0, width_, r.height()), colour_);
    }

private:
    QColor colour_;
    int width_;
};
}  // namespace

void ScrollView::setBorder(QColor colour, int width) {
    if (border_ == nullptr) {
        border_ = new Border(this, colour, width);
        border_->setGeometry(rect());
        border_->show();
    } else {
        static_cast<Border*>(border_)->set(colour, width);
    }
    border_->raise();
}

ScrollView::ScrollView(QWidget* parent) : QWidget(parent), content_(new QWidget(this)) {
    focusConnection_ = QObject::connect(qApp, &QApplication::focusChanged, this,
                                        [this](QWidget*, QWidget* now) { focusChanged(now); });
}

ScrollView::~ScrollView() { QObject::disconnect(focusConnection_); }

void ScrollView::setContentSize(QSizeF size) {
    contentSize_ = size;
    content_->resize(std::max(size.toSize().width(), width()), std::max(size.toSize().height(), height()));
}

QPointF ScrollView::clamped(QPointF offset) const {
    const double minX = -inset_.left();
    const double minY = -inset_.top();
    const double maxX = std::max(minX, contentSize_.width() + inset_.right() - width());
    const double maxY = std::max(minY, contentSize_.height() + inset_.bottom() - height());
    return {std::clamp(offset.x(), minX, maxX), std::clamp(offset.y(), minY, maxY)};
}

void ScrollView::moveTo(QPointF offset) {
    offset_ = offset;
    content_->move(-static_cast<int>(std::lround(offset.x())), -static_cast<int>(std::lround(offset.y())));
    contentOffsetDidChange();
    if (refreshControl_) {
        refreshControl_->scrollViewDidScroll();
    }
    if (delegate_ != nullptr) {
        delegate_->scrollViewDidScroll(this);
    }
}

void ScrollView::setContentOffset(QPointF offset, bool animated) {
    if (animated) {
        animateTo(offset, false);
        return;
    }
    ++animationGeneration_;
    moveTo(offset);
}

void ScrollView::setContentOffset(QPointF offset, bool animated, std::function<void()> completion,
                                  Seconds duration) {
    if (!animated || duration.count() <= 0) {
        ++animationGeneration_;
        moveTo(offset);
        if (completion) {
            completion();
        }
        return;
    }
    animateTo(offset, false, duration, std::move(completion));
}

RefreshControl* ScrollView::refreshControl() const { return refreshControl_.data(); }

void ScrollView::setRefreshControl(RefreshControl* control) {
    if (refreshControl_ == control) {
        return;
    }
    delete refreshControl_.data();
    refreshControl_ = control;
    if (control != nullptr) {
        if (ScrollView* previous = control->scrollView(); previous != nullptr && previous != this) {
            previous->refreshControl_ = nullptr;
        }
        control->setParent(this);
        alwaysBounceVertical_ = true;
        control->scrollViewDidScroll();
    }
}

void ScrollView::scrollRectToVisible(QRectF rect, bool animated) {
    QPointF target = offset_;
    if (rect.right() > target.x() + width()) {
        target.setX(rect.right() - width());
    }
    if (rect.left() < target.x()) {
        target.setX(rect.left());
    }
    if (rect.bottom() > target.y() + height()) {
        target.setY(rect.bottom() - height());
    }
    if (rect.top() < target.y()) {
        target.setY(rect.top());
    }
    target = clamped(target);
    if (animated) {
        animateTo(target, false);
    } else {
        ++animationGeneration_;
        if (target != offset_) {
            moveTo(target);
        }
    }
}

void ScrollView::animateTo(QPointF target, bool deceleration, Seconds duration, std::function<void()> completion) {
    const int generation = ++animationGeneration_;
    const QPointF from = offset_;
    QPointer<ScrollView> self(this);
    animate(*this, duration,
            [self, generation, from, target](double t) {
                if (self && self->animationGeneration_ == generation) {
                    self->moveTo(from + (target - from) * t);
                }
            },
            [self, generation, deceleration, completion = std::move(completion)](bool) {
                if (!self) {
                    return;
                }
                // The caller's completion runs whoever moved the content since; the delegate
                // hears only of a move that ran to its end.
                if (completion) {
                    completion();
                }
                if (!self || self->animationGeneration_ != generation || self->delegate_ == nullptr) {
                    return;
                }
                if (deceleration) {
                    self->delegate_->scrollViewDidEndDecelerating(self);
                } else {
                    self->delegate_->scrollViewDidEndScrollingAnimation(self);
                }
            });
}

void ScrollView::mousePressEvent(QMouseEvent* event) {
    if (!scrollEnabled_) {
        return;
    }
    ++animationGeneration_;  // a touch stops a settling move
    dragging_ = true;
    dragStartOffset_ = offset_;
    dragStartPoint_ = event->position();
}

void ScrollView::mouseMoveEvent(QMouseEvent* event) {
    // Turned off during a drag, the content stops where it is and settles on release.
    if (!dragging_ || !scrollEnabled_) {
        return;
    }
    const QPointF delta = event->position() - dragStartPoint_;
    QPointF next = dragStartOffset_ - delta;
    if (contentSize_.height() <= height() && !alwaysBounceVertical_) {
        next.setY(0);
    }
    if (contentSize_.width() <= width() && !alwaysBounceHorizontal_) {
        next.setX(0);
    }
    moveTo(next);
}

void ScrollView::mouseReleaseEvent(QMouseEvent*) {
    if (!dragging_) {
        return;
    }
    dragging_ = false;
    if (refreshControl_) {
        // May start refreshing (setting the top inset) and run its action, which may drop this view.
        QPointer<ScrollView> self(this);
        refreshControl_->scrollViewDidEndDragging();
        if (!self) {
            return;
        }
    }
    QPointF target = clamped(offset_);
    if (paging_ && width() > 0) {
        const double page = std::round(target.x() / width());
        target.setX(page * width());
        target = clamped(target);
    }
    animateTo(target, true);
}

void ScrollView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (border_ != nullptr) {
        border_->setGeometry(rect());
    }
    setContentSize(contentSize_);
    if (refreshControl_) {
        refreshControl_->scrollViewDidScroll();
    }
}

void ScrollView::focusChanged(QWidget* now) {
    if (!keepFocused_ || now == nullptr || !content_->isAncestorOf(now)) {
        return;
    }
    const QRect inContent(now->mapTo(content_, QPoint(0, 0)), now->size());
    scrollRectToVisible(inContent, true);
}

}  // namespace platform::ui
