// The camera-record lookups: the live collection first, then the favourites store.
#include "CameraInfo.h"

#include "AppState.h"
#include "ConnectionInfoManager.h"
#include "FavoriteCameraInfoManager.h"

namespace devices {

using platform::Dictionary;
using platform::Value;

namespace {

// The live collection's entry for the device (a copy: records stay shared, the channel
// dictionary of a server is copied), or nothing. The collections lock is held only here, and
// no store operation runs under it.
std::optional<Value> liveEntryOf(const std::string& deviceID) {
    return appcore::AppState::shared().withCameraInfoCollection([&](Dictionary& live) -> std::optional<Value> {
        const Value* entry = live.find(std::string_view(deviceID));
        if (!entry || entry->isNil() || entry->isNull())
            return std::nullopt;
        return *entry;
    });
}

// A server's channels: live first, else the favourites'.
std::optional<Dictionary> channelsOf(const std::string& deviceID) {
    if (auto live = liveEntryOf(deviceID))
        return live->dictionary() ? std::optional<Dictionary>(*live->dictionary()) : std::nullopt;
    return FavoriteCameraInfoManager::cameraInfosForDeviceID(deviceID);
}

}  // namespace

std::shared_ptr<CameraInfo> CameraInfo::cameraInfoOfDeviceID(const std::optional<std::string>& deviceID,
                                                             const std::optional<std::string>& cameraMAC) {
    auto connection = ConnectionInfoManager::connectionInfoForDeviceID(deviceID);
    if (!connection)
        return nullptr;
    if (connection->deviceType == ConnectionInfo::kCamera) {
        if (auto live = liveEntryOf(*deviceID))
            return live->object<CameraInfo>();
        return FavoriteCameraInfoManager::cameraInfoForDeviceID(*deviceID);
    }
    if (connection->deviceType == ConnectionInfo::kVideoServer) {
        const std::optional<Dictionary> channels = channelsOf(*deviceID);
        const Value* channel = channels && cameraMAC ? channels->find(std::string_view(*cameraMAC)) : nullptr;
        return channel ? channel->object<CameraInfo>() : nullptr;
    }
    return nullptr;
}

std::optional<Dictionary> CameraInfo::cameraInfosOfDeviceID(const std::optional<std::string>& deviceID) {
    auto connection = ConnectionInfoManager::connectionInfoForDeviceID(deviceID);
    if (!connection || connection->deviceType != ConnectionInfo::kVideoServer)
        return std::nullopt;
    return channelsOf(*deviceID);
}

}  // namespace devices
