// The program's end of the one log (TidewellLog.h): every module, the streaming library included,
// logs through that interface; the program calls startLogging once at launch, which sets the
// level from the configuration and writes each line that passes it to standard error. The
// toolkit's own messages (qDebug, qWarning...) join the same log at a level of their kind.
#pragma once

#include <QtGlobal>

namespace platform {

class Config;

// Reads Config::kLogLevel ("info" when missing; a value naming no level is logged and the
// default kept), sets the level and installs the standard-error writer, and routes the toolkit's
// messages into the log. Returns the level set. Call it before the QApplication is made, so that
// the toolkit's start-up messages are covered too.
int startLogging(const Config& config);

// The log level of a toolkit message: critical and fatal are failures (kError), a warning is a
// notice, info an event and debug info.
int qtMessageLevel(QtMsgType type);

}  // namespace platform
