// Shared by the RTSP container tests and its fuzz entry: an RTP packet builder with header
// extensions, the maker's extension items, a component that records what the container hands
// on, a container whose components can be swapped for recording ones, and a log capture.
#pragma once

#include "FrameHeaderBuilder.h"
#include "JaskPayloadMap.h"
#include "PacketParser.h"
#include "PacketParserJask.h"
#include "TidewellLog.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The tests spell packets with designated initializers (Rtp{.payloadType = 0, .payload = ...});
// GCC 12 warns about every member left to its default initializer there, which is the point.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace jasktest {

using Bytes = std::vector<std::uint8_t>;

// ---- RTP packets -----------------------------------------------------------------------------

struct Rtp {
    std::uint8_t payloadType = 96;
    std::uint16_t sequence = 1;
    std::uint32_t timestamp = 1000;
    bool marker = false;
    std::uint8_t csrcCount = 0;
    std::optional<std::uint16_t> profile;  // a header extension with this profile
    Bytes extension;                       // its data, zero-padded to whole words
    Bytes payload;
    std::uint8_t padding = 0;       // padding bytes after the payload (count in the last)
    std::uint8_t firstByte = 0x80;  // version and flags before X, P and CC are added
};

inline Bytes build(const Rtp& r) {
    Bytes out;
    std::uint8_t first = static_cast<std::uint8_t>(r.firstByte | (r.csrcCount & 0x0F));
    if (r.profile) {
        first |= 0x10;
    }
    if (r.padding != 0) {
        first |= 0x20;
    }
    out = {first,
           static_cast<std::uint8_t>((r.marker ? 0x80 : 0) | (r.payloadType & 0x7F)),
           static_cast<std::uint8_t>(r.sequence >> 8),
           static_cast<std::uint8_t>(r.sequence),
           static_cast<std::uint8_t>(r.timestamp >> 24),
           static_cast<std::uint8_t>(r.timestamp >> 16),
           static_cast<std::uint8_t>(r.timestamp >> 8),
           static_cast<std::uint8_t>(r.timestamp),
           0x11,
           0x22,
           0x33,
           0x44};
    for (std::uint8_t i = 0; i < r.csrcCount; ++i) {
        out.insert(out.end(), {0xC0, 0, 0, i});
    }
    if (r.profile) {
        Bytes data = r.extension;
        while (data.size() % 4 != 0) {
            data.push_back(0);
        }
        const std::size_t words = data.size() / 4;
        out.insert(out.end(), {static_cast<std::uint8_t>(*r.profile >> 8), static_cast<std::uint8_t>(*r.profile),
                               static_cast<std::uint8_t>(words >> 8), static_cast<std::uint8_t>(words)});
        out.insert(out.end(), data.begin(), data.end());
    }
    out.insert(out.end(), r.payload.begin(), r.payload.end());
    if (r.padding != 0) {
        for (std::uint8_t i = 1; i < r.padding; ++i) {
            out.push_back(0);
        }
        out.push_back(r.padding);
    }
    return out;
}

// ---- Extension items -------------------------------------------------------------------------

