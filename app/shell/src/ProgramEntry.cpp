/*
 * Prepares the process at start: makes broken pipes harmless and turns option-value pairs into run
 * options, rejecting the whole line on the first bad pair.
 */
#include "ProgramEntry.h"

#include <csignal>
#include <cmath>

namespace appshell {

// Writing to a closed pipe or socket then fails with EPIPE instead of ending the process.
void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

std::optional<RunOptions> parseRunOptions(const QStringList& arguments) {
    RunOptions options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        if (i + 1 >= arguments.size())
            return std::nullopt;
        // Consumes the value too, so a repeated option overwrites the earlier one.
        const QString& value = arguments[++i];
        if (option == QLatin1String("--seconds")) {
            bool ok = false;
            options.seconds = value.toDouble(&ok);
            if (!ok || !std::isfinite(options.seconds) || options.seconds <= 0 || options.seconds > 86400)
                return std::nullopt;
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

}  // namespace appshell
