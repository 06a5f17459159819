/*
 * Shows a scrolling grid of items while keeping cell widgets only for those in sight, plus pools
 * of spare ones. The data source supplies counts, which are cached until reloadData(); the layout
 * turns them into frames and a content size. placeVisibleCells() compares the frames in view with
 * visible_, pools the cells that left and asks the data source for those that came in.
 * Invalidating a layout sets a flag and posts a single LayoutRequest, so several changes share one
 * preparation, and scrolling places cells from the layout already prepared.
 */
#include "platform/ui/CollectionView.h"

#include "TidewellLog.h"
#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::ui {

// A layout without a view has nothing to request; attaching it through setCollectionViewLayout()
// asks for the preparation.
void CollectionViewLayout::invalidateLayout() {
    if (collectionView_ != nullptr) {
        collectionView_->setNeedsPreparation();
    }
}

// Stores only a count, a start offset and a line count for each section; frameOf() derives single
// frames from these on demand. "Along" is the scrolling axis and "across" the axis on which one
// line is filled. perLine_ ends up at least 1, which the divisions here and in frameOf() rely on.
void CollectionViewFlowLayout::prepareLayout() {
    sections_.clear();
    CollectionView* view = collectionView();
    if (view == nullptr) {
        contentSize_ = {};
        return;
    }
    const bool horizontal = direction_ == ScrollDirection::Horizontal;
    const double across = horizontal ? view->height() : view->width();
    // The line capacity below adds one spacing to the view's extent because n items have only n -
    // 1 gaps: a view 320 wide with items of 100 and spacing 10 holds (320 + 10) / (100 + 10) = 3.
    const double itemAcross = horizontal ? itemSize_.height() : itemSize_.width();
    const double itemAlong = horizontal ? itemSize_.width() : itemSize_.height();
    // At least one item per line, however narrow the view.
    perLine_ = itemAcross <= 0
                   ? 1
                   : std::max(1, static_cast<int>((across + interitemSpacing_) / (itemAcross + interitemSpacing_)));
    double along = 0;
    for (int s = 0; s < view->numberOfSections(); ++s) {
        Section section;
        section.count = view->numberOfItemsInSection(s);
        section.start = along;
        // Rounds up: 7 items at 3 per line give (7 + 2) / 3 = 3 lines, and an empty section gives
        // 0 and takes no space.
        section.lines = (section.count + perLine_ - 1) / perLine_;
        if (section.lines > 0) {
            along += section.lines * itemAlong + (section.lines - 1) * lineSpacing_;
            // Sections are separated by one line spacing. Three lines of 50 with spacing 10 take
            // 170, so the next section starts 180 further on.
            if (s + 1 < view->numberOfSections()) {
                along += lineSpacing_;
            }
        }
        sections_.push_back(section);
    }
    int widest = 0;
    for (const Section& section : sections_) {
        widest = std::max(widest, std::min(section.count, perLine_));
    }
    // Measures the fullest line really present, not the capacity: with room for 3 items of 100 but
    // only 2 to show, the content is 210 across.
    const double acrossUsed = widest == 0 ? 0.0 : widest * itemAcross + (widest - 1) * interitemSpacing_;
    contentSize_ = horizontal ? QSizeF(along, acrossUsed) : QSizeF(acrossUsed, along);
}

QRectF CollectionViewFlowLayout::frameOf(const Section& section, int item) const {
    const int line = item / perLine_;
    const int slot = item % perLine_;
    if (direction_ == ScrollDirection::Horizontal) {
        return {section.start + line * (itemSize_.width() + lineSpacing_),
                slot * (itemSize_.height() + interitemSpacing_), itemSize_.width(), itemSize_.height()};
    }
    return {slot * (itemSize_.width() + interitemSpacing_), section.start + line * (itemSize_.height() + lineSpacing_),
            itemSize_.width(), itemSize_.height()};
}

