#include "platform/ui/CollectionView.h"

#include "UITestSupport.h"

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

    void prepareLayout() override {
        ++preparations;
        frames_.clear();
        CollectionView* view = collectionView();
        const double w = view->width() / 2.0;
        const double h = view->height() / 2.0;
        for (int s = 0; s < view->numberOfSections(); ++s) {
            for (int i = 0; i < view->numberOfItemsInSection(s); ++i) {
                frames_[{i, s}] = QRectF(s * view->width() + (i % 2) * w, (i / 2) * h, w, h);
            }
        }
        size_ = QSizeF(view->numberOfSections() * view->width(), view->height());
    }
    QSizeF collectionViewContentSize() const override { return size_; }
    std::vector<LayoutAttributes> layoutAttributesForElementsInRect(QRectF rect) const override {
        std::vector<LayoutAttributes> out;
        for (const auto& [path, frame] : frames_) {
            if (frame.intersects(rect)) {
                out.push_back({path, frame});
            }
        }
        return out;
    }
    std::optional<LayoutAttributes> layoutAttributesForItemAtIndexPath(IndexPath path) const override {
        const auto it = frames_.find(path);
        return it == frames_.end() ? std::nullopt : std::optional<LayoutAttributes>({path, it->second});
    }

private:
    std::map<IndexPath, QRectF> frames_;
    QSizeF size_;
};

class NumberCell : public CollectionViewCell {
public:
    explicit NumberCell(QWidget* parent) : CollectionViewCell(parent), label(new QLabel(contentView())) {}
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
    int numberOfItemsInSection(CollectionView*, int section) override { return items[section]; }
    CollectionViewCell* cellForItemAtIndexPath(CollectionView* view, IndexPath path) override {
        ++asked;
        auto* cell = static_cast<NumberCell*>(view->dequeueReusableCell(identifier, path));
        if (cell != nullptr) {
            cell->label->setText(QString("%1/%2").arg(path.section).arg(path.item));
        }
        return cell;
    }
};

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
        layout = owned.get();
        view = std::make_unique<CollectionView>(std::move(owned));
        view->resize(200, 200);
        view->setPagingEnabled(true);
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
        view.reset();
        UITest::TearDown();
    }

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
    EXPECT_EQ(view->indexPathsForVisibleItems(), (Paths{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(built, 4);
    EXPECT_EQ(source.asked, 4);
    EXPECT_EQ(view->contentSize(), QSizeF(600, 200));
    for (CollectionViewCell* cell : view->visibleCells()) {
        EXPECT_TRUE(cell->isVisible());
        EXPECT_EQ(cell->size(), QSize(100, 100));
        EXPECT_EQ(cell->reuseIdentifier(), "CELL");
    }
    EXPECT_EQ(view->cellForItemAtIndexPath({0, 1}), nullptr);
    EXPECT_EQ(view->cellForItemAtIndexPath({1, 0})->geometry(), QRect(100, 0, 100, 100));
}

TEST_F(CollectionViewTest, ScrollingHandsCellsOnToTheItemsComingIntoView) {
    // Half a page on: the right column of page 0 and the left column of page 1.
    view->setContentOffset({100, 0});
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
        EXPECT_EQ(view->indexPathForCell(cell), view->indexPathForItemAtPoint(cell->geometry().center()));
    }
    EXPECT_EQ(reuses, 6);  // two cells at the half-page step, four at the jump
}

TEST_F(CollectionViewTest, ItemAtPoint) {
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
    source.items = {3};
    view->reloadData();
    EXPECT_EQ(view->numberOfSections(), 1);
    EXPECT_EQ(view->contentSize(), QSizeF(200, 200));
    EXPECT_EQ(view->indexPathsForVisibleItems(), (Paths{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_EQ(view->pooledCellCount(), 1u);
    EXPECT_EQ(built, 4);

    source.items = {};
    view->reloadData();
    EXPECT_TRUE(view->visibleCells().empty());
    EXPECT_EQ(view->pooledCellCount(), 4u);
    EXPECT_FALSE(view->indexPathForItemAtPoint({10, 10}));
}

TEST_F(CollectionViewTest, InvalidationPreparesOnceOnTheNextTurn) {
    const int before = layout->preparations;
    layout->invalidateLayout();
    layout->invalidateLayout();
    EXPECT_EQ(layout->preparations, before);
    settle();
    EXPECT_EQ(layout->preparations, before + 1);

    // A new size counts after an invalidation, as the owning screen decides.
    view->resize(400, 200);
    settle();
    EXPECT_EQ(view->contentSize(), QSizeF(600, 200));
    layout->invalidateLayout();
    settle();
    EXPECT_EQ(view->contentSize(), QSizeF(1200, 200));
    EXPECT_EQ(view->cellForItemAtIndexPath({3, 0})->geometry(), QRect(200, 100, 200, 100));
}

TEST_F(CollectionViewTest, CellsComeFromTheBuilderOfTheirIdentifier) {
    view->registerCellBuilder("OTHER", [](QWidget* parent) {
        auto* cell = new NumberCell(parent);
        cell->setObjectName("other");
        return cell;
    });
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
    ::testing::internal::CaptureStderr();
    view->reloadData();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(view->visibleCells().empty());
    EXPECT_NE(log.find("NONE"), std::string::npos) << log;
}

TEST_F(CollectionViewTest, DragPagesAndReportsTheScrollEvents) {
    drag(*view, {180, 100}, {60, 100});  // 120 points left: past half a page
    EXPECT_GT(events.scrolls, 0);
    EXPECT_EQ(events.decelerationEnds, 0);
    advance(ScrollView::kSettleSeconds + 0.1);
    EXPECT_EQ(events.decelerationEnds, 1);
    EXPECT_EQ(view->contentOffset(), QPointF(200, 0));
    EXPECT_EQ(view->indexPathsForVisibleItems(), (Paths{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));

    // An animated move by the program ends with its own event.
    view->setContentOffset({400, 0}, true);
    advance(ScrollView::kSettleSeconds + 0.1);
    EXPECT_EQ(events.animationEnds, 1);
    EXPECT_EQ(events.decelerationEnds, 1);
    EXPECT_EQ(view->indexPathsForVisibleItems(), (Paths{{0, 2}, {1, 2}, {2, 2}, {3, 2}}));
}

TEST_F(CollectionViewTest, DragPastTheFirstPageReportsTheNegativeOffset) {
    double lowest = 0;
    struct Lowest : ScrollViewDelegate {
        double* lowest;
        void scrollViewDidScroll(ScrollView* v) override { *lowest = std::min(*lowest, v->contentOffset().x()); }
    } watcher;
    watcher.lowest = &lowest;
    view->setDelegate(&watcher);
    drag(*view, {20, 100}, {100, 100});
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
    EXPECT_EQ(events.scrolls, 1);
}

}  // namespace

namespace {

class ScrollViewBounceTest : public UITest {};

TEST_F(ScrollViewBounceTest, ContentNoWiderThanTheViewMovesSidewaysOnlyWhenAskedTo) {
    ScrollView view;
    view.resize(200, 150);
    view.setContentSize({200, 150});
    struct Range : ScrollViewDelegate {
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
    EXPECT_EQ(range.highest, 70);
}

}  // namespace
