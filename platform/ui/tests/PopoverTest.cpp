// The popover's look (fills and arrow: the global one, or the popover's own), its anchors (a rectangle of a view, a bar
// button's view), its layout margins, and which events a touch outside and a dismissal in
// code send.
#include "platform/ui/Popover.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Theme.h"

#include "UITestSupport.h"

#include <QLabel>

#include <string>
#include <vector>

namespace platform::ui {
namespace {

// Records the delegate calls in the order they arrive. `allow` is the answer given when the
// popover asks whether it may close.
class Events : public PopoverControllerDelegate {
public:
    bool allow = true;
    std::vector<std::string> heard;
    QPoint touchedAt;
    bool popoverControllerShouldDismissPopover(PopoverController*) override {
        heard.push_back("should");
        return allow;
    }
    void popoverControllerTouchOutside(PopoverController*, QPoint at) override {
        heard.push_back("touch");
        touchedAt = at;
    }
    void popoverControllerDidDismissPopover(PopoverController*) override { heard.push_back("did"); }
};

class PopoverTest : public uitest::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        // The popover look is global to the process, so it is kept here and put back in TearDown;
        // otherwise the look set by one test would colour the next.
        saved_ = Theme::current().popover;
    }
    void TearDown() override {
        Theme::setPopoverAppearance(saved_);
        UITest::TearDown();
    }
    static std::shared_ptr<ViewController> content() {
        auto controller = std::make_shared<ViewController>();
        controller->setView(new QLabel(QStringLiteral("content")));
        return controller;
    }
    // Paints both fills and both strokes in one colour, so a pixel sampled near the edge reads the
    // same whether it falls on border or fill. It starts from the current look, leaving the other
    // fields as they are.
    static void look(QColor fill, int arrowHeight, int arrowBase) {
        Theme::Popover p = Theme::current().popover;
        p.fillTop = p.fillBottom = p.outerStroke = p.innerStroke = fill;
        p.arrowHeight = arrowHeight;
        p.arrowBase = arrowBase;
        Theme::setPopoverAppearance(p);
    }

    Theme::Popover saved_;
};

TEST_F(PopoverTest, ArrowSizeAndFillComeFromTheGlobalLookAtPresentation) {
    Window& window = makeWindow({320, 568});
    auto* anchor = new QWidget(&window);
    // The anchor's top edge is at y = 500 and its centre at x = 160; the expectations below are
    // worked out from these two numbers.
    anchor->setGeometry(140, 500, 40, 30);
    anchor->show();
    settle();

    struct Case {
        const char* name;
        int height, base;
    };
    for (const Case& c : {Case{"hint arrow", 13, 25}, Case{"no arrow", 0, 0}}) {
        SCOPED_TRACE(c.name);
        // Must come before the presentation, since that is when the popover takes the global look.
        look(Qt::white, c.height, c.base);
        PopoverController popover(content());
        popover.setContentSize({260, 60});
        popover.presentFromRect(anchor->rect(), *anchor, ArrowDirection::Down, true);
        ASSERT_TRUE(popover.isPopoverVisible());
        const QRect bubble = popover.bubble()->geometry();
        // The arrow adds to the content height: 60 + 13 = 73 with the hint arrow, and plain 60
        // without one.
        EXPECT_EQ(bubble.size(), QSize(260, 60 + c.height));
        // QRect::bottom() is the last row inside the rectangle, so the edge is one further: a
        // bubble 73 high covers rows 427 to 499 and touches 500.
        EXPECT_EQ(bubble.bottom() + 1, 500) << "the arrow's tip (or the bubble) touches the anchor's top";
        const QImage shot = screenshot(window, std::string("popover-") + (c.height ? "arrow" : "flat"));
        if (c.height > 0) {
            // Inside the arrow, just above its tip, and beside the arrow's base, outside it.
            EXPECT_EQ(shot.pixel(160, 497), qRgb(255, 255, 255));
            // Half the arrow's base is 12.5 pixels, so a point 20 pixels to the side of the tip
            // lies outside the arrow at any height.
            EXPECT_NE(shot.pixel(160 - 20, 497), qRgb(255, 255, 255));
        }
        // The arrow points down, so the top left corner belongs to the body in both cases.
        EXPECT_EQ(shot.pixel(bubble.left() + 3, bubble.top() + 3), qRgb(255, 255, 255)) << "the white fill";
        popover.dismissAnimated(false);
    }
}

