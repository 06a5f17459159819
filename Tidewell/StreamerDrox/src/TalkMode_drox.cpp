/*
 * Sends the caller's audio to the device over a TCP connection of its own, while the control
 * dialogue runs on the tunnel. Tunnel messages drive the states: the SETUP reply leads to the
 * acknowledgement and the upstream connection, the next message after the POST to START_STREAM,
 * and the one after that starts the sender thread. That thread calls the pump, whose frames come
 * in through sendAudio and are posted to the Worker, which does the socket writes. Failures end in
 * endTalk, and enterStopped lets only one path report the end.
 */
#include "TalkMode_drox.h"

#include "Base64.h"
#include "SocketAsio.h"
#include "TidewellLog.h"
#include "Worker.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace QNTR::Network {

TalkMode_drox::TalkMode_drox(t_droxmode_info& info, StatusCallback status, StreamerTalkPump pump)
    : BaseMode_Drox(info, std::move(status)), pump_(std::move(pump)) {
    if (info.worker != nullptr) {
        TDWL2::FactoryCreateSocket(&socket_, TDWL2::kSocketTypeTCP, info.worker, true);
    }
}

// The sender thread is joined first because it uses this object, then the guard is closed against
// pending handlers, and only then is their socket destroyed.
TalkMode_drox::~TalkMode_drox() {
    stopSender();
    closeGuard();
    if (socket_ != nullptr) {
        TDWL2::FactoryDestroySocket(&socket_);
    }
}

// Several handlers may fail one after the other for the same broken connection; only the call that
// makes the change to stopped reports it.
void TalkMode_drox::endTalk() {
    if (enterStopped()) {
        report(eDroxTalkEnded);
    }
}

void TalkMode_drox::onTunnelCreated() {
    TDWL_LOG(Log::kInfo, "TDWL2:StreamerDrox: %s Create Tunnel OK", host());
    report(eDroxTunnelCreated);
    sendSetup();
}

void TalkMode_drox::onTunnelData() {
    HTTP::ITunnelObject* tunnel = tunnel_.load();
    if (tunnel == nullptr) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s Tunnel Object is null", host());
        endTalk();
        return;
    }
    if (!appendControl(tunnel->data(), tunnel->length())) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s Tunnel Buffer Overflow", host());
        endTalk();
        return;
    }
    if (state_.load() == kDroxStateWaitHeader) {
        takeTunnelHeader();
        return;
    }
    std::string_view text;
    // text does not own its characters, so each message is dropped only after its last use.
    while (frontMessage(&text)) {
        // Messages left over after a stop are removed without being acted on.
        if (state_.load() == kDroxStateStopped) {
            dropFrontMessage();
            continue;
        }
        // Checked ahead of the state, so a 411 or 412 ends the talk at whatever step it arrives.
        if (Drox_IsRefusal(Drox_ReplyCode(text))) {
            // The device refuses the talk channel: the mode stops, reported once.
            TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s talk channel refused", host());
            if (enterStopped()) {
                report(eDroxTalkRefused);
            }
            dropFrontMessage();
            continue;
        }
        switch (state_.load()) {
        case kDroxStateSetupSent:
            parseSetupReply(text);
            if (audioMode_ == "Listen Only" || audioMode_ == "None") {
                report(eDroxChannelsFallback);
                return;  // the message stays
            }
            // From a line "Accept: audio/g7221," with its carriage return this takes
            // "audio/g7221", which is sent back in the acknowledgement.
            acceptedAudio_ = Drox_AcceptedAudio(text);
            sendMessage(Drox_SetupAckText(sessionLine_, acceptedAudio_));
            connectUpstream();
            break;
        case kDroxStateMediaRequested:
            // The state moves on before START_STREAM is sent, so the device's next message is
            // already handled as one of the talking state.
            if (advance(kDroxStateMediaRequested, kDroxStateTalking)) {
                if (sendStartStream() == -2) {
                    TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s START_STREAM refused: session line too long", host());
                    endTalk();
                }
            }
            break;
        case kDroxStateTalking:
            // Reached for every message while talking; startSender itself makes sure that only the
            // first one starts a thread.
            startSender();
            break;
        default:
            break;
        }
        dropFrontMessage();
    }
}

