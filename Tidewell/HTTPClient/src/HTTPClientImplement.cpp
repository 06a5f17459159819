/*
 * Runs one HTTP request at a time on a Worker, or lends its composer to a tunnel session instead.
 * A caller's method checks its arguments, takes a generation number and posts begin; from there
 * dialling, sending and reading follow one another through completions until finish, fail,
 * finalStatus or onTimeout ends the request with a report. Completions first ask live, so those of
 * an ended or replaced request fall away silently. stateMutex_ guards the busy flag, the
 * generation and the tunnel, composerMutex_ the composer; where both are held, stateMutex_ is
 * taken first.
 */
#include "HTTPClientImplement.h"

#include "HTTPTunnel.h"
#include "SocketAsio.h"
#include "TidewellLog.h"
#include "Worker.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

namespace QNTR::Network::HTTP {

namespace {

// Either character would end the request line early if it reached the composed message.
bool holdsLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

// The receive buffer has one byte more than is ever read into it, so that a terminator fits behind
// a completely full read.
Implement::Implement(Worker& worker, bool tls)
    : worker_(worker),
      tls_(tls),
      guard_(CloseGuard_Reset()),
      composer_(std::make_unique<Request>()),
      receive_(kHTTPReceiveBufferSize + 1, 0),
      dialer_(worker, guard_, tls),
      timer_(std::make_unique<boost::asio::steady_timer>(worker.ioService())) {
    ByteBuffer_Init(&bodyBuffer_);
}

Implement::~Implement() {
    // The wait comes first because the wrapped completions use the members destroyed below. The
    // session then goes before the tunnel object, since it was built on a reference to that
    // object.
    CloseGuard_WaitClose(guard_);
    // No completion of the client runs any more, nor will one.
    tunnelSession_.reset();
    tunnelObject_.reset();
    timer_.reset();
    ByteBuffer_Reset(&bodyBuffer_);
}

// --- caller's side ---

int Implement::connect(const char* host, const char* user, const char* password, int port) {
    // Opens no connection: the target is only handed to the composer, and dialling waits for a
    // request. It is refused during a request and once a tunnel is made, as both use the same
    // composer. A null user or password counts as empty.
    if (host == nullptr || port < 0 || port > 65535) {
        return -1;
    }
    std::lock_guard<std::mutex> state(stateMutex_);
    if (busy_ || tunnelMade_) {
        return -1;
    }
    // After the range check the port has at most five digits, so 8 bytes hold it with its
    // terminator.
    char portText[8];
    std::snprintf(portText, sizeof portText, "%d", port);
    std::lock_guard<std::mutex> composer(composerMutex_);
    if (!composer_) {
        return -1;
    }
    return composer_->setTarget(host, portText, user != nullptr ? user : "", password != nullptr ? password : "");
}

// Clearing busy_ is what silences the request, for its later completions find live false and
// return. The timer and the sockets are handled on the Worker, so when called from another thread
// this may return before they are cancelled.
int Implement::disconnect() {
    HTTPTunnelSession* session = nullptr;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        busy_ = false;  // the request in progress ends without a report
        session = tunnelSession_.get();
    }
    runOnWorker([this] {
        timer_->cancel();
        dialer_.cancel();
        readState_ = ReadState::kDone;
    });
    if (session != nullptr) {
        session->closeGet();
    }
    return 0;
}

// Returns 0 once the request is queued; its outcome then comes through the callback on the Worker,
// unless disconnect ends it first. After -1 the callback is not called. The body is copied, so the
// caller may release its buffer at once. An empty callback is accepted, and the result is then
// dropped.
int Implement::asyncRequest(const char* path, const std::uint8_t* body, std::uint32_t bodyLength,
                            HTTPResponseCallback callback, const t_httprequest_option* options, bool post) {
    auto spec = std::make_shared<RequestSpec>();
    spec->response = std::move(callback);
    if (path != nullptr) {
        spec->path = path;
    }
    if (options != nullptr) {
        spec->options = *options;
    }
    spec->post = post;
    if (body != nullptr && bodyLength != 0) {
        spec->body.assign(body, body + bodyLength);
    }
    if (path == nullptr || options == nullptr) {
        return -1;
    }
    const int result = startRequest(spec);
    if (result == 0) {
        // The path of a relay route carries the portal session: its value never reaches the log.
        TDWL_LOG(QNTR::Log::kInfo, "TDWL2::HTTPClient: async resuest:%s", maskSessionID(path).c_str());
    }
    return result;
}

// Unlike asyncRequest it insists on a callback, and hands `user` back to it. Whether data comes
// piece by piece depends on the composer's isStreamMode and not on this call: without that mode
// the callback gets a single report with the whole body.
int Implement::asyncRequestStream(const char* path, const std::uint8_t* body, std::uint32_t bodyLength, void* user,
                                  HTTPStreamCallback callback, const t_httprequest_option* options, bool post) {
    if (path == nullptr || options == nullptr || callback == nullptr) {
        return -1;
    }
    auto spec = std::make_shared<RequestSpec>();
    spec->path = path;
    spec->options = *options;
    spec->post = post;
    spec->stream = callback;
    spec->user = user;
    if (body != nullptr && bodyLength != 0) {
        spec->body.assign(body, body + bodyLength);
    }
    return startRequest(spec);
}

int Implement::startRequest(std::shared_ptr<RequestSpec> spec) {
    // The caller must have filled in options.size; any other value is refused before the options
    // are acted on.
    if (spec->options.size != kHTTPRequestOptionSize || spec->path.empty() || holdsLineBreak(spec->path)) {
        return -1;
    }
    std::uint32_t generation = 0;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (busy_ || tunnelMade_ || !composer_) {
            return -1;
        }
        // 0 is skipped when the counter wraps, so no request runs under generation 0.
        if (++generation_ == 0) {
            generation_ = 1;
        }
        generation = generation_;
        busy_ = true;
    }
    // disconnect may come between this post and the run, which is why begin checks the generation
    // again. The task shares ownership of the spec, so it outlives this call.
    worker_.post(CloseGuard_Wrap(guard_, [this, generation, spec] { begin(generation, spec); }));
    return 0;
}

