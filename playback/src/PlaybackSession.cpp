/*
 * Runs one tile's recording stream through starts, pauses, speed changes, restarts and the idle
 * stop. Each start goes through start(), which ends the running stream, resets the times and opens
 * a new address. Two times feed the restarts: currentPlaybackTime_, set from the pipeline's
 * reports, and currentSelectedDate_, the moment of the latest start. The speed outlives a start,
 * so playbackStarted can apply it to the new stream.
 */
#include "PlaybackSession.h"

#include "PlaybackConsole.h"

#include <limits>

namespace playback {

// This string is also the key in the saved dictionary, so a change of its form would orphan times
// already stored.
std::string PlaybackTile::key() const { return deviceID + "+" + MAC + "+" + std::to_string(channel); }

void LastPlaybackTimes::store(platform::UserDefaults& defaults, const std::string& tileKey,
                              std::int64_t recordingTime) {
    // The whole dictionary is read, changed and written back, so the times of other tiles survive;
    // the first store begins with an empty one.
    platform::Dictionary times = defaults.dictionary(kKey).value_or(platform::Dictionary{});
    times.set(tileKey, platform::Value(static_cast<long long>(recordingTime)));
    defaults.set(kKey, platform::Value(std::move(times)));
    defaults.synchronize();
}

std::optional<std::int64_t> LastPlaybackTimes::take(platform::UserDefaults& defaults, const std::string& tileKey) {
    auto times = defaults.dictionary(kKey);
    if (!times) {
        return std::nullopt;
    }
    const platform::Value* kept = times->find(std::string_view(tileKey));
    if (kept == nullptr) {
        return std::nullopt;
    }
    std::optional<std::int64_t> time;
    if (const auto* value = kept->get_if<std::int64_t>(); value != nullptr && *value > 0) {
        time = *value;
    }
    // The entry goes even when its value was unusable, so each stored time is tried at most once.
    // The value is copied out first because kept points into this dictionary.
    times->remove(platform::Key(tileKey));
    defaults.set(kKey, platform::Value(std::move(*times)));
    defaults.synchronize();
    return time;
}

PlaybackSession::PlaybackSession(PlaybackTile tile, PlaybackStream& stream, PlaybackEnvironment environment)
    : tile_(std::move(tile)),
      stream_(stream),
      env_(std::move(environment)),
      alive_(std::make_shared<PlaybackSession*>(this)) {}

// The token is nulled as well as released, so a holder that has locked it reads null and not the
// address of a dead session.
PlaybackSession::~PlaybackSession() {
    cancelPendingRestart();
    *alive_ = nullptr;
}

platform::UserDefaults& PlaybackSession::defaults() const {
    return env_.defaults != nullptr ? *env_.defaults : platform::UserDefaults::standard();
}

platform::MainQueue& PlaybackSession::queue() const {
    return env_.queue != nullptr ? *env_.queue : platform::MainQueue::main();
}

// The reader and the writer of the count fall back separately, so an environment should supply
// both or neither; with one alone, reads and writes would go to different counts.
std::int32_t PlaybackSession::idleSeconds() const { return env_.idleSeconds ? env_.idleSeconds() : ownIdleSeconds_; }

void PlaybackSession::setIdleSeconds(std::int32_t seconds) {
    if (env_.setIdleSeconds) {
        env_.setIdleSeconds(seconds);
    } else {
        ownIdleSeconds_ = seconds;
    }
}

void PlaybackSession::changed() {
    if (hooks_.changed) {
        hooks_.changed();
    }
}

void PlaybackSession::applyAudio(AudioChange change) {
    if (change == AudioChange::Enable) {
        stream_.enableAudio();
    } else if (change == AudioChange::Disable) {
        stream_.disableAudio();
    }
}

void PlaybackSession::setPlaying(bool playing) {
    playButtonShown_ = !playing;
    changed();
}

void PlaybackSession::startPlaybackWithDate(platform::Date date) {
    start(spanForMoment(date, platform::Calendar::local()), date);
}

void PlaybackSession::start(const RecordingSpan& span, platform::Date selected) {
    if (hooks_.updateInfoView) {
        hooks_.updateInfoView();
    }
    // The old stream must end first: viewStreamStartFromURL returns early while one is started,
    // and the new address would not be opened.
    viewStreamEnd();
    timeLabelsShown_ = true;
    // With the time at 0, a restart or a resign before the new stream's first report does not use
    // the old stream's time.
    currentPlaybackTime_ = 0;
    timeText_.clear();
    changed();
    const RecordingSource source = env_.recordingSource ? env_.recordingSource(tile_) : RecordingSource{};
    if (auto address = recordingAddress(source, span)) {
        console().write(*address);
        lastAddress_ = *address;
        viewStreamStartFromURL(*address);
    } else {
        console().write("playback: device type " + std::to_string(source.deviceType) + " of " + tile_.deviceID +
                        " has no recording address");
    }
    // The moment is kept even when no address was found, so a later restart by date can try it
    // again.
    currentSelectedDate_ = selected;
}

void PlaybackSession::playbackSearchByDate(platform::Date date) {
    startPlaybackWithDate(date);
    if (hooks_.datePopoverDone) {
        hooks_.datePopoverDone();
    }
}

void PlaybackSession::viewStreamStartFromURL(const std::string& address) {
    // The idle count restarts even when the stream is already running and the rest is skipped.
    setIdleSeconds(0);
    if (streamStarted_) {
        return;
    }
    streamStarted_ = true;
    stream_.setupPlayback(tile_.deviceID, tile_.MAC, address);
    if (env_.useHTTPS && env_.useHTTPS(tile_)) {
        stream_.preferProtocolHTTPS();
    } else {
        stream_.preferProtocolTCP();
    }
    stream_.enableAudio();
    stream_.startStreaming();
}

void PlaybackSession::viewStreamEnd() {
    if (!streamStarted_) {
        return;
    }
    // The flag falls before the call, so a nested viewStreamEnd from within endStreaming returns
    // at once.
    streamStarted_ = false;
    stream_.endStreaming();
}

void PlaybackSession::restartFromCurrentPlaybackTime() {
    if (hooks_.hidePIP) {
        hooks_.hidePIP();
    }
    if (currentPlaybackTime_ == 0) {
        return;
    }
    const platform::Calendar local = platform::Calendar::local();
    auto span = spanForRecordingTime(currentPlaybackTime_, local);
    if (!span) {
        console().write("playback: recording time " + std::to_string(currentPlaybackTime_) + " cannot restart");
        return;
    }
    // The moment a stopped stream starts again from: the recording's fields read as local time.
    const platform::Date selected = local.date(span->start).value_or(currentSelectedDate_.value_or(platform::Date{}));
    // The span had to be worked out before this call, because start sets currentPlaybackTime_ back
    // to 0.
    start(*span, selected);
    if (hooks_.datePopoverDone) {
        hooks_.datePopoverDone();
    }
}

void PlaybackSession::playbackPause() {
    setPlaying(false);
    stream_.playbackPause();
}

void PlaybackSession::playbackResume() {
    setPlaying(true);
    const ResumeAction action = resumeAction(stream_.status(), currentSelectedDate_.has_value(), playbackSpeed_);
    // A restart opens a new stream and enables its audio, so the audio change and the resume call
    // below are skipped.
    if (action.restartFromSelectedDate) {
        playbackSearchByDate(*currentSelectedDate_);
        return;
    }
    applyAudio(action.audio);
    if (action.resume) {
        stream_.playbackResume();
    }
}

void PlaybackSession::playbackForward() {
    const SpeedStep step = forwardStep(playbackSpeed_);
    if (!step.happens) {
        return;
    }
    playbackSpeed_ = step.speed;
    changed();
    applyAudio(step.audio);
    stream_.playbackForward();
}

void PlaybackSession::playbackBackward() {
    // The second argument tells the ladder whether playback is running, read from the play button
    // being hidden.
    const SpeedStep step = backwardStep(playbackSpeed_, !playButtonShown_);
    if (!step.happens) {
        return;
    }
    playbackSpeed_ = step.speed;
    changed();
    applyAudio(step.audio);
    // The new speed is already stored here, so the reopened stream picks it up. With no playback
    // time reported yet, the restart does nothing and only the backward call reaches the stream.
    if (step.restartFirst) {
        restartFromCurrentPlaybackTime();
    }
    stream_.playbackBackward();
}

void PlaybackSession::playbackStarted() {
    setPlaying(true);
    const StartReport report = startReport(playbackSpeed_);
    applyAudio(report.audio);
    if (report.forwardSpeed) {
        stream_.playbackForwardSpeed(*report.forwardSpeed);
    }
}

void PlaybackSession::playbackTimeUpdate(const platform::Dictionary& userInfo) {
    std::string why;
    // An unusable report leaves the last time in place, and is logged only when a reason was
    // given.
    if (auto time = recordingTimeFromUserInfo(userInfo, &why)) {
        updateCurrentPlaybackTime(*time);
    } else if (!why.empty()) {
        console().write("playback: " + why + ", ignored");
    }
}

void PlaybackSession::updateCurrentPlaybackTime(std::int64_t recordingTime) {
    currentPlaybackTime_ = recordingTime;
    // Time 0 also switches off restarting from the playback time and storing it, as both test for
    // 0.
    if (recordingTime == 0) {
        playButtonShown_ = true;  // endPlaybackProgress
    }
    changed();
}

void PlaybackSession::pictureShown(std::int64_t recordingTime) {
    if (recordingTime <= 0 || recordingTime > std::numeric_limits<std::int32_t>::max()) {
        return;
    }
    std::string text = recordingTimeText(recordingTime);
    // Successive pictures whose times read the same cause one redraw between them.
    if (text == timeText_) {
        return;
    }
    timeText_ = std::move(text);
    changed();
}

void PlaybackSession::cancelPendingRestart() {
    if (pendingRestart_.valid()) {
        queue().cancel(pendingRestart_);
        pendingRestart_ = {};
    }
}

void PlaybackSession::applicationResignActive() {
    // A restart still waiting from a recent activation would otherwise reopen the stream after
    // this method has ended it.
    cancelPendingRestart();
    if (hooks_.hidePIP) {
        hooks_.hidePIP();
    }
    viewStreamEnd();
    if (currentPlaybackTime_ != 0) {
        LastPlaybackTimes::store(defaults(), tile_.key(), currentPlaybackTime_);
    }
}

void PlaybackSession::applicationBecomeActive() {
    // Two activations within the delay lead to one restart, timed from the second.
    cancelPendingRestart();
    std::weak_ptr<PlaybackSession*> token = alive_;
    pendingRestart_ = queue().postAfter(kBecomeActiveDelay, [token] {
        auto alive = token.lock();
        if (!alive || *alive == nullptr) {
            return;
        }
        PlaybackSession& self = **alive;
        // The task is already running, so its handle is spent; left in place, hasPendingRestart
        // would stay true.
        self.pendingRestart_ = {};
        self.playbackSpeed_ = 1;
        auto kept = LastPlaybackTimes::take(self.defaults(), self.tile_.key());
        self.changed();
        if (kept) {
            // restartFromCurrentPlaybackTime reads its time from this member, so the stored time
            // is put there first.
            self.currentPlaybackTime_ = *kept;
            self.restartFromCurrentPlaybackTime();
        } else if (self.currentSelectedDate_) {
            // playbackSearchByDate does not hide the PIP itself, unlike the restart in the other
            // branch.
            if (self.hooks_.hidePIP) {
                self.hooks_.hidePIP();
            }
            self.playbackSearchByDate(*self.currentSelectedDate_);
        }
    });
}

// Unlike resigning, leaving the screen stores no playback time.
void PlaybackSession::screenWillDisappear() {
    cancelPendingRestart();
    viewStreamEnd();
}

void PlaybackSession::idleTimerTick() {
    if (idleAlertShown_) {
        return;
    }
    if (env_.rollingType && env_.rollingType(tile_) == 4) {
        setIdleSeconds(idleSeconds() + 1);
    }
    // The limit itself still passes: counting from 0, the 180th counted tick does nothing and the
    // 181st stops the stream. The test covers all route types, so a shared count already over the
    // limit stops them too.
    if (idleSeconds() > kIdleLimit) {
        // The flag is set before the hook runs, so a tick that arrives while the alert is up
        // returns at once.
        idleAlertShown_ = true;
        viewStreamEnd();
        if (hooks_.showIdleAlert) {
            hooks_.showIdleAlert();
        }
    }
}

void PlaybackSession::idleAlertAnswered(bool tryAgain) {
    idleAlertShown_ = false;
    if (!tryAgain) {
        return;
    }
    // start resets the count only when it finds an address; without this reset, a failed start
    // would bring the alert back on the next tick.
    setIdleSeconds(0);
    setPlaying(true);
    if (currentSelectedDate_) {
        playbackSearchByDate(*currentSelectedDate_);
    }
}

}  // namespace playback
