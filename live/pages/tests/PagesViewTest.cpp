// The page grid inside a collection view with the tile cells: pages side by side, a rotation
// that counts only after the next invalidation, and the cell's outlets from its interface file.
#include "GridLayout.h"

#include "LayoutViewCell.h"
#include "UITestSupport.h"
#include "platform/ui/Nib.h"

#include <QImage>
#include <QPainter>

namespace livepages {
namespace {

using platform::ui::CollectionView;
using platform::ui::CollectionViewCell;
using platform::ui::IndexPath;
using platform::ui::Orientation;

class Pages : public platform::ui::CollectionViewDataSource {
public:
    std::vector<int> items{6, 6};
    int numberOfSectionsInCollectionView(CollectionView*) override { return static_cast<int>(items.size()); }
    int numberOfItemsInSection(CollectionView*, int section) override { return items[section]; }
    CollectionViewCell* cellForItemAtIndexPath(CollectionView* view, IndexPath path) override {
        auto* cell = static_cast<LayoutViewCell*>(view->dequeueReusableCell(LayoutViewCell::kReuseIdentifier, path));
        if (cell != nullptr && cell->label() != nullptr)
            cell->label()->setText(QString("%1/%2").arg(path.section).arg(path.item));
        return cell;
    }
};

class PagesViewTest : public uitest::UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        LayoutViewCell::registerInterfaceFiles();
        auto owned = std::make_unique<GridLayout>();
        grid = owned.get();
        grid->setOrientationSource([this] { return orientation; });
        view = std::make_unique<CollectionView>(std::move(owned));
        view->resize(320, 480);
        view->setPagingEnabled(true);
        view->registerCellBuilder(LayoutViewCell::kReuseIdentifier,
                                  [](QWidget* parent) { return LayoutViewCell::fromInterfaceFile(parent); });
        view->setDataSource(&pages);
        view->show();
        settle();
    }
    void TearDown() override {
        view.reset();
        UITest::TearDown();
    }
    QRect cellFrame(IndexPath path) const {
        CollectionViewCell* cell = view->cellForItemAtIndexPath(path);
        return cell ? cell->geometry() : QRect();
    }

    Orientation orientation = Orientation::Portrait;
    Pages pages;
    GridLayout* grid = nullptr;
    std::unique_ptr<CollectionView> view;
};

TEST_F(PagesViewTest, PagesLieSideBySide) {
    EXPECT_EQ(view->contentSize(), QSizeF(640, 480));
    EXPECT_EQ(view->visibleCells().size(), 6u);
    EXPECT_EQ(cellFrame({5, 0}), QRect(160, 320, 160, 160));
    EXPECT_EQ(cellFrame({0, 1}), QRect());

    view->setContentOffset({320, 0});
    EXPECT_EQ(view->visibleCells().size(), 6u);
    EXPECT_EQ(cellFrame({5, 1}), QRect(480, 320, 160, 160));
    EXPECT_EQ(view->indexPathForItemAtPoint({500, 330}), (IndexPath{5, 1}));
    auto* cell = static_cast<LayoutViewCell*>(view->cellForItemAtIndexPath({5, 1}));
    EXPECT_EQ(cell->label()->text(), "1/5");
}

TEST_F(PagesViewTest, RotationCountsAfterTheNextInvalidation) {
    orientation = Orientation::LandscapeLeft;
    view->resize(480, 320);
    settle();
    // Not invalidated yet: still the portrait grid of the last preparation.
    EXPECT_EQ(grid->itemsInOneRow(), 2);
    grid->invalidateLayout();
    settle();
    EXPECT_EQ(grid->itemsInOneRow(), 3);
    EXPECT_EQ(grid->itemsInOneColumn(), 2);
    EXPECT_EQ(view->contentSize(), QSizeF(960, 320));
    EXPECT_EQ(cellFrame({5, 0}), QRect(320, 160, 160, 160));

    // A wide view while the orientation still reads portrait keeps two columns.
    orientation = Orientation::Portrait;
    grid->invalidateLayout();
    settle();
    EXPECT_EQ(grid->itemsInOneRow(), 2);
    // Rows of a third of 320 points: edges rounded, so the rows meet without a gap.
    EXPECT_EQ(cellFrame({3, 0}), QRect(240, 107, 240, 106));
    EXPECT_EQ(cellFrame({5, 0}), QRect(240, 213, 240, 107));
}

