/*
 * Keeps reception statistics for an RTP stream, reads the RTCP that comes with it and writes the
 * receiver report. The counters live in a t_RTCPStreamStats that the caller passes in, while the
 * parser object holds the current time. initStats() must run before the first packet, and
 * stampTime() before any step that needs the time: the arrival of an RTP packet, the arrival of an
 * SR, the delay in a report. parseCompound() splits a datagram and passes its packets to
 * rtcpProcessRTCPPacket(), whose SR values composeReceiverReport() later echoes beside the loss
 * and jitter gathered by updateReceiveStats().
 */
#include "RtcpParser.h"

#include "TidewellLog.h"

#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include <cstring>

namespace QNTR::Network::RTSP {

namespace {

constexpr std::uint32_t kSequenceModulo = 65536;

std::uint32_t read32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

void write32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

// The receiver's SSRC from the process clock: milliseconds of the tick count, low and high
// 16-bit halves converted separately.
std::uint32_t ownSSRCFromClock() {
    struct tms unused;
    const auto ticks = static_cast<std::uint64_t>(times(&unused));
    const long perSecond = sysconf(_SC_CLK_TCK);
    // sysconf() reports failure as -1; leaving here also keeps the divisions below from dividing
    // by zero.
    if (perSecond <= 0) {
        return 0;
    }
    const auto h = static_cast<std::uint64_t>(perSecond);
    const std::uint64_t low = (ticks % 65536) * 1000 / h;
    const std::uint64_t high = ((ticks / 65536) % 65536) * 1000 / h;
    // The low part may exceed 16 bits, so the halves are added, not OR-ed. With 100 ticks a
    // second, 131172 ticks give low 1000 and high 20, together 1311720 ms.
    return static_cast<std::uint32_t>(low + high * 65536);
}

// Starts counting afresh at this sequence number. The packet itself is not counted here: received
// becomes 0 and the caller adds the one. Jitter and transit stay as they were.
void restartSequence(t_RTCPStreamStats& stats, std::uint16_t sequence) {
    stats.baseSequence = sequence;
    stats.maxSequence = sequence;
    // 65537 is beyond any 16-bit sequence number, so no packet can match it by chance.
    stats.badSequence = kSequenceModulo + 1;
    stats.cycles = 0;
    stats.received = 0;
    stats.receivedPrior = 0;
    stats.expectedPrior = 0;
}

void logMalformed() { TDWL_LOG(QNTR::Log::kError, "TDWL2::RTSPClient RTCP parse packet failed."); }

}  // namespace

// Resets the whole record, so a clockRate must be set after this call, not before.
void RtcpParser::initStats(t_RTCPStreamStats& stats) {
    stats = t_RTCPStreamStats{};
    stats.probation = kRTCPMinSequential;
    stats.ownSSRC = ownSSRCFromClock();
    stats.ownCNAME.type = 1;
    // The length leaves out the closing NUL, as the SDES item requires, though the copy below
    // includes it.
    stats.ownCNAME.length = static_cast<std::uint8_t>(sizeof kRTCPOwnCNAME - 1);
    std::memcpy(stats.ownCNAME.text, kRTCPOwnCNAME, sizeof kRTCPOwnCNAME);
}

void RtcpParser::stampTime() {
    timeval now{};
    gettimeofday(&now, nullptr);
    stampTime(static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_usec) / 1000);
}

void RtcpParser::stampTime(std::uint64_t unixMilliseconds) {
    ntpSeconds_ = static_cast<std::uint32_t>(unixMilliseconds / 1000 + kRTCPNtpUnixOffset);
    // 4294967 is 2^32 / 1000 rounded down, so even 999 ms gives 4290672033 and stays within 32
    // bits.
    ntpFraction_ = static_cast<std::uint32_t>(unixMilliseconds % 1000) * 4294967u;
}

