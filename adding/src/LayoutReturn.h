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

// The return to the layout: the hand-over above, then one animated pop to the lowest layout
// screen on the stack, which is where popping to each of them from the top down ends, without a
// second transition starting while the first runs.
void returnToLayoutScreens(platform::ui::NavigationController* navigation, const std::vector<std::string>& deviceIDs);

}  // namespace adding
