// Fuzz entry for the RTSP container parser: the input is a configuration byte followed by RTP
// packets, each behind a 2-byte big-endian length. Every packet is handed over in an exact-size
// copy, as the RTSP streamer hands it, to a container with a fixed payload map (H.264, H.265,
// MPEG-4 video, PCMU, PCMA, AAC, metadata) and its real components; delivered frames are read
// whole. Broken invariants of what the container hands on abort.
//
// Built by libFuzzer (TIDEWELL_FUZZ=ON, clang) and called by JaskMutationTest.
#include "JaskPayloadMap.h"
#include "PacketParser.h"
#include "PacketParserJask.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "jask fuzz: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) {
        fail(what);
    }
}

// Sums of the bytes read end up here. Being volatile, it keeps the compiler from dropping the
// reads that the sanitizer is meant to watch.
volatile std::uint32_t gSink = 0;

// The payload types named here (96, 99, 97 and 0) also appear in the payload map set up in the
// entry, so the parameter sets and configurations belong to streams the container knows.
const char* const kSDPs[] = {
    "",
    "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;"
    "sprop-parameter-sets=Z0IAKeKQFAe2AtwEBAaQeJEV,aM48gA==\r\nm=audio 0 RTP/AVP 0\r\n",
    "v=0\r\nm=video 0 RTP/AVP 99\r\na=fmtp:99 "
    "profile-level-id=1;config=000001B001000001B58913000001000000012000C48D88;\r\n"
    "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/16000/1\r\na=fmtp:97 config=1408; SizeLength=13; IndexLength=3; "
    "IndexDeltaLength=3\r\n",
};

// Stands between the container and a real component: checks what the container hands on, then
// passes it (with the header lengths and configuration the container set) to the component.
class CheckingComponent final : public QNTR::PacketParser {
public:
    // Takes over the real component and reports the same kind, so the container sees the wrapper
    // as it would see the component.
    CheckingComponent(std::unique_ptr<QNTR::PacketParser> inner, QNTR::e_ParserKind kind)
        : PacketParser(kind, nullptr), inner_(std::move(inner)) {}

    // These calls go straight to the real component, so frames and events reach the callbacks
    // without passing the wrapper again. The header lengths, record count and metadata
    // configuration are not forwarded here: they stay in the base class until inputPacket copies
    // them over.
    int initialize(std::uint32_t value) override { return inner_->initialize(value); }
    void setMediaCallback(MediaCallback callback) override { inner_->setMediaCallback(std::move(callback)); }
    void setMediaCCallback(void* context, MediaCCallback callback) override {
        inner_->setMediaCCallback(context, callback);
    }
    void setBufferProvider(BufferProvider provider) override { inner_->setBufferProvider(std::move(provider)); }
    void setEventCallback(EventCallback callback) override { inner_->setEventCallback(std::move(callback)); }
    int setAppData(const char* text, std::uint32_t flags) override { return inner_->setAppData(text, flags); }
    void setSDP(std::uint32_t type, const void* value, std::uint32_t length) override {
        inner_->setSDP(type, value, length);
    }
    int getVideoFrameCount(std::int32_t* count) override { return inner_->getVideoFrameCount(count); }
    int getAudioFrameCount(std::int32_t* count) override { return inner_->getAudioFrameCount(count); }

    volatile std::uint8_t sink_ = 0;

