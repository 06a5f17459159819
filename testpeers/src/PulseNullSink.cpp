/*
 * Runs a PulseAudio server with a null sink, records what is played into that sink and measures
 * the tone in a recording. The server, the recorder and the optional player are separate peer
 * processes that share the folder dir_ and the same environment. The constructor starts the server
 * before the recorder, and finally sets PULSE_SERVER and PULSE_RUNTIME_PATH for this process too,
 * so that its own PulseAudio clients reach that server. recorded() reads the file of the latest
 * recording.
 */
#include "testpeers/PulseNullSink.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace testpeers {

// Finds the first and last samples beyond the threshold, then estimates the frequency from sign
// changes inside the loud stretches. With no loud sample, `first` stays at samples.size() and no
// frequency is worked out. Neighbouring samples are compared directly, so the input should be a
// single channel.
RecordedTone findTone(const std::vector<std::int16_t>& samples, int sampleRate, int threshold) {
    RecordedTone tone;
    tone.first = samples.size();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > threshold) {
            tone.first = std::min(tone.first, i);
            tone.last = i;
        }
    }
    if (tone.first >= tone.last)
        return tone;
    // A window lasts 10 ms, which is 480 samples at 48000 Hz. The lower bound of 1 keeps the loop
    // advancing at rates below 100.
    const std::size_t window = std::max(1, sampleRate / 100);
    std::size_t crossings = 0;
    for (std::size_t start = tone.first; start <= tone.last; start += window) {
        const std::size_t end = std::min(start + window, tone.last + 1);
        bool loud = false;
        for (std::size_t i = start; i < end && !loud; ++i)
            loud = std::abs(samples[i]) > threshold;
        // A quiet window adds neither time nor crossings, so a gap in the tone does not pull the
        // frequency down.
        if (!loud)
            continue;
        tone.loudSamples += end - start;
        // Each sample is compared with the one before it, which may belong to the previous window.
        // Starting at 1 or later avoids reading before the first sample.
        for (std::size_t i = std::max<std::size_t>(start, 1); i < end; ++i)
            crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    }
    // One period has two crossings: 200 crossings in 4800 loud samples at 48000 Hz are 100 periods
    // in 0.1 s, so 1000 Hz. The window at tone.first is loud, so the divisor is not zero.
    tone.hz = crossings / 2.0 / (static_cast<double>(tone.loudSamples) / sampleRate);
    return tone;
}

PulseNullSink::PulseNullSink(int sampleRate, int channels) : sampleRate_(sampleRate), channels_(channels) {
    // Several sinks of one process get folders of their own.
    static std::atomic<int> serial{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("pulse-sink-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(dir_ / "rt");
    const std::string socket = (dir_ / "pulse.sock").string();
    const std::string server = "unix:" + socket;
    const std::vector<std::pair<std::string, std::string>> env{
        {"PULSE_RUNTIME_PATH", (dir_ / "rt").string()}, {"PULSE_SERVER", server}, {"HOME", dir_.string()}};
    const std::string rate = std::to_string(sampleRate);
    const std::string count = std::to_string(channels);
    // The shell starts the server in the background and prints READY 1 only once pactl gets an
    // answer, so that line means clients can connect. The closing wait keeps the shell alive as
    // long as the server.
    pulse_.emplace(
        std::vector<std::string>{"sh", "-c",
                                 "pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit=1 --use-pid-file=no "
                                 "--log-target=stderr -L 'module-native-protocol-unix auth-anonymous=1 socket=" +
                                     socket +
                                     "' "
                                     "-L 'module-null-sink sink_name=testsink rate=" +
                                     rate + " channels=" + count +
                                     "' & "
                                     "until pactl info >/dev/null 2>&1; do sleep 0.05; done; echo READY 1; wait"},
        PeerOptions{.name = "pulseaudio", .environment = env});
    // Must be set before startRecording(), which hands it to parecord; without it the recorder
    // would not be told which server to use.
    environment_ = env;
    startRecording();
    ::setenv("PULSE_SERVER", server.c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (dir_ / "rt").string().c_str(), 1);
}

PulseNullSink::~PulseNullSink() {
    // The clients are stopped before the server they are connected to, and the folder goes last
    // because the socket and the recordings are in it.
    if (player_)
        player_->stop();
    if (recorder_)
        recorder_->stop();
    if (pulse_)
        pulse_->stop();
    // With an error code, remove_all reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void PulseNullSink::startRecording() {
    if (recorder_)
        recorder_->stop();
    recorder_.reset();
    // A file of its own for each recording: the one before may still be read.
    recording_ = (dir_ / ("monitor-" + std::to_string(recordings_++) + ".raw")).string();
    // exec replaces the shell with parecord, so no shell is left between this object and the
    // recorder.
    recorder_.emplace(
        std::vector<std::string>{
            "sh", "-c",
            "echo READY 1; exec parecord -d testsink.monitor --rate=" + std::to_string(sampleRate_) +
                " --channels=" + std::to_string(channels_) + " --format=s16le --raw " + recording_},
        PeerOptions{.name = "parecord", .environment = environment_});
}

void PulseNullSink::stopRecording() {
    if (recorder_)
        recorder_->stop();
}

std::vector<std::int16_t> PulseNullSink::recorded() const {
    std::ifstream in(recording_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // Two bytes make one sample, and an odd byte at the end is dropped: 5 bytes give 2 samples.
    // With several channels the samples are interleaved.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Makes the sink's monitor the default source under the name testmic, then plays the file into the
// sink over and over until paplay fails. The raw file must hold 16-bit little-endian samples at
// the rate and channel count given to the constructor. The recorder listens to the same monitor,
// so it picks up this sound as well.
void PulseNullSink::feedDefaultSource(const std::string& rawPath) {
    const std::string format =
        " --rate=" + std::to_string(sampleRate_) + " --channels=" + std::to_string(channels_) + " --format=s16le";
    player_.emplace(
        std::vector<std::string>{
            "sh", "-c",
            "pactl load-module module-remap-source master=testsink.monitor source_name=testmic >/dev/null "
            "&& pactl set-default-source testmic || exit 1; echo READY 1; "
            "while paplay -d testsink --raw" +
                format + " '" + rawPath + "'; do :; done"},
        PeerOptions{.name = "paplay", .environment = environment_});
}

}  // namespace testpeers
