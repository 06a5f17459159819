// The window-free decisions of the layout screen's drag and drop: what a drop does, which drop
// targets a group shows, where a held tile turns the pages, which streaming view a trash-can
// drop may stop, and the double tap's zoom.
#pragma once

#include "platform/ui/CollectionView.h"

#include <QMarginsF>
#include <QPointF>
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <string>

namespace livelayoutscreen::dragdrop {

using IndexPath = platform::ui::IndexPath;

enum class Drop {
    Nothing,          // nothing was picked up
    SamePlace,        // back on its own slot: nothing saved
    SwapOnPage,       // another slot of the page it came from
    SwapAcrossPages,  // a slot of another page (the pages turned during the drag)
    Trash,            // the trash can: asks before removing
    Favorite,         // the favourite target: added to the favourites, stays where it was
    Outside,          // anywhere else, a hidden target included
};

struct DropInput {
    std::optional<IndexPath> picked;    // the picked-up tile (section = page it came from)
    std::int64_t dragFromPage = 0;      // the page shown at the pick-up
    std::int64_t currentPage = 0;       // the page shown at the drop
    std::optional<IndexPath> dropPath;  // the slot under the finger, when a cell is there
    bool trashShown = false;
    bool overTrash = false;
    bool favoriteShown = false;
    bool overFavorite = false;
};

Drop dropKind(const DropInput& in);

// Which drop targets the drag zone shows while a tile of `groupKey` is dragged: no favourite
// target in the favourites, no trash can in a server's (or substation's, or the empty) group.
struct DropTargets {
    bool favorite = false;
    bool trash = false;
    friend bool operator==(const DropTargets&, const DropTargets&) = default;
};
DropTargets dropTargetsForGroup(const std::string& groupKey);

// What the page-turn timer does at a pan change: start turning towards an edge (only when no
// timer runs), keep whatever runs, or stop.
enum class EdgeScroll { StartPrev, StartNext, Keep, Stop };
EdgeScroll edgeScroll(bool insideCollectionView, double dragCentreX, double viewWidth, QMarginsF insets,
                      bool timerRunning);

// The slot whose streaming view a trash-can drop stops: the picked-up slot when the drag began
// on the page shown, else none (after the pages turned, that view shows another tile).
std::optional<int> slotStoppedByTrashDrop(const IndexPath& picked, std::int64_t dragFromPage, std::int64_t currentPage);

// The double tap's zoom: the factors that make a tile of `tile` size `shortSide` high with a 4:3
// width in landscape, or `shortSide` wide with a 3:4 height in portrait.
QPointF zoomScale(QSizeF tile, double shortSide, bool landscape);

}  // namespace livelayoutscreen::dragdrop
