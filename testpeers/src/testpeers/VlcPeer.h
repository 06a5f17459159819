// VLC's RTSP output (vlc_peer.py) serving one of a few clips in a loop: an RTSP server nobody here
// wrote. It serves RTP over UDP unicast (or to a multicast group on lo), answers a SETUP for TCP
// interleaving with "461 Unsupported transport", opens its RTCP ports only at PLAY and numbers
// both dynamic streams of a clip with the same payload type.
#pragma once

#include "testpeers/PeerProcess.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testpeers {

struct VlcPeerOptions {
    // "h264-aac", "h265" (+AAC), "mpeg4" (configuration in the SDP only, +AAC), "mjpeg" (+PCMU),
    // "h264-pcmu"; the AAC is LC, mono, 16 kHz.
    std::string clip = "h264-aac";
    // Serve to a multicast group on lo (needs a private network namespace with a route to
    // 224.0.0.0/4 on lo, as PrivateNetwork.h makes).
    bool multicast = false;
    // VLC's RTSP session time-out in seconds (its --rtsp-timeout; 0 keeps VLC's 60 s). VLC drops a
    // session it heard nothing from for that long: its unicast RTP stops, and later requests of
    // the session are answered 454.
    int sessionTimeoutSeconds = 0;
    int lifetimeSeconds = 120;
    PeerOptions process{};
};

// A running VLC on 127.0.0.1:port(), stream path() ("/s"). The clip is encoded by ffmpeg at the
// first start and kept in the temporary folder. The constructor throws PeerError when VLC or
// ffmpeg is missing or VLC does not listen; the destructor stops it.
class VlcPeer {
public:
    explicit VlcPeer(VlcPeerOptions options = {});

    std::uint16_t port() const { return process_.port(); }
    static const char* path() { return "/s"; }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port()) + path(); }
    const VlcPeerOptions& options() const { return options_; }
    PeerProcess& process() { return process_; }
    int stop() { return process_.stop(); }

    static std::vector<std::string> command(const VlcPeerOptions& options);

private:
    VlcPeerOptions options_;
    PeerProcess process_;
};

}  // namespace testpeers
