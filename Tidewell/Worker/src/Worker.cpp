#include "Worker.h"

#include <array>
#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "OSIsolate.h"
#include "OSThreadName.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {
constexpr unsigned kRunning = 1u;
constexpr unsigned kStopRequested = 2u;
constexpr std::uint32_t kRunEndWaitMs = 10000;
}  // namespace

// The Worker's state. The Worker and its thread each hold a reference, so a thread that is still
// finishing a handler (the one that deleted its Worker) keeps using live memory.
struct Worker::Core {
    Core(const void* id, std::chrono::milliseconds period)
        : logId(id), tickPeriod(period), work(io.get_executor()), tick(io) {
        armTick();
    }
    ~Core() { OSEvent_Destroy(&runDone); }

    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    bool stopRequested() const { return (flags.load() & kStopRequested) != 0; }

    bool onRunThread() {
        return runThread.load() == std::this_thread::get_id() || io.get_executor().running_in_this_thread();
    }

    void armTick() {
        tick.expires_after(tickPeriod);
        tick.async_wait([this](const boost::system::error_code& ec) { onTick(ec); });
    }

    void onTick(const boost::system::error_code& ec) {
        if (ec) {
            return;  // cancelled: the Worker is going away
        }
        const unsigned state = flags.load();
        if ((state & kRunning) == 0 || (state & kStopRequested) != 0) {
            return;  // stays off
        }
        // Re-armed before the callbacks run, so a callback that throws does not end the tick.
        armTick();

        std::lock_guard<std::mutex> lock(slotLock);
        tickThread.store(std::this_thread::get_id());
        struct ClearTickThread {
            std::atomic<std::thread::id>& id;
            ~ClearTickThread() { id.store(std::thread::id()); }
        } clear{tickThread};

        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (stopRequested()) {
                break;  // a callback deleted the Worker
            }
            if (!slotInUse[i]) {
                continue;
            }
            // A local reference keeps the callback alive if it unregisters itself and registers
            // another one into the same slot while it runs.
            const std::shared_ptr<Handler> callback = slots[i];
            (*callback)();
        }
    }

    // Takes the slot lock unless the caller is the tick itself, which already holds it.
    std::unique_lock<std::mutex> lockSlots() {
        std::unique_lock<std::mutex> lock(slotLock, std::defer_lock);
        if (tickThread.load() != std::this_thread::get_id()) {
            lock.lock();
        }
        return lock;
    }

    int registerTimer(Handler callback, int* slotIndex) {
        std::shared_ptr<Handler> replaced;  // destroyed after the lock is released
        std::unique_lock<std::mutex> lock = lockSlots();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slotInUse[i]) {
                continue;
            }
            replaced = std::exchange(slots[i], std::make_shared<Handler>(std::move(callback)));
            slotInUse[i] = true;
            if (slotIndex != nullptr) {
                *slotIndex = static_cast<int>(i);
            }
            return 1;
        }
        return 0;
    }

    int unregisterTimer(int slotIndex) {
        if (slotIndex < 0 || slotIndex >= kTimerSlotCount) {
            return 0;
        }
        std::unique_lock<std::mutex> lock = lockSlots();
        // Only the flag: the callback may be the one running right now.
        slotInUse[static_cast<std::size_t>(slotIndex)] = false;
        return 1;
    }

    std::size_t poll() {
        flags.fetch_or(kRunning);
        runThread.store(std::this_thread::get_id());
        std::size_t count = io.poll();
        // Taken from the front one at a time, so handlers queued or cancelled by a running
        // deferred handler are seen, and one that throws is not run again.
        while (!deferred.empty() && !stopRequested()) {
            Handler handler = std::move(deferred.front().first);
            deferred.pop_front();
            handler();
            ++count;
        }
        return count;
    }

    void runLoop() {
        OSThread_SetName("tw-worker");
        flags.fetch_or(kRunning);
        runThread.store(std::this_thread::get_id());
        TDWL_LOG(QNTR::Log::kNotice, "Worker: run start, this=%p", logId);
        while (!stopRequested()) {
            try {
                // Blocks until a handler is ready: the work guard keeps the service from running
                // out of work, so only stop() makes this return empty-handed. Deferred handlers
                // left behind by one that threw run without waiting for the next completion.
                if (deferred.empty()) {
                    io.run_one();
                }
                poll();
            } catch (const std::exception& e) {
                TDWL_LOG(QNTR::Log::kError, "Worker: handler exception: %s, this=%p", e.what(), logId);
            }
        }
        TDWL_LOG(QNTR::Log::kNotice, "Worker:run end, this=%p", logId);
        runThread.store(std::thread::id());
        if (runDone != nullptr) {
            OSEvent_Post(runDone);
        }
    }

    // Runs the shutdown handlers once, in the order they were kept.
    void runShutdownHandlers() {
        std::deque<std::pair<Handler, const void*>> handlers;
        {
            std::lock_guard<std::mutex> lock(shutdownLock);
            handlers.swap(atShutdown);
        }
        for (auto& [handler, key] : handlers) {
            try {
                handler();
            } catch (const std::exception& e) {
                TDWL_LOG(QNTR::Log::kError, "Worker: shutdown handler exception: %s, this=%p", e.what(), logId);
            }
        }
    }

    // Clears running and sets stop requested in one store, then wakes a blocked run loop.
    void stop() {
        flags.store(kStopRequested);
        io.stop();
    }

    const void* const logId;
    const std::chrono::milliseconds tickPeriod;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    // Everything below is destroyed before the service it may refer to.
    boost::asio::steady_timer tick;
    std::mutex slotLock;
    std::array<std::shared_ptr<Handler>, kTimerSlotCount> slots;
    std::array<bool, kTimerSlotCount> slotInUse{};
    std::deque<std::pair<Handler, const void*>> deferred;
    std::mutex shutdownLock;
    std::deque<std::pair<Handler, const void*>> atShutdown;
    std::atomic<unsigned> flags{0};
    std::atomic<std::thread::id> tickThread{};
    std::atomic<std::thread::id> runThread{};
    OSEvent runDone = nullptr;
};

