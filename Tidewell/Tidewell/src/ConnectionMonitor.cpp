// The monitor's rules for one connection, run in this order on every pass of the instance's
// monitor: queue overflow, the device probe's failure, the streaming time-out, the streamer's
// stop, a pending user disconnect, the connecting time-out and the restart action. Each rule is
// one function; a rule that ends the pass returns true. monitorDueIn tells the monitor when the
// next of them can fire, so that it sleeps until then.
#include "Connection.h"

#include <algorithm>

#include "ConnectionDetail.h"
#include "RTSPStopCodes.h"
#include "TidewellImp.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {

constexpr std::uint32_t transportBit(std::int32_t transport) {
    return transport >= kTidewellTransportHTTPTunnel && transport <= kTidewellTransportMulticast
               ? 1u << static_cast<std::uint32_t>(transport)
               : 0u;
}

// After a failed connect or a connecting time-out: down the order multicast, UDP, TCP, HTTP
// tunnel (each one number below the last), passing over what this connect has tried already (a
// refusal may have moved it up the order). -1 when nothing is left.
std::int32_t nextAfterFailure(std::int32_t current, std::uint32_t tried) {
    if (current < kTidewellTransportTCP || current > kTidewellTransportMulticast) {
        // Past the tunnel nothing is left; a transport outside the order goes to the tunnel.
        const bool tunnelLeft =
            current != kTidewellTransportHTTPTunnel && (tried & transportBit(kTidewellTransportHTTPTunnel)) == 0;
        return tunnelLeft ? kTidewellTransportHTTPTunnel : -1;
    }
    for (std::int32_t next = current - 1; next >= kTidewellTransportHTTPTunnel; --next) {
        if ((tried & transportBit(next)) == 0) {
            return next;
        }
    }
    return -1;
}

// After the device refused a transport. Unicast UDP first: it asks the server for nothing that
// interleaving asked for, and it is what servers that refuse interleaving serve. Then TCP and
// the tunnel (after a refused UDP or multicast). Multicast last: it needs a group the network
// carries, and a server that refused both unicast transports may serve only that.
constexpr std::int32_t kOrderAfterRefusal[] = {kTidewellTransportUDP, kTidewellTransportTCP,
                                               kTidewellTransportHTTPTunnel, kTidewellTransportMulticast};

std::int32_t nextAfterRefusal(std::uint32_t tried) {
    for (const std::int32_t next : kOrderAfterRefusal) {
        if ((tried & transportBit(next)) == 0) {
            return next;
        }
    }
    return -1;
}

// Milliseconds from now until Clock::expired(now, mark, limit) turns true (0: it is already).
// The mark is taken as expired() takes it, wrap included.
std::uint32_t untilExpiry(Clock::Millis now, Clock::Millis mark, Clock::Millis limit) {
    if (Clock::expired(now, mark, limit)) {
        return 0;
    }
    return limit - static_cast<Clock::Millis>(now - mark) + 1;
}

Clock::Millis nonZero(Clock::Millis now) { return now != 0 ? now : 1; }

}  // namespace

void Connection::wakeMonitor() {
    if (owner_ != nullptr) {
        owner_->wakeMonitor();
    }
}

void Connection::monitor() {
    {
        const Clock::Millis now = Clock::nowMs();
        if (aliveMark_ == 0) {
            aliveMark_ = nonZero(now);
        } else if (Clock::expired(now, aliveMark_, kAliveIntervalMs)) {
            aliveMark_ = nonZero(now);
            const Names n = names();
            TDWL_LOG(Log::kNotice, "TDWL2: Connection is alive. %s%s, this=%p", n.host.c_str(), n.stream.c_str(),
                     static_cast<void*>(this));
        }
    }
    if (guard_.load() == kGuardDeleting) {
        return;
    }
    // Statuses that met a busy guard and found nobody to deliver them.
    flushStatuses();
    if (monitorQueueOverflow()) {
        return;
    }
    pauseAfterStep();
    drainQueue();

    const Clock::Millis now = Clock::nowMs();
    if (monitorProbeError(now) || monitorStreamingTimeOut(now) || monitorStreamerStop(now) || monitorUserDisconnect() ||
        monitorConnectingTimeOut(now)) {
        return;
    }
    monitorRestartAction();
}

