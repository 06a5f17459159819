// Bringing a TAVU server's group in line with the cameras the server reports, as decisions from
// plain inputs: which completion notifications count, whether a camera list counts as received,
// which stored tiles go and which new tiles come, in which order. The layout screen applies the
// result through LayoutSettingManager (removals first, so new cameras fill the holes first).
//
// Pure functions; no state, any thread.
#pragma once

#include "LayoutSettingManager.h"
#include "platform/Value.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace livelayoutscreen {

class ServerCameraSync {
public:
    static constexpr std::int64_t kStatusOK = 200;

    ServerCameraSync() = delete;

    // "DeviceID" (a string) and "Status" (an integer number) of a completion notification.
    struct Completion {
        std::string deviceID;
        std::int64_t status = 0;
    };
    // Nothing when either is missing or of another type (a bool or a fractional number is not a
    // status): such a notification is ignored.
    static std::optional<Completion> readCompletion(const platform::Dictionary& userInfo);

    // A list counts as received only with status 200 and the server's camera dictionary in
    // hand; otherwise the stored tiles stay as they are.
    static bool isCameraListReceived(std::int64_t status, const std::optional<platform::Dictionary>& cameras);

    struct Changes {
        std::vector<livelayout::Tile> newTiles;  // in the order they are added
        std::vector<std::string> goneMACs;       // stored tiles the server no longer reports
        bool empty() const { return newTiles.empty() && goneMACs.empty(); }
    };
    // The difference between the MACs of the stored tiles and the server's dictionary (MAC to
    // CameraInfo). Only string keys count. A new tile takes the record's MAC (the key when the
    // record has none or an empty one), channel 1 and the smallest stream of channel 1. New tiles are ordered by
    // node name (the text after the last "+" of the MAC, the whole MAC without one) in plain
    // byte order, then by the whole MAC, so cameras sharing a node name all come in.
    static Changes changes(const std::string& serverID, const std::set<std::string>& storedMACs,
                           const platform::Dictionary& reported);

    enum class Outcome {
        Failed,        // no list (another status, or no dictionary): the group file is untouched
        Synchronised,  // the stored group now holds the reported cameras
    };
    // Applies the server's last reported cameras (CameraInfo::cameraInfosOfDeviceID) to the
    // server's own group: gone cameras' slots become holes, then the new tiles fill the first
    // holes or are appended. Writes nothing when nothing changed, so the file keeps every byte.
    static Outcome synchroniseGroup(const std::string& serverID, std::int64_t status,
                                    livelayout::LayoutStatus* storeStatus = nullptr);

    // The text a new tile is ordered by.
    static std::string nodeNameOfMAC(const std::string& MAC);
};

}  // namespace livelayoutscreen
