// A scroll view: a content view moved by the content offset, dragged with the mouse or a touch.
// It reports the offset on every move. A drag may go past either end (as far as the finger
// goes, unless bouncing is off). On release:
//  - with paging on, the view settles on the nearest whole page;
//  - released past an end, it settles back inside;
//  - released while moving (a flick: the finger's speed over its last 100 ms of the main queue's
//    clock), the content glides on, slowing down on main-queue timers; a glide that reaches an
//    end runs a little past it and springs back;
//  - otherwise it stays where it is.
// The delegate hears the start of a drag (the first move of the content after a press) and its
// end, with whether one of the settling moves above follows; when one does, it ends with
// scrollViewDidEndDecelerating. A press during a settling move stops it there and counts as the
// start of a drag. A drag whose press landed on a descendant that is hidden or destroyed before
// the release (a cell replaced, a tile showing another status) goes on: the view takes the rest
// of the drag itself, which the toolkit would otherwise send nowhere. With
// keepsFocusedFieldVisible, a descendant that gains the keyboard focus is scrolled into view.
//
// The mouse wheel scrolls the content by kWheelNotchPoints a notch (a touchpad by its own pixel
// distance), inside the content and its inset, without bouncing; the delegate hears each move as
// scrollViewDidScroll and no drag. It leaves alone a paging view (whose pages move by drags), a
// view that cannot scroll that way (the wheel then goes on to a scroll view around it), and a
// wheel over a descendant that pinches (a video view zooms with it, and nothing around scrolls).
//
// A content inset adds room around the content that the view settles inside (a top inset keeps
// that much above the first row in sight). A refresh control set on the view is owned by it and
// sits above the content; the view tells it of every offset change and of the end of each drag.
//
// Main thread only.
#pragma once

#include "platform/ui/Animation.h"

#include <QMargins>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::ui {

class RefreshControl;
class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView* /*scrollView*/) {}
    virtual void scrollViewWillBeginDragging(ScrollView* /*scrollView*/) {}
    // The finger lifted; `willDecelerate` when a settling move follows (and ends with
    // scrollViewDidEndDecelerating), false when the content is at rest already.
    virtual void scrollViewDidEndDragging(ScrollView* /*scrollView*/, bool /*willDecelerate*/) {}
    virtual void scrollViewDidEndDecelerating(ScrollView* /*scrollView*/) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView* /*scrollView*/) {}
};

class ScrollView : public QWidget {
public:
    explicit ScrollView(QWidget* parent = nullptr);
    ~ScrollView() override;

    // Subviews of the scrolled content go here.
    QWidget* contentView() const { return content_; }
    QSizeF contentSize() const { return contentSize_; }
    void setContentSize(QSizeF size);
    QPointF contentOffset() const { return offset_; }
    void setContentOffset(QPointF offset, bool animated = false);
    // Moves the content to `offset` (not limited to the content: a negative y uncovers a refresh
    // control), eased over `duration` from where it is now, and then runs `completion` once: at
    // the end of the move, also when a touch or a later move took over meanwhile; before this
    // returns when not animated. Not run when the view is destroyed first. Animated, the delegate
    // also hears scrollViewDidEndScrollingAnimation when the move ends undisturbed.
    void setContentOffset(QPointF offset, bool animated, std::function<void()> completion,
                          Seconds duration = Seconds(kOffsetAnimationSeconds));
    // Scrolls the least needed to show `rect` (in content coordinates); animated, the delegate
    // hears scrollViewDidEndScrollingAnimation when it ends.
    void scrollRectToVisible(QRectF rect, bool animated);

