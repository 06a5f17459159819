/*
 * Relays byte streams between players on loopback TCP sockets and peers on UDT sockets, one
 * session with two buffers per pair. A pass takes queued messages, polls UDT without waiting,
 * moves the UDT side, waits on the TCP descriptors, moves the TCP side, then drops finished
 * sessions and idle listeners. On the player side a session finds a camera ID, asks for a UDT
 * socket through the outbox and gets it back as an inbox message. On the camera side an accepted
 * UDT socket first names a port, and the session connects to that port on loopback. Only stop()
 * and the queues reach into a running loop.
 */
#include "ProxyManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

#include "MonotonicClock.h"
#include "ProxyLog.h"
#include "UdtSocket.h"

namespace {

std::uint64_t nowMs() { return QNTR::MonotonicClock::nowMs(); }

// Nine characters long, the distance parseCameraID skips to reach the value. The value ends at the
// first of the terminators below, so an ID that contains one of them is cut there.
constexpr std::string_view kCameraIDKey = "cameraID=";
constexpr std::string_view kCameraIDTerminators = "\n\r %&";
// Accepts per listener and pass: a burst of players does not starve the sessions.
constexpr int kAcceptsPerPass = 16;

// The cast is unchecked. It holds because the internal side is only ever given a
// ProxyTCPConnection; another type there would be undefined behaviour.
int tcpSocketOf(const ProxyConnection* connection) {
    return static_cast<const ProxyTCPConnection*>(connection)->getSocket();
}

// As with the TCP cast, the external side must be a ProxyUDTConnection. The result is a UDT
// handle, which must not be put into a pollfd.
int udtSocketOf(const ProxyConnection* connection) {
    return static_cast<const ProxyUDTConnection*>(connection)->getSocket();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ProxySession

ProxySession::ProxySession(ProxyManager* manager, std::int32_t serviceType, ProxyConnection* internal,
                           ProxyConnection* external, UDTListenSocketInfo* listener)
    : manager_(manager), serviceType_(serviceType), listener_(listener) {
    if (manager_ == nullptr) {
        P2P_LOG("ProxySession::ProxySession", "pManager is set to NULL");
    }
    if (internal != nullptr) {
        setInternalConnection(internal);
    }
    if (external != nullptr) {
        setExternalConnection(external);
    }
    // Attaching a connection starts the activity clock by itself. A session made without one needs
    // it started here, or isTimeout() would measure from the field's initial value.
    if (internal == nullptr && external == nullptr) {
        touch();
    }
    // The count keeps removeIdleUDTlistenSocket() from closing the listener while sessions
    // accepted from it live. The session keeps the raw pointer, so the listener entry must stay in
    // place until the session's destructor has run.
    if (listener_ != nullptr) {
        ++listener_->sessions;
    }
}

ProxySession::~ProxySession() {
    if (listener_ != nullptr) {
        --listener_->sessions;
    }
}

void ProxySession::touch() { lastActivityMs_ = nowMs(); }

// Takes ownership and destroys the connection held before. The activity clock restarts, so the
// wait for the other side gets a full setup period of its own.
void ProxySession::setInternalConnection(ProxyConnection* connection) {
    internal_.reset(connection);
    touch();
    updateState();
}

void ProxySession::setExternalConnection(ProxyConnection* connection) {
    external_.reset(connection);
    touch();
    updateState();
}

// Derives the state purely from which connections exist, which are open, and whether the service
// port and camera ID are known. It does not run by itself: whoever closes a connection or changes
// one of these inputs has to call it, or the pass goes on acting on the old state.
void ProxySession::updateState() {
    const bool hasInternal = internal_ != nullptr;
    const bool hasExternal = external_ != nullptr;
    const bool internalOpen = hasInternal && !internal_->isClosed();
    const bool externalOpen = hasExternal && !external_->isClosed();
    if (!hasInternal && !hasExternal) {
        state_ = kEmpty;
    } else if (hasInternal && hasExternal) {
        // With both sides attached, one closed side means draining: the open one may still be owed
        // buffered bytes. Both closed means finished, whatever is left in the buffers.
        state_ = internalOpen && externalOpen ? kRelaying : (internalOpen || externalOpen ? kDraining : kFinished);
    } else if (hasInternal) {
        // A lone player waits for its camera ID, then for the UDT side. Once closed it is finished
        // at once, because there is nobody to drain to.
        state_ = !internalOpen ? kFinished : (cameraID_.empty() ? kWaitingForCameraID : kWaitingForExternal);
    } else if (!externalOpen) {
        state_ = kFinished;
    } else if (servicePort_ == 0) {
        state_ = kWaitingForServicePort;
    } else {
        state_ = cameraID_.empty() ? kWaitingForCameraID : kWaitingForExternal;
    }
}

// Setup and relaying have separate limits. The range checks rely on the order of the state values:
// kEmpty to kWaitingForServicePort are the setup states, kRelaying to kFinished the rest, so a new
// state must be placed inside the right range. A state outside both counts as timed out, which
// gets the session removed.
bool ProxySession::isTimeout() const {
    const std::uint64_t now = nowMs();
    // Clamped to 0 when the clock reads earlier than the last activity, since the unsigned
    // subtraction would otherwise wrap to a huge value and end the session.
    const std::uint64_t elapsed = now >= lastActivityMs_ ? now - lastActivityMs_ : 0;
    bool timedOut = false;
    if (state_ >= kEmpty && state_ <= kWaitingForServicePort) {
        timedOut = elapsed > kSetupTimeoutMs;
    } else if (state_ >= kRelaying && state_ <= kFinished) {
        timedOut = elapsed >= kIdleTimeoutMs;
    } else {
        P2P_ERROR("ProxySession::isTimeout", "Undefined state!!");
        timedOut = true;
    }
    if (timedOut) {
        P2P_LOG("ProxySession::isTimeout", "Session(%d) is timeout!!", id_);
    }
    return timedOut;
}

// Player side of a pass: writes bufferB_ to the player and reads the player into bufferA_. While
// no camera ID is known, the bytes gathered so far are searched again after each call, so a
// request split over several reads is still recognised.
void ProxySession::handleInternalConnection() {
    if (state_ == kWaitingForCameraID || state_ == kWaitingForExternal) {
        // Two bytes stay free in front of the player's bytes for the service port.
        if (bufferA_.length == 0) {
            bufferA_.offset = 2;
        }
    }
    handleConnection(internal_.get(), external_.get(), &bufferB_, &bufferA_);
    if (state_ == kWaitingForCameraID && bufferA_.length > 0) {
        parseCameraID({bufferA_.data.data() + bufferA_.offset, bufferA_.length});
        // The state is tested again because parseCameraID() may just have changed it. A player
        // that sends more than the limit without a usable ID is closed, and with no external side
        // the session becomes finished and is removed at the end of the pass.
        if (state_ == kWaitingForCameraID && bufferA_.length > kCameraIDSearchLimit) {
            P2P_LOG("ProxySession::handleInternalConnection", "Session(%d): no cameraID within %u bytes", id_,
                    kCameraIDSearchLimit);
            internal_->close();
            updateState();
        }
    }
}

// UDT side of a pass, with the buffers swapped: bufferA_ goes out and bufferB_ fills. In the
// camera role the first two bytes received are the service port, not payload, so they are taken
// off before a TCP side exists that could be sent them.
void ProxySession::handleExternalConnection() {
    handleConnection(external_.get(), internal_.get(), &bufferA_, &bufferB_);
    if (state_ == kWaitingForServicePort && bufferB_.length > 0) {
        parseServicePort();
    }
}

// Moves bytes for one side of the session: one read at most into `in`, then as many writes from
// `out` as the socket takes. `other` is only looked at to learn whether it has closed. The marks
// must come from the same pass's poll. The same function serves both sides, so a change here
// affects both directions.
void ProxySession::handleConnection(ProxyConnection* connection, ProxyConnection* other, Buffer* out, Buffer* in) {
    static constexpr const char* kLabel = "ProxySession::handleConnection";
    if (connection == nullptr || out == nullptr || in == nullptr) {
        P2P_ERROR(kLabel, "%s",
                  connection == nullptr ? "pConnection is NULL"
                  : out == nullptr      ? "ptSrcBuffer is NULL"
                                        : "ptDestBuffer is NULL");
        return;
    }
    if (connection->isReadable() && in->room() > 0) {
        const int n = connection->read(in->data.data() + in->offset + in->length, static_cast<int>(in->room()));
        if (n < 0 && connection->wouldBlock()) {
            // The mark was stale: nothing to read after all.
        } else {
            // Traffic extends the life of a session only once both sides have been attached. Bytes
            // read during setup do not, so a player that keeps sending cannot push back the setup
            // limit. The state is read before close() below can change it.
            if ((state_ == kRelaying && n >= 0) || (state_ == kDraining && n >= 0)) {
                touch();
            }
            // End of stream and a real error end alike: this side closes, and the session turns to
            // draining if the other side is open. Bytes already in `in` stay there for the other
            // side to send.
            if (n <= 0) {
                connection->close();
                updateState();
            } else {
                in->length += static_cast<std::uint32_t>(n);
            }
        }
    }
    if (connection->isWritable()) {
        // Repeats until the buffer is empty or the socket refuses. After a partial write offset
        // moves forward: with offset 0 and length 1000, a write of 600 leaves offset 600 and
        // length 400, and the next write starts at byte 600.
        while (out->length > 0) {
            const int n = connection->write(out->data.data() + out->offset, static_cast<int>(out->length));
            if (n > 0) {
                out->offset += static_cast<std::uint32_t>(n);
                out->length -= static_cast<std::uint32_t>(n);
                if (state_ == kRelaying || state_ == kDraining) {
                    touch();
                }
            } else if (n == 0) {
                P2P_LOG(kLabel, "send return 0");
                // No progress and no error: leaving the loop keeps the bytes for a later pass
                // instead of spinning on the same write.
                break;
            } else {
                // A full socket buffer is no failure; the remaining bytes wait for the next
                // writable mark. Any other error closes this side.
                if (!connection->wouldBlock()) {
                    connection->close();
                    updateState();
                }
                break;
            }
        }
    }
    // An empty buffer restarts at offset 0, which gives the next read the whole space again. This
    // is also where draining ends: when the other side has closed and nothing is left to deliver
    // here, this side closes too and the session becomes finished. Closing before the buffer is
    // empty would cut off the end of a response.
    if (out->length == 0) {
        out->offset = 0;
        if (other != nullptr && other->isClosed() && !connection->isClosed()) {
            connection->close();
            updateState();
        }
    }
}

// Looks only at the first "cameraID=" in the bytes. In "GET /?cameraID=ABC123&x" the key is at 6,
// the value starts at 6 + 9 = 15, and the terminator is 6 characters on, so the ID is "ABC123".
// The bytes are not consumed: the whole request is later relayed to the camera.
void ProxySession::parseCameraID(std::span<const char> bytes) {
    const std::string_view text(bytes.data(), bytes.size());
    const std::size_t key = text.find(kCameraIDKey);
    if (key == std::string_view::npos) {
        return;
    }
    const std::size_t start = key + kCameraIDKey.size();
    // The ID is at most 63 characters, so its terminator lies within 64 characters of its start.
    const std::string_view window = text.substr(start, kCameraIDCapacity);
    const std::size_t end = window.find_first_of(kCameraIDTerminators);
    // Without a terminator the ID may still be incomplete, so nothing is stored and the next read
    // tries again. An empty value is not taken as an ID either.
    if (end == std::string_view::npos || end == 0) {
        return;
    }
    setCameraID(window.substr(0, end));
}

// Stores the ID, cut to kCameraIDCapacity - 1 characters, and asks for the UDT side if the session
// is now ready for it. An empty ID leaves the session waiting for a camera ID and sends no
// request. The session must already have its own ID, because the request carries it and the answer
// is matched by it.
void ProxySession::setCameraID(std::string_view id) {
    cameraID_.assign(id.substr(0, kCameraIDCapacity - 1));
    updateState();
    if (state_ == kWaitingForExternal && manager_ != nullptr) {
        manager_->requestForExternalConnection(this);
    }
}

void ProxySession::prependServicePort(std::uint16_t port) {
    if (bufferA_.offset < 2) {
        // Never reached from the relay's own paths (states 1 and 2 keep the two bytes free);
        // kept safe for any other caller.
        const std::uint32_t length = std::min(bufferA_.length, kBufferSize - 2);
        std::memmove(bufferA_.data.data() + 2, bufferA_.data.data() + bufferA_.offset, length);
        bufferA_.offset = 2;
        bufferA_.length = length;
    }
    // The port goes into the two free bytes in front, low byte first, so the player's bytes need
    // not move. With offset 2, length 100 and port 8080 (0x1F90), the result is offset 0, length
    // 102 and leading bytes 0x90, 0x1F. parseServicePort() reads the same order at the far end.
    bufferA_.offset -= 2;
    bufferA_.data[bufferA_.offset] = static_cast<char>(port & 0xFF);
    bufferA_.data[bufferA_.offset + 1] = static_cast<char>(port >> 8);
    bufferA_.length += 2;
}

void ProxySession::parseServicePort() {
    static constexpr const char* kLabel = "ProxySession::parseServicePort";
    // The two bytes may arrive in separate reads; a single one stays in the buffer until the
    // second is there.
    if (bufferB_.length < 2) {
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(bufferB_.data.data() + bufferB_.offset);
    // Low byte first, whatever the host's byte order: 0x90, 0x1F gives 144 + 31 * 256 = 8080. The
    // cast to unsigned char matters, since a plain char of 0x90 could be negative and spoil the
    // upper bits.
    const std::uint16_t port = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    bufferB_.offset += 2;
    bufferB_.length -= 2;
    if (bufferB_.length == 0) {
        bufferB_.offset = 0;
    }
    setServicePort(port);
    P2P_LOG(kLabel, "Session =%d,ServicePort = %u", id_, static_cast<unsigned>(port));
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        P2P_ERROR(kLabel, "open tcp socket fail");
        // Without a TCP side, closing the UDT side makes the session finished, so the end of this
        // pass removes it.
        external_->close();
        updateState();
        return;
    }
    sockaddr_in service{};
    service.sin_family = AF_INET;
    service.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    service.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&service), sizeof(service)) != 0) {
        P2P_ERROR(kLabel, "tcp connect fail");
        ::close(fd);
        external_->close();
        updateState();
        return;
    }
    // Switched to non-blocking only after the connect, so that connect() above gives its final
    // result at once. From here on the relay loop must never block on this socket.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    // The session starts relaying here. Bytes that followed the port are still in bufferB_ and go
    // to the service as soon as its socket is marked writable.
    setInternalConnection(new ProxyTCPConnection(fd));
}

