/*
 * Keeps the table of connections and the monitor that drives them. init sizes the live table and
 * the dead list, and has to come before createConnection, whose first call starts the shared
 * Worker and the monitor. A monitor round runs the connections' rules, frees what deleteConnection
 * moved to the dead list and destroys retired Workers that are done. Requests for a round go
 * through wakeMonitor, whose flag outlasts a round in progress. The destructor runs shutdown,
 * which ends the monitor before it touches the connections and destroys the Workers last.
 */
#include "TidewellImp.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Connection.h"
#include "LibraryClock.h"
#include "OSThreadName.h"
#include "TidewellLog.h"
#include "Worker.h"

namespace QNTR {

namespace {
// init copies both lists into the instance. The closing 0 is one of the five entries, so the count
// handed out by the accessors includes it.
constexpr std::uint32_t kVideoOrder[TidewellImp::kCodecOrderCount] = {kTidewellMediaJPEG, kTidewellMediaMPEG4,
                                                                      kTidewellMediaH263, kTidewellMediaH264, 0};
constexpr std::uint32_t kAudioOrder[TidewellImp::kCodecOrderCount] = {kTidewellMediaG7221, kTidewellMediaG729A,
                                                                      kTidewellMediaAAC, kTidewellMediaAMR, 0};

// The version word is accepted when its low byte is 6 and its second byte at most 2.
bool versionAccepted(std::uint32_t version) { return (version & 0xFFu) == 6u && ((version >> 8) & 0xFFu) <= 2u; }
}  // namespace

// The table lock for one scope, counted (tableLockCount).
class TidewellImp::TableLock {
public:
    // The count is raised once the lock is held. Relaxed order is enough because no other data
    // depends on the number, and the counter is mutable so that const methods can lock too.
    explicit TableLock(const TidewellImp& imp) : imp_(imp) {
        OSMutex_Lock(imp_.tableLock_);
        imp_.tableLocks_.fetch_add(1, std::memory_order_relaxed);
    }
    // Unlocks on every way out of the scope, which the early returns in init and deleteConnection
    // rely on.
    ~TableLock() { OSMutex_Unlock(imp_.tableLock_); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    const TidewellImp& imp_;
};

TidewellImp::TidewellImp() : TidewellImp(Threading{}) {}

TidewellImp::TidewellImp(const Threading& threading) : threading_(threading) {
    OSEvent_Create(&monitorDone_, true);
    OSMutex_Create(&tableLock_);
}

// shutdown waits on monitorDone_ and takes the table lock, so both must still exist while it runs.
TidewellImp::~TidewellImp() {
    shutdown();
    OSEvent_Destroy(&monitorDone_);
    OSMutex_Destroy(&tableLock_);
}

// The version is checked before anything is written, so a refused call leaves the instance as it
// was. 0x0206 is accepted (low byte 6, second byte 2), 0x0306 is not; the upper 16 bits are
// ignored.
std::intptr_t TidewellImp::init(std::uint32_t maxConnections, TTidewellStatusCallback statusCallback,
                                TTidewellMediaCallback mediaCallback, std::uint32_t mediaTypeMask, void* /*reserved*/,
                                std::uint32_t apiVersion) {
    if (!versionAccepted(apiVersion)) {
        return kTidewellVersionRefused;
    }
    std::memcpy(videoOrder_, kVideoOrder, sizeof(videoOrder_));
    std::memcpy(audioOrder_, kAudioOrder, sizeof(audioOrder_));
    mediaTypeMask_ = mediaTypeMask;
    {
        TableLock lock(*this);
        // A second init stops here, because assigning live_ again would lose the pointers it
        // holds.
        if (maxConnections == 0 || tablesAllocated_) {
            return kTidewellFail;
        }
        // A maximum of 100 gives 100 live slots and 400 dead entries. passConnections_ is reserved
        // at the larger size, so copying either list during a pass needs no allocation that could
        // fail.
        try {
            live_.assign(maxConnections, nullptr);
            dead_.assign(static_cast<std::size_t>(maxConnections) * 4u, nullptr);
            passConnections_.reserve(dead_.size());
        } catch (const std::bad_alloc&) {
            // tablesAllocated_ is still false here, so init can be called again, for instance with
            // a smaller maximum.
            live_.clear();
            dead_.clear();
            return kTidewellFail;
        }
        maxConnections_ = maxConnections;
        deadCapacity_ = maxConnections * 4u;
        tablesAllocated_ = true;
    }
    statusCallback_ = statusCallback;
    mediaCallback_ = mediaCallback;
    shuttingDown_.store(false);
    TDWL_LOG(Log::kInfo, "TDWL2: TidewellImp init: max connection:%d, this=%p", static_cast<int>(maxConnections),
             static_cast<void*>(this));
    return kTidewellOk;
}

// Runs under the create/delete lock. On -1 monitorNotStarted_ stays true, so the next
// createConnection tries again with a new Worker in place of this one.
int TidewellImp::startMonitor() {
    try {
        sharedWorker_ = std::make_unique<Worker>(threading_.workerOwnThread, threading_.workerTick);
    } catch (...) {
        return -1;
    }
    if (threading_.ownMonitorThread) {
        try {
            monitorThread_ = std::thread([this] {
                OSThread_SetName("tw-monitor");
                monitorLoop();
            });
        } catch (...) {
            return -1;
        }
    } else {
        int slot = -1;
        // Without a thread of its own the monitor does its three steps on the Worker's tick.
        // Nobody sleeps on monitorWake_ in this mode, so wakeMonitor does not bring a pass
        // forward; it comes with the next tick.
        if (sharedWorker_->registerTimer(
                [this] {
                    if (!shuttingDown_.load()) {
                        monitorPass();
                        freeDeadConnections();
                        reapRetiredWorkers(false);
                    }
                },
                &slot) != 1) {
            return -1;
        }
        tickSlot_ = slot;
    }
    monitorNotStarted_ = false;
    return 0;
}

// Each failure sets the code and undoes the steps taken so far. The create/delete lock is held to
// the end, so no other create or delete can touch the chosen slot while the connection
// initialises.
Connection* TidewellImp::createConnection(std::intptr_t* code) {
    // A null code is allowed: the result then goes to this local and is dropped.
    std::intptr_t ignored = 0;
    std::intptr_t& result = code != nullptr ? *code : ignored;
    std::lock_guard<std::mutex> createDelete(createDeleteLock_);
    if (!tablesAllocated_) {
        result = kTidewellFail;
        return nullptr;
    }
    if (monitorNotStarted_ && startMonitor() != 0) {
        result = kTidewellFail;
        return nullptr;
    }
    Connection* connection = new (std::nothrow) Connection(this);
    if (connection == nullptr) {
        TDWL_LOG(Log::kError, "TDWL2: Create connection fail, new connection fail, this=%p", static_cast<void*>(this));
        result = kTidewellFail;
        return nullptr;
    }
    int slot = -1;
    {
        // Takes the lowest free slot, so ids are used again: with slots 0 and 2 filled the new
        // connection gets 1. The count changes under the same lock as the slot, so the two agree
        // for whoever holds it.
        TableLock lock(*this);
        for (std::uint32_t i = 0; i < maxConnections_; ++i) {
            if (live_[i] == nullptr) {
                live_[i] = connection;
                liveCount_.fetch_add(1);
                slot = static_cast<int>(i);
                break;
            }
        }
    }
    if (slot < 0) {
        TDWL_LOG(Log::kError, "TDWL2: Create connection fail, connection count exceed max: max=%d, this=%p",
                 static_cast<int>(maxConnections_), static_cast<void*>(this));
        // It got no slot, so the monitor cannot know it and it is deleted directly, without the
        // dead list.
        delete connection;
        result = kTidewellTableFull;
        return nullptr;
    }
    if (connection->init(slot, statusCallback_, mediaCallback_) != 0) {
        TDWL_LOG(Log::kError, "TDWL2: Create connection fail, connection init fail: id=%d, this=%p", slot,
                 static_cast<void*>(this));
        {
            // The slot is emptied before the delete, so that no later copy of the table picks up a
            // freed pointer.
            TableLock lock(*this);
            live_[static_cast<std::size_t>(slot)] = nullptr;
            liveCount_.fetch_sub(1);
        }
        delete connection;
        result = kTidewellFail;
        return nullptr;
    }
    // Its first rule (the alive log) has a deadline the sleeping monitor does not know yet.
    wakeMonitor();
    result = kTidewellOk;
    return connection;
}

// Works in two locked steps with the table lock released between them, because setGoingToDelete
// may wait for a callback while passes and lookups need the table. The slot and the dead entry
// found in the first step are still right in the second: other deletes are shut out by the
// create/delete lock, and the monitor only empties dead entries.
int TidewellImp::deleteConnection(Connection** connection) {
    std::lock_guard<std::mutex> createDelete(createDeleteLock_);
    if (connection == nullptr || *connection == nullptr) {
        return -1;
    }
    Connection* target = *connection;
    int id = -1;
    std::size_t entry = 0;
    {
        TableLock lock(*this);
        // The connection is found by its slot, not by reading it: a handle that is no longer in
        // the table (deleted before, or never made here) is refused without being touched.
        for (std::uint32_t i = 0; i < maxConnections_; ++i) {
            if (live_[i] == target) {
                id = static_cast<int>(i);
                break;
            }
        }
        if (id < 0) {
            return -1;
        }
        // Room is looked for before the connection is silenced, so a full dead list leaves it live
        // and still reporting.
        for (entry = 0; entry < deadCapacity_; ++entry) {
            if (dead_[entry] == nullptr) {
                break;
            }
        }
        if (entry == deadCapacity_) {
            TDWL_LOG(Log::kError,
                     "TDWL2: delete connection fail, I have not enough room for dead connection list, this=%p",
                     static_cast<void*>(this));
            return -1;
        }
    }
    // Waits until no application callback runs on the connection; from here on it makes none.
    target->setGoingToDelete();
    {
        // Comes after setGoingToDelete, since the monitor may free a dead entry as soon as it sees
        // one. Both lists change under one lock, so nobody holding it finds the connection in both
        // or in neither.
        TableLock lock(*this);
        dead_[entry] = target;
        live_[static_cast<std::size_t>(id)] = nullptr;
        deadCount_.fetch_add(1);
        liveCount_.fetch_sub(1);
    }
    *connection = nullptr;
    wakeMonitor();  // the next pass frees it
    TDWL_LOG(Log::kInfo, "TDWL2: delete connection ok, live idx = %d, this=%p", id, static_cast<void*>(this));
    return 0;
}

int TidewellImp::findConnectionId(const Connection* connection) const {
    if (connection == nullptr) {
        return -1;
    }
    TableLock lock(*this);
    for (std::uint32_t i = 0; i < maxConnections_; ++i) {
        if (live_[i] == connection) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The flag is set under the lock that the sleeper tests it with, so a request cannot slip in
// between that test and the sleep. Several requests before the monitor looks are answered by one
// pass.
void TidewellImp::wakeMonitor() {
    {
        std::lock_guard<std::mutex> lock(monitorWaitLock_);
        wakeRequested_ = true;
        if (!activity_.asleep) {
            return;  // running a pass: it looks at the request before it sleeps again
        }
    }
    monitorWake_.notify_one();
}

TidewellImp::MonitorActivity TidewellImp::monitorActivity() const {
    std::lock_guard<std::mutex> lock(monitorWaitLock_);
    return activity_;
}

void TidewellImp::monitorLoop() {
    using SteadyClock = std::chrono::steady_clock;
    OSEvent_TryWait(monitorDone_);
    // The first connection, made with this thread, wakes it for its first pass.
    std::uint32_t dueIn = kNothingDue;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(monitorWaitLock_);
            // Tested before sleeping and after each wake-up: a request left from the last pass
            // ends the wait at once, and a spurious wake-up does not start a pass.
            const auto woken = [this] { return wakeRequested_ || shuttingDown_.load(); };
            activity_.sleepMs = dueIn == kNothingDue ? -1 : static_cast<std::int64_t>(dueIn);
            activity_.asleep = true;
            bool byEvent = true;
            // kNothingDue is a marker, not a length; taken as milliseconds it would be a deadline
            // about 49 days away.
            if (dueIn == kNothingDue) {
                monitorWake_.wait(lock, woken);
            } else {
                // wait_until returns the predicate's value, so false means that the time ran out
                // with nobody asking.
                byEvent = monitorWake_.wait_until(lock, SteadyClock::now() + std::chrono::milliseconds(dueIn), woken);
            }
            activity_.asleep = false;
            if (shuttingDown_.load()) {
                break;
            }
            // Cleared before the pass, under the lock. Cleared afterwards, it would wipe out a
            // request made during the pass, and the deadline behind it could be slept through.
            wakeRequested_ = false;
            ++(byEvent ? activity_.wokenByEvent : activity_.wokenByDeadline);
            ++activity_.passes;
        }
        monitorPass();
        // Worked out before the freeing: the pass's copy of the table holds no freed connection.
        dueIn = nextPassDueIn();
        freeDeadConnections();
        reapRetiredWorkers(false);
        // nextPassDueIn knows only the connections' rules. With none armed it gives kNothingDue,
        // which is cut to 100 ms here so that a kept Worker is looked at again.
        if (retiredWorkerCount() != 0) {
            dueIn = std::min(dueIn, kRetiredWorkerLookMs);
        }
    }
    OSEvent_Post(monitorDone_);
}

// The earliest rule of the live connections decides: 20000, 750 and kNothingDue give 750.
std::uint32_t TidewellImp::nextPassDueIn() {
    if (Clock::replaced()) {
        return kMonitorPeriodMs;
    }
    if (liveCount_.load() == 0 || shuttingDown_.load()) {
        return kNothingDue;
    }
    copyLive();
    const Clock::Millis now = Clock::nowMs();
    std::uint32_t dueIn = kNothingDue;
    for (Connection* connection : passConnections_) {
        dueIn = std::min(dueIn, connection->monitorDueIn(now));
    }
    passConnections_.clear();
    // Due already, right after a pass: an earlier rule ended that connection's pass, or the rule
    // waits on something else; it is looked at again one period later, never in a busy loop.
    return dueIn == 0 ? kMonitorPeriodMs : dueIn;
}

// The copied pointers stay valid without the lock even if a connection is deleted meanwhile,
// because freeing happens on this same thread after the pass. An early return leaves
// passConnections_ filled; whoever uses it next clears it first.
void TidewellImp::monitorPass() {
    if (liveCount_.load() == 0) {
        return;
    }
    copyLive();
    for (Connection* connection : passConnections_) {
        if (shuttingDown_.load()) {
            return;
        }
        connection->monitor();
    }
    // A connection deleted during the rules is not resumed: the table is read again.
    copyLive();
    for (Connection* connection : passConnections_) {
        if (shuttingDown_.load()) {
            return;
        }
        connection->resumeAfterDrain();
    }
}

void TidewellImp::copyLive() {
    passConnections_.clear();
    TableLock lock(*this);
    for (Connection* connection : live_) {
        if (connection != nullptr) {
            passConnections_.push_back(connection);
        }
    }
}

void TidewellImp::freeDeadConnections() {
    // During shutdown the dead list is left alone: shutdown empties it itself once the monitor has
    // ended.
    if (deadCount_.load() == 0 || shuttingDown_.load()) {
        return;
    }
    // The dead list is emptied in one go; what it held belongs to this pass from here on (the
    // monitor runs on one thread, and shutdown waits for it).
    passConnections_.clear();
    {
        TableLock lock(*this);
        for (Connection*& connection : dead_) {
            if (connection != nullptr) {
                passConnections_.push_back(connection);
                connection = nullptr;
            }
        }
        // Storing 0 is exact, as the loop has emptied every entry and deleteConnection raises the
        // count under this same lock.
        deadCount_.store(0);
    }
    for (Connection* connection : passConnections_) {
        // Destruction runs outside the table lock because it may wait. A connection whose guard
        // does not say deleting is logged and left allocated.
        if (connection->deliveryGuard() == Connection::kGuardDeleting) {
            delete connection;
        } else {
            TDWL_LOG(Log::kError, "TDWL2: TidewellImp Connection leak!!!!! this=%p", static_cast<void*>(this));
        }
    }
    passConnections_.clear();
}

std::size_t TidewellImp::deadCount() const { return deadCount_.load(); }

// Takes ownership; null is ignored. The deadline uses the real steady clock, so a replaced Clock
// does not move it. Without the wake-up a monitor sleeping with nothing due would not look at the
// Worker.
void TidewellImp::retireWorker(std::unique_ptr<Worker> worker) {
    if (worker == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(retiredLock_);
        retired_.push_back(
            {std::move(worker), std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetiredWorkerMs)});
    }
    wakeMonitor();
}

std::size_t TidewellImp::retiredWorkerCount() const {
    std::lock_guard<std::mutex> lock(retiredLock_);
    return retired_.size();
}

void TidewellImp::reapRetiredWorkers(bool all) {
    std::vector<RetiredWorker> done;
    {
        std::lock_guard<std::mutex> lock(retiredLock_);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = retired_.begin(); it != retired_.end();) {
            // A Worker goes when all are asked for, when no shutdown handler is left, or when its
            // time is up.
            if (all || it->worker->shutdownHandlerCount() == 0 || now >= it->deadline) {
                done.push_back(std::move(*it));
                it = retired_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: a Worker's destruction joins its thread and runs its shutdown handlers.
    done.clear();
}

// The pointer leads into the instance's own array and is good for as long as the instance exists.
// A null count is allowed.
const std::uint32_t* TidewellImp::videoCodecOrder(std::uint32_t* count) const {
    if (count != nullptr) {
        *count = kCodecOrderCount;
    }
    return videoOrder_;
}

const std::uint32_t* TidewellImp::audioCodecOrder(std::uint32_t* count) const {
    if (count != nullptr) {
        *count = kCodecOrderCount;
    }
    return audioOrder_;
}

void TidewellImp::shutdown() {
    if (shutdownDone_) {
        return;
    }
    shutdownDone_ = true;
    shuttingDown_.store(true);
    if (monitorThread_.joinable()) {
        wakeMonitor();
        // The result decides only whether the delay is logged; the join below follows either way.
        if (OSEvent_Wait(monitorDone_, kMonitorStopWaitMs) != 0) {
            TDWL_LOG(Log::kError, "TDWL2: TidewellImp monitor did not stop in time, this=%p", static_cast<void*>(this));
        }
        // The thread uses this instance: it is joined, never left running on freed memory.
        monitorThread_.join();
    } else if (tickSlot_ != -1 && sharedWorker_ != nullptr) {
        sharedWorker_->unregisterTimer(tickSlot_);
        tickSlot_ = -1;
    }
    // Connections are destroyed outside the table lock: a connection's destruction waits for
    // its streamer's completions, which never take the table lock, but nothing else may either.
    std::vector<Connection*> dying;
    {
        TableLock lock(*this);
        // Entries are nulled as they are collected, so a lookup made while the connections are
        // being destroyed finds an empty table.
        for (Connection*& connection : dead_) {
            if (connection != nullptr) {
                dying.push_back(connection);
                connection = nullptr;
            }
        }
        for (Connection*& connection : live_) {
            if (connection != nullptr) {
                connection->disconnect();
                dying.push_back(connection);
                connection = nullptr;
            }
        }
        liveCount_.store(0);
        deadCount_.store(0);
    }
    for (Connection* connection : dying) {
        delete connection;
    }
    // Comes after the connections are gone, so it also takes a Worker that was retired during
    // their destruction, whatever its deadline.
    reapRetiredWorkers(true);
    sharedWorker_.reset();
}

}  // namespace QNTR
