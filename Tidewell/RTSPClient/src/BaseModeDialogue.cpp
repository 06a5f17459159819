// The RTSP dialogue every transport mode shares: the one gate of the session's end, the DESCRIBE
// reply (collected, skipped when it answers another request, answered once when it is a
// challenge), the SETUP order, the streaming actions and the replies matched by CSeq. Each mode
// supplies its transport (how a request leaves, how a reply arrives) and its table of stop codes.
#include "BaseMode.h"

#include "TidewellLog.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

namespace QNTR::Network::RTSP {

namespace {

// Folds ASCII letters only, whatever the locale, so scheme names can be compared with lower-case
// literals.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether a challenge of the reply names Basic or Digest (a scheme this client answers without
// the AD account), usable or not.
bool offersBasicOrDigest(std::string_view reply) {
    bool offered = false;
    // Goes through the WWW-Authenticate lines of the reply and sets the flag on the first match or
    // a later one, so their order does not matter. With "NTLM, Basic realm=x" the first pass fails
    // at 0, the comma at 4 moves on to 5, the blank is skipped and "basic" matches at 6.
    RTSPReply_ForEachHeader(reply, "WWW-Authenticate", false, [&](const RTSPHeaderLine& line) {
        std::string text(line.value);
        for (char& c : text) {
            c = lower(c);
        }
        // One line may hold several challenges separated by commas: each scheme name starts the
        // line or follows a comma.
        for (std::size_t at = 0; at < text.size();) {
            while (at < text.size() && (text[at] == ' ' || text[at] == ',')) {
                ++at;
            }
            // When the skipping loop has run to the end of the text, compare still accepts that
            // position and sees an empty string. The text was lower-cased above because scheme
            // names are case-insensitive.
            if (text.compare(at, 6, "digest") == 0 || text.compare(at, 5, "basic") == 0) {
                offered = true;
            }
            const std::size_t comma = text.find(',', at);
            at = comma == std::string::npos ? text.size() : comma + 1;
        }
    });
    return offered;
}

}  // namespace

// --- the one gate ------------------------------------------------------------------------------

bool BaseMode::enterStopped() {
    if (table_.stoppedState < 0) {
        return true;  // the base driven by itself reports every failure
    }
    // The exchange is atomic: of several threads that end the session at once, only the one that
    // finds another state goes on to onStopped and gets true. The rest get false, which keeps
    // stopWith from reporting a second end.
    if (state_.exchange(table_.stoppedState) == table_.stoppedState) {
        return false;
    }
    onStopped();
    return true;
}

// Stores the new state unless the session has stopped. When the exchange fails, current is
// reloaded, so a stop that slips in between ends the loop without a write. A plain store here
// could overwrite the stopped state, and enterStopped would then let a second end through.
void BaseMode::setState(std::int32_t state) {
    std::int32_t current = state_.load();
    while (current != table_.stoppedState && !state_.compare_exchange_weak(current, state)) {
    }
}

// Reports a failure only when this call is the one that ended the session. Callers may therefore
// call it again on a stopped session: the first event and stop code stand.
void BaseMode::stopWith(std::uint64_t event, std::int32_t stopCode, std::uint64_t extra) {
    if (enterStopped()) {
        failWith(event, stopCode, extra);
    }
}

// Reasons 0 to 5 index the table and anything else takes entry 1, so both -1 and 6 give
// stopReasons[1].
std::int32_t BaseMode::stopCodeForReason(int reason) const {
    return reason >= 0 && reason < 6 ? table_.stopReasons[reason] : table_.stopReasons[1];
}

// --- the connection ----------------------------------------------------------------------------

int BaseMode::openConnection(SocketResultHandler handler) {
    // A result of 0 only says that connecting has begun; the outcome goes to the handler.
    const std::intptr_t result = connectSocket(std::move(handler));
    MODE_LOG(QNTR::Log::kInfo, "port:%d connect: SCODE=%d", option_->rtspPort, static_cast<int>(result));
    if (result == 0) {
        return 0;
    }
    // The state of socket_ tells the two early failures apart: when it is still null the attempt
    // did not get as far as a socket, otherwise the resolve code is reported.
    stopWith(eRTSPEventConnectFailed, socket_ == nullptr ? kRTSPStopConnectNotStarted : kRTSPStopResolveFailed);
    return -1;
}

// Turns the connect result into a stop or a go-ahead. On false the caller must send nothing:
// either the failure has been reported here or the dialogue is not to continue.
bool BaseMode::connectionMade(std::intptr_t code) {
    if (code != 0) {
        stopWith(eRTSPEventConnectFailed, table_.connect);
        MODE_LOG(QNTR::Log::kError, "port:%d connect failed: SCODE=%d", option_->rtspPort, static_cast<int>(code));
        return false;
    }
    return dialogueGoesOn();
}

// --- the DESCRIBE reply ------------------------------------------------------------------------

void BaseMode::beginDescribe() {
    // The first read, the further reads and the read after an authentication retry all complete in
    // takeDescribeBytes. What has to survive between them is therefore kept in members such as
    // describeByteCount_ and streamOffset_.
    startDescribe([this](std::intptr_t c, std::size_t n) { takeDescribeBytes(c, n); });
}

// True means that a read was started, not that bytes have arrived; they come in a later call of
// takeDescribeBytes.
bool BaseMode::readMoreOfDescribe() {
    return readMoreDescribe([this](std::intptr_t c, std::size_t n) { takeDescribeBytes(c, n); }) == 0;
}

// Called by authenticationRetry once it has composed the second DESCRIBE; the handler is the one
// takeDescribeBytes passed down, so the new reply takes the same path as the first.
bool BaseMode::sendDescribeRetry(std::string request, const SocketIoHandler& handler) {
    return sendAndRead(std::move(request), handler) == 0;
}

void BaseMode::takeDescribeBytes(std::intptr_t code, std::size_t count) {
    // A read can complete after the session has ended; its bytes and its error code are then
    // dropped without a report.
    if (stopped()) {
        return;
    }
    if (code != 0) {
        stopWith(eRTSPEventSetupFailed, table_.describeRead);
        MODE_LOG(QNTR::Log::kError, "DESCRIBE: read failed at stream offset %zu: SCODE=%d", streamOffset_,
                 static_cast<int>(code));
        return;
    }
    std::size_t length = 0;
    // Each pass looks at the reply at the front of the receive area. The loop repeats only after a
    // reply to another request was removed, because the bytes behind it may already hold the
    // DESCRIBE reply and no new read would announce them.
    for (;;) {
        switch (collectDescribeReply(count, &length)) {
        case DescribeProgress::NeedMore:
            if (!readMoreOfDescribe()) {
                stopWith(eRTSPEventSetupFailed, table_.describeRead);
                MODE_LOG(QNTR::Log::kError, "DESCRIBE: read not started");
            }
            return;
        case DescribeProgress::TooLong:
            // The failure offset counts from the start of the stream: the bytes consumed before
            // this reply plus those held of it.
            lastFailureOffset_ = streamOffset_ + describeByteCount_;
            stopWith(eRTSPEventStopped, table_.describeTooLong);
            MODE_LOG(QNTR::Log::kError, "DESCRIBE: the reply at stream offset %zu is over %zu bytes", streamOffset_,
                     kRTSPReceiveBufferSize);
            return;
        case DescribeProgress::Malformed:
            // collectDescribeReply returns only the kind of failure, so the reply is measured
            // again to learn where in it the error lies.
            lastFailureOffset_ = streamOffset_ + RTSPReply_Measure(received(describeByteCount_)).errorOffset;
            stopWith(eRTSPEventSetupFailed, table_.describeStatus,
                     static_cast<std::uint64_t>(readStatus(received(describeByteCount_))));
            MODE_LOG(QNTR::Log::kError, "DESCRIBE: malformed Content-Length at stream offset %zu", lastFailureOffset_);
            return;
        case DescribeProgress::Complete:
            break;
        }
        // A reply that answers another request (an unsolicited one, or a late keep-alive's) is
        // no DESCRIBE reply: it is skipped, and what follows it is read on.
        const std::int32_t cseq = RTSPReply_CSeq(received(length));
        // The reply is skipped only when both numbers are known and differ. A server that sends no
        // CSeq, or a request without a recorded one, must not make the client wait for ever, so
        // such a reply is taken as the DESCRIBE's.
        if (cseq < 0 || describeCSeq_ < 0 || cseq == describeCSeq_) {
            break;
        }
        MODE_LOG(QNTR::Log::kNotice, "DESCRIBE: reply with CSeq %d at stream offset %zu skipped (awaiting %d)",
                 static_cast<int>(cseq), streamOffset_, static_cast<int>(describeCSeq_));
        // With 300 bytes held and a foreign reply of 120, the remaining 180 move to the front and
        // streamOffset_ grows by 120. The two ranges may overlap, hence memmove.
        const std::size_t rest = describeByteCount_ - length;
        if (rest != 0) {
            std::memmove(receiveArea(), receiveArea() + length, rest);
        }
        describeByteCount_ = rest;
        streamOffset_ += length;
        // The remaining bytes are already in describeByteCount_; leaving count as it was would
        // make collectDescribeReply add the last read a second time.
        count = 0;
    }
    if (haltIfStopping()) {
        return;
    }
    const std::size_t offset = streamOffset_;
    // Stays 0 when the reply fills the whole receive buffer, since handleDescribeReply then
    // returns before it writes a status; the refusal below is reported with 0.
    int status = 0;
    const int result = handleDescribeReply(
        length, [this](std::intptr_t c, std::size_t n) { takeDescribeBytes(c, n); }, &status);
    switch (result) {
    case kDescribeRetrySent:
        streamOffset_ = offset + length;
        return;  // the new reply comes here again
    case kDescribeAuthFailed:
        stopWith(eRTSPEventAuthFailed, table_.authFailed);
        MODE_LOG(QNTR::Log::kError, "DESCRIBE: authentication failed");
        return;
    case kDescribeUnavailable:
        stopWith(eRTSPEventServiceUnavailable, table_.unavailable);
        MODE_LOG(QNTR::Log::kError, "DESCRIBE: service unavailable (%d)", status);
        return;
    case kDescribeSDPRead:
        break;
    default:
        // A 401 gets here only when the retry guarded by retryAllowed_ could not be composed or
        // sent. A 401 that follows a spent retry comes back as kDescribeAuthFailed and is handled
        // above.
        if (status == 401) {
            // One device, one report: a Basic or Digest challenge that cannot be answered is a
            // refused DESCRIBE on every transport.
            if (table_.schemeRefusalIsAuthFailure && !offersBasicOrDigest(received(length))) {
                stopWith(eRTSPEventAuthFailed, table_.authFailed);
            } else {
                stopWith(eRTSPEventSetupFailed, table_.describeStatus, 401);
            }
        } else if (table_.refusalsByStatus) {
            // Lets reportRefusal choose the event by status; the other branch reports a failed
            // setup and passes the status along, whatever it is.
            reportRefusal(table_.describeStatus, status);
        } else {
            stopWith(eRTSPEventSetupFailed, table_.describeStatus, static_cast<std::uint64_t>(status));
        }
        MODE_LOG(QNTR::Log::kError, "DESCRIBE: refused with status %d (reply at stream offset %zu)", status, offset);
        return;
    }
    streamOffset_ = offset + length;
    // The event carries a pointer into the receive area, not a copy, and the length covers the
    // whole reply with its headers. SETUP replies are collected in the same area, so the events
    // are raised before any SETUP is sent.
    raiseEvent(eRTSPEventSDP, reinterpret_cast<std::uintptr_t>(receiveArea()), length);
    raiseEvent(eRTSPEventVideoClockRate, static_cast<std::uint64_t>(videoClockRate_), 0);
    raiseEvent(eRTSPEventAudioClockRate, static_cast<std::uint64_t>(audioClockRate_), 0);
    raiseEvent(eRTSPEventMetadataClockRate, static_cast<std::uint64_t>(metadataClockRate_), 0);
    if (!dialogueGoesOn() || haltIfStopping()) {
        return;  // the owner stopped the session from one of those events
    }
    applyAggregateURL();
    afterDescribe(length);
}

void BaseMode::afterDescribe(std::size_t /*length*/) { startSetups(); }

// --- SETUP order and PLAY ----------------------------------------------------------------------

std::int32_t BaseMode::nextSetup(std::uint32_t after) {
    // Picks the medium to set up after the given one: its number, 0 when none is left, or -1 when
    // video was asked for but not described. With video and metadata in the mask, nextSetup(0)
    // gives video, and the call after video passes over audio and gives metadata.
    const std::int32_t mask = option_->mediaMask;
    if (after < kRTSPMediumVideo && (mask & kRTSPMediaVideo) != 0) {
        // Missing video ends the session in startSetups, while missing audio or metadata only
        // raises an event and the search goes on.
        return videoControl_.empty() ? -1 : static_cast<std::int32_t>(kRTSPMediumVideo);
    }
    if (after < kRTSPMediumAudio && (mask & kRTSPMediaAudio) != 0) {
        if (!audioControl_.empty()) {
            return kRTSPMediumAudio;
        }
        // The owner may stop the session from this event or the metadata one below, which is why
        // both callers check dialogueGoesOn before they send. As the search only moves forward, a
        // missing medium is announced once per pass through the SETUPs.
        raiseEvent(eRTSPEventNoAudio, 0, 0);
        MODE_LOG(QNTR::Log::kNotice, "SETUP: the description has no audio track");
    }
    if (after < kRTSPMediumMetadata && (mask & kRTSPMediaMetadata) != 0) {
        if (!metadataControl_.empty()) {
            return kRTSPMediumMetadata;
        }
        raiseEvent(eRTSPEventNoMetadata, 0, 0);
        MODE_LOG(QNTR::Log::kNotice, "SETUP: the description has no meta data track");
    }
    return 0;
}

void BaseMode::startSetups() {
    const std::int32_t next = nextSetup(0);
    if (next < 0) {
        stopWith(eRTSPEventSetupFailed, table_.noVideoTrack);
        MODE_LOG(QNTR::Log::kError, "SETUP: the description has no video track");
        return;
    }
    if (next == 0) {
        // An empty mask leaves the state alone. When something was asked for and none of it
        // exists, the session enters the stopped state without a failure report; the events from
        // nextSetup have already told the owner what is missing.
        if (option_->mediaMask != 0) {
            enterStopped();  // nothing asked for exists: no stop code of its own
        }
        return;
    }
    if (dialogueGoesOn()) {
        // The flag is true for the first SETUP of the session and false for those setupDone sends.
        sendSetupFor(static_cast<std::uint32_t>(next), true);
    }
}

void BaseMode::setupDone(std::uint32_t medium) {
    // Must run before the check below, because it can raise the events from which the owner stops
    // the session.
    const std::int32_t next = nextSetup(medium);
    if (!dialogueGoesOn()) {
        return;  // stopped from one of the events
    }
    // The medium just set up is at least video, so nextSetup cannot give -1 here; 0 means that all
    // SETUPs are done and PLAY is due.
    if (next > 0) {
        sendSetupFor(static_cast<std::uint32_t>(next), false);
    } else {
        sendPlayRequest();
    }
}

void BaseMode::takeSetupReply(std::uint32_t medium, std::string_view reply) {
    // Media are numbered from 1 and the stop code tables from 0, so video uses entry 0 and
    // metadata entry 2.
    const std::size_t m = medium - 1;
    const int status = readStatus(reply);
    // Status 461 is RTSP's "Unsupported transport". Some modes also count 400 as that answer, by
    // their table; in the others a 400 goes on to reportRefusal like any other refusal.
    if (status == 461 || (status == 400 && table_.badRequestRefusesTransport)) {
        // Not the end of the stream for the owner: it may ask again over another transport.
        stopWith(eRTSPEventStopped, table_.transportRefused);
        MODE_LOG(QNTR::Log::kNotice, "SETUP of medium %u: transport refused with status %d",
                 static_cast<unsigned>(medium), status);
        return;
    }
    if (status != 200) {
        reportRefusal(table_.setupRefused[m], status);
        MODE_LOG(QNTR::Log::kError, "SETUP of medium %u refused with status %d", static_cast<unsigned>(medium), status);
        return;
    }
    // The order matters: readSession fills sessionId_, which is then handed to the composer for
    // the requests that follow. If either step fails, the session ends before another SETUP or
    // PLAY is sent.
    if (readSession(reply) == 0 || composer_.setSession(sessionId_) != 0) {
        stopWith(eRTSPEventSetupFailed, table_.sessionMissing[m]);
        MODE_LOG(QNTR::Log::kError, "SETUP of medium %u: no usable Session header", static_cast<unsigned>(medium));
        return;
    }
    // The next step is taken only when the transport was accepted; on false nothing more is sent
    // from here.
    if (takeTransport(medium, reply)) {
        setupDone(medium);
    }
}

const std::string& BaseMode::controlOf(std::uint32_t medium) const {
    // Any medium other than video and audio is treated as metadata, here and in setupKind, so
    // callers must pass one of the three.
    return medium == kRTSPMediumVideo ? videoControl_ : medium == kRTSPMediumAudio ? audioControl_ : metadataControl_;
}

RTSPRequestKind BaseMode::setupKind(std::uint32_t medium) {
    return medium == kRTSPMediumVideo   ? RTSPRequestKind::SetupVideo
           : medium == kRTSPMediumAudio ? RTSPRequestKind::SetupAudio
                                        : RTSPRequestKind::SetupMetadata;
}

// Returns false only when more bytes must be read, and true when the SETUP has been dealt with,
// whether accepted, refused or unreadable. The caller reads on behind *filled, which shrinks as
// foreign replies are removed.
bool BaseMode::takeCollectedSetupReply(std::uint32_t medium, std::size_t* filled) {
    for (;;) {
        const RTSPReplyExtent extent = RTSPReply_Measure(received(*filled));
        if (extent.state == RTSPReplyState::NeedMore) {
            return false;
        }
        if (extent.state == RTSPReplyState::Invalid) {
            lastFailureOffset_ = streamOffset_ + extent.errorOffset;
            stopWith(eRTSPEventSetupFailed, table_.setupRefused[medium - 1],
                     static_cast<std::uint64_t>(readStatus(received(*filled))));
            MODE_LOG(QNTR::Log::kError, "SETUP of medium %u: unreadable reply at stream offset %zu",
                     static_cast<unsigned>(medium), lastFailureOffset_);
            return true;
        }
        const std::string_view reply = received(extent.totalLength);
        RTSPRequestKind kind = RTSPRequestKind::Action;
        // matchReply takes the request off the awaited list even when the kind turns out to be
        // another one, so a late reply to a different request is both settled and skipped here.
        if (matchReply(reply, &kind) && kind == setupKind(medium)) {
            // The position moves on before takeSetupReply, which may send the next SETUP or end
            // the session.
            streamOffset_ += extent.totalLength;
            takeSetupReply(medium, reply);
            return true;
        }
        // A reply that answers no SETUP (an unsolicited one) is skipped; the SETUP's may follow.
        MODE_LOG(QNTR::Log::kNotice, "SETUP: reply with CSeq %d at stream offset %zu skipped",
                 static_cast<int>(RTSPReply_CSeq(reply)), streamOffset_);
        // The reply is a view into this same area, so it is logged before the move overwrites it.
        const std::size_t rest = *filled - extent.totalLength;
        if (rest != 0) {
            std::memmove(receiveArea(), receiveArea() + extent.totalLength, rest);
        }
        *filled = rest;
        streamOffset_ += extent.totalLength;
    }
}

std::intptr_t BaseMode::startTeardown() {
    std::string request = composer_.teardown();
    // Without a composed request or a socket nothing is registered as awaited, and the caller gets
    // a code of its own to tell this from a write error.
    if (request.empty() || socket_ == nullptr) {
        return kTeardownNotComposed;
    }
    // Comes after composing, because expectReply takes the number of the latest request, and
    // before the write, so that a quick reply already finds its entry.
    expectReply(RTSPRequestKind::Teardown);
    const std::intptr_t started = writeTeardown(std::move(request));
    if (started != 0) {
        MODE_LOG(QNTR::Log::kError, "TEARDOWN: write not started: SCODE=%d", static_cast<int>(started));
    }
    return started;
}

void BaseMode::reportRefusal(std::int32_t stopCode, int status) {
    // With the table's flag set, 401 and 407 become an authentication event and 453 and 503 an
    // unavailable one, both without the status. Other statuses, or all of them without the flag,
    // become a failed setup that carries the status: a 404 is passed on as 404.
    if (table_.refusalsByStatus) {
        switch (status) {
        case 401:
        case 407:
            stopWith(eRTSPEventAuthFailed, stopCode);
            return;
        case 453:
        case 503:
            stopWith(eRTSPEventServiceUnavailable, stopCode);
            return;
        default:
            break;
        }
    }
    stopWith(eRTSPEventSetupFailed, stopCode, static_cast<std::uint64_t>(status));
}

// --- streaming actions -------------------------------------------------------------------------

const char* BaseMode::actionName(std::int32_t action) {
    // The null result is also runAction's test for an unknown action. A new action needs a name
    // here to be let through, and a case in runAction, or it is sent as a PLAY.
    switch (action) {
    case eRTSPActionPause:
        return "Pause";
    case eRTSPActionResume:
        return "Resume";
    case eRTSPActionForceIFrame:
        return "Force I frame";
    case eRTSPActionScale:
        return "Scale";
    case eRTSPActionSetFrameRate:
        return "Set frame rate";
    case eRTSPActionCustomPlay:
        return "Custom Play";
    default:
        return nullptr;
    }
}

int BaseMode::dispatchAction(const t_RTSPStreamAction& action) {
    // The dispatched call may run after this method has returned, when the caller's structure may
    // be gone, so it works on a copy.
    const t_RTSPStreamAction copy = action;
    if (copy.action == eRTSPActionScale && !table_.scaleAfterPauseReply) {
        // The scale is taken on the Worker (the PLAY that carries it is composed there): PAUSE
        // now, the PLAY with the new scale 100 ms later.
        dispatchGuarded([this, scale = copy.customPlay.scale] {
            customPlay_.scale = scale;
            runAction(eRTSPActionPause);
        });
        // The wait blocks the thread that calls dispatchAction, and the PAUSE's reply is not
        // checked before the PLAY goes out.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dispatchGuarded([this] { runAction(eRTSPActionScale); });
        return 0;
    }
    // The parameters are stored in the same dispatched call that composes the request, so each
    // request sees its own values. Custom Play replaces the whole of customPlay_, while Scale
    // changes one field and keeps the range and the rest.
    dispatchGuarded([this, copy] {
        if (copy.action == eRTSPActionCustomPlay) {
            customPlay_ = copy.customPlay;
        } else if (copy.action == eRTSPActionSetFrameRate) {
            frameRateLevel_ = copy.level;
        } else if (copy.action == eRTSPActionScale) {
            customPlay_.scale = copy.customPlay.scale;
        }
        runAction(copy.action);
    });
    // Zero means dispatched, not accepted: an unknown action also returns 0 and is merely logged
    // by runAction.
    return 0;
}

void BaseMode::runAction(std::int32_t action) {
    const char* name = actionName(action);
    if (name == nullptr) {
        MODE_LOG(QNTR::Log::kError, "streamingAction: not implement, ERTSP_STREAM_ACTION:%d", static_cast<int>(action));
        return;
    }
    if (!actionsAllowed()) {
        // Before PLAY the reply would be taken for a SETUP's; after the stop there is no session.
        MODE_LOG(QNTR::Log::kNotice, "streamingAction: %s ignored outside streaming, ERTSP_STREAM_ACTION:%d", name,
                 static_cast<int>(action));
        return;
    }
    std::string request;
    RTSPRequestKind kind = RTSPRequestKind::Action;
    switch (action) {
    case eRTSPActionPause:
        request = composer_.pause();
        break;
    case eRTSPActionForceIFrame:
        request = composer_.forceIFrame();
        break;
    case eRTSPActionSetFrameRate:
        request = composer_.frameLevel(frameRateLevel_);
        break;
    // The ScalePause kind is what makes takeActionReply send the PLAY once the PAUSE is answered
    // with 200; without it the stream would stay paused.
    case eRTSPActionScale:
        if (table_.scaleAfterPauseReply) {
            // The PLAY with the new scale follows the PAUSE's "200 OK".
            request = composer_.pause();
            kind = RTSPRequestKind::ScalePause;
            break;
        }
        request = composer_.play(&customPlay_, false);
        break;
    // Both send the same PLAY from customPlay_. They differ only in that dispatchAction has
    // replaced customPlay_ for Custom Play, so a Resume repeats the parameters last stored.
    default:  // Resume, Custom Play
        request = composer_.play(&customPlay_, false);
        break;
    }
    MODE_LOG(QNTR::Log::kNotice, "streamingAction: %s, ERTSP_STREAM_ACTION:%d", name, static_cast<int>(action));
    sendDialogueRequest(std::move(request), kind);
}

bool BaseMode::sendDialogueRequest(std::string request, RTSPRequestKind kind) {
    // An empty string is the composer's sign of failure; it ends the session instead of leaving an
    // entry on the awaited list that no reply would settle.
    if (request.empty()) {
        stopWith(eRTSPEventStopped, kRTSPStopWriteFailed);
        return false;
    }
    // No other request may be composed between this one and expectReply, which takes the number
    // from the composer's counter: if cseq() gives 8, the request is awaited as 7.
    expectReply(kind);
    return transmitRequest(std::move(request), kind);
}

// --- replies matched by CSeq -------------------------------------------------------------------

void BaseMode::expectReply(RTSPRequestKind kind) { awaited_.push_back({composer_.cseq() - 1, kind}); }

bool BaseMode::awaiting(RTSPRequestKind kind) const {
    for (const AwaitedReply& a : awaited_) {
        if (a.kind == kind) {
            return true;
        }
    }
    return false;
}

bool BaseMode::matchReply(std::string_view reply, RTSPRequestKind* kind) {
    // Finds the request a reply answers and removes it, so a repeated reply finds nothing. A CSeq
    // that is on no entry gives false and leaves *kind alone, which is why callers preset it to
    // Action.
    const std::int32_t cseq = RTSPReply_CSeq(reply);
    auto found = awaited_.end();
    if (cseq >= 0) {
        for (auto it = awaited_.begin(); it != awaited_.end(); ++it) {
            if (it->cseq == cseq) {
                found = it;
                break;
            }
        }
    } else {
        // Without a CSeq the reply ends what matters most: the TEARDOWN, else the PLAY.
        for (const RTSPRequestKind preferred : {RTSPRequestKind::Teardown, RTSPRequestKind::Play}) {
            // The test on found ends both loops at the first hit. With an action as 5 and a
            // TEARDOWN as 6 awaited, a reply without CSeq settles the TEARDOWN, and the next one
            // falls back to the oldest entry, the action.
            for (auto it = awaited_.begin(); found == awaited_.end() && it != awaited_.end(); ++it) {
                if (it->kind == preferred) {
                    found = it;
                }
            }
        }
        if (found == awaited_.end() && !awaited_.empty()) {
            found = awaited_.begin();
        }
    }
    if (found == awaited_.end()) {
        return false;
    }
    *kind = found->kind;
    // The kind is copied out first because erase invalidates the iterator.
    awaited_.erase(found);
    return true;
}

void BaseMode::takeActionReply(RTSPRequestKind kind, int status) {
    if (status != 200) {
        // A refused keep-alive or action leaves the stream as it was.
        MODE_LOG(QNTR::Log::kNotice, "reply status %d to an action, streaming goes on", status);
        return;
    }
    if (kind == RTSPRequestKind::ScalePause) {
        // The PLAY is registered as an Action, not as Play: takeInbandReply ends the stream when a
        // Play is refused, whereas a refused change of scale should leave the session running.
        sendDialogueRequest(composer_.play(&customPlay_, false), RTSPRequestKind::Action);
        // sendDialogueRequest may have ended the session, and no acceptance may be reported after
        // the end.
        if (stopped()) {
            return;
        }
    }
    raiseEvent(eRTSPEventActionAccepted, 0, 0);
}

}  // namespace QNTR::Network::RTSP
