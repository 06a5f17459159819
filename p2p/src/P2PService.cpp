/*
 * Takes queued session requests from an invitation to a connected UDT socket. update() drives it:
 * a request makes an idle ServiceInfo send an invitation, and protocolHandlerDidFinish() turns an
 * accepted one into a punch run and the kPunched state. From then on update() starts or polls one
 * UDT connect per request, using the local port and peer address held by the puncher. A request
 * leaves the list with a message to the client that carries either a socket or -1. Falling back to
 * kIdle fails whatever is still queued, so a later request begins with a new invitation.
 */
#include "P2PService.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "MessageQueue.h"
#include "MonotonicClock.h"
#include "P2PClient.h"
#include "P2PUsageLog.h"
#include "ProxyLog.h"
#include "UdtSocket.h"

namespace {

// Uses only the low 32 bits, taken as network order: on a little-endian machine 0x0100007F prints
// as 127.0.0.1. The buffer starts zeroed, so a failed conversion gives an empty string.
std::string dotted(std::uint64_t address) {
    in_addr a{};
    a.s_addr = static_cast<std::uint32_t>(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof(text));
    return text;
}

std::uint64_t nowMs() { return QNTR::MonotonicClock::nowMs(); }

}  // namespace

// ---- P2PHolePuncher ----------------------------------------------------------------------------

P2PHolePuncher::~P2PHolePuncher() { close(); }

void P2PHolePuncher::close() {
    connection_.reset();
    // The counts belong to the punching socket that refused the datagrams.
    wrongMessageLog_.flush();
    foreignPunchLog_.flush();
}

// Needs setLocalAddress() and setPeerAddress() first. The steps are stored before sending because
// sendPunches() reads peerStep_ and the usage record later reads both.
void P2PHolePuncher::punch(std::uint16_t ownPortStep, std::uint16_t peerPortStep) {
    close();
    startMs_ = nowMs();
    P2P_LOG("P2PHolePuncher::punch", "Hole punching... peer IP:%s, peer Port:%u, peer Port step:%u",
            dotted(peer_.address).c_str(), unsigned{peer_.port}, unsigned{peerPortStep});
    ownStep_ = ownPortStep;
    peerStep_ = peerPortStep;
    punched_ = false;
    // Server address 0 leaves the socket unconnected, so it can hear a punch from a port other
    // than the one announced.
    connection_ = std::make_unique<ProxyUDPConnection>(createUDPSocket(local_.port, 0, 0));
    sendPunches();
    // The port goes to the UDT sockets that connect through the hole.
    close();
}

void P2PHolePuncher::sendPunches() {
    if (!connection_ || connection_->isClosed()) {
        return;
    }
    // Aims at the port the peer's NAT is expected to use next: 40000 with step 2 gives 40002, and
    // the cast wraps 65535 with step 2 to 1. It happens once per call, outside the loop, so all
    // the punches of a run start from the same guess.
    peer_.port = static_cast<std::uint16_t>(peer_.port + peerStep_);
    static constexpr char kPunch[] = {'p', 'u', 'n', 'c', 'h'};
    for (int i = 0; i < kPunches; ++i) {
        // Receiving comes before sending so that a punch already here corrects peer_ first. One
        // datagram then still goes to the corrected port before the loop ends, which opens our
        // side towards it. With no answer the loop sends all five punches and takes about 500 ms.
        recv();
        connection_->sendTo(kPunch, sizeof(kPunch), peer_.address, peer_.port);
        if (punched_) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPunchIntervalMs));
    }
}

void P2PHolePuncher::recv() {
    if (!connection_ || connection_->isClosed()) {
        return;
    }
    // The datagrams waiting are looked at, so that one stray datagram cannot hide the punch; a
    // bounded number, so that a flood cannot hold the client thread.
    for (int i = 0; i < kMaxDatagramsPerReceive; ++i) {
        char buffer[127];
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        // The socket is non-blocking, so a negative result normally means the queue is empty. An
        // empty datagram gives 0 and is treated as a wrong message.
        const int n = connection_->recvFrom(buffer, sizeof(buffer), &address, &port);
        if (n < 0) {
            return;
        }
        const std::string_view text(buffer, static_cast<std::size_t>(n));
        // The match is on the exact length: five bytes without a terminating zero, just as
        // sendPunches() sends them. A datagram cut to the 127-byte buffer can't match either.
        if (text != "punch") {
            if (wrongMessageLog_.admit()) {
                P2P_LOG("P2PHolePuncher::recv", "Wrong message, iLength = %d, acBuf = %s", n,
                        quoteDatagram(std::span<const char>(buffer, static_cast<std::size_t>(n))).c_str());
            }
            continue;
        }
        if (address != expectedPeer_) {
            // Only the camera the invitation named may become the peer: the player's connection,
            // with its credentials, goes wherever the punch came from.
            if (foreignPunchLog_.admit()) {
                P2P_LOG("P2PHolePuncher::recv", "punch from a foreign address ignored: %s:%u", dotted(address).c_str(),
                        unsigned{port});
            }
            continue;
        }
        // The loop goes on after a match, so if several punches are waiting, the port of the last
        // one is kept.
        peer_ = P2PSocketAddress{address, port};
        punched_ = true;
    }
}

