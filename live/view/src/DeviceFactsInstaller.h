// Serves the stream driver's look-ups (media::DeviceFacts) from the device stores and clients:
// connection records from ConnectionInfoManager (or, for a cloud device without one, its
// current route), camera records from CameraInfo, the camera collector and the server client's
// preset and relay requests, and the count of certificates refused per address. Installed once at start-up, before the first view starts.
#pragma once

#include "FrameManager.h"
#include "RollingInfo.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace live {

// Whether a channel can pan, tilt or zoom (device ID, channel MAC, device type); the PTZ
// commands supply it. Without it no channel counts as PTZ.
using PTZTest = std::function<bool(const std::string& deviceID, const std::string& mac, int deviceType)>;

// What the application knows of a cloud device, which has no connection record: its current
// route, the kind of device its ID names (0 camera, 1 video server) and the user name and
// password it is reached with. The application holds them, so it supplies these; any left unset
// counts as "no route", a camera, and no credentials.
struct CloudLookUps {
    std::function<std::shared_ptr<const devices::RollingInfo>(const std::string& deviceID)> route;
    std::function<int(const std::string& deviceID)> deviceType;
    std::function<std::optional<std::pair<std::string, std::string>>(const std::string& deviceID)> credentials;
};

// The connection facts of a cloud device on `route`: its address, its HTTP port with its HTTPS
// port beside it, the given device type and credentials. Nothing while the route is none or
// names no address.
std::optional<media::ConnectionFacts> connectionFactsFromRoute(const devices::RollingInfo& route, int deviceType,
                                                               const std::string& username,
                                                               const std::string& password);

// The look-ups over the stores, for FrameManager::setDeviceFacts. A device without a connection
// record is reached over its route from `cloud`.
media::DeviceFacts deviceFactsFromStores(PTZTest supportsPTZ, CloudLookUps cloud = {});
// Installs them.
void installDeviceFacts(PTZTest supportsPTZ, CloudLookUps cloud = {});

}  // namespace live
