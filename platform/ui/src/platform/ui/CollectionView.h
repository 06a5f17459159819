// A collection view: items in sections, placed by a layout object, scrolled as a ScrollView
// (horizontal pages when paging is on). Cells come from builders registered under a reuse
// identifier; only items whose frame overlaps the visible rectangle have a cell, and a cell
// scrolled out of view goes back to its identifier's pool for the next item. The delegate
// (ScrollViewDelegate) hears every offset change and the ends of settling moves.
//
// Ownership: the view owns its layout and its cells (children of the content view); the data
// source and the delegate are not owned and must outlive their use. Main thread only.
#pragma once

#include "platform/ui/ScrollView.h"

#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <compare>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class CollectionView;

struct IndexPath {
    int item = 0;
    int section = 0;
    // Section first, then item: the order of the pages.
    friend auto operator<=>(const IndexPath& a, const IndexPath& b) {
        if (auto c = a.section <=> b.section; c != 0)
            return c;
        return a.item <=> b.item;
    }
    friend bool operator==(const IndexPath&, const IndexPath&) = default;
};

struct LayoutAttributes {
    IndexPath indexPath;
    QRectF frame;  // in content coordinates
};

// Places the items. prepareLayout runs before the first placement and after each invalidation;
// the queries answer from the last preparation.
class CollectionViewLayout {
public:
    virtual ~CollectionViewLayout() = default;

    CollectionView* collectionView() const { return collectionView_; }

    virtual void prepareLayout() {}
    virtual QSizeF collectionViewContentSize() const = 0;
    // Every item whose frame overlaps `rect` (with an area, not only an edge), in no set order.
    virtual std::vector<LayoutAttributes> layoutAttributesForElementsInRect(QRectF rect) const = 0;
    virtual std::optional<LayoutAttributes> layoutAttributesForItemAtIndexPath(IndexPath path) const = 0;

    // Asks the view for a new preparation before its next placement.
    void invalidateLayout();

private:
    friend class CollectionView;
    CollectionView* collectionView_ = nullptr;
};

// Items of one size in a line that wraps: scrolling horizontally, items fill a column from the
// top and columns follow each other to the right (a strip when one item is as tall as the view);
// vertically, rows from the left, downwards. Sections follow each other in the scrolling
// direction. Placement is arithmetic, so a query costs the items it returns, whatever the count.
class CollectionViewFlowLayout : public CollectionViewLayout {
public:
    enum class ScrollDirection { Vertical, Horizontal };

    void setScrollDirection(ScrollDirection direction) { direction_ = direction, invalidateLayout(); }
    ScrollDirection scrollDirection() const { return direction_; }
    void setItemSize(QSizeF size) { itemSize_ = size, invalidateLayout(); }
    QSizeF itemSize() const { return itemSize_; }
    // Between lines (columns when horizontal) and between items of one line.
    void setMinimumLineSpacing(double spacing) { lineSpacing_ = spacing, invalidateLayout(); }
    double minimumLineSpacing() const { return lineSpacing_; }
    void setMinimumInteritemSpacing(double spacing) { interitemSpacing_ = spacing, invalidateLayout(); }
    double minimumInteritemSpacing() const { return interitemSpacing_; }

    void prepareLayout() override;
    QSizeF collectionViewContentSize() const override { return contentSize_; }
    std::vector<LayoutAttributes> layoutAttributesForElementsInRect(QRectF rect) const override;
    std::optional<LayoutAttributes> layoutAttributesForItemAtIndexPath(IndexPath path) const override;

private:
    struct Section {
        int count = 0;
        double start = 0;  // along the scrolling direction
        int lines = 0;
    };
    QRectF frameOf(const Section& section, int item) const;

    ScrollDirection direction_ = ScrollDirection::Vertical;
    QSizeF itemSize_{50, 50};
    double lineSpacing_ = 10;
    double interitemSpacing_ = 10;
    int perLine_ = 1;
    std::vector<Section> sections_;
    QSizeF contentSize_;
};

