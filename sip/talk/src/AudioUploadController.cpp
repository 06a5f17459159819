/*
 * Runs one talk at a time: it prepares the audio session, starts the microphone capture, opens the
 * call client and only then lets sound flow, and it undoes all of this through one common stop.
 * Failures while starting reach the delegate directly from start; call statuses and lost sound
 * reach it through the main queue. Audio interruptions stop a running talk and may start it again.
 * The serial kept in talk_ ties incoming statuses to the current call client.
 */
#include "AudioUploadController.h"

#include "SIPLog.h"

#include "platform/AudioSession.h"
#include "platform/MainQueue.h"

AudioUploadController::AudioUploadController(AudioUploadControllerDelegate* delegate, AQRecorder::InputFactory input)
    : delegate_(delegate),
      recorder_(std::make_unique<AQRecorder>(std::move(input))),
      alive_(std::make_shared<bool>(true)) {
    auto& center = platform::NotificationCenter::defaultCenter();
    auto& queue = platform::MainQueue::main();
    interruptionToken_ = center.addObserver(platform::AudioSession::interruptionNotification, nullptr, &queue,
                                            [this](const platform::Notification& n) { onInterruption(n); });
    statusToken_ = center.addObserver(kSIPStatusUpdateNotification, nullptr, &queue,
                                      [this](const platform::Notification& n) { onStatus(n); });
    // The recorder calls this on its capture thread, so it goes through tell, which moves the
    // delegate call to the main queue.
    recorder_->setSoundLostHandler([this] { tell(&AudioUploadControllerDelegate::audioUploadSoundLost); });
}

AudioUploadController::~AudioUploadController() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // Both observers hold a bare this, so they are removed before anything they use is taken down.
    center.removeObserver(interruptionToken_);
    center.removeObserver(statusToken_);
    *alive_ = false;
    // Blocks until the capture has stopped and the hang-up threads have ended. Done here rather
    // than left to member destruction, because the sound-lost handler may use alive_ and delegate_
    // until the capture stops.
    recorder_.reset();
}

void AudioUploadController::setupWithIP(const std::string& ip, int port, const std::string& mac,
                                        const std::string& username, const std::string& password) {
    // Only stored: a running talk keeps its target, and the next start, including one after an
    // interruption, uses the new values.
    ip_ = ip;
    port_ = port;
    mac_ = mac;
    username_ = username;
    password_ = password;
}

void AudioUploadController::start() {
    if (recorder_->isRunning())
        return;
    // Until this start has a talk client of its own, no status counts: the hang-up of an earlier
    // talk, or of a client that failed to open, must not reach the delegate as this talk's.
    talk_ = 0;
    if (!setUpAudioSession()) {
        if (delegate_ != nullptr)
            delegate_->audioUploadInitFail();
        stop();
        return;
    }
    // The capture comes before the client, so a missing or failing input is found before a call is
    // placed. Buffers that arrive meanwhile are not sent, as sending is still off.
    switch (recorder_->StartRecord()) {
    case AQRecorder::Capture::started:
        break;
    case AQRecorder::Capture::noMicrophone:
        SIPLog("[AudioUploadController start] No sound input: no call is placed");
        // Stopping before the delegate is told means that a start made from inside that call is
        // not undone here.
        stop();
        if (delegate_ != nullptr)
            delegate_->audioUploadNoMicrophone();
        return;
    case AQRecorder::Capture::failed:
        SIPLog("[AudioUploadController start] The sound input did not start: no call is placed");
        stop();
        if (delegate_ != nullptr)
            delegate_->audioUploadInitFail();
        return;
    }
    const int opened = recorder_->openTalk(ip_, port_, mac_, username_, password_);
    if (opened != 0) {
        SIPLog("[AudioUploadController start] The talk client could not be opened (%d)", opened);
        stop();
        if (delegate_ != nullptr)
            delegate_->audioUploadConnectFail();
        return;
    }
    talk_ = recorder_->talkSerial();
    // Comes last because the capture thread looks at the client only once sending is on, and by
    // now openTalk has finished setting it.
    recorder_->setSending(true);
}

