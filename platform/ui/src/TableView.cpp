/*
 * Shows rows of equal height in a scroll view, with cells supplied by a data source and events
 * reported to a delegate. rows_ holds a row's cell or null, and loaded_ tells whether the row has
 * been asked for; both run parallel to the rowCount_ rows. Cells no longer needed pass through
 * endDisplaying() and enqueue() into pools, from which dequeueReusableCell() hands them out again.
 * A cell receives the mouse first and decides between a tap, a sideways swipe and passing the drag
 * on to the table. Outside calls may reload or destroy the table, which is why QPointer guards
 * stand around several of them.
 */
#include "platform/ui/TableView.h"

#include "TidewellLog.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <set>

namespace platform::ui {
namespace {

// The reordering grip: three lines; a drag on it carries its row.
class ReorderGrip : public QWidget {
public:
    explicit ReorderGrip(TableViewCell* cell) : QWidget(cell) { setCursor(Qt::SizeVerCursor); }

    // Gets the press, the moves and the release, with the position in the grip's own coordinates.
    std::function<void(QEvent::Type, QPointF)> onDrag;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QPen(QColor(0xa0, 0xa0, 0xa0), 2));
        const int cx = width() / 2;
        const int cy = height() / 2;
        for (int dy : {-5, 0, 5})
            painter.drawLine(cx - 9, cy + dy, cx + 9, cy + dy);
    }
    void mousePressEvent(QMouseEvent* event) override { send(QEvent::MouseButtonPress, event); }
    void mouseMoveEvent(QMouseEvent* event) override { send(QEvent::MouseMove, event); }
    void mouseReleaseEvent(QMouseEvent* event) override { send(QEvent::MouseButtonRelease, event); }

private:
    void send(QEvent::Type type, QMouseEvent* event) {
        // An accepted event does not go on to the cell, which would take the press as the start of
        // a tap.
        event->accept();
        if (onDrag)
            onDrag(type, event->position());
    }
};

}  // namespace

// ---- TableViewCell ---------------------------------------------------------------------------

TableViewCell::TableViewCell(QWidget* parent) : QWidget(parent), content_(new QWidget(this)), grip_(nullptr) {
    auto* grip = new ReorderGrip(this);
    grip->onDrag = [this](QEvent::Type type, QPointF at) {
        if (table_ == nullptr)
            return;
        // The grip travels with its cell, so its own coordinates shift during the drag; those of
        // the content view stay put.
        const QPointF contentPoint = mapTo(table_->contentView(), grip_->mapTo(this, at.toPoint()));
        if (type == QEvent::MouseButtonPress)
            table_->beginMove(this, contentPoint);
        else if (type == QEvent::MouseMove)
            table_->continueMove(contentPoint);
        else
            table_->endMove(contentPoint);
    };
    grip_ = grip;
    grip_->hide();
    // The opaque content covers what lies beneath it in the cell, such as the button of a
    // swipeable cell.
    content_->setAutoFillBackground(true);
}

void TableViewCell::setHighlighted(bool highlighted) { highlighted_ = highlighted; }

void TableViewCell::setSelected(bool selected, bool /*animated*/) {
    selected_ = selected;
    update();
}

void TableViewCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutCell();
}

void TableViewCell::layoutCell() {
    // isVisibleTo() tells whether the grip would show once the cell does. placeRow() lays out the
    // grip before it shows the cell, when isVisible() would still be false.
    const int gripWidth = grip_->isVisibleTo(this) ? kGripWidth : 0;
    content_->setGeometry(0, 0, width() - gripWidth, std::max(0, height() - 1));  // the bottom line shows below
    grip_->setGeometry(width() - kGripWidth, 0, kGripWidth, height());
    grip_->raise();
}

void TableViewCell::showGrip(bool shown) {
    grip_->setVisible(shown);
    layoutCell();
}

void TableViewCell::paintEvent(QPaintEvent*) {
    // The separator's colour and inset belong to the table, so a cell outside one draws nothing.
    if (table_ == nullptr)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(table_->separatorColor());
    painter.drawLine(table_->separatorInset(), height() - 1, width(), height() - 1);
}

void TableViewCell::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // Pending means the touch may still become a tap, a swipe or a scroll. The row is highlighted
    // at once, and that is undone when a drag begins.
    drag_ = Drag::Pending;
    pressAt_ = event->position();
    setHighlighted(true);
}

