/*
 * Runs a Python camera script as a child process and reports the HTTP requests it logged. The
 * options become an argument list, PeerProcess starts the script and waits for its READY line, and
 * the constructor then takes the HTTPS port and certificate from the captured stdout. The request
 * queries keep no parsed state: each call reads and parses the whole stdout again, so a result is
 * a snapshot counted from the start of the process.
 */
#include "testpeers/CgiCamera.h"

#include <sstream>
#include <thread>

namespace testpeers {
namespace {

PeerOptions processOptions(const CgiCameraOptions& options) {
    PeerOptions process = options.process;
    if (process.name.empty())
        process.name = "cgi_camera.py";
    return process;
}

// "REQUEST <method> <target> auth=<a> early=<yes|no> user=<u> [params=<json>]"; the target
// holds no space (the client escapes it) and params comes last, so it may.
bool parseRequest(const std::string& line, CgiRequest& out) {
    if (line.rfind("REQUEST ", 0) != 0)
        return false;
    // Skips the 8 characters of "REQUEST ".
    std::istringstream in(line.substr(8));
    std::string auth, early, user;
    if (!(in >> out.method >> out.target >> auth >> early >> user))
        return false;
    // A field without its prefix is kept whole rather than rejected: "auth=digest" gives "digest",
    // and a bare "digest" gives the same.
    out.auth = auth.rfind("auth=", 0) == 0 ? auth.substr(5) : auth;
    out.early = early == "early=yes";
    out.user = user.rfind("user=", 0) == 0 ? user.substr(5) : user;
    std::string rest;
    std::getline(in, rest);
    // The rest still begins with the space before params, hence a search and not a prefix test.
    // Everything after the 7 characters of "params=" is kept, spaces included.
    const auto at = rest.find("params=");
    out.params = at == std::string::npos ? std::string() : rest.substr(at + 7);
    return true;
}

}  // namespace

std::vector<std::string> CgiCamera::command(const CgiCameraOptions& options) {
    std::vector<std::string> argv{python(),       peerScript("cgi_camera.py"),
                                  "--auth",       options.auth,
                                  "--user",       options.user,
                                  "--password",   options.password,
                                  "--form",       options.form,
                                  "--address",    options.address,
                                  "--https-port", std::to_string(options.httpsPort),
                                  "--lifetime",   std::to_string(options.lifetimeSeconds)};
    for (const auto& [path, actions] : options.scripts) {
        argv.push_back("--script");
        argv.push_back(path + "=" + actions);
    }
    // Port 0 leaves out both RTSP arguments, so rtspMount has no effect then.
    if (options.rtspPort != 0) {
        argv.insert(argv.end(), {"--rtsp-port", std::to_string(options.rtspPort), "--rtsp-mount", options.rtspMount});
    }
    argv.insert(argv.end(), options.extraArguments.begin(), options.extraArguments.end());
    return argv;
}

// Both process_ arguments read options_, as the parameter is already moved from; options_ must
// therefore stay declared before process_ in the class.
CgiCamera::CgiCamera(CgiCameraOptions options)
    : options_(std::move(options)), process_(command(options_), processOptions(options_)) {
    // Read once, after process_ has seen READY, so the script has to print its HTTPS and CERT
    // lines before that one.
    const std::string output = process_.stdoutText();
    httpsPort_ = outputLinePort(output, "HTTPS", "cgi_camera.py");
    certificate_ = outputLineValue(output, "CERT");
    if (certificate_.empty())
        throw PeerError("cgi_camera.py did not name its certificate: " + output);
}

std::vector<CgiRequest> CgiCamera::requests() const {
    std::vector<CgiRequest> out;
    std::istringstream in(process_.stdoutText());
    std::string line;
    while (std::getline(in, line)) {
        CgiRequest request;
        if (parseRequest(line, request))
            out.push_back(std::move(request));
    }
    return out;
}

std::vector<CgiRequest> CgiCamera::requestsTo(const std::string& targetPrefix) const {
    std::vector<CgiRequest> out;
    for (CgiRequest& request : requests()) {
        // A plain prefix match: "/cgi" also selects "/cgi-bin/x".
        if (request.target.rfind(targetPrefix, 0) == 0)
            out.push_back(std::move(request));
    }
    return out;
}

std::vector<CgiRequest> CgiCamera::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<CgiRequest> now = requests();
        // Reaching the limit is no error: the caller gets the shorter list and must check its
        // size. A limit of zero still reads once.
        if (now.size() >= count || std::chrono::steady_clock::now() >= end)
            return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace testpeers
