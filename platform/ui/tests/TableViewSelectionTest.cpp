/*
 * Drives a table of numbered rows with mouse events sent through its window and with direct calls,
 * then compares three things: the selection the table reports, the selection its cells show, and
 * the order of the calls the data source and delegate received. The fixture shows the table with
 * one object as both source and delegate, and that object logs the calls until a test takes them.
 * Tests that change the row count do so before they ask the table to reload or delete, since the
 * table reads the count back from the source. The cases cover taps, selection by code, scrolling,
 * cell reuse, deletion, moves and edit mode.
 */
#include "platform/ui/TableView.h"

#include "TableTestSupport.h"

#include <QLabel>

#include <algorithm>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace platform::ui;

// A row that shows its selection by its background, as the found-device rows do.
class MarkCell : public TableViewCell {
public:
    // The label is a child of the content view, so Qt deletes it with the cell and the raw pointer
    // needs no delete.
    explicit MarkCell(QWidget* parent) : TableViewCell(parent), label(new QLabel(contentView())) {}
    // The base call keeps isSelected() true to the state, which rowsShownSelected() reads; the
    // colour set afterwards lets a test see that this override ran too.
    void setSelected(bool selected, bool animated) override {
        TableViewCell::setSelected(selected, animated);
        QPalette palette = contentView()->palette();
        palette.setColor(QPalette::Window, selected ? QColor(0xff, 0xc0, 0x00) : QColor(Qt::white));
        contentView()->setPalette(palette);
    }
    QLabel* label;
};

// Numbered rows; records every delegate call as "select 3", "deselect 3", "end 3 <label>".
class Numbers : public TableViewDataSource, public TableViewDelegate {
public:
    int count = 20;
    std::vector<std::string> calls;
    // Row indexes for which canEditRow() says no; while the set is empty, every row can be edited.
    std::set<int> uneditable;

    int numberOfRows(TableView*) override { return count; }
    // The identifier must be the one registered in SetUp(), whose builder makes MarkCell objects;
    // that is what makes the static_cast valid. The text is set on every call because a reused
    // cell still carries the number of its former row.
    TableViewCell* cellForRow(TableView* table, int row) override {
        auto* cell = static_cast<MarkCell*>(table->dequeueReusableCell("MARK", row));
        cell->label->setText(QString::number(row));
        return cell;
    }
    bool canMoveRow(TableView*, int) override { return true; }
    bool canEditRow(TableView*, int row) override { return uneditable.count(row) == 0; }
    // Nothing to reorder here: a row's text is made from its index, so the tests follow a move
    // through the table's selection instead.
    void moveRow(TableView*, int, int) override {}
    void didSelectRow(TableView*, int row) override { calls.push_back("select " + std::to_string(row)); }
    void didDeselectRow(TableView*, int row) override { calls.push_back("deselect " + std::to_string(row)); }
    // Logs the label next to the row, so "end 3 3" also proves that the cell still held its old
    // content when the call came. A cell refilled too early would give two different numbers.
    void didEndDisplayingCell(TableView*, TableViewCell* cell, int row) override {
        calls.push_back("end " + std::to_string(row) + " " + static_cast<MarkCell*>(cell)->label->text().toStdString());
    }
};

class TableViewSelectionTest : public uitest::TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        // Counts the cells built, so a test can tell reuse from new cells. The lambda keeps a
        // pointer to the fixture, which outlives the table because TearDown() destroys the table
        // first.
        const auto build = [this](QWidget* parent) {
            ++built;
            return new MarkCell(parent);
        };
        // Five rows high, so at offset 0 exactly rows 0 to 4 are in sight, and with 20 rows the
        // largest offset is 15 rows. The scrolling numbers in the tests rest on this.
        showTable({300, 5 * TableView::kDefaultRowHeight}, "MARK", build, &rows, &rows);
    }

    // A point on the row as the window sees it (the table is the window), at its current offset.
    QPoint onRow(int row) const {
        // rectForRow() does not take account of scrolling, so the offset is taken off. At an
        // offset of 3 rows, the centre of row 4 at 4.5 row heights becomes 1.5 in the window.
        return table->rectForRow(row).center() - QPoint(0, static_cast<int>(table->contentOffset().y()));
    }
    void tapRow(int row) { tapIn(table->windowHandle(), onRow(row)); }
    // Gives null for a row without a cell, so callers may follow the pointer only for rows known
    // to have one.
    MarkCell* cell(int row) const { return static_cast<MarkCell*>(table->cellForRow(row)); }
    // The rows whose cells show a selection, read from the cells themselves.
    std::vector<int> rowsShownSelected() const {
        std::vector<int> out;
        for (TableViewCell* c : table->visibleCells()) {
            if (c->isSelected())
                out.push_back(table->rowForCell(c));
        }
        // Sorted so that the result does not depend on the order in which the table lists its
        // cells.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Empties the log as it reads it, so each check sees just the calls made since the previous
    // take.
    std::vector<std::string> takeCalls() { return std::exchange(rows.calls, {}); }

    Numbers rows;
    int built = 0;
};

