// Reads the text of a DESCRIBE reply (RTSP header and SDP body, RFC 4566) for what the RTSP
// client and the packet parsers need: track controls, clock rates, codecs, ports, the group
// address, the base URL (RFC 2326 appendix C.1.1), the payload map and the codec configurations.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "RTSPClientOption.h"

namespace QNTR::Network::RTSP {

// Longest port, URL, group address and H.264 parameter-set text taken from an SDP.
inline constexpr std::size_t kSDPMaxValue = 512;
// Longest AAC configuration text.
inline constexpr std::size_t kSDPMaxAACConfig = 511;
// Area of the H.264 parameter sets (each) and of the three H.265 sets together.
inline constexpr std::size_t kSDPH264SetArea = 512;
inline constexpr std::size_t kSDPH265Area = 2048;
// An AAC configuration of up to this many hex digits is raised as a number.
inline constexpr std::size_t kSDPAACNumberDigits = 8;

// Media kinds of the payload map.
inline constexpr std::int32_t kSDPKindAudio = 1;
inline constexpr std::int32_t kSDPKindVideo = 2;
inline constexpr std::int32_t kSDPKindMetadata = 3;

struct t_SDPPayloadEntry {
    std::int32_t kind = 0;   // kSDPKind*
    std::string name;        // encoding name, e.g. "H264", "JPEG", "PCMU"
    std::string parameters;  // left empty
};
// Payload types are scoped by media section (RFC 4566 section 5.14): one number may name H.264
// in the video section and AAC in the audio section. The map holds, for each payload type, one
// entry per medium that declares it (the entry's kind is the medium); a medium never holds a
// type twice. The medium of a kind is the first media section of that kind, the one the client
// sets up.
using SDPPayloadMap = std::multimap<std::int32_t, t_SDPPayloadEntry>;

// The entry of payloadType on the medium of kind (kSDPKind*); null when that medium does not
// declare it.
const t_SDPPayloadEntry* SDPPayloadMap_Find(const SDPPayloadMap& map, std::int32_t kind, std::int32_t payloadType);

// The G.726 description of event 20 (24 bytes).
struct t_RTSPG726Description {
    std::uint32_t bitRate;  // bits per second
    std::uint8_t aal2;      // the AAL2 packing is named
    std::uint8_t reserved[19];
};
static_assert(sizeof(t_RTSPG726Description) == 24);

// A line-oriented substring reader, not a general SDP parser: keys are found by plain
// substring searches in the whole text after a media line. Encoding names (H264/, MP4V-ES/,
// mpeg4-generic/ ...) match in any letter case, as media subtype names do.
//
// The video codec and the payload map come from one reading of each media section (its "m="
// line to the next): the rtpmap lines of the formats its media line lists. Each medium's map is
// read from its own section only, so a number that two sections both use is two entries. A
// payload type that one section maps to two different encodings is in neither: no codec is
// taken for it and the payload map leaves it out, so its packets reach no parser that would
// misread them. Only when no rtpmap line names a video format is the codec found by searching
// the encoding names.
//
// The text is a span: nothing outside it is read, and no terminator is needed. Every missing or
// malformed piece is logged and leaves its field at its value so far; there is no failure result.
//
// Events raised during construction through the given function (pointers valid only during the
// call): 4 MPEG-4 video configuration (text, length), 5 AAC configuration (the number and 0 for
// up to 8 hex digits; otherwise a pointer to the configuration bytes and their count), 6 AMR
// clock rate, 7 H.264 parameter sets (pointer to t_RTSPH264Config), 8 H.265 parameter sets
// (start-code prefixed bytes, length), 17 G.726 (sample rate, bit rate).
// What the tracks' control attributes are for. A DESCRIBE reply's tracks are set up by their
// controls, so a missing one is a failure; a description fetched over HTTP for a multicast group is
// joined by its ports and addresses, and usually names none.
enum class SDPControls { required, unused };

class SDPParser {
public:
    SDPParser(std::string_view text, RTSPEventFunction eventFunction, SDPControls controls = SDPControls::required);

