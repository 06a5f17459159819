// The Velk control connection: one TCP socket carrying 10-byte messages.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "ISocket.h"
#include "VelkProtocol.h"

namespace QNTR {

class ControlChannel;

// The control connection's time-out: the connect may take this long, and a connection that takes
// none of our bytes for this long is given up.
inline constexpr int kVelkControlTimeoutSeconds = 5;
// Bytes waiting for the wire past which keep-alives and force-intra requests are dropped; connect
// and start, which the dialogue needs, are always queued. Each message is 10 bytes.
inline constexpr std::size_t kVelkControlQueueBound = 1024;

// Ownership and threads
//
// Owned by its channel; owns its socket. Every operation and completion runs on the Worker's run
// thread (the channel hands the connection's requests over). Completions go through the
// channel's close guard as well as the socket's, so none touches a channel being destroyed.
//
// Writes: every message - connect, start, keep-alive, force-intra - is copied into one queue
// and written one at a time; a write that completes short is finished with the rest of its
// bytes (never written again whole), so two messages never interleave on the wire and the send
// area is never rewritten under a write in flight. A keep-alive is not queued while another one
// still waits, and none is queued (nor a force-intra) past kVelkControlQueueBound bytes: a device
// that stops reading cannot make the queue grow without end. stalled() tells the channel's tick
// when bytes have waited kVelkControlTimeoutSeconds without one of them going out. The messages
// sent with send() (all but the keep-alive) have their 10-byte reply read once they are written,
// which runs the current state; only one read is ever pending.
class ControlSocket {
public:
    explicit ControlSocket(ControlChannel& channel);
    ~ControlSocket();

    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    // Makes the TCP socket (a closed one is replaced, so no completion of an earlier attempt
    // reaches this one); -1 when it cannot be made. Clears the closed flag; 0.
    int open();
    // Resolves and connects; the completion makes Connect current and runs it. -1 without socket.
    int connect(const std::string& host, std::uint16_t port);
    // Queues the message (10 bytes) and reads the reply once it is written. -1 without socket
    // or for another length.
    int send(const std::uint8_t* message, std::size_t length);
    // Reads up to 10 bytes into the receive buffer (nothing when a read is already pending).
    int startRead();
    // The last message read and its length.
    const Velk::Message& lastMessage() const { return receive_; }
    std::size_t lastLength() const { return received_; }
    // Queues a keep-alive (no reply is read).
    void sendKeepAlive();
    // Queues a force-intra request (its reply is read).
    void sendForceIntra();
    // The first call closes the socket; 0.
    int close();
    // True when bytes have waited since `now - kVelkControlTimeoutSeconds` or longer and none of
    // them was written meanwhile.
    bool stalled(std::chrono::steady_clock::time_point now) const;
    // Bytes queued and not yet on the wire, and the keep-alives and force-intra requests dropped
    // at the bound. Any thread.
    std::size_t queuedBytes() const { return queuedBytes_.load(std::memory_order_relaxed); }
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Pending {
        Velk::Message bytes{};
        bool readReply = true;
        bool keepAlive = false;
    };

    // Queues one message; a keep-alive or force-intra (optional) is dropped past the bound.
    void enqueue(const Velk::Message& bytes, bool readReply, bool keepAlive, bool optional);
    void clearQueue();
    void writeNext();
    void onWrite(std::intptr_t code, std::size_t bytes);
    void onRead(std::intptr_t code, std::size_t bytes);
    void destroySocket();

    ISocket* socket_ = nullptr;
    ControlChannel& channel_;
    bool closed_ = true;
    Velk::Message receive_{};
    std::size_t received_ = 0;
    std::deque<Pending> queue_;
    std::size_t written_ = 0;  // bytes of the front message already on the wire
    bool writing_ = false;
    bool readPending_ = false;
    std::chrono::steady_clock::time_point progressAt_{};  // bytes last went out, or began to wait
    std::atomic<std::size_t> queuedBytes_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace QNTR