// stateMutex_ stays locked through open, so no request can start on the shared composer meanwhile.
// Only a successful open stores the pair and sets tunnelMade_, after which connect and
// startRequest refuse.
int Implement::createTunnelObject(ITunnelInfo* info, TunnelStatusCallback callback, ITunnelObject** tunnel) {
    if (info == nullptr) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTPPClient Implement: pTunnelInfo is null");
        return -1;
    }
    std::lock_guard<std::mutex> state(stateMutex_);
    if (tunnelSession_ || tunnelObject_) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTPPClient Implement: the client has a tunnel already");
        return -1;
    }
    if (!composer_) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTPPClient Implement: m_pRequest is null");
        return -1;
    }
    if (busy_) {
        // The tunnel would share the composer with the request in progress.
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTPPClient Implement: a request is in progress");
        return -1;
    }
    // Declared in this order so that, when open fails, the session is destroyed before the object
    // it was given.
    std::unique_ptr<TunnelObject> object;
    std::unique_ptr<HTTPTunnelSession> session;
    try {
        object = std::make_unique<TunnelObject>();
        session = std::make_unique<HTTPTunnelSession>(worker_, guard_, *object, tls_);
    } catch (const std::bad_alloc&) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTPPClient Implement: New tunnelobject or tunnel fail");
        return -1;
    }
    {
        std::lock_guard<std::mutex> composer(composerMutex_);
        composer_->reset();
        composer_->setTunnelPostType(info->postType());
    }
    object->setSession(session.get());
    // Handed out before the session opens: its first event may come at once.
    *tunnel = object.get();
    // The session receives the composer together with its mutex, because setUseADAuth can still
    // change the composer from another thread while the tunnel runs.
    if (session->open(composer_.get(), &composerMutex_, info, std::move(callback)) != 0) {
        *tunnel = nullptr;
        return -1;
    }
    tunnelObject_ = std::move(object);
    tunnelSession_ = std::move(session);
    tunnelMade_ = true;
    return 0;
}

