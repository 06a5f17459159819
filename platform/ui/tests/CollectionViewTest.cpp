/*
 * Drives a collection view and the scroll view beneath it through layout, cell reuse, drags,
 * glides and animated moves, with time moved on by the tests themselves. The fixtures hand the
 * view its layout, a cell builder, a data source and a delegate, then show it and settle. From
 * there the view takes frames from the layout and cells from the source, which dequeues them by
 * identifier; the builder runs when no pooled cell can serve. Counters and event lists in these
 * helpers record what happened. The helpers belong to the fixture, so TearDown destroys the view
 * ahead of them.
 */
#include "platform/ui/CollectionView.h"

#include "UITestSupport.h"
#include "LogCapture.h"

#include <QLabel>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace platform::ui;
using uitest::UITest;

// Pages of 2 x 2 items side by side, each page as large as the view; counts its preparations.
class PageOfFour : public CollectionViewLayout {
public:
    int preparations = 0;

    // Computes all frames at once from the source's counts and the view's size at this moment. The
    // queries below answer from the stored result, so a later change of either shows only after
    // another preparation.
    void prepareLayout() override {
        ++preparations;
        frames_.clear();
        CollectionView* view = collectionView();
        const double w = view->width() / 2.0;
        const double h = view->height() / 2.0;
        for (int s = 0; s < view->numberOfSections(); ++s) {
            for (int i = 0; i < view->numberOfItemsInSection(s); ++i) {
                // Even items take the left column and i / 2 picks the row. In a 200 x 200 view
                // item 3 of section 1 gets x = 200 + 1 * 100 = 300 and y = 1 * 100 = 100. A fifth
                // item would land at y = 200, below the content, so a section holds four at most.
                frames_[{i, s}] = QRectF(s * view->width() + (i % 2) * w, (i / 2) * h, w, h);
            }
        }
        size_ = QSizeF(view->numberOfSections() * view->width(), view->height());
    }
    QSizeF collectionViewContentSize() const override { return size_; }
    std::vector<LayoutAttributes> layoutAttributesForElementsInRect(QRectF rect) const override {
        std::vector<LayoutAttributes> out;
        for (const auto& [path, frame] : frames_) {
            // QRectF does not count a shared edge as an intersection: a rect from 0 to 200 leaves
            // out page 1, which starts at x = 200.
            if (frame.intersects(rect)) {
                out.push_back({path, frame});
            }
        }
        return out;
    }
    std::optional<LayoutAttributes> layoutAttributesForItemAtIndexPath(IndexPath path) const override {
        // An unknown path gives nullopt and not an empty frame, so a caller can tell a missing
        // item from one without area.
        const auto it = frames_.find(path);
        return it == frames_.end() ? std::nullopt : std::optional<LayoutAttributes>({path, it->second});
    }

private:
    std::map<IndexPath, QRectF> frames_;
    QSizeF size_;
};

class NumberCell : public CollectionViewCell {
public:
    // The label is a child of the content view, which deletes it; the member is only a way to
    // reach it.
    explicit NumberCell(QWidget* parent) : CollectionViewCell(parent), label(new QLabel(contentView())) {}
    // Counts how often this cell is handed on, and clears the text so that nothing of the former
    // item remains if the source sets none.
    void prepareForReuse() override {
        ++reuses;
        label->clear();
    }
    QLabel* label;
    int reuses = 0;
};

class Source : public CollectionViewDataSource {
public:
    std::vector<int> items{4, 4, 4};
    std::string identifier = "CELL";
    int asked = 0;

    int numberOfSectionsInCollectionView(CollectionView*) override { return static_cast<int>(items.size()); }
    // The section is not checked against the vector, so after items is changed the view needs
    // reloadData before it asks by its old sections.
    int numberOfItemsInSection(CollectionView*, int section) override { return items[section]; }
    CollectionViewCell* cellForItemAtIndexPath(CollectionView* view, IndexPath path) override {
        ++asked;
        // The cast holds because the builders registered for this source make NumberCell objects.
        // Without a builder the result is null, which the cast keeps and the check below lets
        // through to the view.
        auto* cell = static_cast<NumberCell*>(view->dequeueReusableCell(identifier, path));
        if (cell != nullptr) {
            cell->label->setText(QString("%1/%2").arg(path.section).arg(path.item));
        }
        return cell;
    }
};

