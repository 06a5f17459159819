#include "platform/ui/CollectionView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::ui {

void CollectionViewLayout::invalidateLayout() {
    if (collectionView_ != nullptr) {
        collectionView_->setNeedsPreparation();
    }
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
        layout_->collectionView_ = nullptr;
    }
}

void CollectionView::setCollectionViewLayout(std::unique_ptr<CollectionViewLayout> layout) {
    if (layout_) {
        layout_->collectionView_ = nullptr;
    }
    layout_ = std::move(layout);
    if (layout_) {
        layout_->collectionView_ = this;
    }
    setNeedsPreparation();
}

void CollectionView::setDataSource(CollectionViewDataSource* dataSource) {
    dataSource_ = dataSource;
    reloadData();
}

void CollectionView::registerCellBuilder(const std::string& reuseIdentifier, CellBuilder builder) {
    builders_[reuseIdentifier] = std::move(builder);
}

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
        std::fprintf(stderr, "[collection] no cell for \"%s\" at item %d of section %d\n", reuseIdentifier.c_str(),
                     path.item, path.section);
        return nullptr;
    }
    cell->setParent(contentView());
    cell->reuseIdentifier_ = reuseIdentifier;
    return cell;
}

void CollectionView::enqueue(CollectionViewCell* cell) {
    cell->hide();
    cell->prepareForReuse();
    pools_[cell->reuseIdentifier()].push_back(cell);
}

void CollectionView::readCounts() {
    std::vector<int> counts;
    if (dataSource_ != nullptr) {
        const int sections = std::max(0, dataSource_->numberOfSectionsInCollectionView(this));
        counts.reserve(static_cast<std::size_t>(sections));
        for (int s = 0; s < sections; ++s) {
            counts.push_back(std::max(0, dataSource_->numberOfItemsInSection(this, s)));
        }
    }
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
    for (auto& [path, cell] : visible_) {
        enqueue(cell);
    }
    visible_.clear();
    counts_.reset();
    needsPreparation_ = true;
    layoutIfNeeded();
}

void CollectionView::setNeedsPreparation() {
    needsPreparation_ = true;
    if (!layoutRequested_) {
        layoutRequested_ = true;
        QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
    }
}

bool CollectionView::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && layoutRequested_) {
        layoutRequested_ = false;
        layoutIfNeeded();
    }
    return ScrollView::event(event);
}

void CollectionView::layoutIfNeeded() {
    if (placing_) {
        return;
    }
    if (needsPreparation_ && layout_) {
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
    if (!layout_ || placing_) {
        return;
    }
    placing_ = true;
    const QRectF visibleRect(contentOffset(), QSizeF(size()));
    std::map<IndexPath, QRectF> wanted;
    if (!visibleRect.isEmpty()) {
        for (const LayoutAttributes& a : layout_->layoutAttributesForElementsInRect(visibleRect)) {
            if (a.frame.intersects(visibleRect)) {
                wanted[a.indexPath] = a.frame;
            }
        }
    }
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
            if (cell == nullptr) {
                continue;
            }
            visible_[path] = cell;
        }
        if (cell != nullptr) {
            // Edges rounded, not sizes: neighbouring tiles of a fractional size meet without a gap.
            const int left = static_cast<int>(std::lround(frame.left()));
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

CollectionViewCell* CollectionView::cellForItemAtIndexPath(IndexPath path) const {
    const auto found = visible_.find(path);
    return found == visible_.end() ? nullptr : found->second;
}

std::optional<IndexPath> CollectionView::indexPathForItemAtPoint(QPointF point) const {
    if (!layout_) {
        return std::nullopt;
    }
    std::optional<IndexPath> best;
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
