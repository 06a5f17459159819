#include "platform/ui/TableView.h"

#include "platform/ui/Widgets.h"

#include "TableTestSupport.h"

#include <QLabel>
#include <QWindow>

#include <string>
#include <vector>

namespace {

using namespace platform::ui;

class NameCell : public SwipeableTableViewCell {
public:
    explicit NameCell(QWidget* parent) : SwipeableTableViewCell(parent), label(new QLabel(contentView())) {}
    QLabel* label;
};

// Rows of names; a plain-cell mode for the table's own selection; records what it is told.
class Rows : public TableViewDataSource, public TableViewDelegate, public SwipeableTableViewCellDelegate {
public:
    std::vector<std::string> names{"zero", "one", "two", "three"};
    bool swipeable = true;
    bool swipeAllowed = true;
    std::vector<int> selected;
    std::vector<std::pair<int, int>> moves;
    std::vector<std::pair<std::string, int>> buttons;

    int numberOfRows(TableView*) override { return static_cast<int>(names.size()); }
    TableViewCell* cellForRow(TableView* table, int row) override {
        auto* cell = static_cast<NameCell*>(table->dequeueReusableCell("NAME", row));
        cell->label->setText(QString::fromStdString(names[static_cast<std::size_t>(row)]));
        cell->setDelegate(this);
        if (swipeable)
            cell->setRightUtilityButton(QStringLiteral("Delete"), QColor(255, 59, 48));
        return cell;
    }
    bool canMoveRow(TableView*, int row) override { return row != 0; }
    void moveRow(TableView*, int from, int to) override {
        moves.emplace_back(from, to);
        std::string name = names[static_cast<std::size_t>(from)];
        names.erase(names.begin() + from);
        names.insert(names.begin() + to, name);
    }
    void didSelectRow(TableView*, int row) override { selected.push_back(row); }
    int targetRowForMove(TableView*, int, int proposed) override { return proposed == 0 ? 1 : proposed; }
    void didTriggerRightUtilityButton(SwipeableTableViewCell* cell, int index) override {
        buttons.emplace_back(static_cast<NameCell*>(cell)->label->text().toStdString(), index);
    }
    bool canSwipe(SwipeableTableViewCell*) override { return swipeAllowed; }
};

class TableViewTest : public uitest::TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        showTable(
            {300, 400}, "NAME", [](QWidget* parent) { return new NameCell(parent); }, &rows, &rows);
    }

    // Mouse events through the window, so they reach whatever widget lies under the point.
    QWindow* window() const { return table->windowHandle(); }
    void tap(QPoint at) { tapIn(window(), at); }
    void dragBy(QPoint from, QPoint to, int steps = 6) { dragIn(window(), from, to, steps); }
    QPoint centreOfRow(int row) const { return table->rectForRow(row).center() - QPoint(60, 0); }
    NameCell* cell(int row) const { return static_cast<NameCell*>(table->cellForRow(row)); }
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (int row = 0; row < table->numberOfRows(); ++row)
            out.push_back(cell(row)->label->text().toStdString());
        return out;
    }

    Rows rows;
};

TEST_F(TableViewTest, OneRowPerItemStackedAtTheRowHeight) {
    ASSERT_EQ(table->numberOfRows(), 4);
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(row)->geometry(),
                  QRect(0, row * TableView::kDefaultRowHeight, 300, TableView::kDefaultRowHeight));
        EXPECT_EQ(cell(row)->tableView(), table.get());
        EXPECT_EQ(table->rowForCell(cell(row)), row);
    }
    EXPECT_EQ(table->contentSize(), QSizeF(300, 4 * TableView::kDefaultRowHeight));
    EXPECT_EQ(table->rowAtPoint(centreOfRow(2)), 2);
    EXPECT_EQ(table->rowAtPoint(QPoint(10, 390)), -1) << "below the last row";

    // A reload with fewer rows reuses the cells it had.
    rows.names = {"a", "b"};
    std::vector<TableViewCell*> before = table->visibleCells();
    table->reloadData();
    EXPECT_EQ(shown(), (std::vector<std::string>{"a", "b"}));
    for (TableViewCell* c : table->visibleCells())
        EXPECT_NE(std::find(before.begin(), before.end(), c), before.end());
}

