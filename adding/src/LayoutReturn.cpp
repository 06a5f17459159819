#include "LayoutReturn.h"

#include "LayoutViewController.h"

#include "platform/ui/NavigationController.h"

namespace adding {

void highlightOnLayoutScreens(platform::ui::NavigationController* navigation, const std::vector<std::string>& deviceIDs) {
    if (deviceIDs.empty() || navigation == nullptr) {
        return;
    }
    const auto& stack = navigation->viewControllers();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        if (auto* layout = dynamic_cast<livelayoutscreen::LayoutViewController*>(it->get())) {
            layout->highlightDeviceIDs = deviceIDs;
            layout->bShouldSwitchToHighlightDevices = true;
        }
    }
}

void returnToLayoutScreens(platform::ui::NavigationController* navigation, const std::vector<std::string>& deviceIDs) {
    highlightOnLayoutScreens(navigation, deviceIDs);
    if (navigation == nullptr) {
        return;
    }
    for (const auto& controller : navigation->viewControllers()) {
        if (dynamic_cast<livelayoutscreen::LayoutViewController*>(controller.get()) != nullptr) {
            navigation->popToViewController(controller.get(), true);
            return;
        }
    }
}

}  // namespace adding
