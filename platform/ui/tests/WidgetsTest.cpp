/*
 * Drives the toolkit's widgets as a user would and checks what they report, hold and draw. A test
 * builds its widgets, sends clicks or drags, lets time pass with advance() so that animations move
 * on, and then reads widget state, a recording delegate or the pixels of a grabbed picture. The
 * small delegates and data sources are plain recorders or fixed answers and live on the test's
 * stack. Most waits are tied to the widgets' own constants, such as ScrollView::kSettleSeconds, so
 * a changed duration carries over to the tests. The banner test also counts on the automatic
 * duration of 4 s.
 */
#include "platform/ui/Widgets.h"

#include "TextLegibility.h"
#include "UITestSupport.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Images.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Theme.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

using namespace platform::ui;
using uitest::UITest;

class WidgetsTest : public UITest {};

// One colour throughout, so scaling cannot change it and reading any one pixel is enough.
// Format_RGB32 reads back with full alpha, which is what qRgb() gives, so the two compare equal.
QImage solid(QColor c) {
    QImage i(4, 4, QImage::Format_RGB32);
    i.fill(c);
    return i;
}

// A widget filled with pure blue, to show through whatever is laid over it.
void paintBlue(QWidget& widget, QSize size) {
    // The colour is pure blue because the pictures laid over it are told apart by their red and
    // green parts.
    widget.resize(size);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0, 0, 255));
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

// Overrides the one callback it counts. Whether the popover may close is left to the base class's
// answer, and the test below needs that answer to be yes.
class CountingPopoverDelegate : public PopoverControllerDelegate {
public:
    int dismissed = 0;
    void popoverControllerDidDismissPopover(PopoverController*) override { ++dismissed; }
};

TEST_F(WidgetsTest, PopoverClosedByATouchOutsideTellsItsDelegateOnce) {
    Window& window = makeWindow({768, 1024});
    auto content = std::make_shared<ViewController>();
    PopoverController popover(content);
    CountingPopoverDelegate delegate;
    popover.setDelegate(&delegate);
    popover.setContentSize({300, 200});
    // The anchor's lower edge is at 100 + 30 = 130 in a window 1024 tall, so content 200 high fits
    // beneath it. The arrow then points up at the anchor and the bubble starts at 130 or lower.
    popover.presentFromRect(QRect(100, 100, 40, 30), window, ArrowDirection::Any, false);
    ASSERT_TRUE(popover.isPopoverVisible());
    QWidget* bubble = popover.bubble();
    ASSERT_NE(bubble, nullptr);
    EXPECT_EQ(popover.arrowDirection(), ArrowDirection::Up);  // room below the anchor
    EXPECT_GE(bubble->geometry().top(), 130);
    EXPECT_EQ(content->view()->size(), QSize(300, 200));

    click(*content->view());  // inside: stays
    EXPECT_TRUE(popover.isPopoverVisible());
    EXPECT_EQ(delegate.dismissed, 0);

    // The bubble's parent is the widget that receives touches beside the bubble, so a click sent
    // to it stands for a touch outside.
    QWidget* shield = bubble->parentWidget();
    click(*shield, QPoint(700, 900));
    EXPECT_FALSE(popover.isPopoverVisible());
    EXPECT_EQ(delegate.dismissed, 1);
    // Closing takes the content's view out of the bubble and leaves it without a parent. The
    // shared content survives and is presented again below.
    EXPECT_EQ(content->view()->parentWidget(), nullptr);

    // This anchor ends at 930, which leaves 94 points to the window's lower edge, too few for
    // content 200 high. The bubble goes above and the arrow points down.
    popover.presentFromRect(QRect(100, 900, 40, 30), window, ArrowDirection::Any, false);
    EXPECT_EQ(popover.arrowDirection(), ArrowDirection::Down);  // no room below
    popover.dismissAnimated(false);                             // closed in code: the delegate hears nothing
    EXPECT_EQ(delegate.dismissed, 1);
}

// Gives the same rows whatever component is asked for. The picker does not watch the list, so a
// change to it shows after reloadAllComponents().
class Rows : public PickerDataSource {
public:
    QStringList rows;
    int numberOfRows(Picker*, int) override { return static_cast<int>(rows.size()); }
    // value() answers an empty string for a row outside the list, where operator[] would be an
    // error.
    QString titleForRow(Picker*, int row, int) override { return rows.value(row); }
};

