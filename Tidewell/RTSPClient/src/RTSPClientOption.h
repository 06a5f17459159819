// What every RTSP transport mode shares with its owner: the option record, the custom-play
// block, the streaming-action record, the packet record of the media callback and the event codes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "RTPHeader.h"

namespace QNTR {
class Worker;
}

namespace QNTR::Network::RTSP {

// Transport selector of the option record.
enum e_RTSPMode : std::int32_t {
    eRTSPModeHTTP = 0,       // RTSP tunnelled through HTTP (GET and POST halves)
    eRTSPModeTCP = 1,        // RTSP and interleaved RTP/RTCP on one TCP connection
    eRTSPModeUDP = 2,        // RTSP on TCP, RTP/RTCP on UDP client ports
    eRTSPModeMulticast = 3,  // RTSP on TCP, RTP on multicast groups
    eRTSPModeDefault = 4,    // this and every unknown value: TCP
};

// Bits of the media mask.
inline constexpr std::int32_t kRTSPMediaAudio = 1;
inline constexpr std::int32_t kRTSPMediaVideo = 2;
inline constexpr std::int32_t kRTSPMediaMetadata = 8;

// Longest Range value, without its terminator.
inline constexpr std::size_t kRTSPRangeMaxLength = 128;

// PLAY parameters (140 bytes, copied whole between owner and mode).
struct t_RTSPCustomPlay {
    char range[kRTSPRangeMaxLength + 1];  // "Range:" value, e.g. "npt=now-"; empty for none
    float scale;                          // "Scale:" value; 0 for none
    float speed;                          // "Speed:" value; 0 for none
};
static_assert(sizeof(t_RTSPCustomPlay) == 140);

// The RTSP option record. The owner keeps it alive as long as the client exists; the client
// and its mode keep a pointer to it and write back the codecs, the request path and the local
// interface address.
struct t_RTSPClientOption {
    std::int32_t transport = eRTSPModeTCP;  // e_RTSPMode
    std::int32_t mediaMask = 0;             // kRTSPMedia* bits wanted
    std::string host;                       // device name or dotted IPv4 address
    std::int32_t authenticationPreset = 0;  // HTTP-tunnel mode: 0 plain, 1 Basic on the first DESCRIBE
    std::string userName;
    std::string password;
    std::string httpProxyHost;      // at most 128 characters are used
    std::string httpProxyUser;      // at most 64 characters are used
    std::string httpProxyPassword;  // at most 64 characters are used
    std::int32_t httpProxyPort = 0;
    std::uint8_t httpProxyEnabled = 0;
    std::string rtspProxyHost;  // when enabled, the RTSP connection goes here instead
    std::int32_t rtspProxyPort = 0;
    std::uint8_t rtspProxyEnabled = 0;
    std::string localInterfaceAddress;  // written by the multicast mode
    std::int32_t httpPort = 0;          // the device's HTTP port (and the tunnel's)
    std::int32_t rtspPort = 0;          // the port written into every request URL
    std::string requestPath;            // "/live.sdp"; a mode may replace it with the aggregate URL
    std::string query;                  // "?..." appended by DESCRIBE; may be empty
    std::uint8_t tlsFlag = 0;
    std::uint64_t ioContext = 0;
    QNTR::Worker* worker = nullptr;  // sockets are created and handlers run on it
    std::int32_t audioCodec = 256;   // written from the SDP
    std::int32_t videoCodec = 1;     // written from the SDP
    std::int32_t metadataCodec = 0;  // written from the SDP
    std::uint8_t adFlag = 0;         // the user is a domain account: NTLM or Negotiate
    t_RTSPCustomPlay customPlay{};   // each mode copies it when it is created
    std::int32_t tunnelPostType = 0;
};

// Streaming actions; the names are those written into the logs.
enum ERTSP_STREAM_ACTION : std::int32_t {
    eRTSPActionPause = 0,         // "Pause"
    eRTSPActionResume = 1,        // "Resume"
    eRTSPActionReserved = 2,      // not implemented
    eRTSPActionForceIFrame = 3,   // "Force I frame"
    eRTSPActionScale = 4,         // "Scale"
    eRTSPActionSetFrameRate = 5,  // "Set frame rate"
    eRTSPActionCustomPlay = 6,    // "Custom Play"
};

struct t_RTSPStreamAction {
    std::int32_t action = 0;  // ERTSP_STREAM_ACTION
    std::int32_t level = 0;   // frame-rate level 1 to 9 (action 5)
    t_RTSPCustomPlay customPlay{};
};

// The packet's RTP header, decoded by the mode as the packet arrives (RTPHeader_Decode); the
// receiver statistics read the timestamp and sequence number from it after the media callback.
using t_RTSPRtpHeader = QNTR::t_RTPHeader;

// One received RTP packet, valid only during the media callback.
struct t_RTSPPacket {
    std::int32_t flags = 0;
    const std::uint8_t* data = nullptr;  // first byte of the RTP packet (header included)
    t_RTSPRtpHeader* rtpHeader = nullptr;
    std::int32_t length = 0;
    std::int32_t size = 0;
    std::int32_t counters[3] = {0, 0, 0};
    // The medium the packet arrived on (kRTSPMedium*: its UDP or multicast socket, or its
    // interleaved channel as the SETUP reply gave it); 0 when unknown. Payload types are scoped
    // by media section, so only this tells which of two streams numbered alike it belongs to.
    std::uint32_t medium = 0;
    // What the mode could decode of this packet's header into *rtpHeader. A packet record that no
    // mode filled (NotDecoded) leaves the decoding to the receiver of the callback.
    QNTR::e_RTPHeaderState headerState = QNTR::e_RTPHeaderState::NotDecoded;
};

// The media callback: (owner, reserved (always null), packet, length, length), once per RTP packet.
using RTSPMediaCallback = void (*)(void* owner, void* reserved, t_RTSPPacket* packet, std::int32_t length,
                                   std::int32_t size);

// Event function: (code, value, extra value); value and extra value are numbers or pointers as
// the code says.
using RTSPEventFunction = std::function<void(std::uint64_t code, std::uint64_t value, std::uint64_t extra)>;

enum e_RTSPClientEvent : std::uint32_t {
    eRTSPEventSDP = 0,                  // SDP text, its length
    eRTSPEventSenderReport = 1,         // pointer to the medium number, pointer to {NTP s, NTP frac, RTP ts}
    eRTSPEventVideoClockRate = 2,       // rate, 0
    eRTSPEventAudioClockRate = 3,       // rate, 0
    eRTSPEventMP4VConfig = 4,           // configuration text, its length
    eRTSPEventAACConfig = 5,            // config as a number, 0; or pointer to the config bytes, their count
    eRTSPEventAMRClockRate = 6,         // rate, 0
    eRTSPEventH264Config = 7,           // pointer to t_RTSPH264Config
    eRTSPEventHEVCConfig = 8,           // start-code prefixed parameter sets, their length
    eRTSPEventActionAccepted = 9,       // 0, 0
    eRTSPEventNoAudio = 10,             // 0, 0
    eRTSPEventNoMetadata = 11,          // 0, 0
    eRTSPEventStopped = 12,             // stop code, 0
    eRTSPEventServiceUnavailable = 13,  // stop code, 0
    eRTSPEventAuthFailed = 14,          // stop code, 0
    eRTSPEventConnectFailed = 15,       // stop code, 0
    eRTSPEventSetupFailed = 16,         // stop code, RTSP status or 0
    eRTSPEventG726Rates = 17,           // sample rate, bit rate
    eRTSPEventMetadataClockRate = 18,   // rate, 0
    eRTSPEventPayloadMap = 19,          // pointer to the payload map
    eRTSPEventG726Description = 20,     // pointer to the G.726 description
    eRTSPEventStreamData = 21,          // 0, 0
};

// Value of event 7: the H.264 parameter sets decoded from the SDP (valid during the event).
struct t_RTSPH264Config {
    std::uint64_t sps;  // pointer to the SPS bytes
    std::uint64_t spsLength;
    std::uint64_t pps;  // pointer to the PPS bytes
    std::uint64_t ppsLength;
};

// Medium numbers of event 1.
inline constexpr std::uint32_t kRTSPMediumVideo = 1;
inline constexpr std::uint32_t kRTSPMediumAudio = 2;
inline constexpr std::uint32_t kRTSPMediumMetadata = 3;

// Result of the handle's operations on a client without mode or options.
inline constexpr std::int32_t kRTSPInvalidState = static_cast<std::int32_t>(0x80000003u);

}  // namespace QNTR::Network::RTSP
