// One stream from one device: owns the option store (device probe and protocol choice), the
// streamer and packet parser pair, turns streamer events into status codes, delivers frames to
// the application (or queues them), and is supervised by the instance's monitor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionOption.h"
#include "IStreamer.h"
#include "ITDWL2Connection.h"
#include "LibraryClock.h"
#include "MediaBlock.h"
#include "OSIsolate.h"
#include "PacketParser.h"
#include "Tidewell.h"

namespace QNTR {

class MySizeDetect;
class TidewellImp;
class Worker;

// Threads
//
// - Caller threads run the function API: connect, disconnect, the setters, pause, resume, step,
//   playback control and talk.
// - The Worker thread (the instance's shared Worker, or the connection's own one with parameter
//   23 = 0) runs the streamer's and parser's callbacks: onStreamerStatus, onMedia and its direct
//   delivery, onBufferRequest, the talk pump, and the option's probe completions (which call
//   onStatusCallback, markProbeError and connectAfterProbe, and so may start the streamer).
// - The monitor thread of the instance (or the Worker's tick, when the instance has no monitor
//   thread) runs monitor(), drainQueue(), resumeAfterDrain() and the destructor.
// - Fields written only by the streamer's and parser's callbacks (connection-information record,
//   media flags, reported and detected sizes, the header stamp's values) are Worker-only; connect
//   clears the stamp only through its atomic valid flag.
//
// Locks (none of them is held while an application callback runs)
//
// - state lock (recursive OSMutex): restart action, stop received, stop mark, stop value,
//   user-disconnect pending, running (an atomic written under it), and the host and stream texts
//   of the log lines. startToConnect, and every translate of the option, run under it. No
//   streamer or socket is destroyed under it: a failed start hands out what it made, and that is
//   destroyed after the lock is released.
// - status lock (OSMutex): the connection status (2 disconnected, 0 connecting, 1 connected).
//   Status 11 sets 2 and is queued under it, so a connect that sees 2 queues its own statuses
//   after that 11.
// - queue lock (OSMutex): the delivery queue, its two counters and queue mode. Queue mode is
//   tested and the frame queued under it, so a frame never overtakes a queued one.
// - status queue lock: the queue of status codes waiting for the application, and the results
//   of the entries that wait for one.
// - streamer lock (recursive): detaching the streamer and parser, and every call of a streamer
//   operation from a caller thread or the monitor (so the streamer cannot be destroyed during
//   the call). A new streamer is published by an atomic store. Calls from the Worker thread
//   (pauseReceive while delivering, disconnect on event 50) come from inside the streamer's own
//   completions, which its destructor waits for, so they read the pointer without this lock.
// - Order: streamer lock before state lock (a streamer operation may raise an event at once);
//   state lock before status lock; status lock before status queue lock. The queue lock is taken
//   alone. Nothing takes the streamer lock while holding the state lock.
//
// Application callbacks
//
// At most one application callback (status, media, buffer provider) of a connection runs at a
// time: each is made while holding the delivery guard (0 idle, 1 in a callback, 2 the connection
// was handed to the dead list), taken by compare-and-swap from 0 to 1.
// - Status codes go through a queue, in order: a status that meets a busy guard waits in the
//   queue and is delivered by whichever thread releases the guard next, or by the next monitor
//   pass. Codes whose result is read (5 and 13) wait (at most 99 x 16 ms) for their own delivery;
//   the others return at once. Values that point at memory of the raiser (the
//   connection-information record, texts, configuration blobs) are copied into the queued entry,
//   so a late delivery never reads freed memory.
// - Exactly one status 11 ends a connect attempt: it is claimed by compare-and-swap on the
//   stopping flag, and after it no other status is queued until the next connect. Status 11 is
//   never delivered from inside a streamer or parser callback (the application may answer it
//   with a connect, which destroys the streamer); the monitor delivers it.
// - A frame that meets a busy guard, or that the application refuses as busy (0x60002), is
//   queued; socket reading is paused on busy, and the monitor offers the queue again in order.
//   No thread sleeps waiting for the application. A callback that throws loses its frame only.
// - A thread holding one of the locks above makes no callback: statuses raised there wait in
//   the queue and go out when the outermost lock scope ends; frames are queued.
// - A connection must not be deleted from inside one of its own callbacks (delete waits for the
//   running callback; from inside it, it gives up and the connection is never freed).
//
// Ownership
//
// - The connection owns its option, streamer, parser, size detector, own Worker and one
//   reference on every queued frame block; the instance owns the connection and destroys it on
//   the monitor thread after delete (or at shutdown).
// - Destruction order: the option's probe client first (a probe completion may start a
//   streamer; its destruction waits for a running completion), then the streamer (it waits for
//   its running completions), then the parser it feeds, then the queued frames, then the option
//   whose records the streamer read, then the own Worker.
// - Streamers are destroyed only by connect (caller thread), the monitor's reconnect and the
//   destructor; a parser also by the start that made it and failed. Never under the state lock.
class Connection final : public ITDWL2Connection, public ConnectionOptionOwner {
public:
    // Restart actions.
    static constexpr int kRestartNone = 0;
    static constexpr int kRestartReconnect = 1;  // eConnRestart_reconnect
    static constexpr int kRestartStopWhilePending = 3;
    static constexpr int kRestartClose = 10;  // eConnRestart_Close

