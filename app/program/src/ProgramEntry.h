// What the program entry does before the event loop runs.
#pragma once

#include <QString>

#include <functional>

class QWidget;
#include <QStringList>

#include <optional>

namespace appshell {

// SIGPIPE is ignored from here on, in every thread.
void ignoreBrokenPipes();

// Registers the screens of the modules above the delegate (sign-in, technical support) with
// it. The modules that provide them add their registration here.
void registerScreens();

struct RunOptions {
    double seconds = 0;  // 0: until the window closes
    QString screenshot;
    QString viewsFile;  // where a "views" line on stdin writes what the window shows
};
// The command line (program name first); nothing for an unknown option or a bad value.
std::optional<RunOptions> parseRunOptions(const QStringList& arguments);

// Reads lines from stdin until it ends; each line "views" writes the description of what
// `window()` shows (platform::ui::describeViews, as JSON) to `path`, whole or not at all. A test
// that drives the real program with real input asks for it beside each screen it grabs.
void answerViewRequests(std::function<QWidget*()> window, const QString& path);

}  // namespace appshell
