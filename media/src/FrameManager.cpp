// The stream driver's connection lifecycle, status handling and playback controls (the process-wide
// side is FrameManagerProcess.cpp).
#include "FrameManager.h"
#include "FrameManagerProcess.h"
#include "TidewellLog.h"

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace media {

namespace {

using process::connectionFactsFor;
using process::digitalOutputsFor;
using process::global;
using process::tidewell;
using process::TidewellGlobal;

// Copies text into a fixed array, always terminated; false when it had to be cut.
template <std::size_t N>
bool copyText(char (&to)[N], const char* from) {
    // The terminator takes one of the N places, so at most N - 1 characters are kept: with N = 4,
    // "abcdef" is stored as "abc" and gives false, while "abc" fits and gives true. memmove rather
    // than memcpy keeps the copy defined when the source lies inside the target array.
    const std::size_t length = std::strlen(from);
    const std::size_t n = std::min(length, N - 1);
    std::memmove(to, from, n);
    to[n] = '\0';
    return length < N;
}

}  // namespace

// --- Construction ------------------------------------------------------------------------------

FrameManager::FrameManager() {
    {
        // initTidewell expects this lock to be held. Its result is not needed here, because
        // connectCommon calls it again and reports the failure there. The block ends the lock
        // before the observers are registered.
        std::lock_guard lock(global().lock);
        initTidewell();
    }
    // A camera tile started before its camera information was known connects when either of
    // these brings it. Both are posted on the main thread, where the handler then runs.
    auto& center = platform::NotificationCenter::defaultCenter();
    // The handler holds a bare pointer to this driver, so both tokens must be kept and removed in
    // the destructor.
    const auto ready = [this](const platform::Notification& n) { onCameraInfoReady(&n.userInfo); };
    rollingObserver = center.addObserver(std::string("DeviceRollingInfoUpdateNotification"), nullptr, nullptr, ready);
    cameraInfoObserver =
        center.addObserver(std::string("CameraInfoCollectCompletedNotification"), nullptr, nullptr, ready);
}

FrameManager::~FrameManager() {
    // Observers go first, so that a camera announcement cannot start a new connection during or
    // after the stop below.
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(rollingObserver);
    center.removeObserver(cameraInfoObserver);
    // The owner stops first; a driver destroyed while streaming is stopped here all the same, so
    // that no library callback, decode thread or audio pull outlives it.
    stopStreaming();
    // stopStreaming has taken and released this lock by itself. Only the count goes down here; the
    // handle stays set, and the handle test in initTidewell lets a later manager reuse the
    // instance even at a count of 0.
    std::lock_guard lock(global().lock);
    if (countsTidewell) {
        --global().refCount;
        countsTidewell = false;
    }
}

bool FrameManager::initTidewell() {
    TidewellGlobal& g = global();
    // Each driver adds at most one to refCount, however often it connects, which matches the
    // single decrement in its destructor.
    if (countsTidewell) {
        return true;
    }
    // The library makes one instance per process and has no way to end it: once made, it serves
    // every later manager, also after all earlier ones are gone (a second instance would leak the
    // first with its threads).
    if (g.refCount > 0 || g.handle != nullptr) {
        ++g.refCount;
        countsTidewell = true;
        process::startReaper();
        return true;
    }
    // The function pointer tells the real library from a replacement installed by
    // setTidewellFunctions. Only a handle from the real one is remembered in realHandle.
    const auto initial = tidewell().initial;
    const bool real = initial == &Tidewell_Initial;
    // Reached when g.handle was forgotten but the real instance still exists: it is taken up again
    // instead of calling the real start a second time in this process.
    if (real && g.realHandle != nullptr) {
        g.handle = g.realHandle;
        g.refCount = 1;
        countsTidewell = true;
        process::startReaper();
        return true;
    }
    const std::intptr_t result = initial(&g.handle, 32, &FrameManager::onStatusCallback, &FrameManager::onMediaCallback,
                                         kMediaTypeMask, nullptr, kTidewellAPIVersion);
    if (result != kTidewellOk) {
        // Nobody counts a library that did not start: the next connect tries again.
        g.handle = nullptr;
        // connectCommon returns this value to its caller when the start fails.
        g.lastInitError = result;
        TidewellLog_Print("media", QNTR::Log::kError, "FrameManager: starting the streaming library failed (0x%lx)",
                          static_cast<unsigned long>(result));
        return false;
    }
    if (real) {
        g.realHandle = g.handle;
    }
    g.refCount = 1;
    countsTidewell = true;
    process::startReaper();
    return true;
}

// --- Set-up ------------------------------------------------------------------------------------

void FrameManager::setHostInfo(const char* hostText, int portNumber, const char* user, const char* pass) {
    // A null text leaves the stored value as it is, while an empty one clears it. Longer text is
    // cut to 511 bytes for the host and 127 for the user name and password. The port is replaced
    // in every case.
    if (hostText != nullptr) {
        copyText(host, hostText);
    }
    if (user != nullptr) {
        copyText(username, user);
    }
    if (pass != nullptr) {
        copyText(password, pass);
    }
    port = static_cast<std::uint32_t>(portNumber);
}

void FrameManager::setPreferProtocol(int protocol) { preferProtocol = static_cast<std::uint32_t>(protocol); }

// takeAddress reads this flag when it picks the port, so it has to be set before setDeviceID for a
// device's own HTTPS port to be chosen. connectCommon reads it again for the HTTPS parameter.
void FrameManager::setUseHTTPS(bool https) { useHTTPS = https; }

void FrameManager::setEAGLView(EAGLView* view) {
    // Calls into the view are made under viewLock, so this waits for a draw or gesture that is
    // still using the old view before the pointer changes.
    std::lock_guard lock(viewLock);
    eaglView = view;
}

void FrameManager::setVideoEnabled(bool enabled) { videoEnabled = enabled; }

void FrameManager::setAudioEnabled(bool enabled) { audioEnabled = enabled; }

void FrameManager::setDeviceID(const char* id) {
    std::string copied = id != nullptr ? std::string(id).substr(0, 127) : std::string();
    {
        std::lock_guard lock(identityLock);
        deviceID = copied;
    }
    // A null ID clears the stored one but leaves host, port and credentials alone, so an address
    // given through setHostInfo stays in force.
    if (id == nullptr) {
        return;
    }
    // identityLock is already released here: the look-up is application code and runs without any
    // lock taken by this method.
    const DeviceFacts lookUps = currentDeviceFacts();
    if (!lookUps.connection) {
        return;
    }
    if (const std::optional<ConnectionFacts> record = lookUps.connection(copied)) {
        takeAddress(*record);
    }
}

void FrameManager::takeAddress(const ConnectionFacts& record) {
    // With HTTPS on, port 80 and httpsPort 443 the driver takes 443; with httpsPort 0, or with
    // HTTPS off, it takes 80.
    const int chosenPort = useHTTPS && record.httpsPort > 0 ? record.httpsPort : record.port;
    setHostInfo(record.host.c_str(), chosenPort, record.username.c_str(), record.password.c_str());
}

void FrameManager::setDeviceIDAndMAC(const char* id, const char* mac) {
    setDeviceID(id);
    setCameraMAC(mac);
}

void FrameManager::setCameraMAC(const char* mac) {
    std::lock_guard lock(identityLock);
    cameraMAC = mac != nullptr ? std::string(mac).substr(0, 127) : std::string();
}

void FrameManager::setAudioOutputFactory(RemoteIOPlayer::OutputFactory factory) {
    std::lock_guard lock(playerLock);
    audioOutputFactory = std::move(factory);
}

// --- Connect and stop --------------------------------------------------------------------------

std::intptr_t FrameManager::connectCamera(int cameraChannel, int stream) {
    // A camera needs no URL: the channel, the stream index and the address stored in the driver
    // select the stream.
    return connectCommon(Kind::kCamera, cameraChannel, stream, nullptr);
}

std::intptr_t FrameManager::connectServer(const char* url) { return connectCommon(Kind::kServer, 0, 0, url); }

std::intptr_t FrameManager::connectPlayback(const char* url) { return connectCommon(Kind::kPlayback, 0, 0, url); }

std::intptr_t FrameManager::connectCommon(Kind kind, int cameraChannel, int stream, const char* url) {
    // Held through the whole start, so that starts, stops and the counting of library users in any
    // driver cannot interleave.
    std::lock_guard lock(global().lock);
    if (!initTidewell()) {
        return global().lastInitError;
    }
    stopRequest = 0;
    paused = false;
    errorCode = 0;
    // Start of the debug frame delay, which is measured from here to the arrival of a video frame.
    startTimeNanos = std::chrono::steady_clock::now().time_since_epoch().count();
    frameDelayShown = false;
    resetFisheyeInfo();
    if (kind == Kind::kPlayback) {
        isPlayback = true;
        lastPlaybackSecond = 0;
        playbackSpeed = 1;
    } else {
        isPlayback = false;
    }
    // Where the playback time comes from follows the URL of this start only: recordings served
    // as "mod.sdp" carry it in the frame record, the others in the extension block.
    useFrameTime = kind == Kind::kPlayback && url != nullptr && std::strstr(url, "mod.sdp") != nullptr;

    // A second start while a connection exists creates nothing and reports success; stopStreaming
    // has to come first for a new connection.
    if (connection != nullptr) {
        return 0;
    }
    {
        // Cleared only past the check above: a repeated start must not throw away the
        // configuration of the running stream, which came with its description.
        std::lock_guard audio(playerLock);
        streamAACConfig.clear();
    }
    // The longest URL accepted is 511 characters, as the terminator needs the last place. A longer
    // one is refused, not cut, since a cut URL would ask for something else. Testing before the
    // create means there is no connection to delete on this path.
    if (kind != Kind::kCamera && (url == nullptr || std::strlen(url) >= sizeof(videoURL))) {
        TidewellLog_Print("media", QNTR::Log::kError, "FrameManager: refused a stream URL %s",
                          url == nullptr ? "that is missing" : "too long");
        return kTidewellInvalidArgument;
    }

    const TidewellFunctions api = tidewell();
    TTidewellHandle handle = global().handle;
    const std::intptr_t created = api.createConnection(handle, &connection);
    // Success without a connection counts as a failure too and is returned as kTidewellFail, so
    // the caller never takes it for a started stream.
    if (created != kTidewellOk || connection == nullptr) {
        connection = nullptr;
        TidewellLog_Print("media", QNTR::Log::kError, "FrameManager: creating a connection failed (0x%lx)",
                          static_cast<unsigned long>(created));
        return created != kTidewellOk ? created : kTidewellFail;
    }
    // A caller may pass the driver's own videoURL buffer, which then already holds the text.
    if (kind != Kind::kCamera && url != videoURL) {
        copyText(videoURL, url);
    }

    // The option below points at this array and at host, username and password. They are members,
    // so the pointers stay valid after this method returns.
    copyText(serverType, kind == Kind::kCamera ? "auto" : "Darwin");
    TConnectionOption option{};
    option.channel = kind == Kind::kCamera ? static_cast<std::uint16_t>(cameraChannel) : 0;
    option.statusCallback = &FrameManager::onStatusCallback;
    option.mediaCallback = &FrameManager::onMediaCallback;
    option.statusContext = this;
    option.mediaContext = this;
    if (stopsInBackground) {
        // The connection may outlive this driver on the reaper: its callbacks go through a gate
        // that the stop closes.
        gate = std::make_shared<CallbackGate>();
        gate->owner = this;
        option.statusCallback = &FrameManager::onGatedStatusCallback;
        option.mediaCallback = &FrameManager::onGatedMediaCallback;
        // The library gets a raw pointer, so the gate must live as long as the connection. That is
        // why stopInBackground hands the shared pointer to the reaper together with the
        // connection.
        option.statusContext = gate.get();
        option.mediaContext = gate.get();
    }
    option.port = static_cast<std::uint16_t>(port);
    option.protocol = static_cast<std::int32_t>(preferProtocol);
    option.mediaMode = static_cast<std::int32_t>(transportMode);
    option.serverType = serverType;
    option.host = host;
    option.user = username;
    option.password = password;
    option.flags = kTidewellOptPort | kTidewellOptMediaMode | kTidewellOptStatusCallback | kTidewellOptMediaCallback |
                   kTidewellOptStatusContext | kTidewellOptMediaContext;
    api.setConnectionOption(connection, &option);

    if (kind == Kind::kCamera) {
        channel = static_cast<std::uint32_t>(cameraChannel);
        streamIndex = static_cast<std::uint32_t>(stream);
        // Parameters and URL are set between the create and the connect, so the first request
        // already goes out with them.
        api.setParameter(connection, kTidewellParamStreamIndex, streamIndex, 0);
        if (useHTTPS) {
            api.setParameter(connection, kTidewellParamHTTPS, 1, 0);
        }
        api.setParameter(connection, kTidewellParamSkipSeamless, 1, 0);
    } else {
        api.setParameter(connection, kTidewellParamRTSPPort, port, 0);
        std::string id;
        {
            std::lock_guard identity(identityLock);
            id = deviceID;
        }
        // The ID was copied under identityLock and the look-up runs outside it. A device without a
        // record counts as not using NTLM, and 0 is then set explicitly.
        api.setParameter(connection, kTidewellParamNTLM, connectionFactsFor(id).useNTLM ? 1 : 0, 0);
        api.setURL(connection, videoURL, nullptr);
        if (useHTTPS) {
            api.setParameter(connection, kTidewellParamHTTPS, 1, 0);
        }
    }
    {
        const std::string address(host);
        // This is the baseline for the stopped status and must be read before the connect. The
        // count never goes back, so only growth matters: 3 here and 4 at the stop means that a
        // certificate was refused during this connection, while 3 and 3 means some other cause.
        const std::uint64_t refusals = certificateRefusalsOf(address, static_cast<int>(port));
        std::lock_guard identity(identityLock);
        // The address is kept apart from host and port because those can be changed on the main
        // thread while a library thread handles the stop of this connection.
        refusalHost = address;
        refusalPort = static_cast<int>(port);
        refusalsAtConnect = refusals;
    }
    // Connecting is shown before the connect: the library may report the end of the attempt on
    // its own thread before the connect returns, and that must not be painted over.
    drawConnecting();
    setState(kConnecting);
    // When the connect fails, the connection object still exists and stays with the driver until
    // stopStreaming deletes it.
    return api.connect(connection);
}

std::intptr_t FrameManager::stopStreaming() {
    std::lock_guard lock(global().lock);
    setState(kStopped);
    connectIssued = true;
    stopRequest = 1;
    // A decode thread asleep on an empty queue does not notice stopRequest by itself; without this
    // call it could sleep on for up to kDecodeIdleWait, 100 ms.
    wakeDecodeThread();
    // The gate decides, not stopsInBackground: the mode may have been switched since the connect,
    // and a connection must be ended the way it was made.
    if (gate != nullptr) {
        return stopInBackground();
    }

    // The connection goes first: the library's delete waits for a callback that is running and
    // lets no later one start, so after it no callback can start a decode thread or a player.
    std::intptr_t result = -1;
    if (connection != nullptr) {
        const TidewellFunctions api = tidewell();
        api.disconnect(connection);
        result = api.deleteConnection(global().handle, &connection);
        connection = nullptr;
    }

    endThreadsAndAudio();
    {
        // The decode thread uses videoDecoder without this lock, so the decoders may only be
        // destroyed now that endThreadsAndAudio has joined it.
        std::lock_guard decoders(decoderLock);
        if (hwDecoder) {
            hwDecoder->internalRelease();
        }
        hwDecoder.reset();
        videoDecoder.reset();
    }
    // Cleared only after the thread has ended; cleared earlier, a thread still on its way out
    // could miss the stop.
    stopRequest = 0;
    return result;
}

// Both kinds of stop call this only once no callback can reach the driver. Otherwise a late frame
// could start a thread or player again, or refill the queues emptied at the end.
void FrameManager::endThreadsAndAudio() {
    std::unique_ptr<DecodeThread> thread;
    {
        std::lock_guard decoders(decoderLock);
        // The record is moved out under the lock and joined outside it, so that others who need
        // decoderLock do not wait for the picture being decoded.
        thread = std::move(decodeThreadHandle);
    }
    endDecodeThread(std::move(thread), false);
    {
        std::lock_guard player(playerLock);
        if (audioPlayer) {
            // The player stops before the decoder is destroyed, because the audio pull uses
            // audioDecoder while the player runs.
            audioPlayer->stop();
            audioPlayer->cleanUp();
            audioPlayer.reset();
        }
        audioDecoder.reset();
    }
    emptyQueues();
}

std::intptr_t FrameManager::stopInBackground() {
    // The gate closes first: from then on no callback of the connection reaches this driver, so
    // none can start a decode thread or a player, nor queue a frame.
    gate->close();
    // The remains carry their own copy of the functions, the handle and the gate, so the reaper
    // needs nothing from the driver. With connection set to null, the next connect can make a new
    // one at once.
    process::StopRemains remains;
    remains.api = tidewell();
    remains.handle = global().handle;
    remains.connection = connection;
    remains.gate = std::move(gate);
    connection = nullptr;

    // The decode thread and the audio output use this driver: they end here. A decode thread
    // finishes the picture it decodes; the decoders' own threads end on the reaper.
    endThreadsAndAudio();
    {
        std::lock_guard decoders(decoderLock);
        remains.hwDecoder = std::move(hwDecoder);
        remains.videoDecoder = std::move(videoDecoder);
    }
    stopRequest = 0;
    process::reap(std::move(remains));
    return 0;
}

FrameManager* FrameManager::CallbackGate::enter() {
    std::lock_guard guard(lock);
    // Only an entry that got a non-null owner is counted, so the caller must call leave exactly in
    // that case.
    if (owner != nullptr) {
        ++running;
    }
    return owner;
}

void FrameManager::CallbackGate::leave() {
    {
        std::lock_guard guard(lock);
        --running;
    }
    idle.notify_all();
}

void FrameManager::CallbackGate::close() {
    std::unique_lock guard(lock);
    // Set under the lock before waiting: callbacks that arrive from now on get null and return, so
    // running can only fall. With one callback inside, running is 1 and the wait lasts until its
    // leave makes it 0. A close called from within a callback of the same connection would wait
    // for itself.
    owner = nullptr;
    idle.wait(guard, [&] { return running == 0; });
}

std::intptr_t FrameManager::onGatedStatusCallback(void* context, std::uint32_t status, std::uintptr_t value1,
                                                  std::uintptr_t value2) {
    auto* gate = static_cast<CallbackGate*>(context);
    if (gate == nullptr) {
        return 0;
    }
    FrameManager* owner = gate->enter();
    if (owner == nullptr) {
        return 0;
    }
    // The handler runs without the gate's lock, so status and media callbacks can be in the driver
    // together. The count alone keeps the driver in place until leave.
    const std::intptr_t result = owner->handleStatus(status, value1, value2);
    gate->leave();
    return result;
}

std::intptr_t FrameManager::onGatedMediaCallback(void* context, TMediaDataPacketInfo* info) {
    auto* gate = static_cast<CallbackGate*>(context);
    if (gate == nullptr || info == nullptr) {
        return 0;
    }
    FrameManager* owner = gate->enter();
    if (owner == nullptr) {
        return 0;
    }
    // The handler's own result is dropped; the library gets 0 for every gated media callback.
    owner->handleMediaData(info);
    gate->leave();
    return 0;
}

void FrameManager::endDecodeThread(std::unique_ptr<DecodeThread> thread, bool replaced) {
    if (!thread) {
        return;
    }
    // Stored before stop, so that a thread which sees the stop flag also finds the right reason
    // for it.
    thread->replaced = replaced;
    thread->stop = true;
    wakeDecodeThread();
    if (thread->thread.get_id() == std::this_thread::get_id()) {
        // A thread cannot join itself: it ends by itself, and its record stays with it.
        thread->thread.detach();
        // Deleting the record here would destroy the flags that the running thread still refers
        // to, so it is released and not freed.
        static_cast<void>(thread.release());
        return;
    }
    if (thread->thread.joinable()) {
        thread->thread.join();
    }
}

int FrameManager::getStatus() {
    std::lock_guard lock(stateLock);
    return state;
}

void FrameManager::setState(int newState) {
    std::lock_guard lock(stateLock);
    state = newState;
}

void FrameManager::setActive(bool isActive) {
    // The flag changes before the player is touched. The connection stays up either way, and a
    // driver without a player only remembers the flag.
    active = isActive;
    std::lock_guard lock(playerLock);
    if (audioPlayer) {
        if (isActive) {
            audioPlayer->start();
        } else {
            audioPlayer->stop();
        }
    }
}

void FrameManager::emptyQueues() {
    {
        std::lock_guard lock(videoQueueLock);
        // The clearing also undoes the state that belonged to the old frames: there is no drop to
        // finish, and the next stream starts with the limit of 30 waiting frames instead of 6. The
        // block ends so that the two queue locks are never held together here.
        videoQueue.clear();
        dropUntilKeyFrame = false;
        decoderStarting = true;
    }
    std::lock_guard lock(audioQueueLock);
    audioQueue.clear();
    // This is the sum of the queued entries' lengths and has to be reset together with the queue,
    // or the limit of 2000 ms would count audio that is gone.
    audioQueueMillis = 0;
}

void FrameManager::drawConnecting() {
    std::lock_guard lock(viewLock);
    if (EAGLView* view = eaglView.load()) {
        view->drawConnecting();
    }
}

std::uint64_t FrameManager::certificateRefusalsOf(const std::string& address, int addressPort) {
    const DeviceFacts lookUps = currentDeviceFacts();
    // Without the look-up the count is 0 at the connect and at the stop, so no stop is put down to
    // a changed certificate.
    return lookUps.certificateRefusals ? lookUps.certificateRefusals(address, addressPort) : 0;
}

void FrameManager::drawStopped() {
    std::lock_guard lock(viewLock);
    EAGLView* view = eaglView.load();
    if (view == nullptr) {
        return;
    }
    // The error must be recorded before this runs. 0 and every code not named here show the plain
    // disconnect picture.
    const std::int64_t error = errorCode.load();
    if (error == 403) {
        view->drawAuthFail();
    } else if (error == 415) {
        view->drawUnsupportedCodec();
    } else if (error == kCertificateChangedError) {
        view->drawCertificateChanged();
    } else {
        view->drawDisconnect();
    }
}

void FrameManager::post(const char* name, const void* sender, platform::Dictionary userInfo) {
    // The task runs later on the main queue, so it owns a copy of the name and the moved user
    // information. The sender is only passed along as a pointer and not read here.
    std::string notification(name);
    platform::MainQueue::main().post([notification, sender, userInfo = std::move(userInfo)]() mutable {
        platform::NotificationCenter::defaultCenter().post(notification, sender, std::move(userInfo));
    });
}

void FrameManager::postPlaybackTime(std::int64_t second) {
    platform::Dictionary info;
    info.set(std::string("second"), platform::Value(static_cast<long long>(second)));
    post("PlaybackTimeUpdateNotification", nullptr, std::move(info));
}

// --- Status ------------------------------------------------------------------------------------

std::intptr_t FrameManager::onStatusCallback(void* context, std::uint32_t status, std::uintptr_t value1,
                                             std::uintptr_t value2) {
    // The process-wide start registers this callback with a null context, so a status that belongs
    // to no connection ends here.
    if (context == nullptr) {
        return 0;
    }
    return static_cast<FrameManager*>(context)->handleStatus(status, value1, value2);
}

// Runs on a library thread, so it uses only atomics and members behind their locks, and leaves
// notifications to the main queue through post.
std::intptr_t FrameManager::handleStatus(std::uint32_t status, std::uintptr_t value, std::uintptr_t value2) {
    switch (status) {
    case kTidewellStatusAACConfig: {
        // Comes with the stream's description, before its first frame; the decoder is made (or
        // made again, should a frame have come first) with it at the next AAC frame.
        std::vector<std::uint8_t> config = aacConfigFromStatus(value, value2);
        std::lock_guard lock(playerLock);
        streamAACConfig = std::move(config);
        return 0;
    }
    case kTidewellStatusConnected: {
        {
            // What comes after a (re)connect may be another stream: the decoder measures it afresh.
            std::lock_guard queue(videoQueueLock);
            connectedSinceQueued = true;
            decoderStarting = true;
        }
        EAGLView* view = eaglView.load();
        if (isPlayback) {
            post("PlaybackStartedNotification", nullptr);
        }
        post("StreamingConnectedNotification", view);
        return 0;
    }
    case kTidewellStatusAuthFailed:
        // Only recorded and announced here; the picture follows with the stopped status, when
        // drawStopped reads the code.
        errorCode = 403;
        post("StreamingAuthFailedNotification", eaglView.load());
        return 0;
    case kTidewellStatusChangeTransport:
        // The one status answered with something other than 0.
        return -1;
    case kTidewellStatusDigitalIO: {
        std::string id;
        std::string mac;
        {
            std::lock_guard lock(identityLock);
            id = deviceID;
            mac = cameraMAC;
        }
        const std::optional<int> outputs = digitalOutputsFor(id, mac);
        // Without a camera record the number of outputs is unknown, and nothing is posted.
        if (!outputs) {
            return 0;
        }
        // The first value is the mask of what changed (every bit at the first report); the
        // second is the I/O word, with one bit per output in bits 16 to 31: at most 16 outputs.
        const int count = std::clamp(*outputs, 0, 16);
        platform::Dictionary states;
        for (int i = 0; i < count; ++i) {
            // With three outputs and a second value of 0x00050000, bits 16 and 18 are set: the
            // states become 0 to 1, 1 to 0 and 2 to 1. The keys count from 0, while the log counts
            // from 1 and names DO1, DO2 and DO3.
            const bool high = ((value2 >> (16 + i)) & 1u) != 0;
            TidewellLog_Print("media", QNTR::Log::kInfo, high ? "DO%d is HIGH" : "DO%d is LOW", i + 1);
            states.set(std::int64_t{i}, platform::Value(high ? 1 : 0));
        }
        post("DOStatusUpdateNotification", nullptr, std::move(states));
        return 0;
    }
    case kTidewellStatusError:
        errorCode = static_cast<std::int64_t>(value);
        return 0;
    case kTidewellStatusStopped: {
        EAGLView* view = eaglView.load();
        {
            std::string address;
            int addressPort = 0;
            std::uint64_t before = 0;
            {
                std::lock_guard lock(identityLock);
                address = refusalHost;
                addressPort = refusalPort;
                before = refusalsAtConnect;
            }
            // The TLS clients refused the device's certificate during this connection: that, not
            // a device that does not answer, is why it stopped.
            if (certificateRefusalsOf(address, addressPort) > before) {
                errorCode = kCertificateChangedError;
            }
        }
        // Set before the decode thread is woken below, so that the thread finds the stream stopped
        // when it looks.
        setState(kStopped);
        bool hasThread = false;
        {
            std::lock_guard lock(decoderLock);
            hasThread = decodeThreadHandle != nullptr;
        }
        // While a decode thread exists it may still draw waiting pictures, which would cover a
        // status picture drawn from here; so it is only woken. Without one, this callback draws
        // the picture and sets the shown playback time back to 0 itself.
        if (!hasThread) {
            drawStopped();
            if (isPlayback) {
                postPlaybackTime(0);
            }
        } else {
            wakeDecodeThread();
        }
        post("StreamingDisconnectedNotification", view);
        return 0;
    }
    default:
        return 0;
    }
}

// --- Playback controls -------------------------------------------------------------------------

std::intptr_t FrameManager::playbackPause() {
    paused = true;
    return tidewell().pause(connection);
}

std::intptr_t FrameManager::playbackResume() {
    // Cleared before the wake: a thread woken first could still find the stream paused and go back
    // to sleep.
    paused = false;
    wakeDecodeThread();
    return tidewell().resume(connection);
}

void FrameManager::playbackForwardSpeed(int speed) {
    // Any whole speed from 1 to 64 is kept, not only powers of two: 0 becomes 1, 3 stays 3 and 100
    // becomes 64.
    playbackSpeed = std::clamp(speed, 1, 64);
    applyPlaybackSpeed();
}

void FrameManager::playbackForward() {
    if (playbackSpeed == 64) {
        return;
    }
    // The cap matters after playbackForwardSpeed has set an uneven speed: 48 doubles to 96 and is
    // cut to 64. At 64 already, nothing is sent to the library.
    playbackSpeed = std::min(playbackSpeed * 2, 64);
    applyPlaybackSpeed();
}

void FrameManager::playbackBackward() {
    if (playbackSpeed == 1) {
        return;
    }
    // The division drops the remainder, so 3 goes to 1 and 5 to 2; the speed never falls below 1.
    playbackSpeed = std::max(playbackSpeed / 2, 1);
    applyPlaybackSpeed();
}

void FrameManager::applyPlaybackSpeed() {
    std::string id;
    {
        std::lock_guard lock(identityLock);
        id = deviceID;
    }
    const int speed = playbackSpeed;
    const TidewellFunctions api = tidewell();
    // The device type decides how the speed is sent: a server (1) gets it as a parameter, a camera
    // or video server (0) as a playback control with a float scale. For other types nothing is
    // sent, though playbackSpeed keeps the new value.
    switch (connectionFactsFor(id).deviceType) {
    case 1:
        api.setParameter(connection, kTidewellParamForwardScale, static_cast<std::uintptr_t>(speed), 1);
        break;
    case 0: {
        const TPlaybackControl control{nullptr, 0, static_cast<float>(speed)};
        api.setPlaybackControl(connection, &control);
        break;
    }
    default:
        break;
    }
}

// --- Gestures ----------------------------------------------------------------------------------

#define FORWARD_TO_VIEW(call)                   \
    do {                                        \
        std::lock_guard lock(viewLock);         \
        if (EAGLView* view = eaglView.load()) { \
            view->call;                         \
        }                                       \
    } while (false)

// A tile without a view drops the gesture: nothing is stored for a view set later.
void FrameManager::setScaleWithXY(double x, double y) { FORWARD_TO_VIEW(setScaleWithX(x, y)); }
void FrameManager::setScaleWithDeltaX(double x) { FORWARD_TO_VIEW(setScaleWithDeltaX(x)); }
void FrameManager::resetScale() { FORWARD_TO_VIEW(resetScale()); }
void FrameManager::setLocationWithXY(double x, double y) { FORWARD_TO_VIEW(setLocationWithX(x, y)); }
void FrameManager::setLocationWithPoints(double begX, double begY, double endX, double endY) {
    FORWARD_TO_VIEW(setLocationWithPoints(begX, begY, endX, endY));
}
void FrameManager::setGestureEndPan(bool end) { FORWARD_TO_VIEW(setGestureEndPan(end)); }
void FrameManager::resetLocation() { FORWARD_TO_VIEW(resetLocation()); }

#undef FORWARD_TO_VIEW

// --- Inspection --------------------------------------------------------------------------------

std::size_t FrameManager::videoQueueSize() {
    // These getters each take just the lock that guards their value. The answer can be out of date
    // as soon as it returns, and two calls in a row do not form one snapshot.
    std::lock_guard lock(videoQueueLock);
    return videoQueue.size();
}

bool FrameManager::isDecoderStarting() {
    std::lock_guard lock(videoQueueLock);
    return decoderStarting;
}

std::size_t FrameManager::audioQueueSize() {
    std::lock_guard lock(audioQueueLock);
    return audioQueue.size();
}

std::uint32_t FrameManager::queuedAudioMillis() {
    std::lock_guard lock(audioQueueLock);
    return audioQueueMillis;
}

bool FrameManager::hasDecodeThread() {
    std::lock_guard lock(decoderLock);
    // Tells whether a thread record is held, not whether the stream runs: the stopped status
    // leaves the record in place, and stopStreaming takes it away.
    return decodeThreadHandle != nullptr;
}

bool FrameManager::hasAudioPlayer() {
    std::lock_guard lock(playerLock);
    return audioPlayer != nullptr;
}

std::uint32_t FrameManager::currentVideoCodec() {
    std::lock_guard lock(decoderLock);
    return videoCodec;
}

}  // namespace media
