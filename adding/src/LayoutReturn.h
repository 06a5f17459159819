// How an add screen hands the devices it added to the layout screens below it: every layout
// screen on the navigation stack, from the top down, highlights them and switches to them on
// its next appearance. Nothing happens without an added device or a navigation stack.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

namespace platform::ui {
class NavigationController;
}

namespace adding {

void highlightOnLayoutScreens(platform::ui::NavigationController* navigation, const std::vector<std::string>& deviceIDs);

}  // namespace adding
