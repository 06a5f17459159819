/*
 * Runs rtsp_server.py as a child process and builds the URLs under which tests reach it. The
 * options become a command line once, in the constructor. That line asks for port 0, so the port
 * in a URL is the one the running process reports.
 */
#include "testpeers/RtspServer.h"

namespace testpeers {
namespace {

const char* authName(RtspAuth auth) {
    switch (auth) {
    case RtspAuth::basic:
        return "basic";
    case RtspAuth::digest:
        return "digest";
    case RtspAuth::both:
        return "both";
    case RtspAuth::none:
        break;
    }
    return "none";
}

PeerOptions processOptions(const RtspServerOptions& options) {
    PeerOptions process = options.process;
    if (process.name.empty())
        process.name = "rtsp_server.py";
    return process;
}

}  // namespace

std::vector<std::string> RtspServer::command(const RtspServerOptions& options) {
    std::vector<std::string> argv = {python(),     peerScript("rtsp_server.py"),
                                     "--port",     "0",
                                     "--auth",     authName(options.auth),
                                     "--user",     options.user,
                                     "--password", options.password,
                                     "--lifetime", std::to_string(options.lifetimeSeconds)};
    // Zero or a negative value leaves the option out, and the script keeps its own default.
    if (options.sessionTimeoutSeconds > 0) {
        argv.emplace_back("--session-timeout");
        argv.push_back(std::to_string(options.sessionTimeoutSeconds));
    }
    if (options.multicast)
        argv.emplace_back("--mcast");
    if (options.shared)
        argv.emplace_back("--shared");
    argv.insert(argv.end(), options.extraArguments.begin(), options.extraArguments.end());
    return argv;
}

// options_ has to be declared before process_: the command line is built from the member, after
// the parameter has been moved from.
RtspServer::RtspServer(RtspServerOptions options)
    : options_(std::move(options)), process_(command(options_), processOptions(options_)) {}

const std::string& RtspServer::host() const {
    static const std::string loopback = "127.0.0.1";
    return loopback;
}

std::string RtspServer::url(std::string_view mount) const {
    std::string out = "rtsp://" + host() + ":" + std::to_string(port());
    // With port 8554, both "cam" and "/cam" give a URL ending in ":8554/cam"; an empty mount gives
    // one ending in ":8554/".
    if (!mount.starts_with('/'))
        out += '/';
    out += mount;
    return out;
}

}  // namespace testpeers