void TableViewCell::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    const QPointF delta = event->position() - pressAt_;
    // The direction is chosen once, from the first move past the threshold, and holds until the
    // release.
    if (drag_ == Drag::Pending && (std::abs(delta.x()) > kDragThreshold || std::abs(delta.y()) > kDragThreshold)) {
        setHighlighted(false);
        // A swipe needs more movement sideways than up or down, and a cell willing to take it.
        // Equal distances or a refusal scroll the table.
        if (std::abs(delta.x()) > std::abs(delta.y()) && beginHorizontalDrag(pressAt_)) {
            drag_ = Drag::Horizontal;
        } else {
            drag_ = Drag::Scroll;
            if (table_ != nullptr) {
                // The scroll view's delegate hears of the drag and may let the table go.
                const QPointer<TableViewCell> alive(this);
                // The table is given a press at the point where the touch began, not where the
                // threshold was passed, so its drag covers the whole distance.
                table_->forwardScroll(event, QEvent::MouseButtonPress, mapTo(table_, pressAt_.toPoint()));
                if (!alive)
                    return;
            }
        }
    }
    // The event that settled the direction goes on to here and counts as the first move of the
    // drag.
    if (drag_ == Drag::Horizontal)
        horizontalDragMoved(delta.x());
    else if (drag_ == Drag::Scroll && table_ != nullptr)
        table_->forwardScroll(event, QEvent::MouseMove, mapTo(table_, event->position().toPoint()));
}

void TableViewCell::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Reset before the release is passed on: updateVisibleRows(), which forwardScroll() calls at
    // the end of a drag, leaves cells with a drag in their rows.
    const Drag drag = std::exchange(drag_, Drag::None);
    const QPointF delta = event->position() - pressAt_;
    if (drag == Drag::Horizontal) {
        horizontalDragEnded(delta.x());
    } else if (drag == Drag::Scroll) {
        if (table_ != nullptr)
            table_->forwardScroll(event, QEvent::MouseButtonRelease, mapTo(table_, event->position().toPoint()));
    } else if (drag == Drag::Pending) {
        // Highlighted until the selection is handled; the handler usually deselects.
        QPointer<TableViewCell> self(this);
        tapped();
        // The selection handler may have deleted this cell.
        if (self)
            setHighlighted(false);
    }
}

void TableViewCell::tapped() {
    if (table_ != nullptr && table_->allowsSelection())
        table_->selectRowOfCell(this);
}

// ---- TableView -------------------------------------------------------------------------------

TableView::TableView(QWidget* parent) : ScrollView(parent) {
    contentView()->setAutoFillBackground(true);
    QPalette palette = contentView()->palette();
    palette.setColor(QPalette::Window, Qt::white);
    contentView()->setPalette(palette);
}

TableView::~TableView() = default;

// A null data source is allowed and leaves the table without rows.
void TableView::setDataSource(TableViewDataSource* dataSource) {
    dataSource_ = dataSource;
    reloadData();
}

void TableView::setRowHeight(int height) {
    // At least 1, because rowsInSight() and rowAtPoint() divide by the height.
    rowHeight_ = std::max(1, height);
    reloadData();
}

void TableView::setSeparatorInset(int left) {
    separatorInset_ = std::max(0, left);
    for (TableViewCell* cell : rows_) {
        if (cell != nullptr)
            cell->update();
    }
}

void TableView::setSeparatorColor(QColor colour) { separatorColor_ = colour; }

void TableView::registerCellBuilder(const std::string& reuseIdentifier, CellBuilder builder) {
    builders_[reuseIdentifier] = std::move(builder);
}

// Takes the cell last returned to the pool, or has the registered builder make one; with neither,
// it logs and returns null. A pooled cell comes back hidden and without a table until loadRow()
// places it in its row.
TableViewCell* TableView::dequeueReusableCell(const std::string& reuseIdentifier, int row) {
    auto& pool = pools_[reuseIdentifier];
    if (!pool.empty()) {
        TableViewCell* cell = pool.back();
        pool.pop_back();
        return cell;
    }
    const auto builder = builders_.find(reuseIdentifier);
    TableViewCell* cell = builder == builders_.end() ? nullptr : builder->second(contentView());
    if (cell == nullptr) {
        TidewellLog_Print("ui", QNTR::Log::kError, "[table] no cell for \"%s\" at row %d", reuseIdentifier.c_str(),
                          row);
        return nullptr;
    }
    // The builder is free to ignore the parent it was given, so the parent is set here. The
    // identifier tells enqueue() which pool the cell goes back to.
    cell->setParent(contentView());
    cell->reuseIdentifier_ = reuseIdentifier;
    return cell;
}