int Implement::pauseReceive() {
    // For a request this only keeps takeBody from starting another read. One already under way
    // completes and its data is still delivered, so a piece may arrive after the pause. Reading a
    // head or draining a refused reply goes on regardless.
    paused_.store(true);
    HTTPTunnelSession* session = nullptr;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        session = tunnelSession_.get();
    }
    if (session != nullptr) {
        session->pauseReceive();
    }
    return 0;
}

int Implement::resumeReceive() {
    // The flag is cleared before the Worker looks at the read state. If takeBody has already
    // stopped, the task below starts the next read; if it has yet to make its last test, either
    // may start it, and readPending_ keeps them from both doing so.
    paused_.store(false);
    runOnWorker([this] {
        if (readState_ == ReadState::kBody && !readPending_ && live(active_)) {
            readBody(active_);
        }
    });
    HTTPTunnelSession* session = nullptr;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        session = tunnelSession_.get();
    }
    if (session != nullptr) {
        session->resumeReceive();
    }
    return 0;
}

int Implement::nativeHandle() const { return dialer_.nativeHandle(); }

int Implement::tunnelNativeHandle() const {
    std::lock_guard<std::mutex> state(stateMutex_);
    return tunnelSession_ ? tunnelSession_->getNativeHandle() : -1;
}

// retryAuthentication reads this setting back to decide whether a handshake may stay on its
// connection.
int Implement::setUseADAuth(int on) {
    std::lock_guard<std::mutex> composer(composerMutex_);
    composer_->setADAuth(on);
    return 0;
}

int Implement::tunnelResult() const {
    std::lock_guard<std::mutex> state(stateMutex_);
    return tunnelSession_ ? tunnelSession_->result() : 1;
}

// On the Worker the work runs before this returns, even from within a caller's callback; from
// another thread it is posted under the guard and runs later. readState_ and readPending_ need no
// lock because they are used only on the Worker.
void Implement::runOnWorker(std::function<void()> work) {
    if (worker_.runThread() == std::this_thread::get_id()) {
        work();
    } else {
        worker_.post(CloseGuard_Wrap(guard_, std::move(work)));
    }
}

// --- the request's state ---

bool Implement::live(std::uint32_t generation) const {
    // busy_ alone would not do: after a disconnect and a new request it is true again. With
    // generation_ at 8, a late completion of request 7 is still dropped.
    std::lock_guard<std::mutex> state(stateMutex_);
    return generation == generation_ && busy_;
}

bool Implement::end(std::uint32_t generation) {
    // Test and clear happen under one lock, so when a result, an expiry and a disconnect compete,
    // only the first ends the request. busy_ is already false when the final report goes out,
    // which lets the callback start the next request.
    std::lock_guard<std::mutex> state(stateMutex_);
    if (generation != generation_ || !busy_) {
        return false;
    }
    busy_ = false;
    return true;
}

// --- the exchange, on the Worker ---