    // Status values.
    static constexpr int kStatusConnecting = 0;
    static constexpr int kStatusConnected = 1;
    static constexpr int kStatusDisconnected = 2;

    // Delivery guard values.
    static constexpr int kGuardIdle = 0;
    static constexpr int kGuardBusy = 1;
    static constexpr int kGuardDeleting = 2;

    static constexpr std::uint32_t kStopReportDelayMs = 32;
    static constexpr std::size_t kMaxQueuedMedia = 512;
    static constexpr std::size_t kMaxQueuedPlaceholders = 2048;
    static constexpr std::uint32_t kStepFrames = 3;
    // The alive log line: what 10,000 passes of the 50 ms monitor used to come to.
    static constexpr std::uint32_t kAliveIntervalMs = 500000;

    explicit Connection(TidewellImp* owner);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Stores the id, takes the default callbacks, creates the option and the size detector.
    int init(int id, TTidewellStatusCallback statusCallback, TTidewellMediaCallback mediaCallback);

    // ITDWL2Connection.
    int connectTo(const char* host, const char* user, const char* password, const t_TDWL2ServerRecord* server) override;
    int disconnect() override;
    int setParameter(std::uint32_t id, std::uintptr_t value, std::uintptr_t extra) override;
    int setMediaCallback(void* context, TTidewellMediaCallback callback) override;
    int setStatusCallback(void* context, TTidewellStatusCallback callback) override;
    int pause() override;
    int resume() override;
    int forceIFrame() override;
    int stepFrames() override;
    int startTalk(std::uint32_t value) override;
    int stopTalk() override;
    int sendTalkData(const t_TalkFrame& frame) override;
    int setTalkSourceCallback(std::uint32_t context, TTidewellTalkSourceCallback callback) override;
    int setFrameRate(std::uint32_t value) override;

    // Function API.
    int connect();
    std::intptr_t setConnectionOption(TConnectionOption* option);
    std::intptr_t setURL(const char* path, const char* query);
    std::intptr_t setPlaybackControl(const TPlaybackControl* control);

    // Instance monitor.
    void monitor();
    void resumeAfterDrain();
    // Milliseconds from `now` until a pass could do anything for this connection: 0 when
    // something is due now, UINT32_MAX when nothing is armed (only an event arms a rule, and it
    // wakes the monitor). Monitor thread.
    std::uint32_t monitorDueIn(Clock::Millis now);
    void setGoingToDelete();
    int deliveryGuard() const { return guard_.load(); }

    // ConnectionOptionOwner: called by the option.
    int connectAfterProbe() override;
    Worker* getWorker() override;
    // A device probe failed: the monitor ends the attempt with stop reason 8 about 32 ms later.
    void markProbeError() override;
    StreamerStatusCallback streamerStatusCallback() override;
    OptionInstanceSettings instanceSettings() override;
    // Status delivery: queues the code for the application and returns the application's result
    // for codes 5 and 13 (0 for the others, and -1 without a status callback).
    std::intptr_t onStatusCallback(std::uint32_t code, std::uintptr_t value1, std::uintptr_t value2) override;

    int startToConnect();
    TidewellImp* owner() const { return owner_; }
    int id() const { return id_; }

    // Streamer and parser events (Worker thread).
    void onStreamerStatus(e_streamer_status code, std::uintptr_t a, std::uintptr_t b);
    // The streamer's events that take more than a status report (ConnectionCallback.cpp).
    void onStreamerConnected(std::uintptr_t informationRecord);
    void onStreamerStopped(std::uintptr_t reason);
    void onStreamerOutOfMemory(std::uintptr_t a, std::uintptr_t b);
    void reportAndClose(std::uint32_t status, std::uintptr_t a, std::uintptr_t b);
    // The transport failed to connect (streamer event 5) or timed out (the monitor): the next one
    // down the order multicast, UDP, TCP, HTTP tunnel that this connect has not tried yet.
    void onProtocolChanged(bool fromStreamer);
    // The device refused the transport itself (an RTSP SETUP answered 461, or 400 to
    // interleaving): the next transport this connect has not tried, unicast UDP first; the
    // refused interleaving counts for the HTTP tunnel too, which carries the same. With none left
    // (or the application declining) the attempt ends with reason 4 and the stop value. False
    // when the stop is to be handled as any other stop (the attempt is already ending, or a
    // reconnect is pending).
    bool onTransportRefused(std::uint32_t stopValue);
    // Transports this connect has tried, one bit per kTidewellTransport* value.
    std::uint32_t triedTransports() const { return triedTransports_.load(); }

