// What the program entry does before the event loop runs.
#pragma once

namespace appshell {

// SIGPIPE is ignored from here on, in every thread.
void ignoreBrokenPipes();

// Registers the screens of the modules above the delegate (sign-in, technical support) with
// it. The modules that provide them add their registration here.
void registerScreens();

}  // namespace appshell
