// Fuzz entry for AAC in LATM: the reader of the SDP's MP4A-LATM parameters and StreamMuxConfig,
// and the unpacking of audio mux elements, as the RTSP container drives them. The input is a
// mode byte, a configuration (a length byte, then that many bytes: the StreamMuxConfig, written
// into the SDP as "config=" hex, or with bit 0 of the mode the fmtp parameters as raw text), then
// RTP payloads, each a 2-byte big-endian length, a flags byte (bit 0 the marker, bit 1 a packet
// lost before this one) and the payload. The payloads go to a real RTSP container (real audio
// blocks, so a write past one is an AddressSanitizer report) under payload type 96 named
// MP4A-LATM; each payload is also unpacked alone with the configuration read. Broken invariants
// abort: a frame that is not AAC or not at the configured rate, frame sizes that do not add up
// to the payload, an unpacked payload whose AU headers do not describe it.
//
// Built by libFuzzer (TIDEWELL_FUZZ=ON, clang) and called by LATMFuzzTest.
#include "JaskPayloadMap.h"
#include "LATMConfig.h"
#include "MediaBlock.h"
#include "PacketParser.h"
#include "PacketParserJask.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "latm fuzz: %s\n", what);
        std::abort();
    }
}

volatile std::uint32_t gSink = 0;

constexpr std::uint8_t kPayloadType = 96;

