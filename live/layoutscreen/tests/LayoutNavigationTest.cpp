// The layout screen's paging and group-navigation rules from plain inputs: the page of an offset,
// the edge pulls and where they lead, the group chosen after a removal, the page of a device and
// the group indicators, and the page clamp they rely on.
#include "LayoutNavigation.h"

#include "LayoutScreenRules.h"
#include "ViewCellSetting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace livelayoutscreen {
namespace {

using Keys = LayoutNavigation::Keys;
using Pull = LayoutNavigation::Pull;

// These tests check the layout screen's navigation arithmetic with plain numbers and strings, so
// no widget, file or clock is involved. Most of them are tables: each row names a case, and the
// loop passes its inputs to one static function and compares the result. The offset tests use
// pages 320 wide, and the device test counts six slots to a page. Catalogues are ordered lists of
// group keys, and several rules treat the favourites key as a place that paging must not enter or
// leave.
const char* kFav = "FavoriteGroup";
const char* kCams = "SingleCameraGroup";
const char* kEmpty = "EmptyGroup";
const std::string kServerA = "0000000000000AAN";
const std::string kServerB = "0000000000000BBN";

// Builds one slot of a stored row: a shared tile wrapped in a platform::Value. The MAC is derived
// from the device ID, so "A" gets "0002D1A" and two devices never share one.
platform::Value tileOf(const std::string& deviceID) {
    auto tile = std::make_shared<livelayout::ViewCellSetting>();
    tile->deviceID = deviceID;
    tile->MAC = "0002D1" + deviceID;
    return platform::Value(tile);
}

// The page is the whole part of offset / width: 480 / 320 = 1.5 gives 1, and 639.9 / 320 is just
// under 2 and also gives 1. There is no upper limit here, so 3200 gives 10; keeping a page inside
// the group is clampPage's work. A width of zero or less, NaN and infinity must all give 0,
// because C++ leaves the conversion of a NaN or infinite double to an integer undefined.
TEST(HorizontalPageNumber, TruncatesTheOffsetOverTheWidthAndNeverGoesBelowZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double offset, width;
        std::int64_t page;
    } cases[] = {
        {"start", 0, 320, 0},
        {"bounce at the start", -30, 320, 0},
        {"one and a half widths", 480, 320, 1},
        {"just short of page 2", 639.9, 320, 1},
        {"exactly page 2", 640, 320, 2},
        {"past the last page (not limited)", 3200, 320, 10},
        {"zero width", 480, 0, 0},
        {"negative width", 480, -320, 0},
        {"offset not a number", nan, 320, 0},
        {"infinite offset", inf, 320, 0},
        {"width not a number", 480, nan, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LayoutNavigation::horizontalPageNumber(c.offset, c.width), c.page);
    }
}

// Valid pages run from 0 to pages - 1, so page 3 of 3 becomes 2 and page 99 of 1 becomes 0. A
// group with no pages still gives 0, never -1.
TEST(ClampPage, KeepsPagesInsideTheGroup) {
    struct Case {
        std::int64_t page, pages, expected;
    } cases[] = {{0, 0, 0}, {3, 0, 0}, {-1, 0, 0}, {-5, 3, 0}, {0, 3, 0}, {2, 3, 2}, {3, 3, 2}, {99, 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << " of " << c.pages);
        EXPECT_EQ(rules::clampPage(c.page, c.pages), c.expected);
    }
}

// The last page rests at (pages - 1) * width, and a pull must go more than 50 beyond that or below
// 0. With two pages of 320, an offset of 370 is still None and 380 is Forward; at the start, -50
// is None and -60 is Backward.
TEST(EdgePull, ThresholdsFiftyPointsPastEitherEnd) {
    struct Case {
        const char* name;
        double offset;
        std::int64_t pages;
        Pull pull;
    } cases[] = {
        {"resting on page 0", 0, 2, Pull::None},
        {"bounce of 50 at the start", -50, 2, Pull::None},
        {"60 past the start", -60, 2, Pull::Backward},
        {"50 past the last page", 320 + 50, 2, Pull::None},
        {"60 past the last page", 320 + 60, 2, Pull::Forward},
        {"60 past the only page", 60, 1, Pull::Forward},
        {"on the last of three", 640, 3, Pull::None},
        // A page count not set yet counts as one page: the threshold stays at +50, not -270.
        {"page count 0, small scroll", 10, 0, Pull::None},
        {"page count 0, 60 past", 60, 0, Pull::Forward},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LayoutNavigation::edgePull(c.offset, 320, c.pages), c.pull);
    }
}

