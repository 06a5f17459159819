#include "platform/ui/ScrollView.h"

#include "platform/MainQueue.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/RefreshControl.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {
double queueSeconds() { return std::chrono::duration<double>(MainQueue::main().now()).count(); }

// Whether a widget between `under` and `scrollView` takes the wheel as a pinch.
bool pinchesUnder(const QWidget* scrollView, const QWidget* under) {
    for (const QWidget* w = under; w != nullptr && w != scrollView; w = w->parentWidget()) {
        for (const QObject* child : w->children()) {
            const auto* pinch = dynamic_cast<const PinchGestureRecognizer*>(child);
            if (pinch != nullptr && pinch->isEnabled()) {
                return true;
            }
        }
    }
    return false;
}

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

ScrollView::~ScrollView() {
    QObject::disconnect(focusConnection_);
    stopWatchingPressedChild();
    endDragGrab();
    if (glideTimer_ != 0) {
        MainQueue::main().cancel(MainQueue::Handle{glideTimer_});
    }
}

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
    stopGlide();
    decelerating_ = false;
    if (animated) {
        animateTo(offset, false);
        return;
    }
    ++animationGeneration_;
    moveTo(offset);
}

void ScrollView::setContentOffset(QPointF offset, bool animated, std::function<void()> completion, Seconds duration) {
    stopGlide();
    decelerating_ = false;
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
    stopGlide();
    decelerating_ = false;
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
    animate(
        *this, duration,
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
            if (!self || self->animationGeneration_ != generation) {
                return;
            }
            if (deceleration) {
                self->endDeceleration();
            } else if (self->delegate_ != nullptr) {
                self->delegate_->scrollViewDidEndScrollingAnimation(self);
            }
        });
}

void ScrollView::mousePressEvent(QMouseEvent* event) {
    // Still holding the events of a drag whose release never came: let them go first.
    endDragGrab();
    if (!scrollEnabled_) {
        return;
    }
    ++animationGeneration_;  // a touch stops a settling move
    stopGlide();
    dragging_ = true;
    watchPressedChild(event->position().toPoint());
    dragStartOffset_ = offset_;
    dragStartPoint_ = event->position();
    samples_.clear();
    samples_.push_back({queueSeconds(), offset_});
    // Catching the content while it settles is already a drag: its release says where it rests.
    dragBegan_ = decelerating_;
    decelerating_ = false;
    if (dragBegan_ && delegate_ != nullptr) {
        delegate_->scrollViewWillBeginDragging(this);
    }
}

void ScrollView::mouseMoveEvent(QMouseEvent* event) {
    if (grabbedDrag_ && !event->buttons().testFlag(Qt::LeftButton)) {
        mouseReleaseEvent(event);  // the button went up without its release reaching the view
        return;
    }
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
    if (!bounces_) {
        next = clamped(next);
    }
    if (next == offset_) {
        return;
    }
    if (!dragBegan_) {
        dragBegan_ = true;
        if (delegate_ != nullptr) {
            QPointer<ScrollView> self(this);
            delegate_->scrollViewWillBeginDragging(this);
            if (!self || !dragging_) {
                return;
            }
        }
    }
    const double now = queueSeconds();
    samples_.push_back({now, next});
    // Only the recent moves count for the release speed.
    while (samples_.size() > 2 && samples_.front().seconds < now - 2 * kVelocityWindowSeconds) {
        samples_.erase(samples_.begin());
    }
    moveTo(next);
}

QPointF ScrollView::releaseVelocity(double now) const {
    // From the oldest move inside the window to the content's place at release; a finger that
    // stood still for the whole window lifts without speed.
    const Sample* first = nullptr;
    for (const Sample& s : samples_) {
        if (s.seconds >= now - kVelocityWindowSeconds) {
            first = &s;
            break;
        }
    }
    if (first == nullptr || now - first->seconds <= 0) {
        return {};
    }
    return (offset_ - first->offset) / (now - first->seconds);
}

void ScrollView::startGlide(QPointF velocity) {
    glideVelocity_ = velocity;
    glideLastSeconds_ = queueSeconds();
    QPointer<ScrollView> self(this);
    glideTimer_ = MainQueue::main()
                      .timer(std::chrono::duration_cast<MainQueue::Duration>(Seconds(kGlideFrameSeconds)),
                             [self] {
                                 if (self) {
                                     self->glideStep();
                                 }
                             })
                      .id;
}

void ScrollView::stopGlide() {
    if (glideTimer_ != 0) {
        MainQueue::main().cancel(MainQueue::Handle{glideTimer_});
        glideTimer_ = 0;
    }
}

