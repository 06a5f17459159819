// The MJPEG server-push peer (mjpeg_ffmpeg_peer.py): ffmpeg serving a multipart JPEG stream over
// HTTP (`-f mpjpeg -listen 1`) to exactly one client, and the same encode run to a pipe, which
// gives the body the client must receive byte for byte.
#pragma once

#include "testpeers/PeerProcess.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testpeers {

struct MjpegFfmpegOptions {
    int frames = 20;
    std::string size = "320x240";
    int rate = 25;
    int quality = 5;
    std::string boundary = "tidewell";
    int lifetimeSeconds = 60;
    PeerOptions process{};
};

// A running ffmpeg server on 127.0.0.1:port() serving path() once. It answers HTTP/1.1 with the
// chunked coding and paces the frames in real time. The constructor throws PeerError when ffmpeg
// is missing or does not listen; the destructor stops it.
class MjpegFfmpegPeer {
public:
    explicit MjpegFfmpegPeer(MjpegFfmpegOptions options = {});

    std::uint16_t port() const { return process_.port(); }
    static const char* path() { return "/video.mjpg"; }
    const MjpegFfmpegOptions& options() const { return options_; }
    int stop() { return process_.stop(); }

    // The body the server sends (after its chunked coding is removed): the same encode written
    // by ffmpeg to a pipe. Throws PeerError when ffmpeg fails.
    static std::vector<std::uint8_t> referenceBody(const MjpegFfmpegOptions& options);

    static std::vector<std::string> command(const MjpegFfmpegOptions& options);

private:
    MjpegFfmpegOptions options_;
    PeerProcess process_;
};

}  // namespace testpeers
