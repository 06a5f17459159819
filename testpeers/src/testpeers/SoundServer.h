// A private sound server whose default source hears a known tone, for tests of sound input
// through the machine's default device (Qt's, over the PulseAudio protocol):
//  - pulseaudioSine: PulseAudio with its sine source as the default source, which hands its
//    sound over two seconds at a time (a server that cannot give small fragments);
//  - pulseaudioMonitor: PulseAudio with a null sink that paplay plays the tone into, and a source
//    that follows the sink's monitor as the default (small fragments);
//  - pipewireMonitor: the same on PipeWire's PulseAudio server (pipewire, wireplumber and
//    pipewire-pulse on a private session bus).
// With Feed::onDemand (the monitor kinds only) the sink plays silence until playTone(): the test
// hands the server its sound itself, in 10 ms pieces through pacat at the least latency the server
// gives, each piece only once the one before has been taken, so that the moment a tone is handed
// over is the moment the server plays it, within a few tens of milliseconds.
// Each runs in a folder of its own under the temp dir (XDG_RUNTIME_DIR, HOME and the socket
// there), and the constructor points this process at it (PULSE_SERVER, PULSE_RUNTIME_PATH) so
// that inputs opened afterwards hear it. Throws PeerError when the server does not come up. The
// destructor stops everything and removes the folder.
#pragma once

#include "testpeers/PeerProcess.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace testpeers {

class SoundServer {
public:
    enum class Kind { pulseaudioSine, pulseaudioMonitor, pipewireMonitor };
    enum class Feed { continuousTone, onDemand };

    // The tone is 1 kHz at 8 kHz mono.
    explicit SoundServer(Kind kind, Feed feed = Feed::continuousTone);
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    static const char* name(Kind kind);

    // Feed::onDemand: plays the tone for `seconds` after the silence; returns when its first piece
    // was handed to the server, in seconds on the system clock (as RtpPacket::arrival), or nothing
    // when the server did not take sound within 5 s.
    std::optional<double> playTone(double seconds);

private:
    void feed();

    std::filesystem::path dir_;
    std::vector<std::pair<std::string, std::string>> environment_;
    std::optional<PeerProcess> server_;
    std::optional<PeerProcess> player_;

    // The on-demand feed's thread and what it shares with playTone().
    std::thread feeder_;
    std::mutex feedLock_;
    std::condition_variable feedChanged_;
    bool stopFeeding_ = false;
    int toneSamplesAsked_ = 0;             // samples of tone still to hand over
    std::optional<double> toneStartedAt_;  // when the asked tone's first piece was handed over
};

}  // namespace testpeers
