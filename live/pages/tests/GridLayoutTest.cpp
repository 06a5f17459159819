// The page grid's maths from plain inputs: columns by orientation, rows from the first page,
// tile frames across pages, the content size and the queries by rectangle and index path.
#include "GridLayout.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace livepages {
namespace {

using platform::ui::IndexPath;
using platform::ui::Orientation;

// Uses one size for frame and bounds, so tile size, page width and content height in the tests all
// follow from the same two numbers.
GridLayout::Inputs inputs(Orientation orientation, QSizeF size, std::vector<int> items) {
    return {orientation, size, size, std::move(items)};
}

// One preparation and what it must give. The frames are samples, not the full grid; an index path
// reads {item, page}, so {5, 1} is the sixth tile of the second page.
struct Case {
    const char* name;
    GridLayout::Inputs in;
    std::int64_t columns;
    std::int64_t rows;
    QSizeF tile;
    QSizeF content;
    std::vector<std::pair<IndexPath, QRectF>> frames;
};

// Worked example, first case: six items in 2 columns need 3 rows, so a tile is 320 / 2 by 480 / 3.
// Item 5 of page 1 lies in column 1, row 2, at x = 320 + 160 = 480 and y = 2 * 160 = 320. With
// seven items the rows round up to 4 and the tile height drops to 120. Where page 1 holds eight
// items but page 0 six, item 7 falls in row 3 at y = 480, just below a content height that stays
// 480.
TEST(GridLayoutTest, GridsAndFrames) {
    const Case cases[] = {
        {"portrait 320 x 480, two pages of six",
         inputs(Orientation::Portrait, {320, 480}, {6, 6}),
         2,
         3,
         {160, 160},
         {640, 480},
         {{{0, 0}, {0, 0, 160, 160}}, {{5, 1}, {480, 320, 160, 160}}, {{2, 1}, {320, 160, 160, 160}}}},
        {"landscape 480 x 320",
         inputs(Orientation::LandscapeLeft, {480, 320}, {6, 6}),
         3,
         2,
         {160, 160},
         {960, 320},
         {{{5, 0}, {320, 160, 160, 160}}, {{3, 1}, {480, 160, 160, 160}}}},
        {"landscape right counts as landscape",
         inputs(Orientation::LandscapeRight, {480, 320}, {6}),
         3,
         2,
         {160, 160},
         {480, 320},
         {}},
        {"seven items on the first page: four rows",
         inputs(Orientation::Portrait, {320, 480}, {7}),
         2,
         4,
         {160, 120},
         {320, 480},
         {{{6, 0}, {0, 360, 160, 120}}}},
        {"portrait while the view is already wide: two columns",
         inputs(Orientation::Portrait, {480, 320}, {6}),
         2,
         3,
         {240, 320.0 / 3},
         {480, 320},
         {}},
        {"unknown orientation reads as portrait",
         inputs(Orientation::Unknown, {320, 480}, {6}),
         2,
         3,
         {160, 160},
         {320, 480},
         {}},
        {"upside down reads as portrait",
         inputs(Orientation::PortraitUpsideDown, {320, 480}, {6}),
         2,
         3,
         {160, 160},
         {320, 480},
         {}},
        {"a later page longer than the first runs below the page",
         inputs(Orientation::Portrait, {320, 480}, {6, 8}),
         2,
         3,
         {160, 160},
         {640, 480},
         {{{7, 1}, {480, 480, 160, 160}}}},
        {"an empty first page lays out one row",
         inputs(Orientation::Portrait, {320, 480}, {0, 3}),
         2,
         1,
         {160, 480},
         {640, 480},
         {{{2, 1}, {320, 480, 160, 480}}}},
        {"no pages at all", inputs(Orientation::Portrait, {320, 480}, {}), 2, 1, {160, 480}, {0, 480}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridLayout layout;
        // The expected frames in the table hold no gaps, so they depend on both spacings starting
        // at zero.
        EXPECT_EQ(layout.lineSpacing(), 0);
        EXPECT_EQ(layout.interitemSpacing(), 0);
        layout.prepareLayoutWith(c.in);
        EXPECT_EQ(layout.itemsInOneRow(), c.columns);
        EXPECT_EQ(layout.itemsInOneColumn(), c.rows);
        EXPECT_EQ(layout.itemSize(), c.tile);
        EXPECT_EQ(layout.collectionViewContentSize(), c.content);
        for (const auto& [path, frame] : c.frames) {
            EXPECT_EQ(layout.frameForItemAtIndexPath(path), frame) << path.item << "/" << path.section;
            // The attributes stored by the preparation must carry the same frame as the direct
            // query. The assertion on the optional comes first because the next line dereferences
            // it.
            const auto attributes = layout.layoutAttributesForItemAtIndexPath(path);
            ASSERT_TRUE(attributes);
            EXPECT_EQ(attributes->frame, frame);
        }
        // Every item of every page was prepared under "GridCell", and nothing else.
        std::size_t items = 0;
        for (int n : c.in.itemsPerSection)
            items += static_cast<std::size_t>(n);
        ASSERT_EQ(layout.layoutInfo().size(), 1u);
        EXPECT_EQ(layout.layoutInfo().at(GridLayout::kGridCell).size(), items);
    }
}

// Item 3 of page 1 is in column 1, row 1. Line spacing acts across: x = 320 for the page + 4 +
// (160 + 4) = 488. Interitem spacing acts downwards: y = 2 + (160 + 2) = 164.
TEST(GridLayoutTest, SpacingsEnterTheFrames) {
    GridLayout layout;
    layout.setLineSpacing(4);
    layout.setInteritemSpacing(2);
    layout.prepareLayoutWith(inputs(Orientation::Portrait, {320, 480}, {6, 6}));
    // The tile size comes from the frame alone; the gaps only move the tiles.
    EXPECT_EQ(layout.frameForItemAtIndexPath({3, 1}), QRectF(4 + 320 + 164, 2 + 162, 160, 160));
}

TEST(GridLayoutTest, TilesInARectangle) {
    GridLayout layout;
    layout.prepareLayoutWith(inputs(Orientation::Portrait, {320, 480}, {6, 6}));
    // Sorted so that the test does not depend on the order in which the layout returns the tiles.
    // Index paths sort by page first, then by item, as the expected lists show.
    const auto pathsIn = [&](QRectF rect) {
        std::vector<IndexPath> paths;
        for (const auto& a : layout.layoutAttributesForElementsInRect(rect))
            paths.push_back(a.indexPath);
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    using Paths = std::vector<IndexPath>;
    EXPECT_EQ(pathsIn({0, 0, 320, 480}), (Paths{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}));
    // Half a page on: the right column of page 0 and the left column of page 1.
    EXPECT_EQ(pathsIn({160, 0, 320, 480}), (Paths{{1, 0}, {3, 0}, {5, 0}, {0, 1}, {2, 1}, {4, 1}}));
    // Touching an edge is no overlap.
    EXPECT_EQ(pathsIn({320, 160, 0.5, 0.5}), (Paths{{2, 1}}));
    // Two pages of 320 end at x = 640, so nothing lies there. The index paths below are each one
    // past the end: item 6 of a page of six, and page 2 of two pages.
    EXPECT_TRUE(pathsIn({640, 0, 100, 100}).empty());
    EXPECT_FALSE(layout.layoutAttributesForItemAtIndexPath({6, 0}));
    EXPECT_FALSE(layout.layoutAttributesForItemAtIndexPath({0, 2}));
}

// The second preparation has a single page, so tiles of page 1 left over from the first would show
// up in the count and in the lookup. Item 5 also moves, from column 1, row 2 in portrait to column
// 2, row 1 in landscape, which is (320, 160).
TEST(GridLayoutTest, EachPreparationReplacesTheLast) {
    GridLayout layout;
    layout.prepareLayoutWith(inputs(Orientation::Portrait, {320, 480}, {6, 6}));
    layout.prepareLayoutWith(inputs(Orientation::LandscapeLeft, {480, 320}, {6}));
    EXPECT_EQ(layout.layoutInfo().at(GridLayout::kGridCell).size(), 6u);
    EXPECT_FALSE(layout.layoutAttributesForItemAtIndexPath({0, 1}));
    EXPECT_EQ(layout.frameForItemAtIndexPath({5, 0}), QRectF(320, 160, 160, 160));
}

}  // namespace
}  // namespace livepages
