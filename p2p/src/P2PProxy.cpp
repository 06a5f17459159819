/*
 * Builds, runs and tears down the two workers that carry local TCP players to cameras. The derived
 * constructor crosses two queues between the relay and the client, so that each one's inbox is the
 * other's outlet, and binds the shared ports before start() gives each worker a thread. addCamera
 * opens a listener on the caller's thread and posts one message to each inbox. stop() joins both
 * threads before it empties the queues and releases UDT, and the destructor relies on that order.
 */
#include "P2PProxy.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "Encryptor.h"
#include "P2PProtocol.h"
#include "ProxyConnection.h"
#include "ProxyLog.h"

P2PProxy::P2PProxy(int encryption, std::string_view sharedKeyHex)
    : relayInbox_(std::make_unique<MessageQueue>()), clientInbox_(std::make_unique<MessageQueue>()) {
    if (!sharedKeyHex.empty() && !setP2PSharedKey(sharedKeyHex)) {
        P2P_ERROR("P2PProxy", "the shared key is not 64 hex digits; the frames cannot be sealed");
    }
    if (encryption != 0) {
        installP2PSharedKey("P2PProxy");
    } else {
        Encryptor::instance().setMode(0);
    }
}

// The threads hold raw pointers to relay_ and client_, so both must be joined before either object
// is reset.
P2PProxy::~P2PProxy() {
    stop();
    relay_.reset();
    client_.reset();
    drain(*relayInbox_);
    drain(*clientInbox_);
}

void P2PProxy::bindServicePorts() {
    servicePorts_[eServiceTypeHTTP] = relay_->bindRandomServicePort(eServiceTypeHTTP);
    servicePorts_[eServiceTypeRTSP] = relay_->bindRandomServicePort(eServiceTypeRTSP);
}

int P2PProxy::start() {
    static constexpr const char* kLabel = "P2PProxy::start";
    if (started_) {
        P2P_LOG(kLabel, "It has been started. Do not start it again.");
        return -1;
    }
    // Set before the first step that can fail, so a failed start() counts too and a retry returns
    // -1.
    started_ = true;
    if (udtStartup() != 0) {
        P2P_ERROR(kLabel, "UDT startup fail");
        return -1;
    }
    udtStarted_ = true;
    try {
        relayThread_ = std::thread([relay = relay_.get()] { relay->run(); });
        // Named, so that a look at /proc or a debugger tells the workers apart.
        pthread_setname_np(relayThread_.native_handle(), "p2p-relay");
    } catch (const std::system_error& error) {
        P2P_ERROR(kLabel, "create the relay thread fail: %s", error.what());
        return -1;
    }
    try {
        clientThread_ = std::thread([client = client_.get()] { client->run(); });
        pthread_setname_np(clientThread_.native_handle(), "p2p-client");
    } catch (const std::system_error& error) {
        P2P_ERROR(kLabel, "create the client thread fail: %s", error.what());
        return -1;
    }
    return 0;
}

void P2PProxy::stop() {
    // joinable() is false for a thread never made or already joined, so this also cleans up when
    // start() made the relay thread but not the client's.
    if (relayThread_.joinable()) {
        relay_->stop();
        relayThread_.join();
    }
    if (clientThread_.joinable()) {
        client_->stop();
        clientThread_.join();
    }
    // What the workers left queued owns sockets: a UDT connection must be closed while UDT
    // still runs, and a listener's descriptor would otherwise stay open until destruction.
    drain(*relayInbox_);
    drain(*clientInbox_);
    if (udtStarted_) {
        udtCleanup();
        udtStarted_ = false;
    }
}

void P2PProxy::drain(MessageQueue& queue) {
    while (Message* message = queue.pop()) {
        delete message;
    }
    queue.drainWake();
}

P2PViewerProxy::P2PViewerProxy(const t_P2PServerList* servers, int encryption, std::string_view sharedKeyHex)
    : P2PProxy(encryption, sharedKeyHex) {
    relay_ = std::make_unique<ProxyManager>(relayInbox_.get(), clientInbox_.get());
    client_ = std::make_unique<P2PViewerClient>(clientInbox_.get(), relayInbox_.get(), servers);
    bindServicePorts();
}

P2PViewerProxy::~P2PViewerProxy() = default;

void P2PViewerProxy::onNetworkStatusChanged() {
    P2P_LOG("P2PViewerProxy::onNetworkStatusChanged", "Not implemented yet");
}

std::uint16_t P2PViewerProxy::addCamera(const t_P2PCameraInfo* camera) {
    static constexpr const char* kLabel = "P2PViewerProxy::addCamera";
    if (camera == nullptr) {
        return 0;
    }
    std::uint16_t port = 0;
    const int fd = createEphemeralTCPListenSocket(port, kLabel);
    if (fd < 0) {
        return 0;
    }
    // Bounded by the field, so an id that fills all 17 bytes without a zero is not read past its
    // end.
    const std::string_view id(camera->cameraID, ::strnlen(camera->cameraID, sizeof(camera->cameraID)));
    // The message carries the descriptor from here on; if the relay never takes it, drain() closes
    // it by deleting the message.
    relayInbox_->push(new AppMessage(eAppMessageAddListenSocket, id, fd));
    clientInbox_->push(new AppMessage(eAppMessageAddCamera, *camera));
    return port;
}

std::uint16_t P2PViewerProxy::getServicePort(std::int32_t serviceType) const {
    // servicePorts_ has two slots, so eServiceTypeHTTPS (2) or eServiceTypeNone (4) would index
    // past its end.
    if (serviceType != eServiceTypeHTTP && serviceType != eServiceTypeRTSP) {
        return 0;
    }
    return static_cast<std::uint16_t>(servicePorts_[static_cast<std::size_t>(serviceType)] & 0xffff);
}
