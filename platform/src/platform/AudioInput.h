// Sound input by pushing: the input's own thread hands each 20 ms buffer of 8 kHz mono signed
// 16-bit samples (160 samples) to a callback, the way an audio input queue does.
//
// Back ends:
//  - the machine's default sound input through Qt Multimedia (QAudioSource, in its own thread);
//  - a file of raw signed 16-bit little-endian 8 kHz mono samples, either paced on the steady
//    clock at one buffer per 20 ms (then silence after its end, as from a quiet microphone), or
//    unpaced for unit tests (every buffer at once, waiting for the callback, nothing after the
//    end);
//  - a null input: silence, paced, for callers that want a stand-in on purpose. The machine's
//    default input is never replaced by it: without a sound input create() gives nothing.
//
// Buffers in flight: a sound server may hand over its sound in pieces much longer than 20 ms
// (some hand over two seconds at a time). Everything it hands over waits in a queue of up to
// maxQueuedBuffers (five seconds), and the delivery thread hands it to the callback one buffer
// per 20 ms, at the pace it was heard: a piece of two seconds reaches the callback as a hundred
// buffers spread over two seconds, not at once. Delivery starts 80 ms after the first sound, a
// reserve against pieces that come unevenly, which delivery keeps by running a little slower
// while less waits. When more waits
// than the largest piece seen and the reserve (a clock a little faster than the machine's, or a
// callback that was late), delivery runs a little faster until it has caught up. Only when the
// queue is full is sound lost: the oldest waiting buffer goes, so that the sound stays current,
// and is counted (droppedBuffers()). An unpaced file input instead waits for the callback, with
// at most queuedBuffers waiting.
//
// Threads: the callback runs on the input's delivery thread, one call at a time. start, stop and
// the queries may be called from any one controlling thread; droppedBuffers() and level() from
// any thread. The callback must not call stop() on its own input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace platform {

// One buffer of captured samples; valid only during the call.
using AudioInputCallback = std::function<void(std::span<const std::int16_t>)>;

// Average and peak power of the last buffer handed to the callback, in decibels relative to
// full scale: 0 at full scale, AudioLevel::silence for a buffer of zeros.
struct AudioLevel {
    static constexpr float silence = -120.0F;
    float averagePower = silence;
    float peakPower = silence;
};

class AudioInput {
public:
    static constexpr int sampleRate = 8000;
    static constexpr int bufferSamples = 160;  // 20 ms
    // Buffers waiting for the callback of an unpaced input, which waits for room.
    static constexpr int queuedBuffers = 3;
    // Buffers waiting for the callback of any other input: five seconds.
    static constexpr int maxQueuedBuffers = 250;

    enum class Pacing { realTime, unpaced };

    virtual ~AudioInput() = default;

    // Starts capturing. False when the input already runs, the callback is empty, or the device
    // (or the file) cannot be opened.
    virtual bool start(AudioInputCallback callback) = 0;
    // Stops at once: buffers still waiting are not delivered. Returns only after a callback
    // that was running has returned; the callback is never called again until the next start.
    // Harmless when stopped. Destruction stops too.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // True for the null input.
    virtual bool isNull() const = 0;
    // Buffers lost since start because the queue was full (the callback was late by seconds).
    virtual std::uint64_t droppedBuffers() const = 0;
    virtual AudioLevel level() const = 0;

    // The default sound input when the machine has one and a QCoreApplication exists, else
    // nullptr (no microphone).
    static std::unique_ptr<AudioInput> create();
    static std::unique_ptr<AudioInput> createFromFile(const std::string& path, Pacing pacing);
    static std::unique_ptr<AudioInput> createNull();
};

// The level of a buffer, as AudioInput::level() reports it.
AudioLevel measureLevel(std::span<const std::int16_t> samples);

}  // namespace platform