    // Checks the view and record first, while they are as the container left them, then copies the
    // stored settings to the real component and passes the packet on.
    int inputPacket(QNTR::t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value,
                    std::uint32_t kind) override {
        const QNTR::t_RTPView* view = record->rtp;
        const std::uint8_t* begin = view->packet;
        const std::uint8_t* end = begin + view->packetLength;
        check(view->fromContainer == 1, "view not marked");
        // The payload lies either in the packet or in a joined buffer, and the rules differ. A
        // payload equal to end is allowed, which is an empty one.
        if (view->payload >= begin && view->payload <= end) {
            check(view->payload + view->payloadLength <= end, "view payload outside the packet");
            // The record may start earlier than the view, because it also covers a device header
            // in front of the payload. With 12 bytes of RTP header and 16 of device header, the
            // record starts at offset 12 and the view payload at 28.
            check(record->payload >= begin && record->payload <= view->payload, "record payload outside the packet");
            check(begin + record->payloadOffset == record->payload, "record offset");
        } else {
            // A reassembled header joined with the payload in the container's own buffer.
            check(view->extension == 1, "payload moved without a header");
            check(record->payloadOffset == 0, "joined payload with an offset");
            check(record->payload <= view->payload, "joined header after the payload");
        }
        // Both must end at the same byte, so the record is longer by exactly the header: a 16-byte
        // header before 100 bytes of payload gives 116 for the record and 100 for the view.
        check(record->payload + record->payloadLength == view->payload + view->payloadLength, "record length");
        // Every byte handed on must be readable (AddressSanitizer checks the reads).
        std::uint8_t touched = 0;
        for (std::uint32_t i = 0; i < record->payloadLength; ++i) {
            touched = static_cast<std::uint8_t>(touched + record->payload[i]);
        }
        sink_ = touched;
        // The container stores the length under the kind of stream concerned; adding all three
        // lets one check serve video, audio and metadata.
        const std::uint32_t stored = videoHeaderLength_ + audioHeaderLength_ + metadataHeaderLength_;
        if (view->extension != 0) {
            check(view->extension == 1, "extension flag");
            // containerOffset is the distance from the start of the header to the payload, 16 in
            // the example of offsets 12 and 28. The stored length may be smaller than that
            // distance but not zero.
            check(record->payload + view->containerOffset == view->payload, "offset does not reach the payload");
            check(stored != 0 && stored <= view->containerOffset, "header length");
        } else {
            check(view->containerOffset == 0 && record->payload == view->payload, "payload without a header");
        }
        std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < record->payloadLength; ++i) {
            sum += record->payload[i];
        }
        gSink = gSink + sum;
        // Copied for every packet, and before the packet is handed on, since the container sets
        // these values on the wrapper and the real component would otherwise work with old ones.
        inner_->setDeviceHeaderLengths(videoHeaderLength_, audioHeaderLength_, metadataHeaderLength_);
        inner_->setExtensionRecordCount(extRecordCount_);
        inner_->setMetadataConfig(extension_.data, extension_.length);
        return inner_->inputPacket(record, extra, value, kind);
    }

private:
    std::unique_ptr<QNTR::PacketParser> inner_;
};

