// Fuzz entry for the Drox parser: the input is a sequence of packets, each behind a 2-byte
// big-endian count of bytes handed over (the packet's own length field may say otherwise). Every
// packet is handed over in an exact-size copy, as the media modes hand it; delivered frames are
// read whole.
//
// Built by libFuzzer (TIDEWELL_FUZZ=ON, clang) and called by DroxMutationTest.
#include "PacketParser.h"
#include "PacketParserDrox.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {
volatile std::uint8_t gSink = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QNTR::t_PacketParserCreateInfo info{};
    info.streamType = 3;
    QNTR::PacketParserDrox parser(&info);
    parser.initialize(0);
    parser.setMediaCallback([](QNTR::IBlock* block) {
        auto* record = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
        std::uint8_t x = 0;
        for (std::uint32_t i = 0; i < record->headerLength + record->payloadLength; ++i) {
            x ^= record->data[i];
        }
        gSink = x;
    });
    QNTR::t_streamermedia_buffer record{};
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = std::min<std::size_t>((data[at] << 8) | data[at + 1], size - at - 2);
        std::vector<std::uint8_t> packet(data + at + 2, data + at + 2 + length);
        parser.inputPacket(&record, packet.empty() ? nullptr : packet.data(), static_cast<std::uint32_t>(length), 0);
        at += 2 + length;
    }
    return 0;
}