TEST_F(TableViewTest, TapsSelectAndDragsScroll) {
    tap(centreOfRow(2));
    EXPECT_EQ(rows.selected, (std::vector<int>{2}));
    EXPECT_FALSE(cell(2)->isHighlighted()) << "the highlight ends with the touch";

    // A swipeable cell reports its taps even when the table's own selection is off.
    table->setAllowsSelection(false);
    tap(centreOfRow(1));
    EXPECT_EQ(rows.selected, (std::vector<int>{2, 1}));

    // A plain cell does not.
    rows.swipeable = false;
    TableView plain;
    plain.resize(300, 100);
    plain.setAllowsSelection(false);
    struct Plain : TableViewDataSource {
        int numberOfRows(TableView*) override { return 1; }
        TableViewCell* cellForRow(TableView*, int) override { return new TableViewCell; }
    } plainRows;
    plain.setTableDelegate(&rows);
    plain.setDataSource(&plainRows);
    plain.show();
    settle();
    QTest::mouseClick(plain.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 20));
    settle();
    EXPECT_EQ(rows.selected, (std::vector<int>{2, 1}));

    // A vertical drag that starts on a row scrolls and selects nothing.
    rows.names.resize(30, "more");
    table->reloadData();
    dragBy(centreOfRow(5), centreOfRow(5) - QPoint(0, 120));
    EXPECT_GT(table->contentOffset().y(), 100);
    EXPECT_EQ(rows.selected, (std::vector<int>{2, 1}));
}

TEST_F(TableViewTest, EditModeMovesRowsByTheirGrips) {
    EXPECT_FALSE(cell(1)->reorderControl()->isVisible());
    table->setEditing(true, true);
    EXPECT_TRUE(table->isEditing());
    EXPECT_FALSE(cell(0)->reorderControl()->isVisible()) << "row 0 cannot move";
    for (int row = 1; row < 4; ++row)
        EXPECT_TRUE(cell(row)->reorderControl()->isVisible()) << row;

    auto gripOf = [this](int row) {
        QWidget* grip = cell(row)->reorderControl();
        return grip->mapTo(table.get(), grip->rect().center());
    };
    // Row 3 dragged onto row 0 lands on row 1, as the delegate decides.
    dragBy(gripOf(3), gripOf(3) - QPoint(0, 3 * TableView::kDefaultRowHeight + 10));
    EXPECT_EQ(rows.moves, (std::vector<std::pair<int, int>>{{3, 1}}));
    EXPECT_EQ(shown(), (std::vector<std::string>{"zero", "three", "one", "two"}));
    EXPECT_EQ(cell(1)->geometry().top(), TableView::kDefaultRowHeight);

    // A drop where it started moves nothing.
    dragBy(gripOf(2), gripOf(2) + QPoint(0, 5));
    EXPECT_EQ(rows.moves.size(), 1u);

    // The favourites' row has no grip: a drag on its right edge is no move.
    dragBy(gripOf(1) - QPoint(0, TableView::kDefaultRowHeight), gripOf(2));
    EXPECT_EQ(rows.moves.size(), 1u);

    table->setEditing(false, true);
    for (int row = 0; row < 4; ++row)
        EXPECT_FALSE(cell(row)->reorderControl()->isVisible()) << row;
    EXPECT_TRUE(rows.selected.empty());
}