// ---------------------------------------------------------------------------------------------
// ProxyManager

ProxyManager::ProxyManager(MessageQueue* inbox, MessageQueue* outbox) : inbox_(inbox), outbox_(outbox) {}

// Must not run while another thread is still inside run(), because clear() takes the lists apart
// without a lock.
ProxyManager::~ProxyManager() { clear(); }

// The port last recorded for service types 0 to 2; -1 for a type outside that range.
int ProxyManager::servicePort(std::int32_t serviceType) const {
    return serviceType >= 0 && serviceType < 3 ? servicePorts_[static_cast<std::size_t>(serviceType)] : -1;
}

// Opens a loopback listener on a port the system picks and returns that port, or 0 on failure. A
// service type outside 0 to 2 still gets its listener; only the lookup through servicePort() is
// missing. The list is changed without a lock, so this must not overlap a pass on another thread.
std::uint16_t ProxyManager::bindRandomServicePort(std::int32_t serviceType) {
    static constexpr const char* kLabel = "ProxyManager::bindRandomServicePort";
    std::uint16_t port = 0;
    const int fd = createEphemeralTCPListenSocket(port, kLabel);
    if (fd < 0) {
        return 0;
    }
    if (serviceType >= 0 && serviceType < 3) {
        servicePorts_[static_cast<std::size_t>(serviceType)] = port;
    }
    tcpListeners_.push_back({fd, serviceType, port, {}, 0});
    P2P_LOG(kLabel, "TCPListenSocket= %d, ServicePort = %u", fd, static_cast<unsigned>(port));
    return port;
}