std::vector<LayoutAttributes> CollectionViewFlowLayout::layoutAttributesForElementsInRect(QRectF rect) const {
    std::vector<LayoutAttributes> out;
    const bool horizontal = direction_ == ScrollDirection::Horizontal;
    const double from = horizontal ? rect.left() : rect.top();
    const double to = horizontal ? rect.right() : rect.bottom();
    const double pitch = (horizontal ? itemSize_.width() : itemSize_.height()) + lineSpacing_;
    // A pitch of zero or less cannot serve as the divisor below. The negated comparison also
    // rejects NaN bounds, not just an empty range.
    if (pitch <= 0 || !(to > from)) {
        return out;
    }
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const Section& section = sections_[s];
        if (section.lines == 0) {
            continue;
        }
        // The lines that may touch [from, to): one either side of the arithmetic guess, then
        // the exact overlap test below.
        const int first = std::max(0, static_cast<int>(std::floor((from - section.start) / pitch)) - 1);
        // Stays a double until it is capped by the line count, so a distant rect cannot overflow
        // the conversion to int. With a pitch of 60, a section starting at 0 and a rect from 130
        // to 250, the lines tried are 1 to 5, if there are that many.
        const double lastGuess = std::floor((to - section.start) / pitch) + 1;
        if (lastGuess < 0 || first >= section.lines) {
            continue;
        }
        const int last = static_cast<int>(std::min<double>(section.lines - 1, lastGuess));
        for (int line = first; line <= last; ++line) {
            for (int slot = 0; slot < perLine_; ++slot) {
                const int item = line * perLine_ + slot;
                // The last line may be only partly filled.
                if (item >= section.count) {
                    break;
                }
                const QRectF frame = frameOf(section, item);
                if (frame.intersects(rect)) {
                    out.push_back({{item, static_cast<int>(s)}, frame});
                }
            }
        }
    }
    return out;
}

// Paths are checked against the counts stored by the last prepareLayout(), so an item added to the
// data source since then yields nothing.
std::optional<LayoutAttributes> CollectionViewFlowLayout::layoutAttributesForItemAtIndexPath(IndexPath path) const {
    if (path.section < 0 || path.section >= static_cast<int>(sections_.size()) || path.item < 0 ||
        path.item >= sections_[static_cast<std::size_t>(path.section)].count) {
        return std::nullopt;
    }
    return LayoutAttributes{path, frameOf(sections_[static_cast<std::size_t>(path.section)], path.item)};
}

CollectionViewCell::CollectionViewCell(QWidget* parent) : QWidget(parent), content_(new QWidget(this)) {}

void CollectionViewCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    content_->setGeometry(rect());
}

CollectionView::CollectionView(std::unique_ptr<CollectionViewLayout> layout, QWidget* parent) : ScrollView(parent) {
    setCollectionViewLayout(std::move(layout));
}

CollectionView::~CollectionView() {
    if (layout_) {
        // layout_ outlives this body; with its back pointer cleared, a late invalidateLayout() no
        // longer reaches the view.
        layout_->collectionView_ = nullptr;
    }
}

void CollectionView::setCollectionViewLayout(std::unique_ptr<CollectionViewLayout> layout) {
    if (layout_) {
        // The old layout is detached before the assignment below destroys it.
        layout_->collectionView_ = nullptr;
    }
    layout_ = std::move(layout);
    if (layout_) {
        layout_->collectionView_ = this;
    }
    setNeedsPreparation();
}

// The data source is called again during later layout passes, so it has to stay alive for as long
// as it is set here.
void CollectionView::setDataSource(CollectionViewDataSource* dataSource) {
    dataSource_ = dataSource;
    reloadData();
}

void CollectionView::registerCellBuilder(const std::string& reuseIdentifier, CellBuilder builder) {
    builders_[reuseIdentifier] = std::move(builder);
}

// Takes the most recently pooled cell, or builds one under the content view. The returned cell is
// in neither a pool nor visible_ until the data source hands it back to placeVisibleCells().
// Without a builder, or when the builder returns null, the error is logged and the caller gets
// null.
CollectionViewCell* CollectionView::dequeueReusableCell(const std::string& reuseIdentifier, IndexPath path) {
    auto& pool = pools_[reuseIdentifier];
    if (!pool.empty()) {
        CollectionViewCell* cell = pool.back();
        pool.pop_back();
        return cell;
    }
    const auto builder = builders_.find(reuseIdentifier);
    CollectionViewCell* cell = builder == builders_.end() ? nullptr : builder->second(contentView());
    if (cell == nullptr) {
        TidewellLog_Print("ui", QNTR::Log::kError, "[collection] no cell for \"%s\" at item %d of section %d",
                          reuseIdentifier.c_str(), path.item, path.section);
        return nullptr;
    }
    cell->setParent(contentView());
    // Names the pool to which enqueue() will later return the cell.
    cell->reuseIdentifier_ = reuseIdentifier;
    return cell;
}

// Cells are reset when they enter the pool, not when they leave it, so a dequeued cell is ready to
// be filled.
void CollectionView::enqueue(CollectionViewCell* cell, bool hide) {
    if (hide) {
        cell->hide();
    }
    cell->prepareForReuse();
    pools_[cell->reuseIdentifier()].push_back(cell);
}