int RtcpParser::updateReceiveStats(t_RTCPStreamStats& stats, const t_RTSPPacket& packet) const {
    if (packet.rtpHeader == nullptr) {
        return 0;
    }
    const std::uint16_t sequence = packet.rtpHeader->sequence;
    const std::uint32_t timestamp = packet.rtpHeader->timestamp;
    // The context time in timestamp units, modulo 2^32 (only differences of it are used).
    const auto rate = static_cast<std::uint64_t>(stats.clockRate > 0 ? stats.clockRate : 0);
    // At a clock rate of 90000, a fraction of 0x80000000 (half a second) adds 45000 units.
    const auto arrival =
        static_cast<std::uint32_t>(ntpSeconds_ * rate + ((static_cast<std::uint64_t>(ntpFraction_) * rate) >> 32));

    // A new source is not counted until enough packets have come in unbroken sequence. A gap
    // starts the run again with the current packet as its first, hence the minimum less one.
    if (stats.probation > 0) {
        if (sequence == static_cast<std::uint32_t>(stats.maxSequence) + 1) {
            --stats.probation;
            stats.maxSequence = sequence;
            if (stats.probation == 0) {
                // The packet that completes the run becomes the base of the statistics and the
                // first one received.
                restartSequence(stats, sequence);
                stats.received = 1;
            }
        } else {
            stats.probation = kRTCPMinSequential - 1;
            stats.maxSequence = sequence;
        }
        return 0;
    }
    // The 16-bit difference survives the wrap: 2 after 65534 gives 4. Since 2 is then below the
    // old maximum, cycles grows by 65536.
    const auto delta = static_cast<std::uint16_t>(sequence - stats.maxSequence);
    if (delta < kRTCPMaxDropout) {
        if (sequence < stats.maxSequence) {
            stats.cycles += kSequenceModulo;
        }
        stats.maxSequence = sequence;
    } else if (delta <= kSequenceModulo - kRTCPMaxMisorder) {
        if (sequence == stats.badSequence) {
            restartSequence(stats, sequence);  // two sequential packets after a jump
        } else {
            // After a large jump the packet is dropped from the count and its successor
            // remembered; the mask turns 65535 + 1 into 0. If that successor comes next, the
            // sender has restarted and counting begins anew.
            stats.badSequence = (static_cast<std::uint32_t>(sequence) + 1) & (kSequenceModulo - 1);
            return 0;
        }
    }
    // Else a duplicate or reordered packet: it counts as received, the sequence state stays.
    const std::uint32_t transit = arrival - timestamp;
    // Transit values mean nothing by themselves, as the two clocks have unrelated origins; their
    // difference, read as signed, is the change in delay between packets.
    auto d = static_cast<std::int32_t>(transit - stats.transit);
    stats.transit = transit;
    const std::uint32_t magnitude = d < 0 ? 0u - static_cast<std::uint32_t>(d) : static_cast<std::uint32_t>(d);
    // Jitter is held at 16 times its value to keep the fraction in integers. From 160 (10 units),
    // a change of 26 gives 160 + 26 - 10 = 176, which is reported as 11.
    stats.jitter += magnitude - ((stats.jitter + 8) >> 4);
    ++stats.received;
    return 0;
}