    void setPagingEnabled(bool on) { paging_ = on; }
    // On: a drag moves the content sideways (and past the ends) even when it is no wider than
    // the view, so a single page can still be pulled past its edges.
    void setAlwaysBounceHorizontal(bool on) { alwaysBounceHorizontal_ = on; }
    bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
    bool isPagingEnabled() const { return paging_; }
    void setKeepsFocusedFieldVisible(bool on) { keepFocused_ = on; }
    void setDelegate(ScrollViewDelegate* delegate) { delegate_ = delegate; }
    // A frame drawn over the content along the edges (width 0: none).
    void setBorder(QColor colour, int width);
    bool isDragging() const { return dragging_; }
    // True from the release of a drag to the end of the settling move or glide that follows it.
    bool isDecelerating() const { return decelerating_; }
    // Off: a drag stops at the ends instead of pulling the content past them.
    void setBounces(bool on) { bounces_ = on; }
    bool bounces() const { return bounces_; }
    // Off: a drag moves nothing (the program may still set the offset).
    void setScrollEnabled(bool on) { scrollEnabled_ = on; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    // On: a drag moves the content up and down (and past the ends) even when it is no taller
    // than the view, so a short list can still be pulled down.
    void setAlwaysBounceVertical(bool on) { alwaysBounceVertical_ = on; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    // Room around the content: the offset settles between -top and content height + bottom -
    // view height. Setting it moves nothing; the next release or settle uses it.
    QMargins contentInset() const { return inset_; }
    void setContentInset(QMargins inset) { inset_ = inset; }

    // The pull-to-refresh control above the content, made a child of this view (null removes
    // and deletes the one there was). Turns vertical bouncing on.
    void setRefreshControl(RefreshControl* control);
    RefreshControl* refreshControl() const;

    static constexpr double kSettleSeconds = 0.3;
    static constexpr double kOffsetAnimationSeconds = 0.25;
    // A release faster than this (points per second) starts a glide.
    static constexpr double kFlickMinimumSpeed = 100.0;
    // The glide loses speed as exp(-kGlideDecayPerSecond x t) and stops under kGlideStopSpeed;
    // past an end it loses it as exp(-kBounceDecayPerSecond x t) and then springs back.
    static constexpr double kGlideDecayPerSecond = 2.0;
    static constexpr double kBounceDecayPerSecond = 25.0;
    static constexpr double kGlideStopSpeed = 10.0;
    static constexpr double kGlideFrameSeconds = 1.0 / 60.0;
    // How far back the release speed looks.
    static constexpr double kVelocityWindowSeconds = 0.1;
    // How far one wheel notch moves the content.
    static constexpr double kWheelNotchPoints = 60.0;

protected:
    // After every change of the offset, before the delegate hears of it.
    virtual void contentOffsetDidChange() {}

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Sample {
        double seconds;
        QPointF offset;
    };
    QPointF clamped(QPointF offset) const;
    QPointF releaseVelocity(double now) const;
    void startGlide(QPointF velocity);
    void glideStep();
    void stopGlide();
    void endDeceleration();
    void moveTo(QPointF offset);
    void animateTo(QPointF target, bool deceleration, Seconds duration = Seconds(kSettleSeconds),
                   std::function<void()> completion = {});
    void focusChanged(QWidget* now);
    void watchPressedChild(QPoint at);
    void stopWatchingPressedChild();
    void takeOverDrag();
    void endDragGrab();

    QWidget* content_;
    QWidget* border_ = nullptr;
    QSizeF contentSize_;
    QPointF offset_;
    bool paging_ = false;
    bool alwaysBounceHorizontal_ = false;
    bool keepFocused_ = false;
    bool dragging_ = false;
    bool scrollEnabled_ = true;
    bool alwaysBounceVertical_ = false;
    QMargins inset_;
    QPointer<RefreshControl> refreshControl_;
    QPointF dragStartOffset_;
    QPointF dragStartPoint_;
    bool dragBegan_ = false;
    bool decelerating_ = false;
    bool bounces_ = true;
    std::vector<Sample> samples_;
    QPointF glideVelocity_;
    double glideLastSeconds_ = 0;
    std::uint64_t glideTimer_ = 0;
    ScrollViewDelegate* delegate_ = nullptr;
    QMetaObject::Connection focusConnection_;
    // The descendant the press landed on, which holds the toolkit's hold on the drag's events.
    QPointer<QWidget> pressedChild_;
    QMetaObject::Connection pressedChildGone_;
    bool grabbedDrag_ = false;  // the view took the drag's events when the pressed child went
    int animationGeneration_ = 0;
};

// A scroll view that keeps the focused field in sight: whatever descendant gains the keyboard
// focus is scrolled into view (the desktop's stand-in for moving the content above a keyboard).
class KeyboardAvoidingScrollView : public ScrollView {
public:
    explicit KeyboardAvoidingScrollView(QWidget* parent = nullptr) : ScrollView(parent) {
        setKeepsFocusedFieldVisible(true);
    }
};

}  // namespace platform::ui
