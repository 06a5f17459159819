// Saved copies of the CameraInfo records of the devices on the favourites group, in a plain
// per-user file: a camera's entry is its record, a video server's entry is a dictionary from
// channel key (the channel's MAC) to record. The camera-record lookups fall back to them when
// the live collection has no entry for a device.
//
// Same rules as the other device stores: getters read the file anew (missing or unreadable
// reads as empty); every change holds the registry lock across its load, change and save, and
// returns false, changing nothing, when the file cannot be read, and false when the write fails.
#pragma once

#include "CameraInfo.h"
#include "platform/Value.h"

#include <memory>
#include <optional>
#include <string>

namespace devices {

class FavoriteCameraInfoManager {
public:
    FavoriteCameraInfoManager() = delete;

    // "<current user, lower-cased>+FavoriteCameraInfoCollection"
    static std::string filename();

    static platform::Dictionary cameraInfoCollection();
    // The entry when it is a camera's record, else null.
    static std::shared_ptr<CameraInfo> cameraInfoForDeviceID(const std::string& deviceID);
    // The entry when it is a server's dictionary of channels, else nothing.
    static std::optional<platform::Dictionary> cameraInfosForDeviceID(const std::string& deviceID);

    static bool addCameraInfo(const std::shared_ptr<CameraInfo>& info, const std::string& deviceID);
    static bool addCameraInfos(const platform::Dictionary& infos, const std::string& deviceID);
    static bool removeForDeviceID(const std::string& deviceID);
    // Removes one channel from a server's entry; a device without an entry stays as it was.
    static bool removeForServer(const std::string& deviceID, const std::string& cameraMAC);
    static bool removeAll();

    // Replaces each saved entry whose device is in the live collection (AppState
    // cameraInfoCollection) with the live entry; other entries stay and nothing is added. Holds
    // the collections lock for the whole step, so no record changes while it is written.
    static bool refresh();
};

}  // namespace devices
