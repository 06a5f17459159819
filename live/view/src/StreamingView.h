// The video surface of the system: one live or recorded stream in a widget. Each view owns one
// stream driver (media::FrameManager) and one EAGLView that fills the view and draws the
// pictures; around them it adds the transport preference, start, stop and reconnection every
// 3 s (rarer while the device's certificate is refused), the connection status, the
// one-sound-at-a-time rule, snapshots and delegate callbacks.
//
// Threads: main thread only. The stream driver posts its notifications on the main queue, and
// the reconnect timer runs there too; the driver's own threads never call into the view.
//
// Ownership: the view owns the driver (destroyed in the view's destructor, after a stop) and
// the EAGLView (a child widget, destroyed after the driver, which keeps a plain pointer to it).
// The timer's tasks and the cancel report hold only a weak token of the view, so a destroyed
// view is never reached.
#pragma once

#include "EAGLView.h"
#include "FrameManager.h"

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>

namespace live {

class StreamingView;

// e_StreamingStatus.
enum StreamingStatus { kStreamingConnecting = 0, kStreamingStreaming = 1, kStreamingStopped = 2 };

// Every method is optional: the defaults do nothing.
class StreamingViewDelegate {
public:
    virtual ~StreamingViewDelegate() = default;
    virtual void streamingViewConnected(StreamingView& /*view*/) {}
    virtual void streamingViewDisconnected(StreamingView& /*view*/) {}
    virtual void streamingViewAuthFailed(StreamingView& /*view*/) {}
};

class StreamingView : public QWidget {
public:
    // A reconnect attempt is made at once after a disconnection, then every kReconnectInterval
    // while the stream stays stopped.
    static constexpr std::chrono::seconds kReconnectInterval{3};
    // A stream refused for the device's changed certificate is tried again after
    // refusedRetryInterval(n) (n refusals in a row): kReconnectInterval doubled at each refusal up
    // to kRefusedRetryLimit, since the certificate may change back but is unlikely to soon.
    static constexpr std::chrono::seconds kRefusedRetryLimit{60};
    static std::chrono::seconds refusedRetryInterval(int refusals);

    explicit StreamingView(QWidget* parent = nullptr, QRect frame = QRect(0, 0, 320, 240));
    ~StreamingView() override;

    // Held as a plain pointer: the delegate's owner clears it before the delegate goes.
    void setDelegate(StreamingViewDelegate* delegate) { delegate_ = delegate; }
    StreamingViewDelegate* delegate() const { return delegate_; }
    media::FrameManager& frameManager() { return *frameManager_; }
    media::EAGLView& eaglView() { return *eaglView_; }

    bool autoReconnect() const { return autoReconnect_; }
    void setAutoReconnect(bool on) { autoReconnect_ = on; }

    // The stream driver's state as e_StreamingStatus; a state above 2 reads as 2.
    int status();
    static int statusFromState(int state);

    // Transport of the next connect.
    void preferProtocolHTTP();
    void preferProtocolHTTPS();
    void preferProtocolTCP();
    void preferProtocolUDP();

    // Addresses the driver and connects (the device view supplies it). Marks that the screen
    // wants the stream: only then does a disconnection start the reconnect timer.
    virtual void startStreaming() = 0;
    // Gives up the sound if this view holds it, cancels the reconnect timer and stops the
    // stream; the screen no longer wants it, so nothing restarts it until the next start.
    void endStreaming();
    // Stops and starts again (the reconnect timer's attempt).
    void reconnectStreaming();

    // Only one view in the process plays sound: the first enableAudio takes it, and only the
    // view that holds it gives it up (disableAudio, endStreaming, destruction).
    void enableAudio();
    void disableAudio();
    bool isAudioEnabled() const { return isAudioEnabled_; }
    static const StreamingView* audioOwner() { return audioOwner_; }

    // The current picture (taken by the screens only while the status reads 1).
    QImage snapshot();

    // The reconnect timer exists (also while its cancellation is still to be reported).
    bool hasReconnectTimer() const { return reconnectTimer_.has_value(); }
    bool wantsStream() const { return wantsStream_; }
    // How many stops in a row were refusals of the device's certificate (0 once it streams, or
    // once the screen ends the stream).
    int certificateRefusalsInARow() const { return refusedStops_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // For startStreaming: the screen wants the stream from now on.
    void markWantsStream() { wantsStream_ = true; }

private:
    struct ReconnectTimer {
        platform::MainQueue::Handle first;
        platform::MainQueue::Handle repeating;  // none for the single attempt after a refusal
        bool cancelled = false;
    };
    void streamingDidConnected(const platform::Notification& n);
    void streamingDidDisconnected(const platform::Notification& n);
    void streamingDidAuthFailed(const platform::Notification& n);
    bool isOwnNotification(const platform::Notification& n) const;
    void startReconnectTimer();
    // One attempt after refusedRetryInterval, in place of any timer not cancelled.
    void startRefusedRetry();
    // Cancels the timer's tasks and forgets it at once (it is replaced in the same step).
    void dropReconnectTimer();
    void reconnectTimerFired();
    // Stops the timer; `reportLater` posts the cancel report that forgets it (destruction forgets
    // it at once).
    void cancelReconnectTimer(bool reportLater = true);
    void releaseAudioIfOwner();

    static inline StreamingView* audioOwner_ = nullptr;

    StreamingViewDelegate* delegate_ = nullptr;
    std::unique_ptr<media::FrameManager> frameManager_;
    media::EAGLView* eaglView_ = nullptr;
    std::optional<ReconnectTimer> reconnectTimer_;
    bool autoReconnect_ = false;
    bool isAudioEnabled_ = false;
    bool wantsStream_ = false;
    int refusedStops_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::vector<platform::NotificationCenter::Token> observers_;
};

}  // namespace live
