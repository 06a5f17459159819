// The layout screen's server synchronisation and notification handlers: a server's camera list
// brought into its group, the server's name, a camera's information, a touch on the progress
// overlay and a view's fisheye dewarping.
#include "LayoutViewController.h"

namespace livelayoutscreen {

void LayoutViewController::cameraNodeInfoCollectDidComplete(const platform::Notification& /*notification*/) {}

void LayoutViewController::handleServerConnectionWithDeviceID(const std::string& /*deviceID*/, std::int64_t /*status*/) {}

void LayoutViewController::serverNameCollectDidComplete(const platform::Notification& /*notification*/) {}

void LayoutViewController::cameraInfoCollectCollectDidComplete(const platform::Notification& /*notification*/) {}

void LayoutViewController::progressOverlayDidTouch(const platform::Notification& /*notification*/) {}

void LayoutViewController::fisheyeDewrapTypeUpdated(const platform::Notification& /*notification*/) {}

}  // namespace livelayoutscreen
