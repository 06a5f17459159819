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
//
// Ownership of a stop in the background (setStopsInBackground): the connection's callbacks then
// reach the driver through a CallbackGate of that connection, not through the driver itself.
// The stop cuts the gate (waiting for a callback that runs), ends the decode thread and the audio
// output on the main thread, and hands the remains -- the connection, its gate and the video
// decoders -- to the process-wide reaper thread, which disconnects and deletes the connection and
// destroys the decoders. The remains never point back to the driver, so the driver may start
// again or be destroyed at once. The reaper is made right after the library instance and so is
// ended (it finishes what it holds) before anything the library made when it started.
#pragma once

#include "AudioDecoder.h"
#include "AudioPullSource.h"
#include "EAGLView.h"
#include "FisheyeLib.h"
#include "HWDecoder.h"
#include "MediaQueueEntry.h"
#include "RemoteIOPlayer.h"
#include "VideoDecoder.h"

#include "Tidewell.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// What the stream driver needs to know about the device of its tile, and the requests it makes
// of the device clients. The device stores and clients live in a higher layer, so the
// application installs the look-ups (setDeviceFacts); tests install scripted ones. Without them
// a device uses no NTLM, counts as a camera (type 0), has no connection or camera record, and
// nothing is asked of the clients.
struct ConnectionFacts {
    bool useNTLM = false;
    int deviceType = 0;  // 0 camera or video server, 1 server; other values start nothing
    // Where the device answers and as whom; a start by device ID copies them into the driver.
    std::string host;
    int port = 0;
    // A cloud device reached over its current route has an HTTP port (`port`) and an HTTPS port
    // of its own; a driver set to HTTPS connects to this one. 0 where `port` serves either way
    // (a stored record names the one port of its own scheme).
    int httpsPort = 0;
    std::string username;
    std::string password;
    // A server's substation: its own ID and the IDs of the substations above it, nearest last.
    bool isSubstation = false;
    std::string substationID;
    std::vector<std::string> parentSubstationIDs;
};
// The camera record of a camera, or of one channel of a server, as the start needs it.
struct CameraFacts {
    std::string model;  // picks the view's fisheye lens profile
    std::string name;   // a server channel's camera name, which the live path names
    // The stream with the fewest pixels on the tile's channel, counted from 1.
    std::int64_t smallestStream = 1;
    // The first resolution text of the first channel; nothing when the record lists none.
    std::optional<std::string> firstResolution;
};
struct DeviceFacts {
    // How to reach a device ID: its connection record, or a cloud device's current route; nothing
    // while neither is known, and then a start by device ID waits for the route's announcement.
    std::function<std::optional<ConnectionFacts>(const std::string& deviceID)> connection;
    // The number of digital outputs of the camera record (device ID, MAC); nothing when there is
    // no such record.
    std::function<std::optional<int>(const std::string& deviceID, const std::string& mac)> digitalOutputCount;
    // The camera record (device ID, MAC) with the smallest stream of `channel`; nothing when
    // there is none yet.
    std::function<std::optional<CameraFacts>(const std::string& deviceID, const std::string& mac, int channel)> camera;
    // Asks the camera-information collector to collect a camera's record; its completion
    // notification ("CameraInfoCollectCompletedNotification") then starts a waiting tile.
    std::function<void(const std::string& deviceID)> collectCamera;
    // Asks the server client for a channel's presets, and to relay a channel's node.
    std::function<void(const std::string& deviceID, const std::string& mac)> collectPresets;
    std::function<void(const std::string& deviceID, const std::string& mac)> relayNode;
    // Whether the channel (device ID, MAC) of a device of `deviceType` can pan, tilt or zoom.
    std::function<bool(const std::string& deviceID, const std::string& mac, int deviceType)> supportsPTZ;
    // How many certificates of host and port the TLS clients refused in this run because another
    // one was pinned for them (a count that only grows). A stream that stops after the count of
    // its address grew was refused for a changed certificate, and says so instead of showing a
    // device that does not answer.
    std::function<std::uint64_t(const std::string& host, int port)> certificateRefusals;
};

