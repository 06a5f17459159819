// The single-camera screen's playback in the program. The screen opens its playback date search
// and playback screen through the factories of its services, since its module cannot reach the
// playback module; the program, which links both, hands it these: the real date picker and the
// real playback screen, which goes back to the single-camera screen and from there to the layout.
//
// Main thread only, like the screens they join.
#pragma once

#include "SingleView.h"

#include "platform/ui/ViewController.h"

#include <functional>

namespace appshell {

// Fills the two playback factories of `services`; `playTick` is the shutter click of the playback
// screen's snapshots (empty: silent).
void joinSingleViewPlayback(livesingle::SingleViewServices& services, std::function<void()> playTick = {});

// Whether `controller` is the playback module's screen (for the application delegate's
// transitions).
bool isModulePlaybackScreen(const platform::ui::ViewController* controller);

}  // namespace appshell
