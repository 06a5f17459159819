// For the benchmarks that draw: without an X display the program runs itself again under
// cmake/with-xvfb.sh (a private Xvfb). Call first thing in main(); it returns only when a display
// is there (or 1 from main's point of view when the wrapper could not be run). And the event
// loop they measure the program in.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace benchsupport {

// 0 when DISPLAY is set; otherwise it replaces the process, or gives 1 when it cannot.
inline int runOnADisplay(int argc, char** argv, const char* program, const char* wrapper) {
    if (std::getenv("DISPLAY") != nullptr && *std::getenv("DISPLAY") != '\0') {
        return 0;
    }
    std::vector<char*> args{const_cast<char*>(wrapper)};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    std::fprintf(stderr, "%s: no DISPLAY, running on a private Xvfb display\n", program);
    execv(wrapper, args.data());
    std::fprintf(stderr, "%s: cannot run %s\n", program, wrapper);
    std::perror(program);
    return 1;
}

// The program's own event loop until then: it sleeps until something is due, as the
// application's does (a loop that polls every millisecond would be measured instead).
inline void pump(std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(left, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace benchsupport
