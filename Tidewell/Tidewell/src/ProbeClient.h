// The HTTP client a connection's option uses to ask a device what it is: one GET at a time of
// "/cgi-bin/sysinfo.cgi" or a "getparam.cgi" query, answered on the Worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "HTTPRequest.h"
#include "IStreamer.h"

namespace QNTR {

class Worker;

// What the option needs of an HTTP client, and nothing more.
//
// Threads and lifetime: the response callback runs on the client's Worker thread. The client
// calls it only while the client lives; its destructor waits for a callback that is running to
// return and makes sure none runs afterwards. So an owner that destroys the client before the
// objects its callbacks use may let the callbacks capture `this`. A callback must not destroy its
// own client (the destructor would wait for the callback itself).
class ProbeClient {
public:
    // (HTTP status, body, body length, completion code), with the statuses and codes of the
    // library's HTTP client (200, 401, 404, 407, 500, 503, 999, 1001). The body is valid only
    // during the call; its length counts a NUL after the body.
    using ResponseCallback =
        std::function<void(std::uint32_t status, const std::uint8_t* data, std::uint32_t length, std::intptr_t code)>;

    virtual ~ProbeClient() = default;
    // Sets the target of the following requests; no network activity. 0, or -1 while busy.
    virtual int connect(const std::string& host, const std::string& user, const std::string& password,
                        std::uint16_t port) = 0;
    // Ends the running request: its sockets are closed and the client is idle again. 0.
    virtual int disconnect() = 0;
    // Starts a GET of `path`. 0 when it started, else -1 or the client's code; no callback follows
    // a refusal.
    virtual int asyncRequest(const std::string& path, ResponseCallback callback,
                             const Network::HTTP::t_httprequest_option& options) = 0;
};

// Makes the client of one option: on the Worker, over TLS when `tls` is set, with the proxy
// record (size 268) of the instance and the option's proxy credentials. Null when it cannot.
using ProbeClientFactory =
    std::function<std::unique_ptr<ProbeClient>(Worker* worker, bool tls, const t_StreamerProxy& proxy)>;

// The library's factory: a client over QNTR::HTTPClientObj.
std::unique_ptr<ProbeClient> ProbeClient_CreateHTTP(Worker* worker, bool tls, const t_StreamerProxy& proxy);

}  // namespace QNTR
