// Fuzz entry for the H.264 and HEVC RTP parsers on their own. The first input byte picks the
// parser and its settings:
//   bit 0  HEVC (else H.264)
//   bit 1  the creation record's parser flag: length-prefix mode (4-byte NAL lengths instead of
//          start codes) for H.264; HEVC frames always use start codes
//   bit 2  fed as the RTSP container feeds a component: the packet decomposed, the view marked,
//          and a device frame header handed with the packets whose flags ask for one
//   bit 3  an SDP with the parameter sets (and, for H.264, a payload type) given first
//   bit 4  the caller decoded the RTP header already, as the RTSP streamer does
//   bit 5  frames start at a capacity of 1 KB instead of 8 KB, so frames that outgrow it, and
//          the growth that follows, are reached with small inputs
// (Not the parsers' 1 MB default: the block pool's first chunk holds several frames, and taking
// that much fresh memory for every input cuts a run to a few hundred inputs a second.)
// The rest is packets, each behind a 2-byte big-endian length and a flags byte (bit 0: in
// container mode, the packet starts with a 1-byte header length and that many bytes of device
// frame header before the RTP packet). Each part is handed over in an exact-size copy of its own.
//
// Every delivered frame is checked against what the parsers promise: the frame lies inside its
// block's frame entry, its total-length field matches its header and payload, the payload is a
// run of NAL units behind start codes or lengths that end exactly at its end, the parameter-set
// entry fits its room, and the media type is the parser's.
//
// Built by libFuzzer (TIDEWELL_FUZZ=ON, clang) and called by H26xMutationTest.
#include "MediaBlock.h"
#include "PacketParser.h"
#include "PacketParserH264.h"
#include "PacketParserHEVC.h"
#include "TidewellLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "h26x fuzz: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) {
        fail(what);
    }
}

volatile std::uint32_t gSink = 0;

// Log lines are formatted, so the sanitizers check their arguments too, and then dropped.
void quietLog(const char* /*tag*/, int /*level*/, const char* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
}

class QuietLog {
public:
    QuietLog() : previous_(TidewellLog_SetHook(quietLog)) {}
    ~QuietLog() { TidewellLog_SetHook(previous_); }
    QuietLog(const QuietLog&) = delete;
    QuietLog& operator=(const QuietLog&) = delete;

private:
    TidewellLogHook previous_;
};

// Reaches the RTP header reader the streamer runs before the parsers.
struct RTPHeaderReader : QNTR::PacketParser {
    using QNTR::PacketParser::parseRTPHeader;
};

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

const char kSDP264[] =
    "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;"
    "sprop-parameter-sets=Z0IAKeKQFAe2AtwEBAaQeJEV,aM48gA==\r\nm=audio 0 RTP/AVP 0\r\n";
const char kSDP265[] =
    "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\na=fmtp:96 sprop-vps=QAEMAf//AWAAAAMAkAAAAwAAAwBdlZgJ;"
    "sprop-sps=QgEBAWAAAAMAkAAAAwAAAwBdoAKAgC0WWVmkkyvAQEAAAAMAQAAABkI=;sprop-pps=RAHBc9CJ\r\n";

struct Checker {
    std::uint32_t mediaType = 0;
    bool lengthPrefix = false;
    std::int32_t delivered = 0;

