// The object behind the single-camera view's Talk button: prepares the audio session, captures
// the microphone with an AQRecorder, talks to the camera through the talk client, and turns the
// talk client's statuses into the delegate's callbacks.
//
// The microphone is opened before the camera is called: without one (or with one that will not
// start) no call is placed and the delegate hears so at once. A target the talk client cannot
// call is told at once too, as a connection failure, rather than leaving the caller waiting for
// a stop.
//
// Threads: every member, both notification handlers and all delegate callbacks run on the main
// thread (the main queue). stop() returns at once: the capture has stopped (its last callback has
// returned) and the hang-up goes on on a thread of its own; its status still arrives through the
// main queue.
#pragma once

#include "AQRecorder.h"

#include "platform/NotificationCenter.h"

#include <memory>
#include <string>

// Every method may be left out: the controller calls them all, and the defaults do nothing.
class AudioUploadControllerDelegate {
public:
    virtual ~AudioUploadControllerDelegate() = default;
    virtual void audioUploadDidConnected() {}
    virtual void audioUploadInitFail() {}
    virtual void audioUploadAuthFail() {}
    virtual void audioUploadConnectFail() {}
    virtual void audioUploadDidDisconnected() {}
    // The machine has no sound input: nothing was called.
    virtual void audioUploadNoMicrophone() {}
    // Captured sound was lost while the call was up (the capture fell seconds behind): the talk
    // goes on, but the camera did not hear all that was said. Told once per talk; what was lost
    // before the call was up is not told, as the camera was not listening yet.
    virtual void audioUploadSoundLost() {}
};

class AudioUploadController {
public:
    // The controller does not own the delegate, which must outlive it or be cleared first.
    explicit AudioUploadController(AudioUploadControllerDelegate* delegate, AQRecorder::InputFactory input = {});
    ~AudioUploadController();
    AudioUploadController(const AudioUploadController&) = delete;
    AudioUploadController& operator=(const AudioUploadController&) = delete;

    void setupWithIP(const std::string& ip, int port, const std::string& mac, const std::string& username,
                     const std::string& password);
    void start();
    void stop();
    bool setUpAudioSession();
    bool tearDownAudioSession();

    void setDelegate(AudioUploadControllerDelegate* delegate) { delegate_ = delegate; }
    bool isTalking() const { return recorder_->isRunning(); }
    AQRecorder& recorder() { return *recorder_; }

    const std::string& IP() const { return ip_; }
    int port() const { return port_; }

private:
    void onInterruption(const platform::Notification& notification);
    void onStatus(const platform::Notification& notification);
    // Queues a delegate call on the main queue; a controller gone by then calls nothing.
    void tell(void (AudioUploadControllerDelegate::*method)());

    AudioUploadControllerDelegate* delegate_;
    std::unique_ptr<AQRecorder> recorder_;
    std::string ip_;
    int port_ = 5060;
    std::string mac_;
    std::string username_;
    std::string password_;
    // The talk whose statuses count: the running one, or the last one once stopped.
    std::int64_t talk_ = 0;
    bool talkingWhenInterrupted_ = false;
    std::shared_ptr<bool> alive_;
    platform::NotificationCenter::Token interruptionToken_;
    platform::NotificationCenter::Token statusToken_;
};
