// One request/reply exchange with a P2P server over UDP ("P2P invite" in the viewer role),
// advanced once per pass of the client loop, and the list of live exchanges.
//
// Threads: handlers and their list belong to the thread that runs the client loop; the list is
// one per thread, so two clients on two threads never share one.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>

#include "P2PProtocol.h"
#include "ProxyConnection.h"
#include "RefusedDatagramLog.h"

class P2PProtocolHandler;

class P2PProtocolHandlerDelegate {
public:
    virtual ~P2PProtocolHandlerDelegate() = default;
    // What the request of the handler carries.
    virtual P2PRequestContext requestContext() const = 0;
    // Told exactly once per handler: the parsed reply, or null on failure or time-out.
    virtual void protocolHandlerDidFinish(P2PProtocolHandler* handler, const P2PProtocolInfo* reply) = 0;
};

class P2PProtocolHandler {
public:
    enum State : int { kSending = 0, kReceiving = 1, kDone = 2, kFailed = 3, kTimedOut = 4 };
    static constexpr std::uint64_t kTimeoutMs = 4'000;
    static constexpr int kInviteCopies = 3;

    P2PProtocolHandler(P2PProtocolHandlerDelegate* delegate, std::unique_ptr<ProxyConnection> connection,
                       int requestType);
    ~P2PProtocolHandler();
    P2PProtocolHandler(const P2PProtocolHandler&) = delete;
    P2PProtocolHandler& operator=(const P2PProtocolHandler&) = delete;

    void update();

    int getState() const { return state_; }
    int getRequestType() const { return requestType_; }
    ProxyConnection* getConnection() const { return connection_.get(); }
    const P2PProtocolInfo* getReply() const { return reply_.get(); }
    // The delegate goes before the handler: it is told nothing more.
    void detachDelegate() { delegate_ = nullptr; }

private:
    void handleStateSending();
    void handleStateReceiving();
    void fail();
    void finish(int state);

    std::uint64_t startMs_;
    int requestType_;
    int state_ = kSending;
    P2PProtocolHandlerDelegate* delegate_;
    std::unique_ptr<ProxyConnection> connection_;
    // One byte more than a datagram, so that an opened frame's terminating zero always fits.
    std::array<char, kP2PDatagramBufferSize + 1> buffer_{};
    std::uint32_t offset_ = 0;
    std::uint32_t length_ = 0;
    bool composed_ = false;
    std::unique_ptr<P2PProtocolInfo> reply_;
    // Datagrams that are no reply, logged bounded; the count goes out with the handler.
    RefusedDatagramLog unexpectedLog_{"P2PProtocolHandler::handleStateReceiving", "unexpected datagrams dropped"};
};

using P2PProtocolHandlerList = std::list<std::unique_ptr<P2PProtocolHandler>>;

// This thread's live handlers.
P2PProtocolHandlerList& protocolHandlerList();
void addProtocolHandlerToList(std::unique_ptr<P2PProtocolHandler> handler);
// Removes the handlers that finished (in an earlier pass) and advances the others.
void updateProtocolHandlersInList();
void clearProtocolHandlerList();
