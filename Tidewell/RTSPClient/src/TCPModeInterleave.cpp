// The TCP mode's stream receive: the interleaved frames and in-band replies of the receive
// buffer, RTP to the media callback, RTCP to the statistics with a receiver report in return,
// the in-band keep-alive, and pausing and resuming the reads.
#include "TCPMode.h"

#include "ISocket.h"
#include "TidewellLog.h"

#include <cstring>
#include <utility>

namespace QNTR::Network::RTSP {

#define TCP_LOG(level, format, ...)                                                                         \
    TDWL_LOG((level), "TDWL2:RTSPClient: %s%s " format, option_->host.c_str(),                             \
             option_->requestPath.c_str() __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The CSeq of a reply header, -1 without a readable one.
std::int32_t replyCSeq(std::string_view header) {
    std::string_view value;
    if (!RTSPReply_HeaderValue(header, "CSeq", &value) || value.empty() || value.size() > 9) {
        return -1;
    }
    std::int32_t cseq = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') {
            return -1;
        }
        cseq = cseq * 10 + (c - '0');
    }
    return cseq;
}

}  // namespace

void TCPMode::HDGetHeader(std::intptr_t code, std::size_t count) {
    if (code != 0) {
        if (state_.load() == kTCPStateStopped) {
            return;  // the stop or failure that ended the session has been reported
        }
        if (code == kSocketClosedLocally) {
            fail(eRTSPEventStopped, kTCPStopReadAborted);
            TCP_LOG(QNTR::Log::kError, "HDGetHeader:socket operation abort");
            return;
        }
        fail(eRTSPEventStopped, stopRequested_.load() ? kTCPStopReadAfterStop : kTCPStopEnded);
        TCP_LOG(QNTR::Log::kError, "HDGetHeader: SCODE=%d", static_cast<int>(code));
        return;
    }
    if (state_.load() == kTCPStateStopped) {
        return;
    }
    if (!synchronised_ && count > 0) {
        const std::uint8_t first = receiveArea()[0];
        if (first != kInterleaveMagic && first != 'R') {
            fail(eRTSPEventStopped, kTCPStopStartWord);
            TCP_LOG(QNTR::Log::kError, "HDGetHeader: can't find RTP or RTSP start word");
            return;
        }
        synchronised_ = true;
    }
    bufferedLength_ += count;
    if (bufferedLength_ > kRTSPReceiveBufferSize) {
        bufferedLength_ = kRTSPReceiveBufferSize;  // a read never gets more room than that
    }
    rtcp_.stampTime();
    raiseEvent(eRTSPEventStreamData, 0, 0);

    std::size_t position = 0;
    InterleaveResult previous = InterleaveResult::NeedMore;
    while (state_.load() != kTCPStateStopped) {
        const InterleaveItem item =
            Interleave_Next(std::span<const std::uint8_t>(receiveArea() + position, bufferedLength_ - position));
        if (item.result == InterleaveResult::NeedMore) {
            break;
        }
        if (item.result == InterleaveResult::Invalid) {
            switch (item.error) {
            case InterleaveError::FrameTooLong:
                fail(eRTSPEventStopped, kTCPStopLength);
                TCP_LOG(QNTR::Log::kError, "HDGetHeader:packet length error ");
                break;
            case InterleaveError::ReplyTooLong:
                // A reply that cannot fit the buffer would never be completed.
                fail(eRTSPEventStopped, kTCPStopLength);
                TCP_LOG(QNTR::Log::kError, "HDGetHeader: rtsp response longer than the receive buffer");
                break;
            case InterleaveError::ReplyMalformed:
                fail(eRTSPEventStopped, kTCPStopReplyStatus);
                TCP_LOG(QNTR::Log::kError, "HDGetHeader: rtsp return code error ");
                break;
            default:
                if (previous == InterleaveResult::Frame) {
                    fail(eRTSPEventStopped, kTCPStopStartWord);
                    TCP_LOG(QNTR::Log::kError, "HDGetHeader:Can't find RTP or RTSP start word");
                } else if (previous == InterleaveResult::Reply) {
                    fail(eRTSPEventStopped, kTCPStopEnded);
                    TCP_LOG(QNTR::Log::kError, "HDGetHeader: can't find RTP or RTSP start word");
                } else {
                    fail(eRTSPEventStopped, kTCPStopUnknownStart);
                    TCP_LOG(QNTR::Log::kError, "HDGetHeader: can't find RTP or RTSP start word");
                }
                break;
            }
            return;
        }
        position += item.length;
        previous = item.result;
        const bool goOn = item.result == InterleaveResult::Frame ? parseAVPacket(item.channel, item.payload)
                                                                 : handleInbandReply(item);
        if (!goOn) {
            return;  // terminal: the buffer is not walked further and no read is armed
        }
    }
    if (state_.load() == kTCPStateStopped) {
        return;
    }
    // The unconsumed bytes move to the buffer's start, so a whole frame always fits behind them.
    const std::size_t rest = bufferedLength_ - position;
    if (position != 0 && rest != 0) {
        std::memmove(receiveArea(), receiveArea() + position, rest);
    }
    bufferedLength_ = rest;
    readPending_ = true;
    if (receiveEnabled_) {
        readPending_ = false;
        continueReading();
    }
}

