// A scroll view: a content view moved by the content offset, dragged with the mouse or a touch.
// It reports the offset on every move. A drag may go past either end (as far as the finger
// goes); on release the view settles back inside, on a whole page when paging is on, and tells
// its delegate that deceleration ended. With keepsFocusedFieldVisible, a descendant that gains
// the keyboard focus is scrolled into view.
//
// Main thread only.
#pragma once

#include "platform/ui/Animation.h"

#include <QPointF>
#include <QWidget>

namespace platform::ui {

class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView* /*scrollView*/) {}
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
    // Off: a drag moves nothing (the program may still set the offset).
    void setScrollEnabled(bool on) { scrollEnabled_ = on; }
    bool isScrollEnabled() const { return scrollEnabled_; }

    static constexpr double kSettleSeconds = 0.3;

protected:
    // After every change of the offset, before the delegate hears of it.
    virtual void contentOffsetDidChange() {}

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointF clamped(QPointF offset) const;
    void moveTo(QPointF offset);
    void animateTo(QPointF target, bool deceleration);
    void focusChanged(QWidget* now);

    QWidget* content_;
    QWidget* border_ = nullptr;
    QSizeF contentSize_;
    QPointF offset_;
    bool paging_ = false;
    bool alwaysBounceHorizontal_ = false;
    bool keepFocused_ = false;
    bool dragging_ = false;
    bool scrollEnabled_ = true;
    QPointF dragStartOffset_;
    QPointF dragStartPoint_;
    ScrollViewDelegate* delegate_ = nullptr;
    QMetaObject::Connection focusConnection_;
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
