/*
 * Puts the calling thread into a new network namespace and makes its loopback interface usable for
 * unicast and multicast. The outcome lives in one static object that enterPrivateNetwork() updates
 * and privateNetwork() only reads, so the reason for a failure can still be reported later.
 * Threads started after the call inherit the namespace, while threads already running stay in the
 * old one.
 */
#include "testpeers/PrivateNetwork.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testpeers {

namespace {

PrivateNetwork& state() {
    static PrivateNetwork network{false, "enterPrivateNetwork() was not called"};
    return network;
}

// Reads errno, so it has to be called right after the failing call, before anything else can
// overwrite it.
std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string setUpLoopback() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return failure("socket");
    }
    std::string error;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        error = failure("read the flags of lo");
    } else {
        // lo starts out down in a new namespace. SIOCSIFFLAGS writes the whole set of flags, so
        // the present ones are read first and kept.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_MULTICAST);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
            error = failure("bring lo up with multicast");
        }
    }
    if (error.empty()) {
        rtentry route{};
        auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
        destination->sin_family = AF_INET;
        destination->sin_addr.s_addr = htonl(0xE0000000u);  // 224.0.0.0
        auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
        mask->sin_family = AF_INET;
        mask->sin_addr.s_addr = htonl(0xF0000000u);  // /4
        reinterpret_cast<sockaddr_in*>(&route.rt_gateway)->sin_family = AF_INET;
        route.rt_flags = RTF_UP;
        char device[] = "lo";
        route.rt_dev = device;
        if (::ioctl(fd, SIOCADDRT, &route) != 0) {
            error = failure("add the route 224.0.0.0/4 on lo");
        }
    }
    ::close(fd);
    return error;
}

}  // namespace

const PrivateNetwork& enterPrivateNetwork() {
    PrivateNetwork& network = state();
    // After a success, later calls return here. Another unshare would move the thread to yet
    // another namespace, away from the loopback set up before.
    if (network.ready) {
        return network;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        network.reason = failure("cannot make a network namespace (unshare(CLONE_NEWNET) needs CAP_SYS_ADMIN)");
        return network;
    }
    if (std::string error = setUpLoopback(); !error.empty()) {
        // The thread is already in the new namespace at this point and stays there, although
        // `ready` remains false.
        network.reason = "network namespace made, but " + error;
        return network;
    }
    network.ready = true;
    network.reason.clear();
    return network;
}

const PrivateNetwork& privateNetwork() { return state(); }

std::string reuseShimPath() { return TIDEWELL_REUSE_SHIM; }

}  // namespace testpeers
