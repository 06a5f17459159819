/*
 * Prepares the process around the event loop: broken pipes, command line options and requests
 * arriving on stdin. Parsing is all or nothing, as the first bad option discards the values read
 * before it. A request passes from a notifier through a buffer that joins partial lines to a JSON
 * file. The application object must exist before requests are set up, since it is the notifier's
 * parent.
 */
#include "ProgramEntry.h"

#include "platform/ui/ViewDescription.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <cmath>
#include <memory>
#include <string>
#include <unistd.h>

namespace appshell {

// Writing to a pipe or socket whose reader has gone then fails with EPIPE instead of ending the
// process.
void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

std::optional<RunOptions> parseRunOptions(const QStringList& arguments) {
    RunOptions options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        if (i + 1 >= arguments.size())
            return std::nullopt;
        const QString& value = arguments[++i];
        if (option == QLatin1String("--seconds")) {
            bool ok = false;
            options.seconds = value.toDouble(&ok);
            if (!ok || !std::isfinite(options.seconds) || options.seconds <= 0 || options.seconds > 86400)
                return std::nullopt;
        } else if (option == QLatin1String("--views-file")) {
            if (value.isEmpty())
                return std::nullopt;
            options.viewsFile = value;
        } else if (option == QLatin1String("--screenshot")) {
            if (value.isEmpty())
                return std::nullopt;
            options.screenshot = value;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

void answerViewRequests(std::function<QWidget*()> window, const QString& path) {
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
    // Keeps an unfinished line between activations: "vie" waits here until "ws\n" completes it.
    auto pending = std::make_shared<std::string>();
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [=] {
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            // At end of input stdin stays readable, so an enabled notifier would fire without
            // pause.
            notifier->setEnabled(false);  // stdin ended: nobody asks any more
            return;
        }
        pending->append(chunk, static_cast<std::size_t>(got));
        if (pending->size() > 4096)
            pending->clear();  // not lines of ours
        for (std::size_t end = pending->find('\n'); end != std::string::npos; end = pending->find('\n')) {
            const std::string line = pending->substr(0, end);
            pending->erase(0, end + 1);
            QWidget* shown = window();
            if (line != "views" || shown == nullptr)
                continue;
            // QSaveFile writes to a temporary file and commit() renames it, so a reader of path
            // never meets half a description.
            QSaveFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(QJsonDocument(platform::ui::describeViews(*shown)).toJson(QJsonDocument::Compact));
                file.commit();
            }
        }
    });
}

}  // namespace appshell