    void frame(QNTR::IBlock* block) {
        check(block != nullptr, "no block");
        auto* record = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
        const auto* preamble = reinterpret_cast<const QNTR::t_FramePreamble*>(block->getAt(QNTR::kFrameEntryPreamble));
        check(preamble->parameterSetLength <= QNTR::kPacketParserParameterSetSize, "parameter-set entry overflows");
        const std::uint8_t* frameEntry = block->getAt(QNTR::kFrameEntryFrame);
        check(record->data == frameEntry, "frame outside its block's frame entry");
        const auto* pooled = dynamic_cast<QNTR::Block*>(block);
        check(pooled != nullptr, "not a pool block");
        const std::uint64_t length = std::uint64_t{record->headerLength} + record->payloadLength;
        check(length <= pooled->lastSegmentSize(), "frame runs past its block");
        check(record->headerLength >= 4, "frame header without a total length");
        check(be32(record->data) == length - 4, "total length does not match the frame");
        check(record->mediaType == mediaType, "media type of another codec");
        check(record->frameType <= 1, "frame type");
        // The payload is NAL units only: at least one, none empty, the last ending at the end.
        const std::uint8_t* payload = record->data + record->headerLength;
        check(record->payloadLength > 4, "frame without a NAL unit");
        if (lengthPrefix) {
            std::uint64_t at = 0;
            while (at < record->payloadLength) {
                check(record->payloadLength - at >= 4, "NAL length cut");
                const std::uint32_t nal = be32(payload + at);
                check(nal != 0 && nal <= record->payloadLength - at - 4, "NAL length past the frame");
                at += 4 + nal;
            }
        } else {
            check(be32(payload) == 1, "payload does not start with a start code");
        }
        std::uint32_t sum = 0;
        for (std::uint64_t i = 0; i < length; ++i) {
            sum += record->data[i];
        }
        for (std::uint32_t i = 0; i < record->extensionLength; ++i) {
            sum += record->extension[i];
        }
        const std::uint8_t* sets = block->getAt(QNTR::kFrameEntryParameterSets);
        for (std::uint32_t i = 0; i < preamble->parameterSetLength; ++i) {
            sum += sets[i];
        }
        gSink = gSink + sum;
        ++delivered;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t config = data[0];
    const bool hevc = (config & 0x01) != 0;
    const bool container = (config & 0x04) != 0;
    const bool preParsed = (config & 0x10) != 0;
    const QuietLog quiet;
    QNTR::t_PacketParserCreateInfo info{};
    info.parserFlag = (config >> 1) & 1;
    std::unique_ptr<QNTR::PacketParser> parser;
    if (hevc) {
        parser = std::make_unique<QNTR::PacketParserHEVC>(&info);
    } else {
        parser = std::make_unique<QNTR::PacketParserH264>(&info);
    }
    check(parser->initialize(0) == 0, "initialize");
    parser->setFrameCapacity((config & 0x20) != 0 ? 1024 : 8192);
    Checker checker;
    checker.mediaType = hevc ? kTidewellMediaH265 : kTidewellMediaH264;
    checker.lengthPrefix = !hevc && info.parserFlag != 0;
    parser->setMediaCallback([&checker](QNTR::IBlock* block) { checker.frame(block); });
    if ((config & 0x08) != 0) {
        const char* sdp = hevc ? kSDP265 : kSDP264;
        parser->setSDP(0, sdp, static_cast<std::uint32_t>(std::strlen(sdp)));
    }

    std::size_t at = 1;
    while (at + 3 <= size) {
        std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        const std::uint8_t flags = data[at + 2];
        at += 3;
        length = std::min(length, size - at);
        const std::uint8_t* part = data + at;
        at += length;

        std::vector<std::uint8_t> header;
        if (container && (flags & 0x01) != 0 && length != 0) {
            const std::size_t headerLength = std::min<std::size_t>(part[0], length - 1);
            header.assign(part + 1, part + 1 + headerLength);
            part += 1 + headerLength;
            length -= 1 + headerLength;
        }
        auto packet = std::make_unique<std::uint8_t[]>(length == 0 ? 1 : length);
        if (length != 0) {
            std::memcpy(packet.get(), part, length);
        }
        QNTR::t_RTPView view;
        view.packet = length != 0 ? packet.get() : nullptr;
        view.packetLength = static_cast<std::uint32_t>(length);
        view.seconds = 1'700'000'000;
        view.milliseconds = 250;
        QNTR::t_streamermedia_buffer record;
        record.rtp = &view;
        record.unit = packet.get();
        record.receivedLength = view.packetLength;
        if (container || preParsed) {
            if (RTPHeaderReader::parseRTPHeader(&view) != 0) {
                continue;  // the streamer and the container refuse it before any parser
            }
            view.headerParsed = 1;
        }
        std::unique_ptr<std::uint8_t[]> headerCopy;
        if (container) {
            view.fromContainer = 1;
            record.payload = view.payload;
            if (!header.empty()) {
                // The header in a copy of its own, so a read past it shows.
                headerCopy = std::make_unique<std::uint8_t[]>(header.size());
                std::memcpy(headerCopy.get(), header.data(), header.size());
                view.extension = 1;
                record.payload = headerCopy.get();
                parser->setDeviceHeaderLengths(static_cast<std::uint32_t>(header.size()), 0, 0);
            } else {
                view.extension = 0;
            }
        }
        const int result = parser->inputPacket(&record, nullptr, 0, QNTR::eParserKind_Video);
        check(result == 0 || result == -1, "unexpected result");
        check(result == 0 || record.error != QNTR::e_PacketError::None, "refused without a reason");
        check(static_cast<std::int32_t>(record.error) >= 0 && record.error <= QNTR::e_PacketError::BadPayload,
              "unknown packet error");
    }
    std::int32_t count = -1;
    parser->getVideoFrameCount(&count);
    // The count starts at -1; the first frame ended (delivered or dropped) makes it 0.
    check(count + 1 >= checker.delivered, "frame count below the frames delivered");
    return 0;
}