// The target is the neighbour in the direction of the pull, but there is none when either the
// current group or that neighbour is the favourites. So a backward pull from the cameras, whose
// neighbour is the favourites, leads nowhere, while a forward one reaches server A.
TEST(EdgePull, NeverEntersOrLeavesTheFavourites) {
    const Keys catalogue = {kFav, kCams, kServerA, kServerB};
    struct Case {
        const char* name;
        Pull pull;
        std::string current;
        std::optional<std::string> target;
    } cases[] = {
        {"back from the cameras to the favourites", Pull::Backward, kCams, std::nullopt},
        {"forward from the favourites", Pull::Forward, kFav, std::nullopt},
        {"back from the favourites", Pull::Backward, kFav, std::nullopt},
        {"forward from the cameras to server A", Pull::Forward, kCams, kServerA},
        {"forward from server A to server B", Pull::Forward, kServerA, kServerB},
        {"back from server B to server A", Pull::Backward, kServerB, kServerA},
        {"forward past the last group", Pull::Forward, kServerB, std::nullopt},
        {"group not in the catalogue", Pull::Forward, kEmpty, std::nullopt},
        {"no pull", Pull::None, kServerA, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LayoutNavigation::edgePullTarget(c.pull, c.current, catalogue), c.target);
    }
    // An empty catalogue has no neighbours, so even a real pull gives no target.
    EXPECT_EQ(LayoutNavigation::edgePullTarget(Pull::Forward, kCams, {}), std::nullopt);
}

// The plain neighbour lookup does not apply the favourites rule: the group after the favourites is
// found here, although edgePullTarget refuses to leave them. Either end of the list, an unknown
// key and an empty catalogue give nullopt.
TEST(GroupNeighbours, FollowTheCatalogueOrder) {
    const Keys catalogue = {kFav, kServerA, kCams};
    EXPECT_EQ(LayoutNavigation::groupNextToGroup(kFav, catalogue), kServerA);
    EXPECT_EQ(LayoutNavigation::groupNextToGroup(kCams, catalogue), std::nullopt);
    EXPECT_EQ(LayoutNavigation::groupPrevToGroup(kCams, catalogue), kServerA);
    EXPECT_EQ(LayoutNavigation::groupPrevToGroup(kFav, catalogue), std::nullopt);
    EXPECT_EQ(LayoutNavigation::groupNextToGroup("missing", catalogue), std::nullopt);
    EXPECT_EQ(LayoutNavigation::groupPrevToGroup("missing", catalogue), std::nullopt);
    EXPECT_EQ(LayoutNavigation::groupNextToGroup(kFav, {}), std::nullopt);
}

