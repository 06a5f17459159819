#include "FrameManager.h"

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace media {

namespace {

// The library instance is started once per process and counted by the drivers that use it.
// The lock is held for the whole of every connect, stop and release, so that no two tiles
// create, connect or delete connections at the same time.
struct TidewellGlobal {
  std::mutex lock;  // TidewellGlobalLock
  TTidewellHandle handle = nullptr;
  int refCount = 0;
  std::intptr_t lastInitError = 0;
};

TidewellGlobal& global() {
  static TidewellGlobal g;
  return g;
}

std::mutex& functionsLock() {
  static std::mutex m;
  return m;
}

TidewellFunctions& functionTable() {
  static TidewellFunctions f;
  return f;
}

TidewellFunctions tidewell() {
  std::lock_guard lock(functionsLock());
  return functionTable();
}

std::mutex& factsLock() {
  static std::mutex m;
  return m;
}

DeviceFacts& facts() {
  static DeviceFacts f;
  return f;
}

// Copies text into a fixed array, always terminated; false when it had to be cut.
template <std::size_t N>
bool copyText(char (&to)[N], const char* from) {
  const std::size_t length = std::strlen(from);
  const std::size_t n = std::min(length, N - 1);
  std::memmove(to, from, n);
  to[n] = '\0';
  return length < N;
}

bool isPlayedVideo(std::uint32_t type) {
  return type == kTidewellMediaJPEG || type == kTidewellMediaMPEG4 || type == kTidewellMediaH264 ||
         type == kTidewellMediaH265;
}

bool isPlayedAudio(std::uint32_t type) {
  return type == kTidewellMediaAAC || type == kTidewellMediaAMRStorage || type == kTidewellMediaG711MuLaw ||
         type == kTidewellMediaG711ALaw || type == kTidewellMediaG726;
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

// The bytes of a frame record as a queue entry: the frame's bytes followed by spare bytes the
// decoder may read beyond the input.
MediaQueueEntry copyFrame(const TMediaDataPacketInfo& info, std::size_t spare) {
  MediaQueueEntry entry;
  const std::size_t length = std::size_t{info.headerLength} + info.payloadLength;
  entry.data.resize(length + spare, 0);
  if (info.data != nullptr && length != 0) {
    std::memcpy(entry.data.data(), info.data, length);
  }
  entry.infoLength = info.headerLength;
  entry.payloadLength = info.payloadLength;
  entry.frameCount = info.frameCount;
  entry.seconds = info.seconds;
  entry.width = info.width;
  entry.height = info.height;
  return entry;
}

// The G.726 bit rate and packing flag travel in the audio frame's codec parameter; the other
// audio codecs carry nothing there that the decoders read.
std::uint32_t audioBitRateOf(const TMediaDataPacketInfo& info) {
  return info.mediaType == kTidewellMediaG726 ? info.codecParameter.value : 0;
}

std::uint8_t audioPackingOf(const TMediaDataPacketInfo& info) {
  return info.mediaType == kTidewellMediaG726 ? info.codecParameter.flag : 0;
}

}  // namespace

// --- Process-wide ------------------------------------------------------------------------------

void FrameManager::setTidewellFunctions(const TidewellFunctions& functions) {
  std::lock_guard lock(functionsLock());
  functionTable() = functions;
}

void FrameManager::resetTidewellForTesting() {
  {
    std::lock_guard lock(global().lock);
    global().handle = nullptr;
    global().refCount = 0;
    global().lastInitError = 0;
  }
  setTidewellFunctions(TidewellFunctions{});
}

int FrameManager::tidewellRefCount() {
  std::lock_guard lock(global().lock);
  return global().refCount;
}

void FrameManager::setDeviceFacts(DeviceFacts deviceFacts) {
  std::lock_guard lock(factsLock());
  facts() = std::move(deviceFacts);
}

namespace {

ConnectionFacts connectionFactsFor(const std::string& deviceID) {
  std::function<std::optional<ConnectionFacts>(const std::string&)> lookUp;
  {
    std::lock_guard lock(factsLock());
    lookUp = facts().connection;
  }
  if (lookUp) {
    if (auto found = lookUp(deviceID)) {
      return *found;
    }
  }
  return {};
}

std::optional<int> digitalOutputsFor(const std::string& deviceID, const std::string& mac) {
  std::function<std::optional<int>(const std::string&, const std::string&)> lookUp;
  {
    std::lock_guard lock(factsLock());
    lookUp = facts().digitalOutputCount;
  }
  if (!lookUp) {
    return std::nullopt;
  }
  return lookUp(deviceID, mac);
}

}  // namespace

// --- Construction ------------------------------------------------------------------------------

FrameManager::FrameManager() {
  std::lock_guard lock(global().lock);
  initTidewell();
  // The observers that start a tile by device ID are added here once that start exists.
}

FrameManager::~FrameManager() {
  // The owner stops first; a driver destroyed while streaming is stopped here all the same, so
  // that no library callback, decode thread or audio pull outlives it.
  stopStreaming();
  std::lock_guard lock(global().lock);
  if (countsTidewell) {
    --global().refCount;
    countsTidewell = false;
  }
}

bool FrameManager::initTidewell() {
  TidewellGlobal& g = global();
  if (countsTidewell) {
    return true;
  }
  if (g.refCount > 0) {
    ++g.refCount;
    countsTidewell = true;
    return true;
  }
  const std::intptr_t result = tidewell().initial(&g.handle, 32, &FrameManager::onStatusCallback,
                                                  &FrameManager::onMediaCallback, kMediaTypeMask, nullptr,
                                                  kTidewellAPIVersion);
  if (result != kTidewellOk) {
    // Nobody counts a library that did not start: the next connect tries again.
    g.handle = nullptr;
    g.lastInitError = result;
    std::fprintf(stderr, "FrameManager: starting the streaming library failed (0x%lx)\n",
                 static_cast<unsigned long>(result));
    return false;
  }
  g.refCount = 1;
  countsTidewell = true;
  return true;
}

// --- Set-up ------------------------------------------------------------------------------------

void FrameManager::setHostInfo(const char* hostText, int portNumber, const char* user, const char* pass) {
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

void FrameManager::setUseHTTPS(bool https) { useHTTPS = https; }

void FrameManager::setEAGLView(EAGLView* view) {
  std::lock_guard lock(viewLock);
  eaglView = view;
}

void FrameManager::setVideoEnabled(bool enabled) { videoEnabled = enabled; }

void FrameManager::setAudioEnabled(bool enabled) { audioEnabled = enabled; }

void FrameManager::setDeviceID(const char* id) {
  std::lock_guard lock(identityLock);
  deviceID = id != nullptr ? std::string(id).substr(0, 127) : std::string();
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
  return connectCommon(Kind::kCamera, cameraChannel, stream, nullptr);
}

std::intptr_t FrameManager::connectServer(const char* url) { return connectCommon(Kind::kServer, 0, 0, url); }

std::intptr_t FrameManager::connectPlayback(const char* url) { return connectCommon(Kind::kPlayback, 0, 0, url); }

std::intptr_t FrameManager::connectCommon(Kind kind, int cameraChannel, int stream, const char* url) {
  std::lock_guard lock(global().lock);
  if (!initTidewell()) {
    return global().lastInitError;
  }
  stopRequest = 0;
  paused = false;
  errorCode = 0;
  // The fisheye lens record is reset here once the lens hand-off exists.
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

  if (connection != nullptr) {
    return 0;
  }
  if (kind != Kind::kCamera && (url == nullptr || std::strlen(url) >= sizeof(videoURL))) {
    std::fprintf(stderr, "FrameManager: refused a stream URL %s\n", url == nullptr ? "that is missing" : "too long");
    return kTidewellInvalidArgument;
  }

  const TidewellFunctions api = tidewell();
  TTidewellHandle handle = global().handle;
  const std::intptr_t created = api.createConnection(handle, &connection);
  if (created != kTidewellOk || connection == nullptr) {
    connection = nullptr;
    std::fprintf(stderr, "FrameManager: creating a connection failed (0x%lx)\n", static_cast<unsigned long>(created));
    return created != kTidewellOk ? created : kTidewellFail;
  }
  if (kind != Kind::kCamera && url != videoURL) {
    copyText(videoURL, url);
  }

  copyText(serverType, kind == Kind::kCamera ? "auto" : "Darwin");
  TConnectionOption option{};
  option.channel = kind == Kind::kCamera ? static_cast<std::uint16_t>(cameraChannel) : 0;
  option.statusCallback = &FrameManager::onStatusCallback;
  option.mediaCallback = &FrameManager::onMediaCallback;
  option.statusContext = this;
  option.mediaContext = this;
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
    api.setParameter(connection, kTidewellParamNTLM, connectionFactsFor(id).useNTLM ? 1 : 0, 0);
    api.setURL(connection, videoURL, nullptr);
    if (useHTTPS) {
      api.setParameter(connection, kTidewellParamHTTPS, 1, 0);
    }
  }
  const std::intptr_t result = api.connect(connection);
  drawConnecting();
  setState(kConnecting);
  return result;
}

std::intptr_t FrameManager::stopStreaming() {
  std::lock_guard lock(global().lock);
  setState(kStopped);
  connectIssued = true;
  stopRequest = 1;
  videoQueueChanged.notify_all();

  // The connection goes first: the library's delete waits for a callback that is running and
  // lets no later one start, so after it no callback can start a decode thread or a player.
  std::intptr_t result = -1;
  if (connection != nullptr) {
    const TidewellFunctions api = tidewell();
    api.disconnect(connection);
    result = api.deleteConnection(global().handle, &connection);
    connection = nullptr;
  }

  std::unique_ptr<DecodeThread> thread;
  {
    std::lock_guard decoders(decoderLock);
    thread = std::move(decodeThreadHandle);
  }
  endDecodeThread(std::move(thread), false);

  {
    std::lock_guard player(playerLock);
    if (audioPlayer) {
      audioPlayer->stop();
      audioPlayer->cleanUp();
      audioPlayer.reset();
    }
    audioDecoder.reset();
  }
  emptyQueues();
  {
    std::lock_guard decoders(decoderLock);
    if (hwDecoder) {
      hwDecoder->internalRelease();
    }
    hwDecoder.reset();
    videoDecoder.reset();
  }
  stopRequest = 0;
  return result;
}

void FrameManager::endDecodeThread(std::unique_ptr<DecodeThread> thread, bool replaced) {
  if (!thread) {
    return;
  }
  thread->replaced = replaced;
  thread->stop = true;
  videoQueueChanged.notify_all();
  if (thread->thread.get_id() == std::this_thread::get_id()) {
    // Never from its own thread; it ends by itself.
    thread->thread.detach();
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
    videoQueue.clear();
    dropUntilKeyFrame = false;
  }
  std::lock_guard lock(audioQueueLock);
  audioQueue.clear();
  audioQueueMillis = 0;
}

void FrameManager::drawConnecting() {
  std::lock_guard lock(viewLock);
  if (EAGLView* view = eaglView.load()) {
    view->drawConnecting();
  }
}

void FrameManager::drawStopped() {
  std::lock_guard lock(viewLock);
  EAGLView* view = eaglView.load();
  if (view == nullptr) {
    return;
  }
  const std::int64_t error = errorCode.load();
  if (error == 403) {
    view->drawAuthFail();
  } else if (error == 415) {
    view->drawUnsupportedCodec();
  } else {
    view->drawDisconnect();
  }
}

void FrameManager::post(const char* name, const void* sender, platform::Dictionary userInfo) {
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
                                             std::uintptr_t) {
  if (context == nullptr) {
    return 0;
  }
  return static_cast<FrameManager*>(context)->handleStatus(status, value1);
}

std::intptr_t FrameManager::handleStatus(std::uint32_t status, std::uintptr_t value) {
  switch (status) {
  case kTidewellStatusConnected: {
    EAGLView* view = eaglView.load();
    if (isPlayback) {
      post("PlaybackStartedNotification", nullptr);
    }
    post("StreamingConnectedNotification", view);
    return 0;
  }
  case kTidewellStatusAuthFailed:
    errorCode = 403;
    post("StreamingAuthFailedNotification", eaglView.load());
    return 0;
  case kTidewellStatusChangeTransport:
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
    if (!outputs) {
      return 0;
    }
    // The value has one bit per output in bits 16 to 31: at most 16 outputs.
    const int count = std::clamp(*outputs, 0, 16);
    platform::Dictionary states;
    for (int i = 0; i < count; ++i) {
      const bool high = ((value >> (16 + i)) & 1u) != 0;
      std::fprintf(stderr, high ? "DO%d is HIGH\n" : "DO%d is LOW\n", i + 1);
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
    setState(kStopped);
    bool hasThread = false;
    {
      std::lock_guard lock(decoderLock);
      hasThread = decodeThreadHandle != nullptr;
    }
    if (!hasThread) {
      drawStopped();
      if (isPlayback) {
        postPlaybackTime(0);
      }
    } else {
      videoQueueChanged.notify_all();
    }
    post("StreamingDisconnectedNotification", view);
    return 0;
  }
  default:
    return 0;
  }
}

// --- Media intake ------------------------------------------------------------------------------

std::intptr_t FrameManager::onMediaCallback(void* context, TMediaDataPacketInfo* info) {
  if (context != nullptr && info != nullptr) {
    static_cast<FrameManager*>(context)->handleMediaData(info);
  }
  return 0;
}

std::intptr_t FrameManager::handleMediaData(const TMediaDataPacketInfo* info) {
  if (info == nullptr || !active) {
    return 0;
  }
  if (info->mediaType <= 255) {
    handleVideo(*info);
  } else {
    handleAudio(*info);
  }
  return 0;
}

void FrameManager::handleVideo(const TMediaDataPacketInfo& info) {
  // The fisheye lens record of the frame is handed on here once the lens hand-off exists.
  if (!videoEnabled || !isPlayedVideo(info.mediaType)) {
    return;
  }
  {
    std::unique_lock lock(decoderLock);
    if (info.mediaType != videoCodec) {
      videoCodec = info.mediaType;
      std::unique_ptr<DecodeThread> old = std::move(decodeThreadHandle);
      lock.unlock();
      endDecodeThread(std::move(old), true);
      {
        std::lock_guard queue(videoQueueLock);
        videoQueue.clear();
        dropUntilKeyFrame = false;
      }
      lock.lock();
      if (hwDecoder) {
        hwDecoder->internalRelease();
      }
      hwDecoder.reset();
      videoDecoder.reset();
    }
    if (!hwDecoder) {
      hwDecoder = std::make_unique<HWDecoder>();
    }
    if (!videoDecoder) {
      videoDecoder = std::make_unique<VideoDecoder>(info.mediaType);
      videoWidth = info.width;
      videoHeight = info.height;
      auto thread = std::make_unique<DecodeThread>();
      DecodeThread* self = thread.get();
      VideoDecoder* decoder = videoDecoder.get();
      thread->thread = std::thread([this, self, decoder] { decodeThread(self, decoder); });
      decodeThreadHandle = std::move(thread);
    }
  }

  std::lock_guard lock(videoQueueLock);
  const bool keyFrame = info.frameType == 0;
  if (videoQueue.size() >= kVideoQueueLimit) {
    // Too far behind: start again at the next key frame.
    if (!keyFrame) {
      dropUntilKeyFrame = true;
      return;
    }
    videoQueue.clear();
    dropUntilKeyFrame = false;
  } else if (dropUntilKeyFrame) {
    if (!keyFrame) {
      return;
    }
    dropUntilKeyFrame = false;
  }
  MediaQueueEntry entry = copyFrame(info, MediaQueueEntry::kSpareBytes);
  if (info.extension != nullptr && info.extensionLength != 0) {
    entry.extension.assign(info.extension, info.extension + info.extensionLength);
  }
  videoQueue.push_back(std::move(entry));
  videoQueueChanged.notify_all();
}

std::uint16_t FrameManager::aacConfigForSampleRate(std::uint32_t sampleRate) {
  switch (sampleRate) {
  case 16000:
    return 0x1410;
  case 32000:
    return 0x1290;
  case 44100:
    return 0x1210;
  case 48000:
    return 0x1190;
  default:
    return 0x1590;
  }
}

std::uint32_t FrameManager::audioFrameMillis(const TMediaDataPacketInfo& info) {
  const std::uint64_t rate = info.sampleRate != 0 ? info.sampleRate : 8000;
  const std::uint64_t channels = info.channels != 0 ? info.channels : 1;
  const std::uint64_t frames = info.frameCount != 0 ? info.frameCount : 1;
  std::uint64_t millis = 0;
  switch (info.mediaType) {
  case kTidewellMediaAAC:
    millis = frames * 1024 * 1000 / rate;
    break;
  case kTidewellMediaAMRStorage:
    millis = frames * 20;
    break;
  case kTidewellMediaG726: {
    const std::uint64_t bitRate = info.codecParameter.value != 0 ? info.codecParameter.value : 32000;
    millis = std::uint64_t{info.payloadLength} * 8 * 1000 / bitRate;
    break;
  }
  default:  // G.711: one byte a sample
    millis = std::uint64_t{info.payloadLength} * 1000 / (rate * channels);
    break;
  }
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(millis, 1, kAudioQueueMillis));
}

void FrameManager::handleAudio(const TMediaDataPacketInfo& info) {
  if (!audioEnabled || !isPlayedAudio(info.mediaType)) {
    return;
  }
  {
    std::lock_guard lock(playerLock);
    const std::uint32_t bitRate = audioBitRateOf(info);
    const std::uint8_t packing = audioPackingOf(info);
    if (info.mediaType != audioCodec || info.sampleRate != audioSampleRate || info.channels != audioChannels ||
        packing != audioPacking || bitRate != audioBitRate) {
      audioCodec = info.mediaType;
      audioSampleRate = info.sampleRate;
      audioChannels = info.channels;
      audioPacking = packing;
      audioBitRate = bitRate;
      if (audioPlayer) {
        {
          std::lock_guard queue(audioQueueLock);
          audioQueue.clear();
          audioQueueMillis = 0;
        }
        audioPlayer->stop();
        audioPlayer->cleanUp();
        audioPlayer.reset();
      }
      audioDecoder.reset();
    }
    if (!audioDecoder) {
      const std::uint16_t config = info.mediaType == kTidewellMediaAAC ? aacConfigForSampleRate(info.sampleRate) : 0;
      audioDecoder = std::make_unique<AudioDecoder>(info.mediaType, config, packing, static_cast<int>(bitRate));
    }
    if (!audioPlayer) {
      audioPlayer = std::make_unique<RemoteIOPlayer>(audioOutputFactory);
      audioPlayer->setFrameManager(this);
      audioPlayer->intialiseAudio(info.mediaType, info.sampleRate, info.channels);
      audioPlayer->start();
    }
  }
  QueuedAudio queued{copyFrame(info, 0), audioFrameMillis(info)};
  std::lock_guard lock(audioQueueLock);
  // An output that does not pull (no device, stopped) must not let the queue grow without end:
  // keep about the last two seconds.
  while (!audioQueue.empty() && audioQueueMillis + queued.millis > kAudioQueueMillis) {
    audioQueueMillis -= audioQueue.front().millis;
    audioQueue.pop_front();
  }
  audioQueueMillis += queued.millis;
  audioQueue.push_back(std::move(queued));
}

// --- Pops and the audio pull -------------------------------------------------------------------

int FrameManager::popVideoFrame(MediaQueueEntry& entry) {
  if (isStopping(stopRequest)) {
    return -2;
  }
  std::lock_guard lock(videoQueueLock);
  if (videoQueue.empty()) {
    return -1;
  }
  if (paused) {
    return -3;
  }
  entry = std::move(videoQueue.front());
  videoQueue.pop_front();
  return 0;
}

int FrameManager::popAudioFrame(MediaQueueEntry& entry) {
  if (isStopping(stopRequest)) {
    return -2;
  }
  std::lock_guard lock(audioQueueLock);
  if (audioQueue.empty()) {
    return -1;
  }
  if (paused) {
    return -3;
  }
  audioQueueMillis -= audioQueue.front().millis;
  entry = std::move(audioQueue.front().entry);
  audioQueue.pop_front();
  return 0;
}

int FrameManager::getAudioData(std::uint8_t* buffer, int* byteCount) {
  const int capacity = *byteCount;
  *byteCount = 0;
  MediaQueueEntry entry;
  const int popped = popAudioFrame(entry);
  if (popped == -2) {
    return kStopping;
  }
  if (popped != 0 || !audioDecoder) {
    return kNoData;
  }
  int written = capacity;
  if (audioDecoder->decode(entry, buffer, &written) <= 0 || written <= 0) {
    return kNoData;
  }
  *byteCount = written;
  return kDecoded;
}

// --- The decode thread -------------------------------------------------------------------------

std::optional<std::int64_t> FrameManager::extensionBlockSecond(const std::uint8_t* block, std::size_t length) {
  if (block == nullptr) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i + 18 <= length; ++i) {
    if (block[i + 4] != 0x61 || block[i + 5] != 12) {
      continue;
    }
    const std::uint8_t* value = block + i + 6;
    // Bytes 8 and 9 count quarter hours from 48, bytes 10 and 11 whole hours; either may take
    // the time below the seconds value, so the sum is signed.
    return static_cast<std::int64_t>(be32(value)) + (48 - static_cast<std::int64_t>(be16(value + 8))) * 900 +
           static_cast<std::int64_t>(be16(value + 10)) * 3600;
  }
  return std::nullopt;
}

