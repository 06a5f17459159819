/*
 * Builds and edits the ordered list of group keys, and derives what each row shows. buildRows
 * reconciles the stored order with the devices that exist now and puts the favourites at index 0;
 * moving and deleting rely on that and refuse row 0. The list belongs to the caller, while names,
 * device records and tile settings are reached through the static managers. Deleting therefore
 * touches the device records first, then the tile settings, and the list last.
 */
#include "GroupListRules.h"

#include "TidewellLog.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "FavoriteCameraInfoManager.h"
#include "LayoutSettingManager.h"
#include "ServerDataManager.h"
#include "StringCategories.h"

#include "platform/ui/Strings.h"

#include <algorithm>
#include <cstdio>

namespace livelayoutscreen::grouplist {
namespace {

using devices::ConnectionInfoManager;
using livelayout::LayoutSettingManager;
using livelayout::LayoutStatus;

// The text goes in as an argument to a fixed format, so a percent sign inside a group key is
// printed as it is.
void logList(const std::string& line) {
    TidewellLog_Print("layoutscreen", QNTR::Log::kError, "[group list] %s", line.c_str());
}

std::string localized(const char* key) {
    return platform::ui::strings::localized(QString::fromUtf8(key)).toStdString();
}

bool contains(const Keys& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The server's or substation's display name, or "accessing_server" while none is known.
std::string nameOrPlaceholder(const std::optional<std::string>& deviceID) {
    if (deviceID) {
        if (auto name = devices::ServerDataManager::refNameForDeviceID(*deviceID))
            return *name;
    }
    return localized("accessing_server");
}

}  // namespace

// Produces the list in one of two ways: a usable stored order is filtered and then completed with
// missing groups, otherwise the list is built from the devices alone. storedOrderUnclean reports
// that the stored value broke a rule; a group that is merely missing from it does not set the
// flag.
Rows buildRows(const std::optional<platform::Value>& stored, const DeviceIDs& cameraDeviceIDs,
               const DeviceIDs& serverDeviceIDs) {
    // The valid keys in ascending order: the order in which missing ones join the list.
    std::set<std::string> valid(serverDeviceIDs.begin(), serverDeviceIDs.end());
    if (!cameraDeviceIDs.empty())
        valid.insert(kSingleCameraGroup);
    valid.erase(kFavoriteGroup);  // always there, always first

    Rows rows;
    rows.items.emplace_back(kFavoriteGroup);

    const platform::Array* array = stored ? stored->array() : nullptr;
    if (stored && !array) {
        logList("the stored group order is not a list; built anew");
        rows.storedOrderUnclean = true;
    }
    // Nothing stored and an empty list both lead to a fresh build without setting the flag.
    bool usable = array != nullptr && !array->empty();
    if (usable) {
        // The loops below dereference string() without a check, so one entry of another type has
        // to rule out the whole list here.
        const bool allTexts =
            std::all_of(array->begin(), array->end(), [](const platform::Value& v) { return v.string() != nullptr; });
        if (!allTexts) {
            logList("the stored group order holds an entry that is not a text; built anew");
            rows.storedOrderUnclean = true;
            usable = false;
        }
    }

    if (usable) {
        const std::string* first = array->front().string();
        if (*first != kFavoriteGroup)
            rows.storedOrderUnclean = true;
        for (const platform::Value& entry : *array) {
            const std::string& key = *entry.string();
            if (key == kFavoriteGroup)
                continue;
            // The test runs against the rows gathered so far, so the first of several equal keys
            // keeps its place. With A and B valid, a stored order of favourites, B, X, B, A gives
            // favourites, B, A and sets the flag.
            if (!valid.count(key) || contains(rows.items, key)) {
                rows.storedOrderUnclean = true;  // a group that is gone, or a repeat
                continue;
            }
            rows.items.push_back(key);
        }
        // A repeated favourites key is unclean too.
        if (std::count_if(array->begin(), array->end(),
                          [](const platform::Value& v) { return *v.string() == kFavoriteGroup; }) > 1)
            rows.storedOrderUnclean = true;
        // Each missing key goes in directly behind the favourites and pushes the earlier ones
        // down, so they end up in descending order. If A and C are missing from favourites, B, the
        // result is favourites, C, A, B.
        for (const std::string& key : valid) {
            if (contains(rows.items, key))
                continue;
            const auto at = std::min<std::size_t>(1, rows.items.size());
            rows.items.insert(rows.items.begin() + static_cast<std::ptrdiff_t>(at), key);
        }
        return rows;
    }

    // Without a usable order the servers follow in the order of their set and the cameras come
    // last. The two fixed keys are skipped because they are added separately and would otherwise
    // appear twice.
    for (const std::string& id : serverDeviceIDs) {
        if (id != kFavoriteGroup && id != kSingleCameraGroup)
            rows.items.push_back(id);
    }
    if (!cameraDeviceIDs.empty())
        rows.items.emplace_back(kSingleCameraGroup);
    return rows;
}

// Keeps a dragged row off the favourites' place and inside the list: with 4 rows, a proposed 0
// becomes 1 and 9 becomes 3. The early return is needed because std::clamp requires its lower
// bound not to exceed the upper one, which fails for a single row.
std::int64_t targetRowForMove(std::int64_t proposedRow, std::int64_t rowCount) {
    if (rowCount <= 1)
        return 0;
    return std::clamp<std::int64_t>(proposedRow, 1, rowCount - 1);
}

// Here `to` is the index the key has after the move. Moving 1 to 3 in F, A, B, C first leaves F,
// B, C, then inserts A at 3, giving F, B, C, A. Both indexes are checked before anything changes,
// so a refused move leaves the list untouched.
bool moveRow(Keys& items, std::int64_t from, std::int64_t to) {
    const auto count = static_cast<std::int64_t>(items.size());
    if (from < 1 || to < 1 || from >= count || to >= count)
        return false;
    std::string key = std::move(items[static_cast<std::size_t>(from)]);
    items.erase(items.begin() + from);
    items.insert(items.begin() + to, std::move(key));
    return true;
}

// Returns no key for a row outside the list, nor for the favourites while they are empty, so the
// caller has to handle a tap that selects nothing.
std::optional<std::string> selection(const Keys& items, std::int64_t row, bool isFavoriteEmpty) {
    if (row < 0 || row >= static_cast<std::int64_t>(items.size()))
        return std::nullopt;
    const std::string& key = items[static_cast<std::size_t>(row)];
    if (key == kFavoriteGroup && isFavoriteEmpty)
        return std::nullopt;
    return key;
}

bool isLocalAddress(std::string_view address) {
    static constexpr std::pair<const char*, const char*> kRanges[] = {
        {"10.0.0.0", "10.255.255.255"},     {"172.16.0.0", "172.31.255.255"}, {"192.168.0.0", "192.168.255.255"},
        {"169.254.0.0", "169.254.255.255"}, {"127.0.0.0", "127.255.255.255"},
    };
    // A text that does not parse reads as 0.0.0.0, which lies in no range.
    return std::any_of(std::begin(kRanges), std::end(kRanges), [&](const auto& range) {
        return appcore::Validation::ipAddressIsBetween(address, range.first, range.second);
    });
}

// The two fixed keys are answered first, since they stand for groups and not for a device. Any
// other key is looked up as a device ID; one without a record is shown as a server that is not
// local.
RowLook lookOfRow(const std::string& key, bool isFavoriteEmpty) {
    RowLook look;
    look.buttonTitleKey = "Delete";
    if (key == kFavoriteGroup) {
        look.kind = RowKind::Favorites;
        look.name = localized("my_favorite");
        look.icon = isFavoriteEmpty ? "icon_list_favorite_empty.png" : "icon_list_favorite.png";
        look.buttonTitleKey = "clear_all";
        return look;
    }
    if (key == kSingleCameraGroup) {
        look.kind = RowKind::Cameras;
        look.name = localized("Cameras");
        look.icon = "icon_list_camera.png";
        return look;
    }
    look.name = nameOrPlaceholder(key);
    const auto record = ConnectionInfoManager::connectionInfoForDeviceID(key);
    look.isLocal = record && record->IP && isLocalAddress(*record->IP);
    if (record && record->isSubstation) {
        look.kind = RowKind::Substation;
        // The parent is the owning server unless the substation lists parent substations; then the
        // last one listed is used. Its ID is resolved together with the owner's, so without an
        // owner the parent stays unknown and the placeholder name appears.
        std::optional<std::string> parent = record->ownerDeviceID;
        if (record->parentSubstationIDs && !record->parentSubstationIDs->empty())
            parent = record->ownerDeviceID ? ConnectionInfoManager::deviceIDForSubstationID(
                                                 record->parentSubstationIDs->back(), *record->ownerDeviceID)
                                           : std::nullopt;
        look.parentName = nameOrPlaceholder(parent);
        look.icon = look.isLocal ? "icon_list_server_substation_lan.png" : "icon_list_server_substation_wan.png";
        return look;
    }
    look.kind = RowKind::Server;
    look.icon = look.isLocal ? "icon_list_server_lan.png" : "icon_list_server_wan.png";
    return look;
}

// The three stores are cleared independently: a failure is logged and remembered, but the
// remaining ones are still tried. The result is true when all three succeeded.
bool clearFavorites() {
    bool ok = true;
    if (LayoutSettingManager::removeAllViewCellSettingsForGroup(kFavoriteGroup) != LayoutStatus::Ok) {
        logList("the favourites' tiles could not be cleared");
        ok = false;
    }
    if (!ConnectionInfoManager::clearFavoriteDevice()) {
        logList("the favourite device records could not be cleared");
        ok = false;
    }
    if (!devices::FavoriteCameraInfoManager::removeAll()) {
        logList("the favourite camera records could not be cleared");
        ok = false;
    }
    return ok;
}

// Removes a group and reports the affected rows. A row that may not be deleted gives an empty
// result with `failed` unset, while a failed record removal sets it; in both cases `items` is
// unchanged.
Deletion deleteGroup(Keys& items, std::int64_t row) {
    Deletion deletion;
    if (row < 1 || row >= static_cast<std::int64_t>(items.size()))
        return deletion;
    const std::string key = items[static_cast<std::size_t>(row)];
    if (key == kFavoriteGroup)
        return deletion;

    // A sorted set keeps the indexes unique and in ascending order, which the erasing at the end
    // depends on.
    std::set<std::int64_t> rows{row};
    bool removed = true;
    if (key == kSingleCameraGroup) {
        const auto cameras = ConnectionInfoManager::allDeviceIDsForDeviceType(devices::ConnectionInfo::kCamera);
        removed = ConnectionInfoManager::removeConnectionInfosForDeviceIDs({cameras.begin(), cameras.end()});
    } else {
        const auto record = ConnectionInfoManager::connectionInfoForDeviceID(key);
        if (record && !record->isSubstation) {
            // A server takes its substations with it. Their rows are collected before the calls
            // below delete their records.
            for (const std::string& substation : ConnectionInfoManager::allDeviceIDsOfSubstationForOwner(key)) {
                for (std::size_t i = 0; i < items.size(); ++i) {
                    if (items[i] == substation)
                        rows.insert(static_cast<std::int64_t>(i));
                }
            }
            removed = ConnectionInfoManager::removeConnectionInfosOfSubstationForOwner(key);
            // The call stands left of && so that the server's own record is removed even if
            // removing the substations failed; the other way round it would be skipped.
            removed = ConnectionInfoManager::removeConnectionInfoForDeviceID(key) && removed;
        } else {
            removed = ConnectionInfoManager::removeConnectionInfoForDeviceID(key);
        }
    }
    if (!removed) {
        logList("the device records of group " + key + " could not be removed; the group stays");
        deletion.failed = true;
        return deletion;
    }
    // The device records are already gone at this point, so a failure here is logged and the rows
    // still disappear.
    if (LayoutSettingManager::removeAllViewCellSettingsForGroup(key) != LayoutStatus::Ok)
        logList("the tiles of group " + key + " could not be cleared");

    // Erasing from the highest index down keeps the remaining indexes valid. For rows 1 and 3,
    // erasing 1 first would shift the other key to 2. The reported rows are the indexes from
    // before the deletion, ascending.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        items.erase(items.begin() + *it);
    deletion.rows.assign(rows.begin(), rows.end());
    return deletion;
}

// Picks the servers whose ID the server data does not hold, in the order of the given set.
std::vector<std::string> serversWithoutName(const DeviceIDs& serverDeviceIDs) {
    const auto named = devices::ServerDataManager::allDeviceIDs();
    std::vector<std::string> out;
    for (const std::string& id : serverDeviceIDs) {
        if (!named.count(id))
            out.push_back(id);
    }
    return out;
}

}  // namespace livelayoutscreen::grouplist