// ---- P2PConnector ------------------------------------------------------------------------------

bool P2PConnector::connect(bool rendezvous, bool synchronous) {
    // A connector holds at most one socket; connecting again would lose the handle of the first.
    if (socket_ != -1) {
        return false;
    }
    const int socket = createUDTConnectSocket(local_.port, peer_.address, peer_.port, rendezvous, synchronous);
    if (socket == -1) {
        P2P_LOG("P2PConnector::connect", "UDT connect: %s", P2PUdt::lastErrorMessage());
        return false;
    }
    // Set only on success. After a failure socket_ stays -1 and getState() still says 0, and
    // startMs_ has a meaning only while a socket is held.
    socket_ = socket;
    startMs_ = nowMs();
    return true;
}

int P2PConnector::getState() const {
    if (socket_ == -1) {
        return 0;
    }
    // Every state other than connected reads as 1, a broken connect included, so an attempt that
    // fails midway ends through isTimeout().
    return P2PUdt::state(socket_) == P2PUdt::kStateConnected ? 2 : 1;
}

bool P2PConnector::isTimeout() const { return nowMs() - startMs_ > kTimeoutMs; }

void P2PConnector::close() {
    if (socket_ != -1) {
        P2PUdt::close(socket_);
        socket_ = -1;
    }
}

int P2PConnector::releaseSocket() { return std::exchange(socket_, -1); }

// ---- ServiceInfo -------------------------------------------------------------------------------

ServiceInfo::ServiceInfo(PeerInfo* peer) : peer_(peer) {}

// The handler is owned by the list it was added to and may outlive this object, so it is detached
// first and can't call back into freed memory. failAllRequests() posts through peer_, so the peer
// and its client must still exist here.
ServiceInfo::~ServiceInfo() {
    if (handler_ != nullptr) {
        handler_->detachDelegate();
        handler_ = nullptr;
    }
    closeKeepSocket();
    failAllRequests();
    puncher_.close();
}

// Only queues the request; the next update() acts on it. While an invitation is running it waits,
// and once the hole is punched it connects without a new invitation.
void ServiceInfo::addRequest(std::int32_t sessionID, std::int32_t serviceType) {
    requests_.push_back(std::make_unique<P2PConnector>(sessionID, serviceType));
}

// Types outside 0 to 2 are ignored here and read back as port 0, the same value as a type that was
// never set.
void ServiceInfo::setServicePort(int type, std::uint16_t port) {
    if (type >= 0 && type < static_cast<int>(servicePorts_.size())) {
        servicePorts_[static_cast<std::size_t>(type)] = port;
    }
}

std::uint16_t ServiceInfo::servicePort(int type) const {
    return type >= 0 && type < static_cast<int>(servicePorts_.size()) ? servicePorts_[static_cast<std::size_t>(type)]
                                                                      : 0;
}

// Nothing is done in kInviting: the way out of that state is protocolHandlerDidFinish().
void ServiceInfo::update() {
    if (state_ == kPunched || state_ == kConnected) {
        updateRequestList();
    } else if (state_ == kIdle && !requests_.empty()) {
        startInvitation();
    }
}

void ServiceInfo::startInvitation() {
    const t_P2PCameraInfo& record = peer_->getCameraInfo();
    // Local port 0 lets the system choose. The socket is connected to the P2P server, and the
    // chosen port is read back below because the punch and the UDT sockets must use the same one.
    const int socket = createUDPSocket(0, static_cast<std::uint32_t>(record.p2pServerIP), record.p2pServerPort);
    if (socket < 0) {
        P2P_LOG("ServiceInfo::update", "create udp socket fail");
        result_ = kResultNoSocket;
        // The state is still kIdle, so requests left in the list would start another invitation on
        // the next update().
        failAllRequests();
        return;
    }
    const std::uint16_t localPort = tcpLocalPort(socket);
    if (localPort == 0) {
        P2P_LOG("ServiceInfo::update", "getsockname fail");
        ::close(socket);
        result_ = kResultNoSocket;
        failAllRequests();
        return;
    }
    puncher_.setLocalAddress({0, localPort});
    auto handler =
        std::make_unique<P2PProtocolHandler>(this, std::make_unique<ProxyUDPConnection>(socket), eP2PRequestInvite);
    // The plain pointer is taken before the move, since the list owns the handler afterwards. It
    // is kept only so that the destructor can detach it.
    handler_ = handler.get();
    addProtocolHandlerToList(std::move(handler));
    setState(kInviting);
}