void FrameManager::decodeThread(DecodeThread* self, VideoDecoder* decoder) {
  FramePtr frame(av_frame_alloc());
  while (frame && !isStopping(stopRequest) && !self->stop) {
    MediaQueueEntry entry;
    const int popped = popVideoFrame(entry);
    if (popped != 0) {
      if (popped == -2) {
        break;
      }
      if (popped == -1 && getStatus() == kStopped) {
        break;
      }
      std::unique_lock lock(videoQueueLock);
      videoQueueChanged.wait_for(lock, std::chrono::milliseconds(1));
      continue;
    }

    std::optional<std::int64_t> second;
    if (useFrameTime) {
      second = entry.seconds;
    } else if (!entry.extension.empty()) {
      second = extensionBlockSecond(entry.extension.data(), entry.extension.size());
    }
    if (second && *second >= 0 && *second != lastPlaybackSecond.exchange(*second)) {
      postPlaybackTime(*second);
    }
    videoWidth = entry.width;
    videoHeight = entry.height;
    {
      std::lock_guard lock(viewLock);
      if (EAGLView* view = eaglView.load()) {
        view->switchShaderMode(0);
      }
    }
    if (decoder == nullptr || decoder->decode(entry, frame.get()) == 0) {
      continue;
    }
    ++decodedPictures;
    std::lock_guard lock(viewLock);
    EAGLView* view = eaglView.load();
    if (view != nullptr) {
      view->renderWithWidth(frame->width, frame->height, frame->format, {frame->data[0], frame->linesize[0]},
                            {frame->data[1], frame->linesize[1]}, {frame->data[2], frame->linesize[2]});
    }
    bool first = false;
    {
      std::lock_guard stateGuard(stateLock);
      if (state == kConnecting) {
        state = kStreaming;
        first = true;
      }
    }
    if (first && view != nullptr) {
      view->drawConnected();
    }
  }
  // The end of the stream (not a codec change) leaves the disconnected picture, once.
  if (!self->replaced && getStatus() == kStopped) {
    {
      std::lock_guard lock(viewLock);
      if (EAGLView* view = eaglView.load()) {
        view->drawDisconnect();
      }
    }
    if (isPlayback) {
      postPlaybackTime(0);
    }
  }
}

// --- Playback controls -------------------------------------------------------------------------

std::intptr_t FrameManager::playbackPause() {
  paused = true;
  return tidewell().pause(connection);
}

std::intptr_t FrameManager::playbackResume() {
  paused = false;
  return tidewell().resume(connection);
}

void FrameManager::playbackForwardSpeed(int speed) {
  playbackSpeed = std::clamp(speed, 1, 64);
  applyPlaybackSpeed();
}

void FrameManager::playbackForward() {
  if (playbackSpeed == 64) {
    return;
  }
  playbackSpeed = std::min(playbackSpeed * 2, 64);
  applyPlaybackSpeed();
}

void FrameManager::playbackBackward() {
  if (playbackSpeed == 1) {
    return;
  }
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

#define FORWARD_TO_VIEW(call)                  \
  do {                                         \
    std::lock_guard lock(viewLock);            \
    if (EAGLView* view = eaglView.load()) {    \
      view->call;                              \
    }                                          \
  } while (false)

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
  std::lock_guard lock(videoQueueLock);
  return videoQueue.size();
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
