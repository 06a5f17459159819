/*
 * Creates the log on the first call and returns that same object from then on; C++ guarantees a
 * single initialisation even when threads race.
 */
#include "PlaybackConsole.h"

namespace playback {

const devices::ConsoleLog& console() {
    static const devices::ConsoleLog log("playback");
    return log;
}

}  // namespace playback
