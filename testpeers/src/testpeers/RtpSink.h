// The RTP receiver peer (rtp_sink.py) on 127.0.0.1: every datagram it got, with the fixed
// header's fields and the payload, for tests of what a sender put on the wire.
#pragma once

#include "testpeers/PeerProcess.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testpeers {

struct RtpPacket {
    bool shortDatagram = false;  // under 12 bytes: only length and source are set
    std::size_t length = 0;      // the whole datagram
    int version = 0;
    int padding = 0;
    int extension = 0;
    int csrcCount = 0;
    int marker = 0;
    int payloadType = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
    std::string source;                 // "ip:port"
    std::vector<std::uint8_t> payload;  // what follows the fixed 12-byte header
    // When the receiver's kernel took the datagram in: seconds on the system clock.
    double arrival = 0.0;
};

class RtpSink {
public:
    RtpSink();
    std::uint16_t port() const { return peer_.port(); }
    // Everything received so far, in arrival order.
    std::vector<RtpPacket> packets() const;
    // Waits until at least count datagrams arrived or the time-out passed; returns them all.
    std::vector<RtpPacket> waitForPackets(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    PeerProcess peer_;
};

// The payloads of the packets, joined in order.
std::vector<std::uint8_t> joinedPayload(const std::vector<RtpPacket>& packets);

}  // namespace testpeers
