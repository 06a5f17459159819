// The stop codes of the RTSP transport modes: the value that events 12 to 16 carry to say why a
// session ended. One list, in the order of the codes, so that a code is defined once and what
// each transport reports for the same failure can be read side by side (ModeTables.cpp maps the
// shared dialogue's failures onto them).
#pragma once

#include <cstdint>

namespace QNTR::Network::RTSP {

enum : std::int32_t {
    kHTTPStopNoVideoTrack = 2,
    kMcastStopDescription = 3,  // description refused; video control missing
    kTCPStopNoVideoTrack = 5,
    kUDPStopNoVideoTrack = 6,
    kMcastStopNoVideoPort = 8,
    kMcastStopNoAudioPort = 9,
    kHTTPStopSession = 13,
    kTCPStopSession = 15,
    kMcastStopSetupMetadataSession = 16,
    kUDPStopSession = 16,
    kMcastStopDescribeRead = 17,
    kTCPStopDescribeRead = 18,
    kUDPStopDescribeRead = 19,
    kMcastStopSetup = 20,
    kTCPStopSetupVideo = 21,
    kTCPStopSetupAudio = 22,
    kTCPStopSetupMetadata = 23,
    kUDPStopSetupVideo = 24,
    kUDPStopSetupAudio = 25,
    kUDPStopSetupMetadata = 26,
    kHTTPStopDescribeStatus = 27,
    kMcastStopDescribeStatus = 28,
    kTCPStopDescribeStatus = 29,
    kUDPStopDescribeStatus = 30,
    kHTTPStopSetupStatus = 31,
    kTCPStopSetupStatus = 32,
    kHTTPStopPlayStatus = 34,
    kMcastStopPlayStatus = 35,
    kUDPStopPlayStatus = 37,
    kRTSPStopResolveFailed = 38,      // every mode: the host could not be resolved
    kRTSPStopConnectNotStarted = 39,  // every mode: the connect could not be started
    kMcastStopNoInterface = 40,
    kMcastStopConnect = 41,
    kTCPStopConnect = 42,
    kUDPStopConnect = 43,
    kHTTPStopUnavailable = 44,
    kMcastStopUnavailable = 45,
    kTCPStopUnavailable = 46,
    kUDPStopUnavailable = 47,
    kRTSPStopWriteFailed = 48,  // every mode: a write failed, or a request could not be composed
    kHTTPStopNormal = 49,       // a normal stop before streaming; reason 2
    kHTTPStopTunnelClosed = 50,
    kHTTPStopStartWord = 51,
    kHTTPStopBufferOverflow = 53,
    kHTTPStopLength = 54,
    kHTTPStopReplyStatus = 55,
    kHTTPStopEnded = 56,  // the TEARDOWN was answered
    kHTTPStopGetFailed = 57,
    kHTTPStopPostFailed = 58,
    kHTTPStopRequestTooLarge = 59,  // its Base64 form does not fit the area
    kMcastStopNormal = 59,
    kHTTPStopBadPreset = 60,           // authentication preset not 0 or 1
    kMcastStopDescribedOverHTTP = 60,  // also stop reason 2
    kHTTPStopDescribeTooLong = 61,     // the DESCRIBE reply cannot fit its area
    kMcastStopForceIFrameExchange = 61,
    kHTTPStopReplyMalformed = 62,  // a reply's Content-Length is not a number
    kMcastStopForceIFrameStatus = 62,
    kMcastStopPlayExchange = 63,
    kMcastStopReceive = 64,  // a track's receive failed, or its join did
    kTCPStopDescribeTooLong = 67,
    kUDPStopDescribeTooLong = 67,
    kTCPStopNormal = 68,
    kTCPStopReason2 = 69,
    kTCPStopStartWord = 71,
    kTCPStopReadAborted = 72,
    kTCPStopReadAfterStop = 73,
    kTCPStopLength = 75,
    kTCPStopReplyStatus = 76,
    kTCPStopEnded = 77,
    kTCPStopUnknownStart = 78,
    kTCPStopUnknownChannel = 79,
    kTCPStopBadState = 80,
    kUDPStopNormal = 81,
    kUDPStopReason2 = 82,
    kUDPStopReplyRead = 83,
    kUDPStopReplyStatus = 84,
    kUDPStopNoVideoPorts = 86,
    kUDPStopNoAudioPorts = 88,
    kUDPStopNoAudioPortsAfterVideo = 89,
    kUDPStopNoMetadataPorts = 90,
    kUDPStopNoMetadataPortsAfterSetup = 91,
    kUDPStopMediaPorts = 92,
    kUDPStopPlayRead = 94,
    kUDPStopVideoReceive = 95,
    kUDPStopAudioReceive = 96,
    kUDPStopMetadataReceive = 97,
    kUDPStopVideoRTCPReceive = 98,
    kUDPStopAudioRTCPReceive = 99,
    kUDPStopMetadataRTCPReceive = 100,
    kHTTPStopAuthFailed = 101,
    kMcastStopAuthFailed = 101,
    kTCPStopAuthFailed = 101,
    kUDPStopAuthFailed = 101,
    kHTTPStopOther = 102,
    kMcastStopNoMetadataPort = 103,
    kTCPStopReason3 = 104,
    kUDPStopReason3 = 105,
    kHTTPStopReason3 = 106,
    kMcastStopReason3 = 107,
    kTCPStopBye = 108,
    kUDPStopBye = 109,
    kHTTPStopBye = 110,
    kHTTPStopReason5 = 112,
    kTCPStopReason5 = 112,
    kUDPStopReason5 = 112,
    // every mode: a SETUP refused for the transport it asked for (461, or 400 to an interleaved
    // one); the owner may try another transport rather than end the stream
    kRTSPStopTransportRefused = 113,
    // the tunnel mode: the device refused the HTTP tunnel itself (its GET or POST answered 404
    // or another status that is no challenge and no 503); RTSP over TCP or UDP may still play
    kRTSPStopTunnelRefused = 114,
};

}  // namespace QNTR::Network::RTSP
