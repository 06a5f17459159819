// The single-camera screen's settings popover in the program: the screen makes its popover
// content through its services, since its module cannot reach the adding module; the program,
// which links both, hands it the stream and digital-output popover, speaking the screen's own
// delegate and data-source interfaces.
//
// Main thread only, like the screens they join.
#pragma once

#include "SingleView.h"

namespace appshell {

// Fills the settings popover's factory of `services`.
void joinSingleViewSettings(livesingle::SingleViewServices& services);

}  // namespace appshell