// Removes what the last row left on the cell (highlight, selection, grip and whatever
// prepareForReuse() resets), so that the next row does not inherit it.
void TableView::enqueue(TableViewCell* cell) {
    if (cell == nullptr)
        return;
    cell->hide();
    // Without a table the cell ignores grip drags and taps that still reach it.
    cell->table_ = nullptr;
    cell->setHighlighted(false);
    if (cell->isSelected())
        cell->setSelected(false, false);
    cell->showGrip(false);
    cell->prepareForReuse();
    if (cell->reuseIdentifier_.empty()) {
        cell->deleteLater();  // not from a pool: nobody else will hand it out
        return;
    }
    pools_[cell->reuseIdentifier_].push_back(cell);
}

void TableView::reloadData() {
    // beginMove() raised the carried cell above its neighbours; it goes back down before it is
    // reused.
    if (moving_)
        moving_->lower();
    moving_ = nullptr;
    movingFrom_ = -1;
    // The selection does not survive a reload, since the row numbers may now stand for other data.
    selected_.clear();
    // Taken out first: the delegate may ask the table about its cells meanwhile.
    const std::vector<TableViewCell*> old = std::exchange(rows_, {});
    loaded_.clear();
    rowCount_ = 0;
    // The old cells go to the pools before the data source is asked for new ones, so that it can
    // reuse them.
    for (std::size_t row = 0; row < old.size(); ++row)
        endDisplaying(old[row], static_cast<int>(row));
    rowCount_ = dataSource_ != nullptr ? std::max(0, dataSource_->numberOfRows(this)) : 0;
    rows_.assign(static_cast<std::size_t>(rowCount_), nullptr);
    loaded_.assign(static_cast<std::size_t>(rowCount_), false);
    updateContentSize();
    const auto [first, last] = rowsInSight();
    // The range is taken once, but loadRow() checks each row against the current count, in case a
    // call to the data source has shrunk the table.
    for (int row = first; row < last; ++row)
        loadRow(row);
}

void TableView::loadRow(int row) {
    if (row < 0 || row >= rowCount_ || dataSource_ == nullptr)
        return;
    // Marked before the call, so a row for which the data source has no cell is not asked for
    // again at each scroll step while it stays in sight.
    loaded_[static_cast<std::size_t>(row)] = true;
    TableViewCell* cell = dataSource_->cellForRow(this, row);
    // The size is checked again because cellForRow() may itself have reloaded the table with fewer
    // rows.
    if (cell == nullptr || row >= static_cast<int>(rows_.size()))
        return;
    // A data source that hands the same cell out twice keeps it on its last row only.
    for (auto& earlier : rows_) {
        if (earlier == cell)
            earlier = nullptr;
    }
    // A data source may return a cell it made itself, outside the pools, with another parent.
    if (cell->parentWidget() != contentView())
        cell->setParent(contentView());
    rows_[static_cast<std::size_t>(row)] = cell;
    placeRow(cell, row);
}

void TableView::endDisplaying(TableViewCell* cell, int row) {
    if (cell == nullptr)
        return;
    // The delegate is told first, while the cell still has its content and selection. It may
    // delete the cell, and then there is nothing left to pool.
    QPointer<TableViewCell> guard(cell);
    if (delegate_ != nullptr)
        delegate_->didEndDisplayingCell(this, cell, row);
    if (guard)
        enqueue(guard);
}

// Returns a half-open range. With rows of 44, an offset of 100 and a height of 200, the view
// covers 100 to 300: 100 / 44 rounds down to 2 and 300 / 44 up to 7, so rows 2 to 6 are in sight.
std::pair<int, int> TableView::rowsInSight() const {
    // Without reuse the whole table counts as in sight, so a reload builds a cell for each row.
    if (!reuseWhileScrolling_)
        return {0, rowCount_};
    // The offset can be negative when the content is pulled below the top. Only the top is
    // clamped: an offset of -50 and a height of 200 leave 150 pixels of rows.
    const double top = std::max(0.0, contentOffset().y());
    const double bottom = contentOffset().y() + height();
    if (bottom <= top)
        return {0, 0};
    const int first = std::min(rowCount_, static_cast<int>(top / rowHeight_));
    const int last = std::min(rowCount_, static_cast<int>(std::ceil(bottom / rowHeight_)));
    return {first, std::max(first, last)};
}

