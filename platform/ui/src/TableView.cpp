#include "platform/ui/TableView.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Widgets.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace platform::ui {
namespace {

// The reordering grip: three lines; a drag on it carries its row.
class ReorderGrip : public QWidget {
public:
    explicit ReorderGrip(TableViewCell* cell) : QWidget(cell) { setCursor(Qt::SizeVerCursor); }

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
    content_->setAutoFillBackground(true);
}

void TableViewCell::setHighlighted(bool highlighted) { highlighted_ = highlighted; }

void TableViewCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutCell();
}

void TableViewCell::layoutCell() {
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
    if (table_ == nullptr)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(table_->separatorColor());
    painter.drawLine(table_->separatorInset(), height() - 1, width(), height() - 1);
}

void TableViewCell::mousePressEvent(QMouseEvent* event) {
    event->accept();
    drag_ = Drag::Pending;
    pressAt_ = event->position();
    setHighlighted(true);
}

void TableViewCell::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    const QPointF delta = event->position() - pressAt_;
    if (drag_ == Drag::Pending && (std::abs(delta.x()) > kDragThreshold || std::abs(delta.y()) > kDragThreshold)) {
        setHighlighted(false);
        if (std::abs(delta.x()) > std::abs(delta.y()) && beginHorizontalDrag(pressAt_)) {
            drag_ = Drag::Horizontal;
        } else {
            drag_ = Drag::Scroll;
            if (table_ != nullptr)
                table_->forwardScroll(event, QEvent::MouseButtonPress, mapTo(table_, pressAt_.toPoint()));
        }
    }
    if (drag_ == Drag::Horizontal)
        horizontalDragMoved(delta.x());
    else if (drag_ == Drag::Scroll && table_ != nullptr)
        table_->forwardScroll(event, QEvent::MouseMove, mapTo(table_, event->position().toPoint()));
}

void TableViewCell::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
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

void TableView::setDataSource(TableViewDataSource* dataSource) {
    dataSource_ = dataSource;
    reloadData();
}

void TableView::setRowHeight(int height) {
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
        std::fprintf(stderr, "[table] no cell for \"%s\" at row %d\n", reuseIdentifier.c_str(), row);
        return nullptr;
    }
    cell->setParent(contentView());
    cell->reuseIdentifier_ = reuseIdentifier;
    return cell;
}

void TableView::enqueue(TableViewCell* cell) {
    if (cell == nullptr)
        return;
    cell->hide();
    cell->table_ = nullptr;
    cell->setHighlighted(false);
    cell->showGrip(false);
    cell->prepareForReuse();
    if (cell->reuseIdentifier_.empty()) {
        cell->deleteLater();  // not from a pool: nobody else will hand it out
        return;
    }
    pools_[cell->reuseIdentifier_].push_back(cell);
}

void TableView::reloadData() {
    if (moving_)
        moving_->lower();
    moving_ = nullptr;
    movingFrom_ = -1;
    for (TableViewCell* cell : rows_)
        enqueue(cell);
    rows_.clear();
    rowCount_ = dataSource_ != nullptr ? std::max(0, dataSource_->numberOfRows(this)) : 0;
    rows_.assign(static_cast<std::size_t>(rowCount_), nullptr);
    for (int row = 0; row < rowCount_; ++row) {
        TableViewCell* cell = dataSource_->cellForRow(this, row);
        if (cell == nullptr)
            continue;
        // A data source that hands the same cell out twice keeps it on its last row only.
        for (auto& earlier : rows_) {
            if (earlier == cell)
                earlier = nullptr;
        }
        if (cell->parentWidget() != contentView())
            cell->setParent(contentView());
        rows_[static_cast<std::size_t>(row)] = cell;
        placeRow(cell, row);
    }
    updateContentSize();
}

