/*
 * Posts a notification when the network's reachability differs from the status last posted.
 * startNotifier() listens to Qt's network information backend if that loads and knows the state,
 * and otherwise polls a probe on a queue timer. Both ways end in update(), which drops repeats
 * before post() sends. stopNotifier() ends either way and replaces the token that callbacks check
 * before they touch the object.
 */
#include "platform/Reachability.h"

#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QNetworkInterface>
#include <QObject>

namespace platform {

namespace {

Reachability::Status fromBackend(const QNetworkInformation& info) {
    switch (info.reachability()) {
    case QNetworkInformation::Reachability::Unknown:
        return Reachability::Unknown;
    case QNetworkInformation::Reachability::Disconnected:
        return Reachability::NotReachable;
    // Local, site and online reachability all count as reachable; a medium that is not cellular,
    // or not known, is reported as WiFi below.
    default:
        break;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 3, 0)
    if (info.transportMedium() == QNetworkInformation::TransportMedium::Cellular)
        return Reachability::ReachableViaWWAN;
#endif
    return Reachability::ReachableViaWiFi;
}

}  // namespace

Reachability::Reachability(NotificationCenter& center, MainQueue& queue)
    : center_(center), queue_(queue), probe_(&Reachability::probeInterfaces) {}

Reachability::~Reachability() { stopNotifier(); }

// One interface that is up, running, not loopback and has an address is enough. The kind of link
// is not looked at, so the result is WiFi or nothing.
Reachability::Status Reachability::probeInterfaces() {
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const auto& interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        if (!interface.addressEntries().isEmpty())
            return ReachableViaWiFi;
    }
    return NotReachable;
}

bool Reachability::startNotifier() {
    if (running_)
        return true;
    running_ = true;
    backend_ = false;
    if (allowBackend_ && QCoreApplication::instance() != nullptr && QNetworkInformation::loadDefaultBackend()) {
        auto* info = QNetworkInformation::instance();
        // A backend whose service is not running (no network manager) knows nothing and never
        // will: the interfaces are polled instead.
        if (info != nullptr && info->reachability() != QNetworkInformation::Reachability::Unknown) {
            backend_ = true;
            std::weak_ptr<int> alive = alive_;
            auto changed = [this, alive] {
                // The token is tested first because the connection belongs to info and can outlive
                // this object; the members may be read only while the token lives.
                if (!alive.expired() && running_ && backend_)
                    update(fromBackend(*QNetworkInformation::instance()));
            };
            QObject::connect(info, &QNetworkInformation::reachabilityChanged, info, changed);
            update(fromBackend(*info));
            return true;
        }
    }
    // Gives a first status without waiting for the timer. The backend is not tried again until the
    // next start after a stop.
    poll();
    std::weak_ptr<int> alive = alive_;
    timer_ = queue_.timer(kPollInterval, [this, alive] {
        if (!alive.expired())
            poll();
    });
    return true;
}

void Reachability::stopNotifier() {
    if (timer_.valid())
        queue_.cancel(timer_);
    timer_ = {};
    running_ = false;
    backend_ = false;
    // A connection to the backend made earlier checks alive_ and running_; a fresh token
    // leaves it without effect.
    alive_ = std::make_shared<int>(0);
}

// An empty probe reports Unknown.
void Reachability::poll() { update(probe_ ? probe_() : Unknown); }

void Reachability::update(Status status) {
    // posted_ lets the first status through even when it equals the initial status_.
    // stopNotifier() leaves it set, so a restart with the same status posts nothing.
    if (posted_ && status == status_)
        return;
    post(status);
}

void Reachability::post(Status status) {
    status_ = status;
    posted_ = true;
    Dictionary info;
    info.set(std::string(kStatusKey), static_cast<std::int64_t>(status));
    center_.post(kChangedNotification, this, std::move(info));
}

}  // namespace platform