// Switching reuse off loads the rows still without a cell. Switching it on leaves the giving back
// of cells out of sight to updateVisibleRows(), which does nothing while reuse is off.
void TableView::setReusesCellsWhileScrolling(bool on) {
    if (reuseWhileScrolling_ == on)
        return;
    reuseWhileScrolling_ = on;
    const auto [first, last] = rowsInSight();
    for (int row = first; row < last; ++row) {
        if (!loaded_[static_cast<std::size_t>(row)])
            loadRow(row);
    }
    updateVisibleRows();
}

void TableView::updateVisibleRows() {
    // Delegate and data source calls made below may scroll the table and so lead back here; the
    // flag stops the inner call from changing rows_ under the outer loop.
    if (!reuseWhileScrolling_ || updatingRows_)
        return;
    updatingRows_ = true;
    const auto [first, last] = rowsInSight();
    // Cells of rows gone out of sight go back first, so the rows coming into sight reuse them.
    for (int row = 0; row < rowCount_; ++row) {
        const auto index = static_cast<std::size_t>(row);
        if ((row >= first && row < last) || !loaded_[index])
            continue;
        TableViewCell* cell = rows_[index];
        // A cell carried by its grip, or under a touch that has not ended, keeps its row until
        // the touch ends: hiding it would take the rest of the touch away from it.
        if (cell != nullptr && (cell == moving_ || cell->drag_ != TableViewCell::Drag::None))
            continue;
        // Both entries are cleared before the delegate hears of it, so it finds the row already
        // empty. A row that had no cell is cleared too, and the data source is asked again when it
        // returns.
        loaded_[index] = false;
        rows_[index] = nullptr;
        endDisplaying(cell, row);
    }
    // rowCount_ is read anew at each step, as loading a row may have changed it.
    for (int row = first; row < last && row < rowCount_; ++row) {
        if (!loaded_[static_cast<std::size_t>(row)])
            loadRow(row);
    }
    updatingRows_ = false;
}

void TableView::contentOffsetDidChange() { updateVisibleRows(); }

void TableView::placeRow(TableViewCell* cell, int row) {
    // Row slides started by deleteRows() compare this number and stop when it has changed, so they
    // do not pull a cell away from the place it gets here.
    ++placementGeneration_;
    cell->table_ = this;
    cell->setGeometry(rectForRow(row));
    const bool grip =
        editing_ && dataSource_ != nullptr && dataSource_->canEditRow(this, row) && dataSource_->canMoveRow(this, row);
    cell->showGrip(grip);
    // A cell from the pool arrives unselected; this gives a selected row its look back after it
    // was scrolled away.
    if (cell->isSelected() != isRowSelected(row))
        cell->setSelected(isRowSelected(row), false);
    cell->show();
}

QRect TableView::rectForRow(int row) const { return {0, row * rowHeight_, width(), rowHeight_}; }

void TableView::updateContentSize() { setContentSize(QSizeF(width(), static_cast<double>(rowCount_) * rowHeight_)); }

void TableView::resizeEvent(QResizeEvent* event) {
    ScrollView::resizeEvent(event);
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        // The carried cell stays under the pointer; endMove() places it.
        if (rows_[row] != nullptr && rows_[row] != moving_)
            rows_[row]->setGeometry(rectForRow(static_cast<int>(row)));
    }
    updateContentSize();
    updateVisibleRows();
}

// Null stands both for a row that does not exist and for one that has no cell at the moment.
TableViewCell* TableView::cellForRow(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return nullptr;
    return rows_[static_cast<std::size_t>(row)];
}

int TableView::rowForCell(const TableViewCell* cell) const {
    if (cell == nullptr)
        return -1;
    const auto it = std::find(rows_.begin(), rows_.end(), cell);
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

// In row order. With reuse switched off this includes cells outside the visible area.
std::vector<TableViewCell*> TableView::visibleCells() const {
    std::vector<TableViewCell*> cells;
    for (TableViewCell* cell : rows_) {
        if (cell != nullptr)
            cells.push_back(cell);
    }
    return cells;
}

// The point is in the table's coordinates. At an offset of 100 with rows of 44, y = 50 is 150 in
// the content, which is row 3.
int TableView::rowAtPoint(QPoint point) const {
    const double y = point.y() + contentOffset().y();
    // Tested before the cast, which cuts towards zero and would turn -10 / 44 into row 0.
    if (y < 0)
        return -1;
    const int row = static_cast<int>(y / rowHeight_);
    return row < rowCount_ ? row : -1;
}

void TableView::setEditing(bool editing, bool /*animated*/) {
    if (editing_ == editing)
        return;
    editing_ = editing;
    if (!editing && moving_) {
        // Leaving edit mode drops a row in mid-move back where it was.
        moving_ = nullptr;
        movingFrom_ = -1;
    }
    // Placing each cell again decides anew whether it shows a grip, and returns a carried cell to
    // its own row.
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row] != nullptr)
            placeRow(rows_[row], static_cast<int>(row));
    }
}