int rtcpProcessRTCPPacket(std::span<const std::uint8_t> body, std::uint8_t type, std::uint8_t count,
                          t_RTCPStreamStats& stats, std::uint32_t contextTime) {
    if (body.empty()) {
        return kRTCPParsed;
    }
    switch (type) {
    case 200: {  // SR
        if (body.size() < kRTCPSenderReportBody) {
            return kRTCPParsed;  // too short to hold the sender info: not read
        }
        const std::uint8_t* p = body.data();
        stats.lastSenderSSRC = read32(p);
        stats.reportBlock.sourceSSRC = stats.lastSenderSSRC;
        stats.lastSR.ntpSeconds = read32(p + 4);
        stats.lastSR.ntpFraction = read32(p + 8);
        stats.lastSR.rtpTimestamp = read32(p + 12);
        stats.lastSR.packetCount = read32(p + 16);
        stats.lastSR.octetCount = read32(p + 20);
        // The middle 32 bits of the NTP time: seconds 0x11223344 and fraction 0x55667788 give
        // 0x33445566.
        stats.reportBlock.lsr = (stats.lastSR.ntpSeconds << 16) | (stats.lastSR.ntpFraction >> 16);
        // Kept for the delay since the last SR; 0 stands for no SR yet.
        stats.srArrival = contextTime;
        return kRTCPParsed;
    }
    case 201:  // RR
    case 204:  // APP
        return kRTCPParsed;
    case 202: {  // SDES: only the first item of each chunk is read
        std::size_t at = 0;
        for (std::uint8_t chunk = 0; chunk < count; ++chunk) {
            // The subtraction cannot wrap, because at moves on only after the next chunk start is
            // known to lie within the body.
            if (body.size() - at < 4) {
                break;
            }
            stats.lastSenderSSRC = read32(body.data() + at);
            if (body.size() - at < 6) {
                break;
            }
            const std::uint8_t itemType = body[at + 4];
            const std::uint8_t itemLength = body[at + 5];
            if (itemType == 1) {
                const std::size_t available = body.size() - at - 6;
                // An item that claims more text than the body holds is cut to what is there.
                const std::size_t copied = itemLength < available ? itemLength : available;
                stats.peerCNAME.type = itemType;
                stats.peerCNAME.length = static_cast<std::uint8_t>(copied);
                std::memcpy(stats.peerCNAME.text, body.data() + at + 6, copied);
                stats.peerCNAME.text[copied] = '\0';
            }
            // SSRC, then the item's two header bytes and text, closed by at least one zero byte
            // and padded to four. A text of 5 bytes gives 4 + 8 = 12.
            const std::size_t next = 4 + ((static_cast<std::size_t>(itemLength) + 6) & ~static_cast<std::size_t>(3));
            if (next > body.size() - at) {
                break;
            }
            at += next;
        }
        return kRTCPParsed;
    }
    case 203:  // BYE
        stats.lastSenderSSRC = 0;
        return kRTCPBye;
    default:
        TDWL_LOG(QNTR::Log::kError, "TDWL2::RTSPClient rtcpProcessRTCPPacket error state");
        return kRTCPParsed;
    }
}

// Applies packets as it goes, so those before a malformed one have already changed the statistics.
int RtcpParser::parseCompound(t_RTCPStreamStats& stats, std::span<const std::uint8_t> bytes) const {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t remaining = bytes.size() - at;
        if (remaining < 5) {
            logMalformed();
            return kRTCPMalformed;
        }
        const std::uint8_t* header = bytes.data() + at;
        const auto count = static_cast<std::uint8_t>(header[0] & 0x1F);
        const std::uint8_t type = header[1];
        // The length field counts 32-bit words after the header: 6 means a body of 24 bytes.
        const std::size_t bodyLength = ((static_cast<std::size_t>(header[2]) << 8) | header[3]) * 4;
        if (remaining - 4 < bodyLength) {
            logMalformed();
            return kRTCPMalformed;
        }
        // A BYE ends the walk; whatever follows it in the datagram is not read.
        if (rtcpProcessRTCPPacket(bytes.subspan(at + 4, bodyLength), type, count, stats, middle32()) == kRTCPBye) {
            return kRTCPBye;
        }
        at += 4 + bodyLength;
    }
    return kRTCPParsed;
}

