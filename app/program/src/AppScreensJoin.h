// The application's own screens in the program: the about screen (with its sign-out question)
// and, in debug-settings builds, the debug settings screen. Their module is a screen module like
// the others, so the delegate cannot make them; the program, which links both, registers them
// with the delegate, standing on that delegate's services.
//
// Main thread only, like the screens it registers.
#pragma once

namespace appshell {

// Loads the screens' texts (after the widgets' own) and registers both factories with the
// delegate. Before launch, so that the texts are there when the theme is applied and the first
// screen shows.
void registerAppScreens();

}  // namespace appshell
