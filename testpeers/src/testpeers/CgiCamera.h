// The CGI test camera (cgi_camera.py): getparam, setparam, setdo, camctrl, recall and video.jpg
// over HTTP and HTTPS with Digest, Basic or either, scriptable per path, and one readable line per
// request it received, for the tests of the device CGI client and the camera collector.
#pragma once

#include "testpeers/PeerProcess.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testpeers {

struct CgiCameraOptions {
    std::string auth = "digest";  // "digest", "basic", "either" or "none"
    std::string user = "admin";
    std::string password = "cam secret";
    std::string form = "current";       // parameter answers: "current", "older" or "recorder"
    std::string address = "127.0.0.1";  // or "::1"
    // 0: a free port; otherwise the HTTPS port to bind (a restart then shows a new certificate there).
    std::uint16_t httpsPort = 0;
    // Per path (without the query): comma-separated actions, e.g. {"/cgi-bin/video.jpg", "notjpeg"}:
    // status:N, empty, notjpeg, reset:N (the first N requests), silent, delay:MS, deny:N (the first N
    // requests with good credentials get the 401 challenge anyway).
    std::vector<std::pair<std::string, std::string>> scripts{};
    int lifetimeSeconds = 120;
    // Where the camera's streams are (e.g. the RTSP test peer's port and "solid/Red"): with a
    // port, the parameter answer names them and sysinfo.cgi answers as a newer camera does.
    std::uint16_t rtspPort = 0;
    std::string rtspMount = "live1.sdp";
    // Further command-line arguments for cgi_camera.py (e.g. "--control-file", PATH).
    std::vector<std::string> extraArguments{};
    PeerOptions process{};
};

// One request as the camera read it.
struct CgiRequest {
    std::string method;
    std::string target;
    std::string auth;    // "Basic", "Digest" or "none"
    bool early = false;  // credentials came before the camera had challenged this target
    std::string user;    // "-" without credentials
    std::string params;  // setparam/setdo: the decoded pairs as JSON, else empty
};

// A running camera on options.address; the destructor stops it.
class CgiCamera {
public:
    explicit CgiCamera(CgiCameraOptions options = {});

    std::uint16_t httpPort() const { return process_.port(); }
    std::uint16_t httpsPort() const { return httpsPort_; }
    const std::string& certificatePath() const { return certificate_; }
    const CgiCameraOptions& options() const { return options_; }

    std::vector<CgiRequest> requests() const;
    // The requests whose target begins with the prefix.
    std::vector<CgiRequest> requestsTo(const std::string& targetPrefix) const;
    // Waits until at least count requests were read; returns them (fewer at the time-out).
    std::vector<CgiRequest> waitForRequests(std::size_t count,
                                            std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    std::string stdoutText() const { return process_.stdoutText(); }

    int stop() { return process_.stop(); }

    static std::vector<std::string> command(const CgiCameraOptions& options);

private:
    CgiCameraOptions options_;
    PeerProcess process_;
    std::uint16_t httpsPort_ = 0;
    std::string certificate_;
};

}  // namespace testpeers
