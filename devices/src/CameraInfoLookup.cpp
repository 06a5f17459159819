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

// The device type a lookup goes by: the connection record's, or, for a cloud device (one the
// portal's camera list gave credentials for; it is reached over its route and has no connection
// record), the one its ID names: 16 characters ending in "N" for a video server, else a camera.
// Nothing for any other device.
std::optional<std::int64_t> deviceTypeOf(const std::string& deviceID) {
    if (auto connection = ConnectionInfoManager::connectionInfoForDeviceID(deviceID))
        return connection->deviceType;
    const bool cloud = appcore::AppState::shared().withAuthCollection(
        [&](Dictionary& auth) { return auth.find(std::string_view(deviceID)) != nullptr; });
    if (!cloud)
        return std::nullopt;
    return deviceID.size() == 16 && deviceID.back() == 'N' ? ConnectionInfo::kVideoServer : ConnectionInfo::kCamera;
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
    if (!deviceID)
        return nullptr;
    const std::optional<std::int64_t> type = deviceTypeOf(*deviceID);
    if (type == ConnectionInfo::kCamera) {
        if (auto live = liveEntryOf(*deviceID))
            return live->object<CameraInfo>();
        return FavoriteCameraInfoManager::cameraInfoForDeviceID(*deviceID);
    }
    if (type == ConnectionInfo::kVideoServer) {
        const std::optional<Dictionary> channels = channelsOf(*deviceID);
        const Value* channel = channels && cameraMAC ? channels->find(std::string_view(*cameraMAC)) : nullptr;
        return channel ? channel->object<CameraInfo>() : nullptr;
    }
    return nullptr;
}

std::optional<Dictionary> CameraInfo::cameraInfosOfDeviceID(const std::optional<std::string>& deviceID) {
    if (!deviceID || deviceTypeOf(*deviceID) != ConnectionInfo::kVideoServer)
        return std::nullopt;
    return channelsOf(*deviceID);
}

}  // namespace devices