// BER number: one byte below 0x80, else 0x80 + n and n big-endian bytes.
inline Bytes ber(std::uint32_t value) {
    if (value < 0x80) {
        return {static_cast<std::uint8_t>(value)};
    }
    Bytes digits;
    for (std::uint32_t v = value; v != 0; v >>= 8) {
        digits.insert(digits.begin(), static_cast<std::uint8_t>(v));
    }
    digits.insert(digits.begin(), static_cast<std::uint8_t>(0x80 + digits.size()));
    return digits;
}
inline Bytes item(std::uint32_t tag, const Bytes& value) {
    Bytes out = ber(tag);
    const Bytes length = ber(static_cast<std::uint32_t>(value.size()));
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
inline Bytes text(const std::string& s) { return item(QNTR::kJaskTagText, Bytes(s.begin(), s.end())); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// A device frame header for a video payload of payloadLength bytes.
inline Bytes videoHeader(std::uint32_t mediaType = kTidewellMediaH264, std::uint32_t payloadLength = 4,
                         std::uint32_t frameType = 0, Bytes extensionItems = {}) {
    frameheader::Spec spec;
    spec.mediaType = mediaType;
    spec.frameType = frameType;
    spec.seconds = 1'600'000'000;
    spec.milliseconds = 123;
    spec.payloadLength = payloadLength;
    spec.extension = std::move(extensionItems);
    return frameheader::build(spec);
}

inline Bytes audioHeader(std::uint32_t mediaType, std::uint32_t payloadLength) {
    frameheader::Spec spec;
    spec.mediaType = mediaType;
    spec.frameSizes = {payloadLength};
    spec.seconds = 1'600'000'000;
    return frameheader::build(spec);
}

// ---- What the container hands on -------------------------------------------------------------

struct Seen {
    Bytes recordPayload;  // record->payload, payloadLength bytes
    Bytes viewPayload;    // view->payload, payloadLength bytes
    std::uint32_t payloadOffset = 0;
    std::uint8_t extension = 0;
    std::uint8_t fromContainer = 0;
    std::uint32_t containerOffset = 0;
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
    std::uint32_t kindValue = 0;
    std::uint32_t videoHeaderLength = 0;
    std::uint32_t audioHeaderLength = 0;
    std::uint32_t metadataHeaderLength = 0;
    std::uint32_t extRecordCount = 0;
    Bytes config;  // the extension buffer (configuration bytes) at input time
};

// A component that records every input instead of assembling frames.
class RecordingComponent final : public QNTR::PacketParser {
public:
    RecordingComponent(QNTR::e_ParserKind kind, std::string name)
        : PacketParser(kind, nullptr), name(std::move(name)) {}

    int initialize(std::uint32_t value) override {
        initializeValue = value;
        return PacketParser::initialize(value);
    }
    int inputPacket(QNTR::t_streamermedia_buffer* record, std::uint8_t*, std::uint32_t, std::uint32_t kind) override {
        Seen s;
        s.recordPayload.assign(record->payload, record->payload + record->payloadLength);
        s.payloadOffset = record->payloadOffset;
        const QNTR::t_RTPView* view = record->rtp;
        s.viewPayload.assign(view->payload, view->payload + view->payloadLength);
        s.extension = view->extension;
        s.fromContainer = view->fromContainer;
        s.containerOffset = view->containerOffset;
        s.seconds = view->seconds;
        s.milliseconds = view->milliseconds;
        s.kindValue = kind;
        s.videoHeaderLength = videoHeaderLength_;
        s.audioHeaderLength = audioHeaderLength_;
        s.metadataHeaderLength = metadataHeaderLength_;
        s.extRecordCount = extRecordCount_;
        s.config.assign(extension_.data, extension_.data + extension_.length);
        seen.push_back(std::move(s));
        return 0;
    }
    int setAppData(const char* text, std::uint32_t flags) override {
        appData.emplace_back(text != nullptr ? text : "", flags);
        return PacketParser::setAppData(text, flags);
    }
    int getVideoFrameCount(std::int32_t* count) override {
        *count = 7;
        return 0;
    }
    int getAudioFrameCount(std::int32_t* count) override {
        *count = 9;
        return 0;
    }
    void setSDP(std::uint32_t type, const void* textOrValue, std::uint32_t length) override {
        options.emplace_back(type, type == QNTR::kJaskOptionAudioParameters
                                       ? std::string()
                                       : std::string(static_cast<const char*>(textOrValue), length));
    }
    bool hasBufferProvider() const { return static_cast<bool>(bufferProvider_); }

    std::string name;
    std::uint32_t initializeValue = 0;
    std::vector<Seen> seen;
    std::vector<std::pair<std::string, std::uint32_t>> appData;
    std::vector<std::pair<std::uint32_t, std::string>> options;
};

// The container with recording components for every kind (or the real ones, when real is set).
class TestJask final : public QNTR::PacketParserJask {
public:
    explicit TestJask(const QNTR::t_PacketParserCreateInfo* info = nullptr, bool real = false)
        : PacketParserJask(info), real_(real) {}

    RecordingComponent* recording(std::int32_t kind) const {
        switch (kind) {
        case QNTR::eJaskMedia_Audio:
            return dynamic_cast<RecordingComponent*>(audioComponent());
        case QNTR::eJaskMedia_Video:
            return dynamic_cast<RecordingComponent*>(videoComponent());
        default:
            return dynamic_cast<RecordingComponent*>(metadataComponent());
        }
    }

protected:
    std::unique_ptr<QNTR::PacketParser> makeComponent(std::int32_t kind, const std::string& name,
                                                      std::int32_t payloadType) override {
        if (real_) {
            return PacketParserJask::makeComponent(kind, name, payloadType);
        }
        const QNTR::e_ParserKind parserKind =
            kind == QNTR::eJaskMedia_Audio
                ? QNTR::eParserKind_Audio
                : (kind == QNTR::eJaskMedia_Video ? QNTR::eParserKind_Video : QNTR::eParserKind_Metadata);
        return std::make_unique<RecordingComponent>(parserKind, name);
    }

private:
    bool real_;
};

// The session map of the tests: H.264, H.265, MPEG-4 video, PCMU, PCMA, an audio type 97 and
// metadata 107.
inline QNTR::JaskPayloadMap testMap() {
    return {{0, {QNTR::eJaskMedia_Audio, "PCMU"}},
            {8, {QNTR::eJaskMedia_Audio, "PCMA"}},
            {96, {QNTR::eJaskMedia_Video, "H264"}},
            {98, {QNTR::eJaskMedia_Video, "H265"}},
            {99, {QNTR::eJaskMedia_Video, "MP4V-ES"}},
            {97, {QNTR::eJaskMedia_Audio, "mpeg4-generic"}},
            {107, {QNTR::eJaskMedia_Metadata, "vnd.onvif.metadata"}}};
}

// Hands a packet to a parser as the RTSP streamer does: a fresh view over the packet, the
// record's payload the whole packet. The packet buffer is kept, as the parser may write in it.
struct Input {
    Bytes packet;
    QNTR::t_RTPView view;
    QNTR::t_streamermedia_buffer record;
};

// medium: the one the packet arrived on (kJaskComponent*), 0 when the caller does not know.
inline int feed(QNTR::PacketParser& parser, Input& in, const Bytes& packet, std::uint32_t medium = 0) {
    in.packet = packet;
    in.view = QNTR::t_RTPView{};
    in.view.packet = in.packet.data();
    in.view.packetLength = static_cast<std::uint32_t>(in.packet.size());
    in.record = QNTR::t_streamermedia_buffer{};
    in.record.rtp = &in.view;
    in.record.unit = in.packet.data();
    in.record.payload = in.packet.data();
    in.record.payloadLength = in.view.packetLength;
    in.record.receivedLength = in.view.packetLength;
    return parser.inputPacket(&in.record, nullptr, in.view.packetLength, medium);
}

inline int feed(QNTR::PacketParser& parser, const Rtp& rtp) {
    Input in;
    return feed(parser, in, build(rtp));
}

// ---- Log capture -----------------------------------------------------------------------------

struct LogLine {
    int level;
    std::string text;
};

inline std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
inline std::vector<LogLine>& logLines() {
    static std::vector<LogLine> lines;
    return lines;
}
inline void captureLog(const char*, int level, const char* format, va_list args) {
    char buffer[1024];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    std::lock_guard<std::mutex> lock(logMutex());
    logLines().push_back({level, buffer});
}
inline std::size_t countLog(const std::string& part) {
    std::lock_guard<std::mutex> lock(logMutex());
    std::size_t n = 0;
    for (const LogLine& l : logLines()) {
        n += l.text.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

class LogCapture {
public:
    LogCapture() {
        logLines().clear();
        previous_ = TidewellLog_SetHook(captureLog);
    }
    ~LogCapture() { TidewellLog_SetHook(previous_); }

private:
    TidewellLogHook previous_ = nullptr;
};

}  // namespace jasktest
