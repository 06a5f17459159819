// The layout screen's paging and group-navigation decisions, from plain inputs: the page of a
// scroll offset, whether an edge pull switches group and to which one, the neighbours of a group
// in the catalogue, the group shown after one is removed, the page that holds a device and which
// group indicators flash. The screen reads its state and the stores, asks here, and acts; so
// each rule is tested without a window.
//
// Pure functions; no state, any thread.
#pragma once

#include "platform/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace livelayoutscreen {

class LayoutNavigation {
public:
    using Keys = std::vector<std::string>;

    // How far past the first or the last page a pull must go before it changes group.
    static constexpr double kEdgePullDistance = 50.0;
    static constexpr std::int64_t kCellsPerPage = 6;

    enum class Pull { None, Backward, Forward };

    LayoutNavigation() = delete;

    // The page under a content offset: the offset over the width, truncated toward zero; 0 for
    // an offset at or below the start (a bounce), a width that is not positive or a value that
    // is not a number. Not limited to the page count.
    static std::int64_t horizontalPageNumber(double offsetX, double boundsWidth);

    // The pull an offset makes: backward below -50, forward above W × (N − 1) + 50, backward
    // tested first. N counts as at least 1, so a group whose page count is not set yet never
    // makes the forward threshold negative.
    static Pull edgePull(double offsetX, double frameWidth, std::int64_t numberOfPages);

    // The group a pull opens, or nothing when it switches nothing: no neighbour, the neighbour
    // is the favourites, or the favourites are shown.
    static std::optional<std::string> edgePullTarget(Pull pull, std::string_view currentGroupKey,
                                                     const Keys& catalogue);

    // The catalogue's key after (before) `key`; nothing when the catalogue is empty, the key is
    // not in it or it is the last (first) entry. Membership is string equality.
    static std::optional<std::string> groupNextToGroup(std::string_view key, const Keys& catalogue);
    static std::optional<std::string> groupPrevToGroup(std::string_view key, const Keys& catalogue);

    // The group shown after the group at position `p` left the catalogue: the key now at p, else
    // the last key when p is the length, else "EmptyGroup"; the favourites are never chosen.
    static std::string availableGroup(std::int64_t p, const Keys& catalogue);

    // The page of the last slot whose tile shows `deviceID`; 0 when none does. Holes and values
    // that are no tile are skipped.
    static std::int64_t pageContainingDevice(std::string_view deviceID, const platform::Array& layoutSetting,
                                             std::int64_t cellsPerPage = kCellsPerPage);

    struct Indicators {
        bool previous = false;
        bool next = false;
        friend bool operator==(const Indicators&, const Indicators&) = default;
    };
    // Which group indicators flash on a page: the previous one on the first page, the next one
    // on the last, each only when a neighbour exists and neither it nor the shown group is the
    // favourites.
    static Indicators indicators(std::int64_t currentPage, std::int64_t numberOfPages, std::string_view currentGroupKey,
                                 const Keys& catalogue);
};

}  // namespace livelayoutscreen
