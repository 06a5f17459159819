// What a drop does, which targets a group shows, when the pages turn under a held tile, which
// view a trash-can drop stops, and the double tap's zoom, from plain inputs.
#include "DragDropRules.h"

#include <gtest/gtest.h>

namespace livelayoutscreen::dragdrop {
namespace {

// Each case starts from the same input and changes a few fields, so the row shows exactly what
// makes its result differ.
TEST(DragDropRules, DropKindFromWhereTheFingerIsLifted) {
    const IndexPath picked{2, 0};
    struct Case {
        const char* name;
        DropInput in;
        Drop expected;
    };
    // Tile in slot 2 of page 0, both targets shown and the finger over nothing. Left unchanged
    // this gives Outside, which the last case checks.
    const auto base = [&] {
        DropInput in;
        in.picked = picked;
        in.trashShown = true;
        in.favoriteShown = true;
        return in;
    };
    const auto with = [&](auto change) {
        DropInput in = base();
        change(in);
        return in;
    };
    const Case cases[] = {
        {"nothing picked up", with([](DropInput& in) {
             // A slot is under the finger here, so the missing pick has to be tested before the
             // slot is looked at.
             in.picked.reset();
             in.dropPath = IndexPath{1, 0};
         }),
         Drop::Nothing},
        {"own slot", with([&](DropInput& in) { in.dropPath = picked; }), Drop::SamePlace},
        {"another slot of the page", with([](DropInput& in) {
             in.dropPath = IndexPath{4, 0};
         }),
         Drop::SwapOnPage},
        {"own slot number after the pages turned", with([](DropInput& in) {
             // The slot number equals the picked one, but the path's page is 1 and not 0.
             // Comparing slot numbers alone would take this for SamePlace.
             in.currentPage = 1;
             in.dropPath = IndexPath{2, 1};
         }),
         Drop::SwapAcrossPages},
        {"a slot of another page", with([](DropInput& in) {
             in.currentPage = 1;
             in.dropPath = IndexPath{0, 1};
         }),
         Drop::SwapAcrossPages},
        {"trash can", with([](DropInput& in) { in.overTrash = true; }), Drop::Trash},
        {"hidden trash can counts as outside", with([](DropInput& in) {
             // The flag for being over a target counts only together with the flag that the target
             // is shown.
             in.overTrash = true;
             in.trashShown = false;
         }),
         Drop::Outside},
        {"favourite target", with([](DropInput& in) { in.overFavorite = true; }), Drop::Favorite},
        {"hidden favourite target", with([](DropInput& in) {
             in.overFavorite = true;
             in.favoriteShown = false;
         }),
         Drop::Outside},
        {"a slot wins over a target under it", with([](DropInput& in) {
             in.dropPath = IndexPath{1, 0};
             in.overTrash = true;
         }),
         Drop::SwapOnPage},
        {"anywhere else", base(), Drop::Outside},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dropKind(c.in), c.expected) << c.name;
}

TEST(DragDropRules, DropTargetsByGroup) {
    // A server's device ID and "EmptyGroup" below get the same pair; the two named groups each
    // have their own.
    EXPECT_EQ(dropTargetsForGroup("FavoriteGroup"), (DropTargets{false, true}));
    EXPECT_EQ(dropTargetsForGroup("SingleCameraGroup"), (DropTargets{true, true}));
    EXPECT_EQ(dropTargetsForGroup("0011AABBCCDD"), (DropTargets{true, false})) << "a server";
    EXPECT_EQ(dropTargetsForGroup("EmptyGroup"), (DropTargets{true, false}));
}

TEST(DragDropRules, PagesTurnOnlyFromTheEdgeZonesInsideThePages) {
    // In a width of 320 these insets leave the zones x < 50 and x > 270. Both borders belong to
    // the middle, so 50 and 270 give Stop while 49 and 271 start a turn.
    const QMarginsF insets(50, 50, 50, 50);
    struct Case {
        const char* name;
        bool inside;
        double x;
        bool running;
        EdgeScroll expected;
    };
    const Case cases[] = {
        {"left zone", true, 49, false, EdgeScroll::StartPrev},
        {"left zone, timer running", true, 10, true, EdgeScroll::Keep},
        {"right zone", true, 271, false, EdgeScroll::StartNext},
        {"right zone keeps a timer of the other edge", true, 300, true, EdgeScroll::Keep},
        {"on the left border", true, 50, true, EdgeScroll::Stop},
        {"on the right border", true, 270, false, EdgeScroll::Stop},
        {"middle", true, 160, true, EdgeScroll::Stop},
        {"outside the pages (over the toolbar)", false, 300, true, EdgeScroll::Stop},
    };
    for (const Case& c : cases)
        EXPECT_EQ(edgeScroll(c.inside, c.x, 320, insets, c.running), c.expected) << c.name;
}

TEST(DragDropRules, TrashDropStopsThePickedUpViewOnlyOnItsOwnPage) {
    // Slot 4 comes back while the tile's page and both page arguments agree. In the third call the
    // last argument is 1 against page 0, and nothing is to be stopped.
    EXPECT_EQ(slotStoppedByTrashDrop({4, 0}, 0, 0), 4);
    EXPECT_EQ(slotStoppedByTrashDrop({4, 1}, 1, 1), 4);
    EXPECT_EQ(slotStoppedByTrashDrop({4, 0}, 0, 1), std::nullopt) << "that view shows another tile now";
}

TEST(DragDropRules, ZoomFillsTheShortSideAtFourByThree) {
    // Portrait: 320 wide, 240 high; landscape: 320 high, 426.7 wide.
    const QPointF portrait = zoomScale({160, 120}, 320, false);
    // 160 by 120 is already four by three, so both factors are 2.
    EXPECT_DOUBLE_EQ(160 * portrait.x(), 320);
    EXPECT_DOUBLE_EQ(120 * portrait.y(), 240);
    const QPointF landscape = zoomScale({189, 118}, 320, true);
    // The two factors are independent: about 2.26 across and 2.71 down, so a frame of another
    // shape is stretched to four by three. The width, 320 / 3 * 4, has no exact binary value,
    // hence the tolerance.
    EXPECT_NEAR(189 * landscape.x(), 320.0 / 3 * 4, 1e-9);
    EXPECT_DOUBLE_EQ(118 * landscape.y(), 320);
    // A zero size would otherwise be divided by; the factor 1 leaves the frame as it is.
    EXPECT_EQ(zoomScale({0, 0}, 320, false), QPointF(1, 1)) << "an empty frame stays";
}

}  // namespace
}  // namespace livelayoutscreen::dragdrop
