// The device configuration screen in the program: the layout, single-camera and playback screens
// open it through the shell's registered maker, since their modules cannot reach the adding
// module; the program, which links them all, registers this one. Leaving a server's screen tells
// every layout screen beneath it to reload its group when it shows again.
//
// Main thread only, like the screens they join.
#pragma once

#include "AppDelegate.h"

namespace appshell {

DeviceConfigFactory deviceConfigFactory();

}  // namespace appshell