void Implement::begin(std::uint32_t generation, const std::shared_ptr<RequestSpec>& spec) {
    if (!live(generation)) {
        return;  // cancelled before it began
    }
    // A posted task runs outside every socket completion: the sockets of earlier requests can go.
    timer_->cancel();
    dialer_.cancel();
    dialer_.retire();
    dialer_.reap();
    active_ = generation;
    spec_ = spec;
    reported_ = false;
    readPending_ = false;
    readState_ = ReadState::kStarted;
    httpStatus_ = eHTTPStatusOther;
    received_ = 0;
    headLength_ = 0;
    ByteBuffer_Reset(&bodyBuffer_);
    bool composed = true;
    {
        std::lock_guard<std::mutex> composer(composerMutex_);
        // The composer is filled afresh: the options go in before the body and the path, and the
        // address is read last, once all of them are in place. host_ and port_ are copies, so
        // dialling needs no composer lock.
        composer_->reset();
        composer_->restartADHandshake();
        composer_->setOptions(&spec->options);
        composed = composer_->setBody(spec->post, spec->body.empty() ? nullptr : spec->body.data(),
                                      static_cast<std::uint32_t>(spec->body.size())) == 0 &&
                   composer_->setPath(spec->path) == 0;
        stream_ = composer_->isStreamMode();
        host_ = composer_->connectHost();
        port_ = composer_->connectPort();
    }
    if (!composed) {
        fail(generation, eHTTPStatusOther, kHTTPCodeWriteFailed);
        return;
    }
    const std::uint32_t seconds = spec->options.timeoutSeconds;
    // The timer is armed once and covers the whole request, including repeated dials for
    // authentication; 0 sets no limit. A cancelled wait brings an error code and is ignored, but
    // an expiry already queued still arrives without one, so onTimeout checks the request again.
    if (seconds != 0) {
        timer_->expires_after(std::chrono::seconds(seconds));
        timer_->async_wait(CloseGuard_Wrap(guard_, [this, generation](const boost::system::error_code& ec) {
            if (!ec) {
                onTimeout(generation);
            }
        }));
    }
    dial(generation);
}

void Implement::dial(std::uint32_t generation) {
    const std::uint32_t seconds = spec_->options.timeoutSeconds;
    // A timeout of 1 to 3599 seconds bounds the connection attempt too: 10 gives 10, while 0 or
    // 3600 gives kDialDefaultConnectSeconds.
    const int connectSeconds = seconds != 0 && seconds < 3600 ? static_cast<int>(seconds) : kDialDefaultConnectSeconds;
    readState_ = ReadState::kStarted;
    dialer_.dial(host_, port_, connectSeconds, [this, generation](int result) { onDialed(generation, result); });
}

void Implement::onDialed(std::uint32_t generation, int result) {
    if (!live(generation)) {
        return;
    }
    if (result == kDialResolveFailed) {
        // What the peer or the network answered goes to the caller as its code; the owner of the
        // request says whether it failed (a probe of a route that is not there did not).
        TDWL_LOG(QNTR::Log::kNotice, "TDWL2::HTTPClient: cannot resolve %s", host_.c_str());
        fail(generation, eHTTPStatusOther, kHTTPCodeResolveFailed);
        return;
    }
    if (result != kDialConnected) {
        TDWL_LOG(QNTR::Log::kNotice, "TDWL2::HTTPClient: cannot connect to %s port %s", host_.c_str(), port_.c_str());
        fail(generation, eHTTPStatusOther, kHTTPCodeConnectFailed);
        return;
    }
    sendRequest(generation);
}

// Serves the first message on a new connection and also, after a drained challenge, the next
// handshake message on the same one. What is sent depends on the composer's state at this moment.
void Implement::sendRequest(std::uint32_t generation) {
    std::shared_ptr<std::vector<std::uint8_t>> bytes;
    {
        std::lock_guard<std::mutex> composer(composerMutex_);
        const std::span<const std::uint8_t> text = composer_->compose();
        if (!text.empty()) {
            // The text is copied while the lock is held, because the composer may change once it
            // is released. The write's completion captures the copy, which keeps the bytes alive
            // until the write is over.
            bytes = std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
        }
    }
    ISocket* const socket = dialer_.socket();
    if (!bytes || socket == nullptr) {
        fail(generation, eHTTPStatusOther, kHTTPCodeWriteFailed);
        return;
    }
    readState_ = ReadState::kStarted;
    const std::intptr_t started = socket->asyncWrite(
        bytes->data(), bytes->size(),
        CloseGuard_Wrap(guard_, [this, generation, socket, bytes](
                                    std::intptr_t code, std::size_t) { onWritten(generation, socket, code); }),
        false);
    if (started != kSocketOK) {
        fail(generation, eHTTPStatusOther, kHTTPCodeWriteFailed);
    }
}

