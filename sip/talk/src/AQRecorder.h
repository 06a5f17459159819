// Microphone capture for a talk: 20 ms buffers from a platform::AudioInput, encoded as PCMU
// (160 bytes each) and handed to the talk client while sending is on.
//
// Threads: openTalk, closeTalk, StartRecord and EndRecord run on the controlling (main) thread;
// inputCallback on the capture thread. The capture may start before the talk client exists: the
// callback reaches the client only once sending is on, and sending is switched on after the
// client is opened (and off before it is let go). EndRecord returns after the capture's last
// callback, so the recorder stops the capture before it lets go of the talk client. closeTalk hands the client
// to a closing thread of its own, which hangs up and destroys it: the caller does not wait for
// the hang-up. The destructor waits for every closing thread.
#pragma once

#include "SIPAgent.h"

#include "platform/AudioInput.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class AQRecorder {
public:
    // Steps of the call client between two sends of the audio that waits.
    static constexpr int kStepsPerCycle = 4;
    using InputFactory = std::function<std::unique_ptr<platform::AudioInput>()>;

    // The input comes from the factory at each StartRecord (the default sound input when empty).
    explicit AQRecorder(InputFactory factory = {});
    ~AQRecorder();
    AQRecorder(const AQRecorder&) = delete;
    AQRecorder& operator=(const AQRecorder&) = delete;

    // How StartRecord went.
    enum class Capture { started, noMicrophone, failed };

    // Closes any talk client, then opens a new one ("localhost" is called at 127.0.0.1). 0, or
    // the talk client's failure (an unusable target, or no SIP client could be made).
    int openTalk(const std::string& ip, int port, const std::string& mac, const std::string& user,
                 const std::string& password);
    // Lets go of the talk client: it hangs up on a closing thread. Capture must be stopped first.
    void closeTalk();
    // Makes the input and starts it. noMicrophone: the machine has no sound input (the factory
    // gave nothing); failed: the input would not start. Either way nothing runs afterwards.
    Capture StartRecord();
    void EndRecord();
    void inputCallback(std::span<const std::int16_t> samples);

    void setSending(bool sending) { sending_ = sending; }
    // Called on the capture thread, once per StartRecord, when the input first reports sound
    // lost while the call is up. What the capture dropped before the call was up is not told:
    // the camera was not listening yet (a set-up step may hold the capture on the socket for
    // long enough that the input's queue overflows). Set before StartRecord.
    void setSoundLostHandler(std::function<void()> handler) { soundLost_ = std::move(handler); }
    bool isRunning() const { return running_; }
    // The serial of the current talk client, 0 when none.
    std::int64_t talkSerial() const;
    std::uint64_t droppedBuffers() const;
    // The local SIP port of the current talk client, 0 when none.
    std::uint16_t localSipPort() const { return agent_ ? agent_->localSipPort() : 0; }
    const std::string& ip() const { return ip_; }
    // Waits until every closing thread has ended (tests, and destruction).
    void waitForHangUps();

    // Bytes of `seconds` of audio in a format of bytesPerFrame and sampleRate (frames rounded up).
    static std::uint32_t computeBufferSize(double sampleRate, std::uint32_t bytesPerFrame, double seconds);

private:
    // True when the call is up and has not ended (capture thread).
    bool callIsUp() const;
    // Encodes the buffer and hands it to the talk client while sending is on.
    void sendCaptured(std::span<const std::int16_t> samples);

    InputFactory factory_;
    std::unique_ptr<SIPAgent> agent_;  // touched by the capture thread only while it runs
    std::atomic<bool> sending_{false};
    std::string ip_;
    int port_ = 5060;
    std::string mac_;
    std::string user_;
    std::string password_;
    std::unique_ptr<platform::AudioInput> input_;
    std::function<void()> soundLost_;
    // Capture thread, while it runs: the input's drops until the call was seen up, and whether
    // the call was seen up and a loss after that told.
    std::uint64_t droppedBeforeCall_ = 0;
    bool callSeenUp_ = false;
    bool soundLostTold_ = false;
    bool running_ = false;
    struct Closer {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex closersMutex_;
    std::vector<Closer> closers_;
};