// The real container with only its component factory replaced, so the components made through it
// get a checking wrapper while the parsing stays the same.
class CheckingJask final : public QNTR::PacketParserJask {
public:
    using PacketParserJask::PacketParserJask;

protected:
    std::unique_ptr<QNTR::PacketParser> makeComponent(std::int32_t kind, const std::string& name,
                                                      std::int32_t payloadType) override {
        std::unique_ptr<QNTR::PacketParser> inner = PacketParserJask::makeComponent(kind, name, payloadType);
        // No component from the base factory stays no component; wrapping a null pointer would
        // hide that from the container.
        if (!inner) {
            return nullptr;
        }
        // Read while inner still owns the component; it is empty after the move below.
        const QNTR::e_ParserKind parserKind = inner->kind();
        return std::make_unique<CheckingComponent>(std::move(inner), parserKind);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    QNTR::t_PacketParserCreateInfo info{};
    // Bits of the first byte choose the configuration: bit 0 this flag, bit 1 the parser flag, bit
    // 4 the sender report.
    info.probedCamera = data[0] & 1;
    info.streamType = 4;
    info.parserFlag = (data[0] >> 1) & 1;
    CheckingJask jask(&info);
    jask.initialize(0);
    jask.setMediaCallback([](QNTR::IBlock* block) {
        auto* record = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(QNTR::kFrameEntryRecord));
        std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < record->headerLength + record->payloadLength; ++i) {
            sum += record->data[i];
        }
        for (std::uint32_t i = 0; i < record->extensionLength; ++i) {
            sum += record->extension[i];
        }
        gSink = gSink + sum;
    });
    jask.setEventCallback([](QNTR::e_streamer_status code, std::uintptr_t a, std::uintptr_t b) {
        // For the two configuration events, a is the address of the bytes and b their count. For
        // application data, a is a string that strlen reads up to its terminator.
        if (code == QNTR::eOnVideoConfig || code == QNTR::eOnAudioConfig) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(a);
            std::uint32_t sum = 0;
            for (std::uintptr_t i = 0; i < b; ++i) {
                sum += bytes[i];
            }
            gSink = gSink + sum;
        } else if (code == QNTR::eOnAppData) {
            gSink = gSink + static_cast<std::uint32_t>(std::strlen(reinterpret_cast<const char*>(a)));
        }
    });
    // Uses all bits from 2 upward, so it shares some with the sender report and clock rate. For
    // 0x34, 13 % 3 picks entry 1, bit 4 turns the report on, and the top three bits give 1, a
    // clock rate of 150.
    const char* sdp = kSDPs[(data[0] >> 2) % std::size(kSDPs)];
    jask.setSDP(QNTR::kJaskOptionSDP, sdp, static_cast<std::uint32_t>(std::strlen(sdp)));
    const QNTR::JaskPayloadMap map{{0, {QNTR::eJaskMedia_Audio, "PCMU"}},
                                   {8, {QNTR::eJaskMedia_Audio, "PCMA"}},
                                   {96, {QNTR::eJaskMedia_Video, "H264"}},
                                   {98, {QNTR::eJaskMedia_Video, "H265"}},
                                   {99, {QNTR::eJaskMedia_Video, "MP4V-ES"}},
                                   {97, {QNTR::eJaskMedia_Audio, "mpeg4-generic"}},
                                   {107, {QNTR::eJaskMedia_Metadata, "vnd.onvif.metadata"}}};
    // The option decides what the pointer means: here it is the map object itself and the length
    // is left 0. The map lives until the entry returns, longer than the packet loop.
    jask.setSDP(QNTR::kJaskOptionPayloadMap, &map, 0);
    if ((data[0] & 0x10) != 0) {
        const QNTR::t_JaskSenderReport report{0xE0000000u, 0x40000000u, 1000};
        jask.setSDP(QNTR::kJaskOptionMetadataSenderReport, &report, 0);
        // This option carries the number in the pointer value and not behind it. The top three
        // bits give 0 to 1050 in steps of 150, so a rate of zero is tried as well.
        jask.setSDP(QNTR::kJaskOptionMetadataClockRate,
                    reinterpret_cast<const void*>(std::uintptr_t{(data[0] >> 5) * 150u}), 0);
    }

    std::size_t at = 1;
    // A single byte left over cannot hold a length and ends the loop. Each round moves at by at
    // least 2, so zero-length packets cannot stall it.
    while (at + 2 <= size) {
        std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        // A length beyond the input is cut to what is left: 0x0100 with 40 bytes remaining becomes
        // 40.
        length = std::min(length, size - at);
        auto packet = std::make_unique<std::uint8_t[]>(length == 0 ? 1 : length);
        if (length != 0) {
            std::memcpy(packet.get(), data + at, length);
        }
        at += length;
        QNTR::t_RTPView view;
        // An empty packet is given as a null view with length 0, while unit and payload still
        // point to the one-byte allocation.
        view.packet = length != 0 ? packet.get() : nullptr;
        view.packetLength = static_cast<std::uint32_t>(length);
        QNTR::t_streamermedia_buffer record;
        record.rtp = &view;
        record.unit = packet.get();
        // Before parsing, the payload is the whole packet, RTP header included; the checking
        // component later tests where the container has moved it.
        record.payload = packet.get();
        record.payloadLength = view.packetLength;
        record.receivedLength = view.packetLength;
        // Either result is fine for arbitrary bytes, and the loop goes on after a refusal, so
        // later packets meet whatever state the container kept.
        const int result = jask.inputPacket(&record, nullptr, view.packetLength, 0);
        check(result == 0 || result == -1, "unexpected result");
    }
    return 0;
}
