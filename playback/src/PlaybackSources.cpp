/*
 * Answers a session's questions about a tile from the device stores, with a fresh lookup on each
 * call and nothing cached. The connection record gives the type, the substation path and the HTTPS
 * flag; for a video server the camera's name is then matched against the server's location names.
 * The two functions that take a tile fit the recordingSource and useHTTPS slots of
 * PlaybackEnvironment.
 */
#include "PlaybackSources.h"

#include "PlaybackConsole.h"

#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "ServerDataManager.h"

namespace playback {

std::optional<std::string> locationNameFor(const platform::Value& locations,
                                           const std::optional<std::string>& cameraName, std::string* why) {
    // The reason is written only on a refusal, so after a success the caller's string is
    // unchanged.
    auto refuse = [why](std::string reason) -> std::optional<std::string> {
        if (why != nullptr) {
            *why = std::move(reason);
        }
        return std::nullopt;
    };
    const platform::Dictionary* names = locations.dictionary();
    if (names == nullptr) {
        return refuse("the server's location names are not a dictionary");
    }
    if (!cameraName) {
        return refuse("the channel has no camera name to look its location up by");
    }
    const platform::Value* location = names->find(std::string_view(*cameraName));
    if (location == nullptr) {
        return refuse("no location is listed for the camera name");
    }
    if (const std::string* text = location->string()) {
        return *text;
    }
    return refuse("the location of the camera name is not a string");
}

RecordingSource recordingSourceFromStores(const PlaybackTile& tile) {
    RecordingSource source;
    auto info = devices::ConnectionInfoManager::connectionInfoForDeviceID(tile.deviceID);
    if (!info) {
        return source;  // a camera
    }
    source.deviceType = info->deviceType;
    source.isSubstation = info->isSubstation;
    // A missing list or ID becomes an empty one, so the address code gets plain values.
    source.parentSubstationIDs = info->parentSubstationIDs.value_or(std::vector<std::string>{});
    source.substationID = info->substationID.value_or("");
    // Only a video server needs a location, so other types make no lookup and log no line about
    // one.
    if (source.deviceType == devices::ConnectionInfo::kVideoServer) {
        auto camera = devices::CameraInfo::cameraInfoOfDeviceID(tile.deviceID, tile.MAC);
        auto locations = devices::ServerDataManager::locationNamesForDeviceID(tile.deviceID);
        std::string why;
        // Missing location names go in as an empty Value, so the dictionary test in
        // locationNameFor refuses them and supplies the reason.
        source.locationName = locationNameFor(locations ? platform::Value(*locations) : platform::Value(),
                                              camera ? camera->Name : std::nullopt, &why);
        if (!source.locationName) {
            console().write("playback: " + why + " (" + tile.deviceID + ")");
        }
    }
    return source;
}

bool useHTTPSFromStores(const PlaybackTile& tile) {
    auto info = devices::ConnectionInfoManager::connectionInfoForDeviceID(tile.deviceID);
    // A tile with no record counts as not using HTTPS, and the session then prefers TCP.
    return info && info->useHTTPS;
}

}  // namespace playback
