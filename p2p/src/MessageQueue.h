// The messages between the P2P facade, the relay thread and the client thread, and the queue
// that carries them.
//
// Ownership: a message is made on the heap by its sender, belongs to the queue once pushed and
// to the receiver once popped; the receiver deletes it. A message that carries a socket owns
// it: deleting the message closes it, unless the receiver took it (set the field to -1).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>

#include "P2PRecords.h"

// eType values, unique across the three kinds.
enum eMessageType : std::int32_t {
    eManagerMessageRequestExternalConnection = 0,
    eManagerMessageIdleUDTListenersClosed = 1,
    eP2PMessageResponseExternalConnection = 2,
    eP2PMessageNewUDTListenSocket = 3,
    eAppMessageAddCamera = 5,
    eAppMessageRemoveCamera = 6,
    eAppMessageAddListenSocket = 7,
    eAppMessageRemoveListenSocket = 8,
};

class Message {
public:
    explicit Message(std::int32_t type) : eType(type) {}
    virtual ~Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    std::int32_t eType;
};

// Facade to a worker. Types 5 and 6 go to the client; 7 and 8 to the relay. Type 7 owns its
// listening descriptor until the relay takes it: one deleted unhandled (at shutdown) closes it.
class AppMessage final : public Message {
public:
    static constexpr std::size_t kCameraIDCapacity = sizeof(t_P2PCameraInfo::cameraID);

    explicit AppMessage(std::int32_t type);
    // Type 5: a copy of the camera's record.
    AppMessage(std::int32_t type, const t_P2PCameraInfo& info);
    // Types 6 to 8: the camera ID (16 characters at most are kept) and, for 7, the listener.
    AppMessage(std::int32_t type, std::string_view cameraID, int socket = -1);
    ~AppMessage() override;

    std::string_view cameraID() const;

    t_P2PCameraInfo cameraInfo{};  // its cameraID also holds the camera ID of types 6 to 8
    std::int32_t iSocket = -1;
};

// Client to relay: type 2 carries the UDT connection for a session (-1 when none could be made),
// type 3 a new UDT listening socket (camera role). The UDT socket is closed with the message
// unless the receiver set it to -1.
class P2PMessage final : public Message {
public:
    explicit P2PMessage(std::int32_t type, std::int32_t sessionID = -1, std::uint16_t servicePort = 0,
                        std::int32_t udtSocket = -1);
    ~P2PMessage() override;

    std::int32_t iSessionID;
    std::uint16_t iServicePort;
    std::int32_t iUDTSocket;
};

// Relay to client: type 0 asks for a connection for a session; type 1 counts closed idle UDT
// listeners (in the session ID field).
class ManagerMessage final : public Message {
public:
    static constexpr std::size_t kCameraIDCapacity = 64;

    explicit ManagerMessage(std::int32_t type = eManagerMessageRequestExternalConnection, std::int32_t sessionID = -1,
                            std::int32_t serviceType = eServiceTypeNone, std::string_view cameraID = {});

    std::string_view cameraID() const { return acCameraID; }

    std::int32_t iSessionID;
    std::int32_t eServiceType;
    char acCameraID[kCameraIDCapacity]{};  // at most 63 characters, zero-terminated
};

// A first-in-first-out queue of messages that owns what it holds, with a wake-up descriptor: a
// push makes it readable, so a worker with nothing else to do blocks on it instead of polling.
// Any thread may push; one thread pops and drains.
class MessageQueue {
public:
    MessageQueue();
    ~MessageQueue();  // deletes every message still queued
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    void push(Message* message);
    Message* pop();  // the oldest message, or null

    // Readable after a push or a wake() until drainWake(); -1 when it could not be made (the
    // reader then falls back to short waits).
    int wakeDescriptor() const { return wakeFd_; }
    void wake();
    void drainWake();

private:
    std::mutex mutex_;
    std::deque<Message*> messages_;
    int wakeFd_ = -1;
};