// Also serves a start that failed halfway, since the steps for a capture or client that does not
// exist do nothing. talk_ keeps its value, so a status carrying this talk's serial still matches
// until the next start.
void AudioUploadController::stop() {
    recorder_->setSending(false);
    // The capture first: once EndRecord returns no callback is inside the talk client, which can
    // then go to its closing thread.
    if (recorder_->isRunning())
        recorder_->EndRecord();
    recorder_->closeTalk();
    tearDownAudioSession();
}

bool AudioUploadController::setUpAudioSession() {
    auto& session = platform::AudioSession::shared();
    std::string error;
    if (!session.setCategory(platform::AudioSession::Category::playAndRecord, &error)) {
        SIPLog("[AudioUploadController setUpAudioSession] Error setting category: %s", error.c_str());
        return false;
    }
    if (!session.setActive(true, &error)) {
        SIPLog("%s", error.c_str());
        return false;
    }
    return true;
}

// Changes only the category and does not deactivate the session. stop ignores the result, so a
// failure is just logged.
bool AudioUploadController::tearDownAudioSession() {
    std::string error;
    if (!platform::AudioSession::shared().setCategory(platform::AudioSession::Category::playback, &error)) {
        SIPLog("[AudioUploadController tearDownAudioSession] Error setting category: %s", error.c_str());
        return false;
    }
    return true;
}

void AudioUploadController::onInterruption(const platform::Notification& notification) {
    const platform::Value* type = notification.userInfo.find(platform::AudioSession::interruptionTypeKey);
    if (type == nullptr)
        return;
    const auto value = type->asInt64();
    if (value == platform::AudioSession::interruptionBegan) {
        // Read before stop, which clears the running state.
        talkingWhenInterrupted_ = recorder_->isRunning();
        stop();
    } else if (value == platform::AudioSession::interruptionEnded) {
        // Only a talk that the interruption cut off starts again, with the last target.
        if (talkingWhenInterrupted_) {
            // Cleared first, so a repeated end notification does not start another talk.
            talkingWhenInterrupted_ = false;
            start();
        }
    }
}

void AudioUploadController::onStatus(const platform::Notification& notification) {
    const platform::Value* code = notification.userInfo.find(kSIPStatusCodeKey);
    if (code == nullptr)
        return;
    // A code that is not an integer becomes -1 and, like other unlisted codes, is told as a
    // connection failure.
    const std::int64_t status = code->asInt64().value_or(-1);
    // With talk_ at 7, a status carrying 6 is dropped, while one without a serial is let through.
    const platform::Value* talk = notification.userInfo.find(kSIPStatusTalkKey);
    // A status of an earlier talk (its hang-up still running) must not touch the current one.
    if (talk != nullptr && talk->asInt64().value_or(0) != talk_)
        return;
    SIPLog("SIPStatusDidUpdate : %lld", static_cast<long long>(status));
    switch (status) {
    case SIPStatusCallUp:
        tell(&AudioUploadControllerDelegate::audioUploadDidConnected);
        return;
    case SIPStatusCallEnded:
        tell(&AudioUploadControllerDelegate::audioUploadDidDisconnected);
        break;
    case SIPStatusAuthFail:
        tell(&AudioUploadControllerDelegate::audioUploadAuthFail);
        break;
    default:
        tell(&AudioUploadControllerDelegate::audioUploadConnectFail);
        break;
    }
    // A call that came up has returned above; the other statuses end the talk here.
    stop();
}

// The posted block may run after this object is gone, so it tests the weak pointer before it
// touches delegate_. That test holds only if the controller is destroyed on the main queue's
// thread; elsewhere it could vanish between the test and the call.
void AudioUploadController::tell(void (AudioUploadControllerDelegate::*method)()) {
    std::weak_ptr<bool> alive = alive_;
    platform::MainQueue::main().post([this, alive, method] {
        if (alive.expired() || delegate_ == nullptr)
            return;
        (delegate_->*method)();
    });
}
