#include "FFmpegLog.h"

#include "TidewellLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// FFmpeg writes a line in parts (a prefix naming the codec context, then the text, sometimes in
// several calls) and from any of its threads: each thread assembles its own line and logs it when
// the line ends. Its level is the most serious of its parts.
struct PendingLine {
    std::string text;
    int level = 0;
    int printPrefix = 1;  // av_log_format_line2's: whether the next part starts a line
};

thread_local PendingLine t_line;

// A line that never ends is still logged once it is this long.
constexpr std::size_t kMaxLine = 4096;

void deliver(PendingLine& line) {
    while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r')) {
        line.text.pop_back();
    }
    // The text may quote what the stream carried: nothing in it may steer the terminal.
    for (char& c : line.text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) {
            c = '?';
        }
    }
    if (!line.text.empty()) {
        TidewellLog_Print("ffmpeg", line.level, "%s", line.text.c_str());
    }
    line.text.clear();
    line.level = 0;
}

void logMessage(void* context, int flaggedLevel, const char* format, va_list args) {
    const int avLevel = flaggedLevel < 0 ? flaggedLevel : flaggedLevel & 0xff;  // without a colour
    const int level = ffmpegMessageLevel(avLevel);
    if (level == 0 || avLevel > av_log_get_level() || format == nullptr) {
        return;
    }
    PendingLine& line = t_line;
    if (line.text.empty() && level > TidewellLog_Level()) {
        // Nothing would be written: only where the next line starts is kept.
        const std::size_t length = std::strlen(format);
        line.printPrefix = length > 0 && format[length - 1] == '\n';
        return;
    }
    char part[1024];
    va_list copy;
    va_copy(copy, args);
    const int length = av_log_format_line2(context, avLevel, format, copy, part, sizeof part, &line.printPrefix);
    va_end(copy);
    if (length < 0) {
        return;
    }
    line.text += part;  // a longer part was cut at the buffer's end
    line.level = line.level == 0 ? level : std::min(line.level, level);
    if (line.printPrefix != 0 || line.text.size() >= kMaxLine) {
        deliver(line);
    }
}

}  // namespace

void RouteFFmpegLog() {
    av_log_set_level(AV_LOG_VERBOSE);
    av_log_set_callback(&logMessage);
}

int ffmpegMessageLevel(int avLevel) {
    if (avLevel <= AV_LOG_QUIET) {
        return 0;
    }
    if (avLevel <= AV_LOG_ERROR) {
        return QNTR::Log::kError;
    }
    if (avLevel <= AV_LOG_WARNING) {
        return QNTR::Log::kNotice;
    }
    if (avLevel <= AV_LOG_INFO) {
        return QNTR::Log::kEvent;
    }
    if (avLevel <= AV_LOG_VERBOSE) {
        return QNTR::Log::kInfo;
    }
    return 0;
}
