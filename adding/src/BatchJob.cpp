/*
 * Holds the requests being waited for and ends the wait on the last answer or on a timer. expect()
 * opens a job and arms the timer, complete() moves a request from the set to an outcome list, and
 * boundPassed() fails what is left; both ways of ending meet in finish(), which calls the end
 * handler. Because running_ is checked on each way, an answer or timer that comes after the end
 * does nothing.
 */
#include "BatchJob.h"

#include "platform/Config.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace adding {

const char* requestKindName(RequestKind kind) {
    switch (kind) {
    case RequestKind::Information:
        return "information";
    case RequestKind::Topology:
        return "topology";
    case RequestKind::Name:
        return "name";
    case RequestKind::Rename:
        return "rename";
    case RequestKind::Route:
        return "route";
    }
    return "unknown";
}

std::optional<Completion> completionOf(const platform::Notification& notification, std::string* why) {
    // Each refusal goes through here, so the reason is written whenever nothing is returned; on
    // success why is left untouched.
    auto refuse = [&](const char* reason) -> std::optional<Completion> {
        if (why != nullptr) {
            *why = reason;
        }
        return std::nullopt;
    };
    const platform::Value* id = notification.userInfo.find("DeviceID");
    if (id == nullptr) {
        return refuse("no DeviceID");
    }
    const std::string* idText = id->string();
    if (idText == nullptr) {
        return refuse("DeviceID is not a string");
    }
    if (idText->empty()) {
        return refuse("DeviceID is empty");
    }
    const platform::Value* status = notification.userInfo.find("Status");
    if (status == nullptr) {
        return refuse("no Status");
    }
    const std::int64_t* number = status->get_if<std::int64_t>();
    if (number == nullptr) {
        return refuse("Status is not an integer");
    }
    return Completion{*idText, *number};
}

BatchJob::Duration BatchJob::configuredBound() {
    const auto fallback = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(kDefaultBoundSeconds));
    const std::optional<std::string> text = platform::Config::shared().string(kBoundSetting);
    if (!text || text->empty()) {
        return fallback;
    }
    double seconds = 0;
    const char* end = text->data() + text->size();
    // The whole text must be a number: "45" gives 45 s, "45s" gives the default. The finite test
    // is needed because from_chars also reads "inf" and "nan", and a nan would pass both range
    // comparisons.
    const auto [ptr, ec] = std::from_chars(text->data(), end, seconds);
    // A day at most: a larger figure is a typing error, not a wish to wait.
    if (ec != std::errc() || ptr != end || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400) {
        return fallback;
    }
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

BatchJob::BatchJob(platform::MainQueue& queue)
    : queue_(queue), bound_(configuredBound()), self_(std::make_shared<BatchJob*>(this)) {}

// The shared pointer is cleared as well as the timer stopped, so a bound task that still runs
// finds null and does not touch the destroyed job. The end handler is not called.
BatchJob::~BatchJob() {
    *self_ = nullptr;
    stopBound();
}

void BatchJob::expect(RequestKind kind, const std::string& deviceID) {
    if (!running_) {
        // A new job: the last one's outcomes go.
        succeeded_.clear();
        failed_.clear();
        timedOut_ = false;
        running_ = true;
        // Armed only for the first request, so later ones share its time: a request added 80 s
        // into a 90 s job has 10 s left.
        startBound();
    }
    outstanding_.insert({kind, deviceID});
}

bool BatchJob::complete(RequestKind kind, const std::string& deviceID, bool succeeded) {
    if (!running_) {
        return false;
    }
    const auto found = outstanding_.find({kind, deviceID});
    if (found == outstanding_.end()) {
        return false;
    }
    outstanding_.erase(found);
    (succeeded ? succeeded_ : failed_).emplace_back(kind, deviceID);
    // The handler may start a new job on this object, so no job state is read after finish()
    // returns.
    if (outstanding_.empty()) {
        finish();
    }
    return true;
}

bool BatchJob::isOutstanding(RequestKind kind, const std::string& deviceID) const {
    return outstanding_.count({kind, deviceID}) != 0;
}

std::size_t BatchJob::outstandingCount(RequestKind kind) const {
    return static_cast<std::size_t>(
        std::count_if(outstanding_.begin(), outstanding_.end(), [&](const Request& r) { return r.first == kind; }));
}

std::vector<std::string> BatchJob::outstandingIDs(RequestKind kind) const {
    std::vector<std::string> ids;
    // The set is ordered by kind and then ID, so the IDs come out sorted, not in the order they
    // were requested.
    for (const Request& r : outstanding_) {
        if (r.first == kind) {
            ids.push_back(r.second);
        }
    }
    return ids;
}

namespace {
std::vector<std::string> idsOfKind(const std::vector<std::pair<RequestKind, std::string>>& requests, RequestKind kind) {
    std::vector<std::string> ids;
    for (const auto& r : requests) {
        // A request expected again after it was counted can be recorded twice in one job; only its
        // first place is kept.
        if (r.first == kind && std::find(ids.begin(), ids.end(), r.second) == ids.end()) {
            ids.push_back(r.second);
        }
    }
    return ids;
}
}  // namespace

std::vector<std::string> BatchJob::succeededIDs(RequestKind kind) const { return idsOfKind(succeeded_, kind); }

std::vector<std::string> BatchJob::failedIDs(RequestKind kind) const { return idsOfKind(failed_, kind); }

void BatchJob::cancel() {
    outstanding_.clear();
    running_ = false;
    stopBound();
}

void BatchJob::startBound() {
    // Ensures that one job never has two timers pending.
    stopBound();
    boundTimer_ = queue_.postAfter(bound_, [weak = std::weak_ptr<BatchJob*>(self_)] {
        if (auto self = weak.lock(); self && *self != nullptr) {
            (*self)->boundPassed();
        }
    });
}

void BatchJob::stopBound() {
    if (boundTimer_.valid()) {
        queue_.cancel(boundTimer_);
        boundTimer_ = {};
    }
}

void BatchJob::boundPassed() {
    // The timer has already fired, so its handle is dropped and finish() has nothing to cancel.
    boundTimer_ = {};
    if (!running_) {
        return;
    }
    timedOut_ = true;
    for (const Request& r : outstanding_) {
        failed_.push_back(r);
    }
    outstanding_.clear();
    finish();
}

void BatchJob::finish() {
    // Cleared before the handler runs, so an expect() made inside it opens a new job. That call
    // also wipes the outcome lists, so the handler must read them first.
    running_ = false;
    stopBound();
    if (endHandler_) {
        // A copy: the handler may replace itself.
        EndHandler handler = endHandler_;
        handler(*this);
    }
}

}  // namespace adding
