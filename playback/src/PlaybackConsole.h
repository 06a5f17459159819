// The playback screens' console: one line per event or refused input, to standard error unless
// the application's logger or a test sets another destination.
#pragma once

#include "LogSink.h"

namespace playback {

devices::LogSink& console();

}  // namespace playback
