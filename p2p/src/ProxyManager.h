// The local port relay: TCP listeners on 127.0.0.1 on which players connect, one session per
// player connection, and the UDT connections to the cameras that the client thread opens for
// them; bytes are copied both ways until a side closes or the session times out. The same class
// serves the camera role: UDT listeners whose connections are relayed to local TCP services.
//
// Threads: everything runs on the relay thread (run), except bindRandomServicePort (before the
// thread starts) and stop (from any thread). Its only contacts with other threads are the two
// queues; it owns its sessions, listeners and connections. A UDT socket handed over in a
// P2PMessage belongs to the relay once the message is popped.
//
// Sessions are served in turn: each pass reads at most one buffer (kBufferSize) per direction
// and session and writes only what that session's buffers hold, and a side that would block is
// left for the next pass. So a session with an endless backlog, or one whose UDT send buffer is
// full, never holds the others up; a session that cannot move bytes does not keep the pass
// from resting either.
//
// Time-outs read the monotonic clock (QNTR::MonotonicClock), so a wall-clock step neither kills
// nor keeps a session.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "MessageQueue.h"
#include "ProxyConnection.h"

class ProxyManager;

// A UDT listener of the camera role.
struct UDTListenSocketInfo {
    int socket = -1;
    std::uint64_t lastUseMs = 0;
    int sessions = 0;  // live sessions accepted from it
};

// A TCP listener for players.
struct TCPListenSocketInfo {
    int socket = -1;
    std::int32_t serviceType = eServiceTypeNone;
    std::uint16_t port = 0;           // its own port, taken back when it must be rebound
    std::string cameraID;             // empty for the shared HTTP and RTSP listeners
    std::uint64_t pausedUntilMs = 0;  // accepting rests after the process ran out of descriptors
};

class ProxySession {
public:
    static constexpr std::uint32_t kBufferSize = 0x3400;
    static constexpr std::size_t kCameraIDCapacity = 64;
    // "cameraID=" must be complete within this many bytes of a shared-port connection.
    static constexpr std::uint32_t kCameraIDSearchLimit = 100;
    static constexpr std::uint64_t kSetupTimeoutMs = 3'000;
    static constexpr std::uint64_t kIdleTimeoutMs = 10'000;

    enum State : int {
        kEmpty = 0,
        kWaitingForCameraID = 1,
        kWaitingForExternal = 2,
        kWaitingForServicePort = 3,
        kRelaying = 4,
        kDraining = 5,
        kFinished = 6,
    };

    struct Buffer {
        std::array<char, kBufferSize> data{};
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        std::uint32_t room() const { return kBufferSize - offset - length; }
    };

    // Takes ownership of the connections.
    ProxySession(ProxyManager* manager, std::int32_t serviceType, ProxyConnection* internal, ProxyConnection* external,
                 UDTListenSocketInfo* listener = nullptr);
    ~ProxySession();
    ProxySession(const ProxySession&) = delete;
    ProxySession& operator=(const ProxySession&) = delete;

    bool isTimeout() const;
    void handleInternalConnection();
    void handleExternalConnection();
    void handleConnection(ProxyConnection* connection, ProxyConnection* other, Buffer* out, Buffer* in);
    // Looks once for "cameraID=<ID>" followed by LF, CR, space, "%" or "&" within the bytes.
    void parseCameraID(std::span<const char> bytes);
    void setCameraID(std::string_view id);
    void parseServicePort();
    void prependServicePort(std::uint16_t port);
    void setServicePort(std::uint16_t port) { servicePort_ = port; }
    void setInternalConnection(ProxyConnection* connection);
    void setExternalConnection(ProxyConnection* connection);
    void updateState();

    std::int32_t id() const { return id_; }
    void setID(std::int32_t id) { id_ = id; }
    int state() const { return state_; }
    std::int32_t serviceType() const { return serviceType_; }
    std::string_view cameraID() const { return cameraID_; }
    ProxyConnection* internal() const { return internal_.get(); }
    ProxyConnection* external() const { return external_.get(); }
    const Buffer& toCamera() const { return bufferA_; }
    const Buffer& toPlayer() const { return bufferB_; }

private:
    void touch();

