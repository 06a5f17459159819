#include "StreamingView.h"

#include "TidewellLog.h"

#include <algorithm>

namespace live {

StreamingView::StreamingView(QWidget* parent, QRect frame) : QWidget(parent) {
    setGeometry(frame);
    frameManager_ = std::make_unique<media::FrameManager>();
    // A page switch stops and starts many tiles at once: the library's disconnect and the
    // decoders' teardown go to the reaper instead of holding up the main thread.
    frameManager_->setStopsInBackground(true);
    frameManager_->setVideoEnabled(true);
    frameManager_->setAudioEnabled(false);
    preferProtocolHTTP();
    eaglView_ = new media::EAGLView(QRect(QPoint(0, 0), frame.size()), this);

    auto& center = platform::NotificationCenter::defaultCenter();
    auto& main = platform::MainQueue::main();
    const std::weak_ptr<int> alive = alive_;
    const auto observe = [&](const char* name, void (StreamingView::*handler)(const platform::Notification&)) {
        observers_.push_back(center.addObserver(std::string(name), nullptr, &main,
                                                [this, alive, handler](const platform::Notification& n) {
                                                    if (alive.lock()) {
                                                        (this->*handler)(n);
                                                    }
                                                }));
    };
    observe("StreamingConnectedNotification", &StreamingView::streamingDidConnected);
    observe("StreamingDisconnectedNotification", &StreamingView::streamingDidDisconnected);
    observe("StreamingAuthFailedNotification", &StreamingView::streamingDidAuthFailed);
}

StreamingView::~StreamingView() {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const auto& token : observers_) {
        center.removeObserver(token);
    }
    releaseAudioIfOwner();
    cancelReconnectTimer(false);
    wantsStream_ = false;
    frameManager_->stopStreaming();
    frameManager_.reset();
}

void StreamingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    eaglView_->setGeometry(rect());
}

int StreamingView::statusFromState(int state) { return static_cast<unsigned>(state) > 2u ? kStreamingStopped : state; }

int StreamingView::status() { return statusFromState(frameManager_->getStatus()); }

void StreamingView::preferProtocolHTTP() {
    frameManager_->setPreferProtocol(0);
    frameManager_->setUseHTTPS(false);
}

void StreamingView::preferProtocolHTTPS() {
    frameManager_->setPreferProtocol(0);
    frameManager_->setUseHTTPS(true);
}

void StreamingView::preferProtocolTCP() {
    frameManager_->setPreferProtocol(1);
    frameManager_->setUseHTTPS(false);
}

void StreamingView::preferProtocolUDP() {
    frameManager_->setPreferProtocol(2);
    frameManager_->setUseHTTPS(false);
}

void StreamingView::endStreaming() {
    wantsStream_ = false;
    refusedStops_ = 0;
    releaseAudioIfOwner();
    cancelReconnectTimer();
    frameManager_->stopStreaming();
}

void StreamingView::reconnectStreaming() {
    // A reconnect is an event of the stream's life, not a failure: the disconnection that led
    // here was the library's to report.
    TidewellLog_Print("live", QNTR::Log::kEvent, "Reconnect...");
    frameManager_->stopStreaming();
    startStreaming();
}

// --- Sound -------------------------------------------------------------------------------------

void StreamingView::enableAudio() {
    if (audioOwner_ != nullptr) {
        return;
    }
    audioOwner_ = this;
    isAudioEnabled_ = true;
    frameManager_->setAudioEnabled(true);
}

void StreamingView::disableAudio() {
    releaseAudioIfOwner();
    isAudioEnabled_ = false;
    frameManager_->setAudioEnabled(false);
}

void StreamingView::releaseAudioIfOwner() {
    // The flag names its holder, so a view that gave the sound up earlier cannot take it from the
    // view that holds it now.
    if (audioOwner_ == this) {
        audioOwner_ = nullptr;
    }
}

QImage StreamingView::snapshot() { return eaglView_->snapUIImage(); }

// --- Notifications -----------------------------------------------------------------------------

bool StreamingView::isOwnNotification(const platform::Notification& n) const {
    return n.sender != nullptr && n.sender == static_cast<const void*>(eaglView_);
}

void StreamingView::streamingDidConnected(const platform::Notification& n) {
    if (!isOwnNotification(n)) {
        return;
    }
    if (refusedStops_ > 0) {
        TidewellLog_Print("live", QNTR::Log::kNotice,
                          "The device's certificate is accepted again after %d refused attempts; streaming",
                          refusedStops_);
        refusedStops_ = 0;
    }
    if (delegate_ != nullptr) {
        delegate_->streamingViewConnected(*this);
    }
    cancelReconnectTimer();
}

