#include "SIPLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

SIPLogSink& currentSink() {
    static SIPLogSink sink;
    return sink;
}

}  // namespace

void SIPLog(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string line(text);
    line += "\r\n";
    std::lock_guard lock(sinkMutex());
    if (currentSink()) {
        currentSink()(line);
    } else {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
}

void SIPLog_SetSink(SIPLogSink sink) {
    std::lock_guard lock(sinkMutex());
    currentSink() = std::move(sink);
}
