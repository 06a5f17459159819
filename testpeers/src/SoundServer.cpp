/*
 * Runs a private PulseAudio or PipeWire server in its own temporary folder, so that programs under
 * test record a known sound from its default source. The sound is the server's own sine, a looped
 * tone file, or silence with tones on request. On request, playTone() leaves a sample count under
 * feedLock_, the feeder thread turns it into samples in a named pipe, and pacat plays them into
 * the sink whose monitor is recorded. The constructor points the whole process at this server
 * through environment variables, and the destructor clears them.
 */
#include "testpeers/SoundServer.h"

#include "testpeers/Sox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cerrno>
#include <numbers>

namespace testpeers {

const char* SoundServer::name(Kind kind) {
    switch (kind) {
    case Kind::pulseaudioSine:
        return "PulseAudioSine";
    case Kind::pulseaudioMonitor:
        return "PulseAudioMonitor";
    case Kind::pipewireMonitor:
        return "PipeWireMonitor";
    }
    return "?";
}

SoundServer::SoundServer(Kind kind, Feed feed) {
    // Refused before a folder or process exists, so nothing has to be undone.
    if (feed == Feed::onDemand && kind == Kind::pulseaudioSine)
        throw PeerError("the sine source plays its own tone; only a monitor can be fed on demand");
    // The process id keeps test programs apart, and the serial keeps several servers within one
    // program apart.
    static std::atomic<int> serial{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("sound-server-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(dir_ / "rt");
    // The runtime directory has to be private to its owner, and create_directories leaves the mode
    // to the umask.
    std::filesystem::permissions(dir_ / "rt", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    const std::string runtime = (dir_ / "rt").string();
    // PipeWire's PulseAudio server makes its socket "native" in PULSE_RUNTIME_PATH.
    const std::string pulseRuntime = kind == Kind::pipewireMonitor ? (dir_ / "rt" / "pulse").string() : runtime;
    const std::string socket =
        kind == Kind::pipewireMonitor ? pulseRuntime + "/native" : (dir_ / "pulse.sock").string();
    const std::string server = "unix:" + socket;
    environment_ = {{"XDG_RUNTIME_DIR", runtime},
                    {"PULSE_RUNTIME_PATH", pulseRuntime},
                    {"PULSE_SERVER", server},
                    {"HOME", dir_.string()},
                    {"DISPLAY", ""}};
    // Polls every 50 ms until the server answers, because pactl commands sent earlier would fail.
    // The loop has no limit of its own.
    const std::string ready = "until pactl info >/dev/null 2>&1; do sleep 0.05; done; ";
    // A source following the sink's monitor, as the default: programs that list only real
    // sources skip monitors.
    const std::string monitorSetup =
        "pactl load-module module-null-sink sink_name=testsink rate=8000 channels=1 >/dev/null && "
        "pactl load-module module-remap-source master=testsink.monitor source_name=testmic >/dev/null && "
        "pactl set-default-sink testsink && pactl set-default-source testmic || exit 1; ";
    // In each script READY comes after the default source is set, so a program started from then
    // on finds the right one. The final wait keeps the shell alive as long as its servers.
    std::string script;
    switch (kind) {
    case Kind::pulseaudioSine:
        script =
            "pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit=1 --use-pid-file=no "
            "--log-target=stderr -L 'module-native-protocol-unix auth-anonymous=1 socket=" +
            socket +
            "' -L 'module-null-sink sink_name=testsink rate=8000 channels=1' "
            "-L 'module-sine-source source_name=testsine rate=8000 frequency=1000' & " +
            ready + "pactl set-default-source testsine || exit 1; echo READY 1; wait";
        break;
    case Kind::pulseaudioMonitor:
        script =
            "pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit=1 --use-pid-file=no "
            "--log-target=stderr -L 'module-native-protocol-unix auth-anonymous=1 socket=" +
            socket + "' & " + ready + monitorSetup + "echo READY 1; wait";
        break;
    case Kind::pipewireMonitor:
        // The session manager needs a session bus; a private one comes with the servers.
        script =
            "exec dbus-run-session -- sh -c '"
            "pipewire & until [ -e \"$XDG_RUNTIME_DIR/pipewire-0\" ]; do sleep 0.05; done; "
            "wireplumber & pipewire-pulse & " +
            ready +
            "pactl load-module module-null-sink sink_name=testsink rate=8000 channels=1 >/dev/null && "
            "pactl load-module module-remap-source master=testsink.monitor source_name=testmic >/dev/null "
            "|| exit 1; "
            // The defaults hold once the session manager is up and has taken the new nodes.
            "until pactl set-default-sink testsink && pactl set-default-source testmic && "
            "pactl info | grep -q \"Default Source: testmic\"; do sleep 0.1; done; "
            "echo READY 1; wait'";
        break;
    }
    server_.emplace(std::vector<std::string>{"sh", "-c", script},
                    PeerOptions{.name = name(kind), .environment = environment_});
    if (feed == Feed::onDemand) {
        const std::string fifo = (dir_ / "feed.fifo").string();
        if (::mkfifo(fifo.c_str(), 0600) != 0)
            throw PeerError("mkfifo " + fifo + " failed");
        // READY is printed before the shell opens the pipe for reading. That open blocks until a
        // writer comes, and the writer is the feeder thread, which starts only once player_ is
        // constructed.
        player_.emplace(std::vector<std::string>{"sh", "-c",
                                                 "echo READY 1; exec pacat --playback -d testsink --raw --rate=8000 "
                                                 "--channels=1 --format=s16le --latency-msec=10 < '" +
                                                     fifo + "'"},
                        PeerOptions{.name = "pacat", .environment = environment_});
        feeder_ = std::thread([this] { this->feed(); });
    } else if (kind != Kind::pulseaudioSine) {
        // The file holds 10 s of 1000 Hz, 80000 samples. The shell plays it again and again until
        // paplay fails, for instance because the server has gone.
        const std::string tone = (dir_ / "tone.raw").string();
        soxToneFile(tone, 1000, 10.0);
        player_.emplace(std::vector<std::string>{"sh", "-c",
                                                 "echo READY 1; while paplay -d testsink --raw --rate=8000 "
                                                 "--channels=1 --format=s16le '" +
                                                     tone + "'; do :; done"},
                        PeerOptions{.name = "paplay", .environment = environment_});
    }
    ::setenv("PULSE_SERVER", server.c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", pulseRuntime.c_str(), 1);
}

SoundServer::~SoundServer() {
    // The feeder is joined before pacat and the server are stopped, and before the folder with its
    // pipe is removed.
    if (feeder_.joinable()) {
        {
            std::lock_guard lock(feedLock_);
            stopFeeding_ = true;
        }
        // A feeder still waiting for pacat to open the pipe is let through by a reader of our own.
        const int unblock = ::open((dir_ / "feed.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The reader stays open until the join is done; closed earlier, it might be gone before
        // the feeder's open had met it. A non-blocking open for reading returns at once even
        // without a writer.
        feeder_.join();
        if (unblock >= 0)
            ::close(unblock);
    }
    if (player_)
        player_->stop();
    if (server_)
        server_->stop();
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("PULSE_RUNTIME_PATH");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Body of the feeder thread: writes 10 ms pieces, silence unless playTone() has asked for samples,
// until told to stop or the pipe fails. The lock is held only for the shared fields, never while
// sleeping or writing.
void SoundServer::feed() {
    // A pacat gone makes the write fail with EPIPE here instead of a signal to the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask belongs to this thread alone; the other threads keep their handling of SIGPIPE.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // Blocks until a reader has opened the other end.
    const int fd = ::open((dir_ / "feed.fifo").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    constexpr int kPiece = 80;  // 10 ms at 8 kHz
    std::int16_t samples[kPiece];
    std::uint64_t toneSample = 0;
    for (;;) {
        int toneSamples = 0;
        {
            std::lock_guard lock(feedLock_);
            if (stopFeeding_)
                break;
        }
        // The next piece only once pacat took all but 5 ms of the last: the pipe holds no more
        // than the server is about to play.
        int queued = 0;
        if (::ioctl(fd, FIONREAD, &queued) != 0)
            break;
        // FIONREAD counts bytes, so 80 bytes are 40 samples or 5 ms. A piece is 160 bytes, which
        // keeps the pipe at 240 bytes, 15 ms, at most.
        if (queued > kPiece) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        {
            std::lock_guard lock(feedLock_);
            // A request for 100 samples gives one full piece of 80, then a piece with 20 tone
            // samples and 60 zeros.
            toneSamples = std::min(kPiece, toneSamplesAsked_);
            toneSamplesAsked_ -= toneSamples;
        }
        for (int i = 0; i < kPiece; ++i) {
            if (i < toneSamples) {
                // 1000 Hz at 8000 samples a second repeats every 8 samples, so the remainder keeps
                // the angle small without a jump in phase. Sample 0 is 0, sample 2 is the peak of
                // 12000.
                samples[i] = static_cast<std::int16_t>(
                    12000 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(toneSample % 8) / 8000.0));
                ++toneSample;
            } else {
                samples[i] = 0;
            }
        }
        const char* bytes = reinterpret_cast<const char*>(samples);
        std::size_t left = sizeof samples;
        // A write may take only part of the piece, so the rest is sent from where it stopped.
        while (left > 0) {
            const ssize_t n = ::write(fd, bytes, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(fd);
                return;
            }
            bytes += n;
            left -= static_cast<std::size_t>(n);
        }
        if (toneSamples > 0) {
            const double now =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            std::lock_guard lock(feedLock_);
            // Only the first tone piece after a request sets the time, taken just after its write;
            // later pieces leave it alone.
            if (!toneStartedAt_) {
                toneStartedAt_ = now;
                feedChanged_.notify_all();
            }
        }
    }
    ::close(fd);
}

// Asks the feeder for a tone and returns the system clock time, in seconds since the epoch, at
// which its first piece went into the pipe. Returns nothing when there is no feeder, or when no
// piece was written within five seconds.
std::optional<double> SoundServer::playTone(double seconds) {
    std::unique_lock lock(feedLock_);
    if (!feeder_.joinable())
        return std::nullopt;
    toneStartedAt_.reset();
    // Half a second is 4000 samples, or 50 pieces. The start time is cleared under the same lock,
    // so the wait below cannot end on the time of an earlier tone.
    toneSamplesAsked_ = static_cast<int>(seconds * 8000);
    // The wait gives up the lock while it sleeps, which the feeder needs to take the request and
    // report the start.
    feedChanged_.wait_for(lock, std::chrono::seconds(5), [this] { return toneStartedAt_.has_value(); });
    return toneStartedAt_;
}

}  // namespace testpeers
