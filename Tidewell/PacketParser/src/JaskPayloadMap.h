// The session's payload map as the RTSP container parser keeps it: RTP payload type to media
// kind and rtpmap encoding name. The RTSP streamer fills it from the SDP (option 7).
#pragma once

#include <cstdint>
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
    std::int32_t kind = 0;   // e_JaskMediaKind
    std::string name;        // rtpmap encoding name, e.g. "H264", "H265", "PCMU"

    bool operator==(const t_JaskPayloadEntry&) const = default;
};

using JaskPayloadMap = std::map<std::int32_t, t_JaskPayloadEntry>;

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
