// The library's asynchronous HTTP/1.x client (RFC 7230, RFC 7235): one request at a time over a
// fresh TCP or TLS connection, with Basic, Digest, NTLM or Negotiate credentials, a body collected
// whole or handed over piece by piece (stream mode), and the HTTP tunnels built on it.
#pragma once

#include "HTTPRequest.h"
#include "ITunnelInfo.h"
#include "ITunnelObject.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace QNTR {

class Worker;

namespace Network::HTTP {
class Implement;
}

// Status values, the first argument of every report.
enum EHTTPCLIENT_STATUS_CODE : std::uint32_t {
    eHTTPStatusOK = 200,            // reply 200; in stream mode also every body piece
    eHTTPStatusUnauthorized = 401,  // reply 401 and no further retry
    eHTTPStatusNotFound = 404,
    eHTTPStatusProxyAuth = 407,    // reply 407 and no further retry
    eHTTPStatusServerError = 500,  // reply 500, with its body
    eHTTPStatusUnavailable = 503,
    eHTTPStatusOther = 999,       // any other reply status, or a transport failure
    eHTTPStatusStreamEnd = 1000,  // stream mode: the stream ended
    eHTTPStatusTimeout = 1001,    // the request's time-out expired
};

// Completion codes, the last argument of every report.
inline constexpr std::intptr_t kHTTPCodeData = 1;             // the body, or a stream piece
inline constexpr std::intptr_t kHTTPCodeResolveFailed = 200;  // name resolution failed
inline constexpr std::intptr_t kHTTPCodeConnectFailed = 201;  // no address took the connection
inline constexpr std::intptr_t kHTTPCodeWriteFailed = 202;    // writing the request failed
inline constexpr std::intptr_t kHTTPCodeHeaderFailed = 209;   // no reply head: read failed, not HTTP/1.x, too long
inline constexpr std::intptr_t kHTTPCodeUnauthorized = 210;   // final 401
inline constexpr std::intptr_t kHTTPCodeProxyAuth = 211;      // final 407
inline constexpr std::intptr_t kHTTPCodeNotFound = 212;       // 404
inline constexpr std::intptr_t kHTTPCodeServerError = 213;    // 500 (its body comes with code 1)
inline constexpr std::intptr_t kHTTPCodeUnavailable = 214;    // 503
inline constexpr std::intptr_t kHTTPCodeOtherStatus = 215;    // any other status
inline constexpr std::intptr_t kHTTPCodeBodyFailed = 216;     // body read failed or cut short (999); stream end (1000)
inline constexpr std::intptr_t kHTTPCodeTimeout = 217;        // time-out (1001)
inline constexpr std::intptr_t kHTTPCodeBodyTooLarge = 218;   // the body exceeds kHTTPMaxBodyBytes (999)

// createTunnelObject: null info or out-pointer, or an out-pointer that already holds an object.
inline constexpr int kHTTPTunnelBadArgument = static_cast<int>(0x81020101);

// Bytes of reply one read asks for at most; the reply head must end within them.
inline constexpr std::uint32_t kHTTPReceiveBufferSize = 0x80000;
// Largest body collected outside stream mode; a larger one ends the request with 218.
inline constexpr std::uint32_t kHTTPMaxBodyBytes = 16u * 1024u * 1024u;

// (status, data, length, code). data is valid only during the call.
using HTTPResponseCallback =
    std::function<void(std::uint32_t status, const std::uint8_t* data, std::uint32_t length, std::intptr_t code)>;
// (user pointer, status, data, length, code) for stream mode.
using HTTPStreamCallback = void (*)(void* user, std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                                    std::intptr_t code);

// A thin handle: every operation forwards to the implementation and answers -1 (or the default
// named) without one.
//
// A request's reports:
// - outside stream mode, exactly one: (200 or 500, body, body length + 1 for the NUL after it, 1)
//   or a failure (status, null, 0, code);
// - in stream mode, (200 or 500, bytes, length, 1) for every piece - the first one holds the reply
//   head too - then (1000, null, 0, 216) at the end of the body or of the connection, or one
//   failure report.
// A time-out reported (1001, null, 0, 217) ends the request; nothing else comes for it. Every
// report ends the request except the stream pieces, and a later request always gets its own.
// Chunked bodies are decoded (in stream mode too); a body with neither a length nor the chunked
// coding ends with the connection.
//
// Ownership and threads: the client is owned by its caller; it owns the implementation, which
// owns the sockets, the buffers, the timers, the composer and the tunnel. Every report and every
// tunnel event runs on the Worker thread, behind the client's close guard, one at a time; a
// callback may start the next request or call disconnect. The operations may be called from any
// thread; asyncRequest hands the request to the Worker, so failures after the argument checks
// (socket, resolution, connection...) arrive as reports. Destroy the client from a thread that
// is not running one of its callbacks (the destructor waits for a running callback), while its
// Worker still runs; the protocol stops using its tunnel object then.
class HTTPClientObj {
public:
    // tls: the connections are TLS. A null worker gives a handle without implementation.
    HTTPClientObj(Worker* worker, bool tls);
    ~HTTPClientObj();

    HTTPClientObj(const HTTPClientObj&) = delete;
    HTTPClientObj& operator=(const HTTPClientObj&) = delete;

    // The target of later requests (no network activity); the port as decimal text. -1 while a
    // request runs, with a port outside 0..65535, a host or user holding a line break, or once
    // the client made a tunnel.
    int connect(const char* host, const char* user, const char* password, int port);
    // Ends the request in progress without a report, closes the sockets and the tunnel's GET
    // half; 0.
    int disconnect();
    // Starts a request; 0, or -1 while a request runs, without a composer, with a missing or
    // wrongly sized options record, a path that is missing or holds a line break, or once the
    // client made a tunnel.
    int asyncRequest(const char* path, const std::uint8_t* body, std::uint32_t bodyLength,
                     HTTPResponseCallback callback, const Network::HTTP::t_httprequest_option* options, bool post);
    // The same, reporting to the stream callback; stream mode when the options say so.
    int asyncRequestStream(const char* path, const std::uint8_t* body, std::uint32_t bodyLength, void* user,
                           HTTPStreamCallback callback, const Network::HTTP::t_httprequest_option* options, bool post);
    // Makes the client's one tunnel; 0, kHTTPTunnelBadArgument, or -1 (a tunnel exists, a request
    // runs, the info is unusable...).
    int createTunnelObject(Network::HTTP::ITunnelInfo* info, Network::HTTP::TunnelStatusCallback callback,
                           Network::HTTP::ITunnelObject** tunnel);
    // Stops reading after the read in flight (request body and tunnel GET half); 0.
    int pauseReceive();
    // Reads on; 0.
    int resumeReceive();
    // kHTTPReceiveBufferSize, 0 without implementation.
    std::uint32_t receiveBufferSize() const;
    int nativeHandle() const;
    int tunnelNativeHandle() const;
    // Non-zero switches the composer to NTLM/Negotiate.
    int setUseADAuth(int on);
    // The GET half's result (1, 120, 121, 122, 123, 124); 1 without a tunnel.
    int tunnelResult() const;

private:
    std::unique_ptr<Network::HTTP::Implement> implement_;
};

}  // namespace QNTR