std::uint32_t Connection::monitorDueIn(Clock::Millis now) {
    constexpr std::uint32_t kNothing = UINT32_MAX;
    if (guard_.load() == kGuardDeleting) {
        return kNothing;  // the dead list's pass frees it
    }
    // Frames wait for a busy application, or a resume or a step waits for the queue: the queue is
    // offered again every period, as long as that lasts.
    if (queueMode_.load() != 0 || resumePending_.load() != 0 || stepPending_.load() != 0) {
        return TidewellImp::kMonitorPeriodMs;
    }
    {
        // Statuses that found the guard free but nobody to deliver them.
        std::lock_guard<std::mutex> lock(statusQueueLock_);
        if (!statusQueue_.empty() && guard_.load() == kGuardIdle) {
            return 0;
        }
    }
    std::uint32_t due = aliveMark_ == 0 ? 0 : untilExpiry(now, aliveMark_, kAliveIntervalMs);
    const Clock::Millis probeMark = probeErrorMark_.load();
    if (probeMark != 0) {
        due = std::min(due, untilExpiry(now, probeMark, kStopReportDelayMs));
    }
    const Clock::Millis lastMedia = lastMediaTime_.load();
    if (lastMedia != 0 && owner_ != nullptr) {
        due = std::min(due, untilExpiry(now, lastMedia, owner_->streamingTimeout()));
    }
    {
        OSMutex_Lock(stateLock_);
        OSMutexGuard_Release unlock(stateLock_);
        if (stopReceived_) {
            due = std::min(due, untilExpiry(now, stopMark_, kStopReportDelayMs));
        }
        switch (restartAction_) {
        case kRestartNone:
        case 2:
        case kRestartStopWhilePending:
        case 4:
            break;
        default:
            due = 0;  // reconnect, close, or a value the rule logs
            break;
        }
        if (userDisconnectPending_) {
            due = 0;
        }
    }
    const Clock::Millis connectStart = connectStartTime_.load();
    if (connectStart != 0 && owner_ != nullptr && status() == kStatusConnecting) {
        due = std::min(due, untilExpiry(now, connectStart, owner_->connectingTimeout()));
    }
    return due;
}

bool Connection::monitorQueueOverflow() {
    std::size_t media = 0;
    std::size_t placeholders = 0;
    {
        OSMutex_Lock(queueLock_);
        media = mediaCount_;
        placeholders = placeholderCount_;
        OSMutex_Unlock(queueLock_);
    }
    if (media <= kMaxQueuedMedia && placeholders <= kMaxQueuedPlaceholders) {
        return false;
    }
    const Names n = names();
    TDWL_LOG(Log::kError, "TDWL2: eOnStop, Queue size unusually. size=%d, %s-%s, this=%p",
             static_cast<int>(queuedFrames()), n.host.c_str(), n.stream.c_str(), static_cast<void*>(this));
    withStreamer([](IStreamer& streamer) { return streamer.disconnect(kStreamerDisconnectQueueOverflow); });
    dropQueue();
    reportStop(kTidewellStopQueueOverflow);
    return true;
}

// The mark is taken, so the rule fires once per failure.
bool Connection::monitorProbeError(Clock::Millis now) {
    Clock::Millis probeMark = probeErrorMark_.load();
    if (probeMark == 0 || !Clock::expired(now, probeMark, kStopReportDelayMs)) {
        return false;
    }
    probeErrorMark_.store(0);
    TDWL_LOG(Log::kEvent, "TDWL2: eOnStop, Get CGI error: %s, this=%p",
             option_ != nullptr ? option_->host().c_str() : "", static_cast<void*>(this));
    dropQueue();
    {
        StateLock lock(this);
        restartAction_ = kRestartNone;
    }
    reportStop(kTidewellStopProbeFailed);
    return true;
}

// A paused stream sends nothing: its silence clears the mark without ending it.
bool Connection::monitorStreamingTimeOut(Clock::Millis now) {
    Clock::Millis lastMedia = lastMediaTime_.load();
    if (lastMedia == 0 || owner_ == nullptr || !Clock::expired(now, lastMedia, owner_->streamingTimeout())) {
        return false;
    }
    lastMediaTime_.store(0);
    if (paused_.load() != 0) {
        return false;
    }
    const Names n = names();
    TDWL_LOG(Log::kEvent, "TDWL2: eOnStop, StreamingTimeOut: %s-%s, this=%p", n.host.c_str(), n.stream.c_str(),
             static_cast<void*>(this));
    withStreamer([](IStreamer& streamer) { return streamer.disconnect(kStreamerDisconnectTimeOut); });
    dropQueue();
    onStatusCallback(kTidewellStatusTimeOut, 0, 0);
    reportStop(kTidewellStopStreamingTimeOut);
    return true;
}

