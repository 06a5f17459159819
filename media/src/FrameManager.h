// The stream driver of one video tile: starts the streaming library once per process, turns a
// camera, a server channel or a recording into one library connection, queues the frames it
// delivers, decodes the video on a decode thread of its own and draws it on the tile's view,
// plays the sound through a RemoteIOPlayer, and turns the library's status events into status
// pictures and notifications on the main queue.
//
// Threads:
// - main thread: every public operation except the library callbacks and getAudioData;
// - the library's threads: the status and media callbacks (handleStatus, handleMediaData);
// - the decode thread: pops video frames, decodes and draws them under viewLock;
// - the audio output's pull thread: getAudioData.
// Notifications are always posted from a task on platform::MainQueue::main().
#pragma once

#include "AudioDecoder.h"
#include "AudioPullSource.h"
#include "EAGLView.h"
#include "HWDecoder.h"
#include "MediaQueueEntry.h"
#include "RemoteIOPlayer.h"
#include "VideoDecoder.h"

#include "Tidewell.h"
#include "platform/Value.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace media {

// The library functions the stream driver calls. Every field defaults to the real function;
// tests replace them to script statuses and frames (setTidewellFunctions).
struct TidewellFunctions {
  decltype(&Tidewell_Initial) initial = &Tidewell_Initial;
  decltype(&Tidewell_CreateConnection) createConnection = &Tidewell_CreateConnection;
  decltype(&Tidewell_DeleteConnection) deleteConnection = &Tidewell_DeleteConnection;
  decltype(&Tidewell_Connect) connect = &Tidewell_Connect;
  decltype(&Tidewell_Disconnect) disconnect = &Tidewell_Disconnect;
  decltype(&Tidewell_SetConnectionOption) setConnectionOption = &Tidewell_SetConnectionOption;
  decltype(&Tidewell_SetParameter) setParameter = &Tidewell_SetParameter;
  decltype(&Tidewell_SetURL) setURL = &Tidewell_SetURL;
  decltype(&Tidewell_Pause) pause = &Tidewell_Pause;
  decltype(&Tidewell_Resume) resume = &Tidewell_Resume;
  decltype(&Tidewell_SetPlaybackControl) setPlaybackControl = &Tidewell_SetPlaybackControl;
};

// What the stream driver needs to know about the device of its tile. The device stores live in
// a higher layer, so the application installs the look-ups (setDeviceFacts); without them a
// device uses no NTLM, counts as a camera (type 0) and has no camera record.
struct ConnectionFacts {
  bool useNTLM = false;
  int deviceType = 0;  // 0 camera, 1 server
};
struct DeviceFacts {
  // The connection record of a device ID; nothing when the device is unknown.
  std::function<std::optional<ConnectionFacts>(const std::string& deviceID)> connection;
  // The number of digital outputs of the camera record (device ID, MAC); nothing when there is
  // no such record.
  std::function<std::optional<int>(const std::string& deviceID, const std::string& mac)> digitalOutputCount;
};

class FrameManager : public AudioPullSource {
public:
  // The state getStatus reports.
  static constexpr int kConnecting = 0;
  static constexpr int kStreaming = 1;
  static constexpr int kStopped = 2;
  // Most video frames waiting for the decode thread before the drop rule starts.
  static constexpr std::size_t kVideoQueueLimit = 6;
  // Most audio, in milliseconds, waiting for the audio output; the oldest goes first.
  static constexpr std::uint32_t kAudioQueueMillis = 2000;
  // The codecs the library is asked to offer: every codec the decoders play.
  static constexpr std::uint32_t kMediaTypeMask = 0xF07 | kTidewellMediaH264 | kTidewellMediaH265 |
                                                  kTidewellMediaAMRStorage | kTidewellMediaG711MuLaw |
                                                  kTidewellMediaG711ALaw | kTidewellMediaG726;

  FrameManager();
  ~FrameManager() override;
  FrameManager(const FrameManager&) = delete;
  FrameManager& operator=(const FrameManager&) = delete;

