/*
 * Runs a Python device script as a child process and turns its stdout into lines, talk packets and
 * a wait condition. Everything the queries return goes through lines(), which reads the captured
 * output from the beginning each time; linesStarting() filters that, and talkPackets() and
 * waitForLines() build on the filter. Counts therefore cover the whole life of the process, not
 * just what came since the last call.
 */
#include "testpeers/DroxDevice.h"

#include <cstdio>
#include <sstream>
#include <thread>

namespace testpeers {
namespace {

// Makes one comma-separated argument: {3, 7} gives "3,7", and an empty list gives an empty string.
std::string joined(const std::vector<int>& values) {
    std::string out;
    for (const int v : values) {
        if (!out.empty())
            out += ",";
        out += std::to_string(v);
    }
    return out;
}

PeerOptions processOptions(const DroxDeviceOptions& options) {
    PeerOptions process = options.process;
    if (process.name.empty())
        process.name = "drox_device.py";
    return process;
}

}  // namespace

std::vector<std::string> DroxDevice::command(const DroxDeviceOptions& options) {
    std::vector<std::string> argv{python(),        peerScript("drox_device.py"),
                                  "--packets",     std::to_string(options.packets),
                                  "--video",       options.video,
                                  "--audio-every", std::to_string(options.audioEvery),
                                  "--audio-mode",  options.audioMode,
                                  "--talk-reply",  options.talkReply,
                                  "--lifetime",    std::to_string(options.lifetimeSeconds)};
    // An empty list or string leaves its option out entirely, so the script never sees an option
    // with an empty value.
    if (!options.drop.empty()) {
        argv.push_back("--drop");
        argv.push_back(joined(options.drop));
    }
    if (!options.malformed.empty()) {
        argv.push_back("--malformed");
        argv.push_back(joined(options.malformed));
    }
    if (!options.sessionLine.empty()) {
        argv.push_back("--session-line");
        argv.push_back(options.sessionLine);
    }
    if (options.noSid)
        argv.push_back("--no-sid");
    return argv;
}

// options_ must be declared before process_, whose arguments are built from it.
DroxDevice::DroxDevice(DroxDeviceOptions options)
    : options_(std::move(options)), process_(command(options_), processOptions(options_)) {}

std::vector<std::string> DroxDevice::lines() const {
    std::vector<std::string> out;
    std::istringstream in(process_.stdoutText());
    std::string line;
    while (std::getline(in, line)) {
        // The READY line belongs to the start handshake in PeerProcess, so callers see only what
        // the device reported.
        if (line.rfind("READY ", 0) != 0)
            out.push_back(line);
    }
    return out;
}

std::vector<std::string> DroxDevice::linesStarting(const std::string& prefix) const {
    std::vector<std::string> out;
    // The temporary list lives until the loop ends, so its lines can be moved out.
    for (std::string& line : lines()) {
        if (line.rfind(prefix, 0) == 0)
            out.push_back(std::move(line));
    }
    return out;
}

std::vector<DroxTalkPacket> DroxDevice::talkPackets() const {
    std::vector<DroxTalkPacket> out;
    for (const std::string& line : linesStarting("TALK ")) {
        DroxTalkPacket p;
        int ok = 0;
        // All four numbers must be read; a TALK line of another shape is skipped without an error.
        if (std::sscanf(line.c_str(), "TALK seq=%d length=%d type=%d ok=%d", &p.sequence, &p.length, &p.type, &ok) ==
            4) {
            p.ok = ok == 1;
            out.push_back(p);
        }
    }
    return out;
}

bool DroxDevice::waitForLines(const std::string& prefix, std::size_t count, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Checked before the clock, so a zero timeout still looks once and lines that arrived
        // during the last sleep still count.
        if (linesStarting(prefix).size() >= count)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace testpeers