// The streamer's stop is reported once it is kStopReportDelayMs old.
bool Connection::monitorStreamerStop(Clock::Millis now) {
    std::uint32_t stopValue = 0;
    {
        StateLock lock(this);
        if (!stopReceived_ || !Clock::expired(now, stopMark_, kStopReportDelayMs)) {
            return false;
        }
        stopReceived_ = false;
        stopMark_ = 0;
        stopValue = stopValue_;
    }
    const Names n = names();
    TDWL_LOG(Log::kEvent, "TDWL2: eOnStop, StreamerSentStop: %s-%s, this=%p", n.host.c_str(), n.stream.c_str(),
             static_cast<void*>(this));
    if (stopValue == 108 || stopValue == 109 || stopValue == 110) {
        drainQueue();
    }
    // What the application did not take before the stop is not delivered after it.
    dropQueue();
    reportStop(kTidewellStopStreamerStopped);
    return true;
}

// The streamer is told to disconnect; its stop then ends the attempt.
bool Connection::monitorUserDisconnect() {
    bool userDisconnect = false;
    {
        StateLock lock(this);
        userDisconnect = userDisconnectPending_;
        userDisconnectPending_ = false;
    }
    if (!userDisconnect) {
        return false;
    }
    const int reason = isServerType() ? kStreamerDisconnectUserServer : kStreamerDisconnectUser;
    const Names n = names();
    withStreamer([&](IStreamer& streamer) {
        const int code = streamer.disconnect(reason);
        TDWL_LOG(Log::kNotice, "TDWL2: Streamer disconnect, conn: %s-%s, SCODE=%d, this=%p", n.host.c_str(),
                 n.stream.c_str(), code, static_cast<void*>(this));
        return code;
    });
    dropQueue();
    return true;
}

// With a streamer, the next transport is tried (the restart action goes on in this same pass);
// without one, or when the option cannot be translated again, the attempt ends.
bool Connection::monitorConnectingTimeOut(Clock::Millis now) {
    Clock::Millis connectStart = connectStartTime_.load();
    if (status() != kStatusConnecting || connectStart == 0 || owner_ == nullptr ||
        !Clock::expired(now, connectStart, owner_->connectingTimeout())) {
        return false;
    }
    connectStartTime_.store(0);
    const Names n = names();
    TDWL_LOG(Log::kEvent, "TDWL2: ConnectingTimeOut: %s-%s", n.host.c_str(), n.stream.c_str());
    if (streamer_.load() != nullptr) {
        withStreamer([](IStreamer& streamer) { return streamer.disconnect(kStreamerDisconnectTimeOut); });
        int translated = 0;
        {
            StateLock lock(this);
            translated = option_->translate();
        }
        option_->cancelRequest();
        if (translated == 0) {
            onProtocolChanged(false);
            return false;
        }
        TDWL_LOG(Log::kNotice, "TDWL2: eOnStop, ConnectingTimeOut option translate fail: %s-%s", n.host.c_str(),
                 n.stream.c_str());
        endConnectingAttempt(kTidewellStopTranslateFailed);
        return true;
    }
    TDWL_LOG(Log::kNotice, "TDWL2: eOnStop, ConnectingTimeOut Streamer == NULL: %s/%s", n.host.c_str(),
             n.stream.c_str());
    endConnectingAttempt(kTidewellStopConnectingNoStreamer);
    return true;
}

void Connection::endConnectingAttempt(std::uint32_t reason) {
    dropQueue();
    {
        StateLock lock(this);
        restartAction_ = kRestartNone;
    }
    onStatusCallback(kTidewellStatusTimeOut, 0, 0);
    reportStop(reason);
}

void Connection::monitorRestartAction() {
    int action = kRestartNone;
    bool disconnectPending = false;
    {
        StateLock lock(this);
        action = restartAction_;
        disconnectPending = userDisconnectPending_ || !running_.load();
    }
    switch (action) {
    case kRestartNone:
    case 2:
    case kRestartStopWhilePending:
    case 4:
        return;
    case kRestartReconnect:
        restartReconnect(disconnectPending);
        return;
    case kRestartClose: {
        {
            StateLock lock(this);
            restartAction_ = kRestartNone;
        }
        const Names n = names();
        TDWL_LOG(Log::kNotice, "TDWL2: eOnStop, eConnRestart_Close: %s-%s, this=%p", n.host.c_str(), n.stream.c_str(),
                 static_cast<void*>(this));
        dropQueue();
        reportStop(kTidewellStopClose);
        return;
    }
    default:
        TDWL_LOG(Log::kError, "TDWL2::Connection monitor error type");
        return;
    }
}