void TableView::selectRowOfCell(TableViewCell* cell) {
    const int row = rowForCell(cell);
    if (row < 0)
        return;
    if (!allowsSelection_) {
        // Swipeable cells report their taps without the table's own selection.
        if (delegate_ != nullptr)
            delegate_->didSelectRow(this, row);
        return;
    }
    // Each delegate call may change the table: the delegate is read anew for each.
    if (allowsMultipleSelection_ && isRowSelected(row)) {
        setRowSelected(row, false, true);
        if (delegate_ != nullptr)
            delegate_->didDeselectRow(this, row);
        return;
    }
    std::vector<int> dropped;
    if (!allowsMultipleSelection_) {
        // selectedRows() returns a copy, so setRowSelected() can erase from the set during the
        // loop. The delegate is told only when the whole selection is settled.
        for (int other : selectedRows()) {
            if (other != row) {
                setRowSelected(other, false, true);
                dropped.push_back(other);
            }
        }
    }
    // In single selection, a tap on the row already selected comes through here as well and is
    // reported again.
    setRowSelected(row, true, true);
    // A delegate call may also destroy the table (its screen leaves): nothing of it is read after.
    const QPointer<TableView> alive(this);
    for (int other : dropped) {
        if (delegate_ != nullptr)
            delegate_->didDeselectRow(this, other);
        if (!alive)
            return;
    }
    if (delegate_ != nullptr)
        delegate_->didSelectRow(this, row);
}

// selected_ is what counts, also for rows without a cell; the cell's look follows it. The delegate
// is not told here, that is left to selectRowOfCell().
void TableView::setRowSelected(int row, bool selected, bool animated) {
    if (selected)
        selected_.insert(row);
    else
        selected_.erase(row);
    if (TableViewCell* cell = cellForRow(row); cell != nullptr && cell->isSelected() != selected)
        cell->setSelected(selected, animated);
}

// Selection from code: the delegate is not told, and rows outside the table are ignored.
void TableView::selectRow(int row, bool animated, ScrollPosition position) {
    if (row < 0 || row >= rowCount_)
        return;
    if (!allowsMultipleSelection_) {
        for (int other : selectedRows()) {
            if (other != row)
                setRowSelected(other, false, animated);
        }
    }
    setRowSelected(row, true, animated);
    if (position == ScrollPosition::None)
        return;
    const QRect frame = rectForRow(row);
    double y = frame.top();
    if (position == ScrollPosition::Middle)
        y = frame.center().y() - height() / 2.0;
    else if (position == ScrollPosition::Bottom)
        y = frame.bottom() + 1 - height();
    // Zero when the content is shorter than the view, which also keeps the bounds of the clamp in
    // order.
    const double maxY = std::max(0.0, contentSize().height() - height());
    setContentOffset(QPointF(contentOffset().x(), std::clamp(y, 0.0, maxY)), animated);
}

void TableView::deselectRow(int row, bool animated) {
    if (isRowSelected(row))
        setRowSelected(row, false, animated);
    // The highlight goes even if the row was not selected, as a tapped cell stays highlighted
    // while its handler runs.
    if (TableViewCell* cell = cellForRow(row))
        cell->setHighlighted(false);
}

std::vector<int> TableView::selectedRows() const { return {selected_.begin(), selected_.end()}; }

