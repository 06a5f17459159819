// The talk tests' one wait on the main queue: the talk's replies come from other processes (a SIP
// peer, a sound server), which the queue's virtual clock does not bring.
#pragma once

#include "platform/MainQueue.h"

#include <chrono>
#include <functional>
#include <thread>

namespace talktest {

// Runs the main queue's due tasks every `poll` until done() holds or `limit` of real time passes;
// true when it held. The limit only ends a test that hangs.
inline bool pumpMainQueueUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                               std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        platform::MainQueue::main().runPending();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace talktest