// Loops until stop() and then releases everything. The stop flag is not reset, so a manager runs
// once: a later call returns -1 without a pass.
int ProxyManager::run() {
    if (stop_.load()) {
        P2P_LOG("ProxyManager::run", "It's stopped. Do not run it again.");
        return -1;
    }
    while (!stop_.load()) {
        runPass(-1);
    }
    clear();
    P2P_LOG("ProxyManager::run", "Stopped");
    return 0;
}

void ProxyManager::stop() {
    // The flag is set before the wake. The other way round, the loop could wake, still see false
    // and go back to a wait that has no time limit.
    stop_.store(true);
    if (inbox_ != nullptr) {
        inbox_->wake();
    }
}

// Shortens the idle wait to the earliest end of an accept pause; a negative value means no limit.
// With idleWaitMs at -1 and listeners that have 40 ms and 70 ms of pause left, the result is 40.
// Without this the loop could sleep on while players wait in the backlog, since a paused listener
// is not polled.
int ProxyManager::idleWaitLimit(int idleWaitMs) const {
    // A listener resting after running out of descriptors is looked at again when its pause ends.
    int limit = idleWaitMs;
    const std::uint64_t now = nowMs();
    for (const TCPListenSocketInfo& listener : tcpListeners_) {
        if (listener.socket >= 0 && listener.pausedUntilMs > now) {
            const int rest = static_cast<int>(std::min<std::uint64_t>(listener.pausedUntilMs - now, kAcceptPauseMs));
            limit = limit < 0 ? rest : std::min(limit, rest);
        }
    }
    return limit;
}

