// What the JPEG-family fuzz entries share: a parser wired to a media callback that reads every
// delivered frame whole (so ASan sees any byte out of its block) and checks its record, and the
// feed of RTP packets as the RTSP streamer hands them over.
#pragma once

#include "MediaBlock.h"
#include "PacketParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace jpegfuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "jpeg fuzz: %s\n", what);
    std::abort();
}

inline void wire(QNTR::PacketParser& parser) {
    parser.setMediaCallback([](QNTR::IBlock* block) {
        auto* info = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
        if (info->data == nullptr || info->headerLength < 20) {
            fail("delivered frame without a header");
        }
        volatile std::uint8_t sum = 0;
        for (std::uint32_t i = 0; i < info->headerLength + info->payloadLength; ++i) {
            sum = static_cast<std::uint8_t>(sum + info->data[i]);
        }
        for (std::uint32_t i = 0; i < info->extensionLength; ++i) {
            sum = static_cast<std::uint8_t>(sum + info->extension[i]);
        }
        (void)sum;
    });
}

// Hands the RTP packets of data[at..size), each behind a 2-byte big-endian length (cut short at
// the end of the input), to the parser one by one in exact-size copies, with the given kind.
inline void feedRtpPackets(QNTR::PacketParser& parser, const std::uint8_t* data, std::size_t size, std::size_t at,
                           std::uint32_t kind) {
    while (size - at >= 2) {
        const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        const std::size_t n = std::min(length, size - at);
        std::vector<std::uint8_t> packet(data + at, data + at + n);
        at += n;
        QNTR::t_RTPView view{};
        view.packet = packet.empty() ? nullptr : packet.data();
        view.packetLength = static_cast<std::uint32_t>(packet.size());
        QNTR::t_streamermedia_buffer record{};
        record.unit = view.packet;
        record.payload = view.packet;
        record.receivedLength = view.packetLength;
        record.payloadLength = view.packetLength;
        record.rtp = &view;
        parser.inputPacket(&record, nullptr, view.packetLength, kind);
    }
}

}  // namespace jpegfuzz
