// The connection's status delivery: status codes queued in order for the application, copies of
// what their values point at, delivery under the one-callback guard, the answers of statuses 5
// and 13, and the one status 11 that ends a connect attempt.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "Connection.h"
#include "ConnectionDetail.h"
#include "RTSPClientOption.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {

// Bounds of the payloads copied into a queued status.
constexpr std::size_t kMaxCopiedText = 65536;
constexpr std::size_t kMaxCopiedBlob = 16u * 1024u * 1024u;

// How long a thread that needs the application's answer (status 5 and 13) waits for a callback
// running on another thread: 99 steps of 16 ms, as long as the delivery guard was ever waited for.
constexpr int kResultWaitSteps = 99;
constexpr auto kResultWaitStep = std::chrono::milliseconds(16);

// The public record of status 28 is the RTSP client's record, word for word.
static_assert(sizeof(TTidewellH264Config) == sizeof(Network::RTSP::t_RTSPH264Config));
static_assert(offsetof(TTidewellH264Config, ppsLength) == offsetof(Network::RTSP::t_RTSPH264Config, ppsLength));

// Copies `length` bytes the sender owns into the entry, plus a terminating NUL (texts stay
// terminated; value 2 keeps the length). A length above the bound is cut to it, and value 2 says
// so: the application never reads past what the connection owns.
void copyCounted(std::vector<std::uint8_t>& payload, std::uintptr_t& value2, const std::uint8_t* source,
                 std::size_t length) {
    length = std::min(length, kMaxCopiedBlob);
    payload.assign(source, source + length);
    payload.push_back(0);
    value2 = length;
}

// Status 28 points at a record of two (pointer, length) pairs, all of it on the sender's stack:
// the record and both parameter sets are copied, and the copied record points into the copy. A
// set longer than the bound, or without bytes, is handed on as empty.
void copyH264Config(std::vector<std::uint8_t>& payload, const std::uint8_t* source) {
    TTidewellH264Config config{};
    std::memcpy(&config, source, sizeof(config));
    const auto usable = [](std::uint64_t address, std::uint64_t length) {
        return address != 0 && length != 0 && length <= kMaxCopiedBlob;
    };
    const std::size_t spsLength = usable(config.sps, config.spsLength) ? config.spsLength : 0;
    const std::size_t ppsLength = usable(config.pps, config.ppsLength) ? config.ppsLength : 0;
    payload.assign(sizeof(config) + spsLength + ppsLength, 0);
    std::uint8_t* const sps = payload.data() + sizeof(config);
    std::uint8_t* const pps = sps + spsLength;
    if (spsLength != 0) {
        std::memcpy(sps, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(config.sps)), spsLength);
    }
    if (ppsLength != 0) {
        std::memcpy(pps, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(config.pps)), ppsLength);
    }
    config.sps = spsLength != 0 ? reinterpret_cast<std::uintptr_t>(sps) : 0;
    config.spsLength = spsLength;
    config.pps = ppsLength != 0 ? reinterpret_cast<std::uintptr_t>(pps) : 0;
    config.ppsLength = ppsLength;
    std::memcpy(payload.data(), &config, sizeof(config));
}

}  // namespace

// One status code waiting for the application.
struct Connection::StatusEntry {
    std::uint32_t code = 0;
    std::uintptr_t value1 = 0;
    std::uintptr_t value2 = 0;
    // A copy of what value 1 points at, when it points at memory of the raiser.
    std::vector<std::uint8_t> payload;
    bool hasPayload = false;
    bool wantsResult = false;
    bool done = false;  // status queue lock
    std::intptr_t result = 0;
};

// ---- Status delivery -----------------------------------------------------------------------

bool Connection::tryTakeGuard() {
    int expected = kGuardIdle;
    if (!guard_.compare_exchange_strong(expected, kGuardBusy)) {
        return false;
    }
    guardHolder_.store(std::this_thread::get_id());
    return true;
}

void Connection::releaseGuard() {
    guardHolder_.store(std::thread::id());
    int expected = kGuardBusy;
    guard_.compare_exchange_strong(expected, kGuardIdle);
    // Statuses that arrived while the guard was taken go out now, in order.
    flushStatuses();
}