// The data source must have dropped the rows before this call, since its count is compared with
// the expected one. Duplicates and rows outside the table are ignored: of 10 rows, deleting 2, 2,
// 5 and 40 removes two and expects 8.
void TableView::deleteRows(std::vector<int> rows) {
    std::set<int> gone;
    for (int row : rows) {
        if (row >= 0 && row < rowCount_)
            gone.insert(row);
    }
    const int expected = rowCount_ - static_cast<int>(gone.size());
    const int now = dataSource_ != nullptr ? std::max(0, dataSource_->numberOfRows(this)) : 0;
    // If the counts disagree, the row numbers cannot be trusted to match the data, so the table
    // starts afresh without animation. It does the same while a row is being carried.
    if (gone.empty() || now != expected || moving_) {
        reloadData();
        return;
    }
    const Seconds duration(kRowAnimationSeconds);
    // The rows below a deleted one move up with their selection.
    std::set<int> selected;
    for (int row : selected_) {
        // A row moves up by the number of deleted rows above it: with 2 and 5 gone, a selected row
        // 7 becomes 5 and row 3 becomes 2.
        if (!gone.count(row))
            selected.insert(row - static_cast<int>(std::distance(gone.begin(), gone.lower_bound(row))));
    }
    selected_ = std::move(selected);
    std::vector<TableViewCell*> kept;
    std::vector<bool> keptLoaded;
    std::vector<std::pair<QPointer<TableViewCell>, int>> leaving;
    for (int row = 0; row < rowCount_; ++row) {
        TableViewCell* cell = rows_[static_cast<std::size_t>(row)];
        if (!gone.count(row)) {
            kept.push_back(cell);
            keptLoaded.push_back(loaded_[static_cast<std::size_t>(row)]);
            continue;
        }
        if (cell == nullptr)
            continue;
        leaving.emplace_back(cell, row);
        // From here on the cell ignores taps and grip drags. It is also left out of the new rows_,
        // so a reload during the slide does not put it in the pool a second time.
        cell->table_ = nullptr;
        ++animatingRows_;
        QPointer<TableViewCell> guard(cell);
        // Moved left by the larger of the two widths, so it ends fully outside the table.
        const QRect out = cell->geometry().translated(-std::max(cell->width(), width()), 0);
        // The completion may come after the table is gone (with the cell): it checks both.
        QPointer<TableView> table(this);
        animateFrame(*cell, out, duration, [table, guard](bool) {
            if (!table)
                return;
            --table->animatingRows_;
            if (guard)
                table->enqueue(guard);
        });
    }
    rows_ = kept;
    loaded_ = keptLoaded;
    rowCount_ = expected;
    for (int row = 0; row < rowCount_; ++row) {
        TableViewCell* cell = rows_[static_cast<std::size_t>(row)];
        if (cell == nullptr)
            continue;
        cell->table_ = this;
        const QRect from = cell->geometry();
        const QRect to = rectForRow(row);
        if (from == to)
            continue;
        ++animatingRows_;
        // A reload meanwhile places the cell anew; the rest of this move is then dropped.
        const int generation = placementGeneration_;
        QPointer<TableViewCell> guard(cell);
        QPointer<TableView> table(this);
        animate(
            *cell, duration,
            [table, guard, generation, from, to](double t) {
                if (!table || !guard || generation != table->placementGeneration_)
                    return;
                // Interpolated from the fixed start, not from the current position, so rounding
                // does not add up: from 132 to 88, half way is 110.
                guard->move(from.x() + static_cast<int>(std::lround((to.x() - from.x()) * t)),
                            from.y() + static_cast<int>(std::lround((to.y() - from.y()) * t)));
            },
            [table](bool) {
                if (table)
                    --table->animatingRows_;
            });
    }
    updateContentSize();
    // The deleted rows' cells slide out on their own and go to their pools when they are out.
    for (const auto& [cell, row] : leaving) {
        if (cell && delegate_ != nullptr)
            delegate_->didEndDisplayingCell(this, cell, row);
    }
    // The shorter table may have brought rows without a cell into sight at the bottom.
    updateVisibleRows();
}

void TableView::beginMove(TableViewCell* cell, QPointF contentPoint) {
    const int row = rowForCell(cell);
    if (!editing_ || row < 0 || dataSource_ == nullptr || !dataSource_->canMoveRow(this, row))
        return;
    moving_ = cell;
    movingFrom_ = row;
    // The distance from the cell's top to the pointer keeps the cell from jumping: a cell at 88
    // gripped at 100 stores 12, and a pointer at 150 then puts it at 138.
    movingGrab_ = contentPoint.y() - cell->y();
    cell->raise();
}

void TableView::continueMove(QPointF contentPoint) {
    if (!moving_)
        return;
    // The cell cannot be carried past the place of the last row.
    const double maxY = std::max(0, (rowCount_ - 1) * rowHeight_);
    const double y = std::clamp(contentPoint.y() - movingGrab_, 0.0, maxY);
    moving_->move(0, static_cast<int>(std::lround(y)));
}