TEST_F(WidgetsTest, PickerSelectsRowsAndAnEmptyOneAnswersMinusOne) {
    Picker picker;
    Rows rows;
    picker.setDataSource(&rows);
    picker.reloadAllComponents();
    // With no rows there is nothing selected, and -1 says so. Row 0 would be wrong here, as it
    // names a row that does not exist.
    EXPECT_EQ(picker.selectedRowInComponent(0), -1);
    picker.selectRow(0, 0, true);  // no row to select
    EXPECT_EQ(picker.selectedRowInComponent(0), -1);

    rows.rows = {"a", "b", "c"};
    picker.reloadAllComponents();
    // The first reload that finds rows moves the selection from -1 to row 0 without a call to
    // selectRow().
    EXPECT_EQ(picker.selectedRowInComponent(0), 0);
    picker.selectRow(2, 0, true);
    EXPECT_EQ(picker.selectedRowInComponent(0), 2);
    // Both bad rows are ignored, not clamped: clamping would turn 7 into 2 and then -1 into 0, and
    // the selection checked below would be 0.
    picker.selectRow(7, 0, true);  // out of range: kept
    picker.selectRow(-1, 0, true);
    EXPECT_EQ(picker.selectedRowInComponent(0), 2);
    // The picker has one component here, so component 1 has no selection and also answers -1.
    EXPECT_EQ(picker.selectedRowInComponent(1), -1);
    EXPECT_EQ(picker.item(1)->text(), QStringLiteral("b"));
}

// Records the popover's events in order, and may refuse to close.
class PopoverEventLog : public PopoverControllerDelegate {
public:
    // One list for all callbacks, so comparing it checks their order as well as their number.
    std::vector<std::string> events;
    std::vector<QPoint> points;
    bool mayDismiss = true;
    PopoverController* popover = nullptr;
    // Starts as true so that finding it false proves that the callback ran and that the popover
    // already counted as closed by then.
    bool shownDuringTouchOutside = true;
    // The question is logged before it is answered, so a refused dismissal still leaves a "should"
    // behind.
    bool popoverControllerShouldDismissPopover(PopoverController*) override {
        events.push_back("should");
        return mayDismiss;
    }
    void popoverControllerTouchOutside(PopoverController* p, QPoint windowPoint) override {
        events.push_back("outside");
        points.push_back(windowPoint);
        shownDuringTouchOutside = p->isPopoverVisible();
    }
    void popoverControllerDidDismissPopover(PopoverController*) override { events.push_back("did"); }
};

// The anchor is given in the panel's coordinates, where (10, 10) is (210, 310) in the window. The
// touch must still be reported in the window's coordinates: (650, 50) taken relative to the panel
// would come out as (450, -250).
TEST_F(WidgetsTest, PopoverTouchOutsideCarriesItsWindowPointBeforeTheDismissal) {
    Window& window = makeWindow({768, 1024});
    QWidget panel(&window);  // the anchor sits in a view away from the window's origin
    panel.setGeometry(200, 300, 300, 300);
    panel.show();
    auto content = std::make_shared<ViewController>();
    PopoverController popover(content);
    PopoverEventLog log;
    popover.setDelegate(&log);
    popover.setContentSize({200, 150});

    log.mayDismiss = false;
    popover.presentFromRect(QRect(10, 10, 40, 30), panel, ArrowDirection::Any, false);
    // The pointer is used for the second click as well. That holds because the first dismissal is
    // refused and the popover stays open with the same widgets.
    QWidget* shield = popover.bubble()->parentWidget();
    click(*shield, QPoint(700, 900));
    EXPECT_TRUE(popover.isPopoverVisible());  // refused: stays, and nothing else is said
    EXPECT_EQ(log.events, std::vector<std::string>{"should"});

    log.mayDismiss = true;
    log.events.clear();
    click(*shield, QPoint(650, 50));
    EXPECT_FALSE(popover.isPopoverVisible());
    EXPECT_EQ(log.events, (std::vector<std::string>{"should", "outside", "did"}));
    EXPECT_EQ(log.points, std::vector<QPoint>{QPoint(650, 50)});
    EXPECT_FALSE(log.shownDuringTouchOutside);  // already closing
}

