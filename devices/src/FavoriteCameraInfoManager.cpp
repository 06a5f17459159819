/*
 * Keeps saved copies of camera records in one file per user, keyed by device ID. Lookups load the
 * file afresh and select by the entry's type: a camera's record or a server's dictionary of
 * channels. Changes go through storefile::update, whose callback edits the loaded dictionary in
 * place, so nothing is cached here between calls. A refresh also holds the live collection's lock
 * while it copies live entries over the saved ones.
 */
#include "FavoriteCameraInfoManager.h"

#include "AppState.h"
#include "StoreFile.h"

namespace devices {

using platform::Dictionary;
using platform::Value;

namespace {
constexpr bool kEncrypted = false;

// Returns a copy, since the entry it finds lies in a dictionary that ends with this call.
Value entryOf(const std::string& deviceID) {
    const Dictionary content = FavoriteCameraInfoManager::cameraInfoCollection();
    const Value* entry = content.find(std::string_view(deviceID));
    return entry ? *entry : Value{};
}
}  // namespace

std::string FavoriteCameraInfoManager::filename() {
    return appcore::AppState::shared().perUserName("FavoriteCameraInfoCollection");
}

Dictionary FavoriteCameraInfoManager::cameraInfoCollection() {
    registerDeviceRecordClasses();
    return storefile::loadOrEmpty(filename(), kEncrypted);
}

std::shared_ptr<CameraInfo> FavoriteCameraInfoManager::cameraInfoForDeviceID(const std::string& deviceID) {
    return entryOf(deviceID).object<CameraInfo>();
}

std::optional<Dictionary> FavoriteCameraInfoManager::cameraInfosForDeviceID(const std::string& deviceID) {
    const Value entry = entryOf(deviceID);
    return entry.dictionary() ? std::optional<Dictionary>(*entry.dictionary()) : std::nullopt;
}

bool FavoriteCameraInfoManager::addCameraInfo(const std::shared_ptr<CameraInfo>& info, const std::string& deviceID) {
    // Refused before the file is touched, so a null record cannot replace a saved one.
    if (!info)
        return false;
    registerDeviceRecordClasses();
    return storefile::update(filename(), kEncrypted, [&](Dictionary& content) { content.set(deviceID, Value(info)); });
}

bool FavoriteCameraInfoManager::addCameraInfos(const Dictionary& infos, const std::string& deviceID) {
    registerDeviceRecordClasses();
    return storefile::update(filename(), kEncrypted, [&](Dictionary& content) { content.set(deviceID, Value(infos)); });
}

bool FavoriteCameraInfoManager::removeForDeviceID(const std::string& deviceID) {
    registerDeviceRecordClasses();
    return storefile::update(filename(), kEncrypted, [&](Dictionary& content) { content.remove(deviceID); });
}

bool FavoriteCameraInfoManager::removeForServer(const std::string& deviceID, const std::string& cameraMAC) {
    registerDeviceRecordClasses();
    return storefile::update(filename(), kEncrypted, [&](Dictionary& content) {
        Value* entry = content.find(std::string_view(deviceID));
        // A camera's own record is no dictionary and is left alone. Removing a server's last
        // channel leaves its entry in place, empty.
        if (Dictionary* channels = entry ? entry->get_if<Dictionary>() : nullptr)
            channels->remove(cameraMAC);
    });
}

bool FavoriteCameraInfoManager::removeAll() {
    registerDeviceRecordClasses();
    return storefile::update(filename(), kEncrypted, [](Dictionary& content) { content.clear(); });
}

bool FavoriteCameraInfoManager::refresh() {
    registerDeviceRecordClasses();
    // Collections lock first, then the registry lock (inside update): the one allowed order.
    return appcore::AppState::shared().withCameraInfoCollection([&](Dictionary& live) {
        return storefile::update(filename(), kEncrypted, [&](Dictionary& content) {
            // Walks the saved keys only: with A and B saved and B and C live, B is overwritten, A
            // is kept and C is not added.
            for (auto& [key, saved] : content) {
                const Value* current = live.find(key);
                // A nil or null live entry would wipe out the saved copy, so it is passed over.
                if (current && !current->isNil() && !current->isNull())
                    saved = *current;
            }
        });
    });
}

}  // namespace devices
