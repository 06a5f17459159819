// The connection's life: creation, connect and disconnect, the streamer and parser pair, and the
// parameter and option setters. The monitor's rules are in ConnectionMonitor.cpp, status delivery
// in ConnectionStatus.cpp, events and frame delivery in ConnectionCallback.cpp.
#include "Connection.h"

#include <cstring>
#include <new>
#include <utility>

#include "ConnectionDetail.h"
#include "MySizeDetect.h"
#include "TidewellImp.h"
#include "TidewellLog.h"
#include "Worker.h"

namespace QNTR {

// Creates the three OS mutexes that the destructor destroys. The option and the size detector come
// later, in init(), so methods that can be called before it test option_ for null.
Connection::Connection(TidewellImp* owner) : owner_(owner) {
    OSMutex_Create(&stateLock_);
    OSMutex_Create(&statusLock_);
    OSMutex_Create(&queueLock_);
}

Connection::~Connection() {
    // Probe completions first: they may start a streamer. The client's destruction waits for a
    // completion that is running.
    if (option_ != nullptr) {
        option_->resetProbeClient();
    }
    // Then the streamer (it waits for its own running completions), then the parser it fed.
    Detached detached = detachStreamer();
    destroyDetached(detached);
    dropQueue();
    {
        std::lock_guard<std::mutex> lock(statusQueueLock_);
        statusQueue_.clear();
    }
    // The option last among the stream objects: the streamer read its records.
    option_.reset();
    sizeDetect_.reset();
    // A Worker whose sockets still end a session on the server goes to the instance, which
    // destroys it once they are closed.
    if (ownWorker_ != nullptr && owner_ != nullptr && ownWorker_->shutdownHandlerCount() != 0) {
        // The move leaves ownWorker_ null, so the reset below then has nothing to destroy. A
        // Worker with no pending shutdown handlers, or a connection without an owner, has it
        // destroyed right here.
        owner_->retireWorker(std::move(ownWorker_));
    }
    ownWorker_.reset();
    // The mutexes go after the steps above, in the reverse of the order in which the constructor
    // made them.
    OSMutex_Destroy(&queueLock_);
    OSMutex_Destroy(&statusLock_);
    OSMutex_Destroy(&stateLock_);
    TDWL_LOG(Log::kInfo, "TDWL2: Connection destructor end, this=%p", static_cast<void*>(this));
}

// May be called again: it replaces the id and the callbacks but keeps an option and a size
// detector that already exist. It returns -1 when memory runs out.
int Connection::init(int id, TTidewellStatusCallback statusCallback, TTidewellMediaCallback mediaCallback) {
    id_ = id;
    statusCallback_.store(statusCallback);
    mediaCallback_.store(mediaCallback);
    try {
        if (option_ == nullptr) {
            option_ = std::make_unique<ConnectionOption>(*this);
        }
        if (sizeDetect_ == nullptr) {
            sizeDetect_ = std::make_unique<MySizeDetect>();
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

// ---- Helpers -------------------------------------------------------------------------------

Connection::Names Connection::names() {
    // The start of a connection rewrites both texts under this lock. Callers get copies, so they
    // can log them after the lock is released.
    StateLock lock(this);
    return Names{hostText_, streamText_};
}

int Connection::status() const {
    // Code that already holds statusLock_ reads status_ directly, as connect() does, instead of
    // calling this method.
    OSMutex_Lock(statusLock_);
    const int value = status_;
    OSMutex_Unlock(statusLock_);
    return value;
}

int Connection::restartAction() const {
    OSMutex_Lock(stateLock_);
    const int value = restartAction_;
    OSMutex_Unlock(stateLock_);
    return value;
}

std::uint32_t Connection::currentStopValue() {
    StateLock lock(this);
    return stopValue_;
}

// Gives false until init() has made the option.
bool Connection::isServerType() const { return option_ != nullptr && option_->serverFlag(); }

// Takes the streamer and the parser out of the connection in one step and hands their ownership to
// the caller, which must pass them to destroyDetached(). A second call finds null pointers. The
// locks are released on return, so the destruction, which can wait for running completions,
// happens without them.
Connection::Detached Connection::detachStreamer() {
    CallbackFreeScope scope(this);
    std::lock_guard<std::recursive_mutex> lock(streamerLock_);
    Detached detached;
    detached.streamer = streamer_.exchange(nullptr);
    detached.parser = parser_.exchange(nullptr);
    return detached;
}

void Connection::destroyDetached(Detached& detached) {
    // The streamer goes first because its data callback holds a plain pointer to the parser.
    IStreamer::destroy(&detached.streamer);
    delete detached.parser;
    detached.parser = nullptr;
}

void Connection::publishStreamer(IStreamer* streamer) { streamer_.store(streamer); }

// Returns the instance's shared Worker, or one of the connection's own that is made on first use.
// The caller does not own the result and must handle null, which means no owner in shared mode or
// a failed creation. Changing the mode affects later calls and does not drop an own Worker already
// made.
Worker* Connection::getWorker() {
    if (useSharedWorker_.load()) {
        return owner_ != nullptr ? owner_->sharedWorker() : nullptr;
    }
    // Test and creation are under one lock, so two threads asking at the same time get the same
    // Worker.
    std::lock_guard<std::mutex> lock(ownWorkerLock_);
    if (ownWorker_ == nullptr) {
        try {
            ownWorker_ = std::make_unique<Worker>(true);
        } catch (...) {
            TDWL_LOG(Log::kError, "TDWL2: Connection create worker failed: ID=%d, this=%p", id_,
                     static_cast<void*>(this));
            return nullptr;
        }
    }
    return ownWorker_.get();
}

StreamerStatusCallback Connection::streamerStatusCallback() {
    // The function holds a plain `this`, so the connection must outlive the objects it is given
    // to. The destructor therefore destroys the streamer and the parser before the rest.
    return [this](e_streamer_status code, std::uintptr_t a, std::uintptr_t b) { onStreamerStatus(code, a, b); };
}

// Gathers the instance-wide settings in one record; a connection without an owner gets the
// record's defaults.
OptionInstanceSettings Connection::instanceSettings() {
    OptionInstanceSettings settings;
    if (owner_ == nullptr) {
        return settings;
    }
    settings.mediaTypeMask = owner_->mediaTypeMask();
    std::uint32_t count = 0;
    const std::uint32_t* video = owner_->videoCodecOrder(&count);
    // At most five codecs are copied even if the owner reports more, and slots past the reported
    // count keep their defaults.
    for (std::uint32_t i = 0; i < count && i < 5; ++i) {
        settings.videoOrder[i] = video[i];
    }
    const std::uint32_t* audio = owner_->audioCodecOrder(&count);
    for (std::uint32_t i = 0; i < count && i < 5; ++i) {
        settings.audioOrder[i] = audio[i];
    }
    settings.connectingTimeoutMs = owner_->connectingTimeout();
    settings.proxyEnable = owner_->proxyEnabled();
    settings.proxyPort = owner_->proxyPort();
    settings.proxyHost = owner_->proxyHost();
    return settings;
}

void Connection::markProbeError() {
    Clock::Millis now = Clock::nowMs();
    // 0 stands for "no error marked", the value resetForAttempt() stores, so a clock reading of 0
    // is kept as 1.
    probeErrorMark_.store(now != 0 ? now : 1);
    wakeMonitor();
}

// ---- Function API --------------------------------------------------------------------------

std::intptr_t Connection::setConnectionOption(TConnectionOption* record) {
    if (record == nullptr || option_ == nullptr) {
        return kTidewellInvalidArgument;
    }
    // The whole record goes to the option whatever its flags say; the flags tested below decide
    // about the callbacks and contexts kept here.
    option_->setOption(record, 0, 0);
    const std::uint32_t flags = record->flags;
    // A callback changes only when its flag is set. A null pointer with the flag clears the
    // callback, while a null pointer without it leaves the earlier one in place.
    if ((flags & kTidewellOptStatusCallback) != 0) {
        statusCallback_.store(record->statusCallback);
    }
    if ((flags & kTidewellOptMediaCallback) != 0) {
        mediaCallback_.store(record->mediaCallback);
    }
    if ((flags & kTidewellOptTalkSourceCallback) != 0) {
        talkSourceCallback_.store(record->talkSourceCallback);
    }
    if ((flags & kTidewellOptStatusContext) != 0) {
        statusContext_.store(record->statusContext);
    }
    if ((flags & kTidewellOptMediaContext) != 0) {
        mediaContext_.store(record->mediaContext);
    }
    if ((flags & kTidewellOptTalkSourceContext) != 0) {
        talkSourceContext_.store(record->talkSourceContext);
    }
    if ((flags & kTidewellOptBufferProvider) != 0) {
        bufferProvider_.store(record->bufferProvider);
    }
    if ((flags & kTidewellOptBufferProviderContext) != 0) {
        bufferProviderContext_.store(record->bufferProviderContext);
    }
    return kTidewellOk;
}

std::intptr_t Connection::setURL(const char* path, const char* query) {
    if (option_ == nullptr) {
        return kTidewellInvalidArgument;
    }
    return option_->setURL(path, query);
}

std::intptr_t Connection::setPlaybackControl(const TPlaybackControl* control) {
    if (option_ == nullptr || control == nullptr) {
        return kTidewellInvalidArgument;
    }
    option_->setPlaybackControl(*control);
    // Without media so far the control is just stored in the option and the call succeeds. Once
    // media has arrived, the running streamer also gets the block, as the option now holds it.
    if (lastMediaTime_.load() == 0) {
        return 0;
    }
    const t_StreamerCustomPlay block = option_->customPlay();
    return withStreamer([&](IStreamer& streamer) { return streamer.customPlay(block); });
}

int Connection::setParameter(std::uint32_t id, std::uintptr_t value, std::uintptr_t extra) {
    if (id == kTidewellParamAltMediaCallback) {
        // This id is also passed on to the option, whose result is returned. The shared Worker
        // switch below ends here instead, so it can be set before init().
        altMediaCallback_.store(reinterpret_cast<TTidewellMediaCallback>(value));
    }
    if (id == kTidewellParamSharedWorker) {
        useSharedWorker_.store(value != 0);
        return 0;
    }
    if (option_ == nullptr) {
        return -1;
    }
    const int result = option_->setParameter(id, value, extra);
    // The streamer is told only after the option accepted the value, and it gets the scale the
    // option computed from it. The caller receives the option's result, not the streamer's.
    if (result == 0 && (id == kTidewellParamForwardScale || id == kTidewellParamBackwardScale) &&
        lastMediaTime_.load() != 0) {
        // Media is flowing: the streamer plays at the new scale at once.
        const float scale = option_->customPlay().scale();
        withStreamer([scale](IStreamer& streamer) { return streamer.setScale(scale); });
    }
    return result;
}

int Connection::setMediaCallback(void* context, TTidewellMediaCallback callback) {
    mediaContext_.store(context);
    mediaCallback_.store(callback);
    return 0;
}

int Connection::setStatusCallback(void* context, TTidewellStatusCallback callback) {
    statusContext_.store(context);
    statusCallback_.store(callback);
    return 0;
}

int Connection::setTalkSourceCallback(std::uint32_t context, TTidewellTalkSourceCallback callback) {
    talkSourceContext_.store(context);
    talkSourceCallback_.store(callback);
    return 0;
}

int Connection::pause() {
    return withStreamer([this](IStreamer& streamer) {
        // The flag is set before the streamer is asked and does not depend on its answer;
        // stepFrames() relies on it.
        paused_.store(1);
        return streamer.pause();
    });
}

int Connection::resume() {
    return withStreamer([this](IStreamer&) {
        // The streamer is not called here: the flags leave the work to the monitor, so they are
        // set before it is woken. With lastMediaTime_ at 0 the connection counts as having no
        // media, and setPlaybackControl() and the scale parameters just store their values until
        // it is set again.
        paused_.store(0);
        resumePending_.store(1);
        lastMediaTime_.store(0);
        wakeMonitor();
        return 0;
    });
}

int Connection::stepFrames() {
    return withStreamer([this](IStreamer&) {
        // A step asks for more media only when the connection is paused and its queue is empty. It
        // then sets the same marks as resume(), but paused_ stays set and stepPending_ marks the
        // request as a step. In other cases nothing changes and the result is still 0.
        if (queuedFrames() == 0 && paused_.load() != 0) {
            resumePending_.store(1);
            lastMediaTime_.store(0);
            stepPending_.store(1);
            wakeMonitor();
        }
        return 0;
    });
}

int Connection::forceIFrame() {
    return withStreamer([](IStreamer& streamer) { return streamer.forceIFrame(); });
}

int Connection::setFrameRate(std::uint32_t value) {
    return withStreamer([value](IStreamer& streamer) { return streamer.setFrameRate(value); });
}

int Connection::stopTalk() {
    return withStreamer([](IStreamer& streamer) { return streamer.stopTalk(); });
}

int Connection::sendTalkData(const t_TalkFrame& frame) {
    return withStreamer([&frame](IStreamer& streamer) { return streamer.sendTalkData(frame); });
}

// Talks over the present streamer if there is one. Otherwise it opens a connection for talk alone,
// after a system-information request when the option needs it.
int Connection::startTalk(std::uint32_t value) {
    if (option_ == nullptr) {
        return -1;
    }
    const t_TalkBlock talk = option_->talkBlock();
    const int withOne = withStreamer([&](IStreamer& streamer) {
        // The talk state is cleared before the streamer receives the request callback, so the
        // first request does not meet values from an earlier talk.
        talkState_.store(0);
        talkLastSend_.store(0);
        talkBudget_.store(0);
        return streamer.startTalk(
            talk,
            [this](std::uint32_t v1, std::uint32_t v2, std::uint32_t v3, std::uint32_t v4) {
                return onTalkDataRequest(v1, v2, v3, v4);
            },
            value);
    });
    // The result above counts only if a streamer is there; without one the call goes on to start
    // one.
    if (streamer_.load() != nullptr) {
        return withOne;
    }
    option_->cancelRequest();
    if (option_->needSysInfo() != 0) {
        return option_->requestSysInfo();
    }
    return connectTalkOnly();
}

int Connection::connectTo(const char* host, const char* user, const char* password, const t_TDWL2ServerRecord* server) {
    TConnectionOption record{};
    // The media mode is the one flag set, so the callbacks and contexts set earlier stay as they
    // are.
    record.flags = kTidewellOptMediaMode;
    record.host = host;
    record.user = user;
    record.password = password;
    // Without a server record the type is left to detection, with port 80, TCP and media mode 3.
    // With one, its stream index is set first, and a refusal ends the call before anything is
    // connected.
    if (server == nullptr) {
        record.serverType = "Auto";
        record.port = 80;
        record.protocol = kTidewellTransportTCP;
        record.mediaMode = 3;
    } else {
        record.serverType = server->serverType;
        record.mediaMode = server->mediaMode;
        record.protocol = server->protocol;
        record.port = server->port;
        if (setParameter(kTidewellParamStreamIndex, server->streamIndex, 0) != 0) {
            return -1;
        }
    }
    if (setConnectionOption(&record) != 0) {
        return -1;
    }
    return connect();
}

// ---- Connect and disconnect ------------------------------------------------------------------

void Connection::resetForAttempt() {
    {
        // Clears what an earlier attempt left behind. The stop fields change together under the
        // state lock, so code holding it sees either the old set or the new one.
        StateLock lock(this);
        running_.store(true);
        stopReceived_ = false;
        stopMark_ = 0;
        stopValue_ = 0;
        userDisconnectPending_ = false;
    }
    lastMediaTime_.store(0);
    {
        OSMutex_Lock(queueLock_);
        queueMode_.store(0);
        OSMutex_Unlock(queueLock_);
    }
    probeErrorMark_.store(0);
    paused_.store(0);
    stepPending_.store(0);
    resumePending_.store(0);
    stampValid_.store(false);
    const Clock::Millis now = Clock::nowMs();
    // 0 means that the connecting time-out is not armed, as disconnect() stores it, so a clock
    // reading of 0 becomes 1.
    connectStartTime_.store(now != 0 ? now : 1);
    // startToConnectLocked() refuses to start while this is set, so it is cleared after the other
    // fields are ready.
    stopping_.store(0);
    wakeMonitor();  // the connecting time-out is armed
}

int Connection::connect() {
    {
        OSMutex_Lock(statusLock_);
        OSMutexGuard_Release unlock(statusLock_);
        // The test and the change to "connecting" happen under one hold of statusLock_, so of two
        // simultaneous calls only one goes on and the other gets -1.
        if (status_ != kStatusDisconnected) {
            const Names n = names();
            TDWL_LOG(Log::kNotice,
                     "TDWL2: User call connect: %s-%s , but fail, status is not disconnected: %d, this=%p",
                     n.host.c_str(), n.stream.c_str(), status_, static_cast<void*>(this));
            return -1;
        }
        status_ = kStatusConnecting;
    }
    if (option_ == nullptr) {
        return -1;
    }
    {
        const std::string host = option_->host();
        const std::string path = option_->mediaPath();
        TDWL_LOG(Log::kNotice, "TDWL2: User call connect: %s-%s, this=%p", host.c_str(), path.c_str(),
                 static_cast<void*>(this));
    }
    // The earlier attempt is taken down completely, its request, queued data, streamer and parser,
    // before the state is reset. The old streamer is then gone when the new attempt's fields are
    // set.
    option_->cancelRequest();
    dropQueue();
    Detached old = detachStreamer();
    destroyDetached(old);
    resetForAttempt();
    // Cleared here and not in resetForAttempt(), so resetting for another attempt does not by
    // itself forget which transports were tried.
    triedTransports_.store(0);

    int result = 0;
    // When the option first needs the device's system information, the result tells only whether
    // that request could be started. The connection itself then begins in connectAfterProbe().
    if (option_->needSysInfo() != 0) {
        result = option_->requestSysInfo();
        if (result != 0) {
            TDWL_LOG(Log::kError, "TDWL2: User call connect:%s-%s, but fail, option request sysinfo failed, this=%p",
                     option_->host().c_str(), option_->mediaPath().c_str(), static_cast<void*>(this));
        }
    } else {
        result = startToConnect();
        if (result != 0) {
            TDWL_LOG(Log::kError, "TDWL2: User call connect:%s-%s, but fail, start to connect failed, this=%p",
                     option_->host().c_str(), option_->mediaPath().c_str(), static_cast<void*>(this));
        }
    }
    return result;
}

// Second half of a connect or talk start that had to ask for system information. The option
// remembers which of the two it was, so the same entry serves both.
int Connection::connectAfterProbe() {
    if (option_ != nullptr && option_->talkOnly()) {
        return connectTalkOnly();
    }
    return startToConnect();
}

int Connection::startToConnect() {
    Detached trash;
    int result = 0;
    {
        // The state lock is held for the whole start, including the streamer's connect(). This
        // keeps disconnect(), which takes the same lock, from deciding in the middle of it.
        StateLock lock(this);
        result = startToConnectLocked(trash);
    }
    // What a failed start leaves behind goes only after the state lock is released.
    destroyDetached(trash);
    return result;
}

// Runs with the state lock held. It translates the option, makes the parser and the streamer if
// they are missing, then sets the streamer's options and callbacks and connects it. Objects that
// already exist are used again. The first failing step ends the start, and its code is returned.
int Connection::startToConnectLocked(Detached& trash) {
    // An attempt whose end was already claimed must not gain a streamer. disconnect() claims it
    // under the same lock, so the test cannot be overtaken.
    if (stopping_.load() != 0) {
        return kAttemptEnded;
    }
    if (option_ == nullptr) {
        return -1;
    }
    const int translated = option_->translate();
    if (translated != 0) {
        TDWL_LOG(Log::kError, "TDWL2: ConnectionOption::translate() Error! %s-%s, SCODE=%d, this=%p",
                 option_->host().c_str(), option_->mediaPath().c_str(), translated, static_cast<void*>(this));
        return translated;
    }
    t_StreamerCreateInfo info = option_->createInfo();
    t_StreamerOption options = option_->streamerOption();
    const std::int32_t transport = option_->transport();
    if (transport >= kTidewellTransportHTTPTunnel && transport <= kTidewellTransportMulticast) {
        // Each transport has its own bit, so a value of 3 would add 8 to the mask. The range test
        // before it keeps other values from being used as a shift count.
        triedTransports_.fetch_or(1u << transport);
    }
    streamType_.store(info.streamType);
    // Set before the parser is made, because createPacketParser() copies the host name from here.
    hostText_ = info.host;
    streamText_ = options.mediaPath + options.query;

    if (parser_.load() == nullptr) {
        if (createPacketParser(info.streamType, static_cast<std::uint32_t>(option_->transport())) != 0) {
            return -1;
        }
    }
    if (streamer_.load() == nullptr) {
        // The parser must exist by now, since the streamer is created with a pointer to it.
        info.parser = parser_.load();
        IStreamer* streamer = nullptr;
        if (IStreamer::create(&streamer, info) != 0 || streamer == nullptr) {
            // The parser is handed to the caller instead of being deleted here, where the state
            // lock is held. A later start finds none and makes a new one.
            trash.parser = parser_.exchange(nullptr);
            return -1;
        }
        // From here the connection holds the streamer. If setting its options or connecting fails,
        // it stays in place until detachStreamer() takes it, for example at the next connect().
        publishStreamer(streamer);
    }
    IStreamer* streamer = streamer_.load();
    PacketParser* parser = parser_.load();

    options.proxy.size = kStreamerProxySize;
    options.proxy.enable = owner_ != nullptr && owner_->proxyEnabled() ? 1 : 0;
    if (owner_ != nullptr) {
        std::strncpy(options.proxy.host, owner_->proxyHost(), sizeof(options.proxy.host) - 1);
        // strncpy writes no terminator when the host fills the space, so the last byte is set by
        // hand; a longer host name is cut.
        options.proxy.host[sizeof(options.proxy.host) - 1] = '\0';
        options.proxy.port = owner_->proxyPort();
    }
    const int optionResult = streamer->setOptions(options);
    if (optionResult != 0) {
        TDWL_LOG(Log::kError, "TDWL2: IStreamer::setOptions Error! %s-%s, SCODE=%d, this=%p", hostText_.c_str(),
                 streamText_.c_str(), optionResult, static_cast<void*>(this));
        return optionResult;
    }
    // The callback keeps the plain parser pointer and does not look at parser_ again, so this
    // parser must live as long as the streamer can deliver data.
    streamer->setDataCallback([parser](t_streamermedia_buffer* record, std::uint8_t* extra, std::uint32_t value,
                                       std::uint32_t kind) { return parser->inputPacket(record, extra, value, kind); });
    streamer->setPacketParser(parser);

    TDWL_LOG(Log::kInfo, "TDWL2: Connection internal connect start: %s-%s, this=%p", hostText_.c_str(),
             streamText_.c_str(), static_cast<void*>(this));
    const int connected = streamer->connect();
    TDWL_LOG(Log::kInfo, "TDWL2: Connection internal connect end: %s-%s, SCODE=%d, this=%p", hostText_.c_str(),
             streamText_.c_str(), connected, static_cast<void*>(this));
    if (connected != 0) {
        TDWL_LOG(Log::kError, "TDWL2: Connection::startToConnect-connect Fail! %s-%s, SCODE=%d, this=%p",
                 hostText_.c_str(), streamText_.c_str(), connected, static_cast<void*>(this));
    }
    return connected;
}

// Builds the parser that matches the stream type and connects its callbacks to this connection. On
// failure it returns -1 and leaves parser_ as it was. The caller holds the state lock and has
// already set hostText_.
int Connection::createPacketParser(std::uint32_t streamType, std::uint32_t transport) {
    parserOptions_ = t_PacketParserCreateInfo{};
    parserOptions_.probed = option_->probed() ? 1 : 0;
    // Set for a probed device that is not a server; a probed server sets only the field above.
    parserOptions_.probedCamera = option_->probed() && !option_->serverFlag() ? 1 : 0;
    parserOptions_.streamType = static_cast<std::int32_t>(streamType);
    // ONVIF streams get 0 here even when the option's flag is set.
    parserOptions_.parserFlag = streamType != eStreamer_ONVIF && option_->parserFlag() ? 1 : 0;
    std::strncpy(parserOptions_.hostName, hostText_.c_str(), 128);
    // strncpy copies at most 128 characters and leaves a longer name unterminated, so index 128
    // always receives the NUL.
    parserOptions_.hostName[128] = '\0';

    std::int32_t family = -1;
    // Three stream types share one parser family. A type without a family fails here, before a
    // parser is created, so a new stream type needs its own case.
    switch (streamType) {
    case eStreamer_MJPEG:
        family = ePacketParser_MJPG;
        break;
    case eStreamer_Velk:
        family = ePacketParser_Velk;
        break;
    case eStreamer_Drox:
        family = ePacketParser_Drox;
        break;
    case eStreamer_QNTRRTSP:
    case eStreamer_AxisH264:
    case eStreamer_ONVIF:
        family = ePacketParser_Jask;
        break;
    default:
        TDWL_LOG(Log::kError, "TDWL2::Connection createPacketParser  error type");
        return -1;
    }
    PacketParser* parser = nullptr;
    if (PacketParserFactory_create(family, transport, parserOptions_, &parser) != 0 || parser == nullptr) {
        return -1;
    }
    // The callbacks hold a plain `this`, which is valid because the connection destroys its parser
    // before it goes away itself.
    parser->setFrameCallback(
        [this](std::uint32_t kind, const std::uint8_t* data, std::uint32_t length) { onFrame(kind, data, length); });
    parser->setUnpackType(0);
    parser->setMediaCallback([this](IBlock* block) { onMedia(block); });
    parser->setMediaCCallback(this, &Connection::onMediaC);
    parser->setEventCallback(streamerStatusCallback());
    parser->setBufferProvider(
        [this](std::uint8_t** buffer, std::uint32_t* size, std::uint32_t value, std::uint32_t width,
               std::uint32_t height) { return onBufferRequest(buffer, size, value, width, height); });
    // Stored last, so code that reads parser_ finds a parser whose callbacks are set.
    parser_.store(parser);
    return 0;
}

// Starts a connection that carries talk and no received media: no parser is created, and the
// streamer is started with startTalk() instead of connect(). A streamer that is already there is
// used again.
int Connection::connectTalkOnly() {
    Detached trash;
    int result = -1;
    {
        StateLock lock(this);
        option_->translate();
        t_StreamerCreateInfo info = option_->createInfo();
        hostText_ = info.host;
        streamText_ = option_->streamerOption().mediaPath;
        // The option's usual stream type is replaced by the one for talk, so the streamer created
        // below can be of another kind than for media.
        info.streamType = static_cast<std::uint32_t>(option_->talkStreamerType());
        if (streamer_.load() == nullptr) {
            // Passes the current parser, which is null if none was made.
            info.parser = parser_.load();
            IStreamer* streamer = nullptr;
            if (IStreamer::create(&streamer, info) != 0 || streamer == nullptr) {
                return -1;
            }
            publishStreamer(streamer);
        }
        talkState_.store(0);
        talkLastSend_.store(0);
        talkBudget_.store(0);
        const t_TalkBlock talk = option_->talkBlock();
        result = streamer_.load()->startTalk(
            talk,
            [this](std::uint32_t v1, std::uint32_t v2, std::uint32_t v3, std::uint32_t v4) {
                return onTalkDataRequest(v1, v2, v3, v4);
            },
            0);
    }
    destroyDetached(trash);
    return result;
}

// Asks for the end of the connection and returns 0 without waiting for it. With a streamer
// present, the monitor does the stopping later; an attempt that has no streamer yet is ended
// before the return.
int Connection::disconnect() {
    {
        const Names n = names();
        TDWL_LOG(Log::kNotice, "TDWL2: connection: disconnect : %s-%s, this=%p", n.host.c_str(), n.stream.c_str(),
                 static_cast<void*>(this));
    }
    if (option_ != nullptr) {
        // The request for system information is cancelled first, before the state lock is taken.
        option_->cancelRequest();
    }
    bool endsNow = false;
    {
        StateLock lock(this);
        // The request and the running flag change under the state lock, together with the look at
        // streamer_. A start that holds the lock has therefore either finished or not yet begun.
        userDisconnectPending_ = true;
        running_.store(false);
        // Without a streamer (the probe still runs, or the start failed) nothing would ever
        // report the end of the attempt: it ends here. Claimed under the state lock, so a probe
        // completing now cannot start a streamer any more.
        if (streamer_.load() == nullptr && status() == kStatusConnecting) {
            endsNow = claimStop();
        }
    }
    // 0 disarms the connecting time-out, so an attempt the user has ended is not also timed
    // against it.
    connectStartTime_.store(0);
    // Runs after the state lock is released, and only if this call won the claim, so an end
    // claimed elsewhere is not finished a second time.
    if (endsNow) {
        finishStop(kTidewellStopUserDisconnect, 0);
    }
    wakeMonitor();  // the monitor tells the streamer
    return 0;
}

// Closes the guard so the connection can be deleted. While a callback holds it, the call polls
// every 16 ms until it is idle. A repeated call finds the guard already closed and goes straight
// on to the clean-up.
void Connection::setGoingToDelete() {
    for (;;) {
        // Set anew in each round, because a failed exchange overwrites it with the guard's current
        // value.
        int expected = kGuardIdle;
        if (guard_.compare_exchange_strong(expected, kGuardDeleting)) {
            break;
        }
        if (expected == kGuardDeleting) {
            break;
        }
        if (guardHolder_.load() == std::this_thread::get_id()) {
            // Deleted from inside one of its own callbacks: waiting would never end. The
            // connection stays out of the dead list's reach (the monitor logs it as a leak).
            TDWL_LOG(Log::kError, "TDWL2: connection setGoingToDelete inside a callback, this=%p",
                     static_cast<void*>(this));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    {
        std::lock_guard<std::mutex> lock(statusQueueLock_);
        // Status reports that are still waiting are dropped, since the guard is now closed for
        // deletion.
        statusQueue_.clear();
    }
    // Wakes threads waiting for a delivery, so they can look at the emptied queue instead of
    // waiting for a report that was dropped.
    statusDelivered_.notify_all();
    const Names n = names();
    TDWL_LOG(Log::kInfo, "TDWL2: connection setGoingToDelete:%s ok, this=%p", n.host.c_str(), static_cast<void*>(this));
}

}  // namespace QNTR