void ProxyManager::runPass(int idleWaitMs) {
    receiveMessages();
    // With no session and no UDT listener there is nothing on the UDT side to look at, so the
    // thread can sleep until a TCP listener or the inbox wakes it.
    if (sessions_.empty() && udtListeners_.empty()) {
        const int limitMs = idleWaitLimit(idleWaitMs);
        pollInternalConnections(limitMs < 0 ? -1 : std::int64_t{limitMs} * 1000);
    } else {
        // UDT goes first so that bytes it delivers are in the buffer when the TCP poll picks its
        // events, and can reach the player in the same pass. Bytes read from a player afterwards
        // make the next UDT poll report work. UDT handles cannot wake ppoll(), so the rest in
        // between has to be short.
        const Rest rest = pollExternalConnections();
        for (auto& session : sessions_) {
            if (session->state() != ProxySession::kFinished && session->external() != nullptr) {
                session->handleExternalConnection();
            }
        }
        pollInternalConnections(rest == Rest::kNone ? 0 : rest == Rest::kShort ? kSendBlockedRestUs : kRestUs);
        for (auto& session : sessions_) {
            if (session->state() != ProxySession::kFinished && session->internal() != nullptr) {
                session->handleInternalConnection();
            }
        }
    }
    // Sessions go before listeners: destroying a session lowers its listener's count, which the
    // next call reads.
    removeFinishedSessions();
    removeIdleUDTlistenSocket();
}

