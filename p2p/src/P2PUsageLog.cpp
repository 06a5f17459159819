/*
 * Relays printf-style usage records to one process-wide sender, or drops them while none is set.
 */
#include "P2PUsageLog.h"

#include <atomic>

namespace {

std::atomic<P2PUsageSender>& usageSender() {
    static std::atomic<P2PUsageSender> sender{nullptr};
    return sender;
}

}  // namespace

void setP2PUsageSender(P2PUsageSender sender) { usageSender().store(sender); }

void p2pUsageRecord(int level, const char* module, const char* message, const char* format, ...) {
    // Loaded once, so the null check and the call see the same pointer.
    const P2PUsageSender sender = usageSender().load();
    if (sender == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    sender(level, module, message, format, args);
    va_end(args);
}
