// The connection store: the signed-in user's ConnectionInfo records, keyed by device ID, in two
// encrypted per-user files. The main file is the registry of the user's devices; the favourites
// file holds copies of the records of the devices on the favourites group.
//
// No state of its own: every operation reads the files (decoded content is reused while a file
// holds the same bytes, see StoreFile.h) and every change writes the whole file back. Each operation holds the registry lock (RegistryLock.h) across its load, change and
// save. A changing operation returns false, and changes nothing, when a file it needs exists but
// cannot be read (so an unreadable file is never replaced by an almost empty one), and false
// when a write fails.
#pragma once

#include "ConnectionInfo.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace devices {

class ConnectionInfoManager {
public:
    using Records = std::vector<std::shared_ptr<ConnectionInfo>>;
    using DeviceIDs = std::set<std::string>;

    ConnectionInfoManager() = delete;

    // "<current user, lower-cased>+ConnectionInfoCollection" and the same with "+favorite".
    static std::string filename();
    static std::string favoriteFilename();

    // The device's record from the main file, else from the favourites file, as a fresh copy;
    // null when neither has it. A video server record without an owner (written before records
    // had one) gets its own device ID as owner, and the repaired record is written back to the
    // file it was found in.
    static std::shared_ptr<ConnectionInfo> connectionInfoForDeviceID(const std::optional<std::string>& deviceID);
    // The first stored device whose IP equals the record's exactly (case-sensitive) and whose
    // port is the same.
    static std::optional<std::string> deviceIDForConnectionInfo(const ConnectionInfo& info);
    // The first stored device whose owner and substation ID equal the given ones exactly.
    static std::optional<std::string> deviceIDForSubstationID(const std::string& substationID,
                                                              const std::string& owner);

    // Sets the main file's entry; when the favourites file already has the device, its copy
    // is replaced too. The record's certificate pin is not taken from `info`: it is the stored
    // record's while the host and port stay, else none or the one the device was just pinned
    // with (carryCertificatePin).
    static bool addConnectionInfo(const ConnectionInfo& info, const std::string& deviceID);
    // Removes entries from the main file only, and forgets the removed devices' certificate
    // pins (forgetDevicePins).
    static bool removeConnectionInfoForDeviceID(const std::string& deviceID);
    static bool removeConnectionInfosForDeviceIDs(const std::vector<std::string>& deviceIDs);

    static Records allConnectionInfos();
    static Records allConnectionInfosForDeviceType(std::int64_t deviceType);
    static DeviceIDs allDeviceIDsForDeviceType(std::int64_t deviceType);
    // Some record has this address, ignoring ASCII letter case, and this port.
    static bool hasConnectionInfoOfIP(const std::string& ip, std::int64_t port);
    static bool hasConnectionInfo(const ConnectionInfo& info);

    // Copies the main file's record into the favourites file; nothing when the main file lacks it.
    static bool favoriteDeviceID(const std::string& deviceID);
    static bool unfavoriteDeviceID(const std::string& deviceID);
    static bool clearFavoriteDevice();

    // The substations of an owner (records with isSubstation set and that owner).
    static std::vector<std::string> allDeviceIDsOfSubstationForOwner(const std::string& owner);
    // Removes them from the main file (forgetting their pins); the owner's own record stays.
    static bool removeConnectionInfosOfSubstationForOwner(const std::string& owner);
};

}  // namespace devices
