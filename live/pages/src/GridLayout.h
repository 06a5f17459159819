// The layout of the layout screen's pages: each section is one page as large as the collection
// view, pages side by side; a page is a grid of equal tiles, 2 per row in portrait and 3 in
// landscape, with as many rows as the first page needs (at least one).
//
// The maths runs from plain inputs (prepareLayoutWith), so it is tested without a window;
// prepareLayout reads those inputs from the status bar and the collection view. Main thread only.
#pragma once

#include "platform/ui/CollectionView.h"
#include "platform/ui/Window.h"

#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace livepages {

class GridLayout : public platform::ui::CollectionViewLayout {
public:
    using IndexPath = platform::ui::IndexPath;
    using LayoutAttributes = platform::ui::LayoutAttributes;
    using Orientation = platform::ui::Orientation;
    // "GridCell" -> the attributes of every prepared tile.
    using LayoutInfo = std::map<std::string, std::map<IndexPath, LayoutAttributes>>;

    static constexpr const char* kGridCell = "GridCell";

    // What one preparation is computed from.
    struct Inputs {
        Orientation orientation = Orientation::Unknown;
        QSizeF frameSize;   // gives the tile size
        QSizeF boundsSize;  // gives the page width and the content height
        std::vector<int> itemsPerSection;
    };

    GridLayout();

    // Where the orientation is read (the status bar's unless set; a test sets its own).
    void setOrientationSource(std::function<Orientation()> source) { orientationSource_ = std::move(source); }

    // The grid from the inputs: columns from the orientation alone, rows from the first page.
    void calculateLayoutProperties();
    void calculateLayoutProperties(const Inputs& inputs);
    void prepareLayout() override;
    void prepareLayoutWith(const Inputs& inputs);

    QSizeF collectionViewContentSize() const override;
    QRectF frameForItemAtIndexPath(IndexPath path) const;
    std::vector<LayoutAttributes> layoutAttributesForElementsInRect(QRectF rect) const override;
    std::optional<LayoutAttributes> layoutAttributesForItemAtIndexPath(IndexPath path) const override;

    std::int64_t itemsInOneRow() const { return itemsInOneRow_; }
    void setItemsInOneRow(std::int64_t n) { itemsInOneRow_ = n; }
    std::int64_t itemsInOneColumn() const { return itemsInOneColumn_; }
    void setItemsInOneColumn(std::int64_t n) { itemsInOneColumn_ = n; }
    double lineSpacing() const { return lineSpacing_; }
    void setLineSpacing(double spacing) { lineSpacing_ = spacing; }
    double interitemSpacing() const { return interitemSpacing_; }
    void setInteritemSpacing(double spacing) { interitemSpacing_ = spacing; }
    QSizeF itemSize() const { return itemSize_; }
    void setItemSize(QSizeF size) { itemSize_ = size; }
    const LayoutInfo& layoutInfo() const { return layoutInfo_; }
    void setLayoutInfo(LayoutInfo info) { layoutInfo_ = std::move(info); }

    // The inputs read from the collection view and the orientation source.
    Inputs currentInputs() const;

private:
    std::function<Orientation()> orientationSource_;
    Inputs inputs_;
    std::int64_t itemsInOneRow_ = 2;
    std::int64_t itemsInOneColumn_ = 1;
    double lineSpacing_ = 0;
    double interitemSpacing_ = 0;
    QSizeF itemSize_;
    LayoutInfo layoutInfo_;
};

}  // namespace livepages