    // Media delivery (ConnectionCallback.cpp).
    void onMedia(IBlock* block);
    static void onMediaC(void* context, IBlock* block);
    void drainQueue();
    void pauseAfterStep();
    void dropQueue();
    std::uint32_t onTalkDataRequest(std::uint32_t v1, std::uint32_t v2, std::uint32_t v3, std::uint32_t v4);
    void paceTalk(std::uint32_t durationMs);
    int onBufferRequest(std::uint8_t** buffer, std::uint32_t* size, std::uint32_t value, std::uint32_t width,
                        std::uint32_t height);
    void onFrame(std::uint32_t kind, const std::uint8_t* data, std::uint32_t length);

    // Inspection, for tests and logs.
    int status() const;
    int restartAction() const;
    std::size_t queuedFrames() const;
    std::uint32_t stopReason() const { return stopReason_.load(); }
    ConnectionOption* option() const { return option_.get(); }
    IStreamer* streamer() const { return streamer_.load(); }

private:
    struct StatusEntry;
    class StateLock;
    class CallbackFreeScope;

    // Status delivery.
    bool tryTakeGuard();
    void releaseGuard();
    void flushStatuses();
    void deliverStatus(StatusEntry& entry);
    // Ends the connect attempt: claims the one status 11 of the attempt (false when it was
    // already claimed), sets status 2 and queues status 11 (reason, value).
    bool reportStop(std::uint32_t reason);
    bool claimStop();
    void finishStop(std::uint32_t reason, std::uint32_t value);
    void queueStatus(const std::shared_ptr<StatusEntry>& entry);
    std::shared_ptr<StatusEntry> makeStatusEntry(std::uint32_t code, std::uintptr_t value1, std::uintptr_t value2);
    std::intptr_t waitForResult(const std::shared_ptr<StatusEntry>& entry);
    std::uint32_t currentStopValue();
    struct Names {
        std::string host;
        std::string stream;
    };
    Names names();

    // Media delivery.
    void deliverMedia(IBlock* block, TMediaDataPacketInfo* info);
    void enqueueMediaLocked(IBlock* block, std::uint32_t mediaType);
    bool queueMediaIfQueueing(IBlock* block, std::uint32_t mediaType);
    std::intptr_t callMediaCallback(TMediaDataPacketInfo* info, bool* threw);
    void fillVideoSize(TMediaDataPacketInfo* info);
    void saveHeaderStamp(const TMediaDataPacketInfo* info);
    void applyHeaderStamp(TMediaDataPacketInfo* info);

    // Streamer and parser. detachStreamer takes them out of the connection; the caller destroys
    // them (never under the state lock).
    struct Detached {
        IStreamer* streamer = nullptr;
        PacketParser* parser = nullptr;
    };
    int startToConnectLocked(Detached& trash);
    int createPacketParser(std::uint32_t streamType, std::uint32_t transport);
    int connectTalkOnly();
    void resetForAttempt();
    Detached detachStreamer();
    static void destroyDetached(Detached& detached);
    void publishStreamer(IStreamer* streamer);
    template <typename F>
    int withStreamer(F&& operation);

    bool isServerType() const;

    // The monitor's rules (ConnectionMonitor.cpp), in the order monitor() runs them. Each returns
    // true when it ended the pass.
    bool monitorQueueOverflow();
    bool monitorProbeError(Clock::Millis now);
    bool monitorStreamingTimeOut(Clock::Millis now);
    bool monitorStreamerStop(Clock::Millis now);
    bool monitorUserDisconnect();
    bool monitorConnectingTimeOut(Clock::Millis now);
    // Ends the attempt after a connecting time-out: status 4, then status 11 with the reason.
    void endConnectingAttempt(std::uint32_t reason);
    void monitorRestartAction();
    void restartReconnect(bool disconnectPending);
    // Offers the proposal (-1: nothing left) to the application with status 5 and sets the
    // restart action: reconnect over the proposal, or close when nothing is left. With
    // answerDecides, only an answer of 0 reconnects; otherwise status 5 only tells.
    void proposeTransport(std::int32_t current, std::int32_t proposal, bool answerDecides);
    // A stop value of the streamer that means the device refused the transport.
    bool isTransportRefusal(std::uintptr_t stopValue) const;

    // A rule was armed or moved forward while the monitor may sleep: tells the instance.
    void wakeMonitor();