void ProxyManager::receiveMessages() {
    if (inbox_ == nullptr) {
        return;
    }
    // Drained before the messages are popped, so that a wake raised by a message arriving
    // meanwhile is still there to end the next wait.
    inbox_->drainWake();
    while (Message* message = inbox_->pop()) {
        P2P_LOG("ProxyManager::receiveMessages", "pReceivedMsg->eType:%d", message->eType);
        handleMessage(message);
        delete message;
    }
}

void ProxyManager::handleMessage(Message* message) {
    static constexpr const char* kLabel = "ProxyManager::receiveMessages";
    switch (message->eType) {
    case eP2PMessageResponseExternalConnection: {
        auto* p2p = static_cast<P2PMessage*>(message);
        // The session may have timed out since it asked, and one that already has its UDT side
        // must not get another. In both cases the socket stays with the message, which is deleted
        // after the return.
        const auto it =
            std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s->id() == p2p->iSessionID; });
        if (it == sessions_.end()) {
            P2P_LOG(kLabel, "No matched iSessionID:%d", p2p->iSessionID);
            return;
        }
        ProxySession& session = **it;
        if (session.external() != nullptr || session.state() != ProxySession::kWaitingForExternal) {
            P2P_LOG(kLabel, "Session %d does not wait for a connection (state %d)", session.id(), session.state());
            return;
        }
        if (p2p->iUDTSocket != -1) {
            // The relay never waits on one session: whoever made the socket, a send to a full
            // buffer or a receive from an empty one returns at once, and the pass goes on.
            P2PUdt::setBool(p2p->iUDTSocket, P2PUdt::kSendSync, false);
            P2PUdt::setBool(p2p->iUDTSocket, P2PUdt::kRecvSync, false);
        }
        // The port must stand in front of the player's bytes before the UDT side is attached,
        // because attaching it allows the buffer to be sent. An answer with socket -1 attaches a
        // closed connection: the session turns to draining, finds nothing to deliver and closes
        // the player.
        session.setServicePort(p2p->iServicePort);
        session.prependServicePort(p2p->iServicePort);
        session.setExternalConnection(new ProxyUDTConnection(p2p->iUDTSocket));
        // The session owns the socket now. Clearing the field keeps the message, deleted right
        // after, from still referring to it.
        p2p->iUDTSocket = -1;
        return;
    }
    case eP2PMessageNewUDTListenSocket: {
        auto* p2p = static_cast<P2PMessage*>(message);
        if (p2p->iUDTSocket == -1) {
            return;
        }
        udtListeners_.push_back({p2p->iUDTSocket, nowMs(), 0});
        P2P_LOG(kLabel, "Add new UDTListenSocket, %d, to UDTListenSocketInfoList, total = %zu", p2p->iUDTSocket,
                udtListeners_.size());
        p2p->iUDTSocket = -1;
        return;
    }
    case eAppMessageAddListenSocket: {
        auto* app = static_cast<AppMessage*>(message);
        const std::string id(app->cameraID());
        const int fd = app->iSocket;
        app->iSocket = -1;
        const std::uint16_t port = tcpLocalPort(fd);
        P2P_LOG(kLabel, "acID = %s, eServiceType = %d, TCPListenSocket = %d, Port = %u", id.c_str(), eServiceTypeHTTPS,
                fd, static_cast<unsigned>(port));
        // A camera that already has a listener gets its socket replaced, and the old one is
        // closed. An empty ID never matches, so such a listener is added as a new entry each time.
        const auto it = std::find_if(tcpListeners_.begin(), tcpListeners_.end(),
                                     [&](const TCPListenSocketInfo& l) { return !id.empty() && l.cameraID == id; });
        if (it != tcpListeners_.end()) {
            if (it->socket >= 0) {
                ::close(it->socket);
            }
            it->socket = fd;
            it->port = port;
            // A pause belonged to the old socket; the new one is polled from this pass on.
            it->pausedUntilMs = 0;
            return;
        }
        tcpListeners_.push_back({fd, eServiceTypeHTTPS, port, id, 0});
        if (port != 0) {
            servicePorts_[eServiceTypeHTTPS] = port;
        }
        P2P_LOG(kLabel, "add a TCPListenSocket, TCPListenSocketInfoList total = %zu", tcpListeners_.size());
        return;
    }
    case eAppMessageRemoveListenSocket: {
        auto* app = static_cast<AppMessage*>(message);
        const std::string id(app->cameraID());
        const auto it = std::find_if(tcpListeners_.begin(), tcpListeners_.end(),
                                     [&](const TCPListenSocketInfo& l) { return !id.empty() && l.cameraID == id; });
        // Only the listener goes. Sessions already accepted through it are separate and keep
        // running.
        if (it != tcpListeners_.end()) {
            if (it->socket >= 0) {
                ::close(it->socket);
            }
            tcpListeners_.erase(it);
            P2P_LOG(kLabel, "remove a TCPListenSocket, acID = %s, TCPListenSocketInfoList total = %zu", id.c_str(),
                    tcpListeners_.size());
        }
        return;
    }
    default:
        P2P_ERROR(kLabel, "Invalid message type");
        return;
    }
}

