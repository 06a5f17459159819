// Fuzz entry for the MJPEG server-push parser: the input is a series of parts, each behind a
// 3-byte big-endian length and a 4-byte content-length value, handed over in exact-size copies
// as the MJPEG streamer hands them. Built by libFuzzer (TIDEWELL_FUZZ=ON, clang) and run over
// the test tables by the suite.
#include "PacketParserMJPG.h"

#include <memory>
#include <vector>

#include "fuzz/JpegFuzzCommon.h"

int ServerPushFuzzOne(const std::uint8_t* data, std::size_t size) {
    QNTR::t_PacketParserCreateInfo info{};
    QNTR::PacketParserMJPG parser(&info);
    if (parser.initialize(0) != 0) {
        jpegfuzz::fail("initialize");
    }
    jpegfuzz::wire(parser);
    std::size_t at = 0;
    while (size - at >= 7) {
        const std::size_t length = (std::size_t{data[at]} << 16) | (std::size_t{data[at + 1]} << 8) | data[at + 2];
        const std::uint32_t content = (std::uint32_t{data[at + 3]} << 24) | (std::uint32_t{data[at + 4]} << 16) |
                                      (std::uint32_t{data[at + 5]} << 8) | data[at + 6];
        at += 7;
        const std::size_t n = std::min(length, size - at);
        std::vector<std::uint8_t> part(data + at, data + at + n);
        at += n;
        QNTR::t_streamermedia_buffer record{};
        record.payload = part.empty() ? nullptr : part.data();
        record.unit = record.payload;
        record.payloadLength = static_cast<std::uint32_t>(part.size());
        record.receivedLength = record.payloadLength;
        parser.inputPacket(&record, nullptr, content, 2);
    }
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return ServerPushFuzzOne(data, size);
}
#endif
