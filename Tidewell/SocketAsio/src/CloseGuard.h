// The close guard: a shared flag through which an object with asynchronous completions (a
// socket, a socket server, an RTSP mode, an HTTP client) makes sure that none of its completions
// runs once its destructor has begun.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace QNTR {

// Values of the flag.
inline constexpr std::int32_t kCloseGuardIdle = 0;     // no completion of the owner is running
inline constexpr std::int32_t kCloseGuardRunning = 1;  // a completion of the owner is running
inline constexpr std::int32_t kCloseGuardClosed = 2;   // the owner is closed for good

// The flag lives on the heap under shared ownership: every completion that the owner hands to an
// I/O service carries a copy, so the flag outlives the owner as long as a completion is queued.
using CloseGuard = std::shared_ptr<std::atomic<std::int32_t>>;

// Creates the flag with the value idle; the owner calls it once, at construction.
CloseGuard CloseGuard_Reset();

// Called by the owner's destructor before it frees anything: marks the flag closed as soon as no
// completion is running (waiting in 16 ms steps while one runs). When it returns, no completion of
// the owner runs and none will. Never call it from one of the owner's own completions (it would
// wait for itself).
void CloseGuard_WaitClose(const CloseGuard& guard);

namespace detail {
bool closeGuardEnter(std::atomic<std::int32_t>& flag);
void closeGuardLeave(std::atomic<std::int32_t>& flag);
void closeGuardReport(const char* what);
}  // namespace detail

// Runs one completion under the guard: only if the flag can go from idle to running, and back to
// idle afterwards. A closed owner (or a completion already running, which cannot happen on the
// owner's single thread except by a nested call) means the handler is not called at all. An
// exception that leaves the handler is caught, logged and dropped, and the flag returns to idle.
//
// A nested call with the same guard from inside a guarded completion is dropped: code that runs
// inside one of the owner's completions calls the owner's functions directly, not through here.
template <typename Handler, typename... Args>
void CloseGuard_Call(const CloseGuard& guard, Handler& handler, Args&&... args) {
    if (!guard || !detail::closeGuardEnter(*guard)) {
        return;
    }
    try {
        handler(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        detail::closeGuardReport(e.what());
    } catch (...) {
        detail::closeGuardReport("unknown exception");
    }
    detail::closeGuardLeave(*guard);
}

// A completion wrapped with a copy of the guard: calling it runs the handler through
// CloseGuard_Call. It serves every completion shape (no arguments for posted work, an error for
// a connect, error and byte count for reads and writes, error and resolver results).
template <typename Handler>
class GuardedCompletion {
public:
    GuardedCompletion(CloseGuard guard, Handler handler) : guard_(std::move(guard)), handler_(std::move(handler)) {}

    template <typename... Args>
    void operator()(Args&&... args) {
        CloseGuard_Call(guard_, handler_, std::forward<Args>(args)...);
    }

private:
    CloseGuard guard_;
    Handler handler_;
};

template <typename Handler>
GuardedCompletion<std::decay_t<Handler>> CloseGuard_Wrap(CloseGuard guard, Handler&& handler) {
    return GuardedCompletion<std::decay_t<Handler>>(std::move(guard), std::forward<Handler>(handler));
}

}  // namespace QNTR
