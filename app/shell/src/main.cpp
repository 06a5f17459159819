// The program entry: ignores SIGPIPE for the whole process (a write to a closed socket then fails
// with an error instead of ending the process), registers the screens of the other modules,
// launches the application delegate and runs the event loop.
#include "AppDelegate.h"
#include "ProgramEntry.h"

#include <QApplication>

int main(int argc, char** argv) {
    appshell::ignoreBrokenPipes();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvisto"));
    appshell::registerScreens();
    appshell::AppDelegate delegate;
    delegate.didFinishLaunching();
    return QApplication::exec();
}