TEST_F(PagesViewTest, AnEmptyGroupShowsNoCellAndDividesByNothing) {
    pages.items = {0};
    view->reloadData();
    EXPECT_TRUE(view->visibleCells().empty());
    EXPECT_EQ(grid->itemsInOneColumn(), 1);
    EXPECT_EQ(grid->itemSize(), QSizeF(160, 480));
}

TEST_F(PagesViewTest, CellFromItsInterfaceFileHasPictureCaptionAndShadow) {
    auto* cell = static_cast<LayoutViewCell*>(view->cellForItemAtIndexPath({0, 0}));
    ASSERT_NE(cell, nullptr);
    ASSERT_NE(cell->backgroundImage(), nullptr);
    ASSERT_NE(cell->label(), nullptr);
    EXPECT_EQ(cell->viewCellSetting(), nullptr);
    EXPECT_EQ(cell->contentView()->geometry(), cell->rect());
    EXPECT_EQ(cell->label()->shadowColor(), QColor(Qt::black));
    EXPECT_EQ(cell->label()->shadowOffset(), QPoint(1, 1));
    // The picture fills the cell and the caption lies over it.
    EXPECT_TRUE(cell->contentView()->rect().adjusted(2, 2, -2, -2).contains(cell->label()->geometry()));
    EXPECT_GT(cell->backgroundImage()->width(), 150);

    auto tile = std::make_shared<livelayout::ViewCellSetting>();
    cell->setViewCellSetting(tile);
    EXPECT_EQ(cell->viewCellSetting(), tile);

    EXPECT_TRUE(platform::ui::nib::isRegistered("LayoutViewCell"));
    EXPECT_TRUE(platform::ui::nib::isRegistered("LayoutViewCelliPad"));
}

// The caption is white with a black copy one pixel right and down, over whatever picture the
// cell shows: readable on a light snapshot.
TEST_F(PagesViewTest, CaptionCastsItsShadowOnePixelRightAndDown) {
    auto* cell = static_cast<LayoutViewCell*>(view->cellForItemAtIndexPath({0, 0}));
    ASSERT_NE(cell, nullptr);
    QImage grey(64, 64, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    cell->backgroundImage()->setImage(grey);
    cell->label()->setText(QStringLiteral("IIII"));
    settle();
    const QImage shot = cell->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect box = cell->label()->geometry().translated(cell->contentView()->pos());
    QRect white;
    QRect black;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const int v = qGray(shot.pixel(x, y));
            if (v > 240)
                white |= QRect(x, y, 1, 1);
            else if (v < 15)
                black |= QRect(x, y, 1, 1);
        }
    }
    ASSERT_FALSE(white.isEmpty());
    ASSERT_FALSE(black.isEmpty());
    // The shadow's extent is the text's, moved by the offset (its part under the text hidden).
    EXPECT_EQ(black.bottomRight(), white.bottomRight() + QPoint(1, 1));
    EXPECT_EQ(black.top(), white.top() + 1);
    // Nothing of the label is painted where there is no text: the picture shows around it.
    EXPECT_EQ(qGray(shot.pixel(box.left() + 1, box.top() + 1)), 128);
}

TEST_F(PagesViewTest, CellMadeInCodeHasNoOutlets) {
    LayoutViewCell cell;
    EXPECT_EQ(cell.backgroundImage(), nullptr);
    EXPECT_EQ(cell.label(), nullptr);
    EXPECT_EQ(cell.viewCellSetting(), nullptr);
}

}  // namespace
}  // namespace livepages
