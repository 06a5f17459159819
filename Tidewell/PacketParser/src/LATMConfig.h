// AAC in LATM over RTP (RFC 3016 / RFC 6416 "MP4A-LATM"): the stream's configuration from the SDP
// and the unpacking of each RTP payload's audio mux element into its AAC access units.
//
// Carried: the configuration given out of band (cpresent=0 with a "config=" StreamMuxConfig) of
// one program and one layer of AAC (Main, LC, SSR or LTP, also behind an SBR or PS signal) with
// all streams in the same time framing and byte lengths (frameLengthType 0). Each RTP payload (or
// run of payloads up to the marker) is then one audio mux element: for each of its
// numSubFrames + 1 subframes a PayloadLengthInfo (bytes of 255, then the rest) and the access
// unit, then other data the configuration announces. Anything else is refused with its reason,
// so the stream is reported and never passed on under another codec's name.
//
// Bounds: configurations and payloads come from the network; every read is checked against the
// bytes given. Bits past the end of a configuration read as zero: packetizers leave out the
// trailing fields (frame length type, buffer fullness, other data and CRC flags) whose values
// are then all zero.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace QNTR {

struct t_LATMConfig {
    std::uint32_t audioObjectType = 0;  // of the core AAC (2 for LC)
    std::uint32_t sampleRate = 0;       // of the core AAC
    std::uint32_t channels = 0;
    std::uint32_t subFrames = 1;    // access units per mux element
    bool otherData = false;         // other data follows the access units
    const char* refusal = nullptr;  // why the stream cannot be carried; null when it can
};

// Reads the LATM parameters of the SDP's MP4A-LATM media (its rtpmap, then "cpresent=" and
// "config=" within that media section). false, with config->refusal set, when the stream is not
// one this reader carries.
bool LATM_ParseSDP(std::string_view sdp, t_LATMConfig* config);
// Reads a StreamMuxConfig (the decoded "config=" bytes).
bool LATM_ParseStreamMuxConfig(std::span<const std::uint8_t> bytes, t_LATMConfig* config);

enum class LATMUnpackStatus {
    Ok,
    Short,     // a length or access unit runs past the payload
    TooLarge,  // an access unit longer than an AU header can say
};

// Rewrites one audio mux element as an RFC 3640 AAC-hbr payload (a 16-bit AU-headers length,
// then a 13-bit size and 3-bit index per access unit, then the units), into `out`.
LATMUnpackStatus LATM_ToAUHeaderPayload(std::span<const std::uint8_t> element, const t_LATMConfig& config,
                                        std::vector<std::uint8_t>* out);

}  // namespace QNTR
