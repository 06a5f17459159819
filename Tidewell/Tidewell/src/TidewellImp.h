// The library instance behind the instance handle: the table of live connections, the dead list
// of deleted connections waiting to be freed, the shared Worker, the defaults every connection
// reads, and the connection monitor (a pass whenever one of its rules is due).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "OSIsolate.h"
#include "Tidewell.h"

namespace QNTR {

class Connection;
class Worker;

// Threads and ownership
//
// - Caller threads run init, createConnection and deleteConnection. The create/delete lock
//   serialises create and delete, so a slot found free stays free until it is filled.
// - The table lock guards every read and write of a live-table slot and a dead-list entry. It is
//   never held while a connection operation runs: a pass copies the pointers and unlocks first.
// - The monitor's cost follows the traffic, not the table size: the counts of live and dead
//   connections are written under the table lock and read by the monitor without it. A pass
//   over an empty table, or an empty dead list, takes no lock at all; otherwise it takes the lock
//   once per list and copies out the connections it holds. A connection made or deleted just
//   after a count was read is seen by the next pass, which the making or deleting asks for.
// - The monitor thread sleeps until the earliest moment one of its rules can fire (a time-out, a
//   stop report's delay, frames waiting for a busy application) or until woken: whoever arms or
//   moves a rule forward (a connect, a stop, a disconnect, a delete, a status left for it) calls
//   wakeMonitor. A deadline that moves later needs no wake-up: the monitor finds it not yet
//   reached and sleeps again. What arrives during a pass gets a pass of its own right after it.
//   While a test's clock is installed, the monitor looks every period (that clock moves without
//   a wake-up).
// - The monitor runs on one thread only: its own thread (the default), or the shared Worker's
//   tick when the own-monitor-thread flag is clear. So Connection::monitor never runs twice at
//   once for one connection, and dead connections are destroyed on that thread, after the pass.
//   A connection in the live table is therefore never destroyed while the monitor uses it:
//   delete moves it to the dead list, and only the monitor (or shutdown, after the monitor has
//   ended) destroys what the dead list holds.
// - The instance owns every connection in both tables and the shared Worker. A connection is
//   destroyed before the Worker (shutdown step order), so no connection outlives the Worker it
//   runs on.
// - Fixed after construction (codec orders, time-outs, proxy), read by connections without a
//   lock. The callbacks and the mask are written once by init, before any connection exists.
class TidewellImp {
public:
    static constexpr std::uint32_t kConnectingTimeoutMs = 20000;
    static constexpr std::uint32_t kStreamingTimeoutMs = 30000;
    // How often the monitor thread looks while frames wait for a busy application (or a test's
    // clock is installed), and how soon it looks again at a rule that was due but did not fire.
    static constexpr std::uint32_t kMonitorPeriodMs = 50;
    static constexpr std::uint32_t kMonitorStopWaitMs = 5000;
    static constexpr std::uint32_t kCodecOrderCount = 5;

    // How the monitor and the shared Worker run. The defaults are those of the library; tests
    // choose a Worker without a thread and no monitor thread, and drive both by hand (poll() and
    // monitorPass()), so that every step is deterministic.
    struct Threading {
        bool ownMonitorThread = true;
        bool workerOwnThread = true;
        std::chrono::milliseconds workerTick{1000};
    };

    TidewellImp();
    explicit TidewellImp(const Threading& threading);
    ~TidewellImp();
    TidewellImp(const TidewellImp&) = delete;
    TidewellImp& operator=(const TidewellImp&) = delete;

    // Returns 0, -1 (maximum 0, or already initialised) or kTidewellVersionRefused.
    std::intptr_t init(std::uint32_t maxConnections, TTidewellStatusCallback statusCallback,
                       TTidewellMediaCallback mediaCallback, std::uint32_t mediaTypeMask, void* reserved,
                       std::uint32_t apiVersion);
    // The new connection, or null with *code = -1 or kTidewellTableFull.
    Connection* createConnection(std::intptr_t* code);
    // Moves the connection to the dead list and nulls *connection; -1 when the connection is
    // null, its id is outside the table or the dead list is full (the connection stays live).
    int deleteConnection(Connection** connection);
    // The slot of a live connection, found without touching it; -1 when it is not in the table.
    int findConnectionId(const Connection* connection) const;

    // One monitor pass over the live table, then freeing of dead connections (what the monitor
    // thread does when a rule is due). Public for tests that drive the monitor themselves.
    void monitorPass();
    void freeDeadConnections();
    // A rule was armed, brought forward, or needs a pass now: the monitor thread runs a pass at
    // once and works out its next sleep again. Cheap when nobody sleeps; any thread.
    void wakeMonitor();

