// The playback screens' console: one line per event or refused input, on the process's one log
// under the tag "playback".
#pragma once

#include "ConsoleLog.h"

namespace playback {

const devices::ConsoleLog& console();

}  // namespace playback