P2PRequestContext ServiceInfo::requestContext() const {
    P2PRequestContext context;
    // Points into the peer's own record, so the context must not be used after the peer is gone.
    context.cameraInfo = &peer_->getCameraInfo();
    context.portStep = peer_->getClient()->getPortStep();
    return context;
}

void ServiceInfo::protocolHandlerDidFinish(P2PProtocolHandler* handler, const P2PProtocolInfo* reply) {
    // Cleared first: the handler has finished, and the destructor must not touch it later.
    handler_ = nullptr;
    const bool doneInvite =
        handler->getState() == P2PProtocolHandler::kDone && handler->getRequestType() == eP2PRequestInvite;
    if (doneInvite && reply != nullptr && reply->kind == eP2PTagRejectNotify) {
        handler->getConnection()->close();
        // The cast relies on the kind tested just above; the accept branch does the same with its
        // own type.
        const auto& reject = static_cast<const P2PProtocolInfoRejectNotify&>(*reply);
        P2P_LOG("ServiceInfo::protocolHandlerDidFinish", "RejectNotify: reason:%s",
                lookupReasonText(reject.reason, kP2PRejectReasonTable));
        setState(kIdle);
        return;
    }
    if (doneInvite && reply != nullptr && reply->kind == eP2PTagAcceptNotify) {
        // Closed first: the punch socket binds the same local port.
        handler->getConnection()->close();
        const auto& accept = static_cast<const P2PProtocolInfoNotify&>(*reply);
        P2P_LOG("ServiceInfo::protocolHandlerDidFinish", "AcceptNotify: peer IP:%s, peer Port:%u, peer Port step:%d",
                dotted(accept.publicIP).c_str(), unsigned{accept.publicPort}, int{accept.portStep});
        // Must come before punch(): it sets the port the peer step is added to and the only
        // address a punch is accepted from. An announced port 50000 with step 1 makes the first
        // punch go to 50001.
        puncher_.setPeerAddress({static_cast<std::uint32_t>(accept.publicIP), accept.publicPort});
        puncher_.punch(peer_->getClient()->getPortStep(), static_cast<std::uint16_t>(accept.portStep));
        // Reached whether or not a punch came back. The UDT connect decides if the hole works,
        // using the predicted port when none was learned.
        setState(kPunched);
        return;
    }
    if (handler->getState() == P2PProtocolHandler::kDone) {
        if (handler->getRequestType() != eP2PRequestInvite) {
            P2P_LOG("ServiceInfo::protocolHandlerDidFinish", "tag no matched");
        } else if (handler->getConnection() != nullptr) {
            handler->getConnection()->close();
        }
    }
    P2P_LOG("ServiceInfo::protocolHandlerDidFinish", "Error!!!");
    result_ = kResultInviteFailed;
    setState(kIdle);
}

// Entering kIdle is the common clean-up: it gives up the kept port and answers all waiting
// sessions. Entering kInviting stamps the start of the time reported by logHolePunchingResult().
void ServiceInfo::setState(int state) {
    state_ = state;
    if (state == kInviting) {
        startTime_ = getTimeInSeconds();
    } else if (state == kIdle) {
        closeKeepSocket();
        failAllRequests();
    }
}

void ServiceInfo::closeKeepSocket() {
    if (keepSocket_ != -1) {
        P2PUdt::close(keepSocket_);
        keepSocket_ = -1;
    }
}

void ServiceInfo::failAllRequests() {
    while (!requests_.empty()) {
        P2PConnector& request = *requests_.front();
        peer_->getClient()->postMessage(
            new P2PMessage(eP2PMessageResponseExternalConnection, request.getSessionID(), 0, -1));
        // The connector has no destructor that closes its socket, so that is done here, before
        // pop_front() destroys the entry that request refers to.
        request.close();
        requests_.pop_front();
    }
}

