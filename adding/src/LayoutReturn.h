// How an add screen hands the devices it added to the layout: their tiles in "SingleCameraGroup",
// and every layout screen on the navigation stack, from the top down, highlighting them and
// switching to them on its next appearance. The layout screens are known by the role the
// application delegate defines (appshell::LayoutScreen), so this module links no layout screen.
// Nothing is handed over without an added device or a navigation stack.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

namespace platform::ui {
class NavigationController;
}
namespace devices {
class CameraInfo;
}

namespace adding {

void highlightOnLayoutScreens(platform::ui::NavigationController* navigation,
                              const std::vector<std::string>& deviceIDs);

// Puts a new device's tiles into "SingleCameraGroup": one per channel of a video-server record
// (its channel count held to the parser's limit), else one on channel 1, each with its channel's
// smallest stream; a tile equal to one there already is not added twice. A save that fails is
// logged with `who`.
void addTilesOfDevice(const std::string& deviceID, const devices::CameraInfo& camera, const std::string& who);

// The return to the layout: the hand-over above, then one animated pop to the lowest layout
// screen on the stack, which is where popping to each of them from the top down ends, without a
// second transition starting while the first runs.
void returnToLayoutScreens(platform::ui::NavigationController* navigation, const std::vector<std::string>& deviceIDs);

}  // namespace adding