void Implement::onWritten(std::uint32_t generation, ISocket* socket, std::intptr_t code) {
    // The generation is not enough here: an authentication retry dials again within the same
    // generation, and a late completion of the previous socket would pass.
    if (!live(generation) || socket != dialer_.socket()) {
        return;
    }
    if (code != kSocketOK) {
        TDWL_LOG(QNTR::Log::kNotice, "TDWL2::HTTPClient: writing the request to %s failed", host_.c_str());
        fail(generation, eHTTPStatusOther, kHTTPCodeWriteFailed);
        return;
    }
    // On a retry the refused reply is still in the buffer, so its counts and parsed head are
    // dropped before the new reply is read.
    received_ = 0;
    headLength_ = 0;
    head_.reset();
    ByteBuffer_Resize(&bodyBuffer_, 0);
    readState_ = ReadState::kHead;
    readHead(generation);
}

// Reads on behind the bytes already held, since a head may come in several pieces and is examined
// as one text. With 100 bytes held, a read of 50 lands at offset 100 and examine then sees 150.
void Implement::readHead(std::uint32_t generation) {
    ISocket* const socket = dialer_.socket();
    readPending_ = true;
    const std::intptr_t started =
        socket->asyncReadSome(receive_.data() + received_, kHTTPReceiveBufferSize - received_,
                              CloseGuard_Wrap(guard_,
                                              [this, generation, socket](std::intptr_t code, std::size_t bytes) {
                                                  onHeadRead(generation, socket, code, bytes);
                                              }),
                              0, false);
    if (started != kSocketOK) {
        readPending_ = false;
        fail(generation, eHTTPStatusOther, kHTTPCodeHeaderFailed);
    }
}

void Implement::onHeadRead(std::uint32_t generation, ISocket* socket, std::intptr_t code, std::size_t bytes) {
    if (!live(generation) || socket != dialer_.socket()) {
        return;
    }
    readPending_ = false;
    if (code != kSocketOK) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTPPClient Implement: read header fail");
        fail(generation, eHTTPStatusOther, kHTTPCodeHeaderFailed);
        return;
    }
    received_ += std::min<std::size_t>(bytes, kHTTPReceiveBufferSize - received_);
    // received_ is at most kHTTPReceiveBufferSize, which is the index of the spare last byte.
    receive_[received_] = 0;
    switch (head_.examine({receive_.data(), received_})) {
    case ReadProgress::kNeedMore:
        readHead(generation);
        return;
    case ReadProgress::kInvalid:
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTPPClient Implement: read header fail");
        fail(generation, eHTTPStatusOther, kHTTPCodeHeaderFailed);
        return;
    case ReadProgress::kComplete:
        onHead(generation);
        return;
    }
}

void Implement::onHead(std::uint32_t generation) {
    const ResponseHead& head = head_.head();
    // Bytes received beyond this length are already the start of the body.
    headLength_ = head.length;
    if (head.contentLengthUnreadable) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTTPClient: Can't get content length.");
    }
    // Only 200 and 500 pass their body on to the caller. The other statuses are reported by code
    // without data, 401 and 407 only after the composer has failed to answer the challenge.
    switch (head.status) {
    case 200:
    case 500:
        httpStatus_ = static_cast<std::uint32_t>(head.status);
        beginBody(generation);
        return;
    case 401:
        if (retryAuthentication(generation, false)) {
            return;
        }
        TDWL_LOG(QNTR::Log::kNotice, "TDWL2::HTTPClient Implement: return 401=>Auth fail");
        finalStatus(generation, eHTTPStatusUnauthorized, kHTTPCodeUnauthorized);
        return;
    case 407:
        if (retryAuthentication(generation, true)) {
            return;
        }
        TDWL_LOG(QNTR::Log::kNotice, "TDWL2::HTTPClient Implement: return 407=>Proxy auth fial");
        finalStatus(generation, eHTTPStatusProxyAuth, kHTTPCodeProxyAuth);
        return;
    case 404:
        TDWL_LOG(QNTR::Log::kNotice, "TDWL2::HTTPClient Implement: return 404=>Not found");
        finalStatus(generation, eHTTPStatusNotFound, kHTTPCodeNotFound);
        return;
    case 503:
        TDWL_LOG(QNTR::Log::kNotice, "TDWL2::HTTPClient Implement: return 503=>Service Unavailable");
        finalStatus(generation, eHTTPStatusUnavailable, kHTTPCodeUnavailable);
        return;
    default:
        TDWL_LOG(QNTR::Log::kNotice,
                 "TDWL2::HTTPClient Implement: return unknow. EHTTPCLIENT_STATUS_CODE return code:%d",
                 static_cast<int>(eHTTPStatusOther));
        finalStatus(generation, eHTTPStatusOther, kHTTPCodeOtherStatus);
        return;
    }
}

