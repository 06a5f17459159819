// What the program entry does before the event loop runs.
#pragma once

#include <QString>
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
};
// The command line (program name first); nothing for an unknown option or a bad value.
std::optional<RunOptions> parseRunOptions(const QStringList& arguments);

}  // namespace appshell
