// One camera's way through NAT: the invitation through its P2P server, the hole punched
// towards it, and the UDT connections opened through that hole for the relay's sessions.
//
// Threads: everything runs on the client thread. A connected UDT socket goes to the relay
// thread only inside a P2PMessage 2.
//
// Time-outs read the monotonic clock, so a wall-clock step never leaves a camera busy for ever.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>

#include "P2PProtocolHandler.h"
#include "ProxyConnection.h"
#include "RefusedDatagramLog.h"

class PeerInfo;

struct P2PSocketAddress {
    std::uint32_t address = 0;  // network order
    std::uint16_t port = 0;     // host order
};

// Sends "punch" datagrams from the invitation's local port to the camera and learns, from the
// camera's own "punch", which port its NAT gave it.
class P2PHolePuncher {
public:
    static constexpr int kPunches = 5;
    static constexpr int kPunchIntervalMs = 100;
    static constexpr int kMaxDatagramsPerReceive = 32;

    ~P2PHolePuncher();

    // Blocks up to kPunches * kPunchIntervalMs.
    void punch(std::uint16_t ownPortStep, std::uint16_t peerPortStep);
    void recv();
    void sendPunches();

    void setLocalAddress(const P2PSocketAddress& address) { local_ = address; }
    // The camera's public address and port as its P2P server saw them; a "punch" is adopted only
    // from that address (its port may differ: the camera's NAT may have moved it).
    void setPeerAddress(const P2PSocketAddress& address) {
        peer_ = address;
        expectedPeer_ = address.address;
    }
    const P2PSocketAddress& getLocalAddress() const { return local_; }
    const P2PSocketAddress& getPeerAddress() const { return peer_; }
    std::uint16_t getPortStep() const { return ownStep_; }
    std::uint16_t getPeerPortStep() const { return peerStep_; }
    bool isPunched() const { return punched_; }
    void close();

private:
    std::unique_ptr<ProxyUDPConnection> connection_;
    P2PSocketAddress local_;
    P2PSocketAddress peer_;
    std::uint32_t expectedPeer_ = 0;
    std::uint16_t ownStep_ = 0;
    std::uint16_t peerStep_ = 0;
    std::uint64_t startMs_ = 0;
    bool punched_ = false;
    // The punching socket is bound to every address: its refusals are logged bounded.
    RefusedDatagramLog wrongMessageLog_{"P2PHolePuncher::recv", "datagrams other than a punch dropped"};
    RefusedDatagramLog foreignPunchLog_{"P2PHolePuncher::recv", "punches from a foreign address ignored"};
};

// One relay session waiting for its UDT connection.
class P2PConnector {
public:
    static constexpr std::uint64_t kTimeoutMs = 4'000;

    P2PConnector(std::int32_t sessionID, std::int32_t serviceType) : sessionID_(sessionID), serviceType_(serviceType) {}

    bool connect(bool rendezvous, bool synchronous);
    // 0 no socket, 1 connecting, 2 connected.
    int getState() const;
    // More than kTimeoutMs since the connect started.
    bool isTimeout() const;
    void close();
    // Hands the socket over (to a message); the connector no longer closes it.
    int releaseSocket();

    void setLocalAddress(const P2PSocketAddress& address) { local_ = address; }
    void setPeerAddress(const P2PSocketAddress& address) { peer_ = address; }
    int getSocket() const { return socket_; }
    std::int32_t getSessionID() const { return sessionID_; }
    std::int32_t getServiceType() const { return serviceType_; }

private:
    int socket_ = -1;
    std::int32_t sessionID_;
    std::int32_t serviceType_;
    P2PSocketAddress local_;
    P2PSocketAddress peer_;
    std::uint64_t startMs_ = 0;
};

class ServiceInfo final : public P2PProtocolHandlerDelegate {
public:
    enum State : int { kIdle = 0, kInviting = 1, kPunched = 2, kConnected = 3 };
    enum Result : int {
        kResultConnected = 0,
        kResultNoSocket = 2,
        kResultConnectNotStarted = 3,
        kResultConnectTimeout = 4,
        kResultInviteFailed = 5,
        kResultSamePublicAddress = 6,
        kResultBothStepsZero = 7,
        kResultBothStepsNonZero = 8,
        kResultOwnStepOnly = 9,
        kResultPeerStepOnly = 10,
    };

    explicit ServiceInfo(PeerInfo* peer);
    ~ServiceInfo() override;

    void addRequest(std::int32_t sessionID, std::int32_t serviceType);
    void update();

    P2PRequestContext requestContext() const override;
    void protocolHandlerDidFinish(P2PProtocolHandler* handler, const P2PProtocolInfo* reply) override;

    void setState(int state);
    void failAllRequests();
    void updateRequestList();
    void logHolePunchingResult(bool success);
    void keepPort();
    void setServicePort(int type, std::uint16_t port);
    bool isBusy() const { return state_ == kInviting || state_ == kPunched; }

    int getState() const { return state_; }
    int getResult() const { return result_; }
    int getKeepSocket() const { return keepSocket_; }
    std::size_t requestCount() const { return requests_.size(); }
    std::uint16_t servicePort(int type) const;
    const P2PHolePuncher& puncher() const { return puncher_; }
    // Whether a pass of the loop has work here that cannot wait for a socket to wake it.
    bool hasPendingWork() const { return isBusy() || !requests_.empty(); }

private:
    void startInvitation();
    void closeKeepSocket();

    PeerInfo* peer_;
    std::list<std::unique_ptr<P2PConnector>> requests_;
    P2PHolePuncher puncher_;
    int keepSocket_ = -1;
    std::array<std::uint16_t, 3> servicePorts_{};
    int state_ = kIdle;
    P2PProtocolHandler* handler_ = nullptr;
    int result_ = kResultConnected;
    double startTime_ = 0;
};
