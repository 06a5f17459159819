// The RTSP path's packet parsing alone, through the parser API: a 1080p H.264 stream at about
// 8 Mbit/s in RTP packets as a camera sends them (FU-A fragments of at most 1400 payload bytes,
// the parameter sets in a STAP-A before each key frame) fed to the RTSP container parser as the
// RTSP streamer feeds it (header decoded once, the view handed on decoded), into pooled frame
// blocks whose media callback counts the frames.
//
// Counters: ns per RTP packet (the time per iteration over the packets of one group of 30
// frames), copies_per_payload_byte (the parsers' own counters: bytes copied from the packets on
// the way into the frame blocks, per RTP payload byte; the aim is one), frames.
// With HEVC the same through the H.265 parser (FU fragments).
#include "JaskPayloadMap.h"
#include "PacketParser.h"
#include "PacketParserJask.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kGroup = 30;
constexpr std::size_t kKeyFrameSize = 180'000;
constexpr std::size_t kPredictedSize = 31'000;  // with the key frame: about 8 Mbit/s at 30 fps
constexpr std::size_t kRtpPayload = 1400;
constexpr std::uint32_t kFrameTicks = 3000;  // 90 kHz at 30 fps

enum class Codec { H264, HEVC };

Bytes randomBytes(std::mt19937& random, std::size_t size) {
    Bytes out(size);
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(random());
    }
    return out;
}

Bytes rtpPacket(std::uint16_t sequence, std::uint32_t timestamp, bool marker, const Bytes& payload) {
    Bytes out(12 + payload.size());
    out[0] = 0x80;
    out[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96);
    out[2] = static_cast<std::uint8_t>(sequence >> 8);
    out[3] = static_cast<std::uint8_t>(sequence);
    out[4] = static_cast<std::uint8_t>(timestamp >> 24);
    out[5] = static_cast<std::uint8_t>(timestamp >> 16);
    out[6] = static_cast<std::uint8_t>(timestamp >> 8);
    out[7] = static_cast<std::uint8_t>(timestamp);
    out[8] = 0x12;
    out[9] = 0x34;
    out[10] = 0x56;
    out[11] = 0x78;
    std::copy(payload.begin(), payload.end(), out.begin() + 12);
    return out;
}

// One group of frames as RTP packets; each frame one slice behind its fragment headers.
std::vector<Bytes> group(Codec codec) {
    std::mt19937 random(7);
    std::vector<Bytes> packets;
    std::uint16_t sequence = 0;
    for (std::size_t frame = 0; frame < kGroup; ++frame) {
        const bool key = frame == 0;
        const auto timestamp = static_cast<std::uint32_t>(frame * kFrameTicks);
        const std::size_t headerSize = codec == Codec::H264 ? 1 : 2;
        Bytes unit = randomBytes(random, key ? kKeyFrameSize : kPredictedSize);
        if (codec == Codec::H264) {
            unit[0] = key ? 0x65 : 0x41;
        } else {
            unit[0] = static_cast<std::uint8_t>((key ? 19 : 1) << 1);
            unit[1] = 0x01;
        }
        unit[headerSize] |= 0x80;  // the picture's first slice
        if (key && codec == Codec::H264) {
            // STAP-A with a short SPS and PPS.
            packets.push_back(
                rtpPacket(sequence++, timestamp, false,
                          {0x78, 0x00, 0x04, 0x67, 0x42, 0xC0, 0x28, 0x00, 0x04, 0x68, 0xCE, 0x3C, 0x80}));
        }
        for (std::size_t at = headerSize; at < unit.size(); at += kRtpPayload) {
            const std::size_t end = std::min(unit.size(), at + kRtpPayload);
            const bool first = at == headerSize;
            const bool last = end == unit.size();
            Bytes payload;
            if (codec == Codec::H264) {
                payload = {static_cast<std::uint8_t>((unit[0] & 0xE0) | 28),
                           static_cast<std::uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | (unit[0] & 0x1F))};
            } else {
                payload = {static_cast<std::uint8_t>((unit[0] & 0x81) | (49 << 1)), unit[1],
                           static_cast<std::uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | ((unit[0] >> 1) & 0x3F))};
            }
            payload.insert(payload.end(), unit.begin() + static_cast<std::ptrdiff_t>(at),
                           unit.begin() + static_cast<std::ptrdiff_t>(end));
            packets.push_back(rtpPacket(sequence++, timestamp, last, payload));
        }
    }
    return packets;
}

void containerStream(benchmark::State& state, Codec codec) {
    std::vector<Bytes> packets = group(codec);
    QNTR::t_PacketParserCreateInfo info;
    info.streamType = QNTR::eStreamer_QNTRRTSP;
    info.probed = 1;
    QNTR::PacketParserJask parser(&info);
    parser.initialize(0);
    const QNTR::JaskPayloadMap map{{96, {QNTR::eJaskMedia_Video, codec == Codec::H264 ? "H264" : "H265"}}};
    parser.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
    std::uint64_t frames = 0;
    parser.setMediaCallback([&frames](QNTR::IBlock*) { ++frames; });
    // The packets' in-group timestamps; sequence and timestamp run on across groups as on the
    // wire, written into the packets in place (no allocation in the loop).
    std::vector<std::uint32_t> offsets;
    for (const Bytes& packet : packets) {
        offsets.push_back((std::uint32_t{packet[4]} << 24) | (std::uint32_t{packet[5]} << 16) |
                          (std::uint32_t{packet[6]} << 8) | packet[7]);
    }
    std::uint16_t sequence = 0;
    std::uint32_t timestampBase = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < packets.size(); ++i) {
            Bytes& packet = packets[i];
            const std::uint32_t timestamp = timestampBase + offsets[i];
            packet[2] = static_cast<std::uint8_t>(sequence >> 8);
            packet[3] = static_cast<std::uint8_t>(sequence);
            packet[4] = static_cast<std::uint8_t>(timestamp >> 24);
            packet[5] = static_cast<std::uint8_t>(timestamp >> 16);
            packet[6] = static_cast<std::uint8_t>(timestamp >> 8);
            packet[7] = static_cast<std::uint8_t>(timestamp);
            ++sequence;
            QNTR::t_RTPView view;
            view.packet = packet.data();
            view.packetLength = static_cast<std::uint32_t>(packet.size());
            if (QNTR::PacketParser::parseRTPHeader(&view) == 0) {
                view.headerParsed = 1;
            }
            QNTR::t_streamermedia_buffer record;
            record.unit = record.payload = packet.data();
            record.rtp = &view;
            record.receivedLength = record.payloadLength = view.packetLength;
            parser.inputPacket(&record, nullptr, view.packetLength, 0);
        }
        timestampBase += kGroup * kFrameTicks;
    }
    const QNTR::t_PacketParserCopyCounters copies = parser.copyCounters();
    state.counters["ns_per_packet"] =
        benchmark::Counter(static_cast<double>(packets.size()),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["copies_per_payload_byte"] =
        copies.payloadBytes != 0 ? static_cast<double>(copies.copiedBytes) / static_cast<double>(copies.payloadBytes)
                                 : 0.0;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["frames_expected"] = static_cast<double>(kGroup * state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(copies.payloadBytes));
}

BENCHMARK_CAPTURE(containerStream, h264_1080p, Codec::H264)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(containerStream, hevc_1080p, Codec::HEVC)->Unit(benchmark::kMicrosecond);

}  // namespace