// Returns true when a further attempt has been set going, so the caller must not report the
// status. False means the composer could not use the challenge and the status is final.
bool Implement::retryAuthentication(std::uint32_t generation, bool proxy) {
    const ResponseHead& head = head_.head();
    const std::string_view text = ResponseHeadReader::text({receive_.data(), received_}, head);
    int verdict = -1;
    bool ad = false;
    {
        std::lock_guard<std::mutex> composer(composerMutex_);
        verdict = proxy ? composer_->parseProxyChallenge(text) : composer_->parseChallenge(text);
        ad = composer_->adAuth();
    }
    if (verdict != 0) {
        return false;
    }
    body_.start(head);
    // A body that ends only when the connection closes cannot be read to its end without losing
    // that connection, and one declared larger than kHTTPMaxBodyBytes is not read through just to
    // keep it.
    const bool drainable = body_.framing() != BodyFraming::kUntilClose &&
                           !(body_.framing() == BodyFraming::kLength && head.contentLength > kHTTPMaxBodyBytes);
    if (ad && head.keepsConnection() && drainable) {
        // NTLM and Negotiate authenticate the connection, not the request: the next message of
        // the handshake goes on this connection, once the rest of this reply has been read.
        readState_ = ReadState::kDrain;
        // Part of the body may have come with the head. With a Content-Length of 300 and 100 bytes
        // held, this takes the 100, and drained reads the other 200 before it sends.
        const BodyReader::Result result = body_.decode({receive_.data() + headLength_, received_ - headLength_});
        drained(generation, result.progress);
        return true;
    }
    dial(generation);  // a new connection; the composer's new state adds the authorization line
    return true;
}

void Implement::drained(std::uint32_t generation, ReadProgress progress) {
    // The count is checked on every round because a chunked body declares no total that could have
    // been refused beforehand.
    if (progress == ReadProgress::kNeedMore && body_.decoded() <= kHTTPMaxBodyBytes) {
        readBody(generation);
    } else if (progress == ReadProgress::kComplete) {
        sendRequest(generation);
    } else {
        dial(generation);  // the connection cannot be kept: the handshake goes on a new one
    }
}

void Implement::beginBody(std::uint32_t generation) {
    const ResponseHead& head = head_.head();
    body_.start(head);
    // A declared size is refused before the body is read; exactly kHTTPMaxBodyBytes still passes.
    // Stream mode has no such limit, as its pieces are not collected. Bodies without a declared
    // length are counted in takeBody.
    if (!stream_ && body_.framing() == BodyFraming::kLength && head.contentLength > kHTTPMaxBodyBytes) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTTPClient: the body of %llu bytes is too large",
                 static_cast<unsigned long long>(head.contentLength));
        fail(generation, eHTTPStatusOther, kHTTPCodeBodyTooLarge);
        return;
    }
    readState_ = ReadState::kBody;
    takeBody(generation, receive_.data() + headLength_, received_ - headLength_, true);
}