class FrameManager : public AudioPullSource {
public:
    // The state getStatus reports.
    static constexpr int kConnecting = 0;
    static constexpr int kStreaming = 1;
    static constexpr int kStopped = 2;
    // Most video frames waiting for the decode thread before the drop rule starts.
    static constexpr std::size_t kVideoQueueLimit = 6;
    // The same while a stream's decoder starts: its first pictures take far longer than the ones
    // after (its threads and picture buffers are made, the first key frame is decoded on one
    // thread; a 4K camera's took 450 ms on two busy cores), so the frames that wait meanwhile are
    // not behind a running decoder. The start lasts until the decoder, having shown a picture,
    // finds nothing waiting, or until this many wait (a second of a 30 fps camera).
    static constexpr std::size_t kStartVideoQueueLimit = 30;
    // How long an idle decode thread sleeps when nothing wakes it (a safety net only).
    static constexpr std::chrono::milliseconds kDecodeIdleWait{100};
    // Most audio, in milliseconds, waiting for the audio output; the oldest goes first.
    static constexpr std::uint32_t kAudioQueueMillis = 2000;
    // The error a stop records (besides the library's 403 and 415) when the device's certificate
    // was refused as changed; the view then draws drawCertificateChanged.
    static constexpr std::int64_t kCertificateChangedError = 495;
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
    // for tests only, with no FrameManager alive. The real library's instance, which cannot be
    // ended, is kept and serves the next manager on the real library.
    static void resetTidewellForTesting();
    static int tidewellRefCount();
    static void setDeviceFacts(DeviceFacts facts);

    // --- Set-up (main thread) ---
    void setHostInfo(const char* host, int port, const char* user, const char* password);
    void setPreferProtocol(int protocol);  // 0 HTTP tunnel, 1 TCP, 2 UDP
    void setUseHTTPS(bool useHTTPS);
    void setBitrateLimitModeForP2P(bool limit) { bitrateLimitP2P = limit; }
    void setBitrateLimitModeForRelay(bool limit) { bitrateLimitRelay = limit; }
    bool bitrateLimitModeForP2P() const { return bitrateLimitP2P; }
    bool bitrateLimitModeForRelay() const { return bitrateLimitRelay; }
    void setEAGLView(EAGLView* view);
    void setVideoEnabled(bool enabled);
    void setAudioEnabled(bool enabled);
    // Copies the device ID (up to 127 bytes) and, when the device's connection facts are known
    // (its record or its route), takes its host, port, user name and password from there.
    void setDeviceID(const char* deviceID);
    void setCameraMAC(const char* mac);
    void setDeviceIDAndMAC(const char* deviceID, const char* mac);
    // How the audio output is made (the default sound device unless set).
    void setAudioOutputFactory(RemoteIOPlayer::OutputFactory factory);

    // --- Start by device ID (main thread; see FrameManagerStart.cpp) ---
    // A live stream of `channel` (from 1) and `stream` (from 0).
    void startLiveStream(int channel, int stream);
    // A live stream of the channel's stream with the fewest pixels.
    void startLiveStreamWithSmallestResolution(int channel);
    // A recording at `url`.
    void startPlayback(const char* url);
    // The camera information of a waiting camera tile has arrived (the user information of the
    // collector's or the route finder's notification): the first one for this tile's device
    // connects it. A tile that waits for its device's address connects only once the address is
    // known, and takes it then.
    void onCameraInfoReady(const platform::Dictionary* userInfo);
    // The live path of a server channel: "/Media/Live/Normal" (with the substation's "S_" path)
    // and the query naming the camera and the stream from 1. The name and every substation ID are
    // percent-encoded, so that none of them can change the request.
    static std::string serverLivePath(const ConnectionFacts& connection, const std::string& name,
                                      std::uint32_t streamIndex);
    // Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") as %XX.
    static std::string percentEncoded(const std::string& text);

    // --- Connect and stop (main thread) ---
    // The library's connect result, 0 when a connection already exists.
    std::intptr_t connectCamera(int channel, int stream);
    std::intptr_t connectServer(const char* url);
    std::intptr_t connectPlayback(const char* url);
    // The library's delete result, or -1 when there was no connection. In the background mode
    // the delete happens later on the reaper thread and a stop of a connection returns 0; either
    // way, once it returns no callback of the stopped stream reaches the driver or its view (what
    // was posted to the main queue before the return still arrives).
    std::intptr_t stopStreaming();
    // Whether a stop leaves the disconnect, the delete and the decoders' teardown to the reaper
    // (off by default). Takes effect at the next connect; main thread.
    void setStopsInBackground(bool background) { stopsInBackground = background; }
    // Waits until the reaper has finished every stop handed to it (tests, the end of the process).
    static void waitForBackgroundStops();
    int getStatus();
    // Why the last stream stopped: 403 (credentials refused), 415 (no codec it plays),
    // kCertificateChangedError, another error the library reported, or 0; cleared by a connect.
    std::int64_t stopError() const { return errorCode.load(); }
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

