// The TAVU test server (tavu_server.py): the XML message endpoint and the configuration relay
// over HTTP and HTTPS with Digest or NTLM, answering each message from a scenario, and one
// record per request it received (headers, body, whether the body is XML), for the tests of the
// server client.
#pragma once

#include "testpeers/PeerProcess.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testpeers {

// How the server answers one message name ("GetServerInfo", "GetNodeInfo/__allcams__") or
// relay request ("GET /CamConfig/C_1/cgi-bin/viewer/getparam.cgi").
struct TavuAnswer {
    std::optional<std::string> body;  // sent with the status (200 unless status says otherwise)
    int status = 200;
    int resets = 0;  // the first N requests of this key get a connection reset
    int delayMs = 0;
};

struct TavuServerOptions {
    std::string auth = "digest";  // "digest", "ntlm", "basic" or "none"
    std::string user = "admin";
    std::string password = "tavu secret";
    std::map<std::string, TavuAnswer> scenario{};
    std::vector<std::string> extraArguments{};  // more of the script's options (--name, --rtsp-relay...)
    int lifetimeSeconds = 120;
    PeerOptions process{};
};

// One request as the server read it; a header it did not carry is nothing.
struct TavuRequest {
    std::string method;
    std::string target;
    std::optional<std::string> authType;
    std::optional<std::string> tunnelHeaders;
    std::optional<std::string> cookie;
    std::optional<std::string> contentType;
    std::string auth;  // "Digest", "NTLM", "Basic" or "none"
    std::string user;  // empty without credentials
    bool authenticated = false;
    std::string body;
    bool xml = false;  // the body parsed as XML
};

// A running server on 127.0.0.1; the destructor stops it and removes its scenario file.
class TavuServer {
public:
    explicit TavuServer(TavuServerOptions options = {});
    ~TavuServer();
    TavuServer(const TavuServer&) = delete;
    TavuServer& operator=(const TavuServer&) = delete;

    std::uint16_t httpPort() const { return process_->port(); }
    std::uint16_t httpsPort() const { return httpsPort_; }
    const std::string& certificatePath() const { return certificate_; }
    const TavuServerOptions& options() const { return options_; }

    std::vector<TavuRequest> requests() const;
    // The requests that reached the endpoint with credentials the server accepted.
    std::vector<TavuRequest> authenticatedRequests() const;
    // Waits until at least count requests were read; returns them (fewer at the time-out).
    std::vector<TavuRequest> waitForRequests(std::size_t count,
                                             std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // The station names UpdStationName set, as the server read them, in order.
    std::vector<std::string> renames() const;
    std::string stdoutText() const { return process_->stdoutText(); }

private:
    TavuServerOptions options_;
    std::filesystem::path scenarioFile_;
    std::unique_ptr<PeerProcess> process_;
    std::uint16_t httpsPort_ = 0;
    std::string certificate_;
};

// True when xmllint (libxml2-utils) reads the text as well-formed XML; the reason otherwise.
bool xmllintAccepts(const std::string& text, std::string* reason = nullptr);

}  // namespace testpeers
