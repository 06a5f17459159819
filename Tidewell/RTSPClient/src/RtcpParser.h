// RTCP as an RTP receiver (RFC 3550): reception statistics per medium (sequence, loss and
// jitter bookkeeping of appendix A.1, A.3 and A.8), reading of compound packets (SR, SDES, BYE)
// and composition of receiver reports with a source description (sections 6.4.2 and 6.5).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "RTSPClientOption.h"

namespace QNTR::Network::RTSP {

// RFC 3550 appendix A.1 constants.
inline constexpr std::uint32_t kRTCPMaxDropout = 3000;
inline constexpr std::uint32_t kRTCPMaxMisorder = 100;
inline constexpr std::uint32_t kRTCPMinSequential = 2;

// Results of parseCompound.
inline constexpr int kRTCPParsed = 0;
inline constexpr int kRTCPMalformed = 1;
inline constexpr int kRTCPBye = 2;

// Smallest area composeReceiverReport writes into; every mode gives 512 bytes.
inline constexpr std::size_t kRTCPMinReportArea = 256;
// The SDES is appended when the area holds this many bytes plus the CNAME item.
inline constexpr std::size_t kRTCPSdesAreaThreshold = 320;
// Sender info of an SR: SSRC, NTP seconds, NTP fraction, RTP timestamp, packet and octet counts.
inline constexpr std::size_t kRTCPSenderReportBody = 24;
// The CNAME this receiver sends.
inline constexpr char kRTCPOwnCNAME[] = "lumaquel";
// NTP seconds at 1970-01-01.
inline constexpr std::uint32_t kRTCPNtpUnixOffset = 2208988800u;

struct t_RTCPSdesItem {
    std::uint8_t type = 0;
    std::uint8_t length = 0;  // text bytes
    char text[256] = {};      // zero-terminated
};

// Statistics of one medium. initStats gives the initial values.
struct t_RTCPStreamStats {
    std::uint32_t lastSenderSSRC;  // of the last SR or SDES chunk; 0 after a BYE
    std::uint32_t srArrival;       // middle 32 bits of the context time at the last SR; 0 before
    std::uint16_t maxSequence;
    std::uint32_t cycles;  // shifted count of wraps (multiples of 65536)
    std::uint32_t baseSequence;
    std::uint32_t badSequence;
    std::uint32_t probation;
    std::uint32_t received;
    std::uint32_t expectedPrior;
    std::uint32_t receivedPrior;
    std::uint32_t transit;
    std::uint32_t jitter;  // scaled by 16
    struct {
        std::uint32_t ntpSeconds;
        std::uint32_t ntpFraction;
        std::uint32_t rtpTimestamp;
        std::uint32_t packetCount;
        std::uint32_t octetCount;
    } lastSR;
    struct {
        std::uint32_t sourceSSRC;
        std::uint32_t lossWord;
        std::uint32_t extendedHighestSequence;
        std::uint32_t jitter;
        std::uint32_t lsr;
        std::uint32_t dlsr;
    } reportBlock;
    t_RTCPSdesItem peerCNAME;
    std::uint32_t ownSSRC;
    t_RTCPSdesItem ownCNAME;
    std::int32_t clockRate;  // timestamp units per second of the arrival time
};

// Reads one RTCP packet of a compound (its body after the 4-byte common header). contextTime is
// the middle 32 bits of the context's time. Returns kRTCPBye for a BYE, else kRTCPParsed.
int rtcpProcessRTCPPacket(std::span<const std::uint8_t> body, std::uint8_t type, std::uint8_t count,
                          t_RTCPStreamStats& stats, std::uint32_t contextTime);

// The RTCP context of one RTSP session: the time of the last stamp in NTP form. Used on the
// Worker thread only.
class RtcpParser {
public:
    RtcpParser() = default;

    static void initStats(t_RTCPStreamStats& stats);

    // Reads the wall clock into the context.
    void stampTime();
    // The same from a given time (milliseconds since 1970).
    void stampTime(std::uint64_t unixMilliseconds);

    // Updates sequence, loss and jitter with the RTP header the packet parser filled in.
    int updateReceiveStats(t_RTCPStreamStats& stats, const t_RTSPPacket& packet) const;

    // Walks a compound packet: kRTCPParsed, kRTCPMalformed (the packets before the fault took
    // effect) or kRTCPBye.
    int parseCompound(t_RTCPStreamStats& stats, std::span<const std::uint8_t> bytes) const;

    // Writes an RR (and the SDES when the area is large enough) into out[0, *length); *length
    // becomes the report's length, 0 when nothing was written.
    int composeReceiverReport(t_RTCPStreamStats& stats, std::uint8_t* out, std::int32_t* length) const;

    std::uint32_t ntpSeconds() const { return ntpSeconds_; }
    std::uint32_t ntpFraction() const { return ntpFraction_; }
    // (NTP seconds x 65536 + NTP fraction / 65536) modulo 2^32.
    std::uint32_t middle32() const { return (ntpSeconds_ << 16) | (ntpFraction_ >> 16); }

private:
    std::uint32_t ntpSeconds_ = 0;
    std::uint32_t ntpFraction_ = 0;
};

}  // namespace QNTR::Network::RTSP
