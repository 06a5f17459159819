// The fixture Drox device (drox_device.py): the WXM/1.0 control tunnel, media over HTTP and UDP
// and the talk upstream, with what it received readable as lines for the test.
#pragma once

#include "testpeers/PeerProcess.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testpeers {

struct DroxDeviceOptions {
    int packets = 200;
    std::vector<int> drop{};       // video sequence numbers left out
    std::vector<int> malformed{};  // length fields of malformed packets sent after ten
    std::string video = "h264";    // or "mjpeg"
    int audioEvery = 5;            // one audio packet per this many video packets (0: none)
    std::string audioMode = "Full Duplex";
    std::string talkReply = "200 OK";  // e.g. "411 Busy"
    std::string sessionLine{};         // the SETUP reply's session line (default "Session: <n>")
    bool noSid = false;
    int lifetimeSeconds = 120;
    PeerOptions process{};
};

// One talk packet as the device framed it.
struct DroxTalkPacket {
    int sequence = 0;
    int length = 0;
    int type = 0;
    bool ok = false;
};

// A running device on 127.0.0.1:port(); the destructor stops it.
class DroxDevice {
public:
    explicit DroxDevice(DroxDeviceOptions options = {});

    std::uint16_t port() const { return process_.port(); }
    static std::vector<std::string> command(const DroxDeviceOptions& options);

    // Every record line so far (READY excluded).
    std::vector<std::string> lines() const;
    // The record lines that begin with the prefix.
    std::vector<std::string> linesStarting(const std::string& prefix) const;
    std::vector<DroxTalkPacket> talkPackets() const;
    // Waits until at least count lines begin with the prefix; false at the time-out.
    bool waitForLines(const std::string& prefix, std::size_t count, std::chrono::milliseconds timeout) const;

private:
    DroxDeviceOptions options_;
    PeerProcess process_;
};

}  // namespace testpeers
