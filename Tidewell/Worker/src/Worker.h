// Worker: the streaming library's execution context. One asynchronous I/O service, optionally a
// thread that runs it, a periodic tick with 64 callback slots and a list of deferred handlers.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

namespace boost::asio {
class io_context;
}

namespace QNTR {

// Threading and ownership
//
// Every handler of the Worker - completions of the sockets, resolvers and timers bound to
// ioService(), posted and dispatched handlers, tick callbacks and deferred handlers - runs on the
// Worker's run thread: its own thread when it was built with one, otherwise whichever thread calls
// poll() (one thread at a time; that caller becomes the run thread). Handlers therefore never run
// concurrently with each other and need no lock among themselves.
//
// Any thread may call post(), dispatch(), registerTimer() and unregisterTimer(). The slot lock
// serialises registration from other threads with the tick: once unregisterTimer() has returned on
// another thread, that callback is not running and is not called again. The tick holds the slot
// lock while it calls the callbacks, so a tick callback that registers or unregisters a slot would
// lock it a second time; the tick-thread check (the caller is the thread currently running the
// tick) lets those calls go through without locking. A callback may unregister itself and register
// another in the same tick; the running callback stays alive until it returns.
//
// queueDeferred(), cancelDeferred() and poll() belong to the run thread (handlers of this Worker,
// or the thread that polls a Worker without a thread of its own); the deferred list has no lock.
// runThread() may be read from anywhere to choose between acting inline and posting.
//
// The Worker owns the service and everything queued on it. Its state lives in a block shared with
// its thread, so the thread never outlives the memory it uses. Destruction stops the service and
// joins the thread, waiting for a handler that is running to return; handlers still queued are
// destroyed without running. Only the destructor stops the service. A handler may delete its own
// Worker: the thread then finishes that handler, leaves the run loop and releases the state itself.
class Worker {
public:
    using Handler = std::function<void()>;

    static constexpr int kTimerSlotCount = 64;
    static constexpr std::chrono::milliseconds kDefaultTickPeriod{1000};

    // Builds the service and arms the tick; with ownThread set, starts the thread that runs it.
    // Without it, nothing runs (not even the tick) until someone calls poll().
    explicit Worker(bool ownThread, std::chrono::milliseconds tickPeriod = kDefaultTickPeriod);
    // Stops the service and waits for the run thread (logging once after 10 s if it is still busy).
    ~Worker();

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // The service that the sockets, resolvers and timers of this Worker bind to.
    boost::asio::io_context& ioService();

    // Queues the handler on the service; never runs it inline.
    void post(Handler handler);
    // Runs the handler at once when called on the run thread (inside a handler, a deferred handler
    // or a tick callback, or on the thread that polls this Worker); queues it otherwise.
    void dispatch(Handler handler);

    // Marks the caller as the run thread, runs every ready handler of the service without waiting,
    // then the deferred handlers in order (including those queued while they run) and leaves the
    // deferred list empty. Returns the number of handlers run. An exception thrown by a handler
    // propagates to the caller; the handlers not yet run stay queued.
    std::size_t poll();

    // The thread that last ran the run loop or poll(); a default id before that.
    std::thread::id runThread() const;

    // Puts the callback into the first free tick slot and writes its index to *slotIndex (when
    // not null); returns 1. With all 64 slots in use, returns 0 and writes nothing.
    int registerTimer(Handler callback, int* slotIndex);
    // Frees the slot and returns 1; an index outside 0..63 returns 0.
    int unregisterTimer(int slotIndex);

    // Keeps a handler that the destructor runs once, when no handler runs any more (the run loop
    // has ended, or the destructor is called from the last one) and the Worker, its service and
    // what is still queued on it exist yet: for what a queued handler would have closed had it
    // run (a socket whose last task never came). Any thread; the handler runs on the thread that
    // destroys the Worker.
    void queueAtShutdown(Handler handler, const void* ownerKey);
    // Drops every shutdown handler kept with this key. Any thread.
    void cancelAtShutdown(const void* ownerKey);
    // How many shutdown handlers are kept now: what still waits for this Worker to finish it
    // (a socket that ends a session). Any thread.
    std::size_t shutdownHandlerCount() const;

    // Appends a handler to run after the service's ready handlers at the next poll.
    void queueDeferred(Handler handler, const void* ownerKey);
    // Removes every deferred handler queued with this key; the others keep their order.
    void cancelDeferred(const void* ownerKey);

private:
    struct Core;

    std::shared_ptr<Core> core_;
    std::thread thread_;
};

}  // namespace QNTR