// The files are seq_00000, seq_00001 and seq_00003, numbers padded to five digits, plus seq_b_1
// without padding.
TEST_F(WidgetsTest, ImageSequencesAreNamedByNumberAndPlayInOrder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::white};
    for (int i = 0; i < 4; ++i) {
        if (i == 2)
            continue;  // a gap: a missing frame is left out, not drawn blank
        ASSERT_TRUE(solid(colours[i]).save(dir.path() + QStringLiteral("/seq_%1.png").arg(i, 5, 10, QLatin1Char('0'))));
    }
    ASSERT_TRUE(solid(Qt::black).save(dir.path() + QStringLiteral("/seq_b_1.png")));
    images::addSearchFolder(dir.path());

    // Both ends of the range count: 0 to 3 asks for four numbers, and with 2 missing three frames
    // come back. Frame 3 being found is what shows that the last number is included.
    const std::vector<QImage> frames = images::imageSequenceNamed(QStringLiteral("seq_%1.png"), 0, 3, 5);
    // An ASSERT, because the lines after it index the frames and would read past the end of a
    // shorter list.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(frames[1].pixel(0, 0), qRgb(0, 255, 0));
    EXPECT_EQ(frames[2].pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(images::imageSequenceNamed(QStringLiteral("seq_b_%1.png"), 1, 1).size(), 1u);  // no padding
    // A first number above the last gives an empty sequence; the range is not walked backwards.
    EXPECT_TRUE(images::imageSequenceNamed(QStringLiteral("seq_%1.png"), 3, 2, 5).empty());

    ImageView view;  // three frames over 0.75 s: a quarter second each
    view.setAnimationImages(frames);
    view.setAnimationDuration(Seconds(0.75));
    view.startAnimating();
    // The samples fall at 0.1, 0.35 and 0.6 s, each 0.1 s into its quarter-second frame, so small
    // timing differences cannot tip one over a frame's edge.
    advance(0.1);
    EXPECT_EQ(view.currentImage().pixel(0, 0), qRgb(255, 0, 0));
    advance(0.25);
    EXPECT_EQ(view.currentImage().pixel(0, 0), qRgb(0, 255, 0));
    advance(0.25);
    EXPECT_EQ(view.currentImage().pixel(0, 0), qRgb(255, 255, 255));
}

// No duration is set, so the default cycle of one second is tested: three frames of a third of a
// second each.
TEST_F(WidgetsTest, AnimatedPictureCyclesOnceASecondAndAStillPictureStopsIt) {
    ImageView view;
    const std::vector<QImage> frames = {solid(Qt::red), solid(Qt::green), solid(Qt::blue)};
    view.setAnimationImages(frames);
    view.startAnimating();
    ASSERT_TRUE(view.isAnimating());
    struct Step {
        double advance;
        QRgb colour;
    };
    // The steps add up to 0.1, 0.4, 0.7 and 1.05 s. The first three fall in frames 0, 1 and 2, and
    // the last is past the full second and shows frame 0 again.
    const Step steps[] = {
        {0.1, qRgb(255, 0, 0)}, {0.3, qRgb(0, 255, 0)}, {0.3, qRgb(0, 0, 255)}, {0.35, qRgb(255, 0, 0)}};
    for (const Step& s : steps) {
        advance(s.advance);
        EXPECT_EQ(view.currentImage().pixel(0, 0), s.colour);
    }
    view.setImage(solid(Qt::white));
    EXPECT_FALSE(view.isAnimating());
    // Half a second is longer than one frame of the old cycle, so an animation still running would
    // have replaced the white picture by now.
    advance(0.5);
    EXPECT_EQ(view.currentImage().pixel(0, 0), qRgb(255, 255, 255));
}