void Implement::takeBody(std::uint32_t generation, std::uint8_t* piece, std::size_t length, bool withHead) {
    // Decoding works in place: afterwards the first result.length bytes at `piece` are content.
    const BodyReader::Result result = body_.decode({piece, length});
    if (result.progress == ReadProgress::kInvalid) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTTPClient: unreadable chunked body");
        fail(generation, eHTTPStatusOther, kHTTPCodeBodyFailed);
        return;
    }
    const bool complete = result.progress == ReadProgress::kComplete;
    if (stream_) {
        // The first stream report includes the reply's head, which lies directly before the
        // decoded content. A head of 120 bytes with 30 bytes of content goes out as one report of
        // 150, with the terminator at index 150.
        std::uint8_t* const start = withHead ? receive_.data() : piece;
        const std::size_t total = (withHead ? headLength_ : 0) + result.length;
        start[total] = 0;
        // Set before the callback runs: a resumeReceive made inside it acts at once on the Worker
        // and would otherwise start a read beyond the end of the body.
        if (complete) {
            readState_ = ReadState::kDone;
        }
        if (total > 0) {
            if (!live(generation)) {
                return;
            }
            report(httpStatus_, start, static_cast<std::uint32_t>(total), kHTTPCodeData);
        }
        // If the callback has called disconnect, finish finds the request ended and reports no
        // stream end.
        if (complete) {
            finish(generation);
            return;
        }
    } else {
        // The sum is formed in 64 bits, so it cannot wrap before it is compared.
        if (ByteBuffer_Length(&bodyBuffer_) + static_cast<std::uint64_t>(result.length) > kHTTPMaxBodyBytes) {
            TDWL_LOG(QNTR::Log::kError, "TDWL2::HTTPClient: the body exceeds %u bytes", kHTTPMaxBodyBytes);
            fail(generation, eHTTPStatusOther, kHTTPCodeBodyTooLarge);
            return;
        }
        if (result.length != 0 &&
            ByteBuffer_Append(&bodyBuffer_, piece, static_cast<std::uint32_t>(result.length)) != kByteBufferOk) {
            fail(generation, eHTTPStatusOther, kHTTPCodeBodyFailed);
            return;
        }
        if (complete) {
            finish(generation);
            return;
        }
    }
    // A resumeReceive inside the callback may already have started the next read, which
    // readPending_ shows; a second one would write to the same buffer. While paused no read is
    // started, and resumeReceive has to take it up again.
    if (live(generation) && !paused_.load() && !readPending_) {
        readBody(generation);
    }
}

// Each read fills the buffer from its start and overwrites the previous piece, so a stream
// callback must copy what it wants to keep. Draining uses this read too, and readState_ tells
// onBodyRead which of the two it serves.
void Implement::readBody(std::uint32_t generation) {
    ISocket* const socket = dialer_.socket();
    if (socket == nullptr) {
        fail(generation, eHTTPStatusOther, kHTTPCodeBodyFailed);
        return;
    }
    readPending_ = true;
    const std::intptr_t started =
        socket->asyncReadSome(receive_.data(), kHTTPReceiveBufferSize,
                              CloseGuard_Wrap(guard_,
                                              [this, generation, socket](std::intptr_t code, std::size_t bytes) {
                                                  onBodyRead(generation, socket, code, bytes);
                                              }),
                              0, false);
    if (started != kSocketOK) {
        readPending_ = false;
        fail(generation, eHTTPStatusOther, kHTTPCodeBodyFailed);
    }
}

