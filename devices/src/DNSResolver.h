// Turns one host name into the textual IPv4 and IPv6 addresses the system resolver gives for it.
// `lookup` blocks the calling thread; any other thread may cancel it through `setShouldCancel`.
//
// Threads and ownership: the system resolver (getaddrinfo) cannot be interrupted, so each lookup
// runs it on a helper thread of its own, detached, while the calling thread waits in turns of
// 0.05 s and looks at `shouldCancel` after each turn. The helper and the waiting thread share one
// small state record, owned jointly through a shared_ptr; the helper never touches the resolver.
// A cancelled lookup leaves that record behind: the helper's late result lands there and is thrown
// away with it, so it never reaches the resolver, and the resolver may be destroyed while the
// helper is still blocked.
//
// Every property may be read and written from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace devices {

struct DNSResolverError {
    std::string domain;
    int code = 0;
    std::string localizedDescription;

    friend bool operator==(const DNSResolverError&, const DNSResolverError&) = default;
};

class DNSResolver {
public:
    static constexpr const char* kErrorDomain = "DNSResolver";
    static constexpr int kErrorCode = 1;
    // The length of one waiting turn, after which `shouldCancel` is looked at again.
    static constexpr std::chrono::milliseconds kWaitTurn{50};

    DNSResolver() = default;
    DNSResolver(const DNSResolver&) = delete;
    DNSResolver& operator=(const DNSResolver&) = delete;

    // The name to resolve; set before `lookup`. Unset means no name was given.
    std::optional<std::string> hostname() const;
    void setHostname(std::optional<std::string> hostname);

    // The addresses of the last successful lookup, in the resolver's order; a failed lookup
    // leaves them as they were.
    std::vector<std::string> addresses() const;
    // Why the last lookup failed; unset after a successful one.
    std::optional<DNSResolverError> error() const;

    bool shouldCancel() const { return shouldCancel_.load(); }
    void setShouldCancel(bool cancel) { shouldCancel_.store(cancel); }
    // Set once the system resolver has reported the end of the lookup (not when it was cancelled).
    bool done() const { return done_.load(); }

    // Resolves `hostname` on the calling thread's behalf, blocking it until the system resolver
    // answers or `shouldCancel` is seen; true when it ends without an error.
    bool lookup();

    // The textual form of a socket address given as its bytes: a dotted quad for IPv4, the
    // usual colon form for IPv6; nothing for any other family or for too few bytes.
    static std::optional<std::string> addressWithData(std::span<const std::uint8_t> socketAddress);

    // The system resolver step: the socket addresses of `name` as bytes, in the resolver's order,
    // one per address; returns 0 on success, else a getaddrinfo error code. Runs on the helper
    // thread.
    using SystemLookup = std::function<int(const std::string& name, std::vector<std::vector<std::uint8_t>>& out)>;
    // getaddrinfo for stream sockets of either family.
    static int systemLookup(const std::string& name, std::vector<std::vector<std::uint8_t>>& out);
    // Test seam: replaces the system resolver step for the lookups started from now on (an empty
    // function restores getaddrinfo).
    static void setSystemLookupForTesting(SystemLookup lookup);
    // Helper threads that have not ended yet, cancelled lookups' included.
    static int helpersRunningForTesting();

private:
    void fail(const char* message);

    mutable std::mutex mutex_;  // guards hostname_, addresses_ and error_
    std::optional<std::string> hostname_;
    std::vector<std::string> addresses_;
    std::optional<DNSResolverError> error_;
    std::atomic<bool> shouldCancel_{false};
    std::atomic<bool> done_{false};
};

}  // namespace devices
