#include "ProgramEntry.h"

#include <csignal>

namespace appshell {

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void registerScreens() {}

}  // namespace appshell