void CollectionView::readCounts() {
    std::vector<int> counts;
    if (dataSource_ != nullptr) {
        // Negative counts are treated as zero.
        const int sections = std::max(0, dataSource_->numberOfSectionsInCollectionView(this));
        counts.reserve(static_cast<std::size_t>(sections));
        for (int s = 0; s < sections; ++s) {
            counts.push_back(std::max(0, dataSource_->numberOfItemsInSection(this, s)));
        }
    }
    // Even without a data source counts_ now holds a value, an empty list, so the counts are not
    // read again until reloadData() resets them.
    counts_ = std::move(counts);
}

int CollectionView::numberOfSections() {
    if (!counts_) {
        readCounts();
    }
    return static_cast<int>(counts_->size());
}

int CollectionView::numberOfItemsInSection(int section) {
    if (!counts_) {
        readCounts();
    }
    return section >= 0 && section < static_cast<int>(counts_->size()) ? (*counts_)[static_cast<std::size_t>(section)]
                                                                       : 0;
}

void CollectionView::reloadData() {
    // The cells stay shown while they wait: most come straight back for the items now in sight,
    // and hiding and showing hundreds of widgets costs more than the reload itself.
    for (auto& [path, cell] : visible_) {
        enqueue(cell, false);
    }
    visible_.clear();
    // Dropped before the layout pass, which then has to read the counts afresh.
    counts_.reset();
    needsPreparation_ = true;
    layoutIfNeeded();
    // What is still pooled after the pass was not needed again, so only these cells are hidden.
    for (auto& [identifier, pool] : pools_) {
        for (CollectionViewCell* cell : pool) {
            if (!cell->isHidden()) {
                cell->hide();
            }
        }
    }
}

void CollectionView::setNeedsPreparation() {
    needsPreparation_ = true;
    // One event is enough for any number of invalidations before it is delivered.
    if (!layoutRequested_) {
        layoutRequested_ = true;
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    }
}

bool CollectionView::event(QEvent* event) {
    // If a direct layoutIfNeeded() has already done the preparation, this pass merely places the
    // cells. The event goes on to the base class either way.
    if (event->type() == QEvent::LayoutRequest && layoutRequested_) {
        layoutRequested_ = false;
        layoutIfNeeded();
    }
    return ScrollView::event(event);
}

void CollectionView::layoutIfNeeded() {
    // Reached when a call made during placement, for example from the data source, asks for
    // layout. needsPreparation_ stays set, so the preparation is left to a later pass.
    if (placing_) {
        return;
    }
    if (needsPreparation_ && layout_) {
        // Cleared before prepareLayout() runs, so an invalidation made during the preparation is
        // not lost.
        needsPreparation_ = false;
        if (!counts_) {
            readCounts();
        }
        layout_->prepareLayout();
        setContentSize(layout_->collectionViewContentSize());
    }
    placeVisibleCells();
}

void CollectionView::placeVisibleCells() {
    // The loops below walk visible_ while calling out to the data source; a nested pass could
    // change the map under them.
    if (!layout_ || placing_) {
        return;
    }
    placing_ = true;
    const QRectF visibleRect(contentOffset(), QSizeF(size()));
    std::map<IndexPath, QRectF> wanted;
    if (!visibleRect.isEmpty()) {
        for (const LayoutAttributes& a : layout_->layoutAttributesForElementsInRect(visibleRect)) {
            // A layout may return more than was asked for, so each frame is tested again here.
            if (a.frame.intersects(visibleRect)) {
                wanted[a.indexPath] = a.frame;
            }
        }
    }
    // Cells that left the view are pooled before new ones are requested, so the same pass can
    // reuse them: scrolling by one line of 3 items can pool 3 cells and take the same 3 back.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (wanted.count(it->first) == 0) {
            enqueue(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [path, frame] : wanted) {
        auto found = visible_.find(path);
        CollectionViewCell* cell = found == visible_.end() ? nullptr : found->second;
        if (cell == nullptr && dataSource_ != nullptr) {
            cell = dataSource_->cellForItemAtIndexPath(this, path);
            // The item stays out of visible_, so the next pass asks for it again.
            if (cell == nullptr) {
                continue;
            }
            visible_[path] = cell;
        }
        if (cell != nullptr) {
            // Edges rounded, not sizes: neighbouring tiles of a fractional size meet without a gap.
            const int left = static_cast<int>(std::lround(frame.left()));
            // Tiles 33.4 high have edges at 33.4 and 66.8, which round to 33 and 67: the second is
            // 34 pixels high and starts exactly where the first ends.
            const int top = static_cast<int>(std::lround(frame.top()));
            cell->setGeometry(left, top, static_cast<int>(std::lround(frame.right())) - left,
                              static_cast<int>(std::lround(frame.bottom())) - top);
            cell->show();
        }
    }
    placing_ = false;
}

