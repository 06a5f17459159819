// libFuzzer target: the SDP reader over a whole DESCRIBE reply. Every event that points at bytes
// (configuration texts, AAC bytes, the H.264 and H.265 parameter sets) has them read whole during
// the call, so the sanitizers see a pointer or a length that runs past its bytes; the values kept
// stay within their limits, the payload map names only known media kinds, and the base URL is
// safe to put on a request line.
#include "RTSPRequestComposer.h"
#include "SDPParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

using namespace QNTR::Network::RTSP;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "sdp fuzz: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) {
        fail(what);
    }
}

volatile std::uint32_t gSink = 0;

void readBytes(std::uint64_t address, std::uint64_t length) {
    check(address != 0 || length == 0, "bytes without an address");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
    std::uint32_t sum = 0;
    for (std::uint64_t i = 0; i < length; ++i) {
        sum += bytes[i];
    }
    gSink = gSink + sum;
}

void onEvent(std::uint64_t code, std::uint64_t value, std::uint64_t extra) {
    switch (code) {
    case eRTSPEventMP4VConfig:
        readBytes(value, extra);
        break;
    case eRTSPEventAACConfig:
        // Up to 8 hex digits come as the number itself (extra 0); more as the bytes.
        if (extra != 0) {
            check(extra <= kSDPMaxAACConfig / 2, "AAC configuration too long");
            readBytes(value, extra);
        }
        break;
    case eRTSPEventH264Config: {
        check(value != 0, "H.264 event without its sets");
        const auto* config = reinterpret_cast<const t_RTSPH264Config*>(static_cast<std::uintptr_t>(value));
        check(config->spsLength <= kSDPH264SetArea && config->ppsLength <= kSDPH264SetArea,
              "H.264 parameter set larger than its area");
        readBytes(config->sps, config->spsLength);
        readBytes(config->pps, config->ppsLength);
        break;
    }
    case eRTSPEventHEVCConfig:
        check(extra <= kSDPH265Area, "H.265 parameter sets larger than their area");
        readBytes(value, extra);
        break;
    default:
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SDPParser sdp(text, onEvent);
    if (!RTSPRequestComposer_IsLineSafe(sdp.aggregateURL())) {
        fail("base URL not safe on a request line");
    }
    for (const std::string* value :
         {&sdp.aggregateURL(), &sdp.groupAddress(), &sdp.videoPort(), &sdp.audioPort(), &sdp.metadataPort()}) {
        check(value->size() <= kSDPMaxValue, "value longer than its limit");
    }
    check(sdp.aacConfig().size() <= kSDPMaxAACConfig / 2, "AAC configuration too long");
    for (auto it = sdp.payloadMap().begin(); it != sdp.payloadMap().end(); ++it) {
        const auto& [payloadType, entry] = *it;
        check(entry.kind == kSDPKindAudio || entry.kind == kSDPKindVideo || entry.kind == kSDPKindMetadata,
              "payload map entry of no media kind");
        check(SDPPayloadMap_Find(sdp.payloadMap(), entry.kind, payloadType) == &entry,
              "a payload type twice on one medium");
    }
    return 0;
}
