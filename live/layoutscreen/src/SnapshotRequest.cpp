/*
 * Gathers all that one snapshot download needs from the tile and its device's connection record,
 * so the caller only has to dispatch on the route. A failed request is asked for its successor,
 * which exists only for a first attempt that was really sent.
 */
#include "SnapshotRequest.h"

#include "CameraCommander.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"

namespace livelayoutscreen {

SnapshotRequest SnapshotRequest::forTile(const livelayout::ViewCellSetting& tile, bool oldModel) {
    SnapshotRequest request;
    request.oldModel = oldModel;
    const std::string deviceID = tile.deviceID.value_or("");
    const std::string mac = tile.MAC.value_or("");
    request.url = oldModel
                      ? devices::CameraCommander::snapshotURLofOldModelDeviceID(deviceID, mac)
                      : devices::CameraCommander::snapshotURLofDeviceID(deviceID, mac, static_cast<long>(tile.channel));
    const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(deviceID);
    if (record) {
        request.username = record->username.value_or("");
        request.password = record->password.value_or("");
    }
    // A record of neither type below leaves the route at None, though the URL and credentials are
    // already filled in.
    const std::int64_t type = record ? record->deviceType : devices::ConnectionInfo::kCamera;
    if (type == devices::ConnectionInfo::kCamera)
        request.route = Route::Camera;
    else if (type == devices::ConnectionInfo::kVideoServer)
        request.route = Route::Server;
    return request;
}

std::optional<SnapshotRequest> SnapshotRequest::retryAfterFailure(const livelayout::ViewCellSetting& tile) const {
    if (oldModel || route == Route::None)
        return std::nullopt;
    // The successor carries oldModel as true, so asking it in turn gives nothing and the chain
    // ends after two attempts.
    return forTile(tile, true);
}

}  // namespace livelayoutscreen
