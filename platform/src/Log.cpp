#include "platform/Log.h"

#include "TidewellLog.h"
#include "platform/Config.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace platform {

namespace {

// The text alone: the tag and the level stay out of the line, which names its module itself.
std::string logText(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::mutex& writeMutex() {
    static std::mutex mutex;
    return mutex;
}

void writeLine(const char* /*tag*/, int /*level*/, const char* format, va_list args) {
    std::string line = logText(format, args);
    line += '\n';
    // One write per line, so lines of two threads never interleave.
    std::lock_guard lock(writeMutex());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

int startLogging(const Config& config) {
    int level = QNTR::Log::kInfo;
    const auto value = config.string(Config::kLogLevel);
    const auto named = value ? QNTR::Log::levelNamed(*value) : std::nullopt;
    if (named)
        level = *named;
    TidewellLog_SetLevel(level);
    TidewellLog_SetHook(&writeLine);
    if (value && !named)
        TidewellLog_Print("config", QNTR::Log::kError,
                          "log_level \"%s\" names no level (off, error, notice, event, info); the log stays at info",
                          value->c_str());
    return level;
}

}  // namespace platform