// Sets the marks of every open UDT side without waiting, accepts new peers, and tells the pass how
// long it may rest: not at all when bytes can move now, briefly when bytes wait for UDT's send
// buffer, otherwise the full time.
ProxyManager::Rest ProxyManager::pollExternalConnections() {
    static constexpr const char* kLabel = "ProxyManager::selectExternalConnections";
    std::vector<int> sockets;
    for (const UDTListenSocketInfo& listener : udtListeners_) {
        if (listener.socket != -1) {
            sockets.push_back(listener.socket);
        }
    }
    for (auto& session : sessions_) {
        ProxyConnection* external = session->external();
        if (external != nullptr && !external->isClosed()) {
            external->setReadable(false);
            external->setWritable(false);
            sockets.push_back(udtSocketOf(external));
        }
    }
    if (sockets.empty()) {
        return Rest::kFull;
    }
    std::vector<int> readable;
    std::vector<int> writable;
    if (P2PUdt::pollNow(sockets, readable, writable) < 0) {
        const int code = P2PUdt::lastErrorCode();
        P2P_ERROR(kLabel, "external select error:%s, error code=%d", P2PUdt::lastErrorMessage(), code);
        // No marks were set, so nothing is moved on the UDT side in this pass. Sockets that UDT
        // reports as closed or unknown are closed here and thereby left out of the next poll.
        for (auto& session : sessions_) {
            ProxyConnection* external = session->external();
            if (external != nullptr && !external->isClosed()) {
                const int state = P2PUdt::state(udtSocketOf(external));
                if (state == P2PUdt::kStateNonexist || state == P2PUdt::kStateClosed) {
                    external->close();
                    session->updateState();
                }
            }
        }
        return Rest::kFull;
    }
    auto contains = [](const std::vector<int>& set, int s) {
        return std::find(set.begin(), set.end(), s) != set.end();
    };
    Rest rest = Rest::kFull;
    for (auto& session : sessions_) {
        ProxyConnection* external = session->external();
        if (external != nullptr && !external->isClosed()) {
            const int s = udtSocketOf(external);
            external->setReadable(contains(readable, s));
            external->setWritable(contains(writable, s));
            // Only a session that can move bytes now keeps the pass from resting: one whose
            // buffer towards the player is full waits for the player, whose descriptor wakes
            // the rest. One whose bytes wait for a full UDT send buffer has no descriptor to
            // wake it, so the rest is short: the camera's acknowledgements free that buffer.
            if ((external->isReadable() && session->toPlayer().room() > 0) ||
                (external->isWritable() && session->toCamera().length > 0)) {
                rest = Rest::kNone;
            } else if (session->toCamera().length > 0 && rest == Rest::kFull) {
                rest = Rest::kShort;
            }
        }
    }
    for (UDTListenSocketInfo& listener : udtListeners_) {
        if (listener.socket != -1 && contains(readable, listener.socket)) {
            acceptExternalConnections(listener);
            rest = Rest::kNone;
        }
    }
    return rest;
}

// Waits on the inbox, the TCP listeners and the players together, then accepts and sets marks. A
// negative timeout waits without limit, 0 only looks.
void ProxyManager::pollInternalConnections(std::int64_t timeoutUs) {
    static constexpr const char* kLabel = "ProxyManager::selectInternalConnections";
    std::vector<pollfd> fds;
    std::vector<TCPListenSocketInfo*> listeners;
    std::vector<ProxyConnection*> connections;
    const std::uint64_t now = nowMs();
    if (inbox_ != nullptr && inbox_->wakeDescriptor() >= 0) {
        fds.push_back({inbox_->wakeDescriptor(), POLLIN, 0});
    }
    for (TCPListenSocketInfo& listener : tcpListeners_) {
        // A listener in its pause is left out, since its waiting players would end every wait at
        // once. One with socket -1, after a failed rebind, is skipped as well.
        if (listener.socket >= 0 && listener.pausedUntilMs <= now) {
            fds.push_back({listener.socket, POLLIN, 0});
            listeners.push_back(&listener);
        }
    }
    const std::size_t firstConnection = fds.size();
    for (auto& session : sessions_) {
        ProxyConnection* internal = session->internal();
        if (internal == nullptr || internal->isClosed()) {
            continue;
        }
        // Cleared first, so that a timeout, an interrupted wait or a skipped session leaves no
        // mark from an earlier pass.
        internal->setReadable(false);
        internal->setWritable(false);
        if (session->state() == ProxySession::kWaitingForExternal) {
            continue;  // its further bytes stay unread until the camera is connected
        }
        // A player whose bytes have no room (the camera's side is blocked) is not asked for
        // more: its waiting bytes would end every wait at once, and the relay would spin while
        // the blocked session waits for UDT to drain.
        const short events = static_cast<short>((session->toCamera().room() > 0 ? POLLIN : 0) |
                                                (session->toPlayer().length > 0 ? POLLOUT : 0));
        fds.push_back({tcpSocketOf(internal), events, 0});
        connections.push_back(internal);
    }
    timespec timeout{};
    // Splits microseconds for ppoll(), which can rest for less than the millisecond steps of
    // poll(): 1,500,000 becomes 1 s and 500,000,000 ns.
    timeout.tv_sec = static_cast<time_t>(timeoutUs / 1'000'000);
    timeout.tv_nsec = static_cast<long>(timeoutUs % 1'000'000) * 1000;
    const int ready = ::ppoll(fds.data(), fds.size(), timeoutUs < 0 ? nullptr : &timeout, nullptr);
    if (ready < 0) {
        if (errno != EINTR) {
            P2P_ERROR(kLabel, "internal select error:%d", errno);
        }
        return;
    }
    if (ready == 0) {
        return;
    }
    // The array holds the wake descriptor if there is one, then the listeners, then the players.
    // With a wake descriptor and two listeners firstConnection is 3 and firstListener is 1;
    // without it they are 2 and 0. A new kind of entry must keep this order.
    const std::size_t firstListener = firstConnection - listeners.size();
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        if ((fds[firstListener + i].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            acceptInternalConnections(*listeners[i]);
        }
    }
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const short revents = fds[firstConnection + i].revents;
        // A hang-up or error counts as readable, so that the next read returns the end or the
        // error and closes the connection.
        connections[i]->setReadable((revents & (POLLIN | POLLERR | POLLHUP)) != 0);
        connections[i]->setWritable((revents & POLLOUT) != 0);
    }
}

