// The RTSP container's component for MPEG-4 video, the device's own video payload and every
// audio payload: it drives the media-unpack engine (unpack type 6 for video, 10 and the codec
// types for audio) with the packets the container hands on, after finding the picture size of
// key frames that carry a device frame header and the stream's MPEG-4 configuration (RFC 6416
// "config=") or AAC parameters (RFC 3640 "mpeg4-generic") in the SDP. AAC in LATM ("MP4A-LATM")
// whose configuration the SDP gives is unpacked into its access units and goes on as AAC (see
// LATMConfig.h); the container refuses the LATM streams this cannot carry.
//
// Input: a record whose RTP view the container has decomposed (`fromContainer`); with
// view->extension set, record->payload starts with the device's frame header (its length as
// stored with setDeviceHeaderLengths) and view->payload is the RTP payload.
//
// Ownership: the component owns its unpack context, its size detector, the decoded video
// configuration and the buffer in which that configuration is put in front of the first
// picture. Threads: fed on its connection's Worker thread.
#pragma once

#include "LATMConfig.h"
#include "MySizeDetect.h"
#include "PacketParser.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace QNTR {

// Length of an MPEG-4 "config=" value that is taken as it stands, whatever follows it.
inline constexpr std::size_t kJaskConfigFixedLength = 56;
// Longest decoded video configuration kept.
inline constexpr std::size_t kJaskMaxVideoConfig = 512;
// Bytes added to a device header's total length for the frame capacity.
inline constexpr std::uint32_t kJaskFrameCapacitySlack = 32;

// The AAC configuration handed to the engine (MediaUnpack_SetOption type 3, value 8): the
// AU-header field lengths, rate, channels and the "config=" text of an mpeg4-generic stream.
struct t_JaskAACConfig {
    std::int16_t sizeLength;
    std::int16_t indexLength;
    std::int16_t indexDeltaLength;
    std::int16_t ctsDeltaLength;
    std::int16_t dtsDeltaLength;
    std::int16_t reserved0;
    std::int32_t sampleRate;
    std::int32_t channels;
    char config[268];  // zero-terminated
};
static_assert(sizeof(t_JaskAACConfig) == 288, "the engine copies 288 bytes");

class PacketParserJaskComponent : public PacketParser {
public:
    // kind: eParserKind_Audio or eParserKind_Video. info is kept by reference and may be null.
    PacketParserJaskComponent(e_ParserKind kind, const t_PacketParserCreateInfo* info);
    ~PacketParserJaskComponent() override;

    // Creates the unpack context (a second call returns -1) and resets it to the kind's
    // unpack type.
    int initialize(std::uint32_t value) override;
    // 0 or the engine's result; -1 without a context. Video whose configuration came only in
    // the SDP: the configuration goes in front of the first packet that starts a picture (a
    // group of pictures, a picture or user data), whichever packet comes first; a first packet
    // that starts with a configuration of its own ends the wait. Until then, packets from
    // inside a picture of an MPEG-4 stream (rtpmap MP4V-ES) are dropped (0): the picture they
    // belong to began before the stream reached us. A device header ends nothing: its packets
    // go on as they are.
    int inputPacket(t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value,
                    std::uint32_t kind) override;
    int getVideoFrameCount(std::int32_t* count) override;
    int getAudioFrameCount(std::int32_t* count) override;
    // Video: any type with the SDP text reads the MPEG-4 "config=" and, each time, waits anew
    // for the first picture to put it in front of. Audio: 9 the rtpmap name,
    // 0 the SDP (mpeg4-generic or MP4A-LATM parameters), 8 the 24-byte audio parameter block.
    void setSDP(std::uint32_t type, const void* textOrValue, std::uint32_t length) override;

    // Reads the mpeg4-generic parameters of an SDP into config (zeroed first). Returns true when
    // every key was found; otherwise logs the first missing key and keeps what came before it.
    static bool parseAACConfig(std::string_view sdp, t_JaskAACConfig* config);
    // The decoded "config=" of the SDP's video section (empty when there is none or it holds
    // sprop-parameter-sets); without a video media line, the text before the first media line.
    static std::vector<std::uint8_t> parseVideoConfig(std::string_view sdp);

    std::span<const std::uint8_t> videoConfig() const { return videoConfig_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    // Packets dropped while waiting for the first picture (since the last SDP).
    std::uint32_t skippedBeforePicture() const { return skippedBeforePicture_; }

    // Whether audio under this rtpmap name is read without the device's frame header in front of
    // each packet: PCMU, PCMA, AMR, G.726 (any name holding "G726"), AAC as mpeg4-generic or
    // MP4A-LATM, and the device's own "audio-quentar". Names match in any letter case, as media
    // subtype names do. Audio of any other name is labelled only by a frame header it carries.
    static bool readsAudioNamed(std::string_view name);

    // Audio named MP4A-LATM: whether its SDP configuration was read and the stream goes on as AAC.
    bool carriesLATM() const { return latm_ && latmConfig_.refusal == nullptr; }

private:
    // What a packet (no device header) means for a configuration still to be inserted.
    enum class ConfigStep { Insert, StreamHasIt, Skip };

    void detectSize(std::uint32_t mediaType, std::span<const std::uint8_t> payload);
    ConfigStep configStep(std::span<const std::uint8_t> payload) const;

    std::vector<std::uint8_t> videoConfig_;
    bool configPending_ = false;  // videoConfig_ still to go in front of the first picture
    bool mpeg4Stream_ = false;    // the SDP's video section names MP4V-ES
    std::uint32_t skippedBeforePicture_ = 0;
    MySizeDetect sizeDetect_;
    std::vector<std::uint8_t> joined_;  // configuration + first packet

    // LATM: a mux element may span packets up to the marker; it is gathered here and rewritten
    // into latmPayload_ as AAC with AU headers.
    int inputLATM(t_streamermedia_buffer* record);
    bool latm_ = false;
    t_LATMConfig latmConfig_{};
    std::vector<std::uint8_t> latmElement_;
    std::vector<std::uint8_t> latmPayload_;
    bool latmBroken_ = false;  // a piece of the element being gathered was refused or lost
    std::uint16_t latmSequence_ = 0;
    bool latmReported_ = false;  // a refused element is logged once
};

}  // namespace QNTR
