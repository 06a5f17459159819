// The routes of one cloud device (route_fixture.py): HTTPS getparam on the LAN (127.0.0.2), public
// (127.0.0.3), relay (127.0.0.4) and another device's (127.0.0.5) addresses and at the P2P
// tunnel's end (127.0.0.1), scriptable per route, with one readable line per request received.
#pragma once

#include "testpeers/PeerProcess.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testpeers {

struct RouteFixtureOptions {
    std::string deviceID = "0123456789ABCDEF";
    std::string otherID = "FFFFFFFFFFFFFFFF";  // what 127.0.0.5 answers with
    std::string auth = "none";                 // or "basic"
    std::string user = "admin";
    std::string password;
    // Per route ("lan", "public", "relay", "other", "tunnel"): comma-separated actions, e.g.
    // {"lan", "id:OTHER"}: id:ID, echo, status:N, delay:MS, silent, hold, fail-after:N:S. A route
    // with "hold" answers only after releaseHeld().
    std::vector<std::pair<std::string, std::string>> routes{};
    int lifetimeSeconds = 120;
    PeerOptions process{};
};

// One request as a route read it.
struct RouteRequest {
    std::string route;
    std::string target;
    std::string auth;      // "Basic" or "none"
    std::string user;      // "-" without credentials
    std::string password;  // "-" without credentials
};

class RouteFixture {
public:
    explicit RouteFixture(RouteFixtureOptions options = {});

    // The HTTPS port of a route by name; 0 for an unknown name.
    std::uint16_t port(const std::string& route) const;
    const RouteFixtureOptions& options() const { return options_; }

    std::vector<RouteRequest> requests() const;
    std::vector<RouteRequest> requestsTo(const std::string& route) const;
    // Waits until the route has read at least count requests; returns them (fewer at the limit).
    std::vector<RouteRequest> waitForRequests(const std::string& route, std::size_t count,
                                              std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // Lets every answer held by a "hold" action go, now and from then on.
    void releaseHeld();
    // How many connections of the route the client closed after a held answer: a client that
    // closes its connection only once it has handled the answer has handled that many.
    std::size_t closedAfterAnswer(const std::string& route) const;
    // Waits until that count reaches count; returns it (less at the limit).
    std::size_t waitForClosed(const std::string& route, std::size_t count,
                              std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    int stop() { return process_.stop(); }
    std::string stderrText() const { return process_.stderrText(); }

    static std::vector<std::string> command(const RouteFixtureOptions& options);

private:
    RouteFixtureOptions options_;
    PeerProcess process_;
    std::vector<std::pair<std::string, std::uint16_t>> ports_;
};

}  // namespace testpeers
