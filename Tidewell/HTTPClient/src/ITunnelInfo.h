// How a protocol describes the HTTP tunnel it wants (GET and POST halves paired by a session
// cookie): the operations the request composer reads when it writes tunnel requests.
#pragma once

#include <cstdint>

namespace QNTR::Network::HTTP {

// Implemented by the protocol that asks for a tunnel, and owned by it; the composer only reads
// it. The base operations answer -1 (or no text), as every interface of the library does.
//
// The tunnel itself calls further operations (the stream path, the reply check ...); they are
// declared with the tunnel, after these.
class ITunnelInfo {
public:
    virtual ~ITunnelInfo() = default;

    // 1: tunnel requests carry the tunnel header block (cookie, content type, user agent).
    virtual std::int32_t useTunnelHeaders() { return -1; }
    // 0: one long-lived POST whose body is the stream; 1: one POST per message on a new
    // connection; 2: one POST per message on a kept-open connection.
    virtual std::int32_t postType() { return -1; }
    // Content type of both halves, e.g. "application/x-rtsp-tunnelled"; null for none.
    virtual const char* contentType() { return nullptr; }
};

}  // namespace QNTR::Network::HTTP