void TCPMode::continueReading() {
    if (state_.load() == kTCPStateStopped) {
        return;
    }
    if (readDirect(&TCPMode::CallbackMgr, this, receiveArea() + bufferedLength_,
                   kRTSPReceiveBufferSize - bufferedLength_, 0) != 0) {
        fail(eRTSPEventStopped, kTCPStopEnded);
        TCP_LOG(QNTR::Log::kError, "HDGetHeader: read not started");
    }
}

bool TCPMode::parseAVPacket(std::uint8_t channel, std::span<const std::uint8_t> payload) {
    packetLength_ = static_cast<std::uint32_t>(payload.size());
    const std::array<std::uint8_t, 6>& ids = channelIds();
    struct Route {
        bool setUp;
        std::uint8_t id;
        bool rtp;
        t_RTCPStreamStats* stats;
        std::uint32_t medium;
        const char* name;
    };
    // RTP before RTCP, video, audio, metadata; only media that were set up have their ids.
    const Route routes[] = {
        {videoSetUp_, ids[0], true, &videoStats_, kRTSPMediumVideo, "video"},
        {audioSetUp_, ids[2], true, &audioStats_, kRTSPMediumAudio, "audio"},
        {metadataSetUp_, ids[4], true, &metadataStats_, kRTSPMediumMetadata, "meta"},
        {videoSetUp_, ids[1], false, &videoStats_, kRTSPMediumVideo, "video"},
        {audioSetUp_, ids[3], false, &audioStats_, kRTSPMediumAudio, "audio"},
        {metadataSetUp_, ids[5], false, &metadataStats_, kRTSPMediumMetadata, "meta"},
    };
    const Route* route = nullptr;
    for (const Route& r : routes) {
        if (r.setUp && r.id == channel) {
            route = &r;
            break;
        }
    }
    if (route == nullptr) {
        // Skipped: the stream itself is sound, so this is no stop to report.
        TCP_LOG(QNTR::Log::kError, "parseAVPacket:Can't find RTP or RTCP ID (channel %d)", static_cast<int>(channel));
        return true;
    }
    const auto length = static_cast<std::int32_t>(payload.size());
    if (route->rtp) {
        setPacket(payload.data(), length, length);
        if (mediaCallback_ != nullptr) {
            mediaCallback_(owner_, nullptr, &packet_, length, length);
        }
        rtcp_.updateReceiveStats(*route->stats, packet_);
    } else {
        const int result = rtcp_.parseCompound(*route->stats, payload);
        if (result == kRTCPBye) {
            TCP_LOG(QNTR::Log::kNotice, "parse BYE packet in %s RTCP. The connection will be disconnected.",
                    route->name);
            stopStreaming(4);
            return false;
        }
        if (result == kRTCPParsed) {
            raiseSenderReport(*route->stats, route->medium);
            if (state_.load() == kTCPStateStopped) {
                return false;
            }
            sendReceiverReport(*route->stats, channel);
        } else {
            TCP_LOG(QNTR::Log::kNotice, "parseAVPacket: malformed %s RTCP packet skipped", route->name);
        }
    }
    if (state_.load() == kTCPStateStopped) {
        return false;  // stopped from the callback or an event
    }
    if (keepAliveDue(wallClockMs())) {
        sendKeepAlive();
    }
    return state_.load() != kTCPStateStopped;
}

