// A private PulseAudio server with one null sink as its default, and a recorder on the sink's
// monitor: what a program plays through the machine's default sound device, recorded in real
// time. For tests of sound output on machines without a sound card.
#pragma once

#include "testpeers/PeerProcess.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testpeers {

// The loud stretch of a recording and the tone in it.
struct RecordedTone {
    std::size_t first = 0;        // first sample louder than the threshold
    std::size_t last = 0;         // last one
    std::size_t loudSamples = 0;  // samples in the 10 ms windows that hold a louder sample
    double hz = 0.0;              // from the zero crossings in those windows; 0 when there are none
};

// Finds the stretch between the first and the last sample whose magnitude is above `threshold`,
// and the frequency of the tone in it (half the zero crossings per second), counted over the
// 10 ms windows of the stretch that hold a sample above the threshold: a gap of silence (an
// output that ran dry for a moment) shortens the sound but does not change its pitch.
RecordedTone findTone(const std::vector<std::int16_t>& samples, int sampleRate, int threshold);

// Starts the server (a folder of its own under the temp dir, a socket in it, its null sink
// "testsink" at `sampleRate` Hz with `channels` channels) and parecord on "testsink.monitor"
// writing raw signed 16-bit samples, and points this process at the server (PULSE_SERVER,
// PULSE_RUNTIME_PATH): sound output opened afterwards plays into the sink. Throws PeerError when
// either does not start. The destructor stops both and removes the folder.
class PulseNullSink {
public:
    explicit PulseNullSink(int sampleRate = 8000, int channels = 1);
    ~PulseNullSink();
    PulseNullSink(const PulseNullSink&) = delete;
    PulseNullSink& operator=(const PulseNullSink&) = delete;

    // Starts a new recording (the one before, if still running, is stopped first): recorded()
    // then holds only what is played from now on. The constructor starts the first.
    void startRecording();
    // Ends the recording (what parecord holds is written out); recorded() then reads it whole.
    void stopRecording();
    // The samples recorded so far (interleaved when there are several channels).
    std::vector<std::int16_t> recorded() const;

    // For sound input: makes a source that follows the sink's monitor (programs that list only
    // real sources skip monitors) the server's default source, and plays a raw
    // signed 16-bit little-endian file into the sink over and over (paplay) until the sink is
    // destroyed, so that input from the default device hears it. Throws PeerError on failure.
    void feedDefaultSource(const std::string& rawPath);

private:
    std::filesystem::path dir_;
    std::string recording_;
    std::optional<PeerProcess> pulse_;
    std::optional<PeerProcess> recorder_;
    std::optional<PeerProcess> player_;
    std::vector<std::pair<std::string, std::string>> environment_;
    int sampleRate_;
    int channels_;
    int recordings_ = 0;
};

}  // namespace testpeers
