// The GET half of an HTTP tunnel: one GET with the tunnel headers whose reply body is the
// device's byte stream, read in pieces of at most 1600 bytes.
#pragma once

#include "HTTPDialer.h"
#include "ITunnelObject.h"
#include "TunnelReplyReader.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

namespace QNTR::Network::HTTP {

class HTTPTunnelSession;

// GET results (QNTR::HTTPClientObj::tunnelResult).
inline constexpr int kTunnelResultOK = 1;              // 200, or no reply yet
inline constexpr int kTunnelResultUnauthorized = 120;  // 401
inline constexpr int kTunnelResultNotFound = 121;      // 404
inline constexpr int kTunnelResultProxyAuth = 122;     // 407
inline constexpr int kTunnelResultUnavailable = 123;   // 503
inline constexpr int kTunnelResultOther = 124;         // any other status

// Whether a result refuses the tunnel itself (404, or a status other than those of authentication
// and availability): the device has no tunnel, and its owner goes on over another transport, so
// the refusal is no failure of the stream.
inline bool TunnelResult_RefusesTransport(int result) {
    return result == kTunnelResultNotFound || result == kTunnelResultOther;
}

// Ownership and threads: owned by its session; runs on the client's Worker thread (see
// HTTPTunnelSession), except result() and nativeHandle(), which any thread may call. It owns its
// sockets through its dialer (a socket replaced by an authentication retry is set aside and
// destroyed once the new one has connected) and the receive area, into which at most one read is
// outstanding; a piece is handed to the session in place and the next read starts after the
// session returned.
class TunnelGetHttp {
public:
    explicit TunnelGetHttp(HTTPTunnelSession& session);
    ~TunnelGetHttp();

    TunnelGetHttp(const TunnelGetHttp&) = delete;
    TunnelGetHttp& operator=(const TunnelGetHttp&) = delete;

    void start();
    // Closes the socket; a read in flight ends without a report.
    void close();
    // Stops reading after the read in flight (which is still delivered).
    void pause();
    void resume();

    int result() const { return result_.load(); }
    int nativeHandle() const { return dialer_.nativeHandle(); }

private:
    void onDialed(int result);
    void onWritten(ISocket* socket, std::intptr_t code);
    void read();
    void onRead(ISocket* socket, std::intptr_t code, std::size_t bytes);
    void onHeader();
    bool retryAuthentication(bool proxy);
    void deliver(std::span<std::uint8_t> piece);
    void readOn();
    void failed(t_tunnelinfo_status_code code);

    HTTPTunnelSession& session_;
    // The socket reads straight into the reader's area: the reader is declared first so that it
    // outlives the dialer's sockets, whose destruction ends any read still in the reactor.
    TunnelGetReader reader_;
    HTTPDialer dialer_;
    bool receiving_ = true;
    bool readPending_ = false;
    bool closed_ = false;
    bool ended_ = false;
    std::atomic<int> result_{kTunnelResultOK};
};

}  // namespace QNTR::Network::HTTP
