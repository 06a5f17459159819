// The connection's face towards the streamer, the packet parser and the application: streamer
// and parser events become status codes, frames reach the application's media callback (or wait
// in the delivery queue), the talk pump feeds the talk channel, and buffer requests go to the
// application's buffer provider. Status delivery is in ConnectionStatus.cpp.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "Connection.h"
#include "ConnectionDetail.h"
#include "MySizeDetect.h"
#include "TidewellImp.h"
#include "TidewellLog.h"

namespace QNTR {

namespace {

constexpr std::uint32_t kPlaceholderVideo = kTidewellMediaVideoPlaceholder;
constexpr std::uint32_t kPlaceholderAudio = kTidewellMediaAudioPlaceholder;
constexpr std::uint32_t kMaxVideoType = 254;

// The queue counts these two types apart from the rest, and the monitor holds each count against
// its own limit, so enqueueing and dequeueing must classify a frame alike.
bool isPlaceholder(std::uint32_t mediaType) { return mediaType == kPlaceholderVideo || mediaType == kPlaceholderAudio; }

// Zero means "not set" in the marks this feeds, such as lastMediaTime_ and queueMode_, so a clock
// reading of exactly 0 is stored as 1.
Clock::Millis markNow() {
    const Clock::Millis now = Clock::nowMs();
    return now != 0 ? now : 1;
}

// Header bytes 11 and 12 carry the time-zone stamp.
bool hasStampBytes(const TMediaDataPacketInfo* info) { return info->data != nullptr && info->headerLength >= 13; }

// Bits outside the two masks belong to the frame itself and survive when a stamp is applied.
constexpr std::uint8_t kStampMask11 = 0x1F;  // bits 4 and 3, and bits 2-0 (high part of the 7-bit value)
constexpr std::uint8_t kStampMask12 = 0xF4;  // bits 7-4 (low part of the 7-bit value) and bit 2

}  // namespace

// ---- Streamer and parser events ------------------------------------------------------------

void Connection::onStreamerStatus(e_streamer_status code, std::uintptr_t a, std::uintptr_t b) {
    if (guard_.load() == kGuardDeleting) {
        return;
    }
    // Holds for the whole event, so status 11 raised by a handler below is left for the monitor
    // instead of being delivered inside the streamer's completion.
    StreamerCallbackScope inCallback;
    switch (static_cast<std::uint32_t>(code)) {
    case eOnConnected:
        onStreamerConnected(a);
        break;
    case eOnAuthFailed:
        onStatusCallback(kTidewellStatusAuthFailed, a, b);
        {
            StateLock lock(this);
            // A stop already recorded keeps its own value; otherwise the authentication failure's
            // value is remembered for the stop to come.
            if (!stopReceived_) {
                stopValue_ = static_cast<std::uint32_t>(a);
            }
            restartAction_ = kRestartClose;
        }
        wakeMonitor();
        break;
    case eOnStartStreamSent:
    case 39:
    case 40:
    case 41:
    case eOnVideoConfig:
    case eOnAudioConfig:
    case eOnServerActionReplied:
        break;
    case eOnProtocolChanged:
        onProtocolChanged(true);
        break;
    case eOnStopped:
        onStreamerStopped(a);
        break;
    case eOnChangeMediaType:
        // The application's answer decides: nonzero closes the connection, zero lets it go on with
        // the new media type. The status is raised before the state lock is taken, because under
        // that lock it would only be queued and no answer could come back.
        if (onStatusCallback(kTidewellStatusMediaTypeChanged, a, b) != 0) {
            {
                StateLock lock(this);
                restartAction_ = kRestartClose;
            }
            wakeMonitor();
        }
        break;
    case eOnClose:
        reportAndClose(kTidewellStatusClosing, a, b);
        break;
    case eOnStreamEnd: {
        // Cancels a pending reconnect or close. The lock's scope ends before status 32 is raised.
        StateLock lock(this);
        restartAction_ = kRestartNone;
    }
        onStatusCallback(32, 0, 0);
        break;
    case eOnChannelConnectFailed:
        onStatusCallback(kTidewellStatusError, kTidewellErrorChannelConnect, a);
        break;
    case eOnClosedByDevice:
        reportAndClose(kTidewellStatusClosedByDevice, a, b);
        break;
    case eOnMediaReceived:
        // Later marks only move the streaming time-out later: the monitor finds that out
        // when it wakes for the old one. Arming it from nothing needs the wake-up.
        if (lastMediaTime_.exchange(markNow()) == 0) {
            wakeMonitor();
        }
        break;
    case eOnVideoSize:
        // fillVideoSize prefers this size over a detected one for frames that carry none.
        reportedWidth_ = static_cast<std::uint32_t>(a);
        reportedHeight_ = static_cast<std::uint32_t>(b);
        break;
    case eOnScalabilityInfo:
        onStatusCallback(kTidewellStatusScalabilityInfo, a, b);
        break;
    case eOnSDPText:
        onStatusCallback(37, a, b);
        break;
    case eOnHEVCConfig:
        onStatusCallback(38, a, b);
        break;
    case eOnOutOfFrameMemory:
        onStreamerOutOfMemory(a, b);
        break;
    default:
        // Codes without a case of their own reach the application unchanged, as status codes.
        onStatusCallback(static_cast<std::uint32_t>(code), a, b);
        break;
    }
}

// The argument is the address of a t_StreamInformation, copied before use. With address 0 the
// record stays zeroed, so no media flag is set and connInfo_ holds only zeros.
void Connection::onStreamerConnected(std::uintptr_t informationRecord) {
    t_StreamInformation information{};
    if (informationRecord != 0) {
        std::memcpy(&information, reinterpret_cast<const void*>(informationRecord), sizeof(information));
    }
    std::fill(std::begin(connInfo_), std::end(connInfo_), 0u);
    mediaFlags_ = information.mediaFlags;
    connInfo_[kTidewellConnInfoMediaFlags] = information.mediaFlags;
    connInfo_[kTidewellConnInfoStreamerValue] = information.streamerValue;
    // Bit 0x2 stands for video, 0x1 for audio and 0x8 for the extra value. A codec the streamer
    // left at 0 is taken from the option's first entry: flags 0x3 with videoCodec 0 and a nonzero
    // audioCodec give the option's video codec and the streamer's audio codec.
    if ((information.mediaFlags & 0x2u) != 0) {
        connInfo_[kTidewellConnInfoVideoCodec] =
            information.videoCodec != 0 ? information.videoCodec : option_->firstVideoEntry().codec;
    }
    if ((information.mediaFlags & 0x1u) != 0) {
        connInfo_[kTidewellConnInfoAudioCodec] =
            information.audioCodec != 0 ? information.audioCodec : option_->firstAudioEntry().codec;
    }
    if ((information.mediaFlags & 0x8u) != 0) {
        connInfo_[kTidewellConnInfoExtraValue] = information.extraValue;
    }
    {
        OSMutex_Lock(statusLock_);
        if (stopping_.load() == 0) {
            status_ = kStatusConnected;
        }
        OSMutex_Unlock(statusLock_);
    }
    // The application gets a pointer to the member array, not a copy; the next connected event
    // overwrites its contents.
    onStatusCallback(kTidewellStatusConnected, reinterpret_cast<std::uintptr_t>(connInfo_), 0);
    onStatusCallback(kTidewellStatusAfterConnected, 0, 0);
    {
        StateLock lock(this);
        restartAction_ = kRestartNone;
    }
    deliveredFrames_ = 0;
}

void Connection::onStreamerStopped(std::uintptr_t reason) {
    // onTransportRefused declines when the attempt is stopping, when there is no option or when a
    // reconnect is already pending; the refusal is then handled below like any other stop.
    if (isTransportRefusal(reason) && onTransportRefused(static_cast<std::uint32_t>(reason))) {
        return;  // the next transport is offered instead of the stop
    }
    StateLock lock(this);
    if (restartAction_ == kRestartReconnect || restartAction_ == 2) {
        restartAction_ = kRestartStopWhilePending;
        return;
    }
    TDWL_LOG(Log::kEvent, "TDWL2: callback got eOnStop from streamer: %s-%s, this=%p", hostText_.c_str(),
             streamText_.c_str(), static_cast<void*>(this));
    restartAction_ = kRestartNone;
    // Nothing is reported here. monitorStreamerStop does that once the mark is old enough, and
    // until then queued frames can still be offered. A repeated stop renews the mark, and so the
    // delay, but keeps the first stop's value.
    stopMark_ = markNow();
    if (!stopReceived_) {
        stopValue_ = static_cast<std::uint32_t>(reason);
    }
    stopReceived_ = true;
    wakeMonitor();  // its report is due kStopReportDelayMs from now
}

// Reports the status, then has the monitor close the connection.
void Connection::reportAndClose(std::uint32_t status, std::uintptr_t a, std::uintptr_t b) {
    // The status goes out before the close is requested, so the application hears the cause ahead
    // of the stop that the monitor reports.
    onStatusCallback(status, a, b);
    {
        StateLock lock(this);
        restartAction_ = kRestartClose;
    }
    wakeMonitor();
}

void Connection::onStreamerOutOfMemory(std::uintptr_t a, std::uintptr_t b) {
    onStatusCallback(kTidewellStatusOutOfFrameMemory, a, b);
    // Raised from inside the streamer's or parser's own completion, which the streamer's
    // destruction waits for: the pointer stays valid for this call.
    IStreamer* streamer = streamer_.load();
    if (streamer != nullptr) {
        streamer->disconnect(kStreamerDisconnectOutOfMemory);
    }
    const Names n = names();
    TDWL_LOG(Log::kError, "TDWL2: Allocate memory fail on:%s-%s, this=%p", n.host.c_str(), n.stream.c_str(),
             static_cast<void*>(this));
}

// ---- Media delivery ------------------------------------------------------------------------

void Connection::onMediaC(void* context, IBlock* block) {
    if (context != nullptr) {
        static_cast<Connection*>(context)->onMedia(block);
    }
}

// Sources are tried in order: the frame's own size, the size the streamer reported, then the size
// detected from the payload. One nonzero dimension in the frame is enough to leave it as it is.
void Connection::fillVideoSize(TMediaDataPacketInfo* info) {
    if (info->width != 0 || info->height != 0) {
        return;
    }
    if (reportedWidth_ != 0 && reportedHeight_ != 0) {
        info->width = reportedWidth_;
        info->height = reportedHeight_;
        return;
    }
    // Detection runs only on frames of type 0 with a payload, and only while neither dimension has
    // been reported. A failed attempt keeps the previous result: after one frame yields 1920x1080,
    // later frames without a size get 1920x1080 too.
    if (reportedWidth_ == 0 && reportedHeight_ == 0 && info->frameType == 0 && info->payloadLength != 0 &&
        sizeDetect_ != nullptr) {
        std::int32_t width = 0;
        std::int32_t height = 0;
        if (sizeDetect_->detect(*info, &width, &height) == 1 && width > 0 && height > 0) {
            detectedWidth_ = static_cast<std::uint32_t>(width);
            detectedHeight_ = static_cast<std::uint32_t>(height);
        }
    }
    info->width = detectedWidth_;
    info->height = detectedHeight_;
}

// Keeps the time-zone stamp of the latest video frame so that applyHeaderStamp can copy it into
// frames of the other types. Frames whose header is too short leave the earlier stamp in place.
void Connection::saveHeaderStamp(const TMediaDataPacketInfo* info) {
    if (!hasStampBytes(info)) {
        return;
    }
    stampByte11_ = static_cast<std::uint8_t>(info->data[11] & kStampMask11);
    stampByte12_ = static_cast<std::uint8_t>(info->data[12] & kStampMask12);
    stampDeviceTimeZone_ = info->deviceTimeZone != 0 ? 1 : 0;
    stampDstOffset_ = info->dstOffset;
    stampTimeZoneOffset_ = info->timeZoneOffset;
    // Set last, because applyHeaderStamp reads the saved fields only once this is true.
    stampValid_.store(true);
}

void Connection::applyHeaderStamp(TMediaDataPacketInfo* info) {
    // Needs a stream with both video and audio (flags 0x2 and 0x1) and a stamp saved from video;
    // otherwise the frame keeps its own.
    if ((mediaFlags_ & 0x3u) != 0x3u || !stampValid_.load() || !hasStampBytes(info)) {
        return;
    }
    // Only the masked bits are replaced. With data[11] = 0xE3 and a saved 0x0A, 0xE3 & ~0x1F
    // leaves 0xE0 and the result is 0xEA. With data[12] = 0x5B and a saved 0xA4, 0x0B is left and
    // the result is 0xAF.
    info->data[11] = static_cast<std::uint8_t>((info->data[11] & ~kStampMask11) | stampByte11_);
    info->data[12] = static_cast<std::uint8_t>((info->data[12] & ~kStampMask12) | stampByte12_);
    info->deviceTimeZone = stampDeviceTimeZone_;
    info->dstOffset = stampDstOffset_;
    info->timeZoneOffset = stampTimeZoneOffset_;
}

// The caller holds queueLock_. The reference added here belongs to the queue and is given back by
// drainQueue or dropQueue.
void Connection::enqueueMediaLocked(IBlock* block, std::uint32_t mediaType) {
    block->addRef();
    queue_.push_back(block);
    if (isPlaceholder(mediaType)) {
        ++placeholderCount_;
    } else {
        ++mediaCount_;
    }
    // The first frame to wait switches queue mode on. From then on onMedia puts new frames behind
    // it instead of delivering them directly, which keeps them in order, until resumeAfterDrain
    // finds the queue empty.
    if (queueMode_.load() == 0) {
        queueMode_.store(markNow());
        wakeMonitor();  // the monitor offers the queue every period from now on
    }
}

// Tests the mode and appends under one hold of the lock. Were the lock dropped between the two,
// resumeAfterDrain could end queue mode in the gap and the frame would land in a queue believed
// empty.
bool Connection::queueMediaIfQueueing(IBlock* block, std::uint32_t mediaType) {
    OSMutex_Lock(queueLock_);
    OSMutexGuard_Release unlock(queueLock_);
    if (queueMode_.load() == 0) {
        return false;
    }
    enqueueMediaLocked(block, mediaType);
    return true;
}

void Connection::onMedia(IBlock* block) {
    StreamerCallbackScope inCallback;
    // Any call from the streamer ends the connecting time-out, even one whose frame is dropped
    // just below.
    connectStartTime_.store(0);
    if (block == nullptr || (mediaCallback_.load() == nullptr && altMediaCallback_.load() == nullptr)) {
        return;
    }
    // The packet information is item 1 of the block. It is edited in place, so a frame that has to
    // wait keeps its filled-in size and stamp.
    auto* info = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(1));
    if (info == nullptr) {
        return;
    }
    // Types 0 to 254 count as video: they get a size and supply the stamp. Higher types receive
    // the stamp.
    if (info->mediaType <= kMaxVideoType) {
        fillVideoSize(info);
        saveHeaderStamp(info);
    } else {
        applyHeaderStamp(info);
    }
    {
        OSMutex_Lock(statusLock_);
        // A frame that arrives after the stop of the attempt does not make it connected again.
        if (stopping_.load() == 0) {
            status_ = kStatusConnected;
        }
        OSMutex_Unlock(statusLock_);
    }
    // Must come before direct delivery: while older frames wait, this one may not overtake them.
    if (queueMediaIfQueueing(block, info->mediaType)) {
        return;
    }
    deliverMedia(block, info);
}

