// The process-wide side of the stream driver: the library instance and function table every driver
// shares, the application's device facts, and the thread that finishes background stops.
#include "FrameManagerProcess.h"
#include "ThreadName.h"

#include <condition_variable>
#include <deque>
#include <thread>

namespace media::process {

namespace {

// One thread per process that tears down the remains of background stops in their order. Its
// destruction at the end of the process finishes what it still holds.
class Reaper {
public:
    Reaper() : worker([this] { run(); }) {}
    ~Reaper() {
        {
            std::lock_guard lock(m);
            quit = true;
        }
        changed.notify_all();
        worker.join();
    }
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    void add(StopRemains remains) {
        {
            std::lock_guard lock(m);
            jobs.push_back(std::move(remains));
            ++pending;
        }
        changed.notify_all();
    }

    void drain() {
        std::unique_lock lock(m);
        changed.wait(lock, [&] { return pending == 0; });
    }

private:
    void run() {
        nameCurrentThread("streamreaper");
        std::unique_lock lock(m);
        for (;;) {
            changed.wait(lock, [&] { return quit || !jobs.empty(); });
            if (jobs.empty()) {
                return;
            }
            StopRemains remains = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            remains.tearDown();
            lock.lock();
            --pending;
            changed.notify_all();
        }
    }

    std::mutex m;
    std::condition_variable changed;
    std::deque<StopRemains> jobs;
    int pending = 0;
    bool quit = false;
    std::thread worker;  // last: starts when everything above is ready
};

// Made right after the library instance (initTidewell), so that it is destroyed before what the
// library made when it started.
Reaper& reaper() {
    static Reaper r;
    return r;
}

std::mutex& functionsLock() {
    static std::mutex m;
    return m;
}

TidewellFunctions& functionTable() {
    static TidewellFunctions f;
    return f;
}

std::mutex& factsLock() {
    static std::mutex m;
    return m;
}

DeviceFacts& facts() {
    static DeviceFacts f;
    return f;
}

}  // namespace

TidewellGlobal& global() {
    static TidewellGlobal g;
    return g;
}

TidewellFunctions tidewell() {
    std::lock_guard lock(functionsLock());
    return functionTable();
}

ConnectionFacts connectionFactsFor(const std::string& deviceID) {
    std::function<std::optional<ConnectionFacts>(const std::string&)> lookUp;
    {
        std::lock_guard lock(factsLock());
        lookUp = facts().connection;
    }
    if (lookUp) {
        if (auto found = lookUp(deviceID)) {
            return *found;
        }
    }
    return {};
}

std::optional<int> digitalOutputsFor(const std::string& deviceID, const std::string& mac) {
    std::function<std::optional<int>(const std::string&, const std::string&)> lookUp;
    {
        std::lock_guard lock(factsLock());
        lookUp = facts().digitalOutputCount;
    }
    if (!lookUp) {
        return std::nullopt;
    }
    return lookUp(deviceID, mac);
}

void StopRemains::tearDown() {
    if (connection != nullptr) {
        api.disconnect(connection);
        api.deleteConnection(handle, &connection);
        connection = nullptr;
    }
    gate.reset();
    if (hwDecoder) {
        hwDecoder->internalRelease();
    }
    hwDecoder.reset();
    videoDecoder.reset();
}

void startReaper() { reaper(); }

void reap(StopRemains remains) { reaper().add(std::move(remains)); }

void drainReaper() { reaper().drain(); }

}  // namespace media::process

namespace media {

// --- Process-wide ------------------------------------------------------------------------------

void FrameManager::setTidewellFunctions(const TidewellFunctions& functions) {
    std::lock_guard lock(process::functionsLock());
    process::functionTable() = functions;
}

void FrameManager::waitForBackgroundStops() { process::drainReaper(); }

void FrameManager::resetTidewellForTesting() {
    // A stop still being torn down would call the functions being replaced.
    waitForBackgroundStops();
    {
        std::lock_guard lock(process::global().lock);
        process::global().handle = nullptr;
        process::global().refCount = 0;
        process::global().lastInitError = 0;
    }
    setTidewellFunctions(TidewellFunctions{});
}

int FrameManager::tidewellRefCount() {
    std::lock_guard lock(process::global().lock);
    return process::global().refCount;
}

void FrameManager::setDeviceFacts(DeviceFacts deviceFacts) {
    std::lock_guard lock(process::factsLock());
    process::facts() = std::move(deviceFacts);
}

DeviceFacts FrameManager::currentDeviceFacts() {
    std::lock_guard lock(process::factsLock());
    return process::facts();
}

}  // namespace media
