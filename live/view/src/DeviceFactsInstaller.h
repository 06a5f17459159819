// Serves the stream driver's look-ups (media::DeviceFacts) from the device stores and clients:
// connection records from ConnectionInfoManager, camera records from CameraInfo, the camera
// collector and the server client's preset and relay requests. Installed once at start-up,
// before the first view starts.
#pragma once

#include "FrameManager.h"

#include <functional>
#include <string>

namespace live {

// Whether a channel can pan, tilt or zoom (device ID, channel MAC, device type); the PTZ
// commands supply it. Without it no channel counts as PTZ.
using PTZTest = std::function<bool(const std::string& deviceID, const std::string& mac, int deviceType)>;

// The look-ups over the stores, for FrameManager::setDeviceFacts.
media::DeviceFacts deviceFactsFromStores(PTZTest supportsPTZ);
// Installs them.
void installDeviceFacts(PTZTest supportsPTZ);

} // namespace live
