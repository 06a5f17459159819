/*
 * Runs rtp_sink.py as a peer process and rebuilds the packets it reports from the lines it prints.
 * packets() parses the whole output on each call, waitForPackets() repeats that until there are
 * enough or time runs out, and joinedPayload() strings the payloads together.
 */
#include "testpeers/RtpSink.h"

#include <sstream>
#include <thread>

namespace testpeers {

namespace {

std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    // "-" marks an empty payload; a blank field would be lost when the line is split at
    // whitespace.
    if (hex == "-")
        return bytes;
    // Takes two digits at a time, so "80ff" gives 0x80 and 0xff. A single digit left at the end is
    // ignored, and std::stoul throws if a pair does not start with a hex digit.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

RtpSink::RtpSink() : peer_({python(), peerScript("rtp_sink.py"), "--lifetime", "300"}, PeerOptions{"rtp_sink"}) {}

std::vector<RtpPacket> RtpSink::packets() const {
    std::vector<RtpPacket> out;
    // Only whole lines: the sink may be writing the last one.
    std::string text = peer_.stdoutText();
    // Cuts everything after the last newline. With no newline at all the cut is at 0 and nothing
    // is left to parse.
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        RtpPacket packet;
        // A SHORT line carries only the length and the source; the other members keep their
        // defaults.
        if (kind == "SHORT") {
            packet.shortDatagram = true;
            in >> packet.length >> packet.source;
        } else if (kind == "RTP") {
            std::string ssrc;
            std::string payload;
            unsigned sequence = 0;
            in >> packet.length >> packet.version >> packet.padding >> packet.extension >> packet.csrcCount >>
                packet.marker >> packet.payloadType >> sequence >> packet.timestamp >> ssrc >> packet.source >> payload;
            if (!in)
                continue;  // a line still being written
            packet.sequence = static_cast<std::uint16_t>(sequence);
            packet.ssrc = static_cast<std::uint32_t>(std::stoul(ssrc, nullptr, 16));
            // The arrival field is read after the check on the stream, so a line without it still
            // yields a packet.
            packet.payload = fromHex(payload);
            in >> packet.arrival;
        } else {
            continue;
        }
        out.push_back(std::move(packet));
    }
    return out;
}

std::vector<RtpPacket> RtpSink::waitForPackets(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    auto got = packets();
    // On timeout the packets seen so far are returned, which may be fewer than `count`.
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        got = packets();
    }
    return got;
}

std::vector<std::uint8_t> joinedPayload(const std::vector<RtpPacket>& packets) {
    std::vector<std::uint8_t> out;
    // Joins in the order of the vector, not by sequence number, so reordered or repeated packets
    // show up in the result.
    for (const auto& packet : packets)
        out.insert(out.end(), packet.payload.begin(), packet.payload.end());
    return out;
}

}  // namespace testpeers