// Keeps the two kinds of ending apart: a settling after a drag counts as a deceleration, a move
// animated by the program as an animation.
class Events : public ScrollViewDelegate {
public:
    int scrolls = 0;
    int decelerationEnds = 0;
    int animationEnds = 0;
    void scrollViewDidScroll(ScrollView*) override { ++scrolls; }
    void scrollViewDidEndDecelerating(ScrollView*) override { ++decelerationEnds; }
    void scrollViewDidEndScrollingAnimation(ScrollView*) override { ++animationEnds; }
};

class CollectionViewTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        auto owned = std::make_unique<PageOfFour>();
        // Taken before the move, since the view owns the layout afterwards; the pointer is good
        // only as long as the view lives.
        layout = owned.get();
        view = std::make_unique<CollectionView>(std::move(owned));
        view->resize(200, 200);
        view->setPagingEnabled(true);
        // Registered before the source is set and the view shown, because the source can only
        // dequeue a "CELL" once its builder is known. The count in built separates new cells from
        // reused ones.
        view->registerCellBuilder("CELL", [this](QWidget* parent) {
            ++built;
            return new NumberCell(parent);
        });
        view->setDataSource(&source);
        view->setDelegate(&events);
        view->show();
        settle();
    }
    void TearDown() override {
        // The view holds pointers to the source and the delegate and its builder captures the
        // fixture, so it goes first, before the base class tears down.
        view.reset();
        UITest::TearDown();
    }

    // Reads the text of the cells in path order, as "section/item". This shows that a reused cell
    // was filled again for its new item and does not still carry the old one.
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        for (const IndexPath& p : view->indexPathsForVisibleItems()) {
            auto* cell = static_cast<NumberCell*>(view->cellForItemAtIndexPath(p));
            out.push_back(cell->label->text().toStdString());
        }
        return out;
    }

    Source source;
    Events events;
    PageOfFour* layout = nullptr;
    std::unique_ptr<CollectionView> view;
    int built = 0;
};

using Paths = std::vector<IndexPath>;