// What the view draws is always the picture it holds now, scaled to its size now: a still
// picture replaced, the view resized, an animation's frames, a picture with transparency.
TEST_F(WidgetsTest, PictureDrawnFollowsEveryChangeOfPictureSizeAndFrame) {
    QWidget parent;
    paintBlue(parent, {200, 200});
    ImageView view(&parent);
    view.setGeometry(0, 0, 40, 30);
    // Grabs the parent, not the view, so the pixel is the end result with the view laid over the
    // blue. Each call paints anew, which lets it follow the changes made between calls.
    const auto shown = [&](QPoint at) { return parent.grab().toImage().pixel(at); };
    view.setImage(solid(Qt::red));
    // A view of 40 x 30 covers x 0 to 39 and y 0 to 29. This is its last pixel, and (40, 30) on
    // the next line is the first one outside.
    EXPECT_EQ(shown({39, 29}), qRgb(255, 0, 0));
    EXPECT_EQ(shown({40, 30}), qRgb(0, 0, 255));
    view.setImage(solid(Qt::green));
    EXPECT_EQ(shown({20, 15}), qRgb(0, 255, 0));
    view.resize(100, 80);
    EXPECT_EQ(shown({99, 79}), qRgb(0, 255, 0));
    // A picture at the view's size is drawn as it is, pixel for pixel.
    QImage checks(100, 80, QImage::Format_RGB32);
    // Neighbouring pixels alternate between black and white, so any scaling or smoothing would mix
    // them to grey. At (10, 10) the sum is even and gives black, at (11, 10) odd and white.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x)
            checks.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    view.setImage(checks);
    EXPECT_EQ(shown({10, 10}), qRgb(0, 0, 0));
    EXPECT_EQ(shown({11, 10}), qRgb(255, 255, 255));
    // Half transparent: the parent shows through, blended.
    QImage veil(4, 4, QImage::Format_ARGB32);
    // Alpha 128 of 255 keeps about half of the red, 128, and lets 255 - 128 = 127 of the blue
    // through. The checks allow 2 either way for rounding.
    veil.fill(QColor(255, 0, 0, 128));
    view.setImage(veil);
    const QRgb blended = shown({50, 40});
    EXPECT_NEAR(qRed(blended), 128, 2);
    EXPECT_NEAR(qBlue(blended), 127, 2);
    // Each frame of an animation, again and again: the frames drawn before are not mixed up.
    view.setAnimationImages({solid(Qt::red), solid(Qt::green), solid(Qt::white)});
    view.setAnimationDuration(Seconds(0.75));
    view.startAnimating();
    advance(0.1);
    // Four colours for three frames: the samples are at 0.1, 0.35, 0.6 and 0.85 s, and the last is
    // 0.1 s into the second round. Red must then be drawn again, not the white before it.
    for (const QRgb colour : {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(255, 255, 255), qRgb(255, 0, 0)}) {
        EXPECT_EQ(view.currentImage().pixel(0, 0), colour);
        EXPECT_EQ(shown({50, 40}), colour);
        advance(0.25);
    }
}

// Keeps the horizontal offset alone, so in a view that scrolls vertically just the two counters
// tell anything. A drag that settles and a scroll asked for by code end in different callbacks and
// are counted apart.
class OffsetLog : public ScrollViewDelegate {
public:
    std::vector<double> offsets;
    int decelerations = 0;
    int animationsEnded = 0;
    void scrollViewDidScroll(ScrollView* v) override { offsets.push_back(v->contentOffset().x()); }
    void scrollViewDidEndDecelerating(ScrollView*) override { ++decelerations; }
    void scrollViewDidEndScrollingAnimation(ScrollView*) override { ++animationsEnded; }
};

// A view 100 wide on content 300 wide has pages at offsets 0, 100 and 200, and 200 is the furthest
// it can rest.
TEST_F(WidgetsTest, PagedScrollViewReportsEveryMoveLetsADragGoPastTheEndAndSettlesOnAPage) {
    ScrollView scroll;
    scroll.resize(100, 50);
    scroll.setContentSize({300, 50});
    scroll.setPagingEnabled(true);
    OffsetLog log;
    scroll.setDelegate(&log);

    // Sixty points in three moves is 20 a move, and each must be reported as it happens, not just
    // the final offset.
    drag(scroll, {90, 25}, {30, 25}, 3);  // 60 points left: to offset 60
    EXPECT_EQ(log.offsets, (std::vector<double>{20, 40, 60}));
    advance(ScrollView::kSettleSeconds);
    // Offset 60 is 40 away from page 1 and 60 away from page 0.
    EXPECT_EQ(scroll.contentOffset().x(), 100);  // nearer to page 1
    EXPECT_EQ(log.decelerations, 1);
    EXPECT_EQ(scroll.contentView()->x(), -100);

    scroll.setContentOffset({200, 0});
    // Cleared after the jump to 200, so that whatever the jump reported is not mixed with the
    // drag's moves.
    log.offsets.clear();
    drag(scroll, {90, 25}, {10, 25}, 2);  // 80 points past the last page
    // While the finger is down the offset follows it one to one, 200 + 80 = 280, though 200 is the
    // limit. The limit is applied when the view settles.
    EXPECT_EQ(log.offsets.back(), 280);
    advance(ScrollView::kSettleSeconds);
    EXPECT_EQ(scroll.contentOffset().x(), 200);

    scroll.scrollRectToVisible(QRectF(0, 0, 10, 10), true);
    advance(ScrollView::kSettleSeconds);
    EXPECT_EQ(scroll.contentOffset().x(), 0);
    // The count covers the whole test, so 1 also shows that the two page settlings before were not
    // reported as scrolling animations.
    EXPECT_EQ(log.animationsEnded, 1);
}