void ServiceInfo::updateRequestList() {
    for (auto it = requests_.begin(); it != requests_.end();) {
        P2PConnector& request = **it;
        const int state = request.getState();
        if (state == 0) {
            // Copied at connect time, so the peer port is the one learned from a punch, if there
            // was one.
            request.setLocalAddress(puncher_.getLocalAddress());
            request.setPeerAddress(puncher_.getPeerAddress());
            if (!request.connect(false, false)) {
                result_ = kResultConnectNotStarted;
                peer_->getClient()->postMessage(
                    new P2PMessage(eP2PMessageResponseExternalConnection, request.getSessionID(), 0, -1));
                it = requests_.erase(it);
                continue;
            }
            ++it;
        } else if (state == 2) {
            const std::uint16_t port = servicePort(request.getServiceType());
            peer_->getClient()->postMessage(new P2PMessage(eP2PMessageResponseExternalConnection,
                                                           request.getSessionID(), port, request.releaseSocket()));
            P2P_LOG("ServiceInfo::updateRequestList", "eP2PMessageResponseExternalConnection, pMsg->iServicePort = %u",
                    unsigned{port});
            P2P_LOG("ServiceInfo::updateRequestList", "P2P connection established");
            it = requests_.erase(it);
            // Only the first connection after a punch run gets here. Later ones find kConnected,
            // so the result is logged once and the port is kept once.
            if (state_ == kPunched) {
                logHolePunchingResult(true);
                keepPort();
                state_ = kConnected;
            }
        } else if (request.isTimeout()) {
            P2P_LOG("ServiceInfo::updateRequestList", "P2P connect timeout");
            // In kPunched no connection has come through yet, so the hole itself failed. In
            // kConnected the hole had worked before, and only this connect is reported as timed
            // out.
            if (state_ == kPunched) {
                logHolePunchingResult(false);
            } else {
                result_ = kResultConnectTimeout;
            }
            // This empties requests_ and so fails the other sessions too. The iterator is invalid
            // afterwards, which is why the loop must return here.
            setState(kIdle);
            return;
        } else {
            ++it;
        }
    }
}

void ServiceInfo::logHolePunchingResult(bool success) {
    const P2PSocketAddress& peer = puncher_.getPeerAddress();
    const std::string peerIP = dotted(peer.address);
    P2P_LOG("ServiceInfo::logHolePunchingResult", "%s peer IP:%s, peer Port:%u",
            success ? "Hole is punched!!!" : "Hole punching failed.", peerIP.c_str(), unsigned{peer.port});
    const t_P2PCameraInfo& record = peer_->getCameraInfo();
    P2PClient* client = peer_->getClient();
    const unsigned short ownStep = puncher_.getPortStep();
    const unsigned short peerStep = puncher_.getPeerPortStep();
    // The arguments must keep the order of the format. The strings from the dotted() temporaries
    // live until the call returns.
    p2pUsageRecord(
        1, "P2PProxy", "Hole Punching",
        "\"proxyType\":\"%s\",\"cameraID\":\"%s\",\"cameraLANIP\":\"%s\",\"cameraPublicIP\":\"%s\",\"result\":\"%s\","
        "\"portStep\":%hu,\"peerPublicIP\":\"%s\",\"peerPublicPort\":%hu,\"peerPortStep\":%hu,\"time\":%f",
        client->getRole(), record.cameraID, dotted(record.lanIP).c_str(), dotted(record.publicIP).c_str(),
        success ? "success" : "fail", ownStep, peerIP.c_str(), static_cast<unsigned short>(peer.port), peerStep,
        getTimeInSeconds() - startTime_);
    // The order of the tests matters: equal public addresses win over any step pattern, so steps 0
    // and 0 behind one address give 6, not 7. Own step 0 with peer step 1 falls through to 10.
    if (success) {
        result_ = kResultConnected;
    } else if (peer.address != 0 && peer.address == static_cast<std::uint32_t>(client->firstPublicIP())) {
        result_ = kResultSamePublicAddress;
    } else if (ownStep == 0 && peerStep == 0) {
        result_ = kResultBothStepsZero;
    } else if (ownStep != 0 && peerStep != 0) {
        result_ = kResultBothStepsNonZero;
    } else if (ownStep != 0) {
        result_ = kResultOwnStepOnly;
    } else {
        result_ = kResultPeerStepOnly;
    }
}

// Holds the punched local port with an extra UDT socket that is bound but not connected, so the
// port stays in use after the session sockets have been handed over and closed.
void ServiceInfo::keepPort() {
    const int socket = P2PUdt::openStream();
    if (socket == -1) {
        P2P_LOG("ServiceInfo::keepPort", "open UDT tmpSocket fail. ");
        return;
    }
    // Applied before bind, with the shared-port sizes that createUDTConnectSocket() also uses for
    // a fixed local port.
    applyUdtSocketSettings(socket, true);
    if (P2PUdt::bind(socket, 0, puncher_.getLocalAddress().port) != 0) {
        P2P_LOG("ServiceInfo::keepPort", "bind tmpSocket fail. %s", P2PUdt::lastErrorMessage());
        P2PUdt::close(socket);
        return;
    }
    // The previous socket is given up only once the new one is bound, so a failure above leaves it
    // in place.
    closeKeepSocket();
    keepSocket_ = socket;
}
