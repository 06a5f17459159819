// The RTSP container parser: every RTP packet of an RTSP session (video, audio and metadata
// tracks) comes here. It looks the payload type up in the payload map of the medium the packet
// arrived on (each media section numbers its own payload types), reads the
// maker's RTP header extension (RFC 3550 section 5.3.1 framing; inside, the device's own frame
// header, application text, configuration bytes and fragments of larger extensions), stamps the
// packet with a time and hands it to one component parser per media kind, created on first use.
// The components deliver frames to the connection; the container itself never delivers.
//
// What a component receives: the record's RTP view is decomposed (PacketParser::parseRTPHeader)
// and marked `fromContainer`; view->payload/payloadLength is the RTP payload. view->extension is
// 1 exactly when the maker's extension held a frame-header item that now sits at
// record->payload (its length stored on the component with setDeviceHeaderLengths); then
// view->containerOffset is the distance from that header to the RTP payload. Otherwise
// view->extension is 0 and record->payload is the RTP payload.
//
// Ownership: the container owns its components (created on the first packet of their kind,
// destroyed with it), its copy of the SDP, the payload map and the fragment buffer. A header
// item reassembled from fragments is copied into the packet buffer in front of the payload (the
// bytes of the already decoded RTP header and extension), never outside it.
//
// Threads: fed on its connection's Worker thread; the setters run before the first packet.
#pragma once

#include "JaskPayloadMap.h"
#include "PacketParser.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace QNTR {

// The maker's RTP header extension profiles.
inline constexpr std::uint16_t kJaskProfiles[] = {0x7070, 0x3897, 0x8080, 0x5282, 0xFFD8};

// Packets at least this long (the record's payload length) are refused.
inline constexpr std::uint32_t kJaskMaxInput = 65'536;
// Longest application text kept from an extension item; longer texts are cut to it.
inline constexpr std::size_t kJaskMaxAppText = 128;
// A reassembled extension may not grow beyond this; a fragment that would is refused and the
// series dropped.
inline constexpr std::uint32_t kJaskMaxFragmentBuffer = kPacketParserMaxFrameCapacity;
// Default clock rates of the per-kind time sync.
inline constexpr std::uint32_t kJaskVideoClock = 30'000;
inline constexpr std::uint32_t kJaskAudioClock = 16'000;
inline constexpr std::uint32_t kJaskMetadataClock = 90'000;
// NTP seconds of 1970-01-01.
inline constexpr std::uint32_t kJaskNTPUnixOffset = 2'208'988'800u;

// Tags of the extension's items.
inline constexpr std::uint32_t kJaskTagHeader = 1;
inline constexpr std::uint32_t kJaskTagText = 2;
inline constexpr std::uint32_t kJaskTagSkip10 = 4;
inline constexpr std::uint32_t kJaskTagFragmentStart = 100;
inline constexpr std::uint32_t kJaskTagFragmentMiddle = 101;
inline constexpr std::uint32_t kJaskTagFragmentEnd = 102;
inline constexpr std::uint32_t kJaskTagPictureSize = 107;

// Time of one media kind, derived from a sender report and the RTP timestamps after it.
struct t_JaskSync {
    std::uint32_t rtpTimestamp = 0;  // of the sender report, then of the last packet
    std::uint32_t seconds = 0;       // local seconds of the sender report
    std::uint32_t milliseconds = 0;
    std::uint32_t clockRate = 0;
    std::int64_t elapsedTicks = 0;  // RTP clock ticks from the sender report to the last packet
    bool valid = false;             // a sender report was seen
};

class PacketParserJask : public PacketParser {
public:
    // info is copied; the components get the copy.
    explicit PacketParserJask(const t_PacketParserCreateInfo* info);
    ~PacketParserJask() override;

    int initialize(std::uint32_t value) override;
    void setMediaCallback(MediaCallback callback) override;
    void setMediaCCallback(void* context, MediaCCallback callback) override;
    void setEventCallback(EventCallback callback) override;
    // The record as the RTSP streamer hands it (see the file comment), with the medium it
    // arrived on (its socket or interleaved channel) as kJaskComponentVideo, kJaskComponentAudio
    // or kJaskComponentMetadata; 0 when the caller cannot tell, and then the payload type must
    // be declared by one medium only. 0, or -1 when the packet is refused (logged): too long,
    // not RTP version 2, malformed header, payload type not in its medium's map, no component
    // for its kind. record->error says why, also for a payload the component refused (the
    // result is 0 then). The first packet of a payload type that no parser takes (not in the
    // map, or a codec no component reads) raises event 10 with kTidewellErrorUnsupportedCodec
    // and the payload type, once per payload type and medium.
    int inputPacket(t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value,
                    std::uint32_t medium) override;
    int getVideoFrameCount(std::int32_t* count) override;
    int getAudioFrameCount(std::int32_t* count) override;
    // The container's own copies (joined headers) and its components' counters.
    t_PacketParserCopyCounters copyCounters() const override;
    // Options (kJaskOption* of JaskPayloadMap.h): 0 the SDP text (length bytes, or up to a NUL
    // when length is 0; an existing video component is given the new text too); 1-3 a t_JaskSenderReport*; 4-6 the clock rate as the pointer argument's
    // value; 7 a const JaskPayloadMap* (copied); 8 the 24-byte audio parameter block (copied).
    void setSDP(std::uint32_t type, const void* textOrValue, std::uint32_t length) override;