// Accepts a limited number of players and makes a session for each. What is left in the backlog is
// reported again by the next poll. New sessions are not in the current poll's array, so their
// marks stay false until the next pass.
int ProxyManager::acceptInternalConnections(TCPListenSocketInfo& listener) {
    static constexpr const char* kLabel = "ProxyManager::acceptInternalConnections";
    for (int i = 0; i < kAcceptsPerPass; ++i) {
        const int fd = ::accept4(listener.socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            switch (error) {
            // These mean an empty backlog, an interruption or one connection that failed. The
            // listener itself still works and is simply polled again.
            case EAGAIN:
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
                return i == 0 ? -1 : 0;
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                // The player stays in the backlog; accepting resumes when descriptors may be free.
                P2P_ERROR(kLabel, "New TCP client accept error %d, accepting pauses", error);
                listener.pausedUntilMs = nowMs() + kAcceptPauseMs;
                return -1;
            default:
                P2P_ERROR(kLabel, "New TCP client accept error %d", error);
                // Any other error is taken as a broken listener, which is replaced by a new one on
                // the same port so that players can keep using the address they know.
                renewListenSocket(listener);
                return -1;
            }
        }
        P2P_LOG(kLabel, "Someone Connected");
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        auto session = std::make_unique<ProxySession>(this, listener.serviceType, new ProxyTCPConnection(fd), nullptr);
        ProxySession* raw = session.get();
        // On failure the session has been destroyed with its socket and `raw` is dangling, so the
        // function must leave here.
        if (addToSessionList(std::move(session)) != 0) {
            return -1;
        }
        // An HTTPS listener belongs to one camera, so the ID is known without reading the stream.
        // This has to follow addToSessionList(), which assigns the session ID that the request for
        // the UDT side carries.
        if (listener.serviceType == eServiceTypeHTTPS) {
            raw->setCameraID(listener.cameraID);
        }
    }
    return 0;
}

int ProxyManager::acceptExternalConnections(UDTListenSocketInfo& listener) {
    static constexpr const char* kLabel = "ProxyManager::acceptExternalConnections";
    const int s = acceptUDTSocket(listener.socket);
    if (s == -1) {
        P2P_ERROR(kLabel, "UDT accept error");
        return -1;
    }
    P2P_LOG(kLabel, "Someone Connected");
    listener.lastUseMs = nowMs();
    // Checked after the accept, so that a refused peer is taken off the listener's queue and
    // closed instead of being reported as waiting in every pass. The limit counts all sessions of
    // the manager, not only this listener's.
    if (sessions_.size() >= kCameraRoleMaxSessions) {
        P2P_ERROR(kLabel, "session list is full");
        P2PUdt::close(s);
        return -1;
    }
    auto session =
        std::make_unique<ProxySession>(this, eServiceTypeNone, nullptr, new ProxyUDTConnection(s), &listener);
    return addToSessionList(std::move(session));
}

