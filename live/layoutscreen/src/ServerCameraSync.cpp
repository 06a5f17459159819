/*
 * Turns a finished camera-list collection into edits of a stored group. A caller reads the
 * notification with readCompletion and hands its device and status to synchroniseGroup, which
 * fetches the reported cameras, lets changes compare them with the stored MACs, and then writes
 * removals before additions. The comparison itself touches no storage, so what to change is
 * settled before the first write.
 */
#include "ServerCameraSync.h"

#include "CameraInfo.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace livelayoutscreen {

std::optional<ServerCameraSync::Completion> ServerCameraSync::readCompletion(const platform::Dictionary& userInfo) {
    const auto* deviceID = userInfo["DeviceID"].string();
    if (!deviceID)
        return std::nullopt;
    const auto& status = userInfo["Status"];
    Completion completion{*deviceID, 0};
    if (const auto* i = status.get_if<std::int64_t>()) {
        completion.status = *i;
    } else if (const auto* d = status.get_if<double>()) {
        // A number that went through a floating-point form still names its status; anything
        // fractional or out of range names none.
        constexpr double kLimit = 9.0e18;
        // The range test must precede the cast, because converting a double outside the int64
        // range is undefined; 9.0e18 lies just below 2^63, about 9.22e18. So 200.0 yields 200,
        // while 200.5, NaN and 1e19 yield nothing.
        if (!std::isfinite(*d) || std::trunc(*d) != *d || std::fabs(*d) > kLimit)
            return std::nullopt;
        completion.status = static_cast<std::int64_t>(*d);
    } else {
        return std::nullopt;
    }
    return completion;
}

bool ServerCameraSync::isCameraListReceived(std::int64_t status, const std::optional<platform::Dictionary>& cameras) {
    return status == kStatusOK && cameras.has_value();
}

std::string ServerCameraSync::nodeNameOfMAC(const std::string& MAC) {
    // With several plus signs the last one counts: "a+b+cam1" gives "cam1", and a MAC ending in
    // "+" gives an empty name, which sorts first.
    auto plus = MAC.rfind('+');
    return plus == std::string::npos ? MAC : MAC.substr(plus + 1);
}

ServerCameraSync::Changes ServerCameraSync::changes(const std::string& serverID,
                                                    const std::set<std::string>& storedMACs,
                                                    const platform::Dictionary& reported) {
    Changes result;
    std::set<std::string> reportedMACs;
    for (const auto& [key, value] : reported) {
        const auto* mac = std::get_if<std::string>(&key);
        if (!mac)
            continue;
        // Noted before the stored check, so a camera that is already stored is not taken for a
        // gone one below.
        reportedMACs.insert(*mac);
        if (storedMACs.count(*mac))
            continue;
        auto info = value.object<devices::CameraInfo>();
        auto tile = std::make_shared<livelayout::ViewCellSetting>();
        tile->deviceID = serverID;
        // The MAC is set on every path here; the sort below dereferences it without a check.
        tile->MAC = info && info->MAC && !info->MAC->empty() ? *info->MAC : *mac;
        tile->channel = 1;
        tile->preferedStreamIndex = info ? info->streamWithSmallestResolutionOfChannel(tile->channel) : 1;
        result.newTiles.push_back(std::move(tile));
    }
    for (const auto& mac : storedMACs)
        if (!reportedMACs.count(mac))
            result.goneMACs.push_back(mac);

    // Digits compare as text, so "x+10" comes before "x+2".
    std::stable_sort(result.newTiles.begin(), result.newTiles.end(), [](const auto& a, const auto& b) {
        auto nodeA = nodeNameOfMAC(*a->MAC), nodeB = nodeNameOfMAC(*b->MAC);
        if (nodeA != nodeB)
            return nodeA < nodeB;
        return *a->MAC < *b->MAC;
    });
    return result;
}

ServerCameraSync::Outcome ServerCameraSync::synchroniseGroup(const std::string& serverID, std::int64_t status,
                                                             livelayout::LayoutStatus* storeStatus) {
    using livelayout::LayoutSettingManager;
    using livelayout::LayoutStatus;
    LayoutStatus stored = LayoutStatus::Ok;
    const auto reported = devices::CameraInfo::cameraInfosOfDeviceID(serverID);
    if (!isCameraListReceived(status, reported)) {
        // No store call has been made at this point, so the caller receives Ok beside the Failed
        // outcome.
        if (storeStatus)
            *storeStatus = stored;
        return Outcome::Failed;
    }
    const auto found = changes(serverID, LayoutSettingManager::allCameraMACsForGroup(serverID), *reported);
    if (!found.goneMACs.empty())
        stored = LayoutSettingManager::removeViewCellSettingsOfServer(serverID, found.goneMACs, serverID);
    // Additions run only after a removal that succeeded or was not needed; otherwise the removal's
    // status is the one reported. With A and B stored and B and C reported, A is removed first and
    // C then added.
    if (stored == LayoutStatus::Ok && !found.newTiles.empty())
        stored = LayoutSettingManager::addViewCellSettings(found.newTiles, serverID);
    if (storeStatus)
        *storeStatus = stored;
    return Outcome::Synchronised;
}

}  // namespace livelayoutscreen
