#include "platform/CrashReporter.h"

#include <exception>
#include <iostream>

namespace platform {

namespace {

std::terminate_handler gPreviousTerminate = nullptr;

void logTerminate() {
    std::string reason = "no active exception";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            reason = error.what();
        } catch (...) {
            reason = "unknown exception";
        }
    }
    std::cerr << "crash reporter: terminate: " << reason << std::endl;
    if (gPreviousTerminate != nullptr)
        gPreviousTerminate();
    std::abort();
}

}  // namespace

LoggingCrashReporter::LoggingCrashReporter(std::function<void(const std::string&)> sink) : sink_(std::move(sink)) {}

bool LoggingCrashReporter::start() {
    {
        std::lock_guard lock(mutex_);
        if (started_)
            return true;
        started_ = true;
    }
    // One handler per process, however many reporters start.
    static std::once_flag installed;
    std::call_once(installed, [] { gPreviousTerminate = std::set_terminate(&logTerminate); });
    write("crash reporter started");
    return true;
}

bool LoggingCrashReporter::isStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void LoggingCrashReporter::reportException(const std::string& name, const std::string& reason) {
    write("crash reporter: " + name + ": " + reason);
}

void LoggingCrashReporter::write(const std::string& line) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    if (sink)
        sink(line);
    else
        std::cerr << line << std::endl;
}

}  // namespace platform