// A press lands on a child of the content (a camera's tile), and while the finger moves the child
// changes under it: hidden, destroyed, or replaced by another (a tile showing a new status). The
// drag still belongs to the scroll view: every move moves the content and the release settles it
// on a page.
TEST_F(WidgetsTest, PagedScrollViewSettlesWhenThePressedChildChangesMidDrag) {
    // A plain QWidget ignores mouse presses and they pass to its parent, while a QPushButton
    // accepts them. The last case therefore puts a child under the finger that would take the
    // mouse for itself.
    enum class Change { kHidden, kDestroyed, kReplaced, kReplacedTakingPresses };
    for (Change change : {Change::kHidden, Change::kDestroyed, Change::kReplaced, Change::kReplacedTakingPresses}) {
        SCOPED_TRACE(static_cast<int>(change));
        Window& window = makeWindow({320, 200});
        ScrollView scroll(&window);
        scroll.setGeometry(0, 0, 300, 200);
        scroll.setContentSize({900, 200});
        scroll.setPagingEnabled(true);
        scroll.show();
        auto* tile = new QWidget(scroll.contentView());
        tile->setGeometry(0, 0, 300, 200);
        tile->show();
        settle();
        // Events go to the native window and not to a widget, so Qt itself picks the receiver and
        // keeps track of the pressed child. That bookkeeping is what the child's change upsets.
        QWindow* w = window.windowHandle();
        ASSERT_NE(w, nullptr);
        pressIn(w, {250, 100});
        moveIn(w, {220, 100});
        moveIn(w, {190, 100});
        // The drag must be under way before the child changes: 250 - 190 = 60 points so far.
        EXPECT_EQ(scroll.contentOffset().x(), 60);
        switch (change) {
        case Change::kHidden:
            tile->hide();
            break;
        case Change::kDestroyed:
            delete tile;
            break;
        case Change::kReplaced:
        case Change::kReplacedTakingPresses: {
            delete tile;
            QWidget* next =
                change == Change::kReplaced ? new QWidget(scroll.contentView()) : new QPushButton(scroll.contentView());
            next->setGeometry(0, 0, 300, 200);
            next->show();
            break;
        }
        }
        // Lets the events caused by the change be handled before the finger moves on.
        settle();
        moveIn(w, {160, 100});
        moveIn(w, {100, 100});
        // Measured from the press and not from the change: 250 - 100 = 150. A drag begun anew
        // after the change would have lost the first 60 points.
        EXPECT_EQ(scroll.contentOffset().x(), 150);
        releaseIn(w, {100, 100});
        advance(ScrollView::kSettleSeconds);
        // At 150 of a page width of 300 the view is exactly halfway, and halfway goes on to the
        // next page.
        EXPECT_EQ(scroll.contentOffset().x(), 300) << "settled on the next page";
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr) << "the mouse is free again";
    }
}