    // --- Fisheye lens (main thread) ---
    // A copy of the lens record of the stream, never half written.
    _tFisheyeInfo getFisheyeInfo() const;

    // --- Called by the library's threads ---
    std::intptr_t handleStatus(std::uint32_t status, std::uintptr_t value, std::uintptr_t value2 = 0);
    std::intptr_t handleMediaData(const TMediaDataPacketInfo* info);
    static std::intptr_t onStatusCallback(void* context, std::uint32_t status, std::uintptr_t value1,
                                          std::uintptr_t value2);
    static std::intptr_t onMediaCallback(void* context, TMediaDataPacketInfo* info);

    // --- Audio output's pull thread ---
    int getAudioData(std::uint8_t* buffer, int* byteCount) override;

    // --- Helpers with no state, public for their tests ---
    // The AAC configuration word for a sample rate: AAC LC, two channels. Only for a stream whose
    // description gave no configuration of its own.
    static std::uint16_t aacConfigForSampleRate(std::uint32_t sampleRate);
    // The AudioSpecificConfig bytes of an AAC configuration status (kTidewellStatusAACConfig):
    // with value2 0, value1 is the configuration itself, most significant byte first (its leading
    // zero bytes are not part of it: a configuration starts with a non-zero object type); else
    // value1 points at value2 bytes. Empty for 0, a null pointer, or more than
    // AudioDecoder::kMaxAACConfigBytes bytes.
    static std::vector<std::uint8_t> aacConfigFromStatus(std::uintptr_t value1, std::uintptr_t value2);
    // The playback second an extension block carries, or nothing.
    static std::optional<std::int64_t> extensionBlockSecond(const std::uint8_t* block, std::size_t length);
    // What reading a frame's lens record gave.
    enum class FisheyeParse {
        kParsed,       // the element list was read; the record holds the last lens element found
        kNoInfoBlock,  // the information block is shorter than its fixed part: nothing read
        kShortRecord,  // a lens element too short to fill the record: refused, the record unchanged
    };
    // Reads the lens record (element tag 19) from a frame's information block of `infoLength`
    // bytes into `info`, which keeps its contents unless kParsed and a lens element was found.
    static FisheyeParse parseFisheyeInfo(const std::uint8_t* data, std::size_t infoLength, _tFisheyeInfo& info);
    // How long an audio frame plays, in milliseconds (an estimate from its codec and sizes).
    static std::uint32_t audioFrameMillis(const TMediaDataPacketInfo& info);

    // --- Inspection (tests, debug screens) ---
    // Whether incoming frames are taken (setActive).
    bool isActive() const { return active.load(); }
    std::size_t videoQueueSize();
    // Whether the stream's decoder is still starting (kStartVideoQueueLimit).
    bool isDecoderStarting();
    std::size_t audioQueueSize();
    bool hasDecodeThread();
    bool hasAudioPlayer();
    std::uint32_t currentVideoCodec();
    std::uint32_t queuedAudioMillis();
    // Pictures the decode threads have decoded since construction.
    std::uint64_t picturesDecoded() const { return decodedPictures.load(); }
    // Pictures given up since construction because the decoder fell behind (a full queue starts
    // again at the next key frame): with the decoded ones, every picture that arrived.
    std::uint64_t picturesDropped() const { return droppedPictures.load(); }
    // Audio since construction: frames and their codec frames taken into the queue, and the
    // codec frames the audio pull decoded and those that gave nothing.
    struct AudioCounts {
        std::uint64_t frames = 0;
        std::uint64_t units = 0;
        std::uint64_t decoded = 0;
        std::uint64_t failed = 0;
    };
    AudioCounts audioCounts() const {
        return {audioFramesQueued.load(), audioUnitsQueued.load(), audioUnitsDecoded.load(), audioUnitsFailed.load()};
    }
    // The AAC configuration the audio decoder was made with; empty without one.
    std::vector<std::uint8_t> currentAACConfig();

private:
    // One decode thread with its own stop flag, so that a codec change can end it while the
    // stream goes on.
    struct DecodeThread {
        std::atomic<bool> stop{false};
        std::atomic<bool> replaced{false};  // ended by a codec change, not by the end of the stream
        std::thread thread;
    };
    enum class Kind { kCamera, kServer, kPlayback };
    // The context of one connection's callbacks in the background mode: they reach the driver only
    // while the gate is open, and closing it waits for the ones that run.
    struct CallbackGate {
        std::mutex lock;
        std::condition_variable idle;
        FrameManager* owner = nullptr;  // nullptr once closed
        int running = 0;
        FrameManager* enter();
        void leave();
        void close();
    };
    static std::intptr_t onGatedStatusCallback(void* context, std::uint32_t status, std::uintptr_t value1,
                                               std::uintptr_t value2);
    static std::intptr_t onGatedMediaCallback(void* context, TMediaDataPacketInfo* info);
    // The background stop; called with the process-wide lock held.
    std::intptr_t stopInBackground();
    // Ends the decode thread and the audio output and empties the queues (both kinds of stop).
    void endThreadsAndAudio();