int ProxyManager::addToSessionList(std::unique_ptr<ProxySession> session) {
    // IDs come from a 32-bit counter that skips those in use, so a late answer for a session
    // that ended cannot reach a newer one for a long while (2^31 sessions later).
    constexpr std::uint32_t kMaxID = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    // One more try than there are IDs in use: that many different candidates must include a free
    // one. With 1 and 2 in use and the counter at 1, the third try takes 3. After 2147483647 the
    // counter goes back to 1.
    for (std::size_t tries = 0; tries <= sessionIDs_.size(); ++tries) {
        const auto candidate = static_cast<std::int32_t>(nextSessionID_);
        nextSessionID_ = nextSessionID_ >= kMaxID ? 1 : nextSessionID_ + 1;
        if (sessionIDs_.count(candidate) == 0) {
            session->setID(candidate);
            sessionIDs_.insert(candidate);
            sessions_.push_back(std::move(session));
            P2P_LOG("ProxyManager::addToSessionList", "add a session %d, total number of sessions =%zu", candidate,
                    sessions_.size());
            return 0;
        }
    }
    P2P_ERROR("ProxyManager::addToSessionList", "no free session ID");
    return -1;
}

void ProxyManager::renewListenSocket(TCPListenSocketInfo& listener) {
    // The old socket must be closed first, or the port would still be taken by this process. If
    // the rebind fails the entry stays with socket -1 and is no longer polled.
    if (listener.socket >= 0) {
        ::close(listener.socket);
    }
    listener.socket = createTCPListenSocket(listener.port);
    P2P_LOG("ProxyManager::renewListenSocket", "TCPListenSocket=%d Rebinding ServicePort= %u%s", listener.socket,
            static_cast<unsigned>(listener.port),
            listener.socket >= 0 ? " port OK!" : " port error, address already use!");
}

void ProxyManager::removeSession(std::list<std::unique_ptr<ProxySession>>::iterator it) {
    // Copied before the erase, which destroys the session and with it its connections; the log
    // line still needs the ID.
    const std::int32_t id = (*it)->id();
    sessionIDs_.erase(id);
    sessions_.erase(it);
    P2P_LOG("ProxyManager::run", "remove a session %d, total number of sessions =%zu", id, sessions_.size());
}

void ProxyManager::removeFinishedSessions() {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        // Taken before a possible removal, which invalidates only the iterator of the erased
        // session.
        const auto next = std::next(it);
        if ((*it)->state() == ProxySession::kFinished || (*it)->isTimeout()) {
            removeSession(it);
        }
        it = next;
    }
}

void ProxyManager::removeIdleUDTlistenSocket() {
    std::int32_t removed = 0;
    const std::uint64_t now = nowMs();
    for (auto it = udtListeners_.begin(); it != udtListeners_.end();) {
        // A listener in use has its time refreshed in every pass, so the idle period starts when
        // its last session has gone. Only listeners without sessions are erased, so no session is
        // left with a pointer to one.
        if (it->sessions > 0) {
            it->lastUseMs = now;
        } else if (now - it->lastUseMs > kUDTListenerIdleMs) {
            P2PUdt::close(it->socket);
            it = udtListeners_.erase(it);
            ++removed;
            P2P_LOG("ProxyManager::removeIdleUDTlistenSocket",
                    "remove a UDTListenSocket, UDTListenSocketInfoList total = %zu", udtListeners_.size());
            continue;
        }
        ++it;
    }
    // One message reports all the listeners closed in this pass, with their number.
    if (removed > 0 && outbox_ != nullptr) {
        outbox_->push(new ManagerMessage(eManagerMessageIdleUDTListenersClosed, removed));
    }
}

// Queues the request and returns; the answer comes back through the inbox and is matched by
// session ID. Without an outbox nobody is asked, and the session waits until its setup limit
// removes it.
void ProxyManager::requestForExternalConnection(ProxySession* session) {
    const std::string id(session->cameraID());
    P2P_LOG("ProxyManager::requestForExternalConnection", "Request for external connection, DeviceID =%s", id.c_str());
    if (outbox_ != nullptr) {
        outbox_->push(
            new ManagerMessage(eManagerMessageRequestExternalConnection, session->id(), session->serviceType(), id));
    }
}

// Sessions must go first: their destructors lower the count in the UDT listener entries, which
// therefore have to exist still. Afterwards all three lists are empty, so a second call, such as
// the destructor's after run(), finds nothing to do.
void ProxyManager::clear() {
    while (!sessions_.empty()) {
        removeSession(sessions_.begin());
    }
    while (!udtListeners_.empty()) {
        if (udtListeners_.front().socket != -1) {
            P2PUdt::close(udtListeners_.front().socket);
        }
        udtListeners_.pop_front();
        P2P_LOG("ProxyManager::clear", "remove a UDTListenSocket, UDTListenSocketInfoList total = %zu",
                udtListeners_.size());
    }
    while (!tcpListeners_.empty()) {
        if (tcpListeners_.front().socket >= 0) {
            ::close(tcpListeners_.front().socket);
        }
        tcpListeners_.pop_front();
        P2P_LOG("ProxyManager::clear", "remove a TCPListenSocket, TCPListenSocketInfoList total = %zu",
                tcpListeners_.size());
    }
}
