// Sound output by pulling: the output's own thread asks a pull function for the next bytes of
// PCM whenever the device wants more, the way a hardware render callback does.
//
// Two back ends:
//  - the machine's default sound device through Qt Multimedia (QAudioSink, in its own thread);
//  - a null output, used when the machine has no sound device: a thread that pulls in real time
//    (one period every periodFrames / sampleRate seconds) and hands each period to a tap, if any,
//    so tests can read what would have been played.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace platform {

enum class SampleFormat { Int16, Float32 };

struct AudioFormat {
    int sampleRate = 8000;
    int channelCount = 1;
    SampleFormat sampleFormat = SampleFormat::Int16;

    int bytesPerSample() const { return sampleFormat == SampleFormat::Int16 ? 2 : 4; }
    int bytesPerFrame() const { return channelCount * bytesPerSample(); }
    bool isValid() const { return sampleRate > 0 && channelCount > 0; }
    bool operator==(const AudioFormat&) const = default;
};

// Fills every byte of the span with the next PCM to play (silence when there is none). The span
// always holds whole frames. Runs on the output's pull thread.
using AudioPull = std::function<void(std::span<std::uint8_t>)>;

// Receives each period the null output pulled, on its pull thread.
using AudioTap = std::function<void(std::span<const std::uint8_t>)>;

class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Starts pulling. False when the output is already running, the pull is empty or the device
    // refuses the format.
    virtual bool start(AudioPull pull) = 0;
    // Stops pulling. On return the pull is not running and is never called again until the next
    // start. Calling it when stopped returns at once. Destruction stops too.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    virtual const AudioFormat& format() const = 0;
    // True for the null output.
    virtual bool isNull() const = 0;

    // The default sound device when the machine has one and a QCoreApplication exists, else the
    // null output (without tap).
    static std::unique_ptr<AudioOutput> create(const AudioFormat& format);
    static std::unique_ptr<AudioOutput> createNull(const AudioFormat& format, AudioTap tap = {}, int periodFrames = 0);
};

}  // namespace platform