// A cell: a widget with a content view, reused for other items.
class CollectionViewCell : public QWidget {
public:
    explicit CollectionViewCell(QWidget* parent = nullptr);

    QWidget* contentView() const { return content_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    // Called when the cell goes back to its pool.
    virtual void prepareForReuse() {}

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class CollectionView;
    QWidget* content_;
    std::string reuseIdentifier_;
};

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual int numberOfSectionsInCollectionView(CollectionView* /*view*/) { return 1; }
    virtual int numberOfItemsInSection(CollectionView* view, int section) = 0;
    // Usually dequeueReusableCell(); null leaves the item without a cell.
    virtual CollectionViewCell* cellForItemAtIndexPath(CollectionView* view, IndexPath path) = 0;
};

class CollectionView : public ScrollView {
public:
    using CellBuilder = std::function<CollectionViewCell*(QWidget* parent)>;

    explicit CollectionView(std::unique_ptr<CollectionViewLayout> layout, QWidget* parent = nullptr);
    ~CollectionView() override;

    CollectionViewLayout* collectionViewLayout() const { return layout_.get(); }
    void setCollectionViewLayout(std::unique_ptr<CollectionViewLayout> layout);
    void setDataSource(CollectionViewDataSource* dataSource);

    // Builds new cells for the identifier when its pool is empty (a later registration replaces it).
    void registerCellBuilder(const std::string& reuseIdentifier, CellBuilder builder);
    // A cell from the identifier's pool, or a new one; null (and logged) for an identifier
    // without a builder, or when the builder gives none.
    CollectionViewCell* dequeueReusableCell(const std::string& reuseIdentifier, IndexPath path);

    enum class ScrollPosition { CenteredHorizontally, CenteredVertically, Left, Right, Top, Bottom };
    // Brings the item to `position` in the view, as near as the settling range (content and
    // inset) allows; animated, the delegate hears scrollViewDidEndScrollingAnimation. Nothing for
    // an item that does not exist.
    void scrollToItemAtIndexPath(IndexPath path, ScrollPosition position, bool animated);

    // Reads the counts again, sends every cell back to its pool and places the items anew.
    void reloadData();
    // Prepares the layout when it was invalidated and gives the visible items their cells.
    void layoutIfNeeded();

    // The counts read at the last reload (the data source is asked on first use).
    int numberOfSections();
    int numberOfItemsInSection(int section);

    std::vector<CollectionViewCell*> visibleCells() const;
    // Sorted: section, then item.
    std::vector<IndexPath> indexPathsForVisibleItems() const;
    // The cell of a visible item; null otherwise.
    CollectionViewCell* cellForItemAtIndexPath(IndexPath path) const;
    // The item whose frame holds `point` (content coordinates), with a cell or not.
    std::optional<IndexPath> indexPathForItemAtPoint(QPointF point) const;
    std::optional<IndexPath> indexPathForCell(const CollectionViewCell* cell) const;

    // Cells waiting in the pools, for tests of reuse.
    std::size_t pooledCellCount() const;

protected:
    void contentOffsetDidChange() override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class CollectionViewLayout;
    void setNeedsPreparation();
    void readCounts();
    void placeVisibleCells();
    void enqueue(CollectionViewCell* cell, bool hide = true);

    std::unique_ptr<CollectionViewLayout> layout_;
    CollectionViewDataSource* dataSource_ = nullptr;
    std::map<std::string, CellBuilder> builders_;
    std::map<std::string, std::vector<CollectionViewCell*>> pools_;
    std::map<IndexPath, CollectionViewCell*> visible_;
    std::optional<std::vector<int>> counts_;
    bool needsPreparation_ = true;
    bool layoutRequested_ = false;
    bool placing_ = false;
};

}  // namespace platform::ui
