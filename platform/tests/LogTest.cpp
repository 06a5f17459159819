/*
 * Starts the program's log from a series of configurations and compares, character for character,
 * what then reaches standard error. Each table case puts a log_level value into a Config, passes
 * it to startLogging, writes messages of different levels and checks which came through. The log's
 * hook and level, and the toolkit's message handler, outlast a case, so the cases put them back
 * before the next one starts.
 */
#include "platform/Log.h"

#include "TidewellLog.h"
#include "platform/Config.h"

#include <gtest/gtest.h>

#include <QDebug>
#include <QLoggingCategory>

#include <climits>
#include <optional>
#include <string>

namespace {

// What the program writes to standard error after starting its log from `config`: a line of
// every level from each of two tags, the library's and a module's.
std::string writtenWith(const platform::Config& config, int* level) {
    ::testing::internal::CaptureStderr();
    *level = platform::startLogging(config);
    // The levels run from the most severe (2) to the least (5), so a stricter setting cuts the
    // expected text short at its end: notice keeps the first four of the eight lines.
    for (const int l : {QNTR::Log::kError, QNTR::Log::kNotice, QNTR::Log::kEvent, QNTR::Log::kInfo}) {
        TDWL_LOG(l, "TDWL2: level %d", l);
        TidewellLog_Print("media", l, "FrameManager: level %d", l);
    }
    // This also ends the capture, which must happen before the next case begins its own.
    const std::string written = ::testing::internal::GetCapturedStderr();
    TidewellLog_SetHook(nullptr);
    TidewellLog_SetLevel(INT_MAX);
    return written;
}

TEST(ProgramLog, TheConfiguredLevelSaysWhatReachesStandardError) {
    struct Case {
        const char* name;
        // nullopt leaves the setting out of the config altogether. That differs from an empty
        // string, which is reported as naming no level.
        std::optional<std::string> value;
        int level;
        std::string written;
    };
    const std::string all =
        "TDWL2: level 2\nFrameManager: level 2\nTDWL2: level 3\nFrameManager: level 3\n"
        "TDWL2: level 4\nFrameManager: level 4\nTDWL2: level 5\nFrameManager: level 5\n";
    // "Notice" with a capital is accepted like "notice". A value that names no level adds one
    // complaint ahead of the usual lines, and the level returned is still info.
    const Case cases[] = {
        {"missing: everything, as before the setting", std::nullopt, QNTR::Log::kInfo, all},
        {"info", "info", QNTR::Log::kInfo, all},
        {"notice", "Notice", QNTR::Log::kNotice,
         "TDWL2: level 2\nFrameManager: level 2\nTDWL2: level 3\nFrameManager: level 3\n"},
        {"error", "error", QNTR::Log::kError, "TDWL2: level 2\nFrameManager: level 2\n"},
        {"off", "off", QNTR::Log::kOff, ""},
        {"no level: said, and the default kept", "loud", QNTR::Log::kInfo,
         "log_level \"loud\" names no level (off, error, notice, event, info); the log stays at info\n" + all},
        {"empty: no level", "", QNTR::Log::kInfo,
         "log_level \"\" names no level (off, error, notice, event, info); the log stays at info\n" + all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Config config;
        if (c.value)
            config.set(platform::Config::kLogLevel, *c.value);
        int level = 0;
        // This call comes first because it fills in the level that the next check reads.
        EXPECT_EQ(writtenWith(config, &level), c.written);
        EXPECT_EQ(level, c.level);
    }
}

// The toolkit's messages, ours (qDebug, qWarning in the screens) and its own (a category's),
// reach standard error only through the log, each at the level of its kind: a warning is a
// notice, a critical message a failure.
TEST(ProgramLog, TheToolkitsMessagesGoThroughTheLogAtTheirLevel) {
    struct Case {
        const char* level;
        std::string written;
    };
    // Each stricter level drops lines from the front: debug passes at info only, info needs event
    // or looser, and critical goes only with off.
    const Case cases[] = {
        {"info", "debug line\ninfo line\nwarning line\nqt.test: category warning\ncritical line\n"},
        {"event", "info line\nwarning line\nqt.test: category warning\ncritical line\n"},
        {"notice", "warning line\nqt.test: category warning\ncritical line\n"},
        {"error", "critical line\n"},
        {"off", ""},
    };
    const QLoggingCategory category("qt.test");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        platform::Config config;
        config.set(platform::Config::kLogLevel, c.level);
        ::testing::internal::CaptureStderr();
        platform::startLogging(config);
        qDebug("debug line");
        qInfo("info line");
        qWarning("warning line");
        qCWarning(category, "category warning");
        qCritical("critical line");
        // nullptr gives Qt its default handler back, so later tests do not write through this log.
        qInstallMessageHandler(nullptr);
        TidewellLog_SetHook(nullptr);
        TidewellLog_SetLevel(INT_MAX);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.written);
    }
}

}  // namespace
