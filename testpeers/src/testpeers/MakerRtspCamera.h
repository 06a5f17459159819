// The fixture camera (maker_rtsp_camera.py) started on 127.0.0.1 with a free port: an RTSP 1.0
// server streaming a looping H.264 clip over RTSP-over-TCP whose first packet of every access
// unit carries the maker's RTP header extension (the device's frame header and an application
// text), and which reports on stdout every request it read and every access unit it sent, so
// that a test can compare what was sent with what arrived.
#pragma once

#include "testpeers/PeerProcess.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testpeers {

struct MakerRtspCameraOptions {
    // The stream's path; DESCRIBE of any other path gets 404.
    std::string path = "/live";
    // The frame header's seconds (local time) at the first access unit; one more every 25.
    std::uint32_t seconds = 1700000000;
    // Extension profile: the maker's 0x7070, 0x3897, 0x8080, 0x5282, 0xFFD8, or a foreign one.
    std::uint16_t profile = 0x7070;
    // The items go in fragments 100/101/102 over the access unit's first packets.
    bool fragmentExtension = false;
    // Plain RTP: no packet has an extension.
    bool noExtension = false;
    // All three motion windows present (a longer frame header); else window 2 is absent.
    bool allWindows = false;
    // Largest RTP payload; larger NAL units go as FU-A fragments.
    int maxPayload = 1400;
    int lifetimeSeconds = 120;
    PeerOptions process{};
};

// One access unit the camera sent (its "AU ..." line). The index counts the access units of one
// connection from 0.
struct MakerAccessUnit {
    std::uint32_t index = 0;
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
    std::uint32_t inputs = 0;     // digital inputs 0-7 in the frame header
    std::string text{};           // the application text item
    std::uint32_t frameType = 0;  // 0 for an IDR access unit
    bool window0Triggered = false;
};

// A motion window as the camera puts it in a frame header.
struct MakerWindow {
    bool present = false;
    bool triggered = false;
    std::uint8_t level = 0;
    std::uint16_t coordinates[4] = {0, 0, 0, 0};
};

// A running fixture camera. The constructor throws PeerError when it cannot start (ffmpeg or
// libx264 missing, say); the destructor stops it. Not thread-safe.
class MakerRtspCamera {
public:
    explicit MakerRtspCamera(MakerRtspCameraOptions options = {});

    std::uint16_t port() const { return process_.port(); }
    // "rtsp://127.0.0.1:<port><path>".
    std::string url() const;
    const MakerRtspCameraOptions& options() const { return options_; }
    PeerProcess& process() { return process_; }
    int stop() { return process_.stop(); }

    // The access units reported so far, in order.
    std::vector<MakerAccessUnit> accessUnits() const;
    // The reported access unit with these header seconds and milliseconds (unique within one
    // connection), if any.
    std::optional<MakerAccessUnit> accessUnitAt(std::uint32_t seconds, std::uint32_t milliseconds) const;
    // How many requests of this method the camera read.
    std::size_t requests(std::string_view method) const;

    // The three motion windows of access unit `index`, as maker_rtsp_camera.py builds them.
    static std::vector<MakerWindow> windowsFor(std::uint32_t index, bool allWindows);

    static std::vector<std::string> command(const MakerRtspCameraOptions& options);

private:
    MakerRtspCameraOptions options_;
    PeerProcess process_;
};

}  // namespace testpeers