void ScrollView::glideStep() {
    const double now = queueSeconds();
    const double dt = std::max(0.0, now - glideLastSeconds_);
    glideLastSeconds_ = now;
    // Past an end the content brakes hard; inside it slows gently.
    const QPointF inside = clamped(offset_);
    const bool pastX = inside.x() != offset_.x();
    const bool pastY = inside.y() != offset_.y();
    const double keepX = std::exp(-(pastX ? kBounceDecayPerSecond : kGlideDecayPerSecond) * dt);
    const double keepY = std::exp(-(pastY ? kBounceDecayPerSecond : kGlideDecayPerSecond) * dt);
    glideVelocity_ = QPointF(glideVelocity_.x() * keepX, glideVelocity_.y() * keepY);
    QPointF next = offset_ + glideVelocity_ * dt;
    if (!bounces_) {
        const QPointF limited = clamped(next);
        if (limited.x() != next.x()) {
            glideVelocity_.setX(0);
        }
        if (limited.y() != next.y()) {
            glideVelocity_.setY(0);
        }
        next = limited;
    }
    QPointer<ScrollView> self(this);
    moveTo(next);
    if (!self || glideTimer_ == 0) {
        return;  // gone, or a touch caught it from inside the delegate
    }
    const double speed = std::hypot(glideVelocity_.x(), glideVelocity_.y());
    const QPointF rest = clamped(offset_);
    if (speed >= kGlideStopSpeed && (rest == offset_ || speed >= kGlideStopSpeed * 5)) {
        return;
    }
    stopGlide();
    if (rest != offset_) {
        animateTo(rest, true);  // springs back; the end of that move ends the deceleration
    } else {
        endDeceleration();
    }
}

void ScrollView::endDeceleration() {
    decelerating_ = false;
    if (delegate_ != nullptr) {
        delegate_->scrollViewDidEndDecelerating(this);
    }
}

void ScrollView::watchPressedChild(QPoint at) {
    stopWatchingPressedChild();
    QWidget* child = childAt(at);
    if (child == nullptr) {
        return;  // the press is the view's own: its events come here whatever changes
    }
    // The toolkit sends a press's moves and release to the widget it landed on (and on to its
    // parents); once that widget is hidden or destroyed it sends them nowhere, and the drag would
    // stop where it is, between two pages, for good.
    pressedChild_ = child;
    child->installEventFilter(this);
    pressedChildGone_ = connect(child, &QObject::destroyed, this, [this] { takeOverDrag(); });
}

void ScrollView::stopWatchingPressedChild() {
    QObject::disconnect(pressedChildGone_);
    if (pressedChild_) {
        pressedChild_->removeEventFilter(this);
    }
    pressedChild_ = nullptr;
}

bool ScrollView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched == pressedChild_) {
        takeOverDrag();
    }
    return QWidget::eventFilter(watched, event);
}

void ScrollView::takeOverDrag() {
    stopWatchingPressedChild();
    // A view hidden with its child (the screen going away) takes nothing: the drag ends with it.
    if (!dragging_ || grabbedDrag_ || !isVisible() || QWidget::mouseGrabber() != nullptr) {
        return;
    }
    grabMouse();
    grabbedDrag_ = true;
}

void ScrollView::endDragGrab() {
    if (grabbedDrag_) {
        grabbedDrag_ = false;
        releaseMouse();
    }
}

void ScrollView::mouseReleaseEvent(QMouseEvent*) {
    stopWatchingPressedChild();
    endDragGrab();
    if (!dragging_) {
        return;
    }
    dragging_ = false;
    const QPointF velocity = releaseVelocity(queueSeconds());
    samples_.clear();
    const bool began = dragBegan_;
    dragBegan_ = false;
    QPointer<ScrollView> self(this);
    if (refreshControl_) {
        // May start refreshing (setting the top inset) and run its action, which may drop this view.
        refreshControl_->scrollViewDidEndDragging();
        if (!self) {
            return;
        }
    }
    QPointF target = clamped(offset_);
    enum class Next { Settle, Glide, Rest } next = Next::Rest;
    if (paging_ && width() > 0) {
        const double page = std::round(target.x() / width());
        target.setX(page * width());
        target = clamped(target);
        next = Next::Settle;
    } else if (target != offset_) {
        next = Next::Settle;
    } else if (std::hypot(velocity.x(), velocity.y()) >= kFlickMinimumSpeed) {
        next = Next::Glide;
    }
    decelerating_ = next != Next::Rest;
    if (began && delegate_ != nullptr) {
        delegate_->scrollViewDidEndDragging(this, decelerating_);
        if (!self || dragging_ || !decelerating_) {
            return;  // gone, or a new press took over from inside the delegate
        }
    }
    if (next == Next::Settle) {
        animateTo(target, true);
    } else if (next == Next::Glide) {
        startGlide(velocity);
    }
}

void ScrollView::wheelEvent(QWheelEvent* event) {
    if (pinchesUnder(this, childAt(event->position().toPoint()))) {
        event->accept();  // the pinch under the pointer has had it: a zoom, not a scroll
        return;
    }
    if (!scrollEnabled_ || paging_ || dragging_) {
        event->ignore();
        return;
    }
    QPointF distance = QPointF(event->pixelDelta());
    if (distance.isNull()) {
        distance = QPointF(event->angleDelta()) / 120.0 * kWheelNotchPoints;
    }
    // Forward (away from the user) shows what lies above.
    const QPointF target = clamped(offset_ - distance);
    if (distance.isNull() || target == offset_) {
        event->ignore();  // nothing to scroll this way: a scroll view around may
        return;
    }
    event->accept();
    ++animationGeneration_;  // the wheel takes over from a settling move
    stopGlide();
    const bool wasDecelerating = decelerating_;
    decelerating_ = false;
    QPointer<ScrollView> self(this);
    moveTo(target);
    if (self && wasDecelerating) {
        endDeceleration();
    }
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
