// The Apache test peer (apache_peer.py): apache2 run from a configuration in a temporary folder on
// two free ports of 127.0.0.1, HTTP and HTTPS, with Basic and Digest locations and the device's
// CGI programs behind Digest, for tests of the HTTP clients and their request composers.
#pragma once

#include "testpeers/PeerProcess.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testpeers {

struct ApachePeerOptions {
    std::string user = "alice";
    std::string password = "wonder land";
    std::string realm = "tidewell";
    // Off makes the server close every connection after one reply.
    bool keepAlive = true;
    // The peer exits by itself after this long, whatever happens to the test.
    int lifetimeSeconds = 300;
    // Environment, READY time-out and stop grace for the process.
    PeerOptions process{};
};

// A running apache2. Its paths, over both ports:
//   /open/ok.txt                   no credentials             "open ok\n"
//   /basic/ok.txt                  Basic                      "basic ok\n"
//   /digest/ok.txt                 Digest (MD5, qop "auth")   "digest ok\n"
//   /both/ok.txt                   Digest, with a Basic challenge added to its 401
//   /cgi-bin/sysinfo.cgi           Digest                     sysinfoText()
//   /cgi-bin/viewer/getparam.cgi   Digest                     getparamText() whatever the query
//   /cgi-bin/admin/getparam.cgi    Digest                     getparamText() whatever the query
//   /cgi-bin/admin/setparam.cgi    Digest                     the decoded query (see below)
//   /cgi-bin/dido/setdo.cgi        Digest                     the decoded query
// Everything under /cgi-bin/ runs as a CGI program: it answers the query as apache handed it over
// (still percent-encoded) in the header "X-Query-String" and logs the request (cgiLog()). The
// setparam and setdo programs decode the query as a form - pairs split at '&', name and value at
// the first '=', then "%XX" and '+' decoded - and answer one line "name='value'\r\n" per pair, in
// order (a POST's form body after the query), so a test sees how a real server splits what the
// client escaped.
// The HTTPS port presents a self-signed certificate for 127.0.0.1 and localhost
// (certificatePath()). The constructor throws PeerError with apache's own explanation when the
// server cannot start; the destructor stops it and removes its folder.
class ApachePeer {
public:
    explicit ApachePeer(ApachePeerOptions options = {});

    std::uint16_t httpPort() const { return process_.port(); }
    std::uint16_t httpsPort() const { return httpsPort_; }
    const std::string& directory() const { return directory_; }
    std::string certificatePath() const { return directory_ + "/cert.pem"; }
    const ApachePeerOptions& options() const { return options_; }

    static const std::string& sysinfoText();
    static const std::string& getparamText();

    // The requests answered so far, oldest first: "<method> <target> <status>" (both ports).
    std::vector<std::string> requests() const;
    // Waits (up to limit) until at least count requests were logged - apache writes its log line
    // just after the reply - and returns the requests then logged.
    std::vector<std::string> waitForRequests(std::size_t count,
                                             std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

    // One line per CGI request so far, oldest first: "<method> <script> <auth type> <user> <query
    // as handed over>", e.g. "GET /cgi-bin/admin/setparam.cgi Digest alice system_hostname=a%20b".
    std::vector<std::string> cgiLog() const;

    int stop() { return process_.stop(); }

    static std::vector<std::string> command(const ApachePeerOptions& options);

private:
    std::vector<std::string> logLines(const std::string& name) const;

    ApachePeerOptions options_;
    PeerProcess process_;
    std::uint16_t httpsPort_ = 0;
    std::string directory_;
};

}  // namespace testpeers
