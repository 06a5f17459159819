// The P2P proxy facade: the one object through which the rest of the system reaches cameras
// behind NAT. It owns the local port relay and the P2P client, each on a thread of its own, and
// the two queues between them. addCamera gives a TCP port on 127.0.0.1; a player that connects
// there is relayed, through a punched UDP hole and a UDT connection, to the camera's HTTPS port.
// Two shared ports lead to the cameras' HTTP and RTSP ports, the camera named by "cameraID=" in
// the player's first bytes.
//
// Threads: the constructor, start, stop, addCamera and getServicePort run on the caller's
// thread; the relay and the client each run on their own. The three share only the two queues
// and the process-wide cipher (set up once by the constructor). The service ports are written
// before any thread starts and only read afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>

#include "MessageQueue.h"
#include "P2PClient.h"
#include "P2PRecords.h"
#include "ProxyManager.h"

class P2PProxy {
public:
    // Sets the process-wide cipher to the flag; when it is on, hands it the shared key (64 hex
    // digits; empty keeps the key already set). Makes the queues.
    P2PProxy(int encryption, std::string_view sharedKeyHex);
    // Stops, then deletes the relay, the client and the queues. Virtual: the system holds the
    // viewer proxy through this base.
    virtual ~P2PProxy();
    P2PProxy(const P2PProxy&) = delete;
    P2PProxy& operator=(const P2PProxy&) = delete;

    virtual void onNetworkStatusChanged() = 0;

    // 0 when both threads run; -1 when started before (even after a stop: the workers do not run
    // twice) or a thread cannot be made.
    int start();
    // Stops and joins the relay thread, then the client thread; deletes what is still queued
    // (closing the UDT sockets and listeners it carries) while UDT still runs; then releases
    // UDT. A second call does nothing.
    void stop();

    bool isStarted() const { return started_; }
    // For tests: whether each worker's thread exists.
    bool hasRelayThread() const { return relayThread_.joinable(); }
    bool hasClientThread() const { return clientThread_.joinable(); }

protected:
    // The derived constructor makes the relay and the client, then binds the shared HTTP and
    // RTSP listeners with this.
    void bindServicePorts();

    std::unique_ptr<MessageQueue> relayInbox_;
    std::unique_ptr<MessageQueue> clientInbox_;
    std::unique_ptr<ProxyManager> relay_;
    std::unique_ptr<P2PClient> client_;
    // Host-order ports of the shared HTTP (0) and RTSP (1) listeners; 0 when not bound.
    std::array<std::int32_t, 2> servicePorts_{0, 0};

private:
    static void drain(MessageQueue& queue);

    std::thread relayThread_;
    std::thread clientThread_;
    bool started_ = false;
    bool udtStarted_ = false;
};

class P2PViewerProxy final : public P2PProxy {
public:
    // The list may be null (no P2P servers); it is copied. The relay's shared listeners are
    // bound before the constructor returns.
    P2PViewerProxy(const t_P2PServerList* servers, int encryption, std::string_view sharedKeyHex = {});
    ~P2PViewerProxy() override;

    // Logs "Not implemented yet"; nothing else.
    void onNetworkStatusChanged() override;

    // A new listener on 127.0.0.1 for the camera (a later call for the same camera replaces the
    // earlier listener); its port, or 0 when the record is null or no listener could be made,
    // with nothing queued then. The record is copied.
    std::uint16_t addCamera(const t_P2PCameraInfo* camera);
    // The shared port of the type (eServiceTypeHTTP or eServiceTypeRTSP), or 0.
    std::uint16_t getServicePort(std::int32_t serviceType) const;
};
