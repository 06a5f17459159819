/*
 * Keeps each user's list of group keys as one array in the user defaults. Reading goes through
 * read(), which tells a missing list from a damaged one. The two operations that change the list
 * work on that copy and hand it to write(), which replaces the stored array as a whole; a damaged
 * value stops them before that point, so it survives. Titles are found separately, from the string
 * table and the server-name store, without touching the list.
 */
#include "GroupCatalogue.h"

#include "TidewellLog.h"
#include "AppState.h"
#include "ConnectionInfoManager.h"
#include "ServerDataManager.h"

#include "platform/UserDefaults.h"
#include "platform/ui/Strings.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace livepages {
namespace {

void logCatalogue(const std::string& line) {
    TidewellLog_Print("pages", QNTR::Log::kError, "[catalogue] %s", line.c_str());
}

// The stored list, or nothing (logged) when the stored value is not an array of strings.
std::optional<GroupCatalogue::Keys> read() {
    const std::string key = GroupCatalogue::defaultsKey();
    auto& defaults = platform::UserDefaults::standard();
    // A missing key and a damaged value must stay apart: the first gives an empty list that
    // callers may build on, the second gives nothing and makes them stop.
    if (!defaults.contains(key))
        return GroupCatalogue::Keys{};
    const auto array = defaults.array(key);
    if (!array) {
        logCatalogue("\"" + key + "\" is not a list; left as it is");
        return std::nullopt;
    }
    GroupCatalogue::Keys keys;
    keys.reserve(array->size());
    // One bad entry rejects the whole list. Skipping it would let the next write store the
    // shortened list over the original.
    for (const platform::Value& item : *array) {
        const std::string* text = item.string();
        if (!text) {
            logCatalogue("\"" + key + "\" holds an entry that is not a text; left as it is");
            return std::nullopt;
        }
        keys.push_back(*text);
    }
    return keys;
}

void write(const GroupCatalogue::Keys& keys) {
    platform::Array array;
    array.reserve(keys.size());
    for (const std::string& k : keys)
        array.emplace_back(k);
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(GroupCatalogue::defaultsKey(), platform::Value(std::move(array)));
    defaults.synchronize();
}

// Tests for the key first, so a text missing from the table comes out empty instead of depending
// on what localized returns for it.
std::string localizedOrEmpty(const char* key) {
    const QString k = QString::fromUtf8(key);
    return platform::ui::strings::hasKey(k) ? platform::ui::strings::localized(k).toStdString() : std::string();
}

}  // namespace

// Worked out anew at each call, so a change of current user switches to another list at once.
std::string GroupCatalogue::defaultsKey() {
    return appcore::AppState::shared().currentUser() + "+CachedOrderedGroupItems";
}

// An empty result can mean an empty, a missing or a damaged list; the status singles out the
// damaged one.
GroupCatalogue::Keys GroupCatalogue::cachedOrderedGroupItems(Status* status) {
    auto keys = read();
    if (status)
        *status = keys ? Status::Ok : Status::Unreadable;
    return keys.value_or(Keys{});
}

GroupCatalogue::Status GroupCatalogue::initCachedOrderedGroupItems() {
    using devices::ConnectionInfo;
    using devices::ConnectionInfoManager;
    auto stored = read();
    if (!stored)
        return Status::Unreadable;
    Keys keys = std::move(*stored);
    if (keys.empty())
        keys.emplace_back(kFavoriteGroup);
    // A missing or empty list has just become the favourites alone, so it passes this test too and
    // is built.
    if (keys.size() == 1 && keys.front() == kFavoriteGroup) {
        const auto cameras = ConnectionInfoManager::allDeviceIDsForDeviceType(ConnectionInfo::kCamera);
        // The set is ordered, so the servers come in device-ID order.
        for (const std::string& server :
             ConnectionInfoManager::allDeviceIDsForDeviceType(ConnectionInfo::kVideoServer)) {
            // Substations are stored as video servers as well. They are passed over here because
            // the loop below places them behind their owner.
            const auto record = ConnectionInfoManager::connectionInfoForDeviceID(server);
            if (!record || record->isSubstation)
                continue;
            keys.push_back(server);
            for (std::string& substation : ConnectionInfoManager::allDeviceIDsOfSubstationForOwner(server))
                keys.push_back(std::move(substation));
        }
        if (!cameras.empty())
            keys.emplace_back(kSingleCameraGroup);
    }
    write(keys);
    return Status::Ok;
}

GroupCatalogue::Status GroupCatalogue::removeCachedOrderedGroupItems(std::string_view groupKey) {
    auto keys = read();
    if (!keys)
        return Status::Unreadable;
    // If this leaves the list empty or with the favourites alone, the next
    // initCachedOrderedGroupItems builds it again from the devices.
    std::erase(*keys, groupKey);
    write(*keys);
    return Status::Ok;
}

std::int64_t GroupCatalogue::indexOfCachedOrderedGroupItems(std::string_view groupKey) {
    const Keys keys = cachedOrderedGroupItems();
    const auto it = std::find(keys.begin(), keys.end(), groupKey);
    return it == keys.end() ? kNotFound : static_cast<std::int64_t>(it - keys.begin());
}

std::string GroupCatalogue::titleForGroupKey(std::string_view groupKey) {
    if (groupKey == kSingleCameraGroup)
        return localizedOrEmpty("Cameras");
    if (groupKey == kFavoriteGroup)
        return localizedOrEmpty("my_favorite");
    if (groupKey == kEmptyGroup)
        return {};
    return devices::ServerDataManager::refNameForDeviceID(std::string(groupKey)).value_or("Server");
}

}  // namespace livepages
