// What the session does on its own schedule rather than in answer to the peer: the Worker's tick,
// receiver reports at the RTCP interval (RFC 3550 section 6.2), the bound of the write queue, and
// the end of a session whose peer takes none of our bytes for the session time-out.
#include "BaseMode.h"

#include "TidewellLog.h"
#include "Worker.h"

#include <charconv>

namespace QNTR::Network::RTSP {

bool BaseMode::roomForOptional() {
    if (queuedBytes() < kRTSPWriteQueueLimit) {
        return true;
    }
    // Logged at the first drop and then at every thousandth, not at every one of a flood.
    if (writesDropped_++ % 1000 == 0) {
        MODE_LOG(QNTR::Log::kNotice, "write queue full (%zu bytes): report or keep-alive dropped", queuedBytes());
    }
    return false;
}

bool BaseMode::writeIfRoom(std::string bytes) {
    if (!roomForOptional()) {
        return false;
    }
    write(std::move(bytes));
    return true;
}

void BaseMode::startTick() {
    if (option_ == nullptr || option_->worker == nullptr || tickSlot_ >= 0) {
        return;
    }
    auto tick = guarded([this] { onTick(); });
    if (option_->worker->registerTimer([tick]() mutable { tick(); }, &tickSlot_) != 1) {
        tickSlot_ = -1;
        MODE_LOG(QNTR::Log::kError, "tick: no timer slot left; no keep-alive or report on schedule");
    }
}

void BaseMode::stopTick() {
    if (tickSlot_ >= 0 && option_ != nullptr && option_->worker != nullptr) {
        option_->worker->unregisterTimer(tickSlot_);
    }
    tickSlot_ = -1;
}

std::uint32_t BaseMode::sessionTimeoutMs() const {
    std::uint32_t seconds = 0;
    const char* begin = sessionTimeout_.data();
    const char* end = begin + sessionTimeout_.size();
    const auto [last, error] = std::from_chars(begin, end, seconds);
    if (error != std::errc() || last == begin || seconds == 0 || seconds > 86400) {
        return kRTSPDefaultSessionTimeoutMs;
    }
    return seconds * 1000;
}

void BaseMode::onTick() {
    if (stopped()) {
        return;
    }
    const auto waited = std::chrono::steady_clock::now() - progressAt_;
    if (queuedBytes() > 0 && waited >= std::chrono::milliseconds(sessionTimeoutMs())) {
        onWriteStalled();
        return;
    }
    sendDueReports();
}

void BaseMode::onWriteStalled() {
    if (!enterStopped()) {
        return;
    }
    MODE_LOG(QNTR::Log::kError, "the peer took none of %zu queued bytes for %u ms: the session ends", queuedBytes(),
             static_cast<unsigned>(sessionTimeoutMs()));
    if (socket_ != nullptr) {
        socket_->close();
    }
    failWith(eRTSPEventStopped, kRTSPStopWriteFailed);
}

bool BaseMode::reportDue(std::uint32_t medium) {
    const auto now = std::chrono::steady_clock::now();
    auto& last = lastReport_[medium - 1];
    if (last != std::chrono::steady_clock::time_point{} &&
        now - last < std::chrono::milliseconds(kRTSPReportIntervalMs)) {
        return false;
    }
    last = now;
    return true;
}

void BaseMode::sendDueReports() {
    for (std::uint32_t medium = kRTSPMediumVideo; medium <= kRTSPMediumMetadata && !stopped(); ++medium) {
        // Only media that were set up and brought RTP have anything to report on.
        if (mediumSetUp_[medium - 1] && statsOf(medium).received != 0 && reportDue(medium)) {
            sendReportFor(medium);
        }
    }
}

void BaseMode::noteRtpSource(t_RTCPStreamStats& stats) const {
    if (stats.reportBlock.sourceSSRC != 0 || packet_.headerState == e_RTPHeaderState::NotDecoded) {
        return;
    }
    stats.reportBlock.sourceSSRC = rtpHeader_.ssrc;
}

}  // namespace QNTR::Network::RTSP
