// The playback screen's behaviour without a window: the stream of one tile's recording from a
// chosen moment, pause and resume, the speed ladder, the recording time shown, the restarts
// (slowing down, coming back from the background) and the idle time-out. The screen feeds it
// the user's actions and the media pipeline's notifications and draws what it holds; the
// streaming view is reached through PlaybackStream, so tests drive it with a recording fake or
// with a real view.
//
// Mended against the plain reading of the screen's description:
//  - the restart 0.5 s after becoming active carries a token; leaving the screen or resigning
//    again before it runs drops it, so no stream starts on a screen already gone;
//  - the recording time kept over a stay in the background is kept per tile (device ID, MAC,
//    channel) under "lastPlaybackTime", cleared once used; without one the restart goes back
//    to the latest start moment, never to another camera's time;
//  - a restart takes the recording time's UTC fields as they are (see PlaybackAddress.h);
//  - the idle tick raises its alert once and stays quiet until the alert is answered.
//
// Ownership and threads: main thread only. The delayed restart captures a weak token of the
// session, so it does nothing once the session is gone; the session also cancels it by handle.
#pragma once

#include "PlaybackAddress.h"
#include "PlaybackSpeedLadder.h"

#include "platform/Calendar.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "platform/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace playback {

// What the session asks of the streaming view (its playback side).
class PlaybackStream {
public:
    virtual ~PlaybackStream() = default;
    virtual void setupPlayback(const std::string& deviceID, const std::string& mac, const std::string& address) = 0;
    virtual void preferProtocolHTTPS() = 0;
    virtual void preferProtocolTCP() = 0;
    virtual void enableAudio() = 0;
    virtual void disableAudio() = 0;
    virtual void startStreaming() = 0;
    virtual void endStreaming() = 0;
    // 0 connecting, 1 streaming, 2 stopped.
    virtual int status() const = 0;
    virtual void playbackPause() = 0;
    virtual void playbackResume() = 0;
    virtual void playbackForward() = 0;
    virtual void playbackBackward() = 0;
    virtual void playbackForwardSpeed(int speed) = 0;
};

struct PlaybackTile {
    std::string deviceID;
    std::string MAC;
    std::int64_t channel = 1;
    // "%@+%@+%ld": the key of the tile's kept recording time (and of its cached snapshot).
    std::string key() const;
};

// The device facts and shared counters the session reads. Empty functions read as: a camera
// over TCP, route type 0, an idle count of its own.
struct PlaybackEnvironment {
    std::function<RecordingSource(const PlaybackTile&)> recordingSource;
    std::function<bool(const PlaybackTile&)> useHTTPS;
    // The route type of the tile's device (4 relay).
    std::function<int(const PlaybackTile&)> rollingType;
    std::function<std::int32_t()> idleSeconds;
    std::function<void(std::int32_t)> setIdleSeconds;
    platform::UserDefaults* defaults = nullptr;  // standard() when null
    platform::MainQueue* queue = nullptr;        // main() when null
};

// "lastPlaybackTime": a dictionary from tile key to recording time.
class LastPlaybackTimes {
public:
    static constexpr const char* kKey = "lastPlaybackTime";
    static void store(platform::UserDefaults& defaults, const std::string& tileKey, std::int64_t recordingTime);
    // The tile's time, removed from the store; nothing when none is kept (or what is kept under
    // the key is not such a dictionary, as an older release's single number).
    static std::optional<std::int64_t> take(platform::UserDefaults& defaults, const std::string& tileKey);
};

class PlaybackSession {
public:
    static constexpr std::int32_t kIdleLimit = 180;
    static constexpr auto kBecomeActiveDelay = std::chrono::milliseconds(500);

    PlaybackSession(PlaybackTile tile, PlaybackStream& stream, PlaybackEnvironment environment = {});
    ~PlaybackSession();
    PlaybackSession(const PlaybackSession&) = delete;
    PlaybackSession& operator=(const PlaybackSession&) = delete;

