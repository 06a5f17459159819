/*
 * Turns a scroll offset, a page count and an ordered list of group keys into answers about paging
 * and group switching, keeping nothing between calls. Every neighbour question goes through one
 * linear search for the key's position, so an edge pull and the flashing indicators agree on what
 * comes next or before. The favourites are filtered out in edgePullTarget, indicators and
 * availableGroup, while groupNextToGroup and groupPrevToGroup return them like another key, so a
 * direct caller of those two must check for itself.
 */
#include "LayoutNavigation.h"

#include "GroupCatalogue.h"
#include "LayoutSettingManager.h"

#include <algorithm>
#include <cmath>

namespace livelayoutscreen {

namespace {

using livepages::GroupCatalogue;

bool isFavorites(std::string_view key) { return key == GroupCatalogue::kFavoriteGroup; }

std::optional<std::size_t> positionOf(std::string_view key, const LayoutNavigation::Keys& catalogue) {
    auto it = std::find(catalogue.begin(), catalogue.end(), key);
    if (it == catalogue.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - catalogue.begin());
}

}  // namespace

std::int64_t LayoutNavigation::horizontalPageNumber(double offsetX, double boundsWidth) {
    // The negated comparison also rejects a NaN width, which a plain `boundsWidth <= 0` would let
    // through to the division.
    if (!(boundsWidth > 0) || !std::isfinite(offsetX))
        return 0;
    // With a width of 320, offset 639 gives 1.99 and page 1, and offset 640 gives page 2.
    const double q = offsetX / boundsWidth;
    if (!(q > 0))
        return 0;
    // A content offset is a few thousand points at most; the cap only keeps the cast defined.
    constexpr double kMax = 9.0e18;
    return static_cast<std::int64_t>(std::min(std::trunc(q), kMax));
}

LayoutNavigation::Pull LayoutNavigation::edgePull(double offsetX, double frameWidth, std::int64_t numberOfPages) {
    if (std::isnan(offsetX))
        return Pull::None;
    if (offsetX < -kEdgePullDistance)
        return Pull::Backward;
    const double pages = static_cast<double>(std::max<std::int64_t>(numberOfPages, 1));
    // The last page starts at width × (pages − 1): three pages of 320 start it at 640, so 690 is
    // still no pull and 691 is one.
    if (offsetX > frameWidth * (pages - 1) + kEdgePullDistance)
        return Pull::Forward;
    return Pull::None;
}

std::optional<std::string> LayoutNavigation::edgePullTarget(Pull pull, std::string_view currentGroupKey,
                                                            const Keys& catalogue) {
    if (pull == Pull::None || isFavorites(currentGroupKey))
        return std::nullopt;
    // A current key that is not in the catalogue has no neighbour, so the pull then switches
    // nothing.
    auto target = pull == Pull::Backward ? groupPrevToGroup(currentGroupKey, catalogue)
                                         : groupNextToGroup(currentGroupKey, catalogue);
    if (!target || isFavorites(*target))
        return std::nullopt;
    return target;
}

std::optional<std::string> LayoutNavigation::groupNextToGroup(std::string_view key, const Keys& catalogue) {
    auto at = positionOf(key, catalogue);
    if (!at || *at + 1 >= catalogue.size())
        return std::nullopt;
    return catalogue[*at + 1];
}

std::optional<std::string> LayoutNavigation::groupPrevToGroup(std::string_view key, const Keys& catalogue) {
    auto at = positionOf(key, catalogue);
    if (!at || *at == 0)
        return std::nullopt;
    return catalogue[*at - 1];
}

std::string LayoutNavigation::availableGroup(std::int64_t p, const Keys& catalogue) {
    const auto count = static_cast<std::int64_t>(catalogue.size());
    std::string choice = GroupCatalogue::kEmptyGroup;
    // After a removal the follower has moved into position p. Removing A (0) from A, B, C picks B;
    // removing C (2) leaves two keys, so p equals the count and B at 1 is picked.
    if (p >= 0 && p < count)
        choice = catalogue[static_cast<std::size_t>(p)];
    else if (p >= 1 && p == count)
        choice = catalogue[static_cast<std::size_t>(p - 1)];
    // This replaces the choice without looking further: favourites and A, with A (1) removed, give
    // the empty group.
    if (isFavorites(choice))
        choice = GroupCatalogue::kEmptyGroup;
    return choice;
}

std::int64_t LayoutNavigation::pageContainingDevice(std::string_view deviceID, const platform::Array& layoutSetting,
                                                    std::int64_t cellsPerPage) {
    if (cellsPerPage <= 0)
        return 0;
    std::int64_t page = 0;
    for (std::size_t i = 0; i < layoutSetting.size(); ++i) {
        auto tile = livelayout::LayoutSettingManager::tileOf(layoutSetting[i]);
        // The loop runs on after a match so that the last slot wins: a device in slots 2 and 13 is
        // on page 13 / 6 = 2.
        if (tile && tile->deviceID && *tile->deviceID == deviceID)
            page = static_cast<std::int64_t>(i) / cellsPerPage;
    }
    return page;
}

LayoutNavigation::Indicators LayoutNavigation::indicators(std::int64_t currentPage, std::int64_t numberOfPages,
                                                          std::string_view currentGroupKey, const Keys& catalogue) {
    Indicators shown;
    if (isFavorites(currentGroupKey))
        return shown;
    if (currentPage == 0) {
        auto prev = groupPrevToGroup(currentGroupKey, catalogue);
        shown.previous = prev && !isFavorites(*prev);
    }
    // A group with one page passes both this test and the one above, so both indicators can flash
    // together.
    if (numberOfPages == currentPage + 1) {
        auto next = groupNextToGroup(currentGroupKey, catalogue);
        shown.next = next && !isFavorites(*next);
    }
    return shown;
}

}  // namespace livelayoutscreen