void TableView::placeRow(TableViewCell* cell, int row) {
    ++placementGeneration_;
    cell->table_ = this;
    cell->setGeometry(rectForRow(row));
    const bool grip = editing_ && dataSource_ != nullptr && dataSource_->canMoveRow(this, row);
    cell->showGrip(grip);
    cell->show();
}

QRect TableView::rectForRow(int row) const { return {0, row * rowHeight_, width(), rowHeight_}; }

void TableView::updateContentSize() { setContentSize(QSizeF(width(), static_cast<double>(rowCount_) * rowHeight_)); }

void TableView::resizeEvent(QResizeEvent* event) {
    ScrollView::resizeEvent(event);
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row] != nullptr && rows_[row] != moving_)
            rows_[row]->setGeometry(rectForRow(static_cast<int>(row)));
    }
    updateContentSize();
}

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

std::vector<TableViewCell*> TableView::visibleCells() const {
    std::vector<TableViewCell*> cells;
    for (TableViewCell* cell : rows_) {
        if (cell != nullptr)
            cells.push_back(cell);
    }
    return cells;
}

int TableView::rowAtPoint(QPoint point) const {
    const double y = point.y() + contentOffset().y();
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
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row] != nullptr)
            placeRow(rows_[row], static_cast<int>(row));
    }
}

void TableView::selectRowOfCell(TableViewCell* cell) {
    const int row = rowForCell(cell);
    if (row >= 0 && delegate_ != nullptr)
        delegate_->didSelectRow(this, row);
}

void TableView::deselectRow(int row, bool /*animated*/) {
    if (TableViewCell* cell = cellForRow(row))
        cell->setHighlighted(false);
}

void TableView::deleteRows(std::vector<int> rows) {
    std::set<int> gone;
    for (int row : rows) {
        if (row >= 0 && row < rowCount_)
            gone.insert(row);
    }
    const int expected = rowCount_ - static_cast<int>(gone.size());
    const int now = dataSource_ != nullptr ? std::max(0, dataSource_->numberOfRows(this)) : 0;
    if (gone.empty() || now != expected || moving_) {
        reloadData();
        return;
    }
    const Seconds duration(kRowAnimationSeconds);
    std::vector<TableViewCell*> kept;
    for (int row = 0; row < rowCount_; ++row) {
        TableViewCell* cell = rows_[static_cast<std::size_t>(row)];
        if (!gone.count(row)) {
            kept.push_back(cell);
            continue;
        }
        if (cell == nullptr)
            continue;
        cell->table_ = nullptr;
        ++animatingRows_;
        QPointer<TableViewCell> guard(cell);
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
                guard->move(from.x() + static_cast<int>(std::lround((to.x() - from.x()) * t)),
                            from.y() + static_cast<int>(std::lround((to.y() - from.y()) * t)));
            },
            [table](bool) {
                if (table)
                    --table->animatingRows_;
            });
    }
    updateContentSize();
}

void TableView::beginMove(TableViewCell* cell, QPointF contentPoint) {
    const int row = rowForCell(cell);
    if (!editing_ || row < 0 || dataSource_ == nullptr || !dataSource_->canMoveRow(this, row))
        return;
    moving_ = cell;
    movingFrom_ = row;
    movingGrab_ = contentPoint.y() - cell->y();
    cell->raise();
}

void TableView::continueMove(QPointF contentPoint) {
    if (!moving_)
        return;
    const double maxY = std::max(0, (rowCount_ - 1) * rowHeight_);
    const double y = std::clamp(contentPoint.y() - movingGrab_, 0.0, maxY);
    moving_->move(0, static_cast<int>(std::lround(y)));
}

