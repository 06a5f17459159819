// The interleaved receiver shared by the TCP mode and the HTTP tunnel: the "$" frames and in-band
// replies of one byte stream (RFC 2326 section 10.12), RTP to the media callback, RTCP to the
// statistics with a receiver report in return (RFC 3550 section 6.4.2), replies to the requests
// they answer. Where the bytes come from and how a report leaves is the mode's.
#include "BaseMode.h"

#include "TidewellLog.h"

namespace QNTR::Network::RTSP {

std::size_t BaseMode::walkInterleaved(std::uint8_t* area, std::size_t fill) {
    rtcp_.stampTime();
    raiseEvent(eRTSPEventStreamData, 0, 0);
    std::size_t position = 0;
    InterleaveResult previous = InterleaveResult::NeedMore;
    while (!stopped()) {
        const InterleaveItem item = Interleave_Next(std::span<const std::uint8_t>(area + position, fill - position));
        if (item.result == InterleaveResult::NeedMore) {
            break;
        }
        if (item.result == InterleaveResult::Invalid) {
            std::int32_t code = table_.noStartFirst;
            const char* why = "no RTP or RTSP start word";
            switch (item.error) {
            case InterleaveError::FrameTooLong:
                code = table_.frameTooLong;
                why = "interleaved frame longer than the receive buffer";
                break;
            case InterleaveError::ReplyTooLong:
                // A reply that cannot fit the buffer would never be completed.
                code = table_.replyTooLong;
                why = "RTSP reply longer than the receive buffer";
                break;
            case InterleaveError::ReplyMalformed:
                code = table_.replyMalformed;
                why = "RTSP reply with a malformed Content-Length";
                break;
            default:
                code = previous == InterleaveResult::Frame   ? table_.noStartAfterFrame
                       : previous == InterleaveResult::Reply ? table_.noStartAfterReply
                                                             : table_.noStartFirst;
                break;
            }
            // Logged before the end is reported: the owner may tear the session down from it.
            MODE_LOG(QNTR::Log::kError, "stream: %s at stream offset %zu (the item starts at %zu)", why,
                     streamOffset_ + position + item.errorOffset, streamOffset_ + position);
            lastFailureOffset_ = streamOffset_ + position + item.errorOffset;
            endFromStream(eRTSPEventStopped, code);
            return kStreamEnded;
        }
        position += item.length;
        previous = item.result;
        const bool goOn =
            item.result == InterleaveResult::Frame ? routeFrame(item.channel, item.payload) : takeInbandReply(item);
        if (!goOn) {
            return kStreamEnded;  // terminal: the buffer is not walked further
        }
    }
    if (stopped()) {
        return kStreamEnded;
    }
    streamOffset_ += position;
    return position;
}

bool BaseMode::routeFrame(std::uint8_t channel, std::span<const std::uint8_t> payload) {
    struct Route {
        std::uint32_t medium;
        bool rtp;
        t_RTCPStreamStats* stats;
        const char* name;
    };
    // RTP before RTCP, video, audio, metadata; only media that were set up have their ids.
    static constexpr std::size_t kRtpIndex[] = {0, 2, 4, 1, 3, 5};
    const Route routes[] = {
        {kRTSPMediumVideo, true, &videoStats_, "video"},      {kRTSPMediumAudio, true, &audioStats_, "audio"},
        {kRTSPMediumMetadata, true, &metadataStats_, "meta"}, {kRTSPMediumVideo, false, &videoStats_, "video"},
        {kRTSPMediumAudio, false, &audioStats_, "audio"},     {kRTSPMediumMetadata, false, &metadataStats_, "meta"},
    };
    const Route* route = nullptr;
    for (std::size_t i = 0; i < 6; ++i) {
        if (mediumSetUp_[routes[i].medium - 1] && channelIds_[kRtpIndex[i]] == channel) {
            route = &routes[i];
            break;
        }
    }
    if (route == nullptr) {
        // Skipped: the stream itself is sound, so this is no stop to report.
        MODE_LOG(QNTR::Log::kError, "stream: frame of channel %d set up for no medium skipped",
                 static_cast<int>(channel));
        return true;
    }
    const auto length = static_cast<std::int32_t>(payload.size());
    if (route->rtp) {
        setPacket(payload.data(), length, length, route->medium);
        noteRtpSource(*route->stats);
        if (mediaCallback_ != nullptr) {
            mediaCallback_(owner_, nullptr, &packet_, length, length);
        }
        rtcp_.updateReceiveStats(*route->stats, packet_);
    } else {
        const int result = rtcp_.parseCompound(*route->stats, payload);
        if (result == kRTCPBye) {
            MODE_LOG(QNTR::Log::kNotice, "parse BYE packet in %s RTCP. The connection will be disconnected.",
                     route->name);
            stopStreaming(4);
            return false;
        }
        if (result == kRTCPParsed) {
            raiseSenderReport(*route->stats, route->medium);
            if (stopped()) {
                return false;
            }
            // At most one report per interval, however many sender reports arrive.
            if (reportDue(route->medium)) {
                sendReportFor(route->medium);
            }
        } else {
            MODE_LOG(QNTR::Log::kNotice, "stream: malformed %s RTCP packet skipped", route->name);
        }
    }
    if (stopped()) {
        return false;  // stopped from the callback or an event
    }
    afterInterleavedFrame();
    return !stopped();
}

void BaseMode::sendInterleavedReport(std::uint32_t medium) {
    if (!roomForOptional()) {
        return;
    }
    t_RTCPStreamStats& stats = statsOf(medium);
    const std::uint8_t channel = channelIds_[2 * (medium - 1) + 1];
    // The report goes after the 4-byte frame header, so it has the rest of the send area.
    std::int32_t reportLength = static_cast<std::int32_t>(kRTSPReportArea - kInterleaveHeaderSize);
    std::uint8_t* area = reportArea();
    rtcp_.composeReceiverReport(stats, area + kInterleaveHeaderSize, &reportLength);
    if (reportLength <= 0 || static_cast<std::size_t>(reportLength) > kRTSPReportArea - kInterleaveHeaderSize) {
        return;
    }
    const auto length = static_cast<std::size_t>(reportLength);
    area[0] = kInterleaveMagic;
    area[1] = channel;
    area[2] = static_cast<std::uint8_t>(length >> 8);
    area[3] = static_cast<std::uint8_t>(length & 0xFF);
    ++reportsSent_;
    sendInterleaved(area, length + kInterleaveHeaderSize);
}

bool BaseMode::takeInbandReply(const InterleaveItem& reply) {
    RTSPRequestKind kind = RTSPRequestKind::Action;
    // A reply that answers no request we know of is taken as an action's.
    matchReply(reply.header, &kind);
    const bool ok = reply.status == 200;
    switch (kind) {
    case RTSPRequestKind::Teardown:
        // The reply to TEARDOWN ends the session.
        endFromStream(eRTSPEventStopped, ok ? table_.teardownAnswered : table_.teardownRefused);
        MODE_LOG(ok ? QNTR::Log::kNotice : QNTR::Log::kError, "stream: TEARDOWN answered with status %d", reply.status);
        return false;
    case RTSPRequestKind::Play:
        // The reply to the PLAY that starts the stream: without it there is no stream.
        if (!ok) {
            MODE_LOG(QNTR::Log::kError, "stream: PLAY refused with status %d at stream offset %zu", reply.status,
                     streamOffset_);
            playRefusedInStream(reply.status);
            return false;
        }
        raiseEvent(eRTSPEventActionAccepted, 0, 0);
        break;
    default:
        takeActionReply(kind, reply.status);
        break;
    }
    return !stopped();
}

}  // namespace QNTR::Network::RTSP