  // --- Process-wide ---
  // Replaces the library functions for every FrameManager (tests).
  static void setTidewellFunctions(const TidewellFunctions& functions);
  // Forgets the process-wide start (handle and user count) and restores the real functions;
  // for tests only, with no FrameManager alive.
  static void resetTidewellForTesting();
  static int tidewellRefCount();
  static void setDeviceFacts(DeviceFacts facts);

  // --- Set-up (main thread) ---
  void setHostInfo(const char* host, int port, const char* user, const char* password);
  void setPreferProtocol(int protocol);  // 0 HTTP tunnel, 1 TCP, 2 UDP
  void setUseHTTPS(bool useHTTPS);
  void setBitrateLimitModeForP2P(bool limit) { bitrateLimitP2P = limit; }
  void setBitrateLimitModeForRelay(bool limit) { bitrateLimitRelay = limit; }
  void setEAGLView(EAGLView* view);
  void setVideoEnabled(bool enabled);
  void setAudioEnabled(bool enabled);
  void setDeviceID(const char* deviceID);
  void setCameraMAC(const char* mac);
  // How the audio output is made (the default sound device unless set).
  void setAudioOutputFactory(RemoteIOPlayer::OutputFactory factory);

  // --- Connect and stop (main thread) ---
  // The library's connect result, 0 when a connection already exists.
  std::intptr_t connectCamera(int channel, int stream);
  std::intptr_t connectServer(const char* url);
  std::intptr_t connectPlayback(const char* url);
  // The library's delete result, or -1 when there was no connection.
  std::intptr_t stopStreaming();
  int getStatus();
  // Frames are taken only while active; the audio output follows.
  void setActive(bool active);

  // --- Playback controls (main thread) ---
  std::intptr_t playbackPause();
  std::intptr_t playbackResume();
  void playbackForwardSpeed(int speed);
  void playbackForward();
  void playbackBackward();
  int getPlaybackSpeed() const { return playbackSpeed.load(); }

  // --- Gestures, forwarded to the view under viewLock (main thread) ---
  void setScaleWithXY(double x, double y);
  void setScaleWithDeltaX(double x);
  void resetScale();
  void setLocationWithXY(double x, double y);
  void setLocationWithPoints(double begX, double begY, double endX, double endY);
  void setGestureEndPan(bool end);
  void resetLocation();

  // --- Called by the library's threads ---
  std::intptr_t handleStatus(std::uint32_t status, std::uintptr_t value);
  std::intptr_t handleMediaData(const TMediaDataPacketInfo* info);
  static std::intptr_t onStatusCallback(void* context, std::uint32_t status, std::uintptr_t value1,
                                        std::uintptr_t value2);
  static std::intptr_t onMediaCallback(void* context, TMediaDataPacketInfo* info);

  // --- Audio output's pull thread ---
  int getAudioData(std::uint8_t* buffer, int* byteCount) override;

  // --- Helpers with no state, public for their tests ---
  // The AAC configuration word for a sample rate.
  static std::uint16_t aacConfigForSampleRate(std::uint32_t sampleRate);
  // The playback second an extension block carries, or nothing.
  static std::optional<std::int64_t> extensionBlockSecond(const std::uint8_t* block, std::size_t length);

  // --- Inspection (tests, debug screens) ---
  std::size_t videoQueueSize();
  std::size_t audioQueueSize();
  bool hasDecodeThread();
  bool hasAudioPlayer();
  std::uint32_t currentVideoCodec();

private:
  void initTidewell();
  void releaseResources();
  void drawConnecting();
  std::intptr_t connectCommon(const char* serverTypeText, int kind, const char* url);
  void applyPlaybackSpeed();
  void emptyQueues();
  void post(const char* name, const void* sender, platform::Dictionary userInfo = {});

  // Body omitted in the interface commit.
  std::mutex viewLock;
  std::atomic<EAGLView*> eaglView{nullptr};
  std::atomic<int> playbackSpeed{1};
  bool bitrateLimitP2P = false;
  bool bitrateLimitRelay = false;
};

}  // namespace media
