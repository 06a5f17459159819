// Shared by the widget tests that wait for another process while the main queue runs on its
// virtual clock: runs the queue's due tasks and what Qt has posted until a condition holds.
#pragma once

#include "platform/MainQueue.h"

#include <chrono>
#include <functional>
#include <thread>

namespace uitest {

// Runs the main queue's due tasks, then `settle` (which delivers what Qt has posted), until
// done() holds or `limit` of real time passes; true when it held. For replies that come from
// another process, which the virtual clock does not bring.
inline bool pumpMainQueueUntil(const std::function<bool()>& done, const std::function<void()>& settle,
                               std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        platform::MainQueue::main().runPending();
        settle();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace uitest