// The result is in length: the size of the area going in, the bytes written coming out, 0 when the
// area is missing or too small. The return value is 0 in every case. A written report also closes
// the loss interval, so composing one affects the next.
int RtcpParser::composeReceiverReport(t_RTCPStreamStats& stats, std::uint8_t* out, std::int32_t* length) const {
    if (length == nullptr) {
        return 0;
    }
    if (out == nullptr || *length < static_cast<std::int32_t>(kRTCPMinReportArea)) {
        *length = 0;
        return 0;
    }
    // Loss (RFC 3550 appendix A.3).
    const std::uint32_t extendedMax = stats.cycles + stats.maxSequence;
    // Both ends count: base 65530 and maximum 5 after one wrap give 65541 - 65530 + 1 = 12.
    const std::uint32_t expected = extendedMax - stats.baseSequence + 1;
    // Negative when duplicates outnumber losses, so it is limited to the signed 24 bits of its
    // field.
    auto lost = static_cast<std::int64_t>(static_cast<std::int32_t>(expected - stats.received));
    if (lost > 0x7FFFFF) {
        lost = 0x7FFFFF;
    } else if (lost < -0x800000) {
        lost = -0x800000;
    }
    const auto expectedInterval = static_cast<std::int32_t>(expected - stats.expectedPrior);
    const auto receivedInterval = static_cast<std::int32_t>(stats.received - stats.receivedPrior);
    stats.expectedPrior = expected;
    stats.receivedPrior = stats.received;
    const std::int64_t lostInterval = static_cast<std::int64_t>(expectedInterval) - receivedInterval;
    std::uint32_t fraction = 0;
    if (expectedInterval > 0 && lostInterval > 0) {
        // The share lost in 256ths: 2 of 10 packets give 512 / 10 = 51.
        fraction = static_cast<std::uint32_t>((lostInterval << 8) / expectedInterval) & 0xFF;
    }
    stats.reportBlock.lossWord = (fraction << 24) | (static_cast<std::uint32_t>(lost) & 0xFFFFFF);
    stats.reportBlock.extendedHighestSequence = extendedMax;
    stats.reportBlock.jitter = stats.jitter >> 4;
    // Both times come from middle32(), so the unsigned difference holds across a wrap.
    stats.reportBlock.dlsr = stats.srArrival != 0 ? middle32() - stats.srArrival : 0;

    out[0] = 0x81;  // version 2, one report block
    out[1] = 201;
    out[2] = 0;
    // Length in words less one: the report takes 32 bytes, or 8 words.
    out[3] = 7;
    write32(out + 4, stats.ownSSRC);
    write32(out + 8, stats.reportBlock.sourceSSRC);
    write32(out + 12, stats.reportBlock.lossWord);
    write32(out + 16, stats.reportBlock.extendedHighestSequence);
    write32(out + 20, stats.reportBlock.jitter);
    write32(out + 24, stats.reportBlock.lsr);
    write32(out + 28, stats.reportBlock.dlsr);

    const std::size_t itemBytes = (static_cast<std::size_t>(stats.ownCNAME.length) + 6) & ~static_cast<std::size_t>(3);
    // Without room for the SDES the report goes out alone, as its 32 bytes are already complete.
    if (static_cast<std::size_t>(*length) < kRTCPSdesAreaThreshold + itemBytes) {
        *length = 32;
        return 0;
    }
    std::uint8_t* sdes = out + 32;
    sdes[0] = 0x81;  // version 2, one chunk
    sdes[1] = 202;
    // Header and SSRC take 8 bytes; with an 8-byte item that is 4 words, written as 3.
    const std::size_t words = (8 + itemBytes) / 4 - 1;
    sdes[2] = static_cast<std::uint8_t>(words >> 8);
    sdes[3] = static_cast<std::uint8_t>(words);
    write32(sdes + 4, stats.ownSSRC);
    std::uint8_t* item = sdes + 8;
    // Zeroing first supplies the terminator and padding after the text.
    std::memset(item, 0, itemBytes);
    item[0] = stats.ownCNAME.type;
    item[1] = stats.ownCNAME.length;
    std::memcpy(item + 2, stats.ownCNAME.text, stats.ownCNAME.length);
    *length = static_cast<std::int32_t>(32 + 8 + itemBytes);
    return 0;
}

}  // namespace QNTR::Network::RTSP
