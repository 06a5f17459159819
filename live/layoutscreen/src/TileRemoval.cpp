/*
 * Takes one tile out of a group and works out which slots of the visible page that emptied. The
 * group's layout is read first, the device's record then decides whether the tile goes as a camera
 * or as a server channel, and the layout read back afterwards is compared slot by slot with the
 * first one. All changes go straight to the shared stores; the returned outcome carries what the
 * caller needs to redraw.
 */
#include "TileRemoval.h"

#include "LayoutScreenRules.h"

#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "FavoriteCameraInfoManager.h"

namespace livelayoutscreen {

using devices::ConnectionInfo;
using devices::ConnectionInfoManager;
using devices::FavoriteCameraInfoManager;
using livelayout::LayoutSettingManager;

TileRemoval::Outcome TileRemoval::remove(const livelayout::ViewCellSetting& tile, const std::string& group,
                                         std::int64_t page, int perPage) {
    Outcome outcome;
    const std::string deviceID = tile.deviceID.value_or("");
    const std::string mac = tile.MAC.value_or("");
    const bool favourites = group == "FavoriteGroup";
    const platform::Array before = LayoutSettingManager::layoutSettingForGroup(group);

    const auto record = ConnectionInfoManager::connectionInfoForDeviceID(deviceID);
    const auto removeAsCamera = [&] {
        LayoutSettingManager::removeViewCellSettingOfDevice(deviceID, group);
        if (favourites)
            FavoriteCameraInfoManager::removeForDeviceID(deviceID);
    };
    const auto removeAsChannel = [&] {
        LayoutSettingManager::removeViewCellSettingOfServer(deviceID, mac, group);
        if (favourites)
            FavoriteCameraInfoManager::removeForServer(deviceID, mac);
    };
    if (!record) {
        removeAsCamera();
        removeAsChannel();
        if (favourites)
            ConnectionInfoManager::unfavoriteDeviceID(deviceID);
        outcome.removed = true;
    } else if (record->deviceType == ConnectionInfo::kCamera) {
        removeAsCamera();
        if (favourites)
            ConnectionInfoManager::unfavoriteDeviceID(deviceID);
        else if (group == "SingleCameraGroup")
            ConnectionInfoManager::removeConnectionInfoForDeviceID(deviceID);
        outcome.removed = true;
    } else if (record->deviceType == ConnectionInfo::kVideoServer) {
        // This has to come before the count below: while the channel's own tiles are still in the
        // group, the server's ID would be found there and the server would stay a favourite.
        removeAsChannel();
        // The server stays a favourite while another of its channels is one.
        if (favourites && LayoutSettingManager::allDeviceIDsForGroup(group).count(deviceID) == 0)
            ConnectionInfoManager::unfavoriteDeviceID(deviceID);
        outcome.removed = true;
    }

    // Also reached when neither branch handled the type; no store was changed then, so no slot
    // counts as emptied.
    outcome.layout = LayoutSettingManager::layoutSettingForGroup(group);
    outcome.groupNowEmpty = LayoutSettingManager::isAllEmptyForGroup(group);
    const auto had = rules::tilesOfPage(before, page, perPage);
    const auto has = rules::tilesOfPage(outcome.layout, page, perPage);
    // With tiles in slots 1 and 4 before and only in 4 after, this reports {1}.
    for (int i = 0; i < perPage; ++i) {
        if (had[static_cast<std::size_t>(i)] && !has[static_cast<std::size_t>(i)])
            outcome.emptiedSlots.push_back(i);
    }
    return outcome;
}

}  // namespace livelayoutscreen
