// A one-section table: rows of one height, each shown by a cell the data source hands out
// (reused by identifier), scrolled vertically. A tap on a row (press and release without a drag)
// selects it when the table allows selection; a vertical drag that starts on a row scrolls the
// table. In edit mode every row the data source lets edit and move shows a reordering grip on its
// right: dragging the grip carries the row, and on release the delegate may change the
// destination before the data source is told of the move. Rows deleted from the data source
// leave with an animation: their cells slide out to the left while the rows below close up.
//
// Selection: the table keeps the set of selected rows and shows it on their cells (setSelected),
// also on a cell reused for another row. With single selection a tap selects its row alone; with
// multiple selection a tap toggles its row. Either way the delegate hears didSelectRow or
// didDeselectRow for what the tap changed; selectRow and deselectRow by code call no delegate
// method. reloadData clears the selection; deleted and moved rows keep theirs.
//
// The delegate hears didEndDisplayingCell whenever a cell stops showing its row: taken back by
// reloadData, deleted, or (with setReusesCellsWhileScrolling) scrolled out of sight.
//
// A swipeable cell reveals one button on its right when swiped left; the table keeps at most
// one row open when the cell's delegate asks for it, and no row can be swiped while the cell's
// delegate refuses (a list in edit mode). Its taps reach the table's delegate as selections
// whether or not the table's own selection is on.
//
// By default every row has its cell while shown: the table is meant for lists of tens of rows.
// With setReusesCellsWhileScrolling only the rows in sight have cells, and a row scrolled out of
// sight gives its cell back to the pool for the rows that come into sight (a row under a touch
// keeps its cell until the touch ends).
//
// Ownership: cells are children of the table's content and live with it; the data source and
// delegates are not owned and must outlive the table or be reset. Main thread only.
#pragma once

#include "platform/ui/ScrollView.h"

#include <QColor>
#include <QEvent>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class QMouseEvent;

namespace platform::ui {

class Button;
class TableView;

class TableViewCell : public QWidget {
public:
    explicit TableViewCell(QWidget* parent = nullptr);

    QWidget* contentView() const { return content_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    // The table that shows the cell now, or null while it waits for reuse.
    TableView* tableView() const { return table_; }

    bool isHighlighted() const { return highlighted_; }
    // Pressed rows are highlighted until the touch ends or becomes a drag.
    virtual void setHighlighted(bool highlighted);
    bool isSelected() const { return selected_; }
    // The table shows its selection of the cell's row here (a subclass may change its looks; call
    // the base to keep isSelected right).
    virtual void setSelected(bool selected, bool animated);
    // Called when the cell goes back to its pool.
    virtual void prepareForReuse() {}

    // The reordering grip, shown in edit mode on rows that can move.
    QWidget* reorderControl() const { return grip_; }

    static constexpr int kGripWidth = 40;
    // Movement before a press counts as a drag rather than a tap.
    static constexpr int kDragThreshold = 8;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    // A horizontal drag began (past the threshold, more sideways than up or down); true when the
    // cell takes it, false to let the table scroll instead.
    virtual bool beginHorizontalDrag(QPointF /*start*/) { return false; }
    virtual void horizontalDragMoved(double /*dx*/) {}
    virtual void horizontalDragEnded(double /*dx*/) {}
    // A press and release without a drag.
    virtual void tapped();
    // Lays out the content (and anything behind it) for the cell's size.
    virtual void layoutCell();

private:
    friend class TableView;
    void showGrip(bool shown);

    QWidget* content_;
    QWidget* grip_;
    std::string reuseIdentifier_;
    TableView* table_ = nullptr;
    bool highlighted_ = false;
    bool selected_ = false;
    enum class Drag { None, Pending, Horizontal, Scroll } drag_ = Drag::None;
    QPointF pressAt_;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfRows(TableView* table) = 0;
    // Usually dequeueReusableCell(); null leaves the row empty.
    virtual TableViewCell* cellForRow(TableView* table, int row) = 0;
    virtual bool canMoveRow(TableView* /*table*/, int /*row*/) { return false; }
    // False: the row shows no editing controls (no grip in edit mode, whatever canMoveRow says).
    virtual bool canEditRow(TableView* /*table*/, int /*row*/) { return true; }
    // The row was moved by its grip; the data source updates its items.
    virtual void moveRow(TableView* /*table*/, int /*from*/, int /*to*/) {}
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    // A tap selected the row (with multiple selection: a tap on a row not selected).
    virtual void didSelectRow(TableView* /*table*/, int /*row*/) {}
    // A tap deselected the row: with multiple selection, a tap on a selected row; with single
    // selection, the row that was selected before a tap on another.
    virtual void didDeselectRow(TableView* /*table*/, int /*row*/) {}
    // `cell` no longer shows `row` (the row it showed until now): reloaded, deleted or scrolled
    // out of sight. The cell goes back to its pool afterwards.
    virtual void didEndDisplayingCell(TableView* /*table*/, TableViewCell* /*cell*/, int /*row*/) {}
    // Where a row dragged to `proposed` really goes.
    virtual int targetRowForMove(TableView* /*table*/, int /*from*/, int proposed) { return proposed; }
};

class TableView : public ScrollView {
public:
    // Where selectRow scrolls the row to: nowhere, or the top, middle or bottom of the view.
    enum class ScrollPosition { None, Top, Middle, Bottom };
    using CellBuilder = std::function<TableViewCell*(QWidget* parent)>;

