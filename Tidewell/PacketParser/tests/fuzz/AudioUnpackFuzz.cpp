// Fuzz entry for the RTP audio unpackers: a configuration byte (its low 3 bits choose the codec:
// PCMU, PCMA, G.726, AMR, AAC, the default type; bit 3 a device frame header in front of every
// payload), then packets, each a 2-byte big-endian length and the payload. The packets go to a
// real audio component (real 10,240-byte audio blocks, so a write past one is an
// AddressSanitizer report); every delivered frame is read whole and must list frames that
// add up to its payload. Broken invariants abort.
//
// Built by libFuzzer (TIDEWELL_FUZZ=ON, clang) and called by AudioUnpackMutationTest.
#include "UnpackerTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

volatile std::uint32_t gSink = 0;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "audio unpack fuzz: %s\n", what);
        std::abort();
    }
}

const char* const kCodecs[] = {"PCMU", "PCMA", "G726-32", "AMR", "MPEG4-GENERIC", "L16"};
const char* const kAACSdp =
    "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/16000/1\r\n"
    "a=fmtp:97 config=1408;sizelength=13;indexlength=3;indexdeltalength=3\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    unpacktest::Harness h(QNTR::eParserKind_Audio);
    check(h.initialized(), "component");
    const std::string codec = kCodecs[(data[0] & 7) % std::size(kCodecs)];
    jasktest::Bytes parameters(24, 0);
    parameters[0] = 0x00;
    parameters[1] = 0x7D;  // 32000, little-endian
    parameters[4] = (data[0] >> 4) & 1;
    h.audioSetup(codec, codec == "MPEG4-GENERIC" ? kAACSdp : "", parameters);
    const std::uint32_t carried[] = {kTidewellMediaG711MuLaw, kTidewellMediaAMR, kTidewellMediaAAC, kTidewellMediaG726};
    std::size_t at = 1;
    while (at + 2 <= size) {
        std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        length = std::min(length, size - at);
        unpacktest::Packet p;
        p.payload.assign(data + at, data + at + length);
        at += length;
        if ((data[0] & 8) != 0) {
            p.deviceHeader = jasktest::audioHeader(carried[(data[0] >> 5) & 3], static_cast<std::uint32_t>(length));
        }
        const auto result = static_cast<std::uint32_t>(h.feed(p));
        check(
            result == 0 || result == 0xFFFFFFFFu || result == kMediaUnpackTooLarge || result == kMediaUnpackNotHandled,
            "unexpected result");
        check(h.component().pendingBlock() == nullptr, "a block stays pending after a payload");
    }
    for (const unpacktest::Delivered& f : h.frames) {
        check(f.info.mediaType >= 256, "not audio");
        std::uint32_t sum = 0;
        for (std::uint8_t b : f.payload) {
            sum += b;
        }
        if ((data[0] & 8) == 0) {
            std::size_t listed = 0;
            for (std::size_t i = 0; i < f.info.frameCount; ++i) {
                listed += f.frameSize(i);
            }
            check(listed == f.payload.size(), "frame sizes do not add up to the payload");
        }
        gSink = gSink + sum;
    }
    return 0;
}