// A position inside the catalogue gives the key there, and a position equal to its length gives
// the last key: with three keys, 2 and 3 both give server A. Everything else gives the empty
// group's key. So does a choice that lands on the favourites: for {kCams, kFav} at position 2 the
// result is the empty group, not a step back to the cameras. The extreme positions matter because
// arithmetic such as p - 1 would overflow on the smallest value.
TEST(AvailableGroup, PicksTheNextKeyAtThePositionOrTheLastAndNeverTheFavourites) {
    const Keys catalogue = {kFav, kCams, kServerA};
    struct Case {
        const char* name;
        std::int64_t p;
        Keys catalogue;
        std::string group;
    } cases[] = {
        {"the key now at the position", 1, catalogue, kCams},
        {"last position", 2, catalogue, kServerA},
        {"the catalogue's length gives its last group", 3, catalogue, kServerA},
        {"past the length", 4, catalogue, kEmpty},
        {"negative position", -1, catalogue, kEmpty},
        {"most negative position", std::numeric_limits<std::int64_t>::min(), catalogue, kEmpty},
        {"largest position", std::numeric_limits<std::int64_t>::max(), catalogue, kEmpty},
        {"position of the favourites", 0, catalogue, kEmpty},
        {"only the favourites, p 0", 0, {kFav}, kEmpty},
        {"only the favourites, p 1", 1, {kFav}, kEmpty},
        {"only the favourites, p -1", -1, {kFav}, kEmpty},
        {"empty catalogue", 0, {}, kEmpty},
        {"length of a catalogue ending in the favourites", 2, {kCams, kFav}, kEmpty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LayoutNavigation::availableGroup(c.p, c.catalogue), c.group);
    }
}

// With six slots to a page, the page is slot / 6. Device A sits in slots 0 and 12, and the later
// one wins: 12 / 6 = 2. A device that is absent gives 0, the same answer as one on the first page,
// so the result cannot be used to test for presence.
TEST(PageContainingDevice, TheLastSlotOfTheDeviceDecides) {
    platform::Array row;
    row.push_back(tileOf("A"));  // page 0
    // Eleven null entries fill slots 1 to 11. Empty slots must stay in the row, because a tile's
    // page comes from its index.
    for (int i = 1; i < 12; ++i)
        row.push_back(platform::Value(platform::Null{}));
    row.push_back(tileOf("A"));                    // slot 12: page 2
    row.push_back(tileOf("B"));                    // slot 13: page 2
    row.push_back(platform::Value("not a tile"));  // damaged entries are skipped
    row.push_back(platform::Value(42));
    EXPECT_EQ(LayoutNavigation::pageContainingDevice("A", row), 2);
    EXPECT_EQ(LayoutNavigation::pageContainingDevice("B", row), 2);
    EXPECT_EQ(LayoutNavigation::pageContainingDevice("C", row), 0);
    EXPECT_EQ(LayoutNavigation::pageContainingDevice("A", {}), 0);

    // Five empty slots put D at the end of page 0 (5 / 6 = 0) and E at the start of page 1 (6 / 6
    // = 1), which checks both sides of the page boundary.
    platform::Array sixth(5, platform::Value(platform::Null{}));
    sixth.push_back(tileOf("D"));  // slot 5: still page 0
    sixth.push_back(tileOf("E"));  // slot 6: page 1
    EXPECT_EQ(LayoutNavigation::pageContainingDevice("D", sixth), 0);
    EXPECT_EQ(LayoutNavigation::pageContainingDevice("E", sixth), 1);
}

// The first flag points backward and the second forward. Backward shows only on the first page and
// forward only on the last, so a single page can show both and a middle page shows neither. The
// flag also needs a group that edgePullTarget would allow: the cameras' only page shows just
// forward, since the favourites lie before it.
TEST(GroupIndicators, FlashOnlyTowardsAGroupAPullCanReach) {
    using I = LayoutNavigation::Indicators;
    const Keys catalogue = {kFav, kCams, kServerA, kServerB};
    struct Case {
        const char* name;
        std::int64_t page, pages;
        std::string group;
        I shown;
    } cases[] = {
        {"only page of the group after the favourites", 0, 1, kCams, {false, true}},
        {"first of two pages of a middle group", 0, 2, kServerA, {true, false}},
        {"last of two pages of a middle group", 1, 2, kServerA, {false, true}},
        {"only page of a middle group flashes both", 0, 1, kServerA, {true, true}},
        {"middle page", 1, 3, kServerA, {false, false}},
        {"last group", 0, 1, kServerB, {true, false}},
        {"the favourites offer nothing", 0, 1, kFav, {false, false}},
        {"group outside the catalogue", 0, 1, kEmpty, {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LayoutNavigation::indicators(c.page, c.pages, c.group, catalogue), c.shown);
    }
}

}  // namespace
}  // namespace livelayoutscreen