void TableView::endMove(QPointF contentPoint) {
    if (!moving_)
        return;
    continueMove(contentPoint);
    const int from = movingFrom_;
    // The nearest row wins: a cell dropped at 138 with rows of 44 gives 3.14, so row 3.
    const int proposed = std::clamp(static_cast<int>(std::lround(moving_->y() / static_cast<double>(rowHeight_))), 0,
                                    std::max(0, rowCount_ - 1));
    // Ended before the delegate and the data source are called, so they meet a table with no move
    // under way.
    moving_ = nullptr;
    movingFrom_ = -1;
    int to = delegate_ != nullptr ? delegate_->targetRowForMove(this, from, proposed) : proposed;
    // The delegate may name another row, even one outside the table, so its answer is clamped
    // again.
    to = std::clamp(to, 0, std::max(0, rowCount_ - 1));
    if (to != from && dataSource_ != nullptr) {
        const QPointer<TableView> alive(this);
        // The data source reorders its own data first; the table then follows without asking for
        // the cells again.
        dataSource_->moveRow(this, from, to);
        if (!alive)
            return;
        TableViewCell* cell = rows_[static_cast<std::size_t>(from)];
        // Removing first makes "to" the final index in both directions: A B C D with 0 moved to 2
        // becomes B C D, then B C A D.
        rows_.erase(rows_.begin() + from);
        rows_.insert(rows_.begin() + to, cell);
        const bool loaded = loaded_[static_cast<std::size_t>(from)];
        loaded_.erase(loaded_.begin() + from);
        loaded_.insert(loaded_.begin() + to, loaded);
        // The selection goes with the moved row; the rows between shift by one.
        std::set<int> selected;
        // Moving row 1 to 3 with 1, 2 and 4 selected: 1 becomes 3, 2 becomes 1 and 4 stays.
        for (int row : selected_) {
            if (row == from)
                selected.insert(to);
            else if (from < to && row > from && row <= to)
                selected.insert(row - 1);
            else if (to < from && row >= to && row < from)
                selected.insert(row + 1);
            else
                selected.insert(row);
        }
        selected_ = std::move(selected);
    }
    // Runs also when nothing was moved, which snaps the carried cell back into its row.
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row] != nullptr)
            placeRow(rows_[row], static_cast<int>(row));
    }
    // The cell was held in its row while carried; if that row is now out of sight, it is given
    // back here.
    updateVisibleRows();
}

void TableView::forwardScroll(QMouseEvent* event, QEvent::Type type, QPointF tablePoint) {
    // Built in the table's coordinates for its own mouse handlers. As in Qt's own events, a
    // release lists the buttons still down, so the left one is missing there.
    QMouseEvent forwarded(type, tablePoint, mapToGlobal(tablePoint), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton),
                          event->modifiers());
    switch (type) {
    case QEvent::MouseButtonPress:
        mousePressEvent(&forwarded);
        break;
    case QEvent::MouseMove:
        mouseMoveEvent(&forwarded);
        break;
    default: {
        // The cell that held the touch lets go of its row now, whether or not the content moves on.
        QPointer<TableView> self(this);
        mouseReleaseEvent(&forwarded);
        if (self)
            updateVisibleRows();
        break;
    }
    }
}

// ---- SwipeableTableViewCell ------------------------------------------------------------------

SwipeableTableViewCell::SwipeableTableViewCell(QWidget* parent) : TableViewCell(parent) {}

void SwipeableTableViewCell::setRightUtilityButton(const QString& title, QColor colour) {
    // The button is made once; later calls change its title and colour. The connection has the
    // button as its context and ends with it.
    if (button_ == nullptr) {
        button_ = new Button(this);
        QObject::connect(button_, &QPushButton::clicked, button_, [this] {
            if (delegate_ != nullptr)
                delegate_->didTriggerRightUtilityButton(this, 0);
        });
    }
    button_->setTitle(title);
    // Title and fill are set for the highlighted state too, so the button keeps its look while
    // pressed.
    button_->setTitle(title, ControlState::Highlighted);
    QImage fill(1, 1, QImage::Format_ARGB32);
    fill.fill(colour);
    button_->setBackgroundImage(fill);
    button_->setBackgroundImage(fill, ControlState::Highlighted);
    QPalette palette = button_->palette();
    palette.setColor(QPalette::ButtonText, Qt::white);
    button_->setPalette(palette);
    layoutCell();
}

// Limits the height of the button; 0 lets it fill the row.
void SwipeableTableViewCell::setCellHeight(int height) {
    cellHeight_ = std::max(0, height);
    layoutCell();
}

