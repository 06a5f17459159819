// The program's end of the one log (TidewellLog.h): every module, the streaming library included,
// logs through that interface; the program calls startLogging once at launch, which sets the
// level from the configuration and writes each line that passes it to standard error.
#pragma once

namespace platform {

class Config;

// Reads Config::kLogLevel ("info" when missing; a value naming no level is logged and the
// default kept), sets the level and installs the standard-error writer. Returns the level set.
int startLogging(const Config& config);

}  // namespace platform
