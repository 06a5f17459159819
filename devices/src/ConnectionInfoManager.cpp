/*
 * Stores connection records in two encrypted per-user files, the main registry and the favourites,
 * each a dictionary from device ID to record. A change takes the registry lock, loads the whole
 * dictionary, edits it and saves it whole, so no other holder of the lock can slip in between.
 * Lists and searches read the main file only, while the lookup by device ID falls back to the
 * favourites. Certificate pins follow the records: they are carried over on an add and forgotten
 * after a removal has been saved.
 */
#include "ConnectionInfoManager.h"

#include "AppState.h"
#include "DeviceTLSPolicy.h"
#include "RegistryLock.h"
#include "StoreFile.h"

#include <algorithm>

namespace devices {

using platform::Dictionary;
using platform::Value;

namespace {

constexpr bool kEncrypted = true;

using Lock = std::lock_guard<std::recursive_mutex>;

// An empty optional means the load failed. The changing methods then return false before saving,
// so a file that could not be read is not overwritten.
std::optional<Dictionary> loadMain() { return storefile::load(ConnectionInfoManager::filename(), kEncrypted); }
std::optional<Dictionary> loadFavorites() {
    return storefile::load(ConnectionInfoManager::favoriteFilename(), kEncrypted);
}
bool saveMain(const Dictionary& d) { return storefile::save(d, ConnectionInfoManager::filename(), kEncrypted); }
bool saveFavorites(const Dictionary& d) {
    return storefile::save(d, ConnectionInfoManager::favoriteFilename(), kEncrypted);
}

std::shared_ptr<ConnectionInfo> recordOf(const Dictionary& d, const std::string& deviceID) {
    const Value* v = d.find(std::string_view(deviceID));
    return v ? v->object<ConnectionInfo>() : nullptr;
}

// Calls fn(deviceID, record) for every record of the dictionary, in its order; stops when fn
// returns true.
template <class F>
void eachRecord(const Dictionary& d, F&& fn) {
    // Entries without a string key or without a connection record are passed over, so fn can rely
    // on having both.
    for (const auto& [key, value] : d) {
        const std::string* id = storefile::keyString(key);
        auto info = value.template object<ConnectionInfo>();
        if (id && info && fn(*id, *info))
            return;
    }
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return appcore::AppState::lowercaseAscii(a) == appcore::AppState::lowercaseAscii(b);
}

}  // namespace

std::string ConnectionInfoManager::filename() {
    return appcore::AppState::shared().perUserName("ConnectionInfoCollection");
}

// Derived from filename(), so both files change together with the current user.
std::string ConnectionInfoManager::favoriteFilename() { return filename() + "+favorite"; }

std::shared_ptr<ConnectionInfo> ConnectionInfoManager::connectionInfoForDeviceID(
    const std::optional<std::string>& deviceID) {
    if (!deviceID)
        return nullptr;
    Lock lock(registryLock());
    // The file the record came from, so that a repair goes back there and nowhere else: a
    // record only the favourites file still holds must not return to the registry.
    std::optional<Dictionary> main = loadMain();
    bool fromMain = true;
    std::optional<Dictionary> source = main;
    std::shared_ptr<ConnectionInfo> found = main ? recordOf(*main, *deviceID) : nullptr;
    if (!found) {
        fromMain = false;
        source = loadFavorites();
        found = source ? recordOf(*source, *deviceID) : nullptr;
    }
    if (!found)
        return nullptr;
    auto result = found->copy();
    // A top-level video server names itself as owner. Only an unset owner is filled in; an empty
    // one is left as it is, and so are cameras and substations.
    if (result->deviceType == ConnectionInfo::kVideoServer && !result->isSubstation && !result->ownerDeviceID) {
        result->ownerDeviceID = *deviceID;
        // The dictionary gets its own copy, so the caller can change the returned record without
        // touching the stored one. The result of the save is not passed on: the caller gets the
        // completed record either way, and if the write failed, the next lookup tries again.
        source->set(*deviceID, Value(result->copy()));
        if (fromMain)
            saveMain(*source);
        else
            saveFavorites(*source);
    }
    return result;
}

std::optional<std::string> ConnectionInfoManager::deviceIDForConnectionInfo(const ConnectionInfo& info) {
    Lock lock(registryLock());
    std::optional<std::string> result;
    eachRecord(storefile::loadOrEmpty(filename(), kEncrypted), [&](const std::string& id, const ConnectionInfo& r) {
        if (r.IP == info.IP && r.port == info.port)
            result = id;
        // Ends the walk at the first match, so when several records share an address and port, the
        // first in dictionary order is returned.
        return result.has_value();
    });
    return result;
}

std::optional<std::string> ConnectionInfoManager::deviceIDForSubstationID(const std::string& substationID,
                                                                          const std::string& owner) {
    Lock lock(registryLock());
    std::optional<std::string> result;
    eachRecord(storefile::loadOrEmpty(filename(), kEncrypted), [&](const std::string& id, const ConnectionInfo& r) {
        // Both parts must match, because a substation ID names a substation only within its
        // owner's topology. An unset owner or substation ID equals no text, so such records are
        // passed over.
        if (r.ownerDeviceID == owner && r.substationID == substationID)
            result = id;
        return result.has_value();
    });
    return result;
}

bool ConnectionInfoManager::addConnectionInfo(const ConnectionInfo& info, const std::string& deviceID) {
    Lock lock(registryLock());
    auto main = loadMain();
    auto favorites = loadFavorites();
    // Both files must be readable before either is written, even when the device is not a
    // favourite, because the favourites may hold the pin to carry and the copy to refresh.
    if (!main || !favorites)
        return false;
    // The pin is the store's to carry, never the caller's: a changed address or port drops it.
    auto record = info.copy();
    const auto stored = recordOf(*main, deviceID);
    // The main record comes first as the source of the pin, then the favourites' one, and null is
    // passed when neither has the device. The favourites' record is a temporary that lives until
    // the end of this statement, long enough for the call.
    carryCertificatePin(*record, stored ? stored.get() : recordOf(*favorites, deviceID).get());
    main->set(deviceID, Value(record->copy()));
    if (!saveMain(*main))
        return false;
    // Comes after the main save, so a pin is not applied for a record that was never stored.
    applyCertificatePin(*record);
    // Refreshes a favourite that exists but does not create one. If this second save fails, the
    // method returns false although the main file already holds the new record.
    if (!favorites->contains(deviceID))
        return true;
    favorites->set(deviceID, Value(record->copy()));
    return saveFavorites(*favorites);
}

bool ConnectionInfoManager::removeConnectionInfoForDeviceID(const std::string& deviceID) {
    return removeConnectionInfosForDeviceIDs({deviceID});
}

bool ConnectionInfoManager::removeConnectionInfosForDeviceIDs(const std::vector<std::string>& deviceIDs) {
    Lock lock(registryLock());
    auto main = loadMain();
    if (!main)
        return false;
    std::vector<std::pair<std::string, std::shared_ptr<ConnectionInfo>>> removed;
    for (const auto& id : deviceIDs) {
        // The record is taken out before its entry goes, because the pins are forgotten by ID and
        // record together. An ID that is unknown or listed twice adds nothing the second time and
        // is no error.
        if (auto record = recordOf(*main, id))
            removed.emplace_back(id, std::move(record));
        main->remove(id);
    }
    if (!saveMain(*main))
        return false;
    // Runs only once the removal is on file, so a failed save leaves the pins in place. The
    // favourites file is not touched, and a favourite can still be looked up by its ID afterwards.
    forgetDevicePins(removed);
    return true;
}

ConnectionInfoManager::Records ConnectionInfoManager::allConnectionInfos() {
    Lock lock(registryLock());
    Records result;
    eachRecord(storefile::loadOrEmpty(filename(), kEncrypted), [&](const std::string&, const ConnectionInfo& r) {
        // Callers get copies of the main file's records; changing one has no effect on the store
        // until it goes through addConnectionInfo.
        result.push_back(r.copy());
        return false;
    });
    return result;
}

ConnectionInfoManager::Records ConnectionInfoManager::allConnectionInfosForDeviceType(std::int64_t deviceType) {
    Records result = allConnectionInfos();
    std::erase_if(result, [&](const auto& r) { return r->deviceType != deviceType; });
    return result;
}

ConnectionInfoManager::DeviceIDs ConnectionInfoManager::allDeviceIDsForDeviceType(std::int64_t deviceType) {
    Lock lock(registryLock());
    DeviceIDs result;
    eachRecord(storefile::loadOrEmpty(filename(), kEncrypted), [&](const std::string& id, const ConnectionInfo& r) {
        if (r.deviceType == deviceType)
            result.insert(id);
        return false;
    });
    return result;
}

bool ConnectionInfoManager::hasConnectionInfoOfIP(const std::string& ip, std::int64_t port) {
    const Records all = allConnectionInfos();
    // Case is ignored in the address, as host names do not depend on it. A record without an
    // address matches nothing.
    return std::any_of(all.begin(), all.end(),
                       [&](const auto& r) { return r->IP && sameIgnoringCase(*r->IP, ip) && r->port == port; });
}

bool ConnectionInfoManager::hasConnectionInfo(const ConnectionInfo& info) {
    // An unset address is searched for as "", so it matches a stored record whose address is empty
    // and whose port is the same.
    return hasConnectionInfoOfIP(info.IP.value_or(""), info.port);
}

bool ConnectionInfoManager::favoriteDeviceID(const std::string& deviceID) {
    Lock lock(registryLock());
    auto main = loadMain();
    if (!main)
        return false;
    auto record = recordOf(*main, deviceID);
    // A device the main file does not have is no failure: nothing is written and the answer is
    // true, so true does not prove that a favourite now exists.
    if (!record)
        return true;
    auto favorites = loadFavorites();
    if (!favorites)
        return false;
    // Replaces any earlier favourite of this device with the main file's current record, pin
    // included.
    favorites->set(deviceID, Value(record));
    return saveFavorites(*favorites);
}

bool ConnectionInfoManager::unfavoriteDeviceID(const std::string& deviceID) {
    Lock lock(registryLock());
    auto favorites = loadFavorites();
    if (!favorites)
        return false;
    favorites->remove(deviceID);
    return saveFavorites(*favorites);
}

bool ConnectionInfoManager::clearFavoriteDevice() {
    Lock lock(registryLock());
    // The content is not used; the load only checks that the file can be read before an empty
    // dictionary replaces it.
    if (!loadFavorites())
        return false;
    return saveFavorites(Dictionary{});
}

std::vector<std::string> ConnectionInfoManager::allDeviceIDsOfSubstationForOwner(const std::string& owner) {
    Lock lock(registryLock());
    std::vector<std::string> result;
    eachRecord(storefile::loadOrEmpty(filename(), kEncrypted), [&](const std::string& id, const ConnectionInfo& r) {
        if (r.isSubstation && r.ownerDeviceID == owner)
            result.push_back(id);
        return false;
    });
    return result;
}

bool ConnectionInfoManager::removeConnectionInfosOfSubstationForOwner(const std::string& owner) {
    Lock lock(registryLock());
    auto main = loadMain();
    if (!main)
        return false;
    std::vector<std::pair<std::string, std::shared_ptr<ConnectionInfo>>> doomed;
    // The matches are collected first and removed afterwards, since removing entries while walking
    // the same dictionary would disturb the walk. The owner's own record stays, as it is not
    // flagged as a substation.
    eachRecord(*main, [&](const std::string& id, const ConnectionInfo& r) {
        if (r.isSubstation && r.ownerDeviceID == owner)
            doomed.emplace_back(id, r.copy());
        return false;
    });
    for (const auto& entry : doomed)
        main->remove(entry.first);
    if (!saveMain(*main))
        return false;
    // As with the other removal, pins go only after the save has succeeded. With no matching
    // substation the list is empty and the method still saves and returns true.
    forgetDevicePins(doomed);
    return true;
}

}  // namespace devices
