// Fuzz entry for the MPEG-4 video unpacker: a configuration byte, then packets, each a 2-byte
// big-endian length, a flag byte (bit 0 marker, bit 1 new timestamp, bit 2 the payload starts
// with a device frame header) and the payload. The packets go to a real video component (real
// frame blocks); every delivered frame is read whole and its header read back. Broken
// invariants abort.
//
// Built by libFuzzer (TIDEWELL_FUZZ=ON, clang) and called by MP4VUnpackMutationTest.
#include "DataPacket.h"
#include "UnpackerTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

volatile std::uint32_t gSink = 0;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "mp4v unpack fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    unpacktest::Harness h(QNTR::eParserKind_Video);
    check(h.initialized(), "component");
    if ((data[0] & 1) != 0) {
        const char* sdp =
            "m=video 0 RTP/AVP 96\r\na=fmtp:96 config=000001B0F5000001B509000001000000012000C48881F4514043C1463;\r\n";
        h.component().setSDP(QNTR::kJaskOptionSDP, sdp, static_cast<std::uint32_t>(std::strlen(sdp)));
    }
    std::uint32_t timestamp = 1000;
    std::size_t at = 1;
    while (at + 3 <= size) {
        std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        const std::uint8_t flags = data[at + 2];
        at += 3;
        length = std::min(length, size - at);
        unpacktest::Packet p;
        p.payload.assign(data + at, data + at + length);
        at += length;
        p.marker = (flags & 1) != 0;
        if ((flags & 2) != 0) {
            timestamp += 3000;
        }
        p.timestamp = timestamp;
        p.seconds = (flags & 8) != 0 ? 3'900'000'000u : 0;
        if ((flags & 4) != 0) {
            p.deviceHeader = jasktest::videoHeader(kTidewellMediaMPEG4, static_cast<std::uint32_t>(length), flags >> 4);
        }
        const auto result = static_cast<std::uint32_t>(h.feed(p));
        check(result == 0 || result == kMediaUnpackTooLarge || result == kMediaUnpackNoBuffer, "unexpected result");
    }
    for (const unpacktest::Delivered& f : h.frames) {
        check(f.info.mediaType == kTidewellMediaMPEG4, "media type");
        std::uint32_t sum = 0;
        for (std::uint8_t b : f.payload) {
            sum += b;
        }
        gSink = gSink + sum;
    }
    return 0;
}