    // Identity and configuration.
    int id_ = -1;
    TidewellImp* owner_;
    std::unique_ptr<ConnectionOption> option_;
    std::unique_ptr<MySizeDetect> sizeDetect_;

    // Streamer and parser (streamer lock to publish or detach; see Threads).
    std::recursive_mutex streamerLock_;
    std::atomic<IStreamer*> streamer_{nullptr};
    std::atomic<PacketParser*> parser_{nullptr};
    t_PacketParserCreateInfo parserOptions_{};

    // State lock.
    OSMutex stateLock_ = nullptr;
    int restartAction_ = kRestartNone;
    bool stopReceived_ = false;
    Clock::Millis stopMark_ = 0;
    std::uint32_t stopValue_ = 0;
    bool userDisconnectPending_ = false;
    std::atomic<bool> running_{true};  // written under the state lock

    // Status lock.
    OSMutex statusLock_ = nullptr;
    int status_ = kStatusDisconnected;

    // Time marks and flags.
    std::atomic<Clock::Millis> lastMediaTime_{0};
    std::atomic<Clock::Millis> connectStartTime_{0};
    std::atomic<Clock::Millis> probeErrorMark_{0};
    std::atomic<std::uint32_t> stopping_{0};
    std::atomic<std::uint32_t> paused_{0};
    std::atomic<std::uint32_t> resumePending_{0};
    std::atomic<std::uint32_t> stepPending_{0};
    std::atomic<std::uint32_t> stopReason_{0};
    std::atomic<std::uint32_t> lastStopValue_{0};
    // Transports started since the user's connect (bit per transport), and the stream type of
    // the last start: the roll-over never offers a transport twice in one connect.
    std::atomic<std::uint32_t> triedTransports_{0};
    std::atomic<std::uint32_t> streamType_{0};
    Clock::Millis aliveMark_ = 0;  // monitor thread; the last alive log (0: none yet)

    // Application callbacks (set by the caller before connecting; read by the delivering threads).
    std::atomic<TTidewellStatusCallback> statusCallback_{nullptr};
    std::atomic<void*> statusContext_{nullptr};
    std::atomic<TTidewellMediaCallback> mediaCallback_{nullptr};
    std::atomic<void*> mediaContext_{nullptr};
    std::atomic<TTidewellMediaCallback> altMediaCallback_{nullptr};
    std::atomic<TTidewellTalkSourceCallback> talkSourceCallback_{nullptr};
    std::atomic<std::uint32_t> talkSourceContext_{0};
    std::atomic<TTidewellBufferProvider> bufferProvider_{nullptr};
    std::atomic<std::uint32_t> bufferProviderContext_{0};

    // Delivery guard and the thread holding it.
    std::atomic<int> guard_{kGuardIdle};
    std::atomic<std::thread::id> guardHolder_{};

    // Status queue (status queue lock).
    std::mutex statusQueueLock_;
    std::condition_variable statusDelivered_;
    std::deque<std::shared_ptr<StatusEntry>> statusQueue_;

    // Delivery queue (queue lock).
    OSMutex queueLock_ = nullptr;
    std::deque<IBlock*> queue_;
    std::size_t mediaCount_ = 0;
    std::size_t placeholderCount_ = 0;
    std::atomic<Clock::Millis> queueMode_{0};  // set and cleared under the queue lock

    // Worker-thread state of the stream (written by events and frames on the Worker).
    std::uint32_t connInfo_[kTidewellConnInfoWords] = {};
    std::uint32_t mediaFlags_ = 0;
    std::uint32_t reportedWidth_ = 0;
    std::uint32_t reportedHeight_ = 0;
    std::uint32_t detectedWidth_ = 0;
    std::uint32_t detectedHeight_ = 0;
    std::uint32_t deliveredFrames_ = 0;
    std::atomic<bool> stampValid_{false};  // cleared by connect
    std::uint8_t stampByte11_ = 0;         // bits 4-0 of header byte 11
    std::uint8_t stampByte12_ = 0;         // bits 7-4 and 2 of header byte 12
    std::uint8_t stampDeviceTimeZone_ = 0;
    std::int64_t stampDstOffset_ = 0;
    std::int64_t stampTimeZoneOffset_ = 0;

    // Worker configuration.
    std::atomic<bool> useSharedWorker_{true};
    std::mutex ownWorkerLock_;
    std::unique_ptr<Worker> ownWorker_;

    // Talk pacing (talk pump on the Worker; reset by talk start).
    std::atomic<std::uint32_t> talkState_{0};
    std::atomic<Clock::Millis> talkLastSend_{0};
    std::atomic<std::int64_t> talkBudget_{0};

    // Log texts (state lock).
    std::string hostText_;
    std::string streamText_;
};

}  // namespace QNTR