Worker::Worker(bool ownThread, std::chrono::milliseconds tickPeriod) : core_(std::make_shared<Core>(this, tickPeriod)) {
    if (ownThread) {
        // Without the event the destructor still joins; it only cannot report a slow run loop.
        OSEvent_Create(&core_->runDone, false);
        thread_ = std::thread([core = core_] { core->runLoop(); });
    }
}

Worker::~Worker() {
    core_->stop();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            // A handler on our own thread is deleting this Worker, and a thread cannot join
            // itself. This is the only case where the thread is detached: it holds its own
            // reference to the state, returns from that handler, leaves the run loop (stop is
            // requested) and frees the state when it ends.
            thread_.detach();
        } else {
            if (core_->runDone != nullptr && OSEvent_Wait(core_->runDone, kRunEndWaitMs) != 0) {
                TDWL_LOG(QNTR::Log::kError, "Worker: run loop busy after %u ms, still waiting, this=%p",
                         static_cast<unsigned>(kRunEndWaitMs), static_cast<void*>(this));
            }
            // Never leave a thread running on memory that is about to be freed.
            thread_.join();
        }
    }
    // Nothing else runs now: the run loop has ended, or this is its last handler. The Worker
    // and its service still exist for what the handlers close.
    core_->runShutdownHandlers();
}

boost::asio::io_context& Worker::ioService() { return core_->io; }

void Worker::post(Handler handler) { boost::asio::post(core_->io, std::move(handler)); }

void Worker::dispatch(Handler handler) {
    const std::shared_ptr<Core> core = core_;  // the handler may delete this Worker
    if (core->onRunThread()) {
        handler();
        return;
    }
    boost::asio::post(core->io, std::move(handler));
}

std::size_t Worker::poll() {
    const std::shared_ptr<Core> core = core_;  // a handler may delete this Worker
    return core->poll();
}

std::thread::id Worker::runThread() const { return core_->runThread.load(); }

int Worker::registerTimer(Handler callback, int* slotIndex) {
    return core_->registerTimer(std::move(callback), slotIndex);
}

int Worker::unregisterTimer(int slotIndex) { return core_->unregisterTimer(slotIndex); }

void Worker::queueAtShutdown(Handler handler, const void* ownerKey) {
    std::lock_guard<std::mutex> lock(core_->shutdownLock);
    core_->atShutdown.emplace_back(std::move(handler), ownerKey);
}

void Worker::cancelAtShutdown(const void* ownerKey) {
    std::lock_guard<std::mutex> lock(core_->shutdownLock);
    std::erase_if(core_->atShutdown, [ownerKey](const auto& entry) { return entry.second == ownerKey; });
}

std::size_t Worker::shutdownHandlerCount() const {
    std::lock_guard<std::mutex> lock(core_->shutdownLock);
    return core_->atShutdown.size();
}

void Worker::queueDeferred(Handler handler, const void* ownerKey) {
    core_->deferred.emplace_back(std::move(handler), ownerKey);
}

void Worker::cancelDeferred(const void* ownerKey) {
    std::erase_if(core_->deferred, [ownerKey](const auto& entry) { return entry.second == ownerKey; });
}

}  // namespace QNTR
