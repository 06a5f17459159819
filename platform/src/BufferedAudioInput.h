// What every sound input back end shares: the queue of waiting buffers, the delivery thread that
// hands them to the callback at the pace they were heard, the count of dropped buffers and the
// level.
//
// Threads: a back end's producer (a pacing thread, or Qt's source thread) calls push(); the
// delivery thread calls the callback. stop() first stops the producer (stopProducer(), which
// returns once the producer will push no more), then the delivery thread, and joins it: a running
// callback has returned when stop() returns. Every back end calls stop() in its own destructor,
// while its producer still exists.
#pragma once

#include "platform/AudioInput.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

namespace platform {

class BufferedAudioInput : public AudioInput {
public:
    using Buffer = std::array<std::int16_t, bufferSamples>;
    static constexpr auto period = std::chrono::milliseconds(1000 * bufferSamples / sampleRate);
    // The pace of delivery while more waits than the largest piece handed over.
    static constexpr auto catchUpPeriod = period * 3 / 4;
    // A device hands its pieces over unevenly (one sound server gives 40 ms pieces anything
    // from 0 to 100 ms apart): delivery starts this many periods after the first sound, so that
    // a late piece finds sound still waiting instead of a gap. Every buffer of reserve is 20 ms
    // more between the microphone and the camera: two keep the sound within about 160 ms of the
    // microphone where the sound server gives 40 ms pieces, and a piece late by more only makes
    // its packets a little late (delivery runs dry, nothing is lost).
    static constexpr std::size_t reserveBuffers = 2;
    // The pace while fewer than the reserve wait (a device a little slower than the machine's
    // clock, or a piece that came late): a little slower, until the reserve is back.
    static constexpr auto refillPeriod = period * 21 / 20;
    // Buffers beyond the largest piece and the reserve that may wait before delivery catches up.
    static constexpr std::size_t catchUpSlack = 2;

    // Paced delivery hands the callback one buffer per period; unpaced delivery (a file input
    // for tests) hands each as soon as the callback takes it.
    explicit BufferedAudioInput(bool paced = true) : paced_(paced) {}
    ~BufferedAudioInput() override;

    bool start(AudioInputCallback callback) final;
    void stop() final;
    bool isRunning() const final { return running_; }
    std::uint64_t droppedBuffers() const final { return dropped_.load(); }
    AudioLevel level() const final;

protected:
    // Starts producing; false when the device cannot be opened. Called with the delivery thread
    // already running.
    virtual bool startProducer() = 0;
    virtual void stopProducer() = 0;

    // Hands a filled buffer to the delivery thread. Without waiting, a buffer that finds the
    // queue full (maxQueuedBuffers) takes the place of the oldest waiting one, which is counted
    // as dropped; with waiting, it blocks until fewer than queuedBuffers wait (or the input
    // stops). False once the input stops.
    bool push(const Buffer& buffer, bool wait);
    // Hands over, without waiting, the buffers of one piece of sound that the device gave at
    // once: their count tells delivery how much may wait between two pieces without delivery
    // being behind.
    bool pushPiece(std::span<const Buffer> buffers);
    // True once stop() has begun.
    bool stopping() const { return stopping_.load(); }
    // Sleeps until `until` or until the input stops; false when it stops.
    bool sleepUntil(std::chrono::steady_clock::time_point until);

private:
    void deliver();

    const bool paced_;
    AudioInputCallback callback_;
    std::thread delivery_;
    bool running_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> dropped_{0};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Buffer> waiting_;
    std::size_t largestPiece_ = 1;
    AudioLevel level_;
};

}  // namespace platform