    bool initTidewell();  // with the process-wide lock held; true once this driver counts
    // A copy of the installed look-ups (taken under their lock, called without it).
    static DeviceFacts currentDeviceFacts();
    void startStreaming();
    // Copies the address and credentials of `record` into the driver, with the HTTPS port when the
    // driver uses HTTPS and the record names one.
    void takeAddress(const ConnectionFacts& record);
    // Connects the camera tile with the record's stream choice; the record may be missing.
    void connectWaitingCamera(const std::optional<CameraFacts>& camera);
    void setFisheyeModelName(const std::string& model);
    std::intptr_t connectCommon(Kind kind, int channel, int stream, const char* url);
    void drawConnecting();
    void drawStopped();
    // The count of certificate refusals of host and port (0 without the look-up).
    static std::uint64_t certificateRefusalsOf(const std::string& host, int port);
    void applyPlaybackSpeed();
    void emptyQueues();
    void post(const char* name, const void* sender, platform::Dictionary userInfo = {});
    void postPlaybackTime(std::int64_t second);
    void setState(int state);
    // Ends the decode thread (its own flag first, so it never waits for a stop of the stream).
    void endDecodeThread(std::unique_ptr<DecodeThread> decodeThread, bool replaced);
    // The decode thread's body; decoder outlives the thread (it is destroyed after the join).
    void decodeThread(DecodeThread* self, VideoDecoder* decoder);
    void handleVideo(const TMediaDataPacketInfo& info);
    // Reads the frame's lens record and queues the switch of the view's dewarping, mount and
    // dewarp type it calls for (library threads).
    void handOffFisheyeInfo(const TMediaDataPacketInfo& info);
    void resetFisheyeInfo();
    void showFrameDelay();
    void handleAudio(const TMediaDataPacketInfo& info);
    // 0 with the oldest entry, -1 empty, -2 stopping, -3 paused.
    int popVideoFrame(MediaQueueEntry& entry);
    int popAudioFrame(MediaQueueEntry& entry);
    // Wakes the decode thread after a change its wait does not see in the queue (a stop, the end
    // of the stream, a resume). Takes videoQueueLock: the caller must not hold it.
    void wakeDecodeThread();
    static bool isStopping(const std::atomic<int>& stopRequest) { return stopRequest.load() != 0; }

    // --- Main thread only (and the connect and stop operations under the process-wide lock) ---
    bool countsTidewell = false;  // this driver has started the library and counts as a user
    TTidewellConnection connection = nullptr;
    bool stopsInBackground = false;
    // The gate of the current connection when it was made in the background mode; shared with the
    // reaper once the connection is handed over.
    std::shared_ptr<CallbackGate> gate;
    bool connectIssued = true;
    // The last start found no connection facts for its device (no record, no route yet): it
    // waits for the route's announcement instead of connecting to an empty address.
    bool waitsForAddress = false;
    bool smallestResolution = false;
    platform::NotificationCenter::Token rollingObserver;
    platform::NotificationCenter::Token cameraInfoObserver;
    char host[512] = {};
    char username[128] = {};
    char password[128] = {};
    char serverType[16] = {};
    char videoURL[512] = {};
    std::uint32_t port = 0;
    std::uint32_t streamIndex = 0;
    std::uint32_t transportMode = 3;
    std::uint32_t preferProtocol = 0;
    std::uint32_t channel = 1;
    bool useHTTPS = false;
    bool bitrateLimitP2P = false;
    bool bitrateLimitRelay = false;
    RemoteIOPlayer::OutputFactory audioOutputFactory;

