// The crash reporter as the application starts it: an interface, with an implementation that
// writes what it is told to a log sink (the process's one log by default: its start as info, a
// report as a failure) and, once started, the reason of a std::terminate to that log as a failure
// before the process ends.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace platform {

class CrashReporter {
public:
    virtual ~CrashReporter() = default;
    // Starts reporting; later calls do nothing. True when running.
    virtual bool start() = 0;
    virtual bool isStarted() const = 0;
    // A handled failure worth reporting (name and reason, never a secret).
    virtual void reportException(const std::string& name, const std::string& reason) = 0;
};

class LoggingCrashReporter : public CrashReporter {
public:
    // Lines go to `sink`; to the process's one log when empty.
    explicit LoggingCrashReporter(std::function<void(const std::string&)> sink = {});

    bool start() override;
    bool isStarted() const override;
    void reportException(const std::string& name, const std::string& reason) override;

private:
    void write(int level, const std::string& line);

    mutable std::mutex mutex_;
    std::function<void(const std::string&)> sink_;
    bool started_ = false;
};

}  // namespace platform
