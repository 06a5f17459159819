/*
 * Drives a pull-to-refresh control on a short table, and the animated content offset of a plain
 * scroll view, through simulated touches and a clock moved by hand. The refresh tests pull the
 * table down, let it settle, then compare how often the action ran with the table's offset and top
 * inset. The offset tests count completions and the delegate's end-of-animation calls separately,
 * since the two differ when a move is cut short or not animated. A negative offset means the
 * content sits lower than the top of the view: at -kH there is a gap of kH, where the control
 * shows. The last test joins both halves.
 */
#include "platform/ui/RefreshControl.h"

#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"

#include "TableTestSupport.h"

#include <memory>

namespace {

using namespace platform::ui;
using uitest::UITest;

constexpr int kH = RefreshControl::kHeight;

class Three : public TableViewDataSource {
public:
    int count = 3;
    int numberOfRows(TableView*) override { return count; }
    // Asks for the same "ROW" identifier that SetUp() passes to showTable(); the two must stay in
    // step.
    TableViewCell* cellForRow(TableView* table, int row) override { return table->dequeueReusableCell("ROW", row); }
};

class Scrolls : public ScrollViewDelegate {
public:
    int endedAnimations = 0;
    void scrollViewDidEndScrollingAnimation(ScrollView*) override { ++endedAnimations; }
};

// A short list (shorter than the view) with a refresh control, as the found-device list starts.
class RefreshControlTest : public uitest::TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        showTable(
            {300, 400}, "ROW", [](QWidget* parent) { return new TableViewCell(parent); }, &rows, nullptr);
        // Made without a parent: setRefreshControl() below hands it to the table, which then owns
        // it, so the fixture never deletes it.
        control = new RefreshControl;
        control->setTintColor(QColor(0xff, 0x00, 0x00));
        control->setValueChangedAction([this] { ++fired; });
        table->setRefreshControl(control);
        settle();
    }

    // A drag that starts on the first row and pulls the content down by `by`, then settles.
    void pull(int by) {
        // Subtracting the offset keeps the finger 20 points into the content wherever it rests. At
        // offset 0 the press is at y 20; at -kH, with the rows moved down, it is at 20 + kH, still
        // on the first row and not on the control.
        const QPoint from(150, 20 - static_cast<int>(table->contentOffset().y()));
        dragIn(table->windowHandle(), from, from + QPoint(0, by));
        // The extra 0.1 s takes the clock past the end of the settling move, so callers compare
        // resting positions.
        advance(ScrollView::kSettleSeconds + 0.1);
    }

    Three rows;
    RefreshControl* control = nullptr;
    int fired = 0;
};

TEST_F(RefreshControlTest, APullPastItsHeightStartsRefreshingOnceAndAShortPullDoesNot) {
    EXPECT_EQ(table->refreshControl(), control);
    EXPECT_EQ(control->parentWidget(), table.get()) << "owned by the table";
    EXPECT_EQ(control->height(), kH);

    pull(kH / 2);
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(control->isRefreshing());
    EXPECT_EQ(table->contentOffset(), QPointF(0, 0)) << "a short pull springs back";
    EXPECT_FALSE(control->isVisible());

    pull(2 * kH);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(control->isRefreshing());
    // The inset is what holds this position: with a top inset of kH the content rests at -kH
    // instead of springing back to 0.
    EXPECT_EQ(table->contentOffset(), QPointF(0, -kH)) << "settles with the control in sight";
    EXPECT_EQ(table->contentInset().top(), kH);
    EXPECT_TRUE(control->isVisible());
    EXPECT_EQ(control->geometry(), QRect(0, 0, 300, kH)) << "right above the first row";
    EXPECT_EQ(table->cellForRow(0)->mapTo(table.get(), QPoint(0, 0)).y(), kH);

    // Pulled again while refreshing: no second start.
    pull(2 * kH);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(table->contentOffset(), QPointF(0, -kH));

    control->endRefreshing();
    advance(ScrollView::kSettleSeconds + 0.1);
    EXPECT_FALSE(control->isRefreshing());
    EXPECT_EQ(table->contentInset().top(), 0);
    EXPECT_EQ(table->contentOffset(), QPointF(0, 0)) << "the content goes back up";
    EXPECT_FALSE(control->isVisible());

    // A pull that went past but came back before the release still counts: it went past.
    const QPoint from(150, 20);
    // Pressed and moved step by step because dragIn() lets go where it ends, while here the finger
    // must turn back first. It goes down by up to 2 * kH, then returns to y 30, just 10 below
    // where it began, before the release.
    pressIn(table->windowHandle(), from);
    for (int y = 20; y <= 20 + 2 * kH; y += 20)
        moveIn(table->windowHandle(), QPoint(150, y));
    moveIn(table->windowHandle(), QPoint(150, 30));
    releaseIn(table->windowHandle(), QPoint(150, 30));
    advance(ScrollView::kSettleSeconds + 0.1);
    EXPECT_EQ(fired, 2);
}

