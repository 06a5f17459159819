// The screens and look-ups of the modules above the application delegate. They link the
// delegate's library, so their registration is part of the program alone.
#include "CameraInfo.h"
#include "DeviceFactsInstaller.h"
#include "LayoutViewController.h"
#include "LoginViewController.h"
#include "PTZController.h"
#include "ProgramEntry.h"
#include "AppDelegate.h"
#include "TechSupportViewController.h"

#include <memory>

namespace appshell {

void registerScreens() {
    AppDelegate::setLayoutScreenFactory(
        [](const QString& nibName) { return std::make_shared<livelayoutscreen::LayoutViewController>(nibName); });
    AppDelegate::setSignInScreenFactory([] { return std::make_shared<appsignin::LoginViewController>(); });
    AppDelegate::setTechSupportScreenFactory([] { return std::make_shared<appsupport::TechSupportViewController>(); });
    // The streaming views start from a device ID; the PTZ test reads the channel's camera record.
    live::installDeviceFacts([](const std::string& deviceID, const std::string& mac, int deviceType) {
        const auto camera = devices::CameraInfo::cameraInfoOfDeviceID(deviceID, mac);
        return camera != nullptr && liveptz::PTZController::isSupportPTZ(*camera, deviceType);
    });
}

}  // namespace appshell