void Implement::onBodyRead(std::uint32_t generation, ISocket* socket, std::intptr_t code, std::size_t bytes) {
    if (!live(generation) || socket != dialer_.socket()) {
        return;
    }
    readPending_ = false;
    bytes = std::min<std::size_t>(bytes, kHTTPReceiveBufferSize);
    if (readState_ == ReadState::kDrain) {
        // A connection lost while draining is no failure for the caller: the composer has already
        // taken in the challenge, so its answer can go over a new connection.
        if (code != kSocketOK) {
            dial(generation);
            return;
        }
        drained(generation, body_.decode({receive_.data(), bytes}).progress);
        return;
    }
    if (code == kSocketPeerClosed) {
        // For a stream any close by the peer is a normal end. Otherwise atClose decides whether
        // the body counts as complete.
        if (stream_ || body_.atClose() == ReadProgress::kComplete) {
            finish(generation);
        } else {
            TDWL_LOG(QNTR::Log::kError, "TDWL2::HTTPClient: the connection ended inside the body");
            fail(generation, eHTTPStatusOther, kHTTPCodeBodyFailed);
        }
        return;
    }
    if (code != kSocketOK) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTTPClient: reading the body failed");
        fail(generation, eHTTPStatusOther, kHTTPCodeBodyFailed);
        return;
    }
    takeBody(generation, receive_.data(), bytes, false);
}

void Implement::finish(std::uint32_t generation) {
    // Ending the request comes before the report, so a request that was cancelled or has expired
    // meanwhile is not reported as done.
    if (!end(generation)) {
        return;
    }
    timer_->cancel();
    readState_ = ReadState::kDone;
    // The end of a stream is a report of its own, without data, after the last piece.
    if (stream_) {
        report(eHTTPStatusStreamEnd, nullptr, 0, kHTTPCodeBodyFailed);
        return;
    }
    // The added zero byte counts in the reported length: a body of 10 bytes is reported as 11, an
    // empty one as 1. The data pointer is good only until the callback returns.
    if (ByteBuffer_Append(&bodyBuffer_, "", 1) != kByteBufferOk) {
        report(eHTTPStatusOther, nullptr, 0, kHTTPCodeBodyFailed);
        return;
    }
    report(httpStatus_, ByteBuffer_Data(&bodyBuffer_), ByteBuffer_Length(&bodyBuffer_), kHTTPCodeData);
    // The next request begins in a posted task, after this completion: nothing else uses the body.
    ByteBuffer_Reset(&bodyBuffer_);
}

// Closes the connection as well, since an exchange broken off midway leaves nothing that a later
// message could follow.
void Implement::fail(std::uint32_t generation, std::uint32_t status, std::intptr_t code) {
    if (!end(generation)) {
        return;
    }
    timer_->cancel();
    readState_ = ReadState::kDone;
    dialer_.close();
    report(status, nullptr, 0, code);
}

// Unlike fail this leaves the socket alone, because the reply was understood; the next begin
// clears it away.
void Implement::finalStatus(std::uint32_t generation, std::uint32_t status, std::intptr_t code) {
    if (!end(generation)) {
        return;
    }
    timer_->cancel();
    readState_ = ReadState::kDone;
    report(status, nullptr, 0, code);
}

void Implement::onTimeout(std::uint32_t generation) {
    // The first piece of a stream sets reported_, so there the timeout limits only the wait for
    // first data. A collected request must be complete within it.
    if (!live(generation) || reported_) {
        return;  // a report was made for the request: the expiry does nothing
    }
    // disconnect may have ended the request from another thread since the check above.
    if (!end(generation)) {
        return;
    }
    readState_ = ReadState::kDone;
    dialer_.cancel();
    report(eHTTPStatusTimeout, nullptr, 0, kHTTPCodeTimeout);
}

void Implement::report(std::uint32_t status, const std::uint8_t* data, std::uint32_t length, std::intptr_t code) {
    reported_ = true;
    // The local reference keeps the callback alive while it runs. Neither mutex is held here, so
    // the callback may call methods that lock them.
    const std::shared_ptr<RequestSpec> spec = spec_;
    if (!spec) {
        return;
    }
    // A stream callback takes precedence; a spec from asyncRequest has none and falls through to
    // `response`.
    if (spec->stream != nullptr) {
        spec->stream(spec->user, status, data, length, code);
    } else if (spec->response) {
        spec->response(status, data, length, code);
    }
}

}  // namespace QNTR::Network::HTTP