std::intptr_t Connection::callMediaCallback(TMediaDataPacketInfo* info, bool* threw) {
    *threw = false;
    // The alternative callback takes precedence when both are set. With neither set the result is
    // 0, which callers treat as a frame taken.
    TTidewellMediaCallback callback = altMediaCallback_.load();
    if (callback == nullptr) {
        callback = mediaCallback_.load();
    }
    if (callback == nullptr) {
        return 0;
    }
    // An exception is turned into a flag so that the caller goes on to release the delivery guard;
    // left to escape, it would leave the guard taken.
    try {
        return callback(mediaContext_.load(), info);
    } catch (...) {
        *threw = true;
        return 0;
    }
}

void Connection::deliverMedia(IBlock* block, TMediaDataPacketInfo* info) {
    // Inside a callback-free scope the guard is not even tried, since this thread holds a
    // connection lock and may not call the application.
    if (CallbackFreeScope::active() || !tryTakeGuard()) {
        if (guard_.load() == kGuardDeleting) {
            return;  // handed to the dead list: no more frames
        }
        // Another callback of this connection runs: the frame waits its turn in the queue.
        OSMutex_Lock(queueLock_);
        enqueueMediaLocked(block, info->mediaType);
        OSMutex_Unlock(queueLock_);
        return;
    }
    // Checked with the guard held, which has to be given back on this path too.
    if (!running_.load()) {
        releaseGuard();
        return;
    }
    bool threw = false;
    const std::intptr_t result = callMediaCallback(info, &threw);
    releaseGuard();
    ++deliveredFrames_;
    // A callback that threw counts as having consumed the frame, so only a busy answer makes it
    // wait and be offered again.
    if (threw || result != kTidewellMediaBusy) {
        return;
    }
    // The application is busy: the frame waits in the queue (the monitor offers it again, in
    // order) and reading pauses, so this Worker goes on serving its other connections.
    const bool holdsReading = paused_.load() != 0 || stepPending_.load() != 0;
    {
        OSMutex_Lock(queueLock_);
        enqueueMediaLocked(block, info->mediaType);
        OSMutex_Unlock(queueLock_);
    }
    // When a pause or a step is already in force, reading is left to it and no further pause is
    // requested.
    if (!holdsReading) {
        // Called from inside the streamer's own completion: the streamer outlives this call.
        IStreamer* streamer = streamer_.load();
        if (streamer != nullptr) {
            streamer->pauseReceive();
        }
    }
}

