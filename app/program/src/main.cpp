// The program entry: keeps malloc to a few arenas (see platform/MallocArenas.h), ignores SIGPIPE
// for the whole process (a write to a closed socket then fails with an error instead of ending
// the process), registers the screens of the other modules,
// launches the application delegate and runs the event loop.
//
//   orvisto [--seconds N] [--screenshot file.png] [--views-file file.json]
// --seconds ends the application after N seconds (a demo run without a person); --screenshot
// saves the window as it looked at the end; --views-file is where each line "views" on stdin
// writes what the window shows (for tests that drive the program as a person does).
#include "AppDelegate.h"
#include "FFmpegLog.h"
#include "ProgramEntry.h"
#include "TidewellLog.h"
#include "platform/Config.h"
#include "platform/Log.h"
#include "platform/MallocArenas.h"

#include <QApplication>
#include <QTimer>

#include <iostream>

int main(int argc, char** argv) {
    platform::limitMallocArenas();
    appshell::ignoreBrokenPipes();
    // Every module logs through the one log; config.ini's log_level says how much reaches stderr.
    // It starts before the toolkit, whose start-up messages join the log too.
    platform::startLogging(platform::Config::shared());
    // FFmpeg's messages (a damaged stream's decoder complaints) too, from every decoder thread.
    RouteFFmpegLog();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvisto"));
    const auto options = appshell::parseRunOptions(QApplication::arguments());
    if (!options) {
        std::cerr << "usage: orvisto [--seconds N] [--screenshot file.png] [--views-file file.json]" << std::endl;
        return 2;
    }
    appshell::registerScreens();
    appshell::AppDelegate delegate;
    delegate.didFinishLaunching();
    if (!options->viewsFile.isEmpty())
        appshell::answerViewRequests([&delegate] { return delegate.window(); }, options->viewsFile);
    if (options->seconds > 0) {
        QTimer::singleShot(static_cast<int>(options->seconds * 1000), &application, [&] {
            if (!options->screenshot.isEmpty() && delegate.window() != nullptr &&
                !delegate.window()->grab().save(options->screenshot, "PNG"))
                TidewellLog_Print("program", QNTR::Log::kError, "could not save the screenshot %s",
                                  qPrintable(options->screenshot));
            QApplication::quit();
        });
    }
    return QApplication::exec();
}