// A look given to one popover is that popover's alone: it leaves the global look as it was, so a
// popover presented later by another owner draws as before; and a shown popover keeps the look it
// was presented with, whatever is set after.
TEST_F(PopoverTest, APopoversOwnLookReachesNoOtherPopover) {
    Window& window = makeWindow({320, 568});
    auto* anchor = new QWidget(&window);
    anchor->setGeometry(140, 500, 40, 30);
    anchor->show();
    settle();
    const QColor dark(0x47, 0x47, 0x47);
    look(dark, 12, 24);
    const Theme::Popover global = Theme::current().popover;
    // Samples the same corner point for each popover. These popovers are presented with a downward
    // arrow, so the point is in the body and shows the fill.
    auto fillOf = [&](PopoverController& popover, const char* name) {
        const QRect bubble = popover.bubble()->geometry();
        const QImage shot = screenshot(window, name);
        return QColor(shot.pixel(bubble.left() + 3, bubble.top() + 3));
    };

    // Starts as a copy of the global look and changes only colours and arrow, so a difference seen
    // below comes from these fields.
    Theme::Popover white = global;
    white.fillTop = white.fillBottom = white.outerStroke = white.innerStroke = Qt::white;
    white.arrowHeight = 0;
    white.arrowBase = 0;
    PopoverController first(content());
    // Set before presenting, because a shown popover keeps the look it had at that moment.
    first.setAppearance(white);
    first.setContentSize({260, 60});
    first.presentFromRect(anchor->rect(), *anchor, ArrowDirection::Down, true);
    EXPECT_EQ(first.bubble()->geometry().height(), 60) << "its own arrow: none";
    EXPECT_EQ(fillOf(first, "popover-own-look"), QColor(Qt::white));
    EXPECT_EQ(Theme::current().popover.fillTop, dark) << "the global look is untouched";
    EXPECT_EQ(Theme::current().popover.arrowHeight, 12);
    first.dismissAnimated(false);

    PopoverController second(content());
    second.setContentSize({260, 60});
    second.presentFromRect(anchor->rect(), *anchor, ArrowDirection::Down, true);
    // 72 here against 60 for the first popover: the second one took the global arrow height of 12,
    // not the zero given to its predecessor.
    EXPECT_EQ(second.bubble()->geometry().height(), 60 + 12) << "the global arrow";
    EXPECT_EQ(fillOf(second, "popover-global-look-after-own"), dark);

    // Shown, it keeps the look it was presented with.
    look(Qt::white, 0, 0);
    // Forces a repaint after the global look has turned white. Without it, old pixels could still
    // look dark even if painting read the global look each time.
    second.bubble()->update();
    settle();
    EXPECT_EQ(fillOf(second, "popover-kept-look"), dark);
    second.dismissAnimated(false);
}

TEST_F(PopoverTest, MarginsKeepTheBubbleFromTheWindowEdges) {
    Window& window = makeWindow({320, 568});
    auto* anchor = new QWidget(&window);
    anchor->setGeometry(290, 2, 28, 28);  // in the top right corner
    settle();
    // With no arrow the bubble's geometry equals the content size, which keeps the margin
    // arithmetic plain.
    look(Qt::white, 0, 0);
    PopoverController popover(content());
    popover.setContentSize({200, 300});
    // QMargins takes left, top, right, bottom, so only the top margin is 44.
    popover.setPopoverLayoutMargins(QMargins(15, 44, 15, 15));
    popover.presentFromRect(anchor->rect(), *anchor, ArrowDirection::Up, false);
    const QRect bubble = popover.bubble()->geometry();
    // QRect::right() is the last column inside, here 304. A bubble 200 wide centred on the anchor
    // at x = 304 would reach past the window, so it has to move left until it covers 105 to 304.
    EXPECT_EQ(bubble.right(), 320 - 15 - 1);
    // The anchor ends at y = 30, so hanging directly below it would break the top margin; the
    // margin wins over touching the anchor.
    EXPECT_EQ(bubble.top(), 44);

    popover.setContentSize({400, 600});  // larger than the room: kept at the top left margins
    // The room is 320 - 30 = 290 by 568 - 59 = 509, so 400 x 600 fits neither way. The popover was
    // not dismissed in between, so this also covers presenting it a second time with a new size.
    popover.presentFromRect(anchor->rect(), *anchor, ArrowDirection::Up, false);
    EXPECT_EQ(popover.bubble()->geometry().topLeft(), QPoint(15, 44));
}

