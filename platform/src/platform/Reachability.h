// Whether the network can be reached, posted as a notification whenever that changes: status 2
// (reachable over a local network: Wi-Fi or wired), 1 (over a cellular link), 0 (not
// reachable), -1 (not known). Qt's network information backend serves where one loads and
// knows the state; otherwise the network interfaces are polled every 2 s (an interface that
// is up, running, not a loopback and holds an address counts as reachable).
//
// Main thread only (the notification is posted on the centre's queue).
#pragma once

#include "platform/MainQueue.h"

#include <functional>
#include <memory>
#include <string>

namespace platform {

class NotificationCenter;

class Reachability {
public:
    static constexpr const char* kChangedNotification = "kNetworkReachabilityChangedNotification";
    // The userInfo key of the status number.
    static constexpr const char* kStatusKey = "ReachabilityStatus";
    static constexpr MainQueue::Duration kPollInterval = std::chrono::seconds(2);

    enum Status : int { Unknown = -1, NotReachable = 0, ReachableViaWWAN = 1, ReachableViaWiFi = 2 };

    // The notification goes to `center`; the poll timer runs on `queue`.
    Reachability(NotificationCenter& center, MainQueue& queue);
    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    // Starts watching; the first status found is posted. Calling again does nothing.
    bool startNotifier();
    void stopNotifier();
    bool isRunning() const { return running_; }
    // True when Qt's backend serves, false when the interfaces are polled (or not started).
    bool usesBackend() const { return backend_; }

    Status currentStatus() const { return status_; }

    // Tests: replaces how the interfaces are read; the monitor then polls them instead of using
    // Qt's backend.
    void setInterfaceProbe(std::function<Status()> probe) {
        probe_ = std::move(probe);
        allowBackend_ = false;
    }
    // Takes `status` as the current one: posts it when it differs from the last.
    void update(Status status);
    // Posts `status` whatever the last one was (tests inject statuses through it).
    void post(Status status);

    // The status the interfaces give now.
    static Status probeInterfaces();

private:
    void poll();

    NotificationCenter& center_;
    MainQueue& queue_;
    std::function<Status()> probe_;
    MainQueue::Handle timer_;
    bool allowBackend_ = true;
    bool running_ = false;
    bool backend_ = false;
    bool posted_ = false;
    Status status_ = Unknown;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace platform