std::string TalkMode_drox::upstreamRequest(const t_droxmode_info& info, std::string_view sid) {
    std::string request = "POST /cgi-bin/upstream.cgi?SID=";
    request += sid;
    request += " HTTP/1.1\r\nContent-Type: application/x-qntr-tunnelled\r\nUser-Agent: asynchttp\r\nHost: ";
    request += info.host;
    request += ":" + std::to_string(info.port) + "\r\n";
    // Without both a user and a password the request carries no Authorization line.
    if (!info.user.empty() && !info.password.empty()) {
        const std::string credentials = (info.user + ":" + info.password).substr(0, 255);
        char encoded[256] = {};
        if (Base64_EncodeString(credentials, encoded, 255) > 0) {
            std::string line = "Authorization: Basic ";
            line += encoded;
            line += "\r\n";
            if (line.size() > 254) {
                line.resize(254);
            }
            request += line;
        }
    }
    request += "Content-Length: 32767\r\nCache-Control: no-cache\r\n\r\n";
    return request;
}

// Resolves the host, then writeUpstream connects and posts the request. The steps run as guarded
// handlers, so this returns before any of them is done, and each failure ends the talk.
void TalkMode_drox::connectUpstream() {
    if (socket_ == nullptr) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s HDResolve Fail", host());
        endTalk();
        return;
    }
    const std::string port = std::to_string(info_.port);
    const std::intptr_t started =
        socket_->asyncResolve(info_.host.c_str(), port.c_str(),
                              CloseGuard_Wrap(guard_, [this](std::intptr_t code, const SocketEndpointList& endpoints) {
                                  if (code != 0 || endpoints.empty()) {
                                      TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s HDResolve Fail", host());
                                      endTalk();
                                      return;
                                  }
                                  writeUpstream(endpoints.front());
                              }));
    if (started != 0) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s HDResolve Fail", host());
        endTalk();
    }
}

void TalkMode_drox::writeUpstream(const SocketEndpoint& endpoint) {
    const std::intptr_t started = socket_->asyncConnectEndpoint(
        endpoint,
        CloseGuard_Wrap(guard_,
                        [this](std::intptr_t result) {
                            if (result != 0) {
                                TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s HDConnect Fail", host());
                                endTalk();
                                return;
                            }
                            // Kept in a member because the write is asynchronous and its bytes
                            // must outlive this handler.
                            request_ = upstreamRequest(info_, sid_);
                            // Advancing before the write makes sure that a quick answer on the
                            // tunnel finds the mode in the requested state. If the advance fails,
                            // nothing is sent.
                            if (!advance(kDroxStateSetupSent, kDroxStateMediaRequested)) {
                                return;  // stopped meanwhile
                            }
                            const std::intptr_t writing = socket_->asyncWrite(
                                request_.data(), request_.size(),
                                CloseGuard_Wrap(guard_,
                                                [this](std::intptr_t code, std::size_t /*bytes*/) {
                                                    if (code != 0) {
                                                        TDWL_LOG(
                                                            Log::kError,
                                                            "TDWL2:StreamerDrox: %s Talk HDWriteResponse: SCODE=%d",
                                                            host(), static_cast<int>(code));
                                                        endTalk();
                                                    }
                                                }),
                                false);
                            if (writing != 0) {
                                endTalk();
                            }
                        }),
        5);
    if (started != 0) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s Connect Fail", host());
        endTalk();
    }
}

// Callable from any thread: the frame is copied into a packet here and written later on the
// Worker. A result of 0 means queued, not sent; a failed write shows up as the end of the talk.
int TalkMode_drox::sendAudio(const t_TalkFrame* frame) {
    if (frame == nullptr || frame->data == nullptr || state_.load() != kDroxStateTalking || socket_ == nullptr) {
        return -1;
    }
    std::shared_ptr<std::vector<std::uint8_t>> packet;
    {
        // Numbering and the queue check share one lock, so two callers cannot take the same
        // sequence number.
        std::lock_guard lock(sendMutex_);
        // A frame with L = 160 has 164 bytes and becomes a packet of 169, with the 5-byte head in
        // front.
        std::vector<std::uint8_t> bytes = Drox_TalkPacket({frame->data, frame->length}, sequence_);
        if (bytes.empty()) {
            TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s talk frame refused (%u bytes)", host(), frame->length);
            return -1;
        }
        const std::size_t waiting = talkQueued_.load();
        // talkQueued_ counts bytes from acceptance until their write ends, so a slow connection
        // leads to refused frames and not to growing memory. Only the first drop is logged.
        if (waiting + bytes.size() > kDroxTalkQueueBound) {
            if (talkDropped_.fetch_add(1) == 0) {
                TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s talk queue full (%zu bytes), frames dropped", host(),
                         waiting);
            }
            return -1;
        }
        talkQueued_.fetch_add(bytes.size());
        // Moves on only for accepted frames: if a frame is refused at sequence 7, the next
        // accepted one carries 7, and the device sees no gap.
        sequence_ = Drox_NextTalkSequence(sequence_);
        packet = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    }
    queued_.fetch_add(1);
    worker_->post(CloseGuard_Wrap(guard_, [this, packet] {
        // These bytes never became part of inFlight_, so only the queue count is given back.
        if (state_.load() == kDroxStateStopped) {
            talkQueued_.fetch_sub(packet->size());
            return;
        }
        // Without this restart, the first packet after a long silence would be measured from the
        // last write, and the next tick could end a healthy talk.
        if (inFlight_ == 0) {
            progressAt_ = std::chrono::steady_clock::now();  // bytes wait from now on
        }
        inFlight_ += packet->size();
        const std::intptr_t writing = socket_->asyncWrite(
            packet->data(), packet->size(),
            CloseGuard_Wrap(guard_,
                            [this, packet](std::intptr_t code, std::size_t /*bytes*/) {
                                written(packet->size());
                                if (code != 0) {
                                    TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s Talk HDWriteResponse: SCODE=%d",
                                             host(), static_cast<int>(code));
                                    endTalk();
                                }
                            }),
            false);
        // A write that could not start is taken off the counts here, so its bytes do not stay
        // booked.
        if (writing != 0) {
            written(packet->size());
            endTalk();
        }
    }));
    return 0;
}

