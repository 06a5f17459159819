// The multicast mode's readers and choices that need no session: the Transport header of a SETUP
// reply, the process-wide interface table, a host's IPv4 addresses and the local address on the
// host's subnet.
#include "MulticastMode.h"

#include "RTSPReply.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

namespace QNTR::Network::RTSP {

namespace {

// Accepts only a complete dotted IPv4 text and gives the address in host byte order. On failure
// the value is left untouched.
bool parseDotted(const char* text, std::uint32_t* value) {
    in_addr address{};
    if (inet_pton(AF_INET, text, &address) != 1) {
        return false;
    }
    *value = ntohl(address.s_addr);
    return true;
}

}  // namespace

// Parameters that are missing leave their texts empty. When one occurs more than once, in the same
// line or in a later Transport line, the last one wins.
t_MulticastTransport MulticastMode_ReadTransport(std::string_view reply) {
    constexpr std::string_view kDestination = "destination=";
    constexpr std::string_view kPort = "port=";
    t_MulticastTransport result;
    // Every Transport line of the reply (whole: its last line may lack a line end), in order.
    RTSPReply_ForEachHeader(reply, "Transport", true, [&](const RTSPHeaderLine& line) {
        std::string_view rest = line.value;
        while (true) {
            // Without a semicolon the position is npos, and substr then takes the whole rest as
            // the last parameter.
            const std::size_t semicolon = rest.find(';');
            std::string_view parameter = rest.substr(0, semicolon);
            // Servers may write a space after the semicolon, and the names below are compared at
            // the very start of the parameter.
            while (!parameter.empty() && parameter.front() == ' ') {
                parameter.remove_prefix(1);
            }
            // The match is case-sensitive and anchored at the start, so "client_port=" is not
            // taken for "port=".
            if (parameter.substr(0, kDestination.size()) == kDestination) {
                result.destination = std::string(parameter.substr(kDestination.size()));
            } else if (parameter.substr(0, kPort.size()) == kPort) {
                const std::string_view ports = parameter.substr(kPort.size());
                // "port=5000-5001" gives 5000 and 5001; "port=5000" gives 5000 and an empty second
                // port.
                const std::size_t dash = ports.find('-');
                result.port = std::string(ports.substr(0, dash));
                result.secondPort =
                    dash == std::string_view::npos ? std::string() : std::string(ports.substr(dash + 1));
            }
            if (semicolon == std::string_view::npos) {
                break;
            }
            rest = rest.substr(semicolon + 1);
        }
    });
    return result;
}

// The table is filled once per process and not changed afterwards, which is why the reference can
// be shared between threads without a lock. Interfaces that appear later are not seen, and a
// failing getifaddrs leaves the table empty. The optional flag is true only for the call that did
// the filling.
const std::vector<t_MulticastInterface>& MulticastMode_InterfaceTable(bool* filledNow) {
    static std::once_flag once;
    static std::vector<t_MulticastInterface> table;
    bool filled = false;
    std::call_once(once, [&filled] {
        filled = true;
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0) {
            return;
        }
        for (const ifaddrs* entry = list; entry != nullptr && table.size() < kMcastInterfaceTableSize;
             entry = entry->ifa_next) {
            // getifaddrs also lists interfaces without an address, whose pointer is null, and
            // those of other families; the family may be read only after the null test.
            if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr || entry->ifa_addr->sa_family != AF_INET) {
                continue;
            }
            t_MulticastInterface item;
            in_addr address{};
            std::memcpy(&address, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, sizeof address);
            in_addr netmask{};
            std::memcpy(&netmask, &reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr, sizeof netmask);
            // Host byte order, the same as MulticastMode_ResolveIPv4 gives, so that the two can be
            // compared directly.
            item.address = ntohl(address.s_addr);
            item.netmask = ntohl(netmask.s_addr);
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &address, text, sizeof text);
            item.text = text;
            table.push_back(std::move(item));
        }
        freeifaddrs(list);
    });
    if (filledNow != nullptr) {
        *filledNow = filled;
    }
    return table;
}

std::vector<std::uint32_t> MulticastMode_ResolveIPv4(const std::string& host) {
    std::vector<std::uint32_t> addresses;
    std::uint32_t value = 0;
    // A dotted address is taken as it is, without a lookup.
    if (parseDotted(host.c_str(), &value)) {
        addresses.push_back(value);
        return addresses;
    }
    if (host.empty()) {
        return addresses;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With one socket type asked for, getaddrinfo does not repeat each address for every type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // On failure there is no list to free, and the caller gets an empty result.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) {
        return addresses;
    }
    for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) {
            continue;
        }
        in_addr address{};
        std::memcpy(&address, &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, sizeof address);
        addresses.push_back(ntohl(address.s_addr));
    }
    freeaddrinfo(result);
    return addresses;
}

// Returns the first table entry that shares a subnet with any host address, so the order of the
// table decides between several matches.
std::string MulticastMode_LocalAddressFor(const std::vector<t_MulticastInterface>& table,
                                          const std::vector<std::uint32_t>& hostAddresses) {
    constexpr std::uint32_t kLoopback = 0x7F000001u;
    for (const t_MulticastInterface& entry : table) {
        // A zero netmask would make the subnet test below true for every host.
        if (entry.address == 0 || entry.netmask == 0 || entry.text.empty()) {
            continue;
        }
        for (const std::uint32_t host : hostAddresses) {
            // A host on this machine needs no subnet match, but the test is reached only when the
            // table has a usable entry.
            if (host == kLoopback) {
                return "127.0.0.1";
            }
            if (((entry.address ^ host) & entry.netmask) == 0) {
                return entry.text;
            }
        }
    }
    // The empty text becomes the option's localInterfaceAddress, on which MulticastMode::connect
    // gives up with kMcastStopNoInterface.
    return {};
}

}  // namespace QNTR::Network::RTSP