void CollectionView::contentOffsetDidChange() { placeVisibleCells(); }

void CollectionView::resizeEvent(QResizeEvent* event) {
    ScrollView::resizeEvent(event);
    placeVisibleCells();
}

void CollectionView::scrollToItemAtIndexPath(IndexPath path, ScrollPosition position, bool animated) {
    // Pending changes are applied first, so the frame and the content size used below are current.
    layoutIfNeeded();
    if (!layout_) {
        return;
    }
    const std::optional<LayoutAttributes> item = layout_->layoutAttributesForItemAtIndexPath(path);
    if (!item) {
        return;
    }
    const QRectF& f = item->frame;
    // Each position changes one axis; the other keeps its present offset, subject to the limits
    // below.
    QPointF target = contentOffset();
    switch (position) {
    case ScrollPosition::CenteredHorizontally:
        target.setX(f.center().x() - width() / 2.0);
        break;
    case ScrollPosition::CenteredVertically:
        target.setY(f.center().y() - height() / 2.0);
        break;
    case ScrollPosition::Left:
        target.setX(f.left());
        break;
    case ScrollPosition::Right:
        target.setX(f.right() - width());
        break;
    case ScrollPosition::Top:
        target.setY(f.top());
        break;
    case ScrollPosition::Bottom:
        target.setY(f.bottom() - height());
        break;
    }
    const QMargins inset = contentInset();
    const QSizeF content = contentSize();
    // The outer max keeps the upper limit from falling below the lower one, as std::clamp
    // requires. Without insets, content 300 wide in a view 400 wide gives max(0, -100) = 0, so it
    // stays at the left edge; content 1000 wide gives 600.
    const double maxX = std::max<double>(-inset.left(), content.width() + inset.right() - width());
    const double maxY = std::max<double>(-inset.top(), content.height() + inset.bottom() - height());
    target = QPointF(std::clamp<double>(target.x(), -inset.left(), maxX),
                     std::clamp<double>(target.y(), -inset.top(), maxY));
    setContentOffset(target, animated);
}

// Cells come in index path order, the order of the map, which matches indexPathsForVisibleItems().
std::vector<CollectionViewCell*> CollectionView::visibleCells() const {
    std::vector<CollectionViewCell*> cells;
    for (const auto& [path, cell] : visible_) {
        cells.push_back(cell);
    }
    return cells;
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() const {
    std::vector<IndexPath> paths;
    for (const auto& [path, cell] : visible_) {
        paths.push_back(path);
    }
    return paths;
}

// Finds only cells now placed; for an item out of sight the result is null and no cell is created.
CollectionViewCell* CollectionView::cellForItemAtIndexPath(IndexPath path) const {
    const auto found = visible_.find(path);
    return found == visible_.end() ? nullptr : found->second;
}

std::optional<IndexPath> CollectionView::indexPathForItemAtPoint(QPointF point) const {
    if (!layout_) {
        return std::nullopt;
    }
    std::optional<IndexPath> best;
    // The layout answers for rectangles, so a 1 by 1 rect at the point fetches the candidates and
    // the exact test follows. Where frames overlap, the lowest index path wins.
    for (const LayoutAttributes& a : layout_->layoutAttributesForElementsInRect(QRectF(point, QSizeF(1, 1)))) {
        // Half-open frames: a point on the edge between two tiles belongs to the right or lower one.
        const QRectF& f = a.frame;
        if (point.x() >= f.left() && point.x() < f.left() + f.width() && point.y() >= f.top() &&
            point.y() < f.top() + f.height() && (!best || a.indexPath < *best)) {
            best = a.indexPath;
        }
    }
    return best;
}

// Searches by pointer through the placed cells, so a pooled cell has no index path.
std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell* cell) const {
    for (const auto& [path, c] : visible_) {
        if (c == cell) {
            return path;
        }
    }
    return std::nullopt;
}

std::size_t CollectionView::pooledCellCount() const {
    std::size_t n = 0;
    for (const auto& [id, pool] : pools_) {
        n += pool.size();
    }
    return n;
}

}  // namespace platform::ui
