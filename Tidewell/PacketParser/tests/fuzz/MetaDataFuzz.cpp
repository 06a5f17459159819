// Fuzz entry for the metadata parser, through the RTSP container (payload type 107 mapped to
// metadata), so that packets with the maker's extension reach it with a device header: RTP
// packets, each behind a 2-byte big-endian length, handed over in exact-size copies. Built by
// libFuzzer (TIDEWELL_FUZZ=ON, clang) and run over the test tables by the suite.
#include "JaskPayloadMap.h"
#include "PacketParserJask.h"

#include "fuzz/JpegFuzzCommon.h"

int MetaDataFuzzOne(const std::uint8_t* data, std::size_t size) {
    QNTR::t_PacketParserCreateInfo info{};
    QNTR::PacketParserJask jask(&info);
    jask.initialize(0);
    jpegfuzz::wire(jask);
    QNTR::JaskPayloadMap map;
    map.emplace(107, QNTR::t_JaskPayloadEntry{QNTR::eJaskMedia_Metadata, "vnd.onvif.metadata"});
    jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
    jpegfuzz::feedRtpPackets(jask, data, size, 0, 8);
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return MetaDataFuzzOne(data, size);
}
#endif