void TCPMode::sendReceiverReport(t_RTCPStreamStats& stats, std::uint8_t channel) {
    // The report goes after the 4-byte frame header, so it has the rest of the send area.
    reportLength_ = static_cast<std::int32_t>(kRTSPReportArea - kInterleaveHeaderSize);
    std::uint8_t* area = reportArea();
    rtcp_.composeReceiverReport(stats, area + kInterleaveHeaderSize, &reportLength_);
    if (reportLength_ <= 0 || static_cast<std::size_t>(reportLength_) > kRTSPReportArea - kInterleaveHeaderSize) {
        return;
    }
    const auto length = static_cast<std::size_t>(reportLength_);
    area[0] = kInterleaveMagic;
    area[1] = channel;
    area[2] = static_cast<std::uint8_t>(length >> 8);
    area[3] = static_cast<std::uint8_t>(length & 0xFF);
    write(std::string(reinterpret_cast<const char*>(area), length + kInterleaveHeaderSize));
}

void TCPMode::sendKeepAlive() {
    if (state_.load() != kTCPStateStreaming) {
        return;
    }
    sendRequest(composer().setParameter(), false);
    TDWL_LOG(QNTR::Log::kNotice, "TDWL2:RTSPClient(TCP): %s%s  Send Keep Alive! ", option_->host.c_str(),
             option_->requestPath.c_str());
}

bool TCPMode::handleInbandReply(const InterleaveItem& reply) {
    TCP_LOG(QNTR::Log::kInfo, "HDGetHeader: get RTSP response");
    const std::int32_t cseq = replyCSeq(reply.header);
    const bool ok = reply.status == 200;
    if (teardownSent_.load() && (cseq == teardownCSeq_ || cseq < 0)) {
        // The reply to TEARDOWN ends the session.
        const bool report = enterStopped();
        if (socket_ != nullptr) {
            socket_->close();
        }
        if (report) {
            failWith(eRTSPEventStopped, ok ? kTCPStopEnded : kTCPStopReplyStatus);
        }
        if (ok) {
            TCP_LOG(QNTR::Log::kNotice, "HDGetHeader: stop streaming OK");
        } else {
            TCP_LOG(QNTR::Log::kError, "HDGetHeader: rtsp return code error ");
        }
        return false;
    }
    if (playCSeq_ >= 0 && (cseq == playCSeq_ || cseq < 0)) {
        // The reply to the PLAY that starts the stream: without it there is no stream.
        playCSeq_ = -1;
        if (!ok) {
            fail(eRTSPEventStopped, kTCPStopReplyStatus);
            TCP_LOG(QNTR::Log::kError, "HDGetHeader: rtsp return code error ");
            return false;
        }
    } else if (!ok) {
        // A refused keep-alive or action leaves the stream as it was.
        TCP_LOG(QNTR::Log::kNotice, "HDGetHeader: rtsp return code %d for CSeq %d, streaming goes on", reply.status,
                static_cast<int>(cseq));
        return true;
    }
    raiseEvent(eRTSPEventActionAccepted, 0, 0);
    return state_.load() != kTCPStateStopped;
}

int TCPMode::PauseSocketReceive() {
    postGuarded([this] {
        receiveEnabled_ = false;
        TCP_LOG(QNTR::Log::kInfo, " HDPauseSocketReceive");
    });
    TCP_LOG(QNTR::Log::kInfo, " PauseSocketReceive");
    return 0;
}

int TCPMode::ResumeSocketReceive() {
    dispatchGuarded([this] {
        const bool armRead = !receiveEnabled_ && readPending_;
        receiveEnabled_ = true;
        if (armRead) {
            readPending_ = false;
            continueReading();
        }
        TCP_LOG(QNTR::Log::kInfo, " HDResumeSocketReceive");
    });
    TCP_LOG(QNTR::Log::kInfo, " ResumeSocketReceive");
    return 0;
}

}  // namespace QNTR::Network::RTSP
