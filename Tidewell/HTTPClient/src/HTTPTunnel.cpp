/*
 * Carries one byte stream over a receiving GET half and a sending POST half, and turns their
 * reports into events for the protocol's callback. open sets up the shared composer and posts the
 * GET half's start; the first eGetData report is what starts the POST half. Outgoing bytes are
 * counted and copied on the calling thread, then handed to the POST half on the Worker, where one
 * timer checks that they keep moving. Calling threads and the Worker meet in the atomics queued_,
 * postEnded_ and closing_; the stall state and the reply-check flags are touched on the Worker
 * without a lock.
 */
#include "HTTPTunnel.h"

#include "TidewellLog.h"
#include "TunnelGetHttp.h"
#include "TunnelPostHttp.h"
#include "Worker.h"

#include <string_view>
#include <thread>
#include <utility>

namespace QNTR::Network::HTTP {

// --- the tunnel object ---

int TunnelObject::send(const std::uint8_t* data, std::uint32_t length) {
    return session_ != nullptr ? session_->send(data, length) : -1;
}

int TunnelObject::sendDroppable(const std::uint8_t* data, std::uint32_t length) {
    return session_ != nullptr ? session_->sendDroppable(data, length) : -1;
}

std::size_t TunnelObject::queuedBytes() const { return session_ != nullptr ? session_->queuedBytes() : 0; }

int TunnelObject::close() { return session_ != nullptr ? session_->close() : -1; }

// --- the session ---

HTTPTunnelSession::HTTPTunnelSession(Worker& worker, CloseGuard guard, TunnelObject& object, bool tls)
    : worker_(worker),
      guard_(std::move(guard)),
      object_(object),
      tls_(tls),
      stallTimer_(std::make_unique<boost::asio::steady_timer>(worker.ioService())) {}

HTTPTunnelSession::~HTTPTunnelSession() {
    stallTimer_->cancel();
    // The client closed its guard first: no completion of the halves runs. Destroying the halves
    // closes and frees their sockets.
    get_.reset();
    post_.reset();
    callback_ = nullptr;
}

// Work asked for on the Worker itself runs before this returns, so a send or close made inside the
// status callback takes effect at once; from other threads it is queued.
void HTTPTunnelSession::runOnWorker(std::function<void()> work) {
    if (worker_.runThread() == std::this_thread::get_id()) {
        work();
    } else {
        worker_.post(CloseGuard_Wrap(guard_, std::move(work)));
    }
}

int HTTPTunnelSession::open(Request* composer, std::mutex* composerMutex, ITunnelInfo* info,
                            TunnelStatusCallback callback) {
    if (composer == nullptr || composerMutex == nullptr || info == nullptr) {
        return -1;
    }
    const char* const path = info->path();
    if (path == nullptr || *path == '\0') {
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTTPClient: the tunnel has no path");
        return -1;
    }
    std::lock_guard<std::mutex> lock(*composerMutex);
    // A half that already exists is kept: an open repeated after, say, a failed setPath reuses the
    // earlier POST half, whatever post type the composer names by then.
    if (!post_) {
        switch (composer->tunnelPostType()) {
        case 0:
            post_ = std::make_unique<TunnelPostHttp>(*this);
            break;
        case 1:
            post_ = std::make_unique<NormalPostHttp>(*this);
            break;
        case 2:
            post_ = std::make_unique<NormalPostKeepalive>(*this);
            break;
        default:
            TDWL_LOG(QNTR::Log::kError, "TDWL2::HTTPClient: unknown tunnel post type %d", composer->tunnelPostType());
            return -1;
        }
    }
    if (!get_) {
        get_ = std::make_unique<TunnelGetHttp>(*this);
    }
    composer_ = composer;
    composerMutex_ = composerMutex;
    info_ = info;
    const std::int32_t stall = info->postStallSeconds();
    // Any negative value selects the default of 5 seconds; 0 is kept and makes watchStall return
    // without arming the timer.
    stallSeconds_ = stall < 0 ? kTunnelPostStallSeconds : stall;
    callback_ = std::move(callback);
    if (composer->setPath(path) != 0 || composer->setBody(false, nullptr, 0) != 0) {
        return -1;
    }
    composer->setTunnelInfo(info);
    if (composer->makeSessionCookie() != 0) {
        return -1;
    }
    // Posted even when open runs on the Worker, because composerMutex is still held here and
    // std::mutex is not recursive: a half calling lockComposer would block on its own thread.
    worker_.post(CloseGuard_Wrap(guard_, [this] { get_->start(); }));
    return 0;
}

int HTTPTunnelSession::send(const std::uint8_t* data, std::uint32_t length) { return enqueue(data, length, false); }

int HTTPTunnelSession::sendDroppable(const std::uint8_t* data, std::uint32_t length) {
    return enqueue(data, length, true);
}

int HTTPTunnelSession::enqueue(const std::uint8_t* data, std::uint32_t length, bool droppable) {
    if (!post_ || postEnded_.load()) {
        return -1;
    }
    if (data == nullptr || length == 0) {
        return 0;
    }
    std::size_t waiting = queued_.load();
    // Room is reserved before the copy, so concurrent senders cannot both slip under the limit.
    // With 100 bytes of room and two droppable sends of 80, one exchange succeeds; the other
    // fails, reloads waiting and is refused with 20 left. Reaching the limit exactly is allowed.
    // Plain sends skip the test but still use up room.
    do {
        if (droppable && waiting + length > kTunnelPostQueueLimit) {
            return kTunnelSendRefused;
        }
    } while (!queued_.compare_exchange_weak(waiting, waiting + length));
    // The shared pointer keeps the lambda copyable, as std::function requires, without duplicating
    // the bytes.
    auto message = std::make_shared<const std::vector<std::uint8_t>>(data, data + length);
    runOnWorker([this, message] {
        // Counted before the POST half sees the message: if it finished the message inside send,
        // onMessageDone would otherwise take held_ below zero, and held_ is unsigned.
        onMessageQueued(message->size());
        post_->send(message);
    });
    return 0;
}

// --- the POST half's waiting bytes and its stall ---

void HTTPTunnelSession::onMessageQueued(std::size_t bytes) {
    // The stall clock restarts only when nothing was waiting. Further messages must not move it,
    // or a steady sender would hide a POST half that writes nothing.
    if (held_ == 0) {
        progressAt_ = std::chrono::steady_clock::now();
    }
    held_ += bytes;
    watchStall();
}

void HTTPTunnelSession::onMessageDone(std::size_t bytes) {
    queued_ -= bytes;
    held_ -= bytes;
    progressAt_ = std::chrono::steady_clock::now();
}

void HTTPTunnelSession::onPostReady() {
    if (!postReady_) {
        postReady_ = true;
        // What waited for the connection has waited for nothing the device did.
        progressAt_ = std::chrono::steady_clock::now();
        watchStall();
    }
}

// At most one wait is pending. Progress does not re-arm it; onStallTimer compares the times when
// it fires. With 5 s, progress at 0 and a write at 3, the timer fires at 5, sees 2 s elapsed and
// waits again until 8.
void HTTPTunnelSession::watchStall() {
    if (stallArmed_ || !postReady_ || held_ == 0 || stallSeconds_ <= 0 || postEnded_.load()) {
        return;
    }
    stallArmed_ = true;
    stallTimer_->expires_at(progressAt_ + std::chrono::seconds(stallSeconds_));
    stallTimer_->async_wait(CloseGuard_Wrap(guard_, [this](const boost::system::error_code& ec) {
        if (!ec) {
            onStallTimer();
        }
    }));
}

void HTTPTunnelSession::onStallTimer() {
    // Cleared first, since watchStall below returns early while it is set. If nothing is held the
    // watch simply ends, and the next queued message arms it again.
    stallArmed_ = false;
    if (held_ == 0 || postEnded_.load()) {
        return;
    }
    if (std::chrono::steady_clock::now() - progressAt_ < std::chrono::seconds(stallSeconds_)) {
        watchStall();  // bytes went out meanwhile: wait from the last progress
        return;
    }
    TDWL_LOG(QNTR::Log::kError, "TDWL2::HTTPClient: the tunnel's POST half took none of %zu waiting bytes for %d s",
             held_, stallSeconds_);
    // Set before close so that whatever the POST half reports while closing is dropped by
    // onPostStatus and new sends get -1. The failure goes straight to deliver because onPostStatus
    // would now swallow it too.
    postEnded_.store(true);
    post_->close();
    deliver(ePostFailed, nullptr, 0);
}

int HTTPTunnelSession::close() {
    if (!get_ || !post_) {
        return -1;
    }
    // The exchange lets one caller through when several threads close together; later calls still
    // return 0. Once set, closing_ also turns pauseReceive and resumeReceive into no-ops.
    if (!closing_.exchange(true)) {
        runOnWorker([this] { get_->close(); });
    }
    return 0;
}

void HTTPTunnelSession::closeGet() {
    if (get_) {
        runOnWorker([this] { get_->close(); });
    }
}

void HTTPTunnelSession::pauseReceive() {
    if (get_ && !closing_.load()) {
        runOnWorker([this] { get_->pause(); });
    }
}

void HTTPTunnelSession::resumeReceive() {
    if (get_ && !closing_.load()) {
        runOnWorker([this] { get_->resume(); });
    }
}

int HTTPTunnelSession::result() const {
    const int get = get_ ? get_->result() : kTunnelResultOK;
    if (get != kTunnelResultOK) {
        return get;
    }
    return post_ ? post_->result() : kTunnelResultOK;
}

int HTTPTunnelSession::getNativeHandle() const { return get_ ? get_->nativeHandle() : -1; }

void HTTPTunnelSession::deliver(t_tunnelinfo_status_code code, std::uint8_t* data, std::uint32_t length) {
    // The tunnel object exposes the bytes just for the length of the callback; afterwards data()
    // is null again, so a protocol that needs them longer must copy them.
    object_.setCurrent(data, length);
    if (callback_) {
        callback_(code);
    }
    object_.setCurrent(nullptr, 0);
}

void HTTPTunnelSession::onPostStatus(t_tunnelinfo_status_code code) {
    if (info_ == nullptr || postEnded_.load()) {
        return;  // a stalled POST half has said its last word
    }
    // Without a reply check, the first ePostSent is replaced by eTunnelOpened and later ones pass
    // unchanged. With a check, ePostSent passes as it is and checkReply announces the opening.
    if (!opened_ && code == ePostSent && info_->needsReplyCheck() != 1) {
        code = eTunnelOpened;
        opened_ = true;
    }
    deliver(code, nullptr, 0);
}

void HTTPTunnelSession::onGetData(t_tunnelinfo_status_code code, std::uint8_t* data, std::uint32_t length) {
    if (info_ == nullptr) {
        return;
    }
    if (!firstData_) {
        // The GET reply head (or the GET half's failure).
        firstData_ = true;
        deliver(code, data, length);
        // A GET failure arrives as another code and leaves the POST half unstarted. The inner
        // block releases the composer mutex before start, which may need to lock it again.
        if (code == eGetData && post_) {
            {
                std::lock_guard<std::mutex> lock(*composerMutex_);
                composer_->setBody(true, nullptr, 0);
            }
            post_->start(composer_);
        }
        return;
    }
    if (!replyChecked_ && info_->needsReplyCheck() == 1) {
        checkReply(code, data, length);
        return;
    }
    deliver(code, data, length);
}

// The protocol's first reply after the GET reply head decides whether the tunnel opens. It is
// collected until whole, so the check sees exactly the reply; bytes after it go on as data.
void HTTPTunnelSession::checkReply(t_tunnelinfo_status_code code, std::uint8_t* data, std::uint32_t length) {
    if (code != eGetData) {
        // The GET half failed before the reply was whole: the reply counts as rejected.
        replyChecked_ = true;
        deliver(eReplyRejected, data, length);
        return;
    }
    // For a 20-byte reply arriving as pieces of 12 and 30 bytes, the first call delivers nothing;
    // the second delivers the 20 bytes with the verdict, then the other 22 as eGetData.
    switch (assembler_.add({data, length}, *info_)) {
    case TunnelReplyAssembler::Result::kNeedMore:
        return;
    case TunnelReplyAssembler::Result::kTooLong: {
        replyChecked_ = true;
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTTPClient: the tunnel's first reply does not end in time");
        const std::span<std::uint8_t> reply = assembler_.reply();
        deliver(eReplyRejected, reply.data(), static_cast<std::uint32_t>(reply.size()));
        return;
    }
    case TunnelReplyAssembler::Result::kWhole:
        break;
    }
    replyChecked_ = true;
    const std::span<std::uint8_t> reply = assembler_.reply();
    const std::span<const std::uint8_t> rest = assembler_.rest();
    const std::int32_t verdict = info_->checkReply(reply.data(), static_cast<std::uint32_t>(reply.size()));
    // Any verdict but 1 rejects, including the base class's -1. Rejection closes nothing here, and
    // the bytes after the reply are still delivered.
    deliver(verdict == 1 ? eTunnelOpened : eReplyRejected, reply.data(), static_cast<std::uint32_t>(reply.size()));
    if (!rest.empty()) {
        // rest lies at the end of the GET half's piece, whose area has a spare byte after it.
        deliver(eGetData, const_cast<std::uint8_t*>(rest.data()), static_cast<std::uint32_t>(rest.size()));
    }
}

}  // namespace QNTR::Network::HTTP
