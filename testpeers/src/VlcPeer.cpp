#include "testpeers/VlcPeer.h"

namespace testpeers {
namespace {

PeerOptions processOptions(const VlcPeerOptions& options) {
    PeerOptions process = options.process;
    if (process.name.empty())
        process.name = "vlc_peer.py";
    // The first start of a clip encodes it (H.265 takes a while on a loaded machine).
    if (process.readyTimeout < std::chrono::seconds(180))
        process.readyTimeout = std::chrono::seconds(180);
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
