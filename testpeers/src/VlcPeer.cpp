#include "testpeers/VlcPeer.h"

namespace testpeers {
namespace {

PeerOptions processOptions(const VlcPeerOptions& options) {
    PeerOptions process = options.process;
    if (process.name.empty())
        process.name = "vlc_peer.py";
    // The first start of a clip encodes it (H.265 takes minutes on a loaded machine, and peers
    // of the same clip wait for that one encode), then VLC has 20 s to serve it.
    if (process.readyTimeout < std::chrono::seconds(360))
        process.readyTimeout = std::chrono::seconds(360);
    return process;
}

}  // namespace

std::vector<std::string> VlcPeer::command(const VlcPeerOptions& options) {
    std::vector<std::string> argv{python(),     peerScript("vlc_peer.py"),
                                  "--clip",     options.clip,
                                  "--lifetime", std::to_string(options.lifetimeSeconds)};
    if (options.multicast)
        argv.emplace_back("--multicast");
    if (options.sessionTimeoutSeconds > 0) {
        argv.emplace_back("--session-timeout");
        argv.emplace_back(std::to_string(options.sessionTimeoutSeconds));
    }
    return argv;
}

VlcPeer::VlcPeer(VlcPeerOptions options)
    : options_(std::move(options)), process_(command(options_), processOptions(options_)) {}

}  // namespace testpeers
