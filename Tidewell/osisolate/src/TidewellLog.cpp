/*
 * Filters log messages by one process-wide level and passes the rest to one process-wide hook.
 * Both print functions pack their arguments into a va_list and go through deliver(), which formats
 * nothing itself. Hook and level are atomics, so they can be swapped while other threads log.
 */
#include "TidewellLog.h"

#include <atomic>
#include <cctype>
#include <climits>

namespace {
std::atomic<TidewellLogHook> g_hook{nullptr};
std::atomic<int> g_level{INT_MAX};

void deliver(const char* tag, int level, const char* format, va_list args) {
    if (level > g_level.load(std::memory_order_relaxed)) {
        return;
    }
    // Loaded once, so the pointer tested for null is the one called even if another thread removes
    // the hook in between.
    const TidewellLogHook hook = g_hook.load();
    if (hook == nullptr || format == nullptr) {
        return;
    }
    hook(tag, level, format, args);
}
}  // namespace

TidewellLogHook TidewellLog_SetHook(TidewellLogHook hook) { return g_hook.exchange(hook); }

int TidewellLog_SetLevel(int level) { return g_level.exchange(level); }

int TidewellLog_Level() { return g_level.load(); }

void Tidewell_PrintMessage(int level, const char* /*sourceFile*/, int /*line*/, const char* format, ...) {
    va_list args;
    va_start(args, format);
    deliver("Tidewell", level, format, args);
    va_end(args);
}

void TidewellLog_Print(const char* tag, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // A null tag is replaced here, so the hook can read the tag without a check.
    deliver(tag == nullptr ? "" : tag, level, format, args);
    va_end(args);
}

namespace QNTR::Log {

std::optional<int> levelNamed(std::string_view name) {
    // The cast matters: isspace is undefined for a negative char other than EOF.
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) {
        name.remove_prefix(1);
    }
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) {
        name.remove_suffix(1);
    }
    struct Named {
        std::string_view name;
        int level;
    };
    static constexpr Named kNames[] = {
        {"off", kOff}, {"error", kError}, {"notice", kNotice}, {"event", kEvent}, {"info", kInfo},
    };
    for (const Named& named : kNames) {
        // Comparing sizes first keeps "err" from matching "error" and keeps the index below inside
        // both names.
        if (named.name.size() != name.size()) {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            // Only the input is lowered, so names in the table must be written in lower case.
            same = std::tolower(static_cast<unsigned char>(name[i])) == named.name[i];
        }
        if (same) {
            return named.level;
        }
    }
    return std::nullopt;
}

}  // namespace QNTR::Log