TEST_F(RefreshControlTest, RefreshingByCodeRunsNoActionAndKeepsTheControlInSight) {
    control->beginRefreshing();
    // The second call must change nothing: the inset checked below is kH, not 2 * kH.
    control->beginRefreshing();
    EXPECT_TRUE(control->isRefreshing());
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(table->contentInset().top(), kH);
    EXPECT_EQ(table->contentOffset(), QPointF(0, 0)) << "beginning moves nothing";

    // Uncovered by code, it stays uncovered after a short drag: the inset holds it.
    table->setContentOffset(QPointF(0, -kH));
    // Without the inset this release would spring back to 0, as the short pull in the first test
    // does.
    pull(10);
    EXPECT_EQ(table->contentOffset(), QPointF(0, -kH));
    EXPECT_EQ(fired, 0);

    control->endRefreshing();
    control->endRefreshing();
    advance(ScrollView::kSettleSeconds + 0.1);
    EXPECT_FALSE(control->isRefreshing());
    EXPECT_EQ(table->contentOffset(), QPointF(0, 0));

    // An action that ends refreshing at once leaves no inset behind.
    control->setValueChangedAction([this] {
        // Runs while the control is still starting to refresh, so ending here must also undo the
        // inset.
        ++fired;
        control->endRefreshing();
    });
    pull(2 * kH);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(control->isRefreshing());
    EXPECT_EQ(table->contentOffset(), QPointF(0, 0));
}

TEST_F(RefreshControlTest, WhileRefreshingTheSpinnerIsDrawnInTheTintAboveTheFirstRow) {
    // Uncovered by hand first, because beginRefreshing() does not move the content and the control
    // would be out of the picture.
    table->setContentOffset(QPointF(0, -kH));
    control->beginRefreshing();
    advance(0.3);  // the spinner turns on the queue's clock
    const QImage shot = screenshot(*table, "refresh_control_refreshing");
    int tinted = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QRgb c = shot.pixel(x, y);
            // Loose limits let blended spoke edges count as the red tint. White fails on green and
            // blue, and a mid grey such as 128 fails on red.
            if (qRed(c) > 150 && qGreen(c) < 120 && qBlue(c) < 120) {
                ++tinted;
                EXPECT_NEAR(x, 150, 20) << "spokes around the centre";
            }
        }
    }
    // Guards the loop above, whose position check would pass unnoticed if no tinted pixel were
    // found.
    EXPECT_GT(tinted, 20);
    for (int x = 0; x < shot.width(); x += 10) {
        const QRgb c = shot.pixel(x, kH + 20);
        EXPECT_FALSE(qRed(c) > 150 && qGreen(c) < 120) << "no tint on the first row, x " << x;
    }
}

TEST_F(RefreshControlTest, ControlReplacedOrRemovedIsDeleted) {
    // A QPointer turns null when its object is destroyed, which makes the deletion visible. The
    // fixture's own control pointer is not cleared, so it must not be used after the replacement.
    QPointer<RefreshControl> old(control);
    auto* next = new RefreshControl;
    table->setRefreshControl(next);
    settle();
    EXPECT_TRUE(old.isNull());
    table->setRefreshControl(nullptr);
    EXPECT_EQ(table->refreshControl(), nullptr);
    pull(2 * kH);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(table->contentOffset(), QPointF(0, 0)) << "still bounces back";
}

// ---- the animated content offset -------------------------------------------------------------

class ContentOffsetTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        view = std::make_unique<ScrollView>();
        view->resize(300, 400);
        view->setContentSize(QSizeF(300, 1000));
        view->setDelegate(&scrolls);
        view->show();
        settle();
    }
    void TearDown() override {
        // The view goes before the base fixture is torn down, and before scrolls, the delegate it
        // points to.
        view.reset();
        UITest::TearDown();
    }
    Scrolls scrolls;
    std::unique_ptr<ScrollView> view;
};

