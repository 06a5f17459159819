// The session's payload map as the RTSP container parser keeps it: RTP payload type to media
// kind and rtpmap encoding name, per medium. The RTSP streamer fills it from the SDP (option 7).
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <string>

namespace QNTR {

// e_JaskMediaKind: the kinds of the payload map (the RTSP client's SDP reader uses the same
// numbers).
enum e_JaskMediaKind : std::int32_t {
    eJaskMedia_Audio = 1,
    eJaskMedia_Video = 2,
    eJaskMedia_Metadata = 3,
};

struct t_JaskPayloadEntry {
    std::int32_t kind = 0;  // e_JaskMediaKind
    std::string name;       // rtpmap encoding name, e.g. "H264", "H265", "PCMU"

    bool operator==(const t_JaskPayloadEntry&) const = default;
};

// Payload types are scoped by media section: one number may stand for H.264 on the video
// medium and for AAC on the audio medium of the same session. So the map holds, for each
// payload type, one entry per medium that declares it (the entry's kind is that medium); a
// medium never holds the same type twice. Look a packet up with JaskPayloadMap_Find and the
// medium it arrived on.
using JaskPayloadMap = std::multimap<std::int32_t, t_JaskPayloadEntry>;

// The entry of payloadType on the medium of kind mediaKind (e_JaskMediaKind); null when that
// medium does not declare it. With mediaKind 0 (a packet whose medium nobody knows) the type's
// only entry, or null when no medium or more than one declares it.
inline const t_JaskPayloadEntry* JaskPayloadMap_Find(const JaskPayloadMap& map, std::int32_t mediaKind,
                                                     std::int32_t payloadType) {
    const auto [first, last] = map.equal_range(payloadType);
    if (mediaKind == 0) {
        return first != last && std::next(first) == last ? &first->second : nullptr;
    }
    for (auto it = first; it != last; ++it) {
        if (it->second.kind == mediaKind) {
            return &it->second;
        }
    }
    return nullptr;
}

// Media as the container's inputPacket takes them (the medium a packet arrived on), and the
// kind values it hands to a component's inputPacket.
inline constexpr std::uint32_t kJaskComponentAudio = 1;
inline constexpr std::uint32_t kJaskComponentVideo = 2;
inline constexpr std::uint32_t kJaskComponentMetadata = 8;

// Parser options of the container (PacketParser::setSDP type).
inline constexpr std::uint32_t kJaskOptionSDP = 0;
inline constexpr std::uint32_t kJaskOptionVideoSenderReport = 1;
inline constexpr std::uint32_t kJaskOptionAudioSenderReport = 2;
inline constexpr std::uint32_t kJaskOptionMetadataSenderReport = 3;
inline constexpr std::uint32_t kJaskOptionVideoClockRate = 4;
inline constexpr std::uint32_t kJaskOptionAudioClockRate = 5;
inline constexpr std::uint32_t kJaskOptionMetadataClockRate = 6;
inline constexpr std::uint32_t kJaskOptionPayloadMap = 7;       // const JaskPayloadMap*
inline constexpr std::uint32_t kJaskOptionAudioParameters = 8;  // 24-byte block
inline constexpr std::uint32_t kJaskOptionAudioCodecName = 9;   // components only

// Sender-report record of options 1 to 3.
struct t_JaskSenderReport {
    std::uint32_t ntpSeconds;
    std::uint32_t ntpFraction;
    std::uint32_t rtpTimestamp;
};

}  // namespace QNTR
