#include "PTZController.h"

#include "CameraInfo.h"
#include "ViewCellSetting.h"

namespace liveptz {

bool PTZController::isSupportPTZ(const devices::CameraInfo& camera, std::int64_t deviceType) {
    if ((camera.PTZCap & 0x80) == 0)
        return (camera.PTZCap & (0x4 | 0x8)) != 0;
    if (deviceType == kDeviceTypeServer)
        return (camera.PTZCap & 0x8000) != 0;
    if (deviceType == kDeviceTypeCamera)
        return camera.IsPTZ != 0;
    return false;
}

bool PTZController::isSupportZoom(const devices::CameraInfo& camera) { return (camera.PTZCap & 0x10) != 0; }

void PTZController::actionLeftToCamera(const devices::CameraInfo&, const livelayout::ViewCellSetting&, Failure) {}
void PTZController::actionRightToCamera(const devices::CameraInfo&, const livelayout::ViewCellSetting&, Failure) {}
void PTZController::actionUpToCamera(const devices::CameraInfo&, const livelayout::ViewCellSetting&, Failure) {}
void PTZController::actionDownToCamera(const devices::CameraInfo&, const livelayout::ViewCellSetting&, Failure) {}
void PTZController::actionHomeToCamera(const devices::CameraInfo&, const livelayout::ViewCellSetting&, Failure) {}
void PTZController::actionZoomInToCamera(const devices::CameraInfo&, const livelayout::ViewCellSetting&, Failure) {}
void PTZController::actionZoomOutToCamera(const devices::CameraInfo&, const livelayout::ViewCellSetting&, Failure) {}
void PTZController::actionPresetToCamera(const devices::CameraInfo&, const std::string&,
                                         const livelayout::ViewCellSetting&, Failure) {}
void PTZController::sendPTZcommand(const std::string&, const devices::CameraInfo&, const livelayout::ViewCellSetting&,
                                   Failure) {}
void PTZController::sendPTZcommand(const std::string&, const devices::CameraInfo&, const livelayout::ViewCellSetting&,
                                   std::int64_t, Failure) {}
std::string PTZController::cgiRequest(const std::string&, std::int64_t, bool, std::int64_t) { return {}; }
std::string PTZController::cameraIDQuery(std::int64_t) { return {}; }
std::optional<std::int64_t> PTZController::cameraIDFromAnswer(const std::string&) { return 0; }
std::string PTZController::permissionForModel(const std::optional<std::string>&) { return "viewer"; }
bool PTZController::answerSaysUnauthorized(const std::string&) { return false; }

}  // namespace liveptz