// Offers waiting frames from the front until the queue is empty, the connection stops running,
// another callback holds the guard or the application answers busy. The queue lock is released
// around the callback, so frames can be added, or the queue dropped, while the application works.
void Connection::drainQueue() {
    if (queueMode_.load() == 0 && resumePending_.load() == 0) {
        return;
    }
    for (;;) {
        IBlock* block = nullptr;
        {
            OSMutex_Lock(queueLock_);
            OSMutexGuard_Release unlock(queueLock_);
            if (queue_.empty()) {
                break;
            }
            block = queue_.front();
            block->addRef();  // ours while the application looks at it
        }
        if (!running_.load()) {
            block->release();
            break;
        }
        // While frames wait, reading may be paused and no media arrives. Renewing the mark on each
        // offer keeps monitorStreamingTimeOut, which runs later in the same pass, from taking that
        // for a dead stream.
        lastMediaTime_.store(markNow());
        if (!tryTakeGuard()) {
            block->release();
            break;
        }
        auto* info = reinterpret_cast<TMediaDataPacketInfo*>(block->getAt(1));
        bool threw = false;
        const std::intptr_t result = info != nullptr ? callMediaCallback(info, &threw) : 0;
        releaseGuard();
        if (!threw && result == kTidewellMediaBusy) {
            block->release();
            break;  // still busy: the frame stays first
        }
        // Taken, or lost to an exception of the callback: either way it leaves the queue.
        {
            OSMutex_Lock(queueLock_);
            OSMutexGuard_Release unlock(queueLock_);
            // dropQueue may have emptied the queue during the callback, and new frames may have
            // followed. Only if this block is still first are it and its count removed; otherwise
            // its queue reference is already gone.
            if (!queue_.empty() && queue_.front() == block) {
                queue_.pop_front();
                const std::uint32_t mediaType = info != nullptr ? info->mediaType : 0;
                if (isPlaceholder(mediaType)) {
                    --placeholderCount_;
                } else {
                    --mediaCount_;
                }
                // Gives back the queue's reference; the release after this block gives back the
                // one taken when the frame was looked at.
                block->release();
            }
        }
        block->release();
    }
}