TEST_F(TableViewTest, ASwipeOpensOneRowAtATime) {
    // A short swipe springs back.
    dragBy(centreOfRow(1) + QPoint(40, 0), centreOfRow(1) + QPoint(10, 0));
    advance(0.3);
    EXPECT_FALSE(cell(1)->isUtilityButtonsShown());
    EXPECT_EQ(cell(1)->revealedWidth(), 0);

    dragBy(centreOfRow(1) + QPoint(60, 0), centreOfRow(1) - QPoint(60, 0));
    advance(0.3);
    ASSERT_TRUE(cell(1)->isUtilityButtonsShown());
    EXPECT_EQ(cell(1)->revealedWidth(), SwipeableTableViewCell::kButtonWidth);
    EXPECT_TRUE(cell(1)->rightUtilityButton()->isVisible());
    EXPECT_TRUE(rows.selected.empty()) << "a swipe is no tap";

    // The revealed button reports its index.
    const QPoint button =
        cell(1)->rightUtilityButton()->mapTo(table.get(), cell(1)->rightUtilityButton()->rect().center());
    tap(button);
    EXPECT_EQ(rows.buttons, (std::vector<std::pair<std::string, int>>{{"one", 0}}));

    // Opening row 2 closes row 1.
    dragBy(centreOfRow(2) + QPoint(60, 0), centreOfRow(2) - QPoint(60, 0));
    advance(0.3);
    EXPECT_TRUE(cell(2)->isUtilityButtonsShown());
    EXPECT_FALSE(cell(1)->isUtilityButtonsShown());
    EXPECT_EQ(cell(1)->revealedWidth(), 0);

    // A tap on the open row closes it and selects nothing.
    tap(centreOfRow(2) - QPoint(60, 0));
    advance(0.3);
    EXPECT_FALSE(cell(2)->isUtilityButtonsShown());
    EXPECT_TRUE(rows.selected.empty());

    // While the delegate refuses, a swipe does not open the row.
    rows.swipeAllowed = false;
    dragBy(centreOfRow(3) + QPoint(60, 0), centreOfRow(3) - QPoint(60, 0));
    advance(0.3);
    EXPECT_FALSE(cell(3)->isUtilityButtonsShown());
    EXPECT_EQ(cell(3)->revealedWidth(), 0);
}

TEST_F(TableViewTest, DeletedRowsSlideOutAndTheRestCloseUp) {
    NameCell* one = cell(1);
    NameCell* three = cell(3);
    rows.names = {"zero", "two"};
    table->deleteRows({3, 1});
    EXPECT_TRUE(table->isAnimatingRows());
    EXPECT_EQ(table->numberOfRows(), 2);
    advance(0.15);
    EXPECT_LT(one->x(), 0) << "sliding out to the left";
    EXPECT_EQ(one->y(), TableView::kDefaultRowHeight);
    advance(0.2);
    EXPECT_FALSE(table->isAnimatingRows());
    EXPECT_FALSE(one->isVisible());
    EXPECT_FALSE(three->isVisible());
    EXPECT_EQ(shown(), (std::vector<std::string>{"zero", "two"}));
    EXPECT_EQ(cell(1)->geometry().top(), TableView::kDefaultRowHeight) << "row 2 moved up to row 1";
    EXPECT_EQ(table->contentSize().height(), 2 * TableView::kDefaultRowHeight);

    // A data source whose count does not match the deletion is read again at once.
    rows.names = {"x", "y", "z"};
    table->deleteRows({0});
    EXPECT_FALSE(table->isAnimatingRows());
    EXPECT_EQ(shown(), (std::vector<std::string>{"x", "y", "z"}));
}

TEST_F(TableViewTest, AReloadOrTheTableGoingAwayDuringTheAnimationIsSafe) {
    rows.names = {"zero", "two", "three"};
    table->deleteRows({1});
    advance(0.1);
    // A reload mid-animation places every row where it belongs, and the rest of the move is dropped.
    rows.names = {"zero", "two", "three", "four"};
    table->reloadData();
    advance(0.3);
    EXPECT_FALSE(table->isAnimatingRows());
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(cell(row)->geometry().top(), row * TableView::kDefaultRowHeight) << row;

    // The table destroyed while its rows move: the animations' ends find nothing to touch.
    rows.names = {"zero"};
    table->deleteRows({1, 2, 3});
    advance(0.1);
    table.reset();
    advance(0.5);
}

}  // namespace
