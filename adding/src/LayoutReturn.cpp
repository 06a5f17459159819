/*
 * Stores layout tiles for a newly added device and walks the navigation stack to tell the layout
 * screens about it. The stack is searched by dynamic_cast to the LayoutScreen role, so other
 * controllers on it are passed over. The return runs the highlighting first and pops afterwards,
 * while a failed tile save is logged and stops neither.
 */
#include "LayoutReturn.h"

#include "AddingLog.h"
#include "CameraInfo.h"
#include "LayoutSettingManager.h"
#include "ParameterParser.h"
#include "ScreenRoles.h"
#include "ViewCellSetting.h"

#include "platform/ui/NavigationController.h"

#include <algorithm>

namespace adding {

void highlightOnLayoutScreens(platform::ui::NavigationController* navigation,
                              const std::vector<std::string>& deviceIDs) {
    if (deviceIDs.empty() || navigation == nullptr) {
        return;
    }
    const auto& stack = navigation->viewControllers();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (auto* layout = dynamic_cast<appshell::LayoutScreen*>(it->get())) {
            layout->highlightAddedDevices(deviceIDs);
        }
    }
}

void addTilesOfDevice(const std::string& deviceID, const devices::CameraInfo& camera, const std::string& who) {
    // The clamp keeps a video server with NCh 0 at one tile and caps a larger count at
    // kMaxChannels; a record with IsVideoServer 0 gets one tile whatever its NCh says.
    const std::int64_t channels =
        camera.IsVideoServer != 0 ? std::clamp<std::int64_t>(camera.NCh, 1, devices::ParameterLimits::kMaxChannels) : 1;
    std::vector<livelayout::Tile> tiles;
    for (std::int64_t channel = 1; channel <= channels; ++channel) {
        auto tile = std::make_shared<livelayout::ViewCellSetting>();
        tile->deviceID = deviceID;
        tile->MAC = camera.MAC;
        tile->channel = channel;
        tile->preferedStreamIndex = camera.streamWithSmallestResolutionOfChannel(channel);
        tiles.push_back(std::move(tile));
    }
    const auto status = livelayout::LayoutSettingManager::addViewCellSettings(tiles, "SingleCameraGroup");
    if (status != livelayout::LayoutStatus::Ok) {
        addingLog(who + ": tiles of " + deviceID + " not saved: " + livelayout::toString(status));
    }
}

void returnToLayoutScreens(platform::ui::NavigationController* navigation, const std::vector<std::string>& deviceIDs) {
    highlightOnLayoutScreens(navigation, deviceIDs);
    if (navigation == nullptr) {
        return;
    }
    // This walk starts at the bottom of the stack, so the first match is the lowest layout screen.
    // It returns straight after the pop, since the pop may change the stack being walked.
    for (const auto& controller : navigation->viewControllers()) {
        if (dynamic_cast<appshell::LayoutScreen*>(controller.get()) != nullptr) {
            navigation->popToViewController(controller.get(), true);
            return;
        }
    }
}

}  // namespace adding
