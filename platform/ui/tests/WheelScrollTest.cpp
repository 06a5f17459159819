// The mouse wheel on scrolled content: lists and forms scroll, a view that pinches zooms instead
// and nothing around it moves, and a view that cannot scroll hands the wheel to the one around it.
// Wheel events are sent, marked as the window system's, to the widget under a point of the window
// and go up its parents as a real wheel's do.
#include "platform/ui/CollectionView.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"

#include "UITestSupport.h"

#include <QApplication>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>

#include <functional>
#include <vector>

namespace {

using namespace platform::ui;
using uitest::UITest;

class Moves : public ScrollViewDelegate {
public:
    int scrolls = 0;
    int drags = 0;
    void scrollViewDidScroll(ScrollView*) override { ++scrolls; }
    void scrollViewWillBeginDragging(ScrollView*) override { ++drags; }
};

class Rows : public TableViewDataSource {
public:
    int numberOfRows(TableView*) override { return 100; }
    TableViewCell* cellForRow(TableView* table, int row) override { return table->dequeueReusableCell("ROW", row); }
};

class Items : public CollectionViewDataSource {
public:
    int numberOfItemsInSection(CollectionView*, int) override { return 60; }
    CollectionViewCell* cellForItemAtIndexPath(CollectionView* view, IndexPath path) override {
        return view->dequeueReusableCell("ITEM", path);
    }
};

class WheelScrollTest : public UITest {
protected:
    // Turns the wheel over `at` (window coordinates) by `notches` (forward above 0), or moves a
    // touchpad by `pixels`; true when some widget took the event.
    static bool wheel(QWidget& window, QPoint at, int notches, QPoint pixels = {}) {
        QWidget* target = window.childAt(at);
        if (target == nullptr) {
            target = &window;
        }
        QWheelEvent event(QPointF(target->mapFrom(&window, at)), window.mapToGlobal(QPointF(at)), pixels,
                          QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // As the window system's: only those go on to the parents when a widget leaves them
        // (sendEvent would mark it as the program's own).
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(target, &event);
        settle();
        return event.isAccepted();
    }

    // A form: a scroll view of 320 x 300 holding ten fields 60 points apart, 600 points in all.
    ScrollView& form(QWidget& window) {
        auto* scroll = new ScrollView(&window);
        scroll->setGeometry(0, 0, 320, 300);
        for (int i = 0; i < 10; ++i) {
            auto* field = new TextField(scroll->contentView());
            field->setGeometry(20, i * 60 + 10, 200, 40);
        }
        scroll->setContentSize(QSizeF(320, 600));
        scroll->setDelegate(&moves_);
        scroll->show();
        settle();
        return *scroll;
    }

    Moves moves_;
};

TEST_F(WheelScrollTest, ALongTableScrollsByNotchesAndStopsAtItsEnds) {
    Window& window = makeWindow({320, 568});
    Rows rows;
    auto* table = new TableView(&window);
    table->setGeometry(0, 0, 320, 400);
    table->setRowHeight(44);
    table->registerCellBuilder("ROW", [](QWidget* parent) { return new TableViewCell(parent); });
    table->setDataSource(&rows);
    table->setDelegate(&moves_);
    table->show();
    settle();

    EXPECT_TRUE(wheel(window, {160, 100}, -2));  // towards the user: further down the list
    EXPECT_EQ(table->contentOffset(), QPointF(0, 2 * ScrollView::kWheelNotchPoints));
    EXPECT_EQ(table->rowAtPoint({160, 1}), 2) << "the rows moved up with the content";
    EXPECT_GT(moves_.scrolls, 0);
    EXPECT_EQ(moves_.drags, 0) << "a wheel is no drag";

    EXPECT_TRUE(wheel(window, {160, 100}, 0, {0, 30}));  // a touchpad moves by its own distance
    EXPECT_EQ(table->contentOffset(), QPointF(0, 2 * ScrollView::kWheelNotchPoints - 30));

    EXPECT_TRUE(wheel(window, {160, 100}, 10));
    EXPECT_EQ(table->contentOffset(), QPointF(0, 0)) << "no further than the first row";
    EXPECT_FALSE(wheel(window, {160, 100}, 1)) << "at the top the wheel is left to others";

    EXPECT_TRUE(wheel(window, {160, 100}, -500));
    EXPECT_EQ(table->contentOffset(), QPointF(0, 100 * 44 - 400)) << "no further than the last row";
    EXPECT_EQ(table->rowAtPoint({160, 399}), 99);
}

TEST_F(WheelScrollTest, AVerticalCollectionScrollsAndShowsTheItemsComingIntoSight) {
    Window& window = makeWindow({320, 568});
    Items items;
    auto owned = std::make_unique<CollectionViewFlowLayout>();
    owned->setItemSize(QSizeF(140, 100));
    auto* grid = new CollectionView(std::move(owned), &window);
    grid->setGeometry(0, 0, 320, 400);
    grid->registerCellBuilder("ITEM", [](QWidget* parent) { return new CollectionViewCell(parent); });
    grid->setDataSource(&items);
    grid->show();
    settle();
    ASSERT_EQ(grid->indexPathsForVisibleItems().front().item, 0);

    EXPECT_TRUE(wheel(window, {160, 200}, -10));
    EXPECT_EQ(grid->contentOffset(), QPointF(0, 10 * ScrollView::kWheelNotchPoints));
    const std::vector<IndexPath> shown = grid->indexPathsForVisibleItems();
    ASSERT_FALSE(shown.empty());
    EXPECT_GT(shown.front().item, 0);
    EXPECT_NE(grid->cellForItemAtIndexPath(shown.back()), nullptr);
}

TEST_F(WheelScrollTest, AFormScrollsUnderItsFieldsAndAListThatFitsHandsTheWheelOn) {
    Window& window = makeWindow({320, 568});
    ScrollView& scroll = form(window);
    EXPECT_TRUE(wheel(window, {100, 30}, -1));  // over the first field
    EXPECT_EQ(scroll.contentOffset(), QPointF(0, ScrollView::kWheelNotchPoints));

    // A short list inside the form has nothing to scroll: the form scrolls.
    auto* inner = new ScrollView(scroll.contentView());
    inner->setGeometry(0, 500, 320, 100);
    inner->setContentSize(QSizeF(320, 80));
    inner->show();
    scroll.setContentOffset(QPointF(0, 300));
    settle();
    EXPECT_TRUE(wheel(window, {160, 250}, 1));
    EXPECT_EQ(scroll.contentOffset(), QPointF(0, 300 - ScrollView::kWheelNotchPoints));
    EXPECT_EQ(inner->contentOffset(), QPointF(0, 0));

    // A longer one scrolls itself first.
    inner->setContentSize(QSizeF(320, 400));
    scroll.setContentOffset(QPointF(0, 300));
    settle();
    EXPECT_TRUE(wheel(window, {160, 250}, -1));
    EXPECT_EQ(inner->contentOffset(), QPointF(0, ScrollView::kWheelNotchPoints));
    EXPECT_EQ(scroll.contentOffset(), QPointF(0, 300));
}

TEST_F(WheelScrollTest, AVideoViewZoomsWithTheWheelAndItsParentStaysPut) {
    Window& window = makeWindow({320, 568});
    ScrollView& scroll = form(window);
    auto* video = new QWidget(scroll.contentView());
    video->setGeometry(0, 150, 320, 240);
    video->show();
    auto* pinch = new PinchGestureRecognizer(*video);
    std::vector<double> scales;
    pinch->addTarget(
        "zoom", [&scales](GestureRecognizer& r) { scales.push_back(static_cast<PinchGestureRecognizer&>(r).scale()); });
    scroll.setContentOffset(QPointF(0, 100));
    settle();
    const int scrollsBefore = moves_.scrolls;

    EXPECT_TRUE(wheel(window, {160, 150}, 1));  // content y 250: over the video
    ASSERT_EQ(scales.size(), 1u);
    EXPECT_DOUBLE_EQ(scales.front(), PinchGestureRecognizer::kWheelStep);
    EXPECT_EQ(scroll.contentOffset(), QPointF(0, 100)) << "the zoom does not scroll the form";
    EXPECT_EQ(moves_.scrolls, scrollsBefore);

    EXPECT_TRUE(wheel(window, {160, 20}, 1));  // content y 120: beside it, over the form
    EXPECT_EQ(scroll.contentOffset(), QPointF(0, 100 - ScrollView::kWheelNotchPoints));

    // A view whose pinch is turned off is plain content.
    pinch->setEnabled(false);
    scroll.setContentOffset(QPointF(0, 100));
    EXPECT_TRUE(wheel(window, {160, 150}, -1));
    EXPECT_EQ(scroll.contentOffset(), QPointF(0, 100 + ScrollView::kWheelNotchPoints));
    EXPECT_EQ(scales.size(), 1u);
}

TEST_F(WheelScrollTest, PagingAndScrollOffViewsLeaveTheWheelAlone) {
    struct Case {
        const char* name;
        std::function<void(ScrollView&)> set;
    };
    const Case cases[] = {
        {"paging (pages move by drags)", [](ScrollView& s) { s.setPagingEnabled(true); }},
        {"scrolling turned off", [](ScrollView& s) { s.setScrollEnabled(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window& window = makeWindow({320, 568});
        ScrollView& scroll = form(window);
        c.set(scroll);
        EXPECT_FALSE(wheel(window, {100, 30}, -1));
        EXPECT_EQ(scroll.contentOffset(), QPointF(0, 0));
    }
}

}  // namespace
