// The events a component reports from its own threads, kept in order for a test to wait on and
// read back. Every recorder of callbacks in the tests stores through this one, so the waiting and
// counting are written (and locked) once. An event type needs a member `code`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace testsupport {

template <typename Event>
class EventLog {
public:
    // Notifies under the lock: a test may destroy the log as soon as its wait returns, and the
    // waiter cannot return before the notifying thread has let go of the lock.
    void add(Event event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    // Waits until `code` has been seen `times` times; false when the time ran out first.
    bool waitFor(std::uint64_t code, std::chrono::milliseconds timeout, std::size_t times = 1) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return countLocked(code) >= times; });
    }
    // Waits until `done` holds for the events so far (it runs under the log's lock).
    bool waitUntil(const std::function<bool(const std::vector<Event>&)>& done,
                   std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(events_); });
    }

    std::size_t count(std::uint64_t code) const {
        std::lock_guard lock(mutex_);
        return countLocked(code);
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events with this code, in order.
    std::vector<Event> with(std::uint64_t code) const {
        std::lock_guard lock(mutex_);
        std::vector<Event> out;
        for (const Event& e : events_) {
            if (static_cast<std::uint64_t>(e.code) == code) {
                out.push_back(e);
            }
        }
        return out;
    }
    // The codes in the order they came.
    std::vector<std::uint32_t> codes() const {
        std::lock_guard lock(mutex_);
        std::vector<std::uint32_t> out;
        out.reserve(events_.size());
        for (const Event& e : events_) {
            out.push_back(static_cast<std::uint32_t>(e.code));
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    std::size_t countLocked(std::uint64_t code) const {
        std::size_t n = 0;
        for (const Event& e : events_) {
            n += static_cast<std::uint64_t>(e.code) == code ? 1 : 0;
        }
        return n;
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace testsupport
