#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using Duration = MainQueue::Duration;

// Handles are unique across queues, so a handle of one queue never cancels another's task.
std::atomic<std::uint64_t> nextId{1};

// DeferTasks objects living on this thread.
thread_local int tasksDeferred = 0;

struct Entry {
    // Shared so that a repeating timer can run without the lock while staying cancellable.
    std::shared_ptr<MainQueue::Task> task;
    Duration due{};
    Duration interval{};  // zero: runs once
    std::thread::id poster;
};

}  // namespace

// Everything the queue holds, shared with the event-loop pump (which may outlive the queue by
// the time a queued wake-up takes to arrive, and then finds nothing).
struct MainQueue::State {
    mutable std::mutex mutex;
    Driver driver = Driver::EventLoop;
    Clock::time_point origin = Clock::now();
    Duration virtualNow{};
    Duration lastPostDue{};
    std::map<std::uint64_t, Entry> entries;
    std::set<std::pair<Duration, std::uint64_t>> schedule;  // (due, id): ties in posting order
    // Held while tasks run under the virtual clock: one driving thread at a time, and a task may
    // advance the clock itself.
    std::recursive_mutex runMutex;

    // Event-loop driver: the pump lives on the QCoreApplication's thread.
    Pump* pump = nullptr;
    QPointer<QCoreApplication> pumpApp;
    bool wakeQueued = false;

    // Called with the mutex held.
    Duration nowLocked() const {
        if (driver == Driver::VirtualClock)
            return virtualNow;
        return std::chrono::duration_cast<Duration>(Clock::now() - origin);
    }

    std::uint64_t add(Duration due, Duration interval, Task task) {
        const std::uint64_t id = nextId.fetch_add(1);
        entries.emplace(id, Entry{std::make_shared<Task>(std::move(task)), due, interval, std::this_thread::get_id()});
        schedule.emplace(due, id);
        return id;
    }

    // Takes the first task due at or before `limit`, rescheduling a timer before it runs so that
    // its own task can cancel it. A task with an ID from `lateFrom` on that another thread than
    // `driver` posted is left for a later call. Called with the mutex held.
    std::shared_ptr<Task> takeDue(Duration limit, Duration& due, std::uint64_t lateFrom = UINT64_MAX,
                                  std::thread::id driver = {}) {
        auto first = schedule.begin();
        std::map<std::uint64_t, Entry>::iterator it;
        for (;; ++first) {
            if (first == schedule.end() || first->first > limit)
                return nullptr;
            it = entries.find(first->second);
            if (it == entries.end())
                return nullptr;  // cannot happen: cancel and drop keep both lists in step
            if (first->second < lateFrom || it->second.poster == driver)
                break;
        }
        const auto [at, id] = *first;
        schedule.erase(first);
        due = at;
        std::shared_ptr<Task> task = it->second.task;
        if (it->second.interval == Duration::zero()) {
            entries.erase(it);
            return task;
        }
        const Duration interval = it->second.interval;
        Duration next = at + interval;
        const Duration now = std::max(nowLocked(), at);
        if (next <= now)
            next = at + interval * ((now - at) / interval + 1);
        it->second.due = next;
        schedule.emplace(next, id);
        return task;
    }

    // Empties the queue; the tasks are returned to be destroyed without the lock.
    std::map<std::uint64_t, Entry> dropAllLocked() {
        std::map<std::uint64_t, Entry> dropped;
        dropped.swap(entries);
        schedule.clear();
        return dropped;
    }

    // Drops every task and starts the clock again at zero under `to`.
    void restart(Driver to) {
        std::map<std::uint64_t, Entry> dropped;
        std::lock_guard lock(mutex);
        dropped = dropAllLocked();
        driver = to;
        origin = Clock::now();
        virtualNow = Duration::zero();
        lastPostDue = Duration::zero();
    }

    void wakeLocked(const std::shared_ptr<State>& self);
};

// Runs the queue's due tasks on the QCoreApplication's thread: a queued call wakes it after
// each change, a single-shot timer wakes it when the next task falls due. It holds the state
// weakly; only the QCoreApplication's thread touches its timer.
class MainQueue::Pump : public QObject {
public:
    explicit Pump(std::weak_ptr<State> state) : state_(std::move(state)) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { drain(); });
    }

    void drain() {
        std::shared_ptr<State> state = state_.lock();
        if (!state)
            return;
        if (tasksDeferred > 0) {
            // Comes back on a later turn of the loop, outside whatever deferred it.
            QMetaObject::invokeMethod(
                this, [this] { drain(); }, Qt::QueuedConnection);
            return;
        }
        Duration limit;
        {
            std::lock_guard lock(state->mutex);
            if (state->pump != this)
                return;
            state->wakeQueued = false;
            limit = state->nowLocked();
        }
        for (;;) {
            std::shared_ptr<Task> task;
            {
                std::lock_guard lock(state->mutex);
                if (state->driver != Driver::EventLoop || state->pump != this)
                    return;
                Duration due;
                task = state->takeDue(limit, due);
            }
            if (!task)
                break;
            (*task)();
        }
        std::lock_guard lock(state->mutex);
        if (state->pump != this || state->schedule.empty()) {
            timer_.stop();
            return;
        }
        const Duration wait = state->schedule.begin()->first - state->nowLocked();
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(wait, Duration::zero()));
        timer_.start(static_cast<int>(std::min<std::int64_t>(ms.count(), 24 * 3600 * 1000)));
    }

