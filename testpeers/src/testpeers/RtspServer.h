// The RTSP test peer (rtsp_server.py, GStreamer's RTSP server) started on 127.0.0.1 with a
// free port, for tests of the RTSP client side.
#pragma once

#include "testpeers/PeerProcess.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testpeers {

// What the peer asks for on DESCRIBE and later (OPTIONS is always answered without).
enum class RtspAuth { none, basic, digest, both };

struct RtspServerOptions {
    RtspAuth auth = RtspAuth::none;
    std::string user = "admin";
    std::string password = "secret";
    // Sent as "Session: <id>;timeout=N"; 0 keeps the server's 60 s (and no ";timeout=").
    // A session without keep-alives expires about 5 s after the timeout.
    int sessionTimeoutSeconds = 0;
    // Also offer UDP multicast (groups 239.255.42.1-20, ports 50000-50100, TTL 1; media
    // shared). Keep such tests inside a network namespace of their own: a group address is
    // not a loopback address. The server binds the group port without SO_REUSEADDR, so a
    // client on the same host needs the server to be given that option (LD_PRELOAD shim).
    bool multicast = false;
    // One pipeline per mount for all clients instead of one per client.
    bool shared = false;
    // The peer exits by itself after this long, whatever happens to the test.
    int lifetimeSeconds = 120;
    // Further command-line arguments for rtsp_server.py.
    std::vector<std::string> extraArguments{};
    // Environment, READY time-out and stop grace for the process.
    PeerOptions process{};
};

// A running RTSP peer. Its mounts: /h264, /h264slices (4 slices per picture), /h264hd (1080p),
// /h264hd720 (720p), /h265, /jpeg, /mpeg4, /aac, /pcmu, /pcma, /amr, /g726, /h264pcmu,
// /h264aac, the seekable recording /mod.sdp (H.264 and PCMU, 180 s; its DESCRIBE request
// lines and PLAY headers printed as "RECORDING ..." lines; "--prepare-recording" makes its
// clip before READY) (see rtsp_server.py), and with "--solid-camera NAME=RRGGBB" among the extra
// arguments a camera of one colour at /solid/<NAME> and /Media/Live/Normal?camera=<NAME>. The
// constructor throws PeerError with the peer's own explanation when it cannot start (a
// package missing, say); the destructor stops it.
class RtspServer {
public:
    explicit RtspServer(RtspServerOptions options = {});

    const std::string& host() const;
    std::uint16_t port() const { return process_.port(); }
    // "rtsp://127.0.0.1:<port>/<mount>"; the mount with or without its leading '/'.
    std::string url(std::string_view mount) const;
    const RtspServerOptions& options() const { return options_; }
    PeerProcess& process() { return process_; }

    // Stops the peer now (see PeerProcess::stop); returns its wait status.
    int stop() { return process_.stop(); }

    // The rtsp_server.py command line these options give.
    static std::vector<std::string> command(const RtspServerOptions& options);

private:
    RtspServerOptions options_;
    PeerProcess process_;
};

}  // namespace testpeers
