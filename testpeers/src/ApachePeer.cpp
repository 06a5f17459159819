/*
 * Runs apache_peer.py as a child process and lets a test see what reached the server. The
 * constructor passes the options as command-line arguments, then takes the working directory and
 * HTTPS port from the script's output. Later calls read the log files in that directory afresh, so
 * they show the state at the moment of the call.
 */
#include "testpeers/ApachePeer.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace testpeers {
namespace {

PeerOptions processOptions(const ApachePeerOptions& options) {
    PeerOptions process = options.process;
    if (process.name.empty())
        process.name = "apache_peer.py";
    return process;
}

}  // namespace

std::vector<std::string> ApachePeer::command(const ApachePeerOptions& options) {
    return {python(),      peerScript("apache_peer.py"),
            "--user",      options.user,
            "--password",  options.password,
            "--realm",     options.realm,
            "--keepalive", options.keepAlive ? "on" : "off",
            "--lifetime",  std::to_string(options.lifetimeSeconds)};
}

// process_ is built from options_, so options_ must stay declared before it in the class.
ApachePeer::ApachePeer(ApachePeerOptions options)
    : options_(std::move(options)), process_(command(options_), processOptions(options_)) {
    const std::string output = process_.stdoutText();
    directory_ = outputLineValue(output, "DIR");
    const std::string https = outputLineValue(output, "HTTPS");
    // Nothing but one to five digits gets past this check, so stoul below cannot throw. When this
    // throws, process_ is already built and its destructor runs.
    if (directory_.empty() || https.empty() || https.find_first_not_of("0123456789") != std::string::npos ||
        https.size() > 5)
        throw PeerError("apache_peer.py did not say where it runs: " + output);
    httpsPort_ = static_cast<std::uint16_t>(std::stoul(https));
}

const std::string& ApachePeer::sysinfoText() {
    static const std::string text = "ModelName=TW-TEST\r\nFirmwareVersion=1.0.0\r\nCapVersion=0100\r\n";
    return text;
}

const std::string& ApachePeer::getparamText() {
    static const std::string text = "system_hostname='tidewell test'\r\nnetwork_http_port='80'\r\n";
    return text;
}

// The non-empty lines of a file, in order.
std::vector<std::string> ApachePeer::logLines(const std::string& name) const {
    std::vector<std::string> out;
    // A log that cannot be opened gives an empty result, not an error.
    std::ifstream log(directory_ + "/" + name);
    std::string line;
    while (std::getline(log, line)) {
        if (!line.empty())
            out.push_back(line);
    }
    return out;
}

std::vector<std::string> ApachePeer::requests() const { return logLines("access.log"); }

std::vector<std::string> ApachePeer::cgiLog() const { return logLines("cgi.log"); }

// Returns whatever is logged when the limit runs out, which may be fewer lines than count, so
// callers must check the size. It may also be more. The log is read at least once, even with a
// zero limit.
std::vector<std::string> ApachePeer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> out = requests();
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out = requests();
    }
    return out;
}

}  // namespace testpeers