std::string hexText(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

// An unpacked element: a 16-bit AU-headers length, one 16-bit header (13-bit size, index 0)
// per access unit, then the units, nothing after them.
void checkUnpacked(const std::vector<std::uint8_t>& out, const QNTR::t_LATMConfig& config) {
    check(out.size() >= 2, "no AU-headers length");
    const std::size_t headerBits = (std::size_t{out[0]} << 8) | out[1];
    check(headerBits == 16u * config.subFrames, "AU-headers length is not one header per subframe");
    const std::size_t headers = headerBits / 16;
    check(out.size() >= 2 + 2 * headers, "AU headers cut");
    std::size_t units = 0;
    for (std::size_t i = 0; i < headers; ++i) {
        const std::uint32_t header = (std::uint32_t{out[2 + 2 * i]} << 8) | out[3 + 2 * i];
        check((header & 7u) == 0, "AU index is not 0");
        units += header >> 3;
    }
    check(out.size() == 2 + 2 * headers + units, "AU sizes do not add up to the payload");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    const std::size_t configLength = std::min<std::size_t>(data[1], size - 2);
    const std::uint8_t* config = data + 2;
    std::string fmtp;
    if ((mode & 1) != 0) {
        fmtp.assign(reinterpret_cast<const char*>(config), configLength);
    } else {
        fmtp = "cpresent=0;config=" + hexText(config, configLength);
    }
    const std::string sdp =
        "v=0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 MP4A-LATM/16000/1\r\na=fmtp:96 " + fmtp + "\r\n";

    // The reader on its own: what it says of the configuration holds together.
    QNTR::t_LATMConfig read;
    const bool carried = QNTR::LATM_ParseSDP(sdp, &read);
    check(carried == (read.refusal == nullptr), "a refusal without its reason, or a reason with a carried stream");
    if (carried) {
        check(read.subFrames >= 1 && read.subFrames <= 64, "subframes out of range");
        check(read.audioObjectType >= 1 && read.audioObjectType <= 4, "not AAC");
        check(read.sampleRate != 0, "no sample rate");
        check(read.channels >= 1 && read.channels <= 8, "channels out of range");
    }
    if ((mode & 1) == 0) {
        QNTR::t_LATMConfig direct;
        const bool directCarried = QNTR::LATM_ParseStreamMuxConfig({config, configLength}, &direct);
        check(directCarried == carried, "the SDP and its config bytes read differently");
        check(!carried || (direct.sampleRate == read.sampleRate && direct.channels == read.channels &&
                           direct.subFrames == read.subFrames),
              "the SDP and its config bytes give other values");
    }

    QNTR::t_PacketParserCreateInfo info{};
    info.streamType = QNTR::eStreamer_QNTRRTSP;
    QNTR::PacketParserJask jask(&info);
    check(jask.initialize(0) == 0, "container");
    std::size_t frames = 0;
    jask.setMediaCallback([&](QNTR::IBlock* block) {
        const auto* record = reinterpret_cast<const TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
        check(carried, "a frame from a stream that is not carried");
        check(record->mediaType == kTidewellMediaAAC, "a frame that is not AAC");
        check(record->sampleRate == read.sampleRate && record->channels == read.channels,
              "a frame not at the configured rate and channels");
        // The frame header's audio area: flags, count, then a 16-bit size per frame.
        const std::uint8_t* h = record->data;
        check(record->headerLength >= 22, "no audio area");
        const bool fixed = (h[20] & 0x80) != 0;
        std::size_t listed = 0;
        for (std::uint32_t i = 0; i < h[21]; ++i) {
            const std::size_t at = 22 + 2 * (fixed ? 0 : i);
            check(at + 2 <= record->headerLength, "size table past the header");
            listed += (std::size_t{h[at]} << 8) | h[at + 1];
        }
        check(listed == record->payloadLength, "frame sizes do not add up to the payload");
        std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < record->headerLength + record->payloadLength; ++i) {
            sum += record->data[i];
        }
        gSink = gSink + sum;
        ++frames;
    });
    jask.setSDP(QNTR::kJaskOptionSDP, sdp.c_str(), static_cast<std::uint32_t>(sdp.size()));
    const QNTR::JaskPayloadMap map{{kPayloadType, {QNTR::eJaskMedia_Audio, "MP4A-LATM"}}};
    jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);

    std::uint16_t sequence = 1;
    std::vector<std::uint8_t> unpacked;
    std::size_t at = 2 + configLength;
    while (at + 3 <= size) {
        std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        const std::uint8_t flags = data[at + 2];
        at += 3;
        length = std::min(length, size - at);
        const bool marker = (flags & 1) != 0;
        if ((flags & 2) != 0) {
            ++sequence;  // a packet lost on the way
        }
        // The RTP packet in an exact-size buffer, as the streamer hands it on.
        const std::size_t packetLength = 12 + length;
        auto packet = std::make_unique<std::uint8_t[]>(packetLength);
        const std::uint8_t header[12] = {0x80,
                                         static_cast<std::uint8_t>((marker ? 0x80 : 0) | kPayloadType),
                                         static_cast<std::uint8_t>(sequence >> 8),
                                         static_cast<std::uint8_t>(sequence),
                                         0,
                                         0,
                                         static_cast<std::uint8_t>(at >> 8),
                                         static_cast<std::uint8_t>(at),
                                         1,
                                         2,
                                         3,
                                         4};
        std::memcpy(packet.get(), header, sizeof header);
        if (length != 0) {
            std::memcpy(packet.get() + 12, data + at, length);
        }
        ++sequence;
        QNTR::t_RTPView view{};
        view.packet = packet.get();
        view.packetLength = static_cast<std::uint32_t>(packetLength);
        QNTR::t_streamermedia_buffer record{};
        record.rtp = &view;
        record.unit = packet.get();
        record.payload = packet.get();
        record.payloadLength = view.packetLength;
        record.receivedLength = view.packetLength;
        jask.inputPacket(&record, nullptr, view.packetLength, QNTR::kJaskComponentAudio);

        // The payload as a whole element, unpacked with the configuration read.
        if (carried) {
            unpacked.assign(1, 0xEE);
            const QNTR::LATMUnpackStatus status = QNTR::LATM_ToAUHeaderPayload({data + at, length}, read, &unpacked);
            if (status == QNTR::LATMUnpackStatus::Ok) {
                checkUnpacked(unpacked, read);
            }
        }
        at += length;
    }
    gSink = gSink + static_cast<std::uint32_t>(frames);
    return 0;
}