using Calls = std::vector<std::string>;
using RowList = std::vector<int>;

TEST_F(TableViewSelectionTest, WithMultipleSelectionEachTapTogglesItsRow) {
    table->setAllowsMultipleSelection(true);
    tapRow(3);
    tapRow(1);
    EXPECT_EQ(table->selectedRows(), (RowList{1, 3})) << "ascending, not in tap order";
    EXPECT_EQ(rowsShownSelected(), (RowList{1, 3}));
    EXPECT_EQ(cell(1)->contentView()->palette().color(QPalette::Window), QColor(0xff, 0xc0, 0x00));
    EXPECT_EQ(takeCalls(), (Calls{"select 3", "select 1"}));

    // A third tap on a selected row deselects it.
    tapRow(3);
    EXPECT_EQ(table->selectedRows(), (RowList{1}));
    EXPECT_EQ(rowsShownSelected(), (RowList{1}));
    EXPECT_EQ(cell(3)->contentView()->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(takeCalls(), (Calls{"deselect 3"}));
    EXPECT_FALSE(cell(1)->isHighlighted()) << "the highlight ends with the touch";

    // A drag that starts on a row scrolls and changes no selection.
    dragIn(table->windowHandle(), onRow(2), onRow(2) - QPoint(0, 100));
    // Half a second passes before the check, so a selection that came late would be caught as
    // well.
    advance(0.5);
    EXPECT_EQ(table->selectedRows(), (RowList{1}));
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(TableViewSelectionTest, WithSingleSelectionATapMovesTheSelection) {
    tapRow(1);
    tapRow(4);
    EXPECT_EQ(table->selectedRows(), (RowList{4}));
    EXPECT_EQ(rowsShownSelected(), (RowList{4}));
    // The old row's deselect comes before the new row's select.
    EXPECT_EQ(takeCalls(), (Calls{"select 1", "deselect 1", "select 4"}));
    tapRow(4);
    EXPECT_EQ(table->selectedRows(), (RowList{4})) << "a tap on the selected row keeps it";
    // Tapping the selected row reports a select again, with no deselect before it.
    EXPECT_EQ(takeCalls(), (Calls{"select 4"}));

    // With selection off a tap on a plain row selects nothing and tells nobody.
    table->setAllowsSelection(false);
    tapRow(2);
    // Switching selection off leaves the existing selection in place.
    EXPECT_EQ(table->selectedRows(), (RowList{4}));
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(TableViewSelectionTest, SelectionByCodeCallsNoDelegateMethod) {
    table->setAllowsMultipleSelection(true);
    for (int row = 0; row < table->numberOfRows(); ++row)
        table->selectRow(row, false, TableView::ScrollPosition::None);
    EXPECT_EQ(table->selectedRows().size(), 20u);
    EXPECT_EQ(table->contentOffset(), QPointF(0, 0)) << "no scrolling";
    // Twenty, not five: without reuse the rows out of sight have cells too, and those show the
    // selection as well.
    EXPECT_EQ(rowsShownSelected().size(), 20u);
    table->deselectRow(7, true);
    // Rows outside 0 to 19 are ignored: 99, -1 and 20, which is one past the last. Of the 20
    // selected rows only 7 goes, which leaves 19.
    table->deselectRow(99, true);
    table->selectRow(-1, false, TableView::ScrollPosition::None);
    table->selectRow(20, false, TableView::ScrollPosition::None);
    EXPECT_EQ(table->selectedRows().size(), 19u);
    EXPECT_FALSE(table->isRowSelected(7));
    EXPECT_FALSE(cell(7)->isSelected());
    EXPECT_TRUE(takeCalls().empty());

    // With single selection a row selected by code replaces the others.
    table->setAllowsMultipleSelection(false);
    table->selectRow(2, false, TableView::ScrollPosition::None);
    EXPECT_EQ(table->selectedRows(), (RowList{2}));
    EXPECT_EQ(rowsShownSelected(), (RowList{2}));
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(TableViewSelectionTest, SelectingByCodeScrollsTheRowToThePositionAsked) {
    const int h = TableView::kDefaultRowHeight;
    // Expected offsets for a window 5 rows high. Middle puts the centre of row 10, at 10.5h, on
    // the window's centre, 2.5h down, which gives 8h. Bottom puts its lower edge, 11h, at 5h,
    // which gives 6h. Row 19 at the top would need 19h but stops at 20h - 5h = 15h; row 1 at the
    // bottom would need -3h and stops at 0.
    struct Case {
        const char* name;
        int row;
        TableView::ScrollPosition position;
        double offset;
    } const cases[] = {
        {"top", 10, TableView::ScrollPosition::Top, 10.0 * h},
        {"middle", 10, TableView::ScrollPosition::Middle, 10.0 * h + h / 2.0 - 2.5 * h},
        {"bottom", 10, TableView::ScrollPosition::Bottom, 11.0 * h - 5.0 * h},
        {"top clamped at the end", 19, TableView::ScrollPosition::Top, 15.0 * h},
        {"bottom clamped at the start", 1, TableView::ScrollPosition::Bottom, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at 3h, which none of the cases expects, makes a case that fails to scroll show
        // up.
        table->setContentOffset(QPointF(0, 3 * h));
        table->selectRow(c.row, false, c.position);
        EXPECT_NEAR(table->contentOffset().y(), c.offset, 1.0);
        EXPECT_EQ(table->selectedRows(), (RowList{c.row}));
    }
    table->setContentOffset(QPointF(0, 3 * h));
    // Row 12 is out of sight at this offset (rows 3 to 7 show), yet None leaves the offset alone.
    table->selectRow(12, false, TableView::ScrollPosition::None);
    EXPECT_EQ(table->contentOffset().y(), 3 * h);
}

TEST_F(TableViewSelectionTest, WithReuseOnlyTheRowsInSightHaveCellsAndReusedCellsShowTheirNewRowsSelection) {
    table->setAllowsMultipleSelection(true);
    table->setReusesCellsWhileScrolling(true);
    EXPECT_EQ(table->visibleCells().size(), 5u);
    EXPECT_EQ(table->cellForRow(6), nullptr);
    tapRow(0);
    // Row 7 has no cell yet, so its selection has to be kept by the table and put on the cell when
    // the row scrolls in.
    table->selectRow(7, false, TableView::ScrollPosition::None);
    const int builtBefore = built;
    MarkCell* firstCell = cell(0);

    // Dragged down by three rows: rows 0 to 2 leave, 5 to 7 come in, on the cells that left.
    dragIn(table->windowHandle(), onRow(4), onRow(4) - QPoint(0, 3 * TableView::kDefaultRowHeight));
    advance(0.5);
    // An assert, because the checks below count on rows 3 to 7 being in sight.
    ASSERT_EQ(table->contentOffset().y(), 3 * TableView::kDefaultRowHeight);
    EXPECT_EQ(table->cellForRow(0), nullptr);
    EXPECT_EQ(table->visibleCells().size(), 5u);
    // One extra cell is allowed because between two whole-row offsets six rows are partly in
    // sight, for example rows 0 to 5 at half a row.
    EXPECT_LE(built, builtBefore + 1) << "the rows that came in reused the cells that left";
    EXPECT_EQ(rowsShownSelected(), (RowList{7}));
    EXPECT_EQ(cell(7)->label->text(), "7");
    EXPECT_TRUE(firstCell->isHidden() || table->rowForCell(firstCell) != 0);
    if (table->rowForCell(firstCell) >= 0) {
        EXPECT_FALSE(firstCell->isSelected()) << "row 0's cell now shows an unselected row";
    }

    // Back at the top, row 0 shows its selection again on whichever cell it got.
    table->setContentOffset(QPointF(0, 0));
    EXPECT_EQ(rowsShownSelected(), (RowList{0}));
    EXPECT_EQ(table->selectedRows(), (RowList{0, 7}));
}

TEST_F(TableViewSelectionTest, ARowDraggedOutOfSightKeepsItsCellUntilTheTouchEnds) {
    table->setReusesCellsWhileScrolling(true);
    // Drops whatever was logged while the table was set up and reuse switched on, so the list
    // checked below holds the drag's calls alone.
    takeCalls();
    MarkCell* pressed = cell(1);
    const QPoint from = onRow(1);
    // Row 1's centre is at 1.5 row heights, so the drag ends 1.5 rows above the window's top edge.
    const QPoint to = from - QPoint(0, 3 * TableView::kDefaultRowHeight);
    pressIn(table->windowHandle(), from);
    for (int i = 1; i <= 6; ++i)
        moveIn(table->windowHandle(), from + (to - from) * i / 6);
    EXPECT_EQ(table->contentOffset().y(), 3 * TableView::kDefaultRowHeight) << "the whole drag reached the table";
    EXPECT_EQ(table->cellForRow(1), pressed) << "out of sight, but still under the touch";
    EXPECT_EQ(table->cellForRow(0), nullptr);
    releaseIn(table->windowHandle(), to);
    advance(0.5);
    EXPECT_FALSE(table->isDragging());
    EXPECT_EQ(table->cellForRow(1), nullptr) << "given back once the touch ended";
    EXPECT_EQ(table->visibleCells().size(), 5u);
    EXPECT_EQ(takeCalls(), (Calls{"end 0 0", "end 2 2", "end 1 1"})) << "row 1 last, when the touch ended";
    EXPECT_TRUE(table->selectedRows().empty()) << "a drag is no tap";

    // The next tap reaches the row under it.
    tapRow(5);
    EXPECT_EQ(table->selectedRows(), (RowList{5}));
}

TEST_F(TableViewSelectionTest, CellsThatStopShowingARowAreReported) {
    table->setReusesCellsWhileScrolling(true);
    takeCalls();
    table->setContentOffset(QPointF(0, 2 * TableView::kDefaultRowHeight));
    EXPECT_EQ(takeCalls(), (Calls{"end 0 0", "end 1 1"})) << "rows scrolled out of sight";
    // Ten pixels further, row 2 is still partly in sight and row 7 starts to show, so six rows
    // have cells for the reload below.
    table->setContentOffset(QPointF(0, 2 * TableView::kDefaultRowHeight + 10));
    EXPECT_TRUE(takeCalls().empty()) << "no row left";

    table->reloadData();
    EXPECT_EQ(takeCalls(), (Calls{"end 2 2", "end 3 3", "end 4 4", "end 5 5", "end 6 6", "end 7 7"}))
        << "a reload takes back the cells of the rows in sight, the part-shown row 7 too";

    // Without reuse every row has its cell, and a reload takes back all of them.
    table->setReusesCellsWhileScrolling(false);
    takeCalls();
    rows.count = 3;
    table->reloadData();
    // The calls are for the 20 rows shown before the reload, not for the 3 the source now has.
    EXPECT_EQ(takeCalls().size(), 20u);
    table->setContentOffset(QPointF(0, 0));
    EXPECT_TRUE(takeCalls().empty());

    // A deleted row's cell is reported with the row it showed.
    rows.count = 2;
    // The count is lowered first so that it matches the deletion (3 - 1 = 2). The report is
    // checked before time advances, so it has to come at once and not when the row has slid out.
    table->deleteRows({1});
    EXPECT_EQ(takeCalls(), (Calls{"end 1 1"}));
    advance(0.5);
}

TEST_F(TableViewSelectionTest, ReloadClearsTheSelectionAndDeletionsAndMovesCarryIt) {
    table->setAllowsMultipleSelection(true);
    for (int row : {1, 3, 4})
        table->selectRow(row, false, TableView::ScrollPosition::None);
    // Two of the 20 rows are about to go; the source must already say 18 when deleteRows() asks.
    rows.count = 18;
    table->deleteRows({0, 3});
    EXPECT_EQ(table->selectedRows(), (RowList{0, 2})) << "1 moved to 0, 3 went, 4 moved to 2";
    advance(0.5);
    EXPECT_EQ(rowsShownSelected(), (RowList{0, 2}));

    // A row moved by its grip keeps its selection; the rows it passes shift by one.
    table->setEditing(true, false);
    QWidget* grip = cell(0)->reorderControl();
    // The table is the window, so a point mapped to the table can be used for window events as it
    // is.
    const QPoint from = grip->mapTo(table.get(), grip->rect().center());
    dragIn(table->windowHandle(), from, from + QPoint(0, 3 * TableView::kDefaultRowHeight));
    EXPECT_EQ(table->selectedRows(), (RowList{1, 3})) << "0 moved to 3, 2 shifted up to 1";
    EXPECT_EQ(rowsShownSelected(), (RowList{1, 3}));
    table->setEditing(false, false);

    // Just the two deleted rows gave up their cells; the move by the grip reported none.
    EXPECT_EQ(takeCalls(), (Calls{"end 0 0", "end 3 3"})) << "no select or deselect on the way";
    table->reloadData();
    EXPECT_TRUE(table->selectedRows().empty());
    EXPECT_TRUE(rowsShownSelected().empty());
}

TEST_F(TableViewSelectionTest, RowsTheDataSourceCannotEditShowNoGrip) {
    rows.count = 3;
    // canMoveRow() says yes to every row here, so the missing grip on row 1 can come only from
    // canEditRow().
    rows.uneditable = {1};
    table->reloadData();
    table->setEditing(true, false);
    EXPECT_TRUE(cell(0)->reorderControl()->isVisible());
    EXPECT_FALSE(cell(1)->reorderControl()->isVisible());
    EXPECT_TRUE(cell(2)->reorderControl()->isVisible());
}

}  // namespace
