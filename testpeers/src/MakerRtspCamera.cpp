/*
 * Runs a Python RTSP camera script as a child process, gives its URL, and reads back from its
 * stdout the access units it sent and the requests it received. The accessors parse the full
 * captured output on each call. windowsFor() stands apart: it computes window values from an
 * access unit's index alone, without asking the process.
 */
#include "testpeers/MakerRtspCamera.h"

#include <cstdio>
#include <sstream>

namespace testpeers {
namespace {

PeerOptions processOptions(const MakerRtspCameraOptions& options) {
    PeerOptions process = options.process;
    if (process.name.empty())
        process.name = "maker_rtsp_camera.py";
    return process;
}

// Pads to four digits: 100 gives "0x0064". Six characters and the terminator fit the buffer for
// every 16-bit value.
std::string hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

std::vector<std::string> MakerRtspCamera::command(const MakerRtspCameraOptions& options) {
    std::vector<std::string> argv = {
        python(),        peerScript("maker_rtsp_camera.py"), "--path",     options.path,
        "--seconds",     std::to_string(options.seconds),    "--profile",  hex16(options.profile),
        "--max-payload", std::to_string(options.maxPayload), "--lifetime", std::to_string(options.lifetimeSeconds)};
    if (options.fragmentExtension)
        argv.emplace_back("--fragment-extension");
    if (options.noExtension)
        argv.emplace_back("--no-extension");
    if (options.allWindows)
        argv.emplace_back("--all-windows");
    return argv;
}

MakerRtspCamera::MakerRtspCamera(MakerRtspCameraOptions options)
    : options_(std::move(options)), process_(command(options_), processOptions(options_)) {}

std::string MakerRtspCamera::url() const {
    std::string out = "rtsp://127.0.0.1:" + std::to_string(port());
    // Accepts the path with or without its leading slash: "live" and "/live" give the same URL.
    if (!options_.path.starts_with('/'))
        out += '/';
    return out + options_.path;
}

std::vector<MakerAccessUnit> MakerRtspCamera::accessUnits() const {
    std::vector<MakerAccessUnit> out;
    std::istringstream lines(process_.stdoutText());
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("AU "))
            continue;
        std::istringstream fields(line.substr(3));
        MakerAccessUnit unit;
        int triggered = 0;
        // All seven fields must parse, in this order; otherwise the line is dropped.
        if (fields >> unit.index >> unit.seconds >> unit.milliseconds >> unit.inputs >> unit.text >> unit.frameType >>
            triggered) {
            unit.window0Triggered = triggered != 0;
            out.push_back(std::move(unit));
        }
    }
    return out;
}

std::optional<MakerAccessUnit> MakerRtspCamera::accessUnitAt(std::uint32_t seconds, std::uint32_t milliseconds) const {
    // The first unit with this time wins if several share it.
    for (MakerAccessUnit& unit : accessUnits()) {
        if (unit.seconds == seconds && unit.milliseconds == milliseconds)
            return std::move(unit);
    }
    return std::nullopt;
}

std::size_t MakerRtspCamera::requests(std::string_view method) const {
    const std::string out = process_.stdoutText();
    // The trailing space ends the method name, so a longer method with the same beginning is not
    // counted.
    const std::string needle = "REQUEST " + std::string(method) + " ";
    std::size_t count = 0;
    for (std::size_t at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1))
        ++count;
    return count;
}

std::vector<MakerWindow> MakerRtspCamera::windowsFor(std::uint32_t index, bool allWindows) {
    // The result has three entries either way; without allWindows the last one stays
    // value-initialised.
    std::vector<MakerWindow> windows(3);
    // Window 0 changes with the index so that units can be told apart. Index 1030 gives true for
    // the second field (1030 % 10 is 0), then 1030 % 128 = 6 and 1030 % 1024 = 6.
    windows[0] = {true,
                  index % 10 == 0,
                  static_cast<std::uint8_t>(index % 128),
                  {static_cast<std::uint16_t>(index % 1024), 20, 300, 200}};
    windows[1] = {true, false, 5, {0, 0, 319, 239}};
    // The second field is true for every third index: 9 gives true, 10 gives false.
    if (allWindows)
        windows[2] = {true, index % 3 == 0, 100, {160, 120, 1023, 1023}};
    return windows;
}

}  // namespace testpeers
