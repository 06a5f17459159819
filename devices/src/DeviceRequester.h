// One HTTP client of the device clients (the CGI client and the camera collector each own one):
// GETs to a device with its credentials under the devices' challenge and TLS policies, results on
// the main queue, and a cancel that silences every request outstanding at that moment.
#pragma once

#include "platform/URLSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace devices {

struct DeviceRequest {
    std::string url;
    std::string username;
    std::string password;
    // A server request never answers a Basic challenge, and resends after a connection reset or
    // a lost connection (three times, after 0.25, 0.5 and 1 s). A camera request answers one
    // Basic or one Digest challenge and never resends.
    bool server = false;
    // A server whose accounts log in through Windows (NTLM): its requests answer an NTLM
    // challenge only, never a Digest or Basic one.
    bool ntlm = false;
    // GET, or POST with this body; extra headers go out as given.
    std::string method = "GET";
    platform::URLHeaders headers = {};
    std::string body = {};
};

struct DeviceReply {
    // The HTTP status of the last answer, 0 when none arrived.
    long status = 0;
    // 2xx: the answer's body (possibly empty).
    std::string body;
    // Empty on success; otherwise what went wrong ("connection reset", "HTTP 404"...).
    std::string error;
    bool ok() const { return error.empty(); }
};

class DeviceRequester {
public:
    using Done = std::function<void(DeviceReply)>;

    // Largest answer body read; a longer one fails the request.
    static constexpr const char* kUnknownDevice = "unknown device";
    static constexpr std::int64_t kMaxBody = 4 * 1024 * 1024;

    // followRedirects: follow 3xx answers (never to a less safe scheme), or end the request with
    // the 3xx status.
    explicit DeviceRequester(bool followRedirects);
    ~DeviceRequester();
    DeviceRequester(const DeviceRequester&) = delete;
    DeviceRequester& operator=(const DeviceRequester&) = delete;

    // Logs the URL (session values masked), sends, and calls done once on the main queue,
    // unless cancel() comes first. An empty URL fails at once with status 0 and kUnknownDevice.
    // The log gets the status and the body's length, never the body.
    void send(DeviceRequest request, Done done);
    // No request outstanding now calls its done; their transfers and pending resends are dropped.
    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace devices
