/*
 * Runs a Python script that serves an MJPEG stream as a child process, and can separately make a
 * reference stream by calling ffmpeg directly. referenceBody() needs no running peer; its bytes
 * are comparable only if it gets the same options as the peer.
 */
#include "testpeers/MjpegFfmpegPeer.h"

#include <sys/wait.h>

#include <cstdio>

namespace testpeers {
namespace {

PeerOptions processOptions(const MjpegFfmpegOptions& options) {
    PeerOptions process = options.process;
    if (process.name.empty())
        process.name = "mjpeg_ffmpeg_peer.py";
    return process;
}

// Single quotes for the shell (the values are the test's own, but stay safe anyway).
std::string quoted(const std::string& text) {
    // A single quote cannot be escaped inside single quotes, so each one closes the string, adds
    // an escaped quote and reopens it: it's becomes 'it'\''s'.
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

std::vector<std::string> MjpegFfmpegPeer::command(const MjpegFfmpegOptions& options) {
    return {python(),     peerScript("mjpeg_ffmpeg_peer.py"),
            "--frames",   std::to_string(options.frames),
            "--size",     options.size,
            "--rate",     std::to_string(options.rate),
            "--quality",  std::to_string(options.quality),
            "--boundary", options.boundary,
            "--lifetime", std::to_string(options.lifetimeSeconds)};
}

MjpegFfmpegPeer::MjpegFfmpegPeer(MjpegFfmpegOptions options)
    : options_(std::move(options)), process_(command(options_), processOptions(options_)) {}

std::vector<std::uint8_t> MjpegFfmpegPeer::referenceBody(const MjpegFfmpegOptions& options) {
    // The same arguments as mjpeg_ffmpeg_peer.py's encode, without the real-time pacing.
    const std::string command = "ffmpeg -nostdin -v error -f lavfi -i " +
                                quoted("testsrc=size=" + options.size + ":rate=" + std::to_string(options.rate)) +
                                " -frames:v " + std::to_string(options.frames) + " -c:v mjpeg -q:v " +
                                std::to_string(options.quality) + " -f mpjpeg -boundary_tag " +
                                quoted(options.boundary) + " - 2>/dev/null";
    // popen hands the text to a shell, which is why the option strings are quoted. A null result
    // means that the pipe or process could not be made; a missing ffmpeg shows up later as a
    // non-zero status.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        throw PeerError("cannot run ffmpeg for the reference stream");
    std::vector<std::uint8_t> out;
    std::uint8_t chunk[65536];
    std::size_t n;
    // Reads to the end of the output before pclose, since ffmpeg would otherwise block on a full
    // pipe or fail on a closed one.
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    const int status = pclose(pipe);
    // pclose returns a wait status, not a plain exit code, so describeWaitStatus can word it.
    // Empty output counts as a failure even when the status is 0.
    if (status != 0 || out.empty())
        throw PeerError("ffmpeg failed to make the reference stream (" + describeWaitStatus(status) +
                        "); install the Debian package ffmpeg");
    return out;
}

}  // namespace testpeers