// Ends queue mode once everything has been taken, then lets the streamer read again. A single
// waiting frame postpones both.
void Connection::resumeAfterDrain() {
    if (queueMode_.load() == 0 && resumePending_.load() == 0) {
        return;
    }
    {
        OSMutex_Lock(queueLock_);
        OSMutexGuard_Release unlock(queueLock_);
        if (!queue_.empty()) {
            return;
        }
        // Cleared under the same lock as the empty test, so no frame can slip into the queue
        // between the two.
        queueMode_.store(0);
    }
    withStreamer([](IStreamer& streamer) { return streamer.resumeReceive(); });
    // The exchange consumes the request, so one pending resume leads to a single resume call
    // however often this runs.
    if (resumePending_.exchange(0) != 0) {
        withStreamer([](IStreamer& streamer) { return streamer.resume(); });
    }
}

// A step lets the stream run until kStepFrames frames are waiting, then pauses it. The monitor
// calls this before drainQueue, so the count is taken before frames are offered.
void Connection::pauseAfterStep() {
    if (stepPending_.load() == 0 || queuedFrames() < kStepFrames) {
        return;
    }
    stepPending_.store(0);
    withStreamer([](IStreamer& streamer) { return streamer.pause(); });
}

// Blocks are released after the lock is dropped, so their cleanup does not run under it. Queue
// mode is left as it was: if it was on, frames arriving afterwards still go through the queue.
void Connection::dropQueue() {
    std::deque<IBlock*> dropped;
    {
        OSMutex_Lock(queueLock_);
        OSMutexGuard_Release unlock(queueLock_);
        dropped.swap(queue_);
        mediaCount_ = 0;
        placeholderCount_ = 0;
    }
    for (IBlock* block : dropped) {
        block->release();
    }
}

