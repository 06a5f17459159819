#include "platform/Log.h"

#include "TidewellLog.h"
#include "platform/Config.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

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

// The toolkit's messages (its own and the modules' qDebug/qWarning) as lines of the one log, in
// the toolkit's usual form ("category: text"), so that the level setting covers them too.
void writeQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const QByteArray line = qFormatLogMessage(type, context, text).toUtf8();
    TidewellLog_Print("qt", qtMessageLevel(type), "%s", line.constData());
}

}  // namespace

int qtMessageLevel(QtMsgType type) {
    switch (type) {
    case QtFatalMsg:
    case QtCriticalMsg:
        return QNTR::Log::kError;
    case QtWarningMsg:
        // Something looks wrong, which is not yet a failure: the toolkit warns of fallbacks it
        // takes by itself.
        return QNTR::Log::kNotice;
    case QtInfoMsg:
        return QNTR::Log::kEvent;
    case QtDebugMsg:
        break;
    }
    return QNTR::Log::kInfo;
}

int startLogging(const Config& config) {
    int level = QNTR::Log::kInfo;
    const auto value = config.string(Config::kLogLevel);
    const auto named = value ? QNTR::Log::levelNamed(*value) : std::nullopt;
    if (named)
        level = *named;
    TidewellLog_SetLevel(level);
    TidewellLog_SetHook(&writeLine);
    qInstallMessageHandler(&writeQtMessage);
    if (value && !named)
        TidewellLog_Print("config", QNTR::Log::kError,
                          "log_level \"%s\" names no level (off, error, notice, event, info); the log stays at info",
                          value->c_str());
    return level;
}

}  // namespace platform
