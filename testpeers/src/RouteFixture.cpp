/*
 * Runs route_fixture.py as a peer process and reports what it prints about its routes. The
 * constructor takes the port of each route from the ROUTE lines and throws unless there are
 * exactly five. Afterwards requests() and closedAfterAnswer() parse the whole output again on each
 * call, and the two wait methods poll them until a count or a time limit is reached. releaseHeld()
 * is the one call that acts on the running process, by signal.
 */
#include "testpeers/RouteFixture.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

namespace testpeers {
namespace {

PeerOptions processOptions(const RouteFixtureOptions& options) {
    PeerOptions process = options.process;
    // A name chosen by the caller is kept; the script's name only fills an empty one.
    if (process.name.empty())
        process.name = "route_fixture.py";
    return process;
}

std::string valueOf(const std::string& field, const std::string& key) {
    // "auth=basic" with the key "auth=" gives "basic". A field without the key comes back whole.
    return field.rfind(key, 0) == 0 ? field.substr(key.size()) : field;
}

// "REQUEST <route> <target> auth=<a> user=<u> password=<p>"
bool parseRequest(const std::string& line, RouteRequest& out) {
    if (line.rfind("REQUEST ", 0) != 0)
        return false;
    std::istringstream in(line.substr(8));
    std::string auth, user, password;
    // The fields are split at whitespace and must come in this order; a line with fewer than five
    // is rejected.
    if (!(in >> out.route >> out.target >> auth >> user >> password))
        return false;
    out.auth = valueOf(auth, "auth=");
    out.user = valueOf(user, "user=");
    out.password = valueOf(password, "password=");
    return true;
}

}  // namespace

std::vector<std::string> RouteFixture::command(const RouteFixtureOptions& options) {
    std::vector<std::string> argv{python(),      peerScript("route_fixture.py"),
                                  "--device-id", options.deviceID,
                                  "--other-id",  options.otherID,
                                  "--auth",      options.auth,
                                  "--user",      options.user,
                                  "--password",  options.password,
                                  "--lifetime",  std::to_string(options.lifetimeSeconds)};
    for (const auto& [route, actions] : options.routes) {
        argv.push_back("--route");
        // Each route gets its own --route flag: route "a" with actions "b" becomes "--route a=b".
        argv.push_back(route + "=" + actions);
    }
    return argv;
}

// command() reads options_ after the parameter has been moved from, so options_ has to be declared
// before process_ in the class.
RouteFixture::RouteFixture(RouteFixtureOptions options)
    : options_(std::move(options)), process_(command(options_), processOptions(options_)) {
    // The output is searched once, here, so the ROUTE lines must already be printed when the
    // construction of process_ ends.
    std::istringstream in(process_.stdoutText());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tag, name, address;
        unsigned port = 0;
        // The port is read into a wider type and checked before the cast. Otherwise 70000 would
        // wrap to 4464 and pass as a real port.
        if (fields >> tag >> name >> address >> port && tag == "ROUTE" && port > 0 && port < 65536)
            ports_.emplace_back(name, static_cast<std::uint16_t>(port));
    }
    if (ports_.size() != 5)
        throw PeerError("route_fixture.py did not name its five routes: " + process_.stdoutText());
}

std::uint16_t RouteFixture::port(const std::string& route) const {
    for (const auto& [name, port] : ports_) {
        if (name == route)
            return port;
    }
    // Stands for an unknown route. It cannot be mistaken for a real port, because the constructor
    // accepts only ports above 0.
    return 0;
}

std::vector<RouteRequest> RouteFixture::requests() const {
    std::vector<RouteRequest> out;
    std::istringstream in(process_.stdoutText());
    std::string line;
    while (std::getline(in, line)) {
        RouteRequest request;
        if (parseRequest(line, request))
            out.push_back(std::move(request));
    }
    return out;
}

std::vector<RouteRequest> RouteFixture::requestsTo(const std::string& route) const {
    std::vector<RouteRequest> out;
    for (RouteRequest& request : requests()) {
        if (request.route == route)
            out.push_back(std::move(request));
    }
    return out;
}

std::vector<RouteRequest> RouteFixture::waitForRequests(const std::string& route, std::size_t count,
                                                        std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::vector<RouteRequest> now = requestsTo(route);
        // The output is read before the clock is checked, so even a limit of zero looks once. On
        // timeout the result holds fewer than `count` requests, and the caller has to check its
        // size.
        if (now.size() >= count || std::chrono::steady_clock::now() >= end)
            return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void RouteFixture::releaseHeld() {
    // route_fixture.py blocks the signal in every thread and takes it with sigwait.
    if (::kill(process_.pid(), SIGUSR1) != 0)
        throw PeerError(std::string("route_fixture.py: cannot release the held answers: ") + std::strerror(errno));
}

std::size_t RouteFixture::closedAfterAnswer(const std::string& route) const {
    std::istringstream in(process_.stdoutText());
    std::string line;
    std::size_t count = 0;
    while (std::getline(in, line)) {
        // The whole line must match, so a route "a" does not count the line "CLOSED ab".
        if (line == "CLOSED " + route)
            ++count;
    }
    return count;
}

// `count` is a total since the process started, not a number of new closings. To wait for one
// more, pass the earlier total plus one.
std::size_t RouteFixture::waitForClosed(const std::string& route, std::size_t count,
                                        std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::size_t now = closedAfterAnswer(route);
        if (now >= count || std::chrono::steady_clock::now() >= end)
            return now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace testpeers
