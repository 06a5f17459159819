/*
 * Keeps one lazily built mutex and copies FFmpeg error texts into strings.
 */
#include "CodecSupport.h"

extern "C" {
#include <libavutil/error.h>
}

std::mutex& CodecOpenLock() {
    static std::mutex lock;
    return lock;
}

std::string avErrorString(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // Unknown codes still yield a generic text.
    av_strerror(error, text, sizeof text);
    return text;
}