// Every value 1 that points at memory of the raiser (often its stack) is copied here, whatever
// value 2 says: the entry may be delivered after the raiser has returned (behind a busy
// callback), so the application only ever sees memory the connection owns until its callback
// returns.
std::shared_ptr<Connection::StatusEntry> Connection::makeStatusEntry(std::uint32_t code, std::uintptr_t value1,
                                                                     std::uintptr_t value2) {
    auto entry = std::make_shared<StatusEntry>();
    entry->code = code;
    entry->value1 = value1;
    entry->value2 = value2;
    entry->wantsResult = code == kTidewellStatusChangeTransport || code == kTidewellStatusMediaTypeChanged;
    const auto* source = reinterpret_cast<const std::uint8_t*>(value1);
    if (source == nullptr) {
        return entry;
    }
    switch (code) {
    case kTidewellStatusConnected:
        entry->payload.assign(source, source + kTidewellConnInfoWords * sizeof(std::uint32_t));
        entry->hasPayload = true;
        break;
    case kTidewellStatusAppData:
    case kTidewellStatusModelResolved: {
        const std::size_t length = strnlen(reinterpret_cast<const char*>(source), kMaxCopiedText);
        entry->payload.assign(source, source + length);
        entry->payload.push_back(0);
        entry->hasPayload = true;
        break;
    }
    case kTidewellStatusMP4VConfig:
    case kTidewellStatusSDPText:
        // Texts: without a count, up to their terminator.
        copyCounted(entry->payload, entry->value2, source,
                    value2 != 0 ? value2 : strnlen(reinterpret_cast<const char*>(source), kMaxCopiedText));
        entry->hasPayload = true;
        break;
    case kTidewellStatusHEVCConfig:
        copyCounted(entry->payload, entry->value2, source, value2);
        entry->hasPayload = true;
        break;
    case kTidewellStatusAACConfig:
        // With a count, the configuration bytes; with 0, value 1 is the configuration itself.
        if (value2 != 0) {
            copyCounted(entry->payload, entry->value2, source, value2);
            entry->hasPayload = true;
        }
        break;
    case kTidewellStatusH264Config:
        copyH264Config(entry->payload, source);
        entry->hasPayload = true;
        break;
    case kTidewellStatusScalabilityInfo:
        // The parser's own record of the highest ids, which its next report overwrites.
        entry->payload.assign(source, source + sizeof(TTidewellScalabilityInfo));
        entry->hasPayload = true;
        break;
    // 26 (AMR clock rate) and 27 (G.726 rates) carry numbers.
    default:
        break;
    }
    return entry;
}

void Connection::queueStatus(const std::shared_ptr<StatusEntry>& entry) {
    std::lock_guard<std::mutex> lock(statusQueueLock_);
    statusQueue_.push_back(entry);
}

void Connection::deliverStatus(StatusEntry& entry) {
    const TTidewellStatusCallback callback = statusCallback_.load();
    std::intptr_t result = -1;
    if (callback != nullptr) {
        const std::uintptr_t value1 =
            entry.hasPayload ? reinterpret_cast<std::uintptr_t>(entry.payload.data()) : entry.value1;
        try {
            result = callback(statusContext_.load(), entry.code, value1, entry.value2);
        } catch (...) {
            result = 0;
        }
    }
    std::lock_guard<std::mutex> lock(statusQueueLock_);
    entry.result = result;
    entry.done = true;
}

void Connection::flushStatuses() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(statusQueueLock_);
            if (statusQueue_.empty()) {
                return;
            }
        }
        if (CallbackFreeScope::active()) {
            return;  // the outermost scope flushes when it ends
        }
        if (!tryTakeGuard()) {
            if (guard_.load() == kGuardDeleting) {
                {
                    std::lock_guard<std::mutex> lock(statusQueueLock_);
                    statusQueue_.clear();
                }
                statusDelivered_.notify_all();
            }
            return;  // the thread holding the guard flushes when it releases it
        }
        bool leftForOthers = false;
        for (;;) {
            std::shared_ptr<StatusEntry> entry;
            {
                std::lock_guard<std::mutex> lock(statusQueueLock_);
                if (statusQueue_.empty()) {
                    break;
                }
                if (statusQueue_.front()->code == kTidewellStatusStopped && StreamerCallbackScope::active()) {
                    leftForOthers = true;  // the monitor delivers it, and what follows it
                    break;
                }
                entry = statusQueue_.front();
                statusQueue_.pop_front();
            }
            deliverStatus(*entry);
            statusDelivered_.notify_all();
        }
        guardHolder_.store(std::thread::id());
        int expected = kGuardBusy;
        guard_.compare_exchange_strong(expected, kGuardIdle);
        if (leftForOthers) {
            wakeMonitor();
            return;
        }
        // Loop: a status queued by a thread that met the guard taken just now is ours to deliver.
    }
}