    // What the screen draws and hears.
    struct Hooks {
        std::function<void()> changed;          // labels or buttons changed
        std::function<void()> updateInfoView;   // before each start
        std::function<void()> hidePIP;          // restarts, resigning
        std::function<void()> datePopoverDone;  // a start by date: deselect the button, close the popover
        std::function<void()> showIdleAlert;    // the "connection_timeout" alert, tag 1
    };
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    const PlaybackTile& tile() const { return tile_; }

    // Starts.
    void setCurrentSelectedDate(platform::Date date) { currentSelectedDate_ = date; }
    const std::optional<platform::Date>& currentSelectedDate() const { return currentSelectedDate_; }
    void startPlaybackWithDate(platform::Date date);
    void playbackSearchByDate(platform::Date date);
    void restartFromCurrentPlaybackTime();
    void viewStreamEnd();

    // The user's controls.
    void playbackPause();
    void playbackResume();
    void playbackForward();
    void playbackBackward();

    // The media pipeline's reports.
    void playbackStarted();
    // The recording time of the newest picture decoded: the time a restart goes back to; 0 when the
    // stream ended. The time label is not set from it (see pictureShown).
    void playbackTimeUpdate(const platform::Dictionary& userInfo);
    void updateCurrentPlaybackTime(std::int64_t recordingTime);
    // The streaming view puts a picture of this recording time on the screen, in the pass that
    // paints it: the time label says that time, and is drawn with that picture, however far the
    // decoding runs ahead of the screen. A time outside 1..2^31-1 leaves the label as it is.
    void pictureShown(std::int64_t recordingTime);

    // The application and the screen's lifecycle.
    void applicationResignActive();
    void applicationBecomeActive();
    // The screen goes away (viewWillDisappear): drops a pending restart and ends the stream.
    void screenWillDisappear();

    // The idle tick and the answer to its alert.
    void idleTimerTick();
    void idleAlertAnswered(bool tryAgain);
    bool isIdleAlertShown() const { return idleAlertShown_; }

    // State.
    int playbackSpeed() const { return playbackSpeed_; }
    std::int64_t currentPlaybackTime() const { return currentPlaybackTime_; }
    bool isStreamStarted() const { return streamStarted_; }
    bool isPlayButtonShown() const { return playButtonShown_; }
    bool isPauseButtonShown() const { return !playButtonShown_; }
    bool areTimeLabelsShown() const { return timeLabelsShown_; }
    const std::string& timeText() const { return timeText_; }
    std::string speedText() const { return speedLabelText(playbackSpeed_); }
    // The address of the latest start.
    const std::string& lastAddress() const { return lastAddress_; }
    bool hasPendingRestart() const { return pendingRestart_.valid(); }

private:
    void start(const RecordingSpan& span, platform::Date selected);
    void viewStreamStartFromURL(const std::string& address);
    void applyAudio(AudioChange change);
    void setPlaying(bool playing);
    void changed();
    void cancelPendingRestart();
    platform::UserDefaults& defaults() const;
    platform::MainQueue& queue() const;
    void setIdleSeconds(std::int32_t seconds);
    std::int32_t idleSeconds() const;

    PlaybackTile tile_;
    PlaybackStream& stream_;
    PlaybackEnvironment env_;
    Hooks hooks_;
    std::optional<platform::Date> currentSelectedDate_;
    int playbackSpeed_ = 1;
    std::int64_t currentPlaybackTime_ = 0;
    bool streamStarted_ = false;
    bool playButtonShown_ = false;
    bool timeLabelsShown_ = false;
    bool idleAlertShown_ = false;
    std::int32_t ownIdleSeconds_ = 0;
    std::string timeText_;
    std::string lastAddress_;
    platform::MainQueue::Handle pendingRestart_;
    std::shared_ptr<PlaybackSession*> alive_;
};

}  // namespace playback
