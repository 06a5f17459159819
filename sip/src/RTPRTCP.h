// The RTP packet composer of the SIP client: one session per call, the fixed 12-byte header
// (RFC 3550 section 5.1) written in place in front of each audio payload. RTP only, no RTCP.
//
// The timestamp advances by the sampling instants of the previous packet's payload (RFC 3550
// section 5.1: "the sampling instant of the first octet"), one per byte for the 8-bit G.711
// payloads this session carries. It does not follow the wall clock of the hand-out, which
// drifts against the sample clock and jumps with the local time.
#pragma once

#include <cstdint>

constexpr int RTPRTCP_HEADER_SIZE = 12;
constexpr std::uint32_t RTPRTCP_NTP_OFFSET = 2208988800u;  // seconds from 1900 to 1970
constexpr std::uint32_t RTPRTCP_PAYLOAD_PCMU = 0;

// One session; zeroed by RTPRTCP_Create and RTPRTCP_Init.
struct RTPSession {
    std::uint32_t payloadType;     // 7 bits used
    std::uint32_t timestamp;       // the last timestamp written (the initial value before any)
    std::uint16_t sequenceNumber;  // the number the next packet gets
    std::uint64_t lastSeconds;     // NTP seconds of the previous packet's hand-out; 0: none yet
    std::uint64_t lastFraction;    // its sub-second value, as the description gave it
    std::uint32_t clockRate;       // Hz
    std::uint32_t ssrc;
    std::uint32_t previousSamples;  // sampling instants the previous packet covered
    std::uint32_t packetsSent;      // packets composed since the init
};

struct RTPInitParams {
    std::uint32_t payloadType;
    std::uint32_t clockRate;
    std::uint32_t dialogID;  // not kept
    std::uint32_t initialTimestamp;
    std::uint16_t initialSequence;
    std::uint32_t ssrc;
};

// One packet on its way out. data points at the payload, with at least RTPRTCP_HEADER_SIZE
// bytes of room in front of it; composing moves it back over the header and widens length.
struct RTPPacketDesc {
    unsigned char* data;
    int length;
    unsigned char marker;
    std::uint64_t captureSeconds;   // local seconds of the hand-out
    std::uint64_t captureFraction;  // its microseconds shifted right by 10 bits
    int extensionLength;            // 0: this composer writes no header extension
};

// A zeroed session, or null when memory runs out.
RTPSession* RTPRTCP_Create();
// Zeroes the session, then sets it up from params; 0, or -1 for a null argument.
int RTPRTCP_Init(RTPSession* session, const RTPInitParams* params);
int RTPRTCP_Free(RTPSession* session);
// Writes the header in front of the payload and widens the description: 0. A null argument, an
// empty payload or a negative length gives -1 and changes nothing: a packet without audio is
// never composed, so the receiver never sees a header-only packet.
int RTPRTCP_ComposeRTPHeader(RTPSession* session, RTPPacketDesc* description);

// The word with its width bits at shift replaced by the value's low width bits.
std::uint32_t RTP_SetBits(std::uint32_t word, std::uint32_t value, int shift, int width);
// Turns count words from index first into network byte order, in place.
void RTCP_SwapWords(std::uint32_t* words, int first, int count);
// pair[0] = seconds + RTPRTCP_NTP_OFFSET, pair[1] = fraction.
void RTCP_NTPTime(std::uint64_t* pair, std::uint64_t seconds, std::uint64_t fraction);
// The timestamp of the packet being composed: the initial one for the first packet after the
// init, then the last one plus the previous packet's samples. Stores it and the hand-out time.
std::uint32_t RTP_AdvanceTimestamp(const RTPPacketDesc* description, RTPSession* session);