    ProxyManager* manager_;
    std::int32_t serviceType_;
    std::int32_t id_ = -1;
    int state_ = kEmpty;
    std::uint64_t lastActivityMs_ = 0;
    std::unique_ptr<ProxyConnection> internal_;
    std::unique_ptr<ProxyConnection> external_;
    Buffer bufferA_;  // player to camera
    Buffer bufferB_;  // camera to player
    std::string cameraID_;
    std::uint16_t servicePort_ = 0;
    UDTListenSocketInfo* listener_;
};

class ProxyManager {
public:
    static constexpr std::size_t kCameraRoleMaxSessions = 75;
    static constexpr std::uint64_t kUDTListenerIdleMs = 60'000;
    static constexpr std::uint64_t kAcceptPauseMs = 1'000;

    // The queues are not owned: inbox is the relay's, outbox the client's.
    ProxyManager(MessageQueue* inbox, MessageQueue* outbox);
    ~ProxyManager();
    ProxyManager(const ProxyManager&) = delete;
    ProxyManager& operator=(const ProxyManager&) = delete;

    // A shared listener of the type on an ephemeral port of 127.0.0.1; its port, or 0.
    std::uint16_t bindRandomServicePort(std::int32_t serviceType);

    // The relay thread: 0 when stopped, -1 when called after stop.
    int run();
    void stop();
    // One pass of run. With no session and no UDT listener it blocks on the listeners and the
    // inbox for up to idleWaitMs (-1: until something happens); with sessions it waits about 1 ms
    // at most (less while a session's bytes wait for a full UDT send buffer), and not at all
    // while a session can move bytes.
    void runPass(int idleWaitMs);
    void clear();

    void requestForExternalConnection(ProxySession* session);

    int servicePort(std::int32_t serviceType) const;
    // For tests and diagnostics, on the relay thread or while it does not run.
    const std::list<std::unique_ptr<ProxySession>>& sessions() const { return sessions_; }
    const std::list<TCPListenSocketInfo>& tcpListeners() const { return tcpListeners_; }
    const std::list<UDTListenSocketInfo>& udtListeners() const { return udtListeners_; }

private:
    void receiveMessages();
    void handleMessage(Message* message);
    // How long a pass may wait on the players' side after looking at the cameras' side: not at
    // all when a session can move bytes on it, briefly when a session's bytes wait for a full
    // UDT send buffer, otherwise kRestUs.
    enum class Rest { kNone, kShort, kFull };
    static constexpr std::int64_t kRestUs = 1'000;
    static constexpr std::int64_t kSendBlockedRestUs = 200;

    Rest pollExternalConnections();
    // timeoutUs -1: until a descriptor is ready.
    void pollInternalConnections(std::int64_t timeoutUs);
    int acceptInternalConnections(TCPListenSocketInfo& listener);
    int acceptExternalConnections(UDTListenSocketInfo& listener);
    int addToSessionList(std::unique_ptr<ProxySession> session);
    void renewListenSocket(TCPListenSocketInfo& listener);
    void removeFinishedSessions();
    void removeIdleUDTlistenSocket();
    void removeSession(std::list<std::unique_ptr<ProxySession>>::iterator it);
    int idleWaitLimit(int idleWaitMs) const;

    MessageQueue* inbox_;
    MessageQueue* outbox_;
    std::atomic<bool> stop_{false};
    std::array<int, 3> servicePorts_{-1, -1, -1};
    std::list<std::unique_ptr<ProxySession>> sessions_;
    std::set<std::int32_t> sessionIDs_;
    std::uint32_t nextSessionID_ = 1;
    std::list<TCPListenSocketInfo> tcpListeners_;
    std::list<UDTListenSocketInfo> udtListeners_;
};
