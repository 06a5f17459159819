// Fuzz entry for the RTP/JPEG parser, alone and behind the RTSP container: the input is a mode
// byte (bit 0: through the container with payload type 26 mapped to "JPEG") and RTP packets,
// each behind a 2-byte big-endian length, handed over in exact-size copies. Built by libFuzzer
// (TIDEWELL_FUZZ=ON, clang) and run over the test tables by the suite.
#include "JaskPayloadMap.h"
#include "PacketParserJask.h"
#include "PacketParserRTPOverJPG.h"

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
        map.emplace(26, QNTR::t_JaskPayloadEntry{QNTR::eJaskMedia_Video, "JPEG"});
        jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
    }
    jpegfuzz::feedRtpPackets(parser, data, size, 1, 2);
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return RTPOverJPGFuzzOne(data, size);
}
#endif
