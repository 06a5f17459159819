// The POST half of an HTTP tunnel, in three kinds: one long-lived POST whose body is the stream,
// one POST per message on a new connection, or one POST per message on a kept-open connection.
// None reads the device's replies.
#pragma once

#include "HTTPDialer.h"
#include "ITunnelObject.h"
#include "TunnelGetHttp.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace QNTR::Network::HTTP {

class HTTPTunnelSession;
class Request;

using TunnelMessage = std::shared_ptr<const std::vector<std::uint8_t>>;

// Ownership and threads: owned by its session; runs on the client's Worker thread only (see
// HTTPTunnelSession). It owns its sockets through its dialer; every write's bytes are held by
// the write's completion until the socket is done with them, so nothing the caller gave is used
// after send returned. Messages sent before the connection is ready wait in order and go out as
// soon as it is.
class BasePostHttp {
public:
    explicit BasePostHttp(HTTPTunnelSession& session);
    virtual ~BasePostHttp();

    BasePostHttp(const BasePostHttp&) = delete;
    BasePostHttp& operator=(const BasePostHttp&) = delete;

    virtual int start(Request* composer);
    // Closes the connection for good: no message dials another one afterwards.
    virtual int close();
    virtual int send(TunnelMessage message);
    // The dialer's result (resolution and connection).
    virtual void onConnect(int result);
    virtual void onWrite(std::intptr_t code);
    // How the device answered the POST: kTunnelResultOK while it has said nothing, else the
    // result code of the status it refused the POST with (the codes of the GET half).
    virtual int result() const { return kTunnelResultOK; }

protected:
    void dial();
    // The whole POST with the message as its body, or the tunnel's POST header without one.
    TunnelMessage composePost(const TunnelMessage& body);
    // Writes on the current socket; onWrite follows. False when the write could not start.
    // `message` is the size of the caller's message the bytes carry (0 for a header alone): the
    // session hears when the socket is done with it, whether the write could start or not.
    bool write(TunnelMessage bytes, std::size_t message);
    void report(t_tunnelinfo_status_code code);

    HTTPTunnelSession& session_;
    HTTPDialer dialer_;
    bool closed_ = false;
};

// Post type 0: one POST with "Content-Length: 32767" whose body is every message, written as is.
class TunnelPostHttp final : public BasePostHttp {
public:
    using BasePostHttp::BasePostHttp;
    int start(Request* composer) override;
    int send(TunnelMessage message) override;
    void onConnect(int result) override;
    void onWrite(std::intptr_t code) override;

    int result() const override { return result_.load(); }

private:
    // A healthy device never answers the long-lived POST; one that refuses it replies with a
    // status line and closes. One read watches for that reply.
    void watchReply();
    void onReply(std::intptr_t code, std::size_t count);

    bool open_ = false;
    std::deque<TunnelMessage> waiting_;
    // Shared with the read, which keeps it alive while the socket may still write into it.
    std::shared_ptr<std::array<std::uint8_t, 256>> reply_ = std::make_shared<std::array<std::uint8_t, 256>>();
    std::atomic<int> result_{kTunnelResultOK};
};

// Post type 1: each message as a complete POST on a new connection, one after the other in order.
// A failed message is reported and the next one goes on.
class NormalPostHttp final : public BasePostHttp {
public:
    using BasePostHttp::BasePostHttp;
    int start(Request* composer) override;
    int send(TunnelMessage message) override;
    void onConnect(int result) override;
    void onWrite(std::intptr_t code) override;

private:
    void next();

    std::deque<TunnelMessage> queue_;
};

// Post type 2: each message as a complete POST on one kept-open connection.
class NormalPostKeepalive final : public BasePostHttp {
public:
    using BasePostHttp::BasePostHttp;
    int start(Request* composer) override;
    int send(TunnelMessage message) override;
    void onConnect(int result) override;
    void onWrite(std::intptr_t code) override;

private:
    void post(const TunnelMessage& message);

    bool open_ = false;
    std::deque<TunnelMessage> waiting_;
};

}  // namespace QNTR::Network::HTTP