// Hidden together with the child the press landed on (the screen going away), the view does not
// keep the mouse for itself.
TEST_F(WidgetsTest, ScrollViewHiddenWithItsPressedChildHoldsNoMouse) {
    // All widgets here are on the stack, each declared after its parent. They are destroyed in
    // reverse order, so a child leaves its parent before the parent would delete it.
    Window& window = makeWindow({320, 200});
    QWidget screen(&window);
    screen.setGeometry(0, 0, 320, 200);
    ScrollView scroll(&screen);
    scroll.setGeometry(0, 0, 300, 200);
    scroll.setContentSize({900, 200});
    scroll.setPagingEnabled(true);
    QWidget tile(scroll.contentView());
    tile.setGeometry(0, 0, 300, 200);
    screen.show();
    settle();
    QWindow* w = window.windowHandle();
    ASSERT_NE(w, nullptr);
    pressIn(w, {250, 100});
    moveIn(w, {220, 100});
    // Makes sure that the view had taken over the drag before the screen goes, otherwise the
    // checks below would prove nothing.
    EXPECT_TRUE(scroll.isDragging());
    screen.hide();
    settle();
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    // The release arrives when nothing is left to receive it, and it must not make the view take
    // the mouse again.
    releaseIn(w, {220, 100});
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

// The log stands outside the inner block so that it outlives the view and can still be read, or
// wrongly called, after the deletion.
TEST_F(WidgetsTest, ScrollViewDestroyedMidScrollReportsNothing) {
    OffsetLog log;
    {
        auto* parent = new QWidget;
        auto* scroll = new ScrollView(parent);
        scroll->resize(100, 50);
        scroll->setContentSize({100, 500});
        scroll->setDelegate(&log);
        // The target lies at 400 to 410 while the view shows 0 to 50, so a real animation starts.
        scroll->scrollRectToVisible(QRectF(0, 400, 10, 10), true);
        advance(ScrollView::kSettleSeconds / 3);
        delete parent;  // the animation goes with it, still running
    }
    // Waits longer than the animation had left, so one that had survived its view would end in
    // this time and show up in the log.
    advance(ScrollView::kSettleSeconds);
    EXPECT_EQ(log.animationsEnded, 0);
    EXPECT_EQ(log.decelerations, 0);
}

TEST_F(WidgetsTest, ScrollViewKeepsTheFocusedFieldInView) {
    Window& window = makeWindow();
    ScrollView scroll(&window);
    scroll.setGeometry(0, 0, 320, 200);
    scroll.setContentSize({320, 600});
    scroll.setKeepsFocusedFieldVisible(true);
    QLineEdit low(scroll.contentView());
    low.setGeometry(10, 500, 200, 30);
    scroll.show();
    // Qt gives the keyboard focus to a widget only in the active window. Without this line
    // setFocus() would merely be remembered and the view would not scroll.
    QApplication::setActiveWindow(&window);
    low.setFocus();
    advance(ScrollView::kSettleSeconds);
    // The field ends at 500 + 30 = 530 and the view is 200 high, so 330 is the least offset that
    // shows the whole field.
    EXPECT_EQ(scroll.contentOffset().y(), 330);
}

// setTitle() without a state sets the normal title, which stands in for each state without one.
// Highlighted was given none here and so answers "Sign up".
TEST_F(WidgetsTest, ButtonShowsTheTitleOfItsStateOrElseTheNormalOne) {
    Button button;
    button.setTitle(QStringLiteral("Sign up"));
    button.setTitle(QStringLiteral("Wait"), ControlState::Disabled);
    EXPECT_EQ(button.text(), QStringLiteral("Sign up"));
    button.setEnabled(false);
    EXPECT_EQ(button.text(), QStringLiteral("Wait"));
    button.setEnabled(true);
    EXPECT_EQ(button.text(), QStringLiteral("Sign up"));
    EXPECT_EQ(button.titleForState(ControlState::Highlighted), QStringLiteral("Sign up"));
    button.setUnderlined(true);
    EXPECT_TRUE(button.font().underline());
}

TEST_F(WidgetsTest, TapRecognizerFiresOnATapNotOnADragNorWhenDisabled) {
    QWidget view;
    view.resize(100, 100);
    int taps = 0;
    auto* tap = new TapGestureRecognizer(view, [&] { ++taps; });
    click(view);
    EXPECT_EQ(taps, 1);
    drag(view, {10, 10}, {80, 80});
    EXPECT_EQ(taps, 1);
    tap->setEnabled(false);
    click(view);
    EXPECT_EQ(taps, 1);
}

// For a width of 200 the filter lets x from 50 to 150 through, both ends included.
TEST_F(WidgetsTest, TapRecognizerAsksItsFilterWhereThePressLands) {
    QWidget view;
    view.resize(200, 40);
    int taps = 0;
    auto* tap = new TapGestureRecognizer(view, [&] { ++taps; });
    // Only the middle half of the view, as a title region.
    tap->setShouldReceive(
        [](QPoint at, const QWidget& v) { return at.x() >= v.width() / 4 && at.x() <= v.width() * 3 / 4; });
    click(view, {40, 20});  // 20 %
    EXPECT_EQ(taps, 0);
    click(view, {100, 20});  // 50 %
    EXPECT_EQ(taps, 1);
    click(view, {150, 20});  // 75 %, the edge still counts
    EXPECT_EQ(taps, 2);
    click(view, {160, 20});
    EXPECT_EQ(taps, 2);
}

// The base has one flat colour, so blurring alone would leave the middle pixel as it is. A drop in
// brightness can then come only from the darkening.
TEST_F(WidgetsTest, BlurViewDarkensWhatLiesBeneath) {
    QWidget base;
    base.resize(100, 100);
    base.setAutoFillBackground(true);
    QPalette p;
    p.setColor(QPalette::Window, QColor(200, 180, 40));
    base.setPalette(p);
    const QRgb before = base.grab().toImage().pixel(50, 50);
    BlurView blur(&base);
    // The backdrop is taken before the blur view is shown, so the view is not part of its own
    // picture.
    blur.captureBackdrop(base, base.rect());
    blur.setGeometry(base.rect());
    blur.show();
    const QRgb after = base.grab().toImage().pixel(50, 50);
    EXPECT_LT(brightness(after), brightness(before) * 0.6);
    EXPECT_GT(brightness(after), 0);  // darkened, not blacked out
    EXPECT_FALSE(blur.backdrop().isNull());
}

// Pages count from 0, so of three pages 5 becomes 2 and -1 becomes 0. Taking pages away moves the
// current page as well: with one page left, page 2 becomes 0.
TEST_F(WidgetsTest, PageControlKeepsItsPageWithinThePages) {
    PageControl pages;
    pages.setNumberOfPages(3);
    pages.setCurrentPage(5);
    EXPECT_EQ(pages.currentPage(), 2);
    pages.setCurrentPage(-1);
    EXPECT_EQ(pages.currentPage(), 0);
    pages.setCurrentPage(2);
    pages.setNumberOfPages(1);
    EXPECT_EQ(pages.currentPage(), 0);
}

// Laid over a grid of live tiles, the control takes only the place of its dots: the dots are
// drawn, the grid shows everywhere else, and more pages widen the place.
TEST_F(WidgetsTest, PageControlTakesOnlyThePlaceOfItsDots) {
    QWidget parent;
    paintBlue(parent, {300, 40});
    PageControl pages(&parent);
    pages.setGeometry(0, 10, 300, 20);
    pages.setNumberOfPages(3);
    pages.setCurrentPage(0);
    parent.show();
    settle();
    // Three dots of 7 with gaps of 9: 39 wide, centred, a pixel around for the smoothing.
    EXPECT_EQ(pages.mask().boundingRect(), QRect(129, 5, 41, 9));
    const QImage shot = parent.grab().toImage();
    EXPECT_EQ(shot.pixel(134, 20), qRgb(255, 255, 255)) << "the current page's dot";
    EXPECT_EQ(shot.pixel(20, 20), qRgb(0, 0, 255));
    pages.setNumberOfPages(5);
    // Five dots and four gaps are 5 * 7 + 4 * 9 = 71 wide, 73 with the pixel on each side. Centred
    // in 300 they start at 114, the mask one before that at 113. In a width of 100 the same sum
    // gives 14 and 13, so a resize must set the mask again.
    EXPECT_EQ(pages.mask().boundingRect(), QRect(113, 5, 73, 9));
    pages.resize(100, 20);
    EXPECT_EQ(pages.mask().boundingRect(), QRect(13, 5, 73, 9));
    // One page shows no dots and takes no place worth the name.
    pages.setNumberOfPages(1);
    // Qt takes an empty mask as no mask at all, which would leave the whole control lying over the
    // grid. One pixel is the smallest mask that still hides the rest.
    EXPECT_EQ(pages.mask().boundingRect().size(), QSize(1, 1));
}

TEST_F(WidgetsTest, ThemeStyleSheetColoursTheBarsAndItems) {
    Theme::apply(Theme::standard());
    Window& window = makeWindow();
    Toolbar toolbar(&window);
    toolbar.setGeometry(0, 0, 320, 44);
    toolbar.setItems({{QStringLiteral("Done"), {}}, {{}, {}, true}});
    toolbar.show();
    const QImage picture = screenshot(toolbar, "toolbar");
    // Read near the bar's lower right corner, away from the item's text, so it is the bar's own
    // background.
    EXPECT_EQ(picture.pixel(300, 40), qRgb(0x35, 0x35, 0x35));
    auto nav = std::make_shared<NavigationController>(std::make_shared<ViewController>());
    window.setRootViewController(nav);
    settle();
    const QImage bar = screenshot(*nav->navigationBar(), "navigation-bar");
    EXPECT_EQ(bar.pixel(bar.width() / 2, 2), qRgb(0x21, 0x21, 0x21));
    EXPECT_EQ(Theme::current().navigationBar.tint, QColor(0x0d, 0xad, 0xb7));
    EXPECT_TRUE(Theme::current().styleSheet().contains(QStringLiteral("#212121")));
    // Leaves the application without a style sheet, so that none carries over into the tests that
    // run after this one.
    qApp->setStyleSheet({});
}

// A bar item given a sheet of its own keeps it, as it did over the application's sheet; taking
// it away gives the theme's look back.
TEST_F(WidgetsTest, ABarItemsOwnSheetWinsOverTheThemeUntilTakenAway) {
    Theme::apply(Theme::standard());
    Window& window = makeWindow();
    Toolbar toolbar(&window);
    toolbar.setGeometry(0, 0, 320, 44);
    toolbar.setItems({{QStringLiteral("Done"), {}}});
    toolbar.show();
    settle();
    QPushButton* item = toolbar.buttonAt(0);
    ASSERT_NE(item, nullptr);
    // The theme's sheet sits on the item itself. A sheet set by the program therefore replaces it
    // and is not merged with it.
    EXPECT_EQ(item->styleSheet(), Theme::current().styleSheet());
    item->setStyleSheet(QStringLiteral("color: #ff0000;"));
    settle();
    EXPECT_EQ(item->styleSheet(), QStringLiteral("color: #ff0000;"));
    // An empty sheet means back to the theme: once events are handled the item holds the theme's
    // sheet again and does not stay empty.
    item->setStyleSheet(QString());
    settle();
    EXPECT_EQ(item->styleSheet(), Theme::current().styleSheet());
}

// Under the theme a screen's own palette still reaches its labels and buttons: light text on a
// dark screen stays light, beside a bar the theme colours.
TEST_F(WidgetsTest, ThemeLeavesAScreensPaletteToItsTexts) {
    Theme::apply(Theme::standard());
    Window& window = makeWindow({480, 300});
    auto* screen = new QWidget(&window);
    screen->setGeometry(window.rect());
    screen->setAutoFillBackground(true);
    // Starts from a copy of the screen's palette and changes three roles, so the others keep their
    // values.
    QPalette dark = screen->palette();
    dark.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);
    screen->setPalette(dark);
    auto* label = new QLabel(QStringLiteral("Secure connection"), screen);
    label->setGeometry(20, 20, 300, 30);
    auto* button = new Button(screen);
    button->setTitle(QStringLiteral("Add a device by address"));
    button->setGeometry(20, 60, 300, 40);
    Toolbar* toolbar = new Toolbar(screen);
    toolbar->setGeometry(0, 256, 480, 44);
    toolbar->setItems({{QStringLiteral("Done"), {}}});
    screen->show();
    settle();
    const QImage picture = screenshot(window, "theme-screen-palette");
    // Neither the label nor the button is given a palette, so the white can only have come down
    // from the screen.
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor(Qt::white));
    // Adds one failure for each text found, so a single run names them all.
    for (const std::string& problem : uitest::lowContrastTexts(window, picture))
        ADD_FAILURE() << problem;
    EXPECT_EQ(picture.pixel(470, 298), qRgb(0x35, 0x35, 0x35)) << "the toolbar keeps the theme's colour";
}

}  // namespace

