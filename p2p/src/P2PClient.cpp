/*
 * Asks a list of servers which public address and port they see for one local UDP socket, derives
 * from the answers the step between successive public ports, and runs the viewer's worker loop
 * over its peers. A pass of the loop polls the sockets and marks them readable or writable, then
 * lets port prediction, the inbox, the peers and the protocol handlers act on those marks. The
 * prediction socket is replaced every kPredictionRenewalMs, and its local port tells which reports
 * belong together. Other threads reach the loop through the inbox queue and stop(), and both end
 * its wait through the wake-up descriptor.
 */
#include "P2PClient.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "MonotonicClock.h"
#include "P2PProtocol.h"
#include "P2PProtocolHandler.h"
#include "P2PProtocolLog.h"
#include "P2PUsageLog.h"
#include "ProxyLog.h"

namespace {

std::uint16_t absoluteDifference(std::uint16_t a, std::uint16_t b) {
    return static_cast<std::uint16_t>(std::abs(int{a} - int{b}));
}

// Equal local ports mean that both reports came through the same prediction socket. Port 0 marks a
// server that has not answered, or a failed local lookup, and matches nothing.
bool shareCycle(const PortReport& a, const PortReport& b) { return a.localPort != 0 && a.localPort == b.localPort; }

std::uint64_t nowMs() { return QNTR::MonotonicClock::nowMs(); }

}  // namespace

// Gives the distance between neighbouring public ports, or nothing when no two reports share a
// cycle. With three or more reports only the first three count.
std::optional<PortStepResult> computePortStep(std::span<const PortReport> reports) {
    if (reports.size() < 2) {
        return std::nullopt;
    }
    PortStepResult result;
    if (reports.size() == 2) {
        if (!shareCycle(reports[0], reports[1])) {
            return std::nullopt;
        }
        result.step = absoluteDifference(reports[0].publicPort, reports[1].publicPort);
        return result;
    }
    const PortReport& r0 = reports[0];
    const PortReport& r1 = reports[1];
    const PortReport& r2 = reports[2];
    if (shareCycle(r0, r1) && shareCycle(r1, r2)) {
        std::array<std::uint16_t, 3> ports{r0.publicPort, r1.publicPort, r2.publicPort};
        // The public ports need not rise in server order. Reports of 40000, 40006 and 40002 sort
        // to gaps of 2 and 4, and the step becomes their mean, 3.
        std::sort(ports.begin(), ports.end());
        result.first = static_cast<std::uint16_t>(ports[1] - ports[0]);
        result.second = static_cast<std::uint16_t>(ports[2] - ports[1]);
        result.step = static_cast<std::uint16_t>((int{result.first} + int{result.second}) / 2);
        result.threeInOneCycle = true;
    } else if (shareCycle(r0, r1)) {
        result.step = absoluteDifference(r0.publicPort, r1.publicPort);
    } else if (shareCycle(r1, r2)) {
        result.step = absoluteDifference(r1.publicPort, r2.publicPort);
    } else if (shareCycle(r0, r2)) {
        // Requests leave in server order, so the missing middle report lies between these two and
        // their distance spans two steps: 40000 and 40006 give 3.
        result.step = static_cast<std::uint16_t>(absoluteDifference(r0.publicPort, r2.publicPort) / 2);
    } else {
        return std::nullopt;
    }
    return result;
}

