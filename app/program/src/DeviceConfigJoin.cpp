/*
 * Builds the maker that turns a device ID into a configuration screen and hands that screen a
 * callback for marking layouts.
 */
#include "DeviceConfigJoin.h"

#include "DeviceConfigViewController.h"
#include "LayoutViewController.h"

#include <memory>

namespace appshell {

DeviceConfigFactory deviceConfigFactory() {
    return [](const std::string& deviceID) {
        adding::DeviceConfigServices services;
        // Screens of other types fail the cast and are left alone.
        services.markLayoutForReload = [](platform::ui::ViewController& screen) {
            if (auto* layout = dynamic_cast<livelayoutscreen::LayoutViewController*>(&screen))
                layout->forceReloadLayout = true;
        };
        return adding::makeDeviceConfigViewController(deviceID, std::move(services));
    };
}

}  // namespace appshell