    explicit TableView(QWidget* parent = nullptr);
    ~TableView() override;

    void setDataSource(TableViewDataSource* dataSource);
    void setTableDelegate(TableViewDelegate* delegate) { delegate_ = delegate; }
    int rowHeight() const { return rowHeight_; }
    void setRowHeight(int height);
    // Off: a tap on a plain cell selects nothing (swipeable cells still report theirs).
    void setAllowsSelection(bool on) { allowsSelection_ = on; }
    bool allowsSelection() const { return allowsSelection_; }
    // On: a tap toggles its row and several rows can be selected at once.
    void setAllowsMultipleSelection(bool on) { allowsMultipleSelection_ = on; }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    // On: only the rows in sight have cells (see above); takes effect at once.
    void setReusesCellsWhileScrolling(bool on);
    bool reusesCellsWhileScrolling() const { return reuseWhileScrolling_; }
    // Where each row's bottom line starts from the left (0: the full width).
    void setSeparatorInset(int left);
    int separatorInset() const { return separatorInset_; }
    void setSeparatorColor(QColor colour);
    QColor separatorColor() const { return separatorColor_; }

    void registerCellBuilder(const std::string& reuseIdentifier, CellBuilder builder);
    // A cell from the identifier's pool, or a new one; null (and logged) without a builder.
    TableViewCell* dequeueReusableCell(const std::string& reuseIdentifier, int row);

    // Reads the row count again, sends every cell back to its pool and asks for each row's cell.
    void reloadData();
    int numberOfRows() const { return rowCount_; }
    TableViewCell* cellForRow(int row) const;
    // -1 for a cell the table does not show.
    int rowForCell(const TableViewCell* cell) const;
    std::vector<TableViewCell*> visibleCells() const;
    // The row under `point` in the table's own coordinates, or -1.
    int rowAtPoint(QPoint point) const;
    QRect rectForRow(int row) const;

    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated);

    // A tap on `cell`: selects (or with multiple selection toggles) its row and tells the
    // delegate; with selection off only tells the delegate the row was selected.
    void selectRowOfCell(TableViewCell* cell);
    // Selects the row by code (with single selection, it alone) and scrolls it to `position`;
    // no delegate method runs. A row out of range is ignored.
    void selectRow(int row, bool animated, ScrollPosition position);
    // Deselects the row by code and clears its highlight; no delegate method runs.
    void deselectRow(int row, bool animated);
    // The selected rows, ascending.
    std::vector<int> selectedRows() const;
    bool isRowSelected(int row) const { return selected_.count(row) != 0; }

    // The data source has already dropped these rows: their cells slide out to the left and the
    // rows below move up, over kRowAnimationSeconds; a count that does not match reloads.
    void deleteRows(std::vector<int> rows);
    bool isAnimatingRows() const { return animatingRows_ > 0; }