std::size_t Connection::queuedFrames() const {
    OSMutex_Lock(queueLock_);
    const std::size_t count = queue_.size();
    OSMutex_Unlock(queueLock_);
    return count;
}

// ---- Talk ----------------------------------------------------------------------------------

std::uint32_t Connection::onTalkDataRequest(std::uint32_t v1, std::uint32_t v2, std::uint32_t v3, std::uint32_t v4) {
    StreamerCallbackScope inCallback;
    // Three states matter: kTidewellTalkEnd is final for this pump, 1 means the last request
    // brought no data, and with anything else the source is asked.
    const std::uint32_t state = talkState_.load();
    if (state == kTidewellTalkEnd) {
        return kTidewellTalkEnd;
    }
    // After an empty answer, one request is spent on waiting, without asking the source, and the
    // state goes back to 0. A source with nothing to say is thus asked on every second request
    // instead of in a tight loop.
    if (state == 1) {
        talkState_.store(0);
        paceTalk(80);
        return 0;
    }
    const TTidewellTalkSourceCallback source = talkSourceCallback_.load();
    if (source == nullptr) {
        return 0;
    }
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t duration = 0;
    const std::uint32_t result = source(talkSourceContext_.load(), &data, &length, &duration, v1, v2, v3, v4);
    if (result == kTidewellTalkEnd) {
        talkState_.store(kTidewellTalkEnd);
        return result;
    }
    // A result with the top bit set, a zero length or a null pointer counts as no data and leads
    // to the waiting state.
    if (result < 0x80000000u && length != 0 && data != nullptr) {
        talkState_.store(0);
        IStreamer* streamer = streamer_.load();
        if (streamer == nullptr) {
            return result;
        }
        // The wait comes before the send, and the value returned is then the streamer's result
        // rather than the source's.
        paceTalk(duration);
        return static_cast<std::uint32_t>(streamer->sendTalkData(t_TalkFrame{data, length}));
    }
    talkState_.store(1);
    return result;
}