#include "platform/ui/Banner.h"

namespace {

// Shown without a duration, a banner stays its title's automatic duration (the least for a short
// title: 4 s).
TEST_F(WidgetsTest, WarningBannerStaysItsAutomaticDurationAndGoesOnATapOrASwipe) {
    // Each case runs on its own window and acts on the banner one second after it was shown.
    struct Case {
        const char* name;
        std::function<void(WarningBanner&)> act;  // at 1 s
        int taps;
        bool goneBeforeFourSeconds;
    };
    const Case cases[] = {
        {"left alone", [](WarningBanner&) {}, 0, false},
        {"tapped", [](WarningBanner& b) { click(b); }, 1, true},
        {"swiped down",
         [](WarningBanner& b) {
             // Thirty points downwards is a swipe and must not count as a tap as well, hence 0
             // taps for this case.
             drag(b, {50, 10}, {50, 40});
         },
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window& window = makeWindow();
        int taps = 0;
        // The banner deletes itself when it goes, and the QPointer turns null at that moment,
        // which is how the test sees it gone. The callback refers to this turn's counter, so the
        // banner must not outlive the turn.
        QPointer<WarningBanner> banner = WarningBanner::show(window, QStringLiteral("Wrong e-mail"), [&] { ++taps; });
        advance(WarningBanner::kSlideSeconds);
        EXPECT_EQ(banner->geometry(), QRect(0, 568 - WarningBanner::kHeight, 320, WarningBanner::kHeight));
        // Brings the time since showing to exactly 1 s whatever the slide takes, as long as the
        // slide is shorter than a second.
        advance(1.0 - WarningBanner::kSlideSeconds);
        c.act(*banner);
        // Now at 3.9 s, just short of the automatic 4 s: a banner left alone is still there, and a
        // tapped or swiped one has had time to slide out.
        advance(2.9);
        EXPECT_EQ(banner == nullptr, c.goneBeforeFourSeconds);
        // Passes 4 s, then the slide out, with 0.01 s to spare.
        advance(0.1 + WarningBanner::kSlideSeconds + 0.01);
        EXPECT_EQ(banner, nullptr);
        EXPECT_EQ(taps, c.taps);
    }
}

}  // namespace
