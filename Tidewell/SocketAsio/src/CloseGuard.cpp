/*
 * Moves the shared flag between idle, running and closed by compare-and-exchange, so a starting
 * completion and a closing owner cannot both win. Closed is final, since entering demands idle and
 * leaving demands running.
 */
#include "CloseGuard.h"

#include <chrono>
#include <thread>

#include "TidewellLog.h"

namespace QNTR {

namespace {
constexpr auto kWaitStep = std::chrono::microseconds(16000);
}

CloseGuard CloseGuard_Reset() { return std::make_shared<std::atomic<std::int32_t>>(kCloseGuardIdle); }

void CloseGuard_WaitClose(const CloseGuard& guard) {
    if (!guard) {
        return;
    }
    for (;;) {
        std::int32_t expected = kCloseGuardIdle;
        if (guard->compare_exchange_strong(expected, kCloseGuardClosed)) {
            return;
        }
        // The failed exchange stored the flag's real value in expected: closed means an earlier
        // call already finished the job, running means sleep and retry.
        if (expected == kCloseGuardClosed) {
            return;
        }
        std::this_thread::sleep_for(kWaitStep);
    }
}

namespace detail {

bool closeGuardEnter(std::atomic<std::int32_t>& flag) {
    std::int32_t expected = kCloseGuardIdle;
    return flag.compare_exchange_strong(expected, kCloseGuardRunning);
}

void closeGuardLeave(std::atomic<std::int32_t>& flag) {
    std::int32_t expected = kCloseGuardRunning;
    flag.compare_exchange_strong(expected, kCloseGuardIdle);
}

void closeGuardReport(const char* what) {
    TDWL_LOG(QNTR::Log::kError, "TDWL2::CloseGuard: completion threw: %s", what);
}

}  // namespace detail

}  // namespace QNTR