// Spaces sends by the duration of their data. Elapsed time is credit and each send spends its
// duration. With no credit, a last send at 1000, now 1015 and 40 ms of data, the credit is 15 and
// the sleep 25 ms. If it really ends at 1042, the credit is 42 and 2 ms carry over, which shortens
// the next wait.
void Connection::paceTalk(std::uint32_t durationMs) {
    Clock::Millis now = Clock::nowMs();
    const Clock::Millis lastSend = talkLastSend_.load();
    if (lastSend != 0) {
        std::int64_t budget =
            talkBudget_.load() + static_cast<std::int64_t>(static_cast<Clock::Millis>(now - lastSend));
        if (budget < static_cast<std::int64_t>(durationMs)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(durationMs) - budget));
            const Clock::Millis later = Clock::nowMs();
            budget += static_cast<std::int64_t>(static_cast<Clock::Millis>(later - now));
            now = later;
        }
        talkLastSend_.store(now);
        talkBudget_.store(budget - static_cast<std::int64_t>(durationMs));
        return;
    }
    // The first send has nothing to be measured against, so it goes out at once and only sets the
    // mark.
    talkLastSend_.store(now);
}

// ---- Buffer provider and raw frames --------------------------------------------------------

int Connection::onBufferRequest(std::uint8_t** buffer, std::uint32_t* size, std::uint32_t value, std::uint32_t width,
                                std::uint32_t height) {
    StreamerCallbackScope inCallback;
    const TTidewellBufferProvider provider = bufferProvider_.load();
    if (provider == nullptr) {
        return 0;
    }
    // The provider runs under the same guard as the media callback. If that is taken, or a
    // connection lock is held on this thread, the request fails with -1 rather than waiting.
    if (CallbackFreeScope::active() || !tryTakeGuard()) {
        return -1;
    }
    // An exception from the provider ends here so that the guard is released. The result is 0 in
    // that case too, as it is without a provider, so 0 alone does not tell that a buffer was
    // supplied.
    try {
        provider(bufferProviderContext_.load(), buffer, size, value, width, height);
    } catch (...) {
    }
    releaseGuard();
    return 0;
}

void Connection::onFrame(std::uint32_t /*kind*/, const std::uint8_t* /*data*/, std::uint32_t /*length*/) {}

}  // namespace QNTR