// The stream starts again on the transport the protocol change chose, unless the user
// disconnected (running is clear) while the reconnect was pending: the attempt ends then.
void Connection::restartReconnect(bool disconnectPending) {
    const Names n = names();
    const int current = status();
    if (current != kStatusConnecting) {
        TDWL_LOG(Log::kError, "TDWL2: protocol rolling, but status is not connecting: %s-%s, status =%d, this=%p",
                 n.host.c_str(), n.stream.c_str(), current, static_cast<void*>(this));
    }
    dropQueue();
    if (disconnectPending) {
        TDWL_LOG(Log::kNotice, "TDWL2: eOnStop, eConnRestart_reconnect UserDisconnect: %s-%s", n.host.c_str(),
                 n.stream.c_str());
        reportStop(kTidewellStopUserDisconnect);
        return;
    }
    TDWL_LOG(Log::kNotice, "TDWL2: protocol rolling: %s-%s, this=%p", n.host.c_str(), n.stream.c_str(),
             static_cast<void*>(this));
    Detached old = detachStreamer();
    destroyDetached(old);
    resetForAttempt();
    // The replaced streamer is gone, so whatever arrives from here on is the new attempt's: the
    // pending reconnect ends before the new streamer starts, in the same hold of the state lock.
    // A stop the new streamer sends at once (a SETUP refused before connect() returned, on this
    // thread or on the worker) is then this attempt's stop, not a late stop of the old one.
    Detached trash;
    int started = 0;
    {
        StateLock lock(this);
        restartAction_ = kRestartNone;
        started = startToConnectLocked(trash);
    }
    destroyDetached(trash);
    if (started == 0) {
        return;
    }
    TDWL_LOG(Log::kNotice, "TDWL2: eOnStop, eConnRestart_reconnect startToConnect fail: %s-%s", n.host.c_str(),
             n.stream.c_str());
    reportStop(kTidewellStopReconnectFailed);
}

void Connection::onProtocolChanged(bool fromStreamer) {
    if (fromStreamer && stopping_.load() != 0) {
        return;
    }
    if (option_ == nullptr) {
        return;
    }
    const std::int32_t current = option_->transport();
    const std::uint32_t tried = triedTransports_.fetch_or(transportBit(current)) | transportBit(current);
    proposeTransport(current, nextAfterFailure(current, tried), /*answerDecides=*/true);
}

bool Connection::onTransportRefused(std::uint32_t stopValue) {
    if (stopping_.load() != 0 || option_ == nullptr) {
        return false;
    }
    {
        StateLock lock(this);
        if (restartAction_ == kRestartReconnect || restartAction_ == 2) {
            return false;
        }
        // Should nothing be left, the stop says why.
        if (!stopReceived_) {
            stopValue_ = stopValue;
        }
    }
    const std::int32_t current = option_->transport();
    std::uint32_t refused = transportBit(current);
    // A refused tunnel says nothing of RTSP over TCP; a refused interleaving does.
    const bool tunnelItself = stopValue == static_cast<std::uint32_t>(Network::RTSP::kRTSPStopTunnelRefused);
    if (!tunnelItself && (current == kTidewellTransportTCP || current == kTidewellTransportHTTPTunnel)) {
        // The tunnel carries the same interleaved transport as TCP: refused over one, refused
        // over the other.
        refused |= transportBit(kTidewellTransportTCP) | transportBit(kTidewellTransportHTTPTunnel);
    }
    const std::uint32_t tried = triedTransports_.fetch_or(refused) | refused;
    const std::int32_t proposal = nextAfterRefusal(tried);
    const Names n = names();
    TDWL_LOG(Log::kEvent, "TDWL2: transport %d refused by the device, next %d: %s-%s, this=%p",
             static_cast<int>(current), static_cast<int>(proposal), n.host.c_str(), n.stream.c_str(),
             static_cast<void*>(this));
    // The device has said it cannot serve this transport: waiting on it is no choice the
    // application could prefer, so the next one is taken whatever the answer to status 5, which
    // only tells the application of the change. (An application that declines every change
    // after a connect time-out would otherwise never play from such a device.)
    proposeTransport(current, proposal, /*answerDecides=*/false);
    return true;
}

void Connection::proposeTransport(std::int32_t current, std::int32_t proposal, bool answerDecides) {
    int action = kRestartClose;
    if (proposal >= 0) {
        const std::intptr_t answer =
            onStatusCallback(kTidewellStatusChangeTransport, static_cast<std::uintptr_t>(current),
                             static_cast<std::uintptr_t>(proposal));
        if (answer == 0 || !answerDecides) {
            option_->setTransport(proposal);
            action = kRestartReconnect;
        }
    }
    {
        StateLock lock(this);
        restartAction_ = action;
    }
    wakeMonitor();
}

bool Connection::isTransportRefusal(std::uintptr_t stopValue) const {
    // Stop values are the streamer's own: only the RTSP streamer's means a refused transport.
    return streamType_.load() == eStreamer_QNTRRTSP &&
           (stopValue == static_cast<std::uintptr_t>(Network::RTSP::kRTSPStopTransportRefused) ||
            stopValue == static_cast<std::uintptr_t>(Network::RTSP::kRTSPStopTunnelRefused));
}

}  // namespace QNTR
