#include "TidewellLog.h"

#include <atomic>

namespace {
std::atomic<TidewellLogHook> g_hook{nullptr};
}

TidewellLogHook TidewellLog_SetHook(TidewellLogHook hook) { return g_hook.exchange(hook); }

void Tidewell_PrintMessage(int level, const char* /*sourceFile*/, int /*line*/, const char* format, ...) {
    const TidewellLogHook hook = g_hook.load();
    if (hook == nullptr || format == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    hook("Tidewell", level, format, args);
    va_end(args);
}
