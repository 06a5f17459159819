// The TCP mode's stream receive: the reads of the interleaved stream into the receive buffer
// (walked by the base's interleaved receiver), the receiver reports and in-band keep-alive it
// writes back, and pausing and resuming the reads.
#include "TCPMode.h"

#include "ISocket.h"
#include "TidewellLog.h"

#include <cstring>
#include <utility>

namespace QNTR::Network::RTSP {

namespace {

// The stream's reads complete once this much waits: more than a lone access unit delimiter,
// sender report or keep-alive answer, less than any picture or audio packet of the codecs a
// camera sends. A picture whose pieces come apart (a delimiter, then the picture a moment
// later) so wakes the reader once instead of twice.
constexpr std::size_t kStreamReadLowWater = 64;
// What arrives below the mark waits at most this long after the read began: longer than the
// gap between pictures at 25 fps and more, and than the gap after two pictures that an encoder
// sends together (about 66 ms at 30 fps; a shorter bound fired ten times a second there and
// let the next delimiter wake the reader alone), and short enough for an answer that arrives
// with nothing behind it.
constexpr int kStreamReadMaxWaitMs = 100;

}  // namespace

void TCPMode::HDGetHeader(std::intptr_t code, std::size_t count) {
    if (code != 0) {
        if (stopped()) {
            return;  // the stop or failure that ended the session has been reported
        }
        if (code == kSocketClosedLocally) {
            stopWith(eRTSPEventStopped, kTCPStopReadAborted);
            MODE_LOG(QNTR::Log::kError, "stream: socket operation abort");
            return;
        }
        stopWith(eRTSPEventStopped, stopRequested_.load() ? kTCPStopReadAfterStop : kTCPStopEnded);
        MODE_LOG(QNTR::Log::kError, "stream: read failed at stream offset %zu: SCODE=%d",
                 streamOffset_ + bufferedLength_, static_cast<int>(code));
        return;
    }
    if (stopped()) {
        return;
    }
    if (!synchronised_ && count > 0) {
        const std::uint8_t first = receiveArea()[0];
        if (first != kInterleaveMagic && first != 'R') {
            stopWith(eRTSPEventStopped, kTCPStopStartWord);
            MODE_LOG(QNTR::Log::kError, "stream: no RTP or RTSP start word at stream offset %zu", streamOffset_);
            return;
        }
        synchronised_ = true;
    }
    bufferedLength_ += count;
    if (bufferedLength_ > kRTSPReceiveBufferSize) {
        bufferedLength_ = kRTSPReceiveBufferSize;  // a read never gets more room than that
    }
    const std::size_t position = walkInterleaved(receiveArea(), bufferedLength_);
    if (position == kStreamEnded) {
        return;  // terminal: no read is armed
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
    if (stopped()) {
        return;
    }
    if (socket_ != nullptr) {
        socket_->setReadBatching(kStreamReadLowWater, kStreamReadMaxWaitMs);
    }
    if (readDirect(&TCPMode::CallbackMgr, this, receiveArea() + bufferedLength_,
                   kRTSPReceiveBufferSize - bufferedLength_, 0) != 0) {
        stopWith(eRTSPEventStopped, kTCPStopEnded);
        MODE_LOG(QNTR::Log::kError, "stream: read not started");
    }
}

void TCPMode::sendInterleaved(const std::uint8_t* data, std::size_t length) {
    write(std::string(reinterpret_cast<const char*>(data), length));
}

void TCPMode::afterInterleavedFrame() {
    if (keepAliveDue(wallClockMs()) && state_.load() == kTCPStateStreaming && roomForOptional()) {
        // Its "200 OK" counts as an accepted action, like every reply the stream brings.
        sendDialogueRequest(composer().setParameter(), RTSPRequestKind::Action);
        MODE_LOG(QNTR::Log::kNotice, "Send Keep Alive!");
    }
}

void TCPMode::endFromStream(std::uint64_t event, std::int32_t stopCode) {
    if (enterStopped()) {
        if (socket_ != nullptr) {
            socket_->close();
        }
        failWith(event, stopCode);
    }
}

void TCPMode::playRefusedInStream(int /*status*/) { endFromStream(eRTSPEventStopped, kTCPStopReplyStatus); }

int TCPMode::PauseSocketReceive() {
    postGuarded([this] {
        receiveEnabled_ = false;
        MODE_LOG(QNTR::Log::kInfo, " HDPauseSocketReceive");
    });
    MODE_LOG(QNTR::Log::kInfo, " PauseSocketReceive");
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
        MODE_LOG(QNTR::Log::kInfo, " HDResumeSocketReceive");
    });
    MODE_LOG(QNTR::Log::kInfo, " ResumeSocketReceive");
    return 0;
}

}  // namespace QNTR::Network::RTSP