    const std::string& videoControl() const { return videoControl_; }
    const std::string& audioControl() const { return audioControl_; }
    const std::string& metadataControl() const { return metadataControl_; }
    const std::string& groupAddress() const { return groupAddress_; }
    const std::string& videoPort() const { return videoPort_; }
    const std::string& audioPort() const { return audioPort_; }
    const std::string& metadataPort() const { return metadataPort_; }
    // Path of the base URL: Content-Base, else Content-Location, else an absolute session-level
    // control; empty when the request URL stays the base.
    const std::string& aggregateURL() const { return aggregateURL_; }
    std::int32_t videoClockRate() const { return videoClockRate_; }
    std::int32_t audioClockRate() const { return audioClockRate_; }
    std::int32_t metadataClockRate() const { return metadataClockRate_; }
    std::int32_t audioCodec() const { return audioCodec_; }
    std::int32_t videoCodec() const { return videoCodec_; }
    std::int32_t metadataCodec() const { return metadataCodec_; }
    const SDPPayloadMap& payloadMap() const { return payloadMap_; }
    bool isLive() const { return live_; }
    // The description when the SDP names G.726, else null.
    const t_RTSPG726Description* g726Description() const { return g726Present_ ? &g726_ : nullptr; }
    // The AAC configuration bytes (empty when none was read).
    const std::vector<std::uint8_t>& aacConfig() const { return aacConfig_; }

private:
    // One rtpmap line of a media section: its encoding name (a view of the text) and where the
    // name starts; conflicting when the section maps the payload type to another name as well.
    struct RtpMapLine {
        std::string_view encoding;
        std::size_t at = 0;
        bool conflicting = false;
    };

    void raise(std::uint64_t code, std::uint64_t value, std::uint64_t extra);
    // Where the media section starting at mediaStart ends: the next "m=" line, or the text's end.
    std::size_t sectionEnd(std::size_t mediaStart) const;
    // The section's rtpmap lines by payload type.
    std::map<std::int32_t, RtpMapLine> readRtpMaps(std::size_t mediaStart) const;
    // The formats (payload types as written) of the media line at mediaStart.
    std::vector<std::string_view> mediaFormats(std::size_t mediaStart) const;
    // Reads the video codec named `encoding`, whose name starts at `at`; false for a name the
    // client does not know.
    bool readVideoCodec(std::string_view encoding, std::size_t at);
    void readBaseURL();
    void readVideo();
    void readAudio();
    // Whether the audio section at mediaStart names its formats' codecs by rtpmap lines and none
    // of them is G.711 (neither a static type 0 or 8 nor PCMU or PCMA in any letter case).
    bool namesUnreadAudio(std::size_t mediaStart) const;
    void readMetadata();
    void readGroupAddress();
    void readPayloadMap();
    void readH264(std::size_t from);
    void readH265(std::size_t from);
    void readAAC(std::size_t from);
    void readG726(std::size_t mediaStart, std::size_t from);
    // Reads the control of the medium whose line starts at mediaStart; false when missing.
    bool readControl(std::size_t mediaStart, std::string* out);
    // The text between the media line's "m=xxx " and " RTP"; false when it is too long.
    bool readPort(std::size_t afterMedia, std::string* out, const char* tooLongLog);

    std::string_view text_;
    RTSPEventFunction eventFunction_;
    int missingControlLevel_;  // the log level of a track without its control

    std::string videoControl_;
    std::string audioControl_;
    std::string metadataControl_;
    std::string groupAddress_;
    std::string videoPort_;
    std::string audioPort_;
    std::string metadataPort_;
    std::string aggregateURL_;
    std::int32_t videoClockRate_ = 0;
    std::int32_t audioClockRate_ = 8000;
    std::int32_t metadataClockRate_ = 90000;
    std::int32_t audioCodec_ = 256;
    std::int32_t videoCodec_ = 1;
    std::int32_t metadataCodec_ = 0;
    SDPPayloadMap payloadMap_;
    bool live_ = false;
    t_RTSPG726Description g726_{};
    bool g726Present_ = false;
    std::vector<std::uint8_t> aacConfig_;
};

}  // namespace QNTR::Network::RTSP