TEST_F(CollectionViewTest, OnlyItemsOnScreenHaveCells) {
    // Paths are written item first, section second: {1, 0} is item 1 of section 0.
    EXPECT_EQ(view->indexPathsForVisibleItems(), (Paths{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(built, 4);
    EXPECT_EQ(source.asked, 4);
    // Three sections of one 200 point page each make 600, although only the first page has cells.
    EXPECT_EQ(view->contentSize(), QSizeF(600, 200));
    for (CollectionViewCell* cell : view->visibleCells()) {
        EXPECT_TRUE(cell->isVisible());
        EXPECT_EQ(cell->size(), QSize(100, 100));
        EXPECT_EQ(cell->reuseIdentifier(), "CELL");
    }
    // An item outside the visible part is known to the layout but has no cell, so the answer is
    // null.
    EXPECT_EQ(view->cellForItemAtIndexPath({0, 1}), nullptr);
    EXPECT_EQ(view->cellForItemAtIndexPath({1, 0})->geometry(), QRect(100, 0, 100, 100));
}

TEST_F(CollectionViewTest, ScrollingHandsCellsOnToTheItemsComingIntoView) {
    // Half a page on: the right column of page 0 and the left column of page 1.
    view->setContentOffset({100, 0});
    // Items 0 and 2 of page 0 leave on the left and their two cells go to items 0 and 2 of page 1.
    // Nothing is built, and the pool is empty again once the step is done.
    EXPECT_EQ(view->indexPathsForVisibleItems(), (Paths{{1, 0}, {3, 0}, {0, 1}, {2, 1}}));
    EXPECT_EQ(built, 4);
    EXPECT_EQ(view->pooledCellCount(), 0u);
    EXPECT_EQ(labels(), (std::vector<std::string>{"0/1", "0/3", "1/0", "1/2"}));

    view->setContentOffset({400, 0});
    EXPECT_EQ(view->indexPathsForVisibleItems(), (Paths{{0, 2}, {1, 2}, {2, 2}, {3, 2}}));
    EXPECT_EQ(built, 4);
    int reuses = 0;
    for (CollectionViewCell* cell : view->visibleCells()) {
        reuses += static_cast<NumberCell*>(cell)->reuses;
        // Ties two lookups together: the path a cell is registered under must be the path of the
        // item at the cell's centre, or cells were placed on the wrong frames.
        EXPECT_EQ(view->indexPathForCell(cell), view->indexPathForItemAtPoint(cell->geometry().center()));
    }
    EXPECT_EQ(reuses, 6);  // two cells at the half-page step, four at the jump
}

TEST_F(CollectionViewTest, ItemAtPoint) {
    // Points are in content coordinates, so items without a cell are found as well. A frame
    // includes its left edge and excludes its right one: x = 100 belongs to item 1, and x = 600 to
    // nothing.
    const struct {
        const char* name;
        QPointF point;
        std::optional<IndexPath> expected;
    } cases[] = {
        {"first item", {10, 10}, IndexPath{0, 0}},
        {"on the edge between columns", {100, 50}, IndexPath{1, 0}},
        {"second page, lower left", {250, 150}, IndexPath{2, 1}},
        {"off screen, last page", {599, 199}, IndexPath{3, 2}},
        {"past the content", {600, 10}, std::nullopt},
        {"above the content", {10, -1}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(view->indexPathForItemAtPoint(c.point), c.expected);
    }
}

TEST_F(CollectionViewTest, ReloadReadsTheCountsAgain) {
    // Changing the vector tells the view nothing by itself; the new count is taken up by
    // reloadData.
    source.items = {3};
    view->reloadData();
    EXPECT_EQ(view->numberOfSections(), 1);
    EXPECT_EQ(view->contentSize(), QSizeF(200, 200));
    EXPECT_EQ(view->indexPathsForVisibleItems(), (Paths{{0, 0}, {1, 0}, {2, 0}}));
    // Three items need three of the four cells, and the one left over waits in the pool instead of
    // being destroyed.
    EXPECT_EQ(view->pooledCellCount(), 1u);
    EXPECT_EQ(built, 4);

    // With no sections the content has no width, all four cells go to the pool and a point that
    // used to hit an item hits none.
    source.items = {};
    view->reloadData();
    EXPECT_TRUE(view->visibleCells().empty());
    EXPECT_EQ(view->pooledCellCount(), 4u);
    EXPECT_FALSE(view->indexPathForItemAtPoint({10, 10}));
}

TEST_F(CollectionViewTest, InvalidationPreparesOnceOnTheNextTurn) {
    // The count is compared with a starting value because setting up the view has already prepared
    // the layout.
    const int before = layout->preparations;
    layout->invalidateLayout();
    layout->invalidateLayout();
    // Invalidating only marks the layout; the two calls are answered together by one preparation
    // when settle lets the pending work run.
    EXPECT_EQ(layout->preparations, before);
    settle();
    EXPECT_EQ(layout->preparations, before + 1);

    // A new size counts after an invalidation, as the owning screen decides.
    view->resize(400, 200);
    settle();
    // Resizing alone does not prepare the layout, so the content still has three pages of 200.
    EXPECT_EQ(view->contentSize(), QSizeF(600, 200));
    layout->invalidateLayout();
    settle();
    EXPECT_EQ(view->contentSize(), QSizeF(1200, 200));
    // Now w = 400 / 2 = 200 and h = 200 / 2 = 100, so item 3 stands at (200, 100), and three pages
    // of 400 make the 1200 above.
    EXPECT_EQ(view->cellForItemAtIndexPath({3, 0})->geometry(), QRect(200, 100, 200, 100));
}

TEST_F(CollectionViewTest, CellsComeFromTheBuilderOfTheirIdentifier) {
    view->registerCellBuilder("OTHER", [](QWidget* parent) {
        auto* cell = new NumberCell(parent);
        cell->setObjectName("other");
        return cell;
    });
    // The source now dequeues under the other name. Pools are kept by identifier, so the waiting
    // "CELL" cells must not serve these items even though they are of the same class.
    source.identifier = "OTHER";
    view->reloadData();
    // The four "CELL" cells wait in their pool; "OTHER" builds its own.
    EXPECT_EQ(view->pooledCellCount(), 4u);
    for (CollectionViewCell* cell : view->visibleCells()) {
        EXPECT_EQ(cell->objectName(), "other");
        EXPECT_EQ(cell->reuseIdentifier(), "OTHER");
    }

    // An identifier without a builder gives no cell and the item stays without one.
    source.identifier = "NONE";
    // The capture starts before the reload so that the message naming the unknown identifier falls
    // into it.
    testsupport::LogCapture capture;
    view->reloadData();
    const std::string log = capture.text();
    EXPECT_TRUE(view->visibleCells().empty());
    EXPECT_NE(log.find("NONE"), std::string::npos) << log;
}

TEST_F(CollectionViewTest, DragPagesAndReportsTheScrollEvents) {
    drag(*view, {180, 100}, {60, 100});  // 120 points left: past half a page
    EXPECT_GT(events.scrolls, 0);
    // Letting go only starts the settling; its end is reported when the clock has moved on.
    EXPECT_EQ(events.decelerationEnds, 0);
    // The extra tenth of a second takes the clock past the end of the settling, so the final step
    // and its event have run.
    advance(ScrollView::kSettleSeconds + 0.1);
    EXPECT_EQ(events.decelerationEnds, 1);
    // The offset was 120 on release, nearer to the page at 200 than to the one at 0.
    EXPECT_EQ(view->contentOffset(), QPointF(200, 0));
    EXPECT_EQ(view->indexPathsForVisibleItems(), (Paths{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));

    // An animated move by the program ends with its own event.
    view->setContentOffset({400, 0}, true);
    advance(ScrollView::kSettleSeconds + 0.1);
    EXPECT_EQ(events.animationEnds, 1);
    // Still the one from the drag: a move by the program must not be reported as a deceleration as
    // well.
    EXPECT_EQ(events.decelerationEnds, 1);
    EXPECT_EQ(view->indexPathsForVisibleItems(), (Paths{{0, 2}, {1, 2}, {2, 2}, {3, 2}}));
}

TEST_F(CollectionViewTest, DragPastTheFirstPageReportsTheNegativeOffset) {
    double lowest = 0;
    struct Lowest : ScrollViewDelegate {
        // A local class cannot use the test's local variables directly, so it gets a pointer to
        // the variable, set before the view can call it.
        double* lowest;
        void scrollViewDidScroll(ScrollView* v) override { *lowest = std::min(*lowest, v->contentOffset().x()); }
    } watcher;
    watcher.lowest = &lowest;
    view->setDelegate(&watcher);
    drag(*view, {20, 100}, {100, 100});
    // The finger goes 80 points to the right, so the offset goes from 0 to -80, point for point
    // and without resistance past the edge.
    EXPECT_EQ(lowest, -80);
    advance(ScrollView::kSettleSeconds + 0.1);
    EXPECT_EQ(view->contentOffset(), QPointF(0, 0));
}

TEST_F(CollectionViewTest, ScrollingTurnedOffIgnoresDrags) {
    view->setScrollEnabled(false);
    drag(*view, {180, 100}, {20, 100});
    advance(ScrollView::kSettleSeconds + 0.1);
    EXPECT_EQ(events.scrolls, 0);
    EXPECT_EQ(view->contentOffset(), QPointF(0, 0));
    // The program may still move it.
    view->setContentOffset({200, 0});
    // The switch concerns dragging only. A move by the program still takes effect and is reported
    // like any other scroll.
    EXPECT_EQ(events.scrolls, 1);
}

}  // namespace

namespace {

class ScrollViewBounceTest : public UITest {};

// Content as wide as the view leaves 0 as the only resting offset, so any sideways movement here
// is bouncing.
TEST_F(ScrollViewBounceTest, ContentNoWiderThanTheViewMovesSidewaysOnlyWhenAskedTo) {
    ScrollView view;
    view.resize(200, 150);
    view.setContentSize({200, 150});
    struct Range : ScrollViewDelegate {
        // Both start at 0, the resting offset, so a range still at 0 means the content never went
        // that way.
        double lowest = 0, highest = 0;
        void scrollViewDidScroll(ScrollView* v) override {
            lowest = std::min(lowest, v->contentOffset().x());
            highest = std::max(highest, v->contentOffset().x());
        }
    } range;
    view.setDelegate(&range);
    drag(view, {20, 75}, {100, 75});
    EXPECT_EQ(range.lowest, 0) << "a single page stays put by default";

    view.setAlwaysBounceHorizontal(true);
    drag(view, {20, 75}, {100, 75});
    EXPECT_EQ(range.lowest, -80);
    advance(ScrollView::kSettleSeconds + 0.1);
    EXPECT_EQ(view.contentOffset(), QPointF(0, 0)) << "released, it settles back";
    drag(view, {180, 75}, {110, 75});
    // The content has no room to scroll, so 70 points to the left show as an offset of 70 past the
    // end.
    EXPECT_EQ(range.highest, 70);
}

}  // namespace

namespace {

// A strip of 20,000 items of 3 x 60 points in a flow layout, in a view 300 x 60.
class FlowStripTest : public UITest {
protected:
    // Gives no number of sections and so relies on the base class for it; the tests below find
    // items in section 0 and none in section 1.
    struct Strip : CollectionViewDataSource {
        int count = 20000;
        int asked = 0;
        int numberOfItemsInSection(CollectionView*, int) override { return count; }
        CollectionViewCell* cellForItemAtIndexPath(CollectionView* view, IndexPath path) override {
            ++asked;
            return view->dequeueReusableCell("BAR", path);
        }
    };
    // Keeps the events as a list, so that their order is checked along with their number. Scroll
    // steps are only counted, because one drag or glide makes many of them.
    struct Log : ScrollViewDelegate {
        std::vector<std::string> events;
        int scrolls = 0;
        void scrollViewDidScroll(ScrollView*) override { ++scrolls; }
        void scrollViewWillBeginDragging(ScrollView*) override { events.push_back("begin"); }
        void scrollViewDidEndDragging(ScrollView*, bool willDecelerate) override {
            events.push_back(willDecelerate ? "end decelerating" : "end at rest");
        }
        void scrollViewDidEndDecelerating(ScrollView*) override { events.push_back("stopped"); }
        void scrollViewDidEndScrollingAnimation(ScrollView*) override { events.push_back("animation ended"); }
    };

    void SetUp() override {
        UITest::SetUp();
        auto owned = std::make_unique<CollectionViewFlowLayout>();
        flow = owned.get();
        flow->setScrollDirection(CollectionViewFlowLayout::ScrollDirection::Horizontal);
        flow->setItemSize({3, 60});
        // Without spacing item i starts at exactly 3 * i, which the expected offsets and paths in
        // these tests are built on.
        flow->setMinimumLineSpacing(0);
        flow->setMinimumInteritemSpacing(0);
        view = std::make_unique<CollectionView>(std::move(owned));
        view->resize(300, 60);
        view->registerCellBuilder("BAR", [this](QWidget* parent) {
            ++built;
            return new CollectionViewCell(parent);
        });
        view->setDataSource(&strip);
        view->setDelegate(&log);
        view->show();
        settle();
        // Starts at item 10000, well away from both ends, so that drags and glides have room on
        // either side.
        view->setContentOffset({30000, 0});
        log.events.clear();
    }
    void TearDown() override {
        // Does nothing when a test has already destroyed the view itself.
        view.reset();
        UITest::TearDown();
    }

    Strip strip;
    Log log;
    CollectionViewFlowLayout* flow = nullptr;
    std::unique_ptr<CollectionView> view;
    int built = 0;
};

TEST_F(FlowStripTest, OnlyTheItemsInSightHaveCellsWhereverTheStripStands) {
    EXPECT_EQ(view->contentSize(), QSizeF(60000, 60));
    EXPECT_EQ(view->indexPathsForVisibleItems().front(), (IndexPath{10000, 0}));
    // The view covers 30000 to 30300. Item 10099 ends at 30300, and item 10100 only touches that
    // edge, which leaves 100 items.
    EXPECT_EQ(view->indexPathsForVisibleItems().back(), (IndexPath{10099, 0}));
    EXPECT_EQ(view->visibleCells().size(), 100u);
    // Cells are placed in content coordinates, 10001 * 3 = 30003, and not relative to the visible
    // part.
    EXPECT_EQ(view->cellForItemAtIndexPath({10001, 0})->geometry(), QRect(30003, 0, 3, 60));
    const int builtNow = built;
    for (double x : {0.0, 1.5, 59700.0, 12345.0}) {
        view->setContentOffset({x, 0});
        // An offset within an item cuts two of them: 1.5 to 301.5 reaches from item 0 to item 100,
        // which is 101 cells.
        EXPECT_LE(view->visibleCells().size(), 101u) << x;
    }
    // The one cell allowed beyond the first hundred is for such a cut; jumping to an end or back
    // must build no more.
    EXPECT_LE(built, builtNow + 1) << "moving along reuses the cells";
    // 12345 / 3 = 4115, with nothing of the item before it in sight.
    EXPECT_EQ(view->indexPathsForVisibleItems().front(), (IndexPath{4115, 0}));
}

TEST_F(FlowStripTest, ItemAtPointAndLayoutQueriesAtTheEdges) {
    const struct {
        const char* name;
        QPointF point;
        std::optional<IndexPath> expected;
    } cases[] = {
        {"first item", {0, 0}, IndexPath{0, 0}},
        {"an edge belongs to the right item", {3, 30}, IndexPath{1, 0}},
        {"last item", {59999.9, 59}, IndexPath{19999, 0}},
        {"past the end", {60000, 30}, std::nullopt},
        {"before the start", {-0.5, 30}, std::nullopt},
        {"below the items", {30, 60}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(view->indexPathForItemAtPoint(c.point), c.expected);
    }
    EXPECT_FALSE(flow->layoutAttributesForItemAtIndexPath({20000, 0}));
    EXPECT_FALSE(flow->layoutAttributesForItemAtIndexPath({0, 1}));
    // The rect ends at x = 0, where the first item starts; a shared edge is no overlap.
    EXPECT_EQ(flow->layoutAttributesForElementsInRect(QRectF(-100, 0, 100, 60)).size(), 0u);
    // 59990 lies within item 19996, so items 19996 to 19999 remain. The part of the rect beyond
    // the content adds nothing.
    EXPECT_EQ(flow->layoutAttributesForElementsInRect(QRectF(59990, 0, 1000, 60)).size(), 4u);
}

TEST_F(FlowStripTest, WrapsIntoLinesAndSectionsFollowEachOther) {
    // Vertical flow, 100 x 50 items with 10 between, in a view 330 wide: three to a row.
    flow->setScrollDirection(CollectionViewFlowLayout::ScrollDirection::Vertical);
    flow->setItemSize({100, 50});
    flow->setMinimumLineSpacing(10);
    flow->setMinimumInteritemSpacing(10);
    view->resize(330, 400);
    strip.count = 7;
    // The fixture left the offset at 30000 sideways, from where none of the new rows would be in
    // sight.
    view->setContentOffset({0, 0});
    view->reloadData();
    const struct {
        IndexPath path;
        QRectF frame;
    } cases[] = {
        {{0, 0}, {0, 0, 100, 50}},
        {{2, 0}, {220, 0, 100, 50}},
        {{3, 0}, {0, 60, 100, 50}},
        {{6, 0}, {0, 120, 100, 50}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flow->layoutAttributesForItemAtIndexPath(c.path)->frame, c.frame) << c.path.item;
    }
    // Three items and two gaps take 3 * 100 + 2 * 10 = 320, and a fourth would need 430 of the
    // 330. Seven items make three rows: 3 * 50 + 2 * 10 = 170. The width is that of the items, not
    // of the view.
    EXPECT_EQ(view->contentSize(), QSizeF(320, 170));
    EXPECT_EQ(view->visibleCells().size(), 7u);
}

TEST_F(FlowStripTest, ScrollToAnItemCentresItWithinTheSettlingRange) {
    // The centred offset is the item's middle, 3 * i + 1.5, less half the view, 150. Item 3 would
    // give -139.5 and is held at 0; item 19998 would give 59845.5 and is held at 59700. Insets of
    // 150 widen the range to -150 up to 59850, so the first and last items reach the centre at
    // -148.5 and 59848.5.
    const struct {
        const char* name;
        int item;
        QMargins inset;
        double offset;
    } cases[] = {
        {"in the middle", 5000, {}, 5000 * 3 + 1.5 - 150},
        {"near the start, held to the content", 3, {}, 0},
        {"near the end, held to the content", 19998, {}, 60000 - 300},
        {"the first item with room before it", 0, {150, 0, 150, 0}, 1.5 - 150},
        {"the last item with room after it", 19999, {150, 0, 150, 0}, 59998.5 - 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view->setContentInset(c.inset);
        view->scrollToItemAtIndexPath({c.item, 0}, CollectionView::ScrollPosition::CenteredHorizontally, false);
        EXPECT_EQ(view->contentOffset().x(), c.offset);
    }
    // Animated, it ends with the animation event; an item that does not exist moves nothing.
    view->scrollToItemAtIndexPath({100, 0}, CollectionView::ScrollPosition::CenteredHorizontally, true);
    // Called while the move to item 100 is under way, which must go on to its target undisturbed
    // and end with a single event.
    view->scrollToItemAtIndexPath({20000, 0}, CollectionView::ScrollPosition::CenteredHorizontally, true);
    advance(1);
    EXPECT_EQ(view->contentOffset().x(), 100 * 3 + 1.5 - 150);
    EXPECT_EQ(log.events, (std::vector<std::string>{"animation ended"}));
}

TEST_F(FlowStripTest, DragEventsWithAndWithoutSpeed) {
    // No speed: the drag ends at rest and nothing follows.
    drag(*view, {200, 30}, {100, 30});
    EXPECT_EQ(log.events, (std::vector<std::string>{"begin", "end at rest"}));
    EXPECT_EQ(view->contentOffset().x(), 30100);
    EXPECT_FALSE(view->isDecelerating());
    advance(2);
    EXPECT_EQ(log.events.size(), 2u);
    EXPECT_EQ(view->contentOffset().x(), 30100);

    // A flick of 200 points in 64 ms glides on the queue's clock and stops on its own.
    log.events.clear();
    flick(*view, {250, 30}, {50, 30});
    EXPECT_EQ(log.events, (std::vector<std::string>{"begin", "end decelerating"}));
    EXPECT_TRUE(view->isDecelerating());
    const double released = view->contentOffset().x();
    // 30100 from the drag before plus 200. No time has passed since the release, so the glide has
    // added nothing yet.
    EXPECT_EQ(released, 30300);
    advance(0.3);
    const double early = view->contentOffset().x();
    EXPECT_GT(early, released);
    advance(0.3);
    // Compares two equal stretches of 0.3 seconds; the second has to cover less ground.
    EXPECT_LT(view->contentOffset().x() - early, early - released) << "it slows down";
    advance(5);
    EXPECT_EQ(log.events.back(), "stopped");
    EXPECT_FALSE(view->isDecelerating());
    // It glides about speed / decay: 3125 / 2 points.
    EXPECT_NEAR(view->contentOffset().x() - released, 3125 / ScrollView::kGlideDecayPerSecond, 120);
    const double rest = view->contentOffset().x();
    advance(1);
    // After "stopped" no step may be left waiting that would still move the content.
    EXPECT_EQ(view->contentOffset().x(), rest);

    // A press catches a glide: it stops there, and the release says where it rests.
    log.events.clear();
    flick(*view, {250, 30}, {50, 30});
    advance(0.2);
    click(*view, {150, 30});
    const double caught = view->contentOffset().x();
    // The press that catches the glide counts as a new drag, with its own begin and end. The glide
    // it cut short does not report "stopped", so a listener must take "end at rest" as the end
    // here.
    EXPECT_EQ(log.events, (std::vector<std::string>{"begin", "end decelerating", "begin", "end at rest"}));
    advance(2);
    EXPECT_EQ(view->contentOffset().x(), caught);
    EXPECT_EQ(log.events.size(), 4u);

    // A tap is no drag.
    log.events.clear();
    click(*view, {150, 30});
    // The same click as before, but with nothing gliding, begins no drag.
    EXPECT_TRUE(log.events.empty());
}

TEST_F(FlowStripTest, AGlideIntoAnEndRunsPastItAndSpringsBack) {
    view->setContentOffset({59500, 0});  // 200 points before the end
    log.events.clear();
    double furthest = 0;
    // Stands in for the fixture's log to measure the furthest offset, and passes on only the two
    // ending events. This is why "begin" is absent from the expected list.
    struct Watch : ScrollViewDelegate {
        double* furthest;
        Log* log;
        void scrollViewDidScroll(ScrollView* v) override { *furthest = std::max(*furthest, v->contentOffset().x()); }
        void scrollViewDidEndDragging(ScrollView* v, bool d) override { log->scrollViewDidEndDragging(v, d); }
        void scrollViewDidEndDecelerating(ScrollView* v) override { log->scrollViewDidEndDecelerating(v); }
    } watch;
    watch.furthest = &furthest;
    watch.log = &log;
    view->setDelegate(&watch);
    // Released at 59600 at this speed it would glide about 1560 / 2 = 780 points, while only 100
    // are left, so it has to run into the end.
    flick(*view, {250, 30}, {150, 30});  // 100 points, ends 100 before the end, 1560 points per second
    advance(3);
    EXPECT_GT(furthest, 59700) << "past the end";
    EXPECT_LT(furthest, 59700 + 150) << "braked hard there";
    EXPECT_EQ(view->contentOffset().x(), 59700) << "and back at the end";
    EXPECT_EQ(log.events, (std::vector<std::string>{"end decelerating", "stopped"}));

    // Without bouncing it stops at the end, during the drag and the glide alike.
    view->setBounces(false);
    view->setContentOffset({59500, 0});
    furthest = 0;
    drag(*view, {250, 30}, {50, 30});
    EXPECT_EQ(furthest, 59700);
    view->setContentOffset({59500, 0});
    // Cleared again, or the 59700 reached by the drag would already satisfy the check on the
    // flick.
    furthest = 0;
    flick(*view, {250, 30}, {150, 30});
    advance(3);
    EXPECT_EQ(furthest, 59700);
    EXPECT_EQ(view->contentOffset().x(), 59700);
}

TEST_F(FlowStripTest, DestroyedWhileGlidingReportsNothing) {
    flick(*view, {250, 30}, {50, 30});
    log.events.clear();
    // Destroys the view with glide steps still to come. Moving the clock on afterwards must
    // neither reach the dead view nor report to the delegate, which is still alive.
    view.reset();
    advance(5);
    EXPECT_TRUE(log.events.empty());
}

}  // namespace
