// Facts about each of the user's cameras that the device screens show and that survive restarts
// ("RefName", "Model", "MAC", "Version"), in a plain per-user file. Same rules as
// ServerDataManager: getters read the file anew, a merge holds the registry lock across its
// load, change and save and returns false when the file cannot be read or written.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace devices {

class CameraDataManager {
public:
    CameraDataManager() = delete;

    // "<current user, lower-cased>+CameraDataCollection"
    static std::string filename();

    static std::optional<std::string> refNameForDeviceID(const std::string& deviceID);
    static std::optional<std::string> modelForDeviceID(const std::string& deviceID);
    static std::optional<std::string> MACForDeviceID(const std::string& deviceID);
    static std::optional<std::string> versionForDeviceID(const std::string& deviceID);

    // Each missing value becomes "Unknown".
    static bool addRefName(const std::optional<std::string>& refName, const std::optional<std::string>& model,
                           const std::optional<std::string>& MAC, const std::optional<std::string>& version,
                           const std::string& deviceID);
    static bool removeForDeviceID(const std::string& deviceID);
    static std::set<std::string> allDeviceIDs();
};

}  // namespace devices