TEST_F(ContentOffsetTest, AnimatedMoveReachesItsTargetAtItsDurationAndCompletesOnce) {
    int completions = 0;
    view->setContentOffset(QPoint(0, -kH), true, [&] { ++completions; });
    EXPECT_EQ(completions, 0);
    advance(0.125);
    EXPECT_LT(view->contentOffset().y(), -5.0);
    EXPECT_GT(view->contentOffset().y(), -kH + 5.0) << "half-way, eased";
    EXPECT_EQ(completions, 0);
    // Together 0.27 s, just past the end of a default move whose half-way point was taken at 0.125
    // s.
    advance(0.125 + 0.02);
    EXPECT_EQ(view->contentOffset(), QPointF(0, -kH)) << "a negative offset stays: nothing clamps it";
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(scrolls.endedAnimations, 1);
    advance(1.0);
    EXPECT_EQ(completions, 1);

    // A duration of its own.
    view->setContentOffset(
        QPointF(0, 200), true, [&] { ++completions; }, Seconds(1.0));
    // A default move would be over by now, so an unchanged count shows that the given duration of
    // 1 s is used. The next step brings the clock to 1.05 s.
    advance(0.5);
    EXPECT_EQ(completions, 1);
    advance(0.55);
    EXPECT_EQ(view->contentOffset(), QPointF(0, 200));
    EXPECT_EQ(completions, 2);
}

TEST_F(ContentOffsetTest, NotAnimatedCompletesBeforeReturning) {
    int completions = 0;
    view->setContentOffset(QPointF(0, 300), false, [&] { ++completions; });
    EXPECT_EQ(view->contentOffset(), QPointF(0, 300));
    EXPECT_EQ(completions, 1);
    // Time passes so that a second, late completion would be caught.
    advance(1.0);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(scrolls.endedAnimations, 0);
}

TEST_F(ContentOffsetTest, AMoveTakenOverStillCompletesOnceAndTheLaterMoveStartsWhereTheContentIs) {
    std::vector<std::string> done;
    view->setContentOffset(QPointF(0, 400), true, [&] { done.push_back("first"); });
    advance(0.1);
    // The second move has to start from this point. A jump to 400 would be the first move's end, a
    // jump to 0 the second's.
    const double midway = view->contentOffset().y();
    ASSERT_GT(midway, 0);
    ASSERT_LT(midway, 400);
    view->setContentOffset(QPointF(0, 0), true, [&] { done.push_back("second"); });
    advance(0.01);
    EXPECT_LE(view->contentOffset().y(), midway + 1) << "no jump to either end";
    EXPECT_GT(view->contentOffset().y(), 0);
    advance(0.5);
    // The first completion runs even though its move never reached 400, and it comes before the
    // second.
    EXPECT_EQ(done, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(view->contentOffset(), QPointF(0, 0));
    EXPECT_EQ(scrolls.endedAnimations, 1) << "the delegate hears only of the move that ran to its end";
}

TEST_F(ContentOffsetTest, ViewGoneBeforeTheEndRunsNoCompletion) {
    int completions = 0;
    view->setContentOffset(QPointF(0, 100), true, [&] { ++completions; });
    advance(0.1);
    // Destroys the view with its move still under way; the time that follows would let a leftover
    // timer run the completion.
    view.reset();
    advance(0.5);
    EXPECT_EQ(completions, 0);
}

// The sequence a list screen runs to search on appearing: uncover the control with the animated
// move, then begin refreshing in its completion; the control stays in sight.
TEST_F(RefreshControlTest, UncoveredByAnAnimatedMoveThenRefreshingStaysInSight) {
    // Refreshing begins once the offset is already -kH. As beginRefreshing() adds the inset
    // without moving the content, the control stays where the move left it.
    table->setContentOffset(QPoint(0, -control->height()), true, [this] { control->beginRefreshing(); });
    advance(ScrollView::kOffsetAnimationSeconds + 0.02);
    EXPECT_TRUE(control->isRefreshing());
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(table->contentOffset(), QPointF(0, -kH));
    pull(5);
    EXPECT_EQ(table->contentOffset(), QPointF(0, -kH));
    EXPECT_TRUE(control->isVisible());
}

}  // namespace