// Both subtractions are capped at the present value, because an unsigned count that went below
// zero would wrap to a huge one and block the queue. A failed write also passes through here, so
// progressAt_ marks the end of a write, not its success.
void TalkMode_drox::written(std::size_t bytes) {
    inFlight_ -= std::min(inFlight_, bytes);
    talkQueued_.fetch_sub(std::min(talkQueued_.load(), bytes));
    progressAt_ = std::chrono::steady_clock::now();
}

void TalkMode_drox::onTick() {
    // With nothing in flight, silence is normal: the timeout applies only while the connection
    // holds bytes it has not taken.
    if (inFlight_ == 0 || state_.load() == kDroxStateStopped) {
        return;
    }
    if (std::chrono::steady_clock::now() - progressAt_ >= std::chrono::seconds(kDroxTalkTimeoutSeconds)) {
        TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s talk connection took no bytes for %d s", host(),
                 kDroxTalkTimeoutSeconds);
        endTalk();
    }
}

void TalkMode_drox::senderLoop() {
    while (!stop_.load()) {
        // Compared after the pump to see whether a frame was accepted. Refused frames do not raise
        // queued_, so a full queue leads to the pause below and not to a busy loop.
        const std::uint64_t before = queued_.load();
        if (pump_) {
            pump_(0, 0, 0, 0);
        }
        if (stop_.load()) {
            break;
        }
        if (queued_.load() == before) {
            std::unique_lock lock(waitMutex_);
            wake_.wait_for(lock, kIdleWait, [this] { return stop_.load(); });
        }
    }
}

// senderStarted_ is never cleared here, so a mode starts at most one sender thread.
void TalkMode_drox::startSender() {
    {
        std::lock_guard lock(waitMutex_);
        if (senderStarted_ || stop_.load()) {
            return;
        }
        senderStarted_ = true;
    }
    // Reported without the lock, since a receiver that calls disconnect would otherwise block on
    // waitMutex_ in stopSender. That is why stop_ is checked again before the thread is made.
    report(eDroxTalkStarted);
    std::lock_guard lock(waitMutex_);
    if (!stop_.load()) {
        sender_ = std::thread([this] { senderLoop(); });
    }
}

void TalkMode_drox::stopSender() {
    std::thread sender;
    {
        std::lock_guard lock(waitMutex_);
        // Set under the mutex so that the sender cannot miss it between testing its condition and
        // going to sleep.
        stop_.store(true);
        // Moving the thread out leaves sender_ empty, so a second call has nothing to join. The
        // join itself happens outside the lock, which the sender needs to leave its wait.
        sender = std::move(sender_);
    }
    wake_.notify_all();
    if (sender.joinable()) {
        // A thread cannot join itself, so a stop that comes from inside the pump lets it go
        // instead.
        if (sender.get_id() == std::this_thread::get_id()) {
            TDWL_LOG(Log::kError, "TDWL2:StreamerDrox: %s talk stopped from its own sender thread", host());
            sender.detach();
        } else {
            sender.join();
        }
    }
}

int TalkMode_drox::disconnect() {
    // Stopped first: the failures the closing causes on the Worker find the mode stopped.
    const bool stopping = enterStopped();
    stopSender();
    closeControl(true);
    if (socket_ != nullptr) {
        socket_->close();
    }
    // The end is reported last, after the sender has been stopped and both connections told to
    // close, and only if this call did the stopping.
    if (stopping) {
        report(eDroxTalkEnded);
    }
    return 0;
}

}  // namespace QNTR::Network
