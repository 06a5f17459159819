/*
 * Builds the fixed RTP header in front of each payload and keeps the counters that link one packet
 * to the next. RTPRTCP_Init must set a session up before RTPRTCP_ComposeRTPHeader uses it, since a
 * new session is all zero. The session has no lock of its own, so calls on one session must not
 * overlap.
 */
#include "RTPRTCP.h"

#include <arpa/inet.h>

#include <cstring>
#include <new>

RTPSession* RTPRTCP_Create() {
    auto* session = new (std::nothrow) RTPSession;
    if (session != nullptr) {
        std::memset(session, 0, sizeof *session);
    }
    return session;
}

int RTPRTCP_Init(RTPSession* session, const RTPInitParams* params) {
    if (session == nullptr || params == nullptr) {
        return -1;
    }
    std::memset(session, 0, sizeof *session);
    session->payloadType = params->payloadType;
    session->clockRate = params->clockRate;
    session->timestamp = params->initialTimestamp;
    session->sequenceNumber = params->initialSequence;
    session->ssrc = params->ssrc;
    return 0;
}

int RTPRTCP_Free(RTPSession* session) {
    delete session;
    return 0;
}

std::uint32_t RTP_SetBits(std::uint32_t word, std::uint32_t value, int shift, int width) {
    // A width of 32 is handled apart because shifting a 32-bit value by 32 is undefined. Width 7
    // at shift 16 gives the mask 0x007F0000.
    const std::uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << shift;
    return (word & ~mask) | ((value << shift) & mask);
}

void RTCP_SwapWords(std::uint32_t* words, int first, int count) {
    for (int i = first; i < first + count; ++i) {
        words[i] = htonl(words[i]);
    }
}

void RTCP_NTPTime(std::uint64_t* pair, std::uint64_t seconds, std::uint64_t fraction) {
    pair[0] = seconds + RTPRTCP_NTP_OFFSET;
    pair[1] = fraction;
}

std::uint32_t RTP_AdvanceTimestamp(const RTPPacketDesc* description, RTPSession* session) {
    // With 160-byte payloads and an initial timestamp of 1000 the packets get 1000, 1160 and 1320.
    if (session->packetsSent != 0) {
        session->timestamp += session->previousSamples;
    }
    // One sampling instant per byte for G.711 (payload types 0 and 8), the only payloads sent.
    session->previousSamples = static_cast<std::uint32_t>(description->length);
    std::uint64_t handOut[2];
    RTCP_NTPTime(handOut, description->captureSeconds, description->captureFraction);
    session->lastSeconds = handOut[0];
    session->lastFraction = handOut[1];
    return session->timestamp;
}

int RTPRTCP_ComposeRTPHeader(RTPSession* session, RTPPacketDesc* description) {
    if (session == nullptr || description == nullptr || description->data == nullptr || description->length <= 0) {
        return -1;
    }
    std::uint32_t words[3] = {0, 0, 0};
    words[0] = RTP_SetBits(words[0], 2, 30, 2);
    words[0] = RTP_SetBits(words[0], description->marker, 23, 1);
    words[0] = RTP_SetBits(words[0], session->payloadType, 16, 7);
    words[0] = RTP_SetBits(words[0], session->sequenceNumber, 0, 16);
    // Must run before packetsSent is raised, which would make the first packet look like a later
    // one, and before length takes in the header, which would count as 12 samples.
    words[1] = RTP_AdvanceTimestamp(description, session);
    words[2] = session->ssrc;
    session->sequenceNumber = static_cast<std::uint16_t>(session->sequenceNumber + 1);
    ++session->packetsSent;
    RTCP_SwapWords(words, 0, 3);
    description->data -= RTPRTCP_HEADER_SIZE;
    std::memcpy(description->data, words, sizeof words);
    description->length += RTPRTCP_HEADER_SIZE;
    return 0;
}