void StreamingView::streamingDidDisconnected(const platform::Notification& n) {
    if (!isOwnNotification(n)) {
        return;
    }
    if (delegate_ != nullptr) {
        delegate_->streamingViewDisconnected(*this);
    }
    // A disconnection of a stream the screen has ended (queued before the end, or the stop's own
    // report) starts nothing.
    if (!autoReconnect_ || !wantsStream_ || (reconnectTimer_ && reconnectTimer_->cancelled)) {
        return;
    }
    if (frameManager_->stopError() == media::FrameManager::kCertificateChangedError) {
        // Asking again every few seconds would only be refused again (and said again): the
        // device is tried now and then, in case its certificate changes back, and it is said
        // once, when the refusals start.
        if (refusedStops_++ == 0) {
            TidewellLog_Print(
                "live", QNTR::Log::kNotice,
                "The device's certificate was refused; trying again less and less often, at last once a minute");
        }
        startRefusedRetry();
        return;
    }
    // After a refusal's single attempt, a stop of another kind reconnects as usual.
    if (reconnectTimer_ && !reconnectTimer_->repeating.valid()) {
        dropReconnectTimer();
    }
    if (!reconnectTimer_) {
        startReconnectTimer();
    }
}

void StreamingView::streamingDidAuthFailed(const platform::Notification& n) {
    if (!isOwnNotification(n)) {
        return;
    }
    if (delegate_ != nullptr) {
        delegate_->streamingViewAuthFailed(*this);
    }
}

// --- Reconnect timer ---------------------------------------------------------------------------

void StreamingView::startReconnectTimer() {
    auto& main = platform::MainQueue::main();
    const std::weak_ptr<int> alive = alive_;
    const auto fire = [this, alive] {
        if (alive.lock()) {
            reconnectTimerFired();
        }
    };
    ReconnectTimer timer;
    timer.first = main.postAfter(std::chrono::nanoseconds(0), fire);
    timer.repeating = main.timer(kReconnectInterval, fire);
    reconnectTimer_ = timer;
}

std::chrono::seconds StreamingView::refusedRetryInterval(int refusals) {
    std::chrono::seconds interval = kReconnectInterval;
    for (int i = 1; i < refusals && interval < kRefusedRetryLimit; ++i) {
        interval *= 2;
    }
    return std::min(interval, kRefusedRetryLimit);
}

void StreamingView::startRefusedRetry() {
    dropReconnectTimer();
    const std::weak_ptr<int> alive = alive_;
    ReconnectTimer timer;
    timer.first = platform::MainQueue::main().postAfter(refusedRetryInterval(refusedStops_), [this, alive] {
        if (alive.lock()) {
            reconnectTimerFired();
        }
    });
    reconnectTimer_ = timer;
}

void StreamingView::dropReconnectTimer() {
    if (!reconnectTimer_) {
        return;
    }
    auto& main = platform::MainQueue::main();
    main.cancel(reconnectTimer_->first);
    main.cancel(reconnectTimer_->repeating);
    reconnectTimer_.reset();
}

void StreamingView::reconnectTimerFired() {
    if (!reconnectTimer_ || reconnectTimer_->cancelled || !wantsStream_) {
        return;
    }
    // A connect under way (status 0) may still finish or fail.
    if (status() == kStreamingStopped) {
        reconnectStreaming();
    }
}

void StreamingView::cancelReconnectTimer(bool reportLater) {
    if (!reconnectTimer_ || reconnectTimer_->cancelled) {
        return;
    }
    auto& main = platform::MainQueue::main();
    main.cancel(reconnectTimer_->first);
    main.cancel(reconnectTimer_->repeating);
    if (!reportLater) {
        reconnectTimer_.reset();
        return;
    }
    // Until the cancel report has run, the cancelled timer still counts as existing, so a
    // disconnection that arrives in between starts no second one.
    reconnectTimer_->cancelled = true;
    const std::weak_ptr<int> alive = alive_;
    main.post([this, alive] {
        if (!alive.lock()) {
            return;
        }
        TidewellLog_Print("live", QNTR::Log::kInfo, "timer canceled");
        if (reconnectTimer_ && reconnectTimer_->cancelled) {
            reconnectTimer_.reset();
        }
    });
}

}  // namespace live
