// A popover: a controller's view in a bubble with an arrow, anchored to a rectangle of a view
// or to a bar button's view, at a content size, kept within the window's layout margins. Its
// look (fills, strokes, arrow size) is the one its owner gave it, else the theme's
// (Theme::current().popover); either is taken when it is presented and kept while it shows, so
// one screen's look never reaches another screen's popover. A touch outside the bubble asks the delegate whether to close; when it may,
// the popover closes, then tells the delegate of the touch (with its point in the window) and
// that it closed, each once. The touch itself is swallowed: a screen that wants the touched
// control to act replays it from the touch-outside event. Closing it in code tells nobody.
//
// Ownership: the popover keeps its content controller; its widgets live on the anchor's window
// until it closes. Main thread only.
#pragma once

#include "platform/ui/Theme.h"
#include "platform/ui/ViewController.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace platform::ui {

class PopoverController;

class PopoverControllerDelegate {
public:
    virtual ~PopoverControllerDelegate() = default;
    virtual bool popoverControllerShouldDismissPopover(PopoverController* /*popover*/) { return true; }
    // Raised once the popover has begun closing for a touch outside it, before the did-dismiss
    // event; `windowPoint` is where the touch landed, in the window's coordinates.
    virtual void popoverControllerTouchOutside(PopoverController* /*popover*/, QPoint /*windowPoint*/) {}
    virtual void popoverControllerDidDismissPopover(PopoverController* /*popover*/) {}
};

enum class ArrowDirection { Up, Down, Left, Right, Any };

class PopoverController {
public:
    explicit PopoverController(std::shared_ptr<ViewController> content);
    ~PopoverController();
    PopoverController(const PopoverController&) = delete;
    PopoverController& operator=(const PopoverController&) = delete;

    ViewController* contentViewController() const { return content_.get(); }
    void setContentSize(QSize size) { contentSize_ = size; }
    QSize contentSize() const { return contentSize_; }
    void setDelegate(PopoverControllerDelegate* delegate) { delegate_ = delegate; }
    // This popover's own look, from its next presentation on.
    void setAppearance(const Theme::Popover& look) { look_ = look; }
    // The look it is presented with: its own, else the theme's.
    Theme::Popover appearance() const { return look_.value_or(Theme::current().popover); }

    // Shows the bubble next to `rect` (in `view`'s coordinates), its arrow pointing at it.
    void presentFromRect(QRect rect, QWidget& view, ArrowDirection direction, bool animated);
    // The same from the whole of a bar button's view (a bar item, or a custom view in a bar).
    void presentFromBarButtonItem(QWidget& itemView, ArrowDirection direction, bool animated);
    // The least distance between the bubble and the window's edges (none unless set).
    void setPopoverLayoutMargins(QMargins margins) { margins_ = margins; }
    QMargins popoverLayoutMargins() const { return margins_; }
    void dismissAnimated(bool animated);
    bool isPopoverVisible() const { return shield_ != nullptr; }
    // The bubble (content plus arrow), while shown.
    QWidget* bubble() const { return bubble_; }
    ArrowDirection arrowDirection() const { return arrow_; }

    // The arrow height of the default look.
    static constexpr int kArrowSize = 12;

private:
    friend class PopoverShield;
    void outsideTouch(QPoint windowPoint);
    // Escape: closes as a touch outside does (when the delegate lets it), without a touch to
    // replay.
    void escapeKey();
    void close();

    std::shared_ptr<ViewController> content_;
    QSize contentSize_{320, 216};
    PopoverControllerDelegate* delegate_ = nullptr;
    QPointer<QWidget> shield_;
    QPointer<QWidget> bubble_;
    ArrowDirection arrow_ = ArrowDirection::Any;
    QMargins margins_;
    std::optional<Theme::Popover> look_;
};

}  // namespace platform::ui
