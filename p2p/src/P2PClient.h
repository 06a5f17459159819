// The client thread of the P2P proxy: port prediction with the P2P servers, the peers (one per
// camera the facade added) and the request/reply exchanges with the P2P servers.
//
// Threads: everything here runs on the client thread (run), except stop() and the
// constructor. Its only contacts with other threads are the two queues.
//
// Time-outs read the monotonic clock (QNTR::MonotonicClock): a wall-clock step never holds a
// prediction cycle back nor fires one early.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "MessageQueue.h"
#include "P2PRecords.h"
#include "P2PService.h"
#include "ProxyConnection.h"
#include "RefusedDatagramLog.h"

// The port step worked out from one set of reports, and the two differences of rule 1 (the
// three servers of one cycle), which are 0 under the other rules.
struct PortStepResult {
    std::uint16_t step = 0;
    std::uint16_t first = 0;
    std::uint16_t second = 0;
    bool threeInOneCycle = false;
};

// What one server reported: its public port and the local port of the prediction socket when
// the report came (0: no report yet).
struct PortReport {
    std::uint16_t publicPort = 0;
    std::uint16_t localPort = 0;
};

// The step by which the NAT advances the public port per destination, from the reports of the
// first three servers; nothing when no two of them reported in one cycle. Differences are taken
// before narrowing to 16 bits, so descending ports give the same positive step as ascending ones.
std::optional<PortStepResult> computePortStep(std::span<const PortReport> reports);

// A datagram as a log line quotes it: its length, then at most 127 of its bytes with anything
// outside printable ASCII (and the backslash) escaped.
std::string quoteDatagram(std::span<const char> bytes);

class P2PClient {
public:
    static constexpr std::size_t kMaxServers = kP2PMaxServers;
    static constexpr std::uint64_t kPredictionRenewalMs = 61'000;

    struct ServerEntry {
        std::uint64_t serverIP = 0;  // network order in the low 32 bits
        std::uint16_t serverPort = 0;
        std::uint64_t publicIP = 0;
        std::uint16_t publicPort = 0;
        std::uint16_t localPort = 0;
    };

    P2PClient(MessageQueue* inbox, MessageQueue* outbox);
    virtual ~P2PClient();
    P2PClient(const P2PClient&) = delete;
    P2PClient& operator=(const P2PClient&) = delete;

    virtual int run() = 0;
    virtual const char* getRole() const = 0;
    virtual void receiveMessages();
    virtual void selectConnections() = 0;
    virtual void clear() = 0;

    // From any thread: the loop ends after its current pass (and wakes for it).
    void stop();
    bool isStopped() const { return stopped_.load(); }
    std::uint16_t getPortStep() const { return portStep_.load(); }
    // Pushes to the outbox; null is ignored.
    void postMessage(Message* message);
    // The public address (network order) of the first server that reported one, or 0.
    std::uint64_t firstPublicIP() const;

    // One prediction step of the loop: take a report, send a pending request, renew the socket.
    void portPredict();
    // Recomputes the step from the stored reports; sends a "Port Predict" record when it changed.
    void computePortStep();

    std::span<const ServerEntry> servers() const { return {servers_.data(), serverCount_}; }

protected:
    void loadServerList(const t_P2PServerList* list);
    // The prediction socket's descriptor, or -1; and its readiness marks.
    int predictionSocket() const;
    ProxyUDPConnection* predictionConnection() { return prediction_.get(); }
    bool sendPending() const { return sendPending_; }
    // Milliseconds until the next prediction cycle is due (0 when it is due now).
    std::uint64_t msUntilRenewal() const;

    MessageQueue* inbox_;
    MessageQueue* outbox_;

private:
    void receivePrediction();
    void sendPrediction();
    void renewPrediction();

    std::array<ServerEntry, kMaxServers> servers_{};
    std::size_t serverCount_ = 0;
    std::atomic<bool> stopped_{false};
    std::unique_ptr<ProxyUDPConnection> prediction_;
    std::optional<std::uint64_t> lastSendMs_;
    bool sendPending_ = false;
    std::atomic<std::uint16_t> portStep_{0};
    bool firstRecord_ = true;
    // The prediction socket is bound to every address: its refusals are logged bounded, one
    // limiter per kind, so that a spray of one kind cannot hide the first of another.
    RefusedDatagramLog unknownSenderLog_{"P2PClient::portPredict", "datagrams from an unknown sender dropped"};
    RefusedDatagramLog unreadableLog_{"P2PClient::portPredict", "unreadable datagrams dropped"};
    RefusedDatagramLog wrongKindLog_{"P2PClient::portPredict", "datagrams that are no port-predict reply dropped"};
};

// One camera the facade added: its record and its way through NAT.
class PeerInfo {
public:
    PeerInfo(P2PClient* client, const t_P2PCameraInfo& record);
    ~PeerInfo();
    PeerInfo(const PeerInfo&) = delete;
    PeerInfo& operator=(const PeerInfo&) = delete;

    // A new record (the camera was added again): the service ports follow it.
    void setCameraInfo(const t_P2PCameraInfo& record);
    void update() { serviceInfo_->update(); }
    // Marked, and neither inviting nor punching.
    bool canBeRemoved() const;
    void markForRemoval() { removeMark_ = true; }

    P2PClient* getClient() const { return client_; }
    ServiceInfo& getServiceInfo() { return *serviceInfo_; }
    const ServiceInfo& getServiceInfo() const { return *serviceInfo_; }
    const t_P2PCameraInfo& getCameraInfo() const { return record_; }
    std::string_view cameraID() const { return record_.cameraID; }

private:
    P2PClient* client_;
    t_P2PCameraInfo record_{};
    bool removeMark_ = false;
    // Last, so that it goes first: its requests still reach the client.
    std::unique_ptr<ServiceInfo> serviceInfo_;
};

// The viewer role, the only one this system plays.
class P2PViewerClient final : public P2PClient {
public:
    // Copies the first entries of the list (at most 8); a null list gives a client without
    // servers, which predicts nothing.
    P2PViewerClient(MessageQueue* inbox, MessageQueue* outbox, const t_P2PServerList* servers);
    ~P2PViewerClient() override;

    // The client thread's body: 0 when stopped normally, -1 when called after a stop.
    int run() override;
    const char* getRole() const override { return "viewer"; }
    void receiveMessages() override;
    // Waits for the sockets of the pass: about 1 ms with work pending, otherwise until a
    // datagram, a message, stop() or the next prediction cycle.
    void selectConnections() override;
    void clear() override;

    // One pass of the loop, for run() and for tests that drive the client step by step.
    void runOnce();

    void addPeer(const t_P2PCameraInfo& record);
    void removePeer(std::string_view cameraID);
    // The peer of a camera, or null.
    PeerInfo* findPeer(std::string_view cameraID);
    std::size_t peerCount() const { return peers_.size(); }

private:
    bool hasPendingWork() const;
    void updatePeers();

    std::list<std::unique_ptr<PeerInfo>> peers_;
};