std::intptr_t Connection::waitForResult(const std::shared_ptr<StatusEntry>& entry) {
    const std::intptr_t fallback = entry->code == kTidewellStatusChangeTransport ? -1 : 0;
    for (int step = 0; step <= kResultWaitSteps; ++step) {
        {
            std::unique_lock<std::mutex> lock(statusQueueLock_);
            if (entry->done) {
                return entry->result;
            }
            if (guard_.load() == kGuardDeleting) {
                return fallback;
            }
            if (CallbackFreeScope::active() || guardHolder_.load() == std::this_thread::get_id()) {
                // This thread holds a lock or the guard itself: the status goes out later and
                // its answer cannot be used.
                return fallback;
            }
            if (step > 0) {
                statusDelivered_.wait_for(lock, kResultWaitStep, [&] { return entry->done; });
                if (entry->done) {
                    return entry->result;
                }
            }
        }
        flushStatuses();
    }
    const Names n = names();
    TDWL_LOG(Log::kError, "TDWL2: onStatusCallback Status is not Idle: %s-%s, this=%p", n.host.c_str(),
             n.stream.c_str(), static_cast<void*>(this));
    return fallback;
}

std::intptr_t Connection::onStatusCallback(std::uint32_t code, std::uintptr_t value1, std::uintptr_t value2) {
    if (statusCallback_.load() == nullptr) {
        return -1;
    }
    if (code == kTidewellStatusError) {
        StateLock lock(this);
        restartAction_ = kRestartNone;
    }
    if (guard_.load() == kGuardDeleting) {
        return 0;
    }
    if (code == kTidewellStatusStopped) {
        if (claimStop()) {
            finishStop(static_cast<std::uint32_t>(value1), static_cast<std::uint32_t>(value2));
        }
        return 0;
    }
    if (stopping_.load() != 0) {
        return 0;  // after status 11 nothing reaches the application until the next connect
    }
    const std::shared_ptr<StatusEntry> entry = makeStatusEntry(code, value1, value2);
    queueStatus(entry);
    flushStatuses();
    if (!entry->wantsResult) {
        return 0;
    }
    return waitForResult(entry);
}

bool Connection::claimStop() {
    std::uint32_t expected = 0;
    return stopping_.compare_exchange_strong(expected, 1);
}

void Connection::finishStop(std::uint32_t reason, std::uint32_t value) {
    stopReason_.store(reason);
    lastStopValue_.store(value);
    {
        StateLock lock(this);
        restartAction_ = kRestartNone;
    }
    // The attempt is over: its time-outs and probe mark must not fire again.
    connectStartTime_.store(0);
    lastMediaTime_.store(0);
    probeErrorMark_.store(0);
    // A stop the caller asked for (its disconnect, or the streamer's end that follows it) is the
    // attempt's ordinary end; any other ends a stream the caller still wanted.
    if (reason == kTidewellStopUserDisconnect || !running_.load()) {
        TDWL_LOG(Log::kEvent, "TDWL2: eOnStoppped as asked, status:%d - %d, this=%p", static_cast<int>(reason),
                 static_cast<int>(value), static_cast<void*>(this));
    } else {
        TDWL_LOG(Log::kError, "TDWL2: eOnStoppped Error status:%d - %d, this=%p", static_cast<int>(reason),
                 static_cast<int>(value), static_cast<void*>(this));
    }
    if (statusCallback_.load() != nullptr && guard_.load() != kGuardDeleting) {
        // Status 2 and the queued status 11 become visible together: a connect made as soon as
        // the status reads 2 queues its own statuses after this 11.
        const std::shared_ptr<StatusEntry> entry = makeStatusEntry(kTidewellStatusStopped, reason, value);
        OSMutex_Lock(statusLock_);
        status_ = kStatusDisconnected;
        queueStatus(entry);
        OSMutex_Unlock(statusLock_);
    } else {
        OSMutex_Lock(statusLock_);
        status_ = kStatusDisconnected;
        OSMutex_Unlock(statusLock_);
    }
    flushStatuses();
}

bool Connection::reportStop(std::uint32_t reason) {
    if (!claimStop()) {
        return false;
    }
    finishStop(reason, currentStopValue());
    return true;
}

}  // namespace QNTR
