// The Velk control channel: the connection data, the control and media sockets, and the state
// machine that walks a device from its "/main.html" page through the 10-byte control exchange to
// media on UDP, TCP or the HTTP fall-back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CloseGuard.h"
#include "IStreamer.h"
#include "ISocket.h"
#include "VelkProtocol.h"

namespace QNTR {

class Worker;
class PacketParser;
class StreamerVelk;
class ControlSocket;
class MediaSocket;
class State;
class StateInitial;
class StateConnect;
class StateAccept;
class StateProbe;
class StateHTTP;
class StateWaitChannelOK;
class StateStartAV;
class StateReceiveControl;
class StateEnd;

// The link information, created by setOptions and completed by the accept reply.
struct t_velklink_info {
    std::uint32_t reserved = 0;
    std::uint8_t connectFlagA = 0;
    std::uint8_t connectFlagB = 0;
    std::uint8_t letter = Velk::kLetterUDP;  // 'P' UDP media, 'Q' TCP media, 'R' HTTP media
    Velk::RemoteId remoteId{};               // sent exactly as held
    std::uint16_t controlPort = 0;
    std::uint16_t audioPort = 0;
    std::uint16_t videoPort = 0;
};

// State indexes of changeState (0 is the Initial state, which only start makes current).
enum e_VelkState : int {
    eVelkState_Initial = 0,
    eVelkState_Connect = 1,
    eVelkState_Accept = 2,
    eVelkState_ProbeUDP = 3,
    eVelkState_ProbeTCP = 4,
    eVelkState_HTTP = 5,
    eVelkState_WaitChannelOK = 6,
    eVelkState_StartAV = 7,
    eVelkState_ReceiveControl = 8,
    eVelkState_End = 9,
    eVelkState_None = -1,
};

// Media modes of the media sockets and the probe state.
inline constexpr int kVelkMediaTCP = 1;
inline constexpr int kVelkMediaUDP = 2;

// Video and audio codec values the accept reply selects.
inline constexpr std::uint32_t kVelkVideoH263 = 2;
inline constexpr std::uint32_t kVelkVideoMPEG4 = 4;
inline constexpr std::uint32_t kVelkAudioG7221 = 0x100;
inline constexpr std::uint32_t kVelkAudioG729A = 0x200;

// How the channel makes and frees its sockets. The library's factories by default; tests put a
// socket in front of a real one (to cut writes short, say).
struct VelkSocketFactory {
    std::function<std::intptr_t(ISocket** socket, int type, Worker* worker, bool ipv4)> create;
    std::function<std::intptr_t(ISocket** socket)> destroy;
};
VelkSocketFactory VelkSocketFactory_default();

// Ownership and threads
//
// The channel owns its sockets, its states (with their HTTP clients) and the link information.
// Everything that moves the state machine runs on the Worker's run thread: the socket and HTTP
// completions, the keep-alive tick, and the work that the connection's slots hand over (start,
// stop and force-intra are dispatched to the Worker; they never run a state on the caller's
// thread). Each of those entries goes through the channel's close guard, so none runs once the
// destructor has begun; the destructor waits for one that is running, then removes the
// keep-alive tick and frees the states (their HTTP clients) and the sockets, whose late
// completions find the guard closed. Never destroy the channel from inside its status callback.
//
// The slots that read state from the connection's threads (forceIntra, getTrafficCounters) read
// the current state index (atomic) and the byte counters (atomic); the objects they reach are
// made before the index names their state and live as long as the channel.
//
// A failure of any step moves the channel to End, which closes the control and media sockets and
// raises event 11 once per start: a second start (a reconnect) has its own stop report.
class ControlChannel {
public:
    ControlChannel(Worker* worker, std::string host, std::uint32_t port, std::string user, std::string password);
    ~ControlChannel();

    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    void setStreamer(StreamerVelk* streamer) { streamer_ = streamer; }
    // Link information (made when missing) and play path from the option record; 0.
    int setOptions(const t_StreamerOption& options);
    // -1 unless setOptions ran; otherwise hands the start to the Worker and returns 0: there the
    // sockets and states are made when missing, the start state (HTTP for letter 'R', else
    // Initial) becomes current and runs; a start state that fails leads to End.
    int start(PacketParser* parser, StreamerStatusCallback status);
    // Worker only. Makes a state current (1 to 9); only End (9) is executed here. Any other index
    // logs and leaves no current state; -1 then.
    int changeState(int index);
    // Worker only: executes the current state (-1 without one).
    int execute();
    // Worker only: changeState(9).
    void end() { changeState(eVelkState_End); }
    // Worker only: code 0 goes on only the first time after start; the others go on unchanged.
    void report(std::uint32_t code, std::uintptr_t value, std::uintptr_t length);
    // Closes the control and media sockets and disconnects the HTTP clients (on the Worker). In
    // the socket states it raises nothing itself - the completions that fail afterwards lead to
    // End; the page and HTTP states, whose clients end silently, go to End at once. 0.
    int stop();
    // 0 when the current state is ReceiveControl (the request is then dispatched to the Worker
    // and goes through the control socket's write queue); else -1.
    int forceIntra();
    // ReceiveControl: video and audio bytes; HTTP: the HTTP bytes and 0; each read and reset.
    // -1 in every other state.
    int getTrafficCounters(std::uint32_t* first, std::uint32_t* second);

