// Builds H.264 and H.265 RTP packet sequences for the parser tests (single NAL units, STAP-A and
// aggregation packets, FU-A and FU fragments) and collects the frames a parser delivers.
#pragma once

#include "PacketParser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace h26xtest {

using Bytes = std::vector<std::uint8_t>;

// One RTP packet's payload and the access unit it belongs to.
struct Packet {
    Bytes payload;
    std::uint32_t timestamp = 0;
    bool marker = false;
    std::uint8_t payloadType = 96;
};

inline Bytes rtp(const Packet& p, std::uint16_t sequence) {
    Bytes out{0x80,
              static_cast<std::uint8_t>((p.marker ? 0x80 : 0) | p.payloadType),
              static_cast<std::uint8_t>(sequence >> 8),
              static_cast<std::uint8_t>(sequence),
              static_cast<std::uint8_t>(p.timestamp >> 24),
              static_cast<std::uint8_t>(p.timestamp >> 16),
              static_cast<std::uint8_t>(p.timestamp >> 8),
              static_cast<std::uint8_t>(p.timestamp),
              0x12,
              0x34,
              0x56,
              0x78};
    out.insert(out.end(), p.payload.begin(), p.payload.end());
    return out;
}

// A NAL unit of `size` bytes starting with the given header bytes, the rest counting up from seed.
inline Bytes nal(Bytes header, std::size_t size, std::uint8_t seed) {
    Bytes out = std::move(header);
    while (out.size() < size) {
        out.push_back(static_cast<std::uint8_t>(seed++));
    }
    return out;
}

inline Bytes annexB(const std::vector<Bytes>& nals) {
    Bytes out;
    for (const Bytes& n : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

inline Bytes lengthPrefixed(const std::vector<Bytes>& nals) {
    Bytes out;
    for (const Bytes& n : nals) {
        const auto l = static_cast<std::uint32_t>(n.size());
        out.insert(out.end(), {static_cast<std::uint8_t>(l >> 24), static_cast<std::uint8_t>(l >> 16),
                               static_cast<std::uint8_t>(l >> 8), static_cast<std::uint8_t>(l)});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// Aggregation packet: the payload header, then each NAL unit behind its 16-bit size.
inline Bytes aggregate(const Bytes& header, const std::vector<Bytes>& nals) {
    Bytes out = header;
    for (const Bytes& n : nals) {
        out.push_back(static_cast<std::uint8_t>(n.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(n.size()));
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// Splits a NAL unit's data (after its header of headerSize bytes) into `pieces` fragments, each
// behind the given fragment prefix (FU indicator or payload header) and an FU header built by
// fuHeader(start, end).
template <typename FUHeader>
std::vector<Bytes> fragments(const Bytes& unit, std::size_t headerSize, const Bytes& prefix, std::size_t pieces,
                             FUHeader fuHeader) {
    std::vector<Bytes> out;
    const std::size_t data = unit.size() - headerSize;
    const std::size_t step = (data + pieces - 1) / pieces;
    for (std::size_t i = 0; i < pieces; ++i) {
        Bytes p = prefix;
        p.push_back(fuHeader(i == 0, i + 1 == pieces));
        const std::size_t from = headerSize + i * step;
        const std::size_t to = std::min(unit.size(), from + step);
        p.insert(p.end(), unit.begin() + static_cast<std::ptrdiff_t>(from),
                 unit.begin() + static_cast<std::ptrdiff_t>(to));
        out.push_back(std::move(p));
    }
    return out;
}

inline std::vector<Bytes> fuA(const Bytes& unit, std::size_t pieces) {
    const std::uint8_t type = unit[0] & 0x1F;
    return fragments(unit, 1, {static_cast<std::uint8_t>((unit[0] & 0xE0) | 28)}, pieces, [type](bool s, bool e) {
        return static_cast<std::uint8_t>((s ? 0x80 : 0) | (e ? 0x40 : 0) | type);
    });
}

inline std::vector<Bytes> fuHEVC(const Bytes& unit, std::size_t pieces) {
    const std::uint8_t type = (unit[0] >> 1) & 0x3F;
    const Bytes prefix{static_cast<std::uint8_t>((unit[0] & 0x81) | (49 << 1)), unit[1]};
    return fragments(unit, 2, prefix, pieces, [type](bool s, bool e) {
        return static_cast<std::uint8_t>((s ? 0x80 : 0) | (e ? 0x40 : 0) | type);
    });
}

// One delivered frame as a test looks at it.
struct Frame {
    Bytes payload;  // after the frame header
    std::uint32_t frameType = 0;
    std::uint32_t mediaType = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes parameterEntry;
};

// Feeds packets to a parser with consecutive sequence numbers, leaving out those whose index is
// in `lost` (the sequence number still advances, as on a lossy network).
class Feeder {
public:
    explicit Feeder(QNTR::PacketParser& parser) : parser_(parser) {
        parser_.setMediaCallback([this](QNTR::IBlock* block) {
            auto* record = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
            auto* preamble = reinterpret_cast<QNTR::t_FramePreamble*>(block->getAt(QNTR::kFrameEntryPreamble));
            Frame f;
            const std::uint8_t* payload = record->data + record->headerLength;
            f.payload.assign(payload, payload + record->payloadLength);
            f.frameType = record->frameType;
            f.mediaType = record->mediaType;
            f.width = record->width;
            f.height = record->height;
            const std::uint8_t* sets = block->getAt(QNTR::kFrameEntryParameterSets);
            f.parameterEntry.assign(sets, sets + preamble->parameterSetLength);
            frames.push_back(std::move(f));
        });
    }

    int feed(const Packet& p) {
        Bytes packet = rtp(p, sequence_++);
        QNTR::t_RTPView view;
        view.packet = packet.data();
        view.packetLength = static_cast<std::uint32_t>(packet.size());
        view.seconds = 1'700'000'000;
        view.milliseconds = 250;
        QNTR::t_streamermedia_buffer record;
        record.rtp = &view;
        record.unit = packet.data();
        record.receivedLength = view.packetLength;
        return parser_.inputPacket(&record, nullptr, 0, 2);
    }

    void feedAll(const std::vector<Packet>& packets, const std::set<std::size_t>& lost = {}) {
        for (std::size_t i = 0; i < packets.size(); ++i) {
            if (lost.count(i) != 0) {
                ++sequence_;
                continue;
            }
            feed(packets[i]);
        }
    }

    std::vector<Frame> frames;

private:
    QNTR::PacketParser& parser_;
    std::uint16_t sequence_ = 65530;  // wraps during the tests
};

// Packets of one access unit: every packet gets the timestamp, the last one the marker.
inline std::vector<Packet> accessUnit(const std::vector<Bytes>& payloads, std::uint32_t timestamp, bool marker = true) {
    std::vector<Packet> out;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        out.push_back({payloads[i], timestamp, marker && i + 1 == payloads.size()});
    }
    return out;
}

inline void append(std::vector<Packet>& to, const std::vector<Packet>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace h26xtest
