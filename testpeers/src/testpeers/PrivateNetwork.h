// A private network namespace for multicast tests: the test process moves into a namespace of its
// own whose only device is the loopback, with multicast on and a route for 224.0.0.0/4, so group
// traffic never leaves the process and its peers, and parallel tests never hear each other.
#pragma once

#include <string>

namespace testpeers {

struct PrivateNetwork {
    bool ready = false;
    // Why the namespace could not be made (empty when ready).
    std::string reason;
};

// Moves the calling process into the private namespace; call it first thing in main, before any
// thread starts (peers started later inherit it). Needs CAP_SYS_ADMIN and CAP_NET_ADMIN; without
// them (or a second call) it reports why and changes nothing. The result is also kept for
// privateNetwork().
const PrivateNetwork& enterPrivateNetwork();
// The result of enterPrivateNetwork (not ready before it was called).
const PrivateNetwork& privateNetwork();

// The SO_REUSEADDR shim (reuse_shim.c) to preload into a multicast RTSP server on this host.
std::string reuseShimPath();

}  // namespace testpeers
