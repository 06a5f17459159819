/*
 * Keeps four descriptive facts per camera in a per-user file, keyed by device ID, through the
 * storefile helpers. No state is held here: each call works out the file name again and hands it
 * over with the shared encryption flag. What addRefName writes under a fact name is what the
 * getters later look up by the same name.
 */
#include "CameraDataManager.h"

#include "AppState.h"
#include "StoreFile.h"

namespace devices {

using platform::Dictionary;
using platform::Value;

namespace {
constexpr bool kEncrypted = false;

Value orUnknown(const std::optional<std::string>& text) { return Value(text.value_or("Unknown")); }
}  // namespace

// Built on every call, so once the current user changes, the next read or write goes to that
// user's file.
std::string CameraDataManager::filename() { return appcore::AppState::shared().perUserName("CameraDataCollection"); }

std::optional<std::string> CameraDataManager::refNameForDeviceID(const std::string& deviceID) {
    return storefile::stringFactOf(filename(), kEncrypted, deviceID, "RefName");
}

std::optional<std::string> CameraDataManager::modelForDeviceID(const std::string& deviceID) {
    return storefile::stringFactOf(filename(), kEncrypted, deviceID, "Model");
}

std::optional<std::string> CameraDataManager::MACForDeviceID(const std::string& deviceID) {
    return storefile::stringFactOf(filename(), kEncrypted, deviceID, "MAC");
}

std::optional<std::string> CameraDataManager::versionForDeviceID(const std::string& deviceID) {
    return storefile::stringFactOf(filename(), kEncrypted, deviceID, "Version");
}

bool CameraDataManager::addRefName(const std::optional<std::string>& refName, const std::optional<std::string>& model,
                                   const std::optional<std::string>& MAC, const std::optional<std::string>& version,
                                   const std::string& deviceID) {
    // All four keys are passed every time: a caller that gives only a model also hands over
    // "Unknown" for the other three.
    return storefile::mergeEntry(filename(), kEncrypted, deviceID,
                                 Dictionary{{"RefName", orUnknown(refName)},
                                            {"Model", orUnknown(model)},
                                            {"MAC", orUnknown(MAC)},
                                            {"Version", orUnknown(version)}});
}

bool CameraDataManager::removeForDeviceID(const std::string& deviceID) {
    return storefile::update(filename(), kEncrypted, [&](Dictionary& content) { content.remove(deviceID); });
}

std::set<std::string> CameraDataManager::allDeviceIDs() { return storefile::keysOf(filename(), kEncrypted); }

}  // namespace devices
