// The application's main queue: tasks and timers that run one at a time on the main thread.
//
// Two drivers run it:
//  - the Qt event loop (the default): tasks run on the thread of the QCoreApplication, inside
//    its event loop. A post from any thread wakes the loop. Tasks posted before the
//    QCoreApplication exists wait; the first post after it exists wakes the loop for them too.
//  - a virtual clock (useVirtualClock(), for tests): nothing runs by itself; advance(d) and
//    runPending() run what is due on the calling thread, so a 3 s delay or a 5 s timer is tested
//    without waiting.
//
// Order: tasks run in time order; tasks due at the same time run in the order they were posted
// (a repeating timer keeps the place it was created at). post() from one thread keeps that
// thread's order; posts from several threads are ordered as the queue received them.
//
// Ownership and threads: the queue owns each task (the std::function and what it captured)
// from the post until the task has run for the last time or was cancelled, and destroys it on
// the thread that ran or cancelled it, or in useVirtualClock()/useEventLoop(), which drop every
// pending task. A task must therefore keep alive, by what it captures, whatever it touches;
// a task that captures a raw `this` is safe only when its owner cancels it (by its handle)
// before going away. Every member may be called from any thread, also from inside a task.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class MainQueue {
public:
    using Duration = std::chrono::nanoseconds;
    using Task = std::function<void()>;

    // Names a delayed task or a timer for cancel(). A default handle names nothing.
    struct Handle {
        std::uint64_t id = 0;
        bool valid() const { return id != 0; }
        friend bool operator==(const Handle&, const Handle&) = default;
    };

    enum class Driver { EventLoop, VirtualClock };

    explicit MainQueue(Driver driver = Driver::EventLoop);
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;
    // Drops the pending tasks. No task may be running and no other thread posting.
    ~MainQueue();

    // The process's main queue.
    static MainQueue& main();

    // Runs `task` as soon as the queue gets to it (after what is already due).
    void post(Task task);
    // Runs `task` once, `delay` from now (a negative delay counts as zero).
    Handle postAfter(Duration delay, Task task);
    // Runs `task` every `interval` (the first time one interval from now) until cancelled. An
    // interval shorter than a millisecond is taken as a millisecond. When the queue falls
    // behind, a timer fires once and resumes at its next period instead of firing in a burst;
    // under the virtual clock, where nothing falls behind, it fires once per period passed.
    Handle timer(Duration interval, Task task);
    // Stops a delayed task or a timer; also from inside its own task, where it stops the
    // repeating. True when it was still to run.
    bool cancel(Handle handle);

    // Switches to the virtual clock at time zero; pending tasks are dropped.
    void useVirtualClock();
    // Switches to the Qt event loop; pending tasks are dropped. Tasks run on the thread of the
    // QCoreApplication that exists when they are due.
    void useEventLoop();
    Driver driver() const;

    // Virtual clock only (they do nothing under the event loop):
    // Moves the clock forward by `d`, running everything that falls due up to and including
    // the new time, in time order, each at its own time (now() reads that time inside the
    // task). What the tasks post while advancing runs too when it falls due within the window;
    // what other threads post meanwhile waits for the next call.
    void advance(Duration d);
    // Runs what is due at the current time, including what those tasks post for now.
    void runPending();
    // The time since the clock started (virtual time, or the monotonic clock's).
    Duration now() const;

    // Tasks waiting, timers included.
    std::size_t pendingCount() const;

    // While one lives on a thread, the event loop's wake-ups that arrive on that thread leave
    // the tasks for a later turn of the loop. For code that must deliver some of Qt's posted
    // calls from inside a running task or widget call (the tests' animation driver starting an
    // animation), so that no queued task runs nested inside it.
    class DeferTasks {
    public:
        DeferTasks();
        ~DeferTasks();
        DeferTasks(const DeferTasks&) = delete;
        DeferTasks& operator=(const DeferTasks&) = delete;
    };

private:
    struct State;
    class Pump;
    std::shared_ptr<State> state_;
};

}  // namespace platform
