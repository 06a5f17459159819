// What the session does on its own schedule rather than in answer to the peer: the Worker's tick,
// receiver reports at the RTCP interval (RFC 3550 section 6.2), the bound of the write queue, and
// the end of a session whose peer takes none of our bytes for the session time-out.
#include "BaseMode.h"

#include "TidewellLog.h"
#include "Worker.h"

#include <cctype>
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
    if (teardownStarted()) {
        // Nothing more is owed to a session being ended; it ends at its answer or at the bound.
        if (std::chrono::steady_clock::now() - teardownAt_ >= std::chrono::milliseconds(kRTSPTeardownAnswerWaitMs)) {
            MODE_LOG(QNTR::Log::kNotice, "TEARDOWN not answered within %u ms: the session ends here",
                     static_cast<unsigned>(kRTSPTeardownAnswerWaitMs));
            onTeardownUnanswered();
        }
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
    if (teardownStarted()) {
        return false;  // the session is being ended: a report would only follow its TEARDOWN
    }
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

namespace {

// Whether a "Public" value (a comma-separated list of methods) names the method.
bool listsMethod(std::string_view list, std::string_view method) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) {
            item.remove_prefix(1);
        }
        while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) {
            item.remove_suffix(1);
        }
        if (item == method) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::string BaseMode::composeKeepAlive() {
    if (keepAliveQuirk_) {
        keepAliveSent_ = KeepAliveMethod::SetParameter;
        return composer_.setParameter();
    }
    if (getParameterListed_ && !getParameterRefused_) {
        keepAliveSent_ = KeepAliveMethod::GetParameter;
        return composer_.getParameter();
    }
    keepAliveSent_ = KeepAliveMethod::Options;
    return composer_.options();
}

void BaseMode::takeKeepAliveReply(std::string_view reply) {
    const int status = readStatus(reply);
    const KeepAliveMethod sent = keepAliveSent_;
    if (status != 200) {
        ++keepAlivesRefused_;
        MODE_LOG(QNTR::Log::kNotice, "keep-alive: return code %d; streaming goes on", status);
        if (sent == KeepAliveMethod::GetParameter) {
            getParameterRefused_ = true;  // the next one asks with OPTIONS
        }
        return;
    }
    ++keepAlivesAnswered_;
    std::string_view methods;
    if (sent != KeepAliveMethod::Options || !RTSPReply_HeaderValue(reply, "Public", &methods) ||
        !listsMethod(methods, "GET_PARAMETER") || getParameterListed_ || getParameterRefused_) {
        return;
    }
    // A server may answer OPTIONS without looking at its session: the request that keeps a
    // session goes at once, and from now on.
    getParameterListed_ = true;
    MODE_LOG(QNTR::Log::kInfo, "keep-alive: the server lists GET_PARAMETER; keeping the session with it");
    sendKeepAliveNow();
}

void BaseMode::noteTeardownSent() {
    if (!teardownStarted()) {
        teardownAt_ = std::chrono::steady_clock::now();
    }
}

}  // namespace QNTR::Network::RTSP