// Makes network bytes fit for one log line. The three bytes a, quote and zero become 3 bytes:
// "a\"\x00"; the count in front is the full length even when the text is cut.
std::string quoteDatagram(std::span<const char> bytes) {
    std::string out = std::to_string(bytes.size()) + " bytes: \"";
    const std::size_t shown = std::min<std::size_t>(bytes.size(), 127);
    for (std::size_t i = 0; i < shown; ++i) {
        // Unsigned, so that a byte such as 0x80 prints as two hex digits. As a negative char it
        // would be widened to ffffff80 and overrun the four characters that fit in `hex`.
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    out += '"';
    if (shown < bytes.size()) {
        out += "...";
    }
    return out;
}

// ---- P2PClient ---------------------------------------------------------------------------------

P2PClient::P2PClient(MessageQueue* inbox, MessageQueue* outbox) : inbox_(inbox), outbox_(outbox) {}

P2PClient::~P2PClient() = default;

// A null list or a count below zero leaves no servers, and a count above kMaxServers is cut to it.
// The three zeros mean that the server has reported nothing yet.
void P2PClient::loadServerList(const t_P2PServerList* list) {
    serverCount_ = 0;
    if (list == nullptr) {
        return;
    }
    const auto count = static_cast<std::size_t>(std::clamp<std::int32_t>(list->count, 0, kMaxServers));
    for (std::size_t i = 0; i < count; ++i) {
        servers_[i] = ServerEntry{list->servers[i].ip, list->servers[i].port, 0, 0, 0};
    }
    serverCount_ = count;
}

void P2PClient::stop() {
    // The flag is set before the wake-up, so a loop roused from its poll already sees it and
    // doesn't wait again.
    stopped_.store(true);
    if (inbox_ != nullptr) {
        inbox_->wake();
    }
}

// Takes ownership in every case. Without an outbox the message is deleted here, which also closes
// a UDT socket it carries.
void P2PClient::postMessage(Message* message) {
    if (message == nullptr) {
        return;
    }
    if (outbox_ == nullptr) {
        delete message;
        return;
    }
    outbox_->push(message);
}

std::uint64_t P2PClient::firstPublicIP() const {
    for (std::size_t i = 0; i < serverCount_; ++i) {
        if (servers_[i].publicIP != 0) {
            return servers_[i].publicIP;
        }
    }
    return 0;
}

// Empties the inbox without acting on it; deleting a message closes any socket it still owns.
void P2PClient::receiveMessages() {
    if (inbox_ == nullptr) {
        return;
    }
    while (Message* message = inbox_->pop()) {
        P2P_LOG("P2PClient::receiveMessages", "pReceivedMsg->eType: %d", message->eType);
        delete message;
    }
}

int P2PClient::predictionSocket() const { return prediction_ ? prediction_->getSocket() : -1; }

// Zero means there is something to do now: no request sent yet, one waiting to go out, or the
// interval used up.
std::uint64_t P2PClient::msUntilRenewal() const {
    if (!lastSendMs_ || sendPending_) {
        return 0;
    }
    const std::uint64_t elapsed = nowMs() - *lastSendMs_;
    return elapsed >= kPredictionRenewalMs ? 0 : kPredictionRenewalMs - elapsed;
}

void P2PClient::portPredict() {
    for (RefusedDatagramLog* log : {&unknownSenderLog_, &unreadableLog_, &wrongKindLog_}) {
        log->tick();
    }
    // Receiving comes before renewing because renewal discards the socket, and a reply still
    // waiting on it would be lost. A socket made by the renewal sends in a later pass, once it has
    // been polled as writable.
    receivePrediction();
    sendPrediction();
    renewPrediction();
}

void P2PClient::receivePrediction() {
    if (!prediction_ || !prediction_->isReadable()) {
        return;
    }
    prediction_->setReadable(false);
    // One datagram per readable mark; the next waits for the next pass.
    std::array<char, kP2PDatagramBufferSize> buffer{};
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    const int received = prediction_->recvFrom(buffer.data(), static_cast<int>(buffer.size()), &address, &port);
    if (received <= 0) {
        return;
    }
    const auto bytes = std::span<const char>(buffer.data(), static_cast<std::size_t>(received));
    auto fromServer = [&](const ServerEntry& entry) {
        return static_cast<std::uint32_t>(entry.serverIP) == address && entry.serverPort == port;
    };
    // Only the first serverCount_ entries are searched, as those behind them may be left from an
    // earlier, longer list. Address and port must both match.
    if (std::none_of(servers_.begin(), servers_.begin() + static_cast<std::ptrdiff_t>(serverCount_), fromServer)) {
        if (unknownSenderLog_.admit()) {
            P2P_LOG("P2PClient::portPredict", "datagram from an unknown sender dropped, %s",
                    quoteDatagram(bytes).c_str());
        }
        return;
    }
    // A server's address can be forged: what opening and parsing say about a bad datagram is
    // written only with the datagram's own line.
    P2PLogHold held;
    // Opened in a copy one byte longer than the datagram, so that the terminating zero always fits.
    std::array<char, kP2PDatagramBufferSize + 1> frame{};
    std::copy(bytes.begin(), bytes.end(), frame.begin());
    // Opens the frame in place; a negative result means it could not be read, otherwise it is the
    // length of the plain text after the length word.
    const int plain = openFrame(std::span<char>(frame.data(), frame.size()), bytes.size(), "P2PClient::portPredict");
    if (plain < 0) {
        if (unreadableLog_.admit()) {
            held.release();
            P2P_LOG("P2PClient::portPredict", "unreadable datagram dropped, %s", quoteDatagram(bytes).c_str());
        }
        return;
    }
    auto info = parseRequestJSONStringToTag(
        std::span<const char>(frame.data(), kP2PLengthWordSize + static_cast<std::size_t>(plain) + 1));
    // The kind has to be checked before the static_cast below, which does no check of its own.
    if (!info || info->kind != eP2PRequestPortPredict) {
        if (wrongKindLog_.admit()) {
            held.release();
            P2P_LOG("P2PClient::portPredict", "datagram that is no port-predict reply dropped, %s",
                    quoteDatagram(bytes).c_str());
        }
        return;
    }
    const auto& report = static_cast<const P2PProtocolInfoPortPredict&>(*info);
    // Stored beside the public port so that computePortStep() can tell reports of this socket from
    // those of an earlier one. A zero is stored too and keeps the report out of the step.
    const std::uint16_t localPort = tcpLocalPort(prediction_->getSocket());
    if (localPort == 0) {
        P2P_LOG("P2PClient::portPredict", "getsockname fail");
    }
    // Goes on after a match, so a server listed twice has both entries updated.
    for (std::size_t i = 0; i < serverCount_; ++i) {
        if (fromServer(servers_[i])) {
            servers_[i].publicIP = report.publicIP;
            servers_[i].publicPort = report.publicPort;
            servers_[i].localPort = localPort;
        }
    }
    computePortStep();
}

void P2PClient::sendPrediction() {
    if (!sendPending_ || !prediction_ || !prediction_->isWritable()) {
        return;
    }
    // The cycle counts from before its first request leaves: a server may answer, and the clock
    // move on, before the last request is out.
    const std::uint64_t sentAt = nowMs();
    std::array<char, kP2PDatagramBufferSize> buffer{};
    const int composed = composeRequestJSON(eP2PRequestPortPredict, buffer, P2PRequestContext{});
    const int sealed = composed < 0 ? -1 : sealFrame(std::span<char>(buffer.data(), 1020));
    if (sealed > 0) {
        // One socket asks every server in list order; the step calculation relies on both.
        for (std::size_t i = 0; i < serverCount_; ++i) {
            prediction_->sendTo(buffer.data(), sealed, static_cast<std::uint32_t>(servers_[i].serverIP),
                                servers_[i].serverPort);
        }
    } else {
        P2P_LOG("P2PClient::portPredict", "port predict request not sealed");
    }
    // Cleared even when sealing failed, so the next attempt waits for the renewal instead of
    // repeating on each pass.
    sendPending_ = false;
    lastSendMs_ = sentAt;
}

void P2PClient::renewPrediction() {
    // A request still waiting for a writable socket must leave before that socket can be replaced.
    // Without servers no socket is opened.
    if (sendPending_ || serverCount_ == 0 || (lastSendMs_ && nowMs() - *lastSendMs_ < kPredictionRenewalMs)) {
        return;
    }
    prediction_.reset();
    // The counts belong to the socket that refused the datagrams.
    for (RefusedDatagramLog* log : {&unknownSenderLog_, &unreadableLog_, &wrongKindLog_}) {
        log->flush();
    }
    const int socket = createUDPSocket(0, 0, 0);
    // On failure the send time stays as it was, so the next pass tries again.
    if (socket < 0) {
        P2P_LOG("P2PClient::portPredict", "create udp socket fail");
        return;
    }
    prediction_ = std::make_unique<ProxyUDPConnection>(socket);
    sendPending_ = true;
}

void P2PClient::computePortStep() {
    std::array<PortReport, 3> reports{};
    const std::size_t used = std::min<std::size_t>(serverCount_, reports.size());
    for (std::size_t i = 0; i < used; ++i) {
        reports[i] = PortReport{servers_[i].publicPort, servers_[i].localPort};
    }
    // The leading :: is needed because the member of the same name hides the free function. No
    // result leaves the previous step in force.
    const auto result = ::computePortStep(std::span<const PortReport>(reports.data(), used));
    if (!result) {
        return;
    }
    const std::uint16_t previous = portStep_;
    portStep_ = result->step;
    // Three reports with unequal gaps, such as 2 and 4, are recorded every time. Otherwise a
    // record is written only for the first step found or a changed one.
    if (result->threeInOneCycle && result->first != result->second) {
        p2pUsageRecord(1, "P2PProxy", "Port Predict",
                       "\"proxyType\":\"%s\",\"firstPortStep\":%hu,\"secondPortStep\":%hu,\"portStep\":%hu", getRole(),
                       result->first, result->second, result->step);
        firstRecord_ = false;
    } else if (firstRecord_ || result->step != previous) {
        p2pUsageRecord(1, "P2PProxy", "Port Predict", "\"proxyType\":\"%s\",\"portStep\":%hu", getRole(), result->step);
        firstRecord_ = false;
    }
}

// ---- P2PViewerClient ---------------------------------------------------------------------------

P2PViewerClient::P2PViewerClient(MessageQueue* inbox, MessageQueue* outbox, const t_P2PServerList* servers)
    : P2PClient(inbox, outbox) {
    loadServerList(servers);
}

// Peers keep a pointer to this client, so they are dropped while it is still whole. Doing so again
// after run() finds empty lists and is harmless.
P2PViewerClient::~P2PViewerClient() { clear(); }

int P2PViewerClient::run() {
    if (isStopped()) {
        P2P_LOG("P2PViewerClient::run", "It's stopped. Do not run it again.");
        return -1;
    }
    while (!isStopped()) {
        runOnce();
    }
    clear();
    P2P_LOG("P2PViewerClient::run", "Stopped");
    return 0;
}

void P2PViewerClient::runOnce() {
    selectConnections();
    portPredict();
    receiveMessages();
    updatePeers();
    updateProtocolHandlersInList();
}

void P2PViewerClient::updatePeers() {
    // erase() returns the next element, so the iterator advances by hand only when a peer stays. A
    // peer marked for removal is still updated until its state allows it to go.
    for (auto it = peers_.begin(); it != peers_.end();) {
        if ((*it)->canBeRemoved()) {
            P2P_LOG("P2PViewerClient::run", "remove a peer info, ID = %s", std::string((*it)->cameraID()).c_str());
            it = peers_.erase(it);
        } else {
            (*it)->update();
            ++it;
        }
    }
}

bool P2PViewerClient::hasPendingWork() const {
    if (!protocolHandlerList().empty()) {
        return true;
    }
    return std::any_of(peers_.begin(), peers_.end(),
                       [](const auto& peer) { return peer->getServiceInfo().hasPendingWork(); });
}

// Fills the poll set in a fixed order: the prediction socket, then the handlers' sockets, then the
// wake-up descriptor. The code after poll() finds its results by those positions.
void P2PViewerClient::selectConnections() {
    ProxyUDPConnection* prediction = predictionConnection();
    std::vector<pollfd> fds;
    if (prediction != nullptr) {
        // Marks are cleared before the wait so that one from an earlier pass doesn't survive a
        // timeout.
        prediction->setReadable(false);
        prediction->setWritable(false);
        if (!prediction->isClosed()) {
            // Writability is asked for only while a request waits. A UDP socket is nearly always
            // writable and would otherwise end each poll at once.
            fds.push_back({prediction->getSocket(), static_cast<short>(POLLIN | (sendPending() ? POLLOUT : 0)), 0});
        }
    }
    std::vector<ProxyConnection*> handlerConnections;
    for (const auto& handler : protocolHandlerList()) {
        auto* connection = dynamic_cast<ProxyUDPConnection*>(handler->getConnection());
        if (connection == nullptr || connection->isClosed()) {
            continue;
        }
        connection->setReadable(false);
        connection->setWritable(false);
        const int state = handler->getState();
        // A sending handler waits for room and a receiving one for data; in other states its
        // socket is not polled, though its marks are cleared.
        if (state == P2PProtocolHandler::kSending || state == P2PProtocolHandler::kReceiving) {
            fds.push_back({connection->getSocket(),
                           static_cast<short>(state == P2PProtocolHandler::kSending ? POLLOUT : POLLIN), 0});
            handlerConnections.push_back(connection);
        }
    }
    const std::size_t wakeIndex = fds.size();
    const int wake = inbox_ != nullptr ? inbox_->wakeDescriptor() : -1;
    if (wake >= 0) {
        fds.push_back({wake, POLLIN, 0});
    }
    int timeoutMs = 1;
    // The long wait needs a wake-up descriptor and nothing in progress; otherwise the loop turns
    // every millisecond. With 20000 ms left until renewal it sleeps up to 20 seconds, and without
    // servers up to 60.
    if (!hasPendingWork() && !sendPending() && wake >= 0 && !isStopped()) {
        const std::uint64_t untilRenewal = servers().empty() ? 60'000 : msUntilRenewal();
        // At least 1 ms: a prediction socket that cannot be made is retried without spinning.
        timeoutMs = static_cast<int>(std::clamp<std::uint64_t>(untilRenewal, 1, 60'000));
    }
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    if (ready <= 0) {
        return;
    }
    std::size_t index = 0;
    // This must be the same condition as the one that added the prediction socket, or each index
    // after it is off by one.
    if (prediction != nullptr && !prediction->isClosed()) {
        // Errors and hang-ups count as readable so that the next receive call picks them up.
        prediction->setReadable((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0);
        prediction->setWritable((fds[0].revents & POLLOUT) != 0);
        index = 1;
    }
    for (ProxyConnection* connection : handlerConnections) {
        connection->setReadable((fds[index].revents & (POLLIN | POLLERR | POLLHUP)) != 0);
        connection->setWritable((fds[index].revents & (POLLOUT | POLLERR)) != 0);
        ++index;
    }
    if (wake >= 0 && (fds[wakeIndex].revents & POLLIN) != 0) {
        // Drained before receiveMessages() empties the queue, so a push arriving in between raises
        // the descriptor again.
        inbox_->drainWake();
    }
}

void P2PViewerClient::receiveMessages() {
    if (inbox_ == nullptr) {
        return;
    }
    while (Message* message = inbox_->pop()) {
        // Deletes the message at the end of each turn, on the `continue` paths as well.
        const std::unique_ptr<Message> owned(message);
        P2P_LOG("P2PViewerClient::receiveMessages", "pReceivedMsg->eType: %d", message->eType);
        if (message->eType == eAppMessageAddCamera) {
            if (auto* app = dynamic_cast<AppMessage*>(message)) {
                addPeer(app->cameraInfo);
                continue;
            }
        } else if (message->eType == eAppMessageRemoveCamera) {
            if (auto* app = dynamic_cast<AppMessage*>(message)) {
                removePeer(app->cameraID());
                continue;
            }
        } else if (message->eType == eManagerMessageRequestExternalConnection) {
            if (auto* request = dynamic_cast<ManagerMessage*>(message)) {
                if (PeerInfo* peer = findPeer(request->cameraID())) {
                    peer->getServiceInfo().addRequest(request->iSessionID, request->eServiceType);
                } else {
                    // An unknown camera still gets an answer, with -1 for the connection, so the
                    // session that asked isn't left waiting.
                    postMessage(new P2PMessage(eP2PMessageResponseExternalConnection, request->iSessionID, 0, -1));
                }
                continue;
            }
        }
        P2P_LOG("P2PViewerClient::receiveMessages", "Invalid message type");
    }
}

PeerInfo* P2PViewerClient::findPeer(std::string_view cameraID) {
    // The whole ID: two cameras whose IDs share their first characters are two peers.
    for (const auto& peer : peers_) {
        if (peer->cameraID() == cameraID) {
            return peer.get();
        }
    }
    return nullptr;
}

void P2PViewerClient::addPeer(const t_P2PCameraInfo& record) {
    P2P_LOG("P2PViewerClient::addPeer", "ID = %s", record.cameraID);
    // Adding a known ID refreshes the record of the existing peer instead of making a second one.
    if (PeerInfo* peer = findPeer(record.cameraID)) {
        peer->setCameraInfo(record);
        return;
    }
    peers_.push_back(std::make_unique<PeerInfo>(this, record));
}

void P2PViewerClient::removePeer(std::string_view cameraID) {
    P2P_LOG("P2PViewerClient::removePeer", "ID = %s", std::string(cameraID).c_str());
    if (PeerInfo* peer = findPeer(cameraID)) {
        // Only marks the peer; updatePeers() erases it once its state permits. An unknown ID is
        // ignored.
        peer->markForRemoval();
    }
}

void P2PViewerClient::clear() {
    while (!peers_.empty()) {
        P2P_LOG("P2PViewerClient::clear", "remove a peer info, ID = %s",
                std::string(peers_.front()->cameraID()).c_str());
        peers_.pop_front();
    }
    clearProtocolHandlerList();
}

// ---- PeerInfo ----------------------------------------------------------------------------------

PeerInfo::PeerInfo(P2PClient* client, const t_P2PCameraInfo& record)
    : client_(client), serviceInfo_(std::make_unique<ServiceInfo>(this)) {
    // Writes ports into serviceInfo_, which therefore has to be built in the initialiser list.
    setCameraInfo(record);
}

PeerInfo::~PeerInfo() = default;

void PeerInfo::setCameraInfo(const t_P2PCameraInfo& record) {
    record_ = record;
    // The record comes from outside and may lack a terminator; an ID that fills the whole field
    // loses its last byte.
    record_.cameraID[sizeof(record_.cameraID) - 1] = '\0';
    serviceInfo_->setServicePort(eServiceTypeHTTP, record_.lanHTTPPort);
    serviceInfo_->setServicePort(eServiceTypeRTSP, record_.lanRTSPPort);
    serviceInfo_->setServicePort(eServiceTypeHTTPS, record_.lanHTTPSPort);
}

bool PeerInfo::canBeRemoved() const {
    const int state = serviceInfo_->getState();
    // In any other state the peer stays and keeps being updated, so a connection attempt under way
    // isn't cut off by its removal.
    return removeMark_ && (state == ServiceInfo::kIdle || state == ServiceInfo::kConnected);
}