void TableView::endMove(QPointF contentPoint) {
    if (!moving_)
        return;
    continueMove(contentPoint);
    const int from = movingFrom_;
    const int proposed = std::clamp(static_cast<int>(std::lround(moving_->y() / static_cast<double>(rowHeight_))), 0,
                                    std::max(0, rowCount_ - 1));
    moving_ = nullptr;
    movingFrom_ = -1;
    int to = delegate_ != nullptr ? delegate_->targetRowForMove(this, from, proposed) : proposed;
    to = std::clamp(to, 0, std::max(0, rowCount_ - 1));
    if (to != from && dataSource_ != nullptr) {
        dataSource_->moveRow(this, from, to);
        TableViewCell* cell = rows_[static_cast<std::size_t>(from)];
        rows_.erase(rows_.begin() + from);
        rows_.insert(rows_.begin() + to, cell);
    }
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row] != nullptr)
            placeRow(rows_[row], static_cast<int>(row));
    }
}

void TableView::forwardScroll(QMouseEvent* event, QEvent::Type type, QPointF tablePoint) {
    QMouseEvent forwarded(type, tablePoint, mapToGlobal(tablePoint), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton),
                          event->modifiers());
    switch (type) {
    case QEvent::MouseButtonPress: mousePressEvent(&forwarded); break;
    case QEvent::MouseMove: mouseMoveEvent(&forwarded); break;
    default: mouseReleaseEvent(&forwarded); break;
    }
}

// ---- SwipeableTableViewCell ------------------------------------------------------------------

SwipeableTableViewCell::SwipeableTableViewCell(QWidget* parent) : TableViewCell(parent) {}

void SwipeableTableViewCell::setRightUtilityButton(const QString& title, QColor colour) {
    if (button_ == nullptr) {
        button_ = new Button(this);
        QObject::connect(button_, &QPushButton::clicked, button_, [this] {
            if (delegate_ != nullptr)
                delegate_->didTriggerRightUtilityButton(this, 0);
        });
    }
    button_->setTitle(title);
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

void SwipeableTableViewCell::setCellHeight(int height) {
    cellHeight_ = std::max(0, height);
    layoutCell();
}

void SwipeableTableViewCell::layoutCell() {
    TableViewCell::layoutCell();
    QWidget* content = contentView();
    content->move(-static_cast<int>(std::lround(revealed_)), 0);
    if (button_ != nullptr) {
        const int h = cellHeight_ > 0 ? std::min(cellHeight_, height()) : height();
        button_->setGeometry(width() - kButtonWidth, 0, kButtonWidth, h);
        button_->lower();
        button_->setVisible(revealed_ > 0);
    }
}

void SwipeableTableViewCell::slideTo(double revealed, bool animated) {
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
        self->revealed_ = from + (revealed - from) * t;
        self->layoutCell();
    });
}

void SwipeableTableViewCell::showRightUtilityButtons(bool animated) {
    if (button_ == nullptr)
        return;
    if (delegate_ == nullptr || delegate_->shouldHideUtilityButtonsOnSwipe(this))
        closeOtherRows();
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
        auto* other = dynamic_cast<SwipeableTableViewCell*>(cell);
        if (other != nullptr && other != this && (other->open_ || other->revealed_ > 0))
            other->hideUtilityButtons(true);
    }
}

void SwipeableTableViewCell::prepareForReuse() {
    ++slideGeneration_;
    open_ = false;
    revealed_ = 0;
    layoutCell();
}

bool SwipeableTableViewCell::beginHorizontalDrag(QPointF) {
    if (button_ == nullptr || (delegate_ != nullptr && !delegate_->canSwipe(this)))
        return false;
    ++slideGeneration_;
    dragStartRevealed_ = revealed_;
    if (delegate_ == nullptr || delegate_->shouldHideUtilityButtonsOnSwipe(this))
        closeOtherRows();
    return true;
}

void SwipeableTableViewCell::horizontalDragMoved(double dx) {
    revealed_ = std::clamp(dragStartRevealed_ - dx, 0.0, static_cast<double>(kButtonWidth));
    layoutCell();
}

void SwipeableTableViewCell::horizontalDragEnded(double dx) {
    horizontalDragMoved(dx);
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
