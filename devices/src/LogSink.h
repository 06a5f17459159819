// A replaceable destination for console lines: a function set by the application's logger or a
// test, else a standard stream. Safe from any thread; the function runs under the sink's lock.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace devices {

class LogSink {
public:
    explicit LogSink(std::FILE* fallback) : fallback_(fallback) {}

    // An empty function restores the standard stream.
    void set(std::function<void(const std::string&)> sink) {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
    }

    void write(const std::string& line) {
        std::lock_guard lock(mutex_);
        if (sink_) {
            sink_(line);
            return;
        }
        std::fprintf(fallback_, "%s\n", line.c_str());
        std::fflush(fallback_);
    }

private:
    std::FILE* fallback_;
    std::mutex mutex_;
    std::function<void(const std::string&)> sink_;
};

}  // namespace devices
