/*
 * Each function here turns its arguments into a plain answer and keeps no state, so the caller
 * supplies the hit tests, page numbers and sizes, and acts on the result. None of them calls
 * another. The order of the tests inside each function sets the priority between overlapping
 * cases.
 */
#include "DragDropRules.h"

namespace livelayoutscreen::dragdrop {

namespace {
constexpr const char* kFavoriteGroup = "FavoriteGroup";
constexpr const char* kSingleCameraGroup = "SingleCameraGroup";
}  // namespace

Drop dropKind(const DropInput& in) {
    if (!in.picked)
        return Drop::Nothing;
    // A slot under the finger wins over both targets, even where they overlap. The pages are
    // compared first, so an equal path after a page turn still counts as a swap.
    if (in.dropPath) {
        if (in.dragFromPage != in.currentPage)
            return Drop::SwapAcrossPages;
        return *in.dropPath == *in.picked ? Drop::SamePlace : Drop::SwapOnPage;
    }
    if (in.trashShown && in.overTrash)
        return Drop::Trash;
    if (in.favoriteShown && in.overFavorite)
        return Drop::Favorite;
    return Drop::Outside;
}

DropTargets dropTargetsForGroup(const std::string& groupKey) {
    if (groupKey == kFavoriteGroup)
        return {false, true};
    if (groupKey == kSingleCameraGroup)
        return {true, true};
    return {true, false};
}

EdgeScroll edgeScroll(bool insideCollectionView, double dragCentreX, double viewWidth, QMarginsF insets,
                      bool timerRunning) {
    if (!insideCollectionView)
        return EdgeScroll::Stop;
    if (dragCentreX < insets.left())
        return timerRunning ? EdgeScroll::Keep : EdgeScroll::StartPrev;
    // With width 400 and insets of 50, 360 starts the next page, while exactly 350 stops.
    if (dragCentreX > viewWidth - insets.right())
        return timerRunning ? EdgeScroll::Keep : EdgeScroll::StartNext;
    return EdgeScroll::Stop;
}

std::optional<int> slotStoppedByTrashDrop(const IndexPath& picked, std::int64_t dragFromPage,
                                          std::int64_t currentPage) {
    if (dragFromPage != currentPage)
        return std::nullopt;
    return picked.item;
}

QPointF zoomScale(QSizeF tile, double shortSide, bool landscape) {
    // Guards the divisions below; an empty tile keeps its size.
    if (tile.width() <= 0 || tile.height() <= 0)
        return {1.0, 1.0};
    if (landscape)
        return {(shortSide / 3 * 4) / tile.width(), shortSide / tile.height()};
    return {shortSide / tile.width(), (shortSide * 0.25 * 3) / tile.height()};
}

}  // namespace livelayoutscreen::dragdrop