private:
    std::weak_ptr<State> state_;
    QTimer timer_{this};
};

void MainQueue::State::wakeLocked(const std::shared_ptr<State>& self) {
    if (driver != Driver::EventLoop)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;  // the tasks wait for an application and the next post
    if (!pump || pumpApp != app) {
        if (pump)
            pump->deleteLater();
        pump = new Pump(self);
        pump->moveToThread(app->thread());
        pumpApp = app;
        wakeQueued = false;
    }
    if (wakeQueued)
        return;
    wakeQueued = true;
    Pump* target = pump;
    QMetaObject::invokeMethod(
        target, [target] { target->drain(); }, Qt::QueuedConnection);
}

MainQueue::MainQueue(Driver driver) : state_(std::make_shared<State>()) { state_->driver = driver; }

MainQueue::DeferTasks::DeferTasks() { ++tasksDeferred; }
MainQueue::DeferTasks::~DeferTasks() { --tasksDeferred; }

MainQueue::~MainQueue() {
    std::map<std::uint64_t, Entry> dropped;
    std::lock_guard lock(state_->mutex);
    dropped = state_->dropAllLocked();
    if (state_->pump) {
        state_->pump->deleteLater();
        state_->pump = nullptr;
    }
}

MainQueue& MainQueue::main() {
    // Never destroyed: tasks and pumps may still refer to it while the process ends.
    static MainQueue* queue = new MainQueue(Driver::EventLoop);
    return *queue;
}

void MainQueue::post(Task task) {
    std::lock_guard lock(state_->mutex);
    // Never earlier than the previous post, so posts keep the order they arrived in.
    const Duration due = std::max(state_->nowLocked(), state_->lastPostDue);
    state_->lastPostDue = due;
    state_->add(due, Duration::zero(), std::move(task));
    state_->wakeLocked(state_);
}

MainQueue::Handle MainQueue::postAfter(Duration delay, Task task) {
    std::lock_guard lock(state_->mutex);
    const Duration due = state_->nowLocked() + std::max(delay, Duration::zero());
    Handle handle{state_->add(due, Duration::zero(), std::move(task))};
    state_->wakeLocked(state_);
    return handle;
}

MainQueue::Handle MainQueue::timer(Duration interval, Task task) {
    interval = std::max<Duration>(interval, std::chrono::milliseconds(1));
    std::lock_guard lock(state_->mutex);
    Handle handle{state_->add(state_->nowLocked() + interval, interval, std::move(task))};
    state_->wakeLocked(state_);
    return handle;
}

bool MainQueue::cancel(Handle handle) {
    Entry dropped;
    std::lock_guard lock(state_->mutex);
    auto it = state_->entries.find(handle.id);
    if (it == state_->entries.end())
        return false;
    state_->schedule.erase({it->second.due, handle.id});
    dropped = std::move(it->second);
    state_->entries.erase(it);
    return true;
}

void MainQueue::useVirtualClock() { state_->restart(Driver::VirtualClock); }

void MainQueue::useEventLoop() { state_->restart(Driver::EventLoop); }

MainQueue::Driver MainQueue::driver() const {
    std::lock_guard lock(state_->mutex);
    return state_->driver;
}

void MainQueue::advance(Duration d) {
    std::lock_guard run(state_->runMutex);
    Duration target;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->driver != Driver::VirtualClock)
            return;
        target = state_->virtualNow + std::max(d, Duration::zero());
    }
    // What other threads post while this runs waits for the next call: a thread that posts
    // without pause (a stream's status reports) would otherwise keep this call from ever
    // returning. What the tasks run here post themselves still runs here.
    const std::uint64_t lateFrom = nextId.load();
    const std::thread::id driver = std::this_thread::get_id();
    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->driver != Driver::VirtualClock)
                return;
            Duration due;
            task = state_->takeDue(target, due, lateFrom, driver);
            if (!task)
                break;
            state_->virtualNow = std::max(state_->virtualNow, due);
        }
        (*task)();
    }
    std::lock_guard lock(state_->mutex);
    state_->virtualNow = std::max(state_->virtualNow, target);
}

void MainQueue::runPending() { advance(Duration::zero()); }

MainQueue::Duration MainQueue::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->nowLocked();
}

std::size_t MainQueue::pendingCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->entries.size();
}

}  // namespace platform