    // Reads one BER number at data[*at] (one byte below 0x80, else 0x80 + n and n big-endian
    // bytes, n at most 4) and advances *at. false when it is truncated or n is above 4.
    static bool readNumber(std::span<const std::uint8_t> data, std::size_t* at, std::uint32_t* value);
    // The phone's wall-clock time as local seconds since 1970 and milliseconds.
    static void clockTime(std::uint32_t* seconds, std::uint32_t* milliseconds);
    // Advances a sync by the RTP timestamp of the view and writes the result into the view.
    // Nothing happens without a view or sync, or with clock rate 0 or no sender report yet.
    static void syncTime(t_RTPView* view, t_JaskSync* sync);

    PacketParser* videoComponent() const { return video_.get(); }
    PacketParser* audioComponent() const { return audio_.get(); }
    PacketParser* metadataComponent() const { return metadata_.get(); }
    const std::string& appText() const { return appText_; }
    std::int32_t localOffset() const { return localOffset_; }
    const t_JaskSync& sync(std::int32_t mediaKind) const;

protected:
    // Makes the (not yet set up) component for a media kind and rtpmap name, or null (logged)
    // when there is none for it. The one place where component families join the container.
    virtual std::unique_ptr<PacketParser> makeComponent(std::int32_t mediaKind, const std::string& name,
                                                        std::int32_t payloadType);

private:
    struct ExtensionResult;

    PacketParser* componentFor(std::int32_t mediaKind, const t_JaskPayloadEntry& entry, std::int32_t payloadType);
    std::uint32_t stampTime(std::int32_t mediaKind, t_RTPView* view, bool deviceHeader);
    // Reads the items of an extension (reassembled: the data is the fragment buffer, where
    // fragment items are refused). 0, or -1 when the extension is malformed.
    int parseQNTRExtension(std::span<std::uint8_t> data, bool* unfragmented, std::int32_t mediaKind,
                           PacketParser* component, ExtensionResult* result, bool reassembled);
    int handleFragment(std::uint32_t tag, std::span<std::uint8_t> value, std::int32_t mediaKind,
                       PacketParser* component, ExtensionResult* result);
    // The e_JaskMediaKind of a medium as inputPacket takes it; 0 for an unknown one.
    static std::int32_t mediumKind(std::uint32_t medium);
    void reportUnusable(std::int32_t mediaKind, std::int32_t payloadType);
    void setText(std::string_view text);
    void passText();
    void passConfig(PacketParser* component, std::int32_t mediaKind, std::span<const std::uint8_t> config);
    void noteHeader(PacketParser* component, std::int32_t mediaKind, std::span<const std::uint8_t> header);

    t_PacketParserCreateInfo info_{};
    std::unique_ptr<PacketParser> audio_;
    std::unique_ptr<PacketParser> video_;
    std::unique_ptr<PacketParser> metadata_;
    std::string appText_;
    std::vector<std::uint8_t> fragments_;
    // A reassembled frame header joined with its packet's payload (valid during one input).
    std::vector<std::uint8_t> joined_;
    bool fragmentOpen_ = false;
    t_JaskSync syncs_[3];  // video, audio, metadata
    std::uint32_t initializeValue_ = 0;
    bool newVideoFrame_ = true;
    std::uint32_t videoFrameSeconds_ = 0;  // clock time of the current video frame
    std::uint32_t videoFrameMilliseconds_ = 0;
    std::string sdp_;
    std::int32_t localOffset_ = 0;
    JaskPayloadMap payloadMap_;
    // The last video packet's sequence number, none before the first packet.
    std::optional<std::uint16_t> lastVideoSequence_;
    std::bitset<4 * 128> unusableReported_;  // (medium, payload type) reported as taken by no parser
};

}  // namespace QNTR
