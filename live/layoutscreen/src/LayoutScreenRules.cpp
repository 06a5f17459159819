/*
 * Works out what the layout screen shows or starts from a row of tiles, a page number, the screen
 * size and the stored record of a device. Tile lookups by page go through tileAt, which settles
 * holes and bounds in one place. The functions only answer: LayoutViewController carries the
 * answers out, for example by switching group or restarting the tiles. deviceHasNoAddress and
 * highlightStep look up the connection store at the moment of the call, so their answers can
 * change as devices come and go.
 */
#include "LayoutScreenRules.h"

#include "AppState.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "QNTRStreamingView.h"

#include <cmath>

namespace livelayoutscreen::rules {

using livelayout::LayoutSettingManager;
using livelayout::Tile;

Tile tileAt(const platform::Array& layout, std::int64_t index) {
    // The sign is tested before the cast, so the unsigned comparison sees just values that the
    // cast leaves unchanged.
    if (index < 0 || static_cast<std::uint64_t>(index) >= layout.size())
        return nullptr;
    return LayoutSettingManager::tileOf(layout[static_cast<std::size_t>(index)]);
}

std::vector<Tile> tilesOfPage(const platform::Array& layout, std::int64_t page, int perPage) {
    std::vector<Tile> tiles(static_cast<std::size_t>(perPage > 0 ? perPage : 0));
    if (page < 0)
        return tiles;
    // Slot 3 of page 2 is flat index 2 × 6 + 3 = 15. Slots past the end of the row come back null
    // from tileAt, which leaves a short last page padded.
    for (int i = 0; i < perPage; ++i)
        tiles[static_cast<std::size_t>(i)] = tileAt(layout, page * perPage + i);
    return tiles;
}

std::int64_t pageCount(const platform::Array& layout, int perPage) {
    if (perPage <= 0)
        return 1;
    const std::int64_t last = LayoutSettingManager::lastNonEmptyIndexInLayoutSetting(layout);
    // Dividing as double and rounding up counts a partly filled page: last occupied index 5 gives
    // 6 / 6 = 1 page, index 6 gives 7 / 6 and so 2.
    return static_cast<std::int64_t>(std::ceil(static_cast<double>(last + 1) / perPage));
}

std::int64_t clampPage(std::int64_t page, std::int64_t pages) {
    if (pages <= 0 || page < 0)
        return 0;
    return page > pages - 1 ? pages - 1 : page;
}

Transport transportFor(const devices::ConnectionInfo* record) {
    if (record == nullptr)
        return Transport::HTTP;
    switch (record->deviceType) {
    case devices::ConnectionInfo::kCamera:
        return record->useHTTPS ? Transport::HTTPS : Transport::HTTP;
    case devices::ConnectionInfo::kVideoServer:
        return record->useHTTPS ? Transport::HTTPS : Transport::TCP;
    default:
        return Transport::Keep;
    }
}

std::string snapshotKey(const livelayout::ViewCellSetting& tile) {
    return live::QNTRStreamingView::snapshotKey(tile.deviceID.value_or(""), tile.MAC.value_or(""),
                                                static_cast<long>(tile.channel));
}

TitleText titleText(const QString& title, std::int64_t currentPage, std::int64_t totalPage, bool landscape) {
    const int limit = landscape ? 22 : 12;
    TitleText text;
    // The dots come on top of the limit: 13 characters in portrait become 12 plus three dots.
    text.title = title.size() > limit ? QStringLiteral("%1...").arg(title.left(limit)) : title;
    text.pages = QStringLiteral("%1/%2").arg(currentPage).arg(totalPage);
    return text;
}

QSizeF collectionViewSize(platform::ui::Orientation orientation, platform::ui::Idiom idiom, QSizeF screen) {
    // Taking the shorter and longer side makes the result depend on `orientation` alone, whichever
    // way round the size is given.
    const double shorter = std::min(screen.width(), screen.height());
    const double longer = std::max(screen.width(), screen.height());
    // Half the width is a column, three quarters of that a cell's height, times three rows: 320
    // wide gives 160 by 120 cells and an area 360 high.
    if (!platform::ui::isLandscape(orientation))
        return {shorter, shorter * 0.5 * 0.25 * 3 * 3};
    if (idiom == platform::ui::Idiom::Pad || longer < 568)
        return {longer, longer / 3 * 0.25 * 3 * 2};
    // On a 568-point phone a column is 189.3 wide and a cell 118.3 high, so two rows take about
    // 236.7; 4:3 cells would need 284.
    return {longer, longer / 3 * 0.25 * 2.5 * 2};
}

bool isLocalGroup(const std::string& groupKey) {
    return groupKey == "FavoriteGroup" || groupKey == "SingleCameraGroup" || groupKey == "EmptyGroup";
}

std::string initialGroupKey(const std::vector<std::string>& catalogue) {
    if (catalogue.empty())
        return "EmptyGroup";
    if (catalogue.front() != "FavoriteGroup")
        return catalogue.front();
    if (catalogue.size() < 2)
        return "EmptyGroup";
    return catalogue[1];
}

AppearanceStart appearanceStart(bool forceReloadLayout, bool movingToParent, bool switchToHighlight) {
    // Tested first, so a forced reload or first push wins even when devices wait to be
    // highlighted.
    if (forceReloadLayout || movingToParent)
        return AppearanceStart::SwitchGroup;
    if (!switchToHighlight)
        return AppearanceStart::Restart;
    return AppearanceStart::Highlight;
}

bool deviceHasNoAddress(const std::string& deviceID) {
    if (devices::ConnectionInfoManager::connectionInfoForDeviceID(deviceID))
        return false;
    // The account's devices are the ones the sign-in (or a cloud add) gave credentials.
    return !appcore::AppState::shared().withAuthCollection(
        [&](platform::Dictionary& auth) { return auth.contains(deviceID); });
}

HighlightStep highlightStep(const std::vector<std::string>& deviceIDs) {
    HighlightStep step;
    if (deviceIDs.empty())
        return step;
    step.deviceID = deviceIDs.back();
    const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(step.deviceID);
    // A missing record counts as a camera here, so it leads to the camera group and not to a plain
    // restart.
    const std::int64_t type = record ? record->deviceType : devices::ConnectionInfo::kCamera;
    if (type == devices::ConnectionInfo::kVideoServer)
        step.kind = HighlightStep::Kind::ServerGroup;
    else if (type == devices::ConnectionInfo::kCamera)
        step.kind = HighlightStep::Kind::CameraGroup;
    return step;
}

}  // namespace livelayoutscreen::rules
