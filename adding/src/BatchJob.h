// The set of device requests one screen is waiting for, and how that wait ends.
//
// A screen that asks devices for something (their information, a server's topology, a server's
// name, a rename) names each request by its kind and the device ID it was made for. A completion
// counts only when it names a request of that kind that is still outstanding; the request then
// leaves the set and is recorded as succeeded or failed. Completions for other devices, for
// requests already counted, or of another kind change nothing, so a stray notification can
// neither end the wait early nor drive a count below zero.
//
// The job ends when its outstanding set becomes empty, or when its bound passes on the main
// queue's clock (counted from the first request of the job; a setting, 90 s by default): then
// every request still outstanding counts as failed. Either way the end handler runs once.
//
// Requests that follow from a completion (a server's children after its topology answer) are
// to be added before that completion is counted, so the set never empties in between.
//
// Main thread only (the main queue's thread): the collectors' notifications arrive there.
#pragma once

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace adding {

// Route: a device's route update by the rolling engine (the cloud add flow).
enum class RequestKind { Information, Topology, Name, Rename, Route };

// "information", "topology", "name", "rename", "route".
const char* requestKindName(RequestKind kind);

// What one completion notification says: the device it is about and its status.
struct Completion {
    std::string deviceID;
    std::int64_t status = 0;
};

// Reads "DeviceID" (a non-empty string) and "Status" (an integer) from a collector's
// notification. A missing or wrong-typed value gives nothing, and `why` (when given) the reason.
std::optional<Completion> completionOf(const platform::Notification& notification, std::string* why = nullptr);

class BatchJob {
public:
    using Duration = platform::MainQueue::Duration;
    using EndHandler = std::function<void(BatchJob& job)>;

    static constexpr double kDefaultBoundSeconds = 90.0;
    // The configuration key of the bound, in seconds (a positive number; anything else gives
    // the default).
    static constexpr std::string_view kBoundSetting = "adding_batch_bound_seconds";
    // The bound the configuration gives now.
    static Duration configuredBound();

    explicit BatchJob(platform::MainQueue& queue = platform::MainQueue::main());
    ~BatchJob();
    BatchJob(const BatchJob&) = delete;
    BatchJob& operator=(const BatchJob&) = delete;

    // The bound of the next job started (configuredBound() unless set).
    void setBound(Duration bound) { bound_ = bound; }
    Duration bound() const { return bound_; }

    // Runs when the job ends (its set emptied or its bound passed), once per job. The handler
    // may start a new job on this object.
    void setEndHandler(EndHandler handler) { endHandler_ = std::move(handler); }

    // Adds a request to the outstanding set; the first one of a job starts the bound. Adding a
    // request that is already outstanding changes nothing.
    void expect(RequestKind kind, const std::string& deviceID);
    // Counts a completion: false, and nothing changes, unless the request is outstanding. When
    // the set becomes empty the job ends and the end handler runs before this returns.
    bool complete(RequestKind kind, const std::string& deviceID, bool succeeded);

    bool isOutstanding(RequestKind kind, const std::string& deviceID) const;
    std::size_t outstandingCount() const { return outstanding_.size(); }
    std::size_t outstandingCount(RequestKind kind) const;
    std::vector<std::string> outstandingIDs(RequestKind kind) const;

    // True from the first request until the job ends or is cancelled.
    bool isRunning() const { return running_; }
    // True when the last job ended at its bound.
    bool hasTimedOut() const { return timedOut_; }

    // The devices whose request of this kind succeeded or failed (timed out included), in the
    // order their completions were counted.
    std::vector<std::string> succeededIDs(RequestKind kind) const;
    std::vector<std::string> failedIDs(RequestKind kind) const;
    std::size_t failedCount(RequestKind kind) const { return failedIDs(kind).size(); }

    // Ends the job quietly: outstanding requests are forgotten, the bound stops, the end
    // handler does not run. Recorded outcomes stay until the next job starts.
    void cancel();

private:
    using Request = std::pair<RequestKind, std::string>;
    void startBound();
    void stopBound();
    void boundPassed();
    void finish();

    platform::MainQueue& queue_;
    Duration bound_;
    EndHandler endHandler_;
    std::set<Request> outstanding_;
    std::vector<Request> succeeded_;
    std::vector<Request> failed_;
    bool running_ = false;
    bool timedOut_ = false;
    platform::MainQueue::Handle boundTimer_;
    // Lets a queued bound task see that its job is gone.
    std::shared_ptr<BatchJob*> self_;
};

}  // namespace adding
