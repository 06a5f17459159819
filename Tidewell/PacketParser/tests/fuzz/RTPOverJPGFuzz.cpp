// Fuzz entry for the RTP/JPEG parser, alone and behind the RTSP container: the input is a mode
// byte (bit 0: through the container with payload type 26 mapped to "JPEG") and RTP packets,
// each behind a 2-byte big-endian length, handed over in exact-size copies. Built by libFuzzer
// (TIDEWELL_FUZZ=ON, clang) and run over the test tables by the suite.
#include "JaskPayloadMap.h"
#include "PacketParserJask.h"
#include "PacketParserRTPOverJPG.h"

#include <vector>

#include "fuzz/JpegFuzzCommon.h"

int RTPOverJPGFuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    QNTR::t_PacketParserCreateInfo info{};
    const bool container = (data[0] & 1) != 0;
    QNTR::PacketParserRTPOverJPG alone(&info);
    QNTR::PacketParserJask jask(&info);
    QNTR::PacketParser& parser = container ? static_cast<QNTR::PacketParser&>(jask) : alone;
    parser.initialize(0);
    jpegfuzz::wire(parser);
    if (container) {
        QNTR::JaskPayloadMap map;
        map[26] = QNTR::t_JaskPayloadEntry{QNTR::eJaskMedia_Video, "JPEG"};
        jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
    }
    std::size_t at = 1;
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
        parser.inputPacket(&record, nullptr, view.packetLength, 2);
    }
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RTPOverJPGFuzzOne(data, size);
}
#endif
