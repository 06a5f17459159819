#include "testpeers/SoundServer.h"

#include "testpeers/Sox.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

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

SoundServer::SoundServer(Kind kind) {
    static std::atomic<int> serial{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("sound-server-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(dir_ / "rt");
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
    const std::string ready = "until pactl info >/dev/null 2>&1; do sleep 0.05; done; ";
    // A source following the sink's monitor, as the default: programs that list only real
    // sources skip monitors.
    const std::string monitorSetup =
        "pactl load-module module-null-sink sink_name=testsink rate=8000 channels=1 >/dev/null && "
        "pactl load-module module-remap-source master=testsink.monitor source_name=testmic >/dev/null && "
        "pactl set-default-sink testsink && pactl set-default-source testmic || exit 1; ";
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
    if (kind != Kind::pulseaudioSine) {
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
    if (player_)
        player_->stop();
    if (server_)
        server_->stop();
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("PULSE_RUNTIME_PATH");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace testpeers
