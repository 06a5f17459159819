/*
 * Turns std::terminate and exceptions reported by callers into log lines. start() hooks the
 * process-wide terminate handler once, while reported lines pass through write() to the instance's
 * sink or, without one, to the log. The terminate path belongs to no instance, so it skips the
 * sinks and prints straight to the log.
 */
#include "platform/CrashReporter.h"

#include "TidewellLog.h"

#include <exception>

namespace platform {

namespace {

std::terminate_handler gPreviousTerminate = nullptr;

void logTerminate() {
    std::string reason = "no active exception";
    if (auto current = std::current_exception()) {
        try {
            // An exception_ptr hides its type; rethrowing lets the catch clauses sort it.
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            reason = error.what();
        } catch (...) {
            reason = "unknown exception";
        }
    }
    TidewellLog_Print("crash", QNTR::Log::kError, "crash reporter: terminate: %s", reason.c_str());
    if (gPreviousTerminate != nullptr)
        gPreviousTerminate();
    // Reached when no earlier handler exists or it returned; a terminate handler must not return.
    std::abort();
}

}  // namespace

LoggingCrashReporter::LoggingCrashReporter(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}

bool LoggingCrashReporter::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_)
            return true;
        // Set under the lock, so of several concurrent calls one goes on; the scope closes before
        // write(), which locks mutex_ itself.
        started_ = true;
    }
    // One handler per process, however many reporters start.
    static std::once_flag installed;
    std::call_once(installed, [] { gPreviousTerminate = std::set_terminate(&logTerminate); });
    write(QNTR::Log::kInfo, "crash reporter started");
    return true;
}

bool LoggingCrashReporter::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void LoggingCrashReporter::reportException(const std::string& name, const std::string& reason) {
    write(QNTR::Log::kError, "crash reporter: " + name + ": " + reason);
}

void LoggingCrashReporter::write(int level, const std::string& line) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(mutex_);
        // Copied so the sink runs unlocked and may call isStarted() without deadlock.
        sink = sink_;
    }
    if (sink)
        sink(line);
    else
        TidewellLog_Print("crash", level, "%s", line.c_str());
}

}  // namespace platform