    // What the monitor thread has done, for tests.
    struct MonitorActivity {
        std::uint64_t passes = 0;
        std::uint64_t wokenByEvent = 0;     // wakeMonitor (or shutdown)
        std::uint64_t wokenByDeadline = 0;  // the sleep it chose ran out
        bool asleep = false;                // waiting now
        // The sleep it chose when it last went to sleep; -1 with nothing due (it waits to be
        // woken).
        std::int64_t sleepMs = -1;
    };
    MonitorActivity monitorActivity() const;

    // Accessors read by the connections.
    const std::uint32_t* videoCodecOrder(std::uint32_t* count) const;
    const std::uint32_t* audioCodecOrder(std::uint32_t* count) const;
    std::uint32_t mediaTypeMask() const { return mediaTypeMask_; }
    Worker* sharedWorker() const { return sharedWorker_.get(); }
    std::uint32_t connectingTimeout() const { return kConnectingTimeoutMs; }
    std::uint32_t streamingTimeout() const { return kStreamingTimeoutMs; }
    bool proxyEnabled() const { return proxyEnable_; }
    std::uint32_t proxyPort() const { return proxyPort_; }
    const char* proxyHost() const { return proxyHost_; }
    std::uint32_t maxConnections() const { return maxConnections_; }

    // For tests: the number of connections waiting in the dead list.
    std::size_t deadCount() const;

    // A connection's own Worker whose sockets still end a session after the connection went (a
    // TEARDOWN left to it, then the socket's drain): kept until they are closed, or for
    // kRetiredWorkerMs at most, and destroyed by the monitor. Destroyed at once, it would drop
    // the TEARDOWN with its queue. Any thread.
    void retireWorker(std::unique_ptr<Worker> worker);
    // For tests: the Workers kept so.
    std::size_t retiredWorkerCount() const;
    static constexpr std::uint32_t kRetiredWorkerMs = 5000;
    // How often the monitor looks at them while any is kept.
    static constexpr std::uint32_t kRetiredWorkerLookMs = 100;
    // For tests and benchmarks: how many times the table lock has been taken.
    std::uint64_t tableLockCount() const { return tableLocks_.load(std::memory_order_relaxed); }

private:
    class TableLock;

    void shutdown();
    void monitorLoop();
    // Milliseconds until the next pass has anything to do (kNothingDue: nothing is armed), read
    // after a pass. Uses passConnections_ (monitor only).
    std::uint32_t nextPassDueIn();
    static constexpr std::uint32_t kNothingDue = UINT32_MAX;
    // Copies the live connections into passConnections_ under one table lock.
    void copyLive();
    // Destroys the retired Workers that are done (or past their time), or all of them.
    void reapRetiredWorkers(bool all);
    int startMonitor();

    const Threading threading_;
    std::uint32_t maxConnections_ = 0;
    std::uint32_t deadCapacity_ = 0;
    std::vector<Connection*> live_;  // table lock; slot index = connection id
    std::vector<Connection*> dead_;  // table lock
    bool tablesAllocated_ = false;   // table lock
    // Non-null entries of live_ and dead_: written under the table lock, read by the monitor
    // without it.
    std::atomic<std::uint32_t> liveCount_{0};
    std::atomic<std::uint32_t> deadCount_{0};
    mutable std::atomic<std::uint64_t> tableLocks_{0};  // counts every taking of the table lock
    std::vector<Connection*> passConnections_;          // the monitor's copy of a list (monitor only)
    std::uint32_t mediaTypeMask_ = 0;
    std::uint32_t videoOrder_[kCodecOrderCount] = {};
    std::uint32_t audioOrder_[kCodecOrderCount] = {};
    TTidewellStatusCallback statusCallback_ = nullptr;
    TTidewellMediaCallback mediaCallback_ = nullptr;

    OSEvent monitorDone_ = nullptr;
    // The monitor thread's sleep: woken by wakeMonitor and by shutdown.
    mutable std::mutex monitorWaitLock_;
    std::condition_variable monitorWake_;
    bool wakeRequested_ = false;  // monitor wait lock
    MonitorActivity activity_;    // monitor wait lock
    OSMutex tableLock_ = nullptr;
    std::mutex createDeleteLock_;
    std::atomic<bool> shuttingDown_{false};
    bool shutdownDone_ = false;

    std::unique_ptr<Worker> sharedWorker_;  // created with the first connection
    struct RetiredWorker {
        std::unique_ptr<Worker> worker;
        std::chrono::steady_clock::time_point deadline;
    };
    mutable std::mutex retiredLock_;
    std::vector<RetiredWorker> retired_;  // retired lock
    std::thread monitorThread_;
    bool monitorNotStarted_ = true;  // create/delete lock
    int tickSlot_ = -1;

    bool proxyEnable_ = false;
    std::uint32_t proxyPort_ = 0;
    char proxyHost_[129] = {};
};

}  // namespace QNTR
