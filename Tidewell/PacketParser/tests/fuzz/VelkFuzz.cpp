// Fuzz entry for the Velk parser: the first byte picks the mode (bit 0: frame mode, bit 1: the
// audio component in G.729A), then chunks each behind a 2-byte big-endian length and a byte
// whose bit 0 sends the chunk to the audio component. Chunks are handed over in exact-size
// copies with a sequence number that mostly counts up; delivered frames are read whole.
//
// Built by libFuzzer (TIDEWELL_FUZZ=ON, clang) and called by VelkMutationTest.
#include "MediaUnpack.h"
#include "PacketParser.h"
#include "PacketParserVelk.h"

#include <cstdint>
#include <vector>

namespace {
volatile std::uint8_t gSink = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    QNTR::t_PacketParserCreateInfo info{};
    info.streamType = 2;
    QNTR::PacketParserVelk parser(&info);
    const bool frameMode = (data[0] & 1) != 0;
    if (parser.initialize(frameMode ? 1 : 0) != 0) {
        return 0;
    }
    if ((data[0] & 2) != 0 && parser.audio() != nullptr) {
        MediaUnpack_Reset(parser.audio()->unpackContext(), eMediaUnpack_VelkG729A);
    }
    parser.setMediaCallback([](QNTR::IBlock* block) {
        auto* record = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
        std::uint8_t x = 0;
        for (std::uint32_t i = 0; i < record->headerLength + record->payloadLength; ++i) {
            x ^= record->data[i];
        }
        gSink = x;
    });
    std::uint16_t sequence = 0;
    std::size_t at = 1;
    while (at + 3 <= size) {
        const std::size_t length = std::min<std::size_t>((data[at] << 8) | data[at + 1], size - at - 3);
        const std::uint8_t flags = data[at + 2];
        std::vector<std::uint8_t> chunk(data + at + 3, data + at + 3 + length);
        QNTR::t_RTPView view{};
        sequence = static_cast<std::uint16_t>(sequence + 1 + ((flags >> 4) == 0xF ? flags & 7 : 0));
        view.sequence = sequence;
        view.seconds = 1'300'000'000u + sequence;
        QNTR::t_streamermedia_buffer record{};
        record.payload = chunk.empty() ? nullptr : chunk.data();
        record.payloadLength = static_cast<std::uint32_t>(length);
        record.rtp = &view;
        parser.inputPacket(&record, nullptr, 0, (flags & 1) != 0 ? 1 : 2);
        at += 3 + length;
    }
    return 0;
}
