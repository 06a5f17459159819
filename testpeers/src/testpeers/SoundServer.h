// A private sound server whose default source hears a known tone, for tests of sound input
// through the machine's default device (Qt's, over the PulseAudio protocol):
//  - pulseaudioSine: PulseAudio with its sine source as the default source, which hands its
//    sound over two seconds at a time (a server that cannot give small fragments);
//  - pulseaudioMonitor: PulseAudio with a null sink that paplay plays the tone into, and a source
//    that follows the sink's monitor as the default (small fragments);
//  - pipewireMonitor: the same on PipeWire's PulseAudio server (pipewire, wireplumber and
//    pipewire-pulse on a private session bus).
// Each runs in a folder of its own under the temp dir (XDG_RUNTIME_DIR, HOME and the socket
// there), and the constructor points this process at it (PULSE_SERVER, PULSE_RUNTIME_PATH) so
// that inputs opened afterwards hear it. Throws PeerError when the server does not come up. The
// destructor stops everything and removes the folder.
#pragma once

#include "testpeers/PeerProcess.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testpeers {

class SoundServer {
public:
    enum class Kind { pulseaudioSine, pulseaudioMonitor, pipewireMonitor };

    // The tone is 1 kHz at 8 kHz mono.
    explicit SoundServer(Kind kind);
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    static const char* name(Kind kind);

private:
    std::filesystem::path dir_;
    std::vector<std::pair<std::string, std::string>> environment_;
    std::optional<PeerProcess> server_;
    std::optional<PeerProcess> player_;
};

}  // namespace testpeers