    static constexpr int kDefaultRowHeight = 44;
    static constexpr double kRowAnimationSeconds = 0.3;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void contentOffsetDidChange() override;

private:
    friend class TableViewCell;
    void placeRow(TableViewCell* cell, int row);
    void enqueue(TableViewCell* cell);
    // Asks the data source for the row's cell and places it.
    void loadRow(int row);
    // The cell stops showing `row`: the delegate hears of it, then the cell goes to its pool.
    void endDisplaying(TableViewCell* cell, int row);
    // With reuse while scrolling: gives back the cells of rows out of sight, loads those in sight.
    void updateVisibleRows();
    // The rows [first, last) that the view shows now (all rows without reuse while scrolling).
    std::pair<int, int> rowsInSight() const;
    void setRowSelected(int row, bool selected, bool animated);
    void updateContentSize();
    // The grip of `cell` was pressed, moved and released (content coordinates).
    void beginMove(TableViewCell* cell, QPointF contentPoint);
    void continueMove(QPointF contentPoint);
    void endMove(QPointF contentPoint);
    // A drag that began on a cell but is a scroll: fed to the scroll view.
    void forwardScroll(QMouseEvent* event, QEvent::Type type, QPointF tablePoint);

    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* delegate_ = nullptr;
    int rowHeight_ = kDefaultRowHeight;
    bool allowsSelection_ = true;
    bool allowsMultipleSelection_ = false;
    bool reuseWhileScrolling_ = false;
    bool updatingRows_ = false;
    std::set<int> selected_;
    int separatorInset_ = 15;
    QColor separatorColor_{0xc8, 0xc7, 0xcc};
    std::map<std::string, CellBuilder> builders_;
    std::map<std::string, std::vector<TableViewCell*>> pools_;
    std::vector<TableViewCell*> rows_;
    // Rows whose cell the data source was asked for (a row may be asked and still have none).
    std::vector<bool> loaded_;
    int rowCount_ = 0;
    bool editing_ = false;
    int animatingRows_ = 0;
    // Bumped whenever a row is placed, so a row move still under way stops there.
    int placementGeneration_ = 0;
    // The row being moved by its grip.
    QPointer<TableViewCell> moving_;
    int movingFrom_ = -1;
    double movingGrab_ = 0;
};

// A cell with one button behind its right edge, shown by swiping the row left.
class SwipeableTableViewCell;

class SwipeableTableViewCellDelegate {
public:
    virtual ~SwipeableTableViewCellDelegate() = default;
    virtual void didTriggerRightUtilityButton(SwipeableTableViewCell* cell, int index) = 0;
    // True: opening this cell closes any other open row of its table.
    virtual bool shouldHideUtilityButtonsOnSwipe(SwipeableTableViewCell* /*cell*/) { return true; }
    // False: the cell does not follow a swipe.
    virtual bool canSwipe(SwipeableTableViewCell* /*cell*/) { return true; }
};

class SwipeableTableViewCell : public TableViewCell {
public:
    explicit SwipeableTableViewCell(QWidget* parent = nullptr);

    void setDelegate(SwipeableTableViewCellDelegate* delegate) { delegate_ = delegate; }
    SwipeableTableViewCellDelegate* delegate() const { return delegate_; }
    // The one right button (a new call replaces it).
    void setRightUtilityButton(const QString& title, QColor colour);
    Button* rightUtilityButton() const { return button_; }
    // The height the cell lays its button out for.
    void setCellHeight(int height);

    bool isUtilityButtonsShown() const { return open_; }
    void showRightUtilityButtons(bool animated);
    void hideUtilityButtons(bool animated);
    // How far the content is slid to the left now.
    double revealedWidth() const { return revealed_; }

    static constexpr int kButtonWidth = 90;

    void prepareForReuse() override;

protected:
    bool beginHorizontalDrag(QPointF start) override;
    void horizontalDragMoved(double dx) override;
    void horizontalDragEnded(double dx) override;
    void tapped() override;
    void layoutCell() override;

private:
    void slideTo(double revealed, bool animated);
    void closeOtherRows();

    SwipeableTableViewCellDelegate* delegate_ = nullptr;
    Button* button_ = nullptr;
    int cellHeight_ = 0;
    bool open_ = false;
    double revealed_ = 0;
    double dragStartRevealed_ = 0;
    int slideGeneration_ = 0;
};

}  // namespace platform::ui
