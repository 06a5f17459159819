/*
 * Lays tiles out as pages side by side, one section to a page, each page as large as the view. The
 * orientation gives the columns, the first section's count gives the rows, and both give one tile
 * size for all pages. Preparing the layout takes a snapshot of the view, works out these values
 * and stores a frame for each item. The attribute lookups read only those stored frames, so a
 * change in the view shows up in them after the next prepare.
 */
#include "GridLayout.h"

#include <cmath>

namespace livepages {

GridLayout::GridLayout() : orientationSource_([] { return platform::ui::application::statusBarOrientation(); }) {
    // With both spacings at zero the tiles cover a page edge to edge; the tile size is worked out
    // without them.
    lineSpacing_ = 0;
    interitemSpacing_ = 0;
    calculateLayoutProperties();
}

// Without a view there are no sections, so preparing yields no cells.
GridLayout::Inputs GridLayout::currentInputs() const {
    Inputs inputs;
    inputs.orientation = orientationSource_ ? orientationSource_() : Orientation::Unknown;
    if (platform::ui::CollectionView* view = collectionView()) {
        inputs.frameSize = QSizeF(view->size());
        inputs.boundsSize = QSizeF(view->size());
        const int sections = view->numberOfSections();
        for (int s = 0; s < sections; ++s)
            inputs.itemsPerSection.push_back(view->numberOfItemsInSection(s));
    }
    return inputs;
}

void GridLayout::calculateLayoutProperties() { calculateLayoutProperties(currentInputs()); }

void GridLayout::calculateLayoutProperties(const Inputs& inputs) {
    inputs_ = inputs;
    // The orientation alone decides: a view already wider than tall still gets two columns
    // until the orientation says landscape.
    itemsInOneRow_ = platform::ui::isLandscape(inputs.orientation) ? 3 : 2;
    const int firstPage = inputs.itemsPerSection.empty() ? 0 : inputs.itemsPerSection.front();
    // An empty first page still lays out one row, so the tile height stays defined.
    itemsInOneColumn_ = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::ceil(static_cast<double>(firstPage) / static_cast<double>(itemsInOneRow_))));
    // For a 900 by 600 landscape view with 5 items on the first page: 3 columns, ceil(5/3) = 2
    // rows, tiles of 300 by 300.
    itemSize_ = QSizeF(inputs.frameSize.width() / static_cast<double>(itemsInOneRow_),
                       inputs.frameSize.height() / static_cast<double>(itemsInOneColumn_));
}

void GridLayout::prepareLayout() { prepareLayoutWith(currentInputs()); }

void GridLayout::prepareLayoutWith(const Inputs& inputs) {
    // Must come before the loop, because the frames are computed from the tile size and inputs set
    // here.
    calculateLayoutProperties(inputs);
    std::map<IndexPath, LayoutAttributes> cells;
    for (int s = 0; s < static_cast<int>(inputs.itemsPerSection.size()); ++s) {
        for (int i = 0; i < inputs.itemsPerSection[static_cast<std::size_t>(s)]; ++i) {
            const IndexPath path{i, s};
            cells[path] = LayoutAttributes{path, frameForItemAtIndexPath(path)};
        }
    }
    // Replaces the whole map, so items that have left the view keep no frame.
    layoutInfo_ = LayoutInfo{{kGridCell, std::move(cells)}};
}

// The height is one page, so the content grows only sideways.
QSizeF GridLayout::collectionViewContentSize() const {
    return {static_cast<double>(inputs_.itemsPerSection.size()) * inputs_.boundsSize.width(),
            inputs_.boundsSize.height()};
}

QRectF GridLayout::frameForItemAtIndexPath(IndexPath path) const {
    // Items fill a row before the next one starts. In the 900 by 600 example, item 4 of section 1
    // has column 1 and row 1, which gives x = 900 + 300 = 1200 and y = 300.
    const std::int64_t column = path.item % itemsInOneRow_;
    const std::int64_t row = path.item / itemsInOneRow_;
    const double x = lineSpacing_ + path.section * inputs_.boundsSize.width() +
                     static_cast<double>(column) * (itemSize_.width() + lineSpacing_);
    const double y = interitemSpacing_ + static_cast<double>(row) * (itemSize_.height() + interitemSpacing_);
    return {x, y, itemSize_.width(), itemSize_.height()};
}

std::vector<GridLayout::LayoutAttributes> GridLayout::layoutAttributesForElementsInRect(QRectF rect) const {
    std::vector<LayoutAttributes> out;
    const auto cells = layoutInfo_.find(kGridCell);
    if (cells == layoutInfo_.end())
        return out;
    for (const auto& [path, attributes] : cells->second) {
        // Frames that merely touch the rectangle's edge do not intersect it, so asking for exactly
        // one page does not bring in its neighbours' tiles.
        if (attributes.frame.intersects(rect))
            out.push_back(attributes);
    }
    return out;
}

// Returns nothing before the first prepare or for an unknown path; no frame is computed on demand.
std::optional<GridLayout::LayoutAttributes> GridLayout::layoutAttributesForItemAtIndexPath(IndexPath path) const {
    const auto cells = layoutInfo_.find(kGridCell);
    if (cells == layoutInfo_.end())
        return std::nullopt;
    const auto found = cells->second.find(path);
    if (found == cells->second.end())
        return std::nullopt;
    return found->second;
}

}  // namespace livepages
