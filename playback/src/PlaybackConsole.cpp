#include "PlaybackConsole.h"

namespace playback {

devices::LogSink& console() {
    static devices::LogSink sink(stderr);
    return sink;
}

}  // namespace playback
