// Linked into every test program: when TIDEWELL_HANG_REPORT_SECONDS is set (CTest sets it a little
// below the test's time-out), a watchdog thread waits that long and, if the program is still
// running, prints the stack of every thread to stderr through gdb before CTest kills it. A test
// that hangs on a loaded machine then leaves the place where it hung in the log, instead of a
// bare "Timeout". Without the variable (test discovery, a program run by hand) nothing starts.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace {

void printStacks(long seconds) {
    std::fprintf(stderr, "\n==== still running after %ld s: the stacks of every thread follow ====\n", seconds);
    std::fflush(stderr);
    const std::string pid = std::to_string(::getpid());
    // gdb's output goes to our stderr, which CTest keeps.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    char gdb[] = "gdb";
    char batch[] = "-batch";
    char nx[] = "-nx";
    char p[] = "-p";
    char ex[] = "-ex";
    char shortFrames[] = "set print frame-arguments none";
    char ex2[] = "-ex";
    char backtraces[] = "thread apply all bt 40";
    std::string pidText = pid;
    char* argv[] = {gdb, batch, nx, p, pidText.data(), ex, shortFrames, ex2, backtraces, nullptr};
    pid_t child = -1;
    if (posix_spawnp(&child, "gdb", &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
    } else {
        std::fprintf(stderr, "==== gdb could not be started; no stacks ====\n");
    }
    posix_spawn_file_actions_destroy(&actions);
    std::fprintf(stderr, "==== end of the stacks ====\n");
    std::fflush(stderr);
}

struct HangReport {
    HangReport() {
        const char* text = std::getenv("TIDEWELL_HANG_REPORT_SECONDS");
        if (text == nullptr)
            return;
        char* end = nullptr;
        const long seconds = std::strtol(text, &end, 10);
        if (end == text || seconds <= 0)
            return;
        // Lets gdb attach to this process where the kernel restricts tracing to ancestors.
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        std::thread([seconds] {
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            printStacks(seconds);
        }).detach();
    }
};

const HangReport report;

}  // namespace