    // --- Shared with the library's threads, the decode thread and the audio pull ---
    std::mutex identityLock;  // guards deviceID and cameraMAC
    std::string deviceID;
    std::string cameraMAC;
    std::atomic<int> stopRequest{0};
    std::atomic<std::int64_t> errorCode{0};
    // The address of the last connect and the certificate refusals counted for it then (under
    // identityLock): a stop reads whether the count grew.
    std::string refusalHost;
    int refusalPort = 0;
    std::uint64_t refusalsAtConnect = 0;
    std::atomic<bool> active{true};
    std::atomic<bool> videoEnabled{false};
    std::atomic<bool> audioEnabled{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> isPlayback{false};
    std::atomic<bool> useFrameTime{false};
    std::atomic<int> playbackSpeed{1};
    std::atomic<std::int64_t> lastPlaybackSecond{0};
    std::atomic<std::uint32_t> videoWidth{0};
    std::atomic<std::uint32_t> videoHeight{0};
    std::atomic<std::uint64_t> decodedPictures{0};
    std::atomic<std::uint64_t> droppedPictures{0};
    std::atomic<std::uint64_t> audioFramesQueued{0};
    std::atomic<std::uint64_t> audioUnitsQueued{0};
    std::atomic<std::uint64_t> audioUnitsDecoded{0};
    std::atomic<std::uint64_t> audioUnitsFailed{0};
    // The debug frame delay: the time since the connect when a video frame arrived. The view's
    // debug label gets it once per start.
    std::atomic<std::int64_t> startTimeNanos{0};
    std::atomic<double> frameDelay{0};
    std::atomic<bool> frameDelayShown{false};

    // The lens record, shared with the blocks the hand-off queues on the main queue, which read
    // its mount byte when they run and may outlive this driver.
    struct FisheyeState {
        std::mutex lock;  // fisheyeLock
        _tFisheyeInfo info{0, 0, 0, 0xFF, kFisheyeInfoMountNone};
    };
    const std::shared_ptr<FisheyeState> fisheye = std::make_shared<FisheyeState>();

    std::mutex viewLock;  // held around every call into the view
    std::atomic<EAGLView*> eaglView{nullptr};

    std::mutex stateLock;
    int state = kStopped;

    // The video side: the decoders and the decode thread, changed by the media callback and by
    // stopStreaming; the decode thread uses videoDecoder without the lock while it runs.
    std::mutex decoderLock;
    std::uint32_t videoCodec = 0;
    std::unique_ptr<VideoDecoder> videoDecoder;
    std::unique_ptr<HWDecoder> hwDecoder;
    std::unique_ptr<DecodeThread> decodeThreadHandle;

    std::mutex videoQueueLock;
    std::condition_variable videoQueueChanged;
    std::deque<MediaQueueEntry> videoQueue;
    bool dropUntilKeyFrame = false;     // guarded by videoQueueLock
    bool decoderStarting = true;        // guarded by videoQueueLock; see kStartVideoQueueLimit
    bool connectedSinceQueued = false;  // guarded by videoQueueLock; marks the next queued frame
    std::uint64_t decodeWakeups = 0;    // guarded by videoQueueLock; counts wakeDecodeThread calls

    // The audio side: the player and the decoder, changed by the media callback, setActive and
    // stopStreaming; the audio pull uses audioDecoder only while the player runs.
    std::mutex playerLock;
    std::uint32_t audioCodec = 0;
    std::uint32_t audioSampleRate = 0;
    std::uint32_t audioChannels = 0;
    std::uint8_t audioPacking = 0;
    std::uint32_t audioBitRate = 0;
    // The AudioSpecificConfig of the stream's description (status kTidewellStatusAACConfig),
    // empty until one comes; cleared at every connect, so each stream uses only its own.
    std::vector<std::uint8_t> streamAACConfig;
    // The configuration chosen for the current AAC decoder (before any fall-back to the word for
    // the rate), compared like the other parameters.
    std::vector<std::uint8_t> audioAACConfig;
    std::unique_ptr<AudioDecoder> audioDecoder;
    std::unique_ptr<RemoteIOPlayer> audioPlayer;

    std::mutex audioQueueLock;
    struct QueuedAudio {
        MediaQueueEntry entry;
        std::uint32_t millis = 0;
    };
    std::deque<QueuedAudio> audioQueue;
    std::uint32_t audioQueueMillis = 0;  // guarded by audioQueueLock
};

}  // namespace media