TEST_F(PopoverTest, HangsFromARightBarButtonItem) {
    Window& window = makeWindow({320, 568});
    auto screen = std::make_shared<ViewController>();
    screen->navigationItem().rightBarButtonItems = {BarButtonItem{QStringLiteral("List"), {}}};
    auto nav = std::make_shared<NavigationController>(screen);
    window.setRootViewController(nav);
    settle();
    QWidget* item = nav->rightBarButtonItemView(0);
    ASSERT_NE(item, nullptr);
    // One button was set, so index 1 is past the end and gives null rather than a neighbouring
    // view.
    EXPECT_EQ(nav->rightBarButtonItemView(1), nullptr);
    look(Qt::white, 0, 0);
    PopoverController popover(content());
    popover.setContentSize({100, 100});
    popover.presentFromBarButtonItem(*item, ArrowDirection::Up, false);
    // The item lies deep inside the navigation bar, so its rectangle is mapped to window
    // coordinates before it is compared. The comparison relies on the bubble's parent starting at
    // the window's origin.
    const QRect anchor(item->mapTo(item->window(), QPoint(0, 0)), item->size());
    EXPECT_EQ(popover.bubble()->geometry().top(), anchor.bottom() + 1) << "right below the item";
    EXPECT_EQ(popover.arrowDirection(), ArrowDirection::Up);
    popover.dismissAnimated(false);
}

TEST_F(PopoverTest, TouchOutsideAsksThenReportsTheTouchAndTheDismissalWhileCodeReportsNothing) {
    Window& window = makeWindow({320, 568});
    auto* anchor = new QWidget(&window);
    anchor->setGeometry(100, 100, 40, 30);
    settle();
    Events events;
    PopoverController popover(content());
    popover.setDelegate(&events);
    popover.setContentSize({120, 80});

    popover.presentFromRect(anchor->rect(), *anchor, ArrowDirection::Any, false);
    events.allow = false;
    // The bubble's parent is the widget that receives touches outside the popover, so clicking it
    // stands for such a touch.
    QWidget* shield = popover.bubble()->parentWidget();
    click(*shield, {10, 500});
    // A refusal ends the sequence after the question: neither the touch nor a dismissal is
    // reported.
    EXPECT_EQ(events.heard, std::vector<std::string>{"should"});
    EXPECT_TRUE(popover.isPopoverVisible()) << "the delegate said no";

    events.allow = true;
    events.heard.clear();
    // Worked out before the click, because the shield cannot be asked for its position once the
    // popover has gone.
    const QPoint inWindow = shield->mapTo(shield->window(), QPoint(10, 500));
    click(*shield, {10, 500});  // the shield goes with the popover
    // The order matters: first the question, then where the touch was, and last that the popover
    // is gone.
    EXPECT_EQ(events.heard, (std::vector<std::string>{"should", "touch", "did"}));
    EXPECT_EQ(events.touchedAt, inWindow);
    EXPECT_FALSE(popover.isPopoverVisible());

    events.heard.clear();
    popover.presentFromRect(anchor->rect(), *anchor, ArrowDirection::Any, false);
    // Dismissed with animation, then settled, so an event sent only at the end of the animation
    // would also be caught.
    popover.dismissAnimated(true);
    settle();
    EXPECT_TRUE(events.heard.empty()) << "a dismissal in code tells nobody";
}

}  // namespace
}  // namespace platform::ui