void SwipeableTableViewCell::layoutCell() {
    // The base layout puts the content back at x = 0, so it must run before the content is
    // shifted.
    TableViewCell::layoutCell();
    QWidget* content = contentView();
    content->move(-static_cast<int>(std::lround(revealed_)), 0);
    if (button_ != nullptr) {
        const int h = cellHeight_ > 0 ? std::min(cellHeight_, height()) : height();
        button_->setGeometry(width() - kButtonWidth, 0, kButtonWidth, h);
        // The button lies beneath the content and comes into view as the content slides left. It
        // is hidden while the row is closed.
        button_->lower();
        button_->setVisible(revealed_ > 0);
    }
}

void SwipeableTableViewCell::slideTo(double revealed, bool animated) {
    // A new number stops an older slide, whose steps compare it before they touch revealed_. Drags
    // and reuse raise it for the same reason.
    const int generation = ++slideGeneration_;
    const double from = revealed_;
    if (!animated || from == revealed) {
        revealed_ = revealed;
        layoutCell();
        return;
    }
    QPointer<SwipeableTableViewCell> self(this);
    animate(*this, Seconds(0.2), [self, generation, from, revealed](double t) {
        if (!self || self->slideGeneration_ != generation)
            return;
        // With the button 80 pixels open and the row closing, a quarter of the way gives 80 - 80 *
        // 0.25 = 60.
        self->revealed_ = from + (revealed - from) * t;
        self->layoutCell();
    });
}

void SwipeableTableViewCell::showRightUtilityButtons(bool animated) {
    if (button_ == nullptr)
        return;
    // Without a delegate the other open rows are closed.
    if (delegate_ == nullptr || delegate_->shouldHideUtilityButtonsOnSwipe(this))
        closeOtherRows();
    // Set at the start of the slide, so a tap during it already closes the row.
    open_ = true;
    slideTo(kButtonWidth, animated);
}

void SwipeableTableViewCell::hideUtilityButtons(bool animated) {
    open_ = false;
    slideTo(0, animated);
}

void SwipeableTableViewCell::closeOtherRows() {
    if (tableView() == nullptr)
        return;
    for (TableViewCell* cell : tableView()->visibleCells()) {
        // A table may hold cells of other kinds as well; those are passed over.
        auto* other = dynamic_cast<SwipeableTableViewCell*>(cell);
        // revealed_ is checked too, because a row still being dragged or sliding shut is not
        // marked open.
        if (other != nullptr && other != this && (other->open_ || other->revealed_ > 0))
            other->hideUtilityButtons(true);
    }
}

void SwipeableTableViewCell::prepareForReuse() {
    // Closes without animation and stops a running slide, which would otherwise shift the content
    // of the next row shown by this cell.
    ++slideGeneration_;
    open_ = false;
    revealed_ = 0;
    layoutCell();
}

bool SwipeableTableViewCell::beginHorizontalDrag(QPointF) {
    // A refusal makes the base class treat the drag as scrolling.
    if (button_ == nullptr || (delegate_ != nullptr && !delegate_->canSwipe(this)))
        return false;
    // The drag takes over from a running slide and continues from where the row stands, so an open
    // or half-open row does not jump.
    ++slideGeneration_;
    dragStartRevealed_ = revealed_;
    if (delegate_ == nullptr || delegate_->shouldHideUtilityButtonsOnSwipe(this))
        closeOtherRows();
    return true;
}

void SwipeableTableViewCell::horizontalDragMoved(double dx) {
    // Moving left makes dx negative and opens the row: from closed, a dx of -30 reveals 30 pixels,
    // as far as the button's width allows.
    revealed_ = std::clamp(dragStartRevealed_ - dx, 0.0, static_cast<double>(kButtonWidth));
    layoutCell();
}

void SwipeableTableViewCell::horizontalDragEnded(double dx) {
    horizontalDragMoved(dx);
    // The row settles on the nearer side, and exactly half counts as open.
    if (revealed_ >= kButtonWidth / 2.0) {
        open_ = true;
        slideTo(kButtonWidth, true);
    } else {
        hideUtilityButtons(true);
    }
}

void SwipeableTableViewCell::tapped() {
    // A tap on an open row closes it; otherwise it selects, whatever the table's own setting.
    if (open_ || revealed_ > 0) {
        hideUtilityButtons(true);
        return;
    }
    if (tableView() != nullptr)
        tableView()->selectRowOfCell(this);
}

}  // namespace platform::ui