    // Runs fn under the channel's close guard (directly when already inside it on this thread).
    template <typename F>
    void guarded(F&& fn);
    // The same for work handed to the Worker (dispatched requests, ticks): each task carries its
    // own copy of the guard, so that one that runs after the channel is gone reads nothing of it.
    template <typename F>
    void guardedBy(const CloseGuard& guard, F&& fn);

    // Tests: replaces the socket factory; before the first start only.
    void setSocketFactory(VelkSocketFactory factory) { socketFactory_ = std::move(factory); }
    const VelkSocketFactory& socketFactory() const { return socketFactory_; }

    Worker* worker() const { return worker_; }
    const std::string& host() const { return host_; }
    std::uint32_t port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    const std::string& pagePath() const { return pagePath_; }
    const std::string& playPath() const { return playPath_; }
    ControlSocket* controlSocket() const { return controlSocket_.get(); }
    MediaSocket* audioSocket() const { return audioSocket_.get(); }
    MediaSocket* videoSocket() const { return videoSocket_.get(); }
    t_velklink_info* linkInfo() const { return linkInfo_.get(); }
    std::uint32_t videoCodec() const { return videoCodec_; }
    std::uint32_t audioCodec() const { return audioCodec_; }
    void setCodecs(std::uint32_t video, std::uint32_t audio) {
        videoCodec_ = video;
        audioCodec_ = audio;
    }
    int currentIndex() const { return currentIndex_.load(std::memory_order_acquire); }

    // Worker only: the Worker's 1-second tick, from the control connection's connect on. It ends
    // the channel when the control socket's waiting bytes made no progress for the time-out
    // (during the set-up as while streaming), and sends the keep-alive while receiving.
    int registerKeepAlive();
    void removeKeepAlive();

private:
    friend class ControlChannelTestAccess;

    void runStart(PacketParser* parser, StreamerStatusCallback status);
    int createSockets(PacketParser* parser);
    int createStates(PacketParser* parser);
    void onTick();

    StreamerVelk* streamer_ = nullptr;
    Worker* worker_;
    std::string host_;
    std::uint32_t port_;
    std::string user_;
    std::string password_;
    std::string pagePath_ = "/main.html";
    std::string playPath_;
    std::unique_ptr<ControlSocket> controlSocket_;
    std::unique_ptr<MediaSocket> audioSocket_;
    std::unique_ptr<MediaSocket> videoSocket_;
    std::unique_ptr<t_velklink_info> linkInfo_;
    State* current_ = nullptr;
    std::atomic<int> currentIndex_{eVelkState_None};
    std::unique_ptr<StateInitial> initial_;
    std::unique_ptr<StateConnect> connect_;
    std::unique_ptr<StateAccept> accept_;
    std::unique_ptr<StateProbe> probe_;
    std::unique_ptr<StateHTTP> http_;
    std::unique_ptr<StateWaitChannelOK> waitChannelOK_;
    std::unique_ptr<StateStartAV> startAV_;
    std::unique_ptr<StateReceiveControl> receiveControl_;
    std::unique_ptr<StateEnd> end_;
    StreamerStatusCallback status_;
    bool connectedReported_ = false;
    std::uint32_t videoCodec_ = 0;
    std::uint32_t audioCodec_ = 0;
    int timerIndex_ = -1;
    VelkSocketFactory socketFactory_;
    CloseGuard guard_;
    bool insideGuard_ = false;  // Worker only
};

template <typename F>
void ControlChannel::guarded(F&& fn) {
    guardedBy(guard_, std::forward<F>(fn));
}

template <typename F>
void ControlChannel::guardedBy(const CloseGuard& guard, F&& fn) {
    if (!guard) {
        return;
    }
    // Only the Worker enters the guard, so "running" here means a guarded call of this thread
    // further up: the channel is alive and fn runs directly. A closed guard is not touched past
    // the flag, which the task's own copy keeps alive.
    if (guard->load(std::memory_order_acquire) == kCloseGuardRunning) {
        if (insideGuard_) {
            fn();
        }
        return;
    }
    auto run = [this, &fn] {
        struct Inside {
            bool& flag;
            explicit Inside(bool& f) : flag(f) { flag = true; }
            ~Inside() { flag = false; }
        } inside(insideGuard_);
        fn();
    };
    CloseGuard_Call(guard, run);
}

}  // namespace QNTR
