// How a protocol describes the HTTP tunnel it wants (GET and POST halves paired by a session
// cookie): its path, content type, POST style and the check of the device's first reply.
#pragma once

#include "ITunnelObject.h"

#include <cstdint>

namespace QNTR::Network::HTTP {

// The POST half's stall time-out when the protocol names none (as the legacy control sockets').
inline constexpr std::int32_t kTunnelPostStallSeconds = 5;

// Implemented by the protocol that asks for a tunnel, and owned by it; the composer and the
// tunnel only read it, on the client's Worker thread (and on the caller's thread while the tunnel
// is created). The base operations answer -1 (or no text), as every interface of the library does.
class ITunnelInfo {
public:
    virtual ~ITunnelInfo() = default;

    // 1: tunnel requests carry the tunnel header block (cookie, content type, user agent).
    virtual std::int32_t useTunnelHeaders() { return -1; }
    // 0: one long-lived POST whose body is the stream; 1: one POST per message on a new
    // connection; 2: one POST per message on a kept-open connection.
    virtual std::int32_t postType() { return -1; }
    // The pointer and the integer the info was built with; the tunnel does not use them.
    virtual void* context() { return nullptr; }
    virtual std::int32_t contextValue() { return -1; }
    // Path (and query) of both requests; null for none.
    virtual const char* path() { return nullptr; }
    // Content type of both halves, e.g. "application/x-rtsp-tunnelled"; null for none.
    virtual const char* contentType() { return nullptr; }
    // Sizes the protocol works with; the tunnel does not use them.
    virtual std::int32_t sizeLimit() { return -1; }
    virtual std::int32_t sizeLimit2() { return -1; }
    // The check of the device's first reply after the GET reply header: 1 accept, 2 reject.
    virtual std::int32_t checkReply(const std::uint8_t* /*data*/, std::uint32_t /*length*/) { return -1; }
    // A flag the protocol works with; the tunnel does not use it.
    virtual std::int32_t optionFlag() { return -1; }
    // 1: the first data after the GET reply header goes through checkReply, and the tunnel opens
    // when it accepts; otherwise the tunnel opens when the POST half first succeeds.
    virtual std::int32_t needsReplyCheck() { return -1; }
    // A copy of the status callback the info was built with; the tunnel does not use it.
    virtual TunnelStatusCallback notify() { return {}; }
    // How long the first reply is, from its first bytes (which the tunnel collects until the reply
    // is whole, however TCP cut or joined it): its whole length in bytes, 0 while the bytes so far
    // do not tell yet, -1 when the reply has no framing of its own (the first delivery is then
    // checked as it is).
    virtual std::int32_t replyLength(const std::uint8_t* /*data*/, std::uint32_t /*length*/) { return -1; }
    // How long the POST half, once connected, may hold waiting bytes without writing any before
    // the tunnel ends it (one ePostFailed, the POST half closed, sends refused): seconds; -1 for
    // kTunnelPostStallSeconds; 0 when the protocol follows its writes itself and no such end is
    // wanted.
    virtual std::int32_t postStallSeconds() { return -1; }
};

}  // namespace QNTR::Network::HTTP
