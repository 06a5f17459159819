// Captures what the process logs through the one log (TidewellLog.h) while it lives: it installs
// itself as the hook, lets every level pass, and puts the previous hook and level back when it
// ends. Captures nest: each one alive sees every line (end them in the reverse order of their
// start). Safe from any thread.
#pragma once

#include "TidewellLog.h"

#include <climits>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

class LogCapture {
public:
    struct Line {
        std::string tag;
        int level = 0;
        std::string text;
    };

    LogCapture() : LogCapture({}, {}) {}
    // Also hands each line under one of `tags` to `onLine` as it is logged (on the logging thread,
    // under the capture's lock: onLine must not log), for a test that checks every line as it
    // comes or collects lines across tests.
    LogCapture(std::vector<std::string> tags, std::function<void(const std::string&)> onLine)
        : tags_(std::move(tags)), onLine_(std::move(onLine)) {
        std::lock_guard lock(mutex());
        previousCapture_ = current();
        current() = this;
        previousHook_ = TidewellLog_SetHook(&LogCapture::hook);
        previousLevel_ = TidewellLog_SetLevel(INT_MAX);
    }
    ~LogCapture() {
        std::lock_guard lock(mutex());
        TidewellLog_SetLevel(previousLevel_);
        TidewellLog_SetHook(previousHook_);
        current() = previousCapture_;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> all() const {
        std::lock_guard lock(mutex());
        return lines_;
    }
    // The texts of every line, or of the lines under one tag.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex());
        std::vector<std::string> texts;
        for (const Line& line : lines_)
            texts.push_back(line.text);
        return texts;
    }
    std::vector<std::string> lines(std::string_view tag) const {
        std::lock_guard lock(mutex());
        std::vector<std::string> texts;
        for (const Line& line : lines_)
            if (line.tag == tag)
                texts.push_back(line.text);
        return texts;
    }
    // The texts of the lines at `level` or graver (QNTR::Log::kError gives the failures alone).
    std::vector<std::string> linesUpTo(int level) const {
        std::lock_guard lock(mutex());
        std::vector<std::string> texts;
        for (const Line& line : lines_)
            if (line.level <= level)
                texts.push_back(line.text);
        return texts;
    }
    // Every text, each ended by a line feed, as the program writes them to standard error.
    std::string text() const {
        std::lock_guard lock(mutex());
        std::string joined;
        for (const Line& line : lines_)
            joined += line.text + '\n';
        return joined;
    }
    void clear() {
        std::lock_guard lock(mutex());
        lines_.clear();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void hook(const char* tag, int level, const char* format, va_list args) {
        va_list copy;
        va_copy(copy, args);
        const int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        std::string text(length > 0 ? static_cast<std::size_t>(length) : 0u, '\0');
        if (length > 0)
            std::vsnprintf(text.data(), text.size() + 1, format, args);
        std::lock_guard lock(mutex());
        for (LogCapture* capture = current(); capture != nullptr; capture = capture->previousCapture_) {
            capture->lines_.push_back({tag, level, text});
            if (capture->onLine_ && capture->follows(tag))
                capture->onLine_(text);
        }
    }

    bool follows(std::string_view tag) const {
        for (const std::string& followed : tags_)
            if (followed == tag)
                return true;
        return false;
    }

    std::vector<std::string> tags_;
    std::function<void(const std::string&)> onLine_;
    TidewellLogHook previousHook_ = nullptr;
    int previousLevel_ = INT_MAX;
    LogCapture* previousCapture_ = nullptr;
    std::vector<Line> lines_;
};

}  // namespace testsupport
