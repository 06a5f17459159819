// The Drox talk mode: two-way audio up to the device. It negotiates an upstream channel on its
// own WXM/1.0 tunnel (SETUP "ChDir: upstream", SETUP_ACK), opens a TCP connection to the device's
// HTTP port, sends a never-ending POST to "/cgi-bin/upstream.cgi?SID=" and then writes one framed
// packet per audio frame, fed by a sender thread that runs the talk pump.
#pragma once

#include "BaseMode_drox.h"
#include "ISocket.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace QNTR::Network {

// Talk bytes handed to the upstream connection and not yet written, past which frames are
// refused (sendAudio -1): a device that stops reading cannot make the queue grow without end.
inline constexpr std::size_t kDroxTalkQueueBound = 64 * 1024;
// An upstream connection that takes none of the waiting bytes for this long ends the talk (the
// same time-out its connect has).
inline constexpr int kDroxTalkTimeoutSeconds = 5;

// Ownership and threads (beyond BaseMode_Drox)
//
// The mode owns its TCP socket and its sender thread. The sender thread calls the talk pump again
// and again until the stop flag (atomic) is set; when a call sent nothing it waits a little on a
// condition variable that a stop wakes, so an idle source costs no busy loop. The pump comes back
// through the streamer to sendAudio, which may also be called by any other thread: the sequence
// number is guarded by its own mutex. Each packet gets a buffer of its own, owned by the write's
// completion; the write is handed to the Worker, where the socket queues it behind the writes
// before it and writes it whole. At most kDroxTalkQueueBound bytes wait; the Worker's tick ends
// the talk (one status 25) when waiting bytes made no progress for kDroxTalkTimeoutSeconds.
//
// disconnect joins the sender thread before it closes the socket: never call it from the sender
// thread (it then leaves the thread to the destructor) or from inside the talk pump.
class TalkMode_drox final : public BaseMode_Drox {
public:
    static constexpr std::chrono::milliseconds kIdleWait{10};

    TalkMode_drox(t_droxmode_info& info, StatusCallback status, StreamerTalkPump pump);
    ~TalkMode_drox() override;

    int disconnect() override;
    int sendAudio(const t_TalkFrame* frame) override;
    // Talk bytes queued and not yet written, and the frames refused at the bound. Any thread.
    std::size_t queuedBytes() const { return talkQueued_.load(); }
    std::uint64_t dropped() const { return talkDropped_.load(); }

    // The upstream request for the SID (its lines and its Authorization rule).
    static std::string upstreamRequest(const t_droxmode_info& info, std::string_view sid);

protected:
    void onTunnelCreated() override;
    void onTunnelData() override;
    bool isTalk() const override { return true; }
    void onTick() override;

private:
    friend class TalkModeDroxTestAccess;

    void endTalk();
    void connectUpstream();
    void writeUpstream(const SocketEndpoint& endpoint);
    void senderLoop();
    void startSender();
    void stopSender();
    // Worker: a packet's write completed (or will never be made).
    void written(std::size_t bytes);

    StreamerTalkPump pump_;
    ISocket* socket_ = nullptr;
    std::string acceptedAudio_;
    std::string request_;

    std::mutex sendMutex_;
    std::uint16_t sequence_ = 0;
    std::atomic<std::uint64_t> queued_{0};
    std::atomic<std::size_t> talkQueued_{0};
    std::atomic<std::uint64_t> talkDropped_{0};
    // Worker only: bytes whose write was started, and when bytes last went out or began to wait.
    std::size_t inFlight_ = 0;
    std::chrono::steady_clock::time_point progressAt_{};

    // The sender thread and its flags, under waitMutex_ (stop_ is also read without it).
    std::mutex waitMutex_;
    std::thread sender_;
    bool senderStarted_ = false;
    std::atomic<bool> stop_{false};
    std::condition_variable wake_;
};

}  // namespace QNTR::Network
