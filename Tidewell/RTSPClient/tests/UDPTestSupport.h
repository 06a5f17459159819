// Small UDP helpers of the UDP-mode tests: a socket bound on a loopback address that holds a
// port or sends datagrams from it, and the check whether a port is free.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace udptest {

// A UDP socket bound to address:port (port 0: any free one); valid() tells whether it bound.
class DatagramSocket {
public:
    explicit DatagramSocket(std::uint16_t port = 0, const char* address = "127.0.0.1", int family = AF_INET)
        : fd_(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) {
            return;
        }
        int ok = -1;
        if (family == AF_INET) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(port);
            ::inet_pton(AF_INET, address, &local.sin_addr);
            ok = ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        } else {
            sockaddr_in6 local{};
            local.sin6_family = AF_INET6;
            local.sin6_port = htons(port);
            ::inet_pton(AF_INET6, address, &local.sin6_addr);
            ok = ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        }
        bound_ = ok == 0;
    }
    ~DatagramSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    bool valid() const { return bound_; }
    bool sendTo(const std::vector<std::uint8_t>& bytes, std::uint16_t port, const char* address = "127.0.0.1") {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &peer.sin_addr);
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) ==
               static_cast<ssize_t>(bytes.size());
    }

private:
    int fd_;
    bool bound_ = false;
};

// Whether a UDP port can be bound on the IPv4 wildcard address right now.
inline bool portIsFree(std::uint16_t port) { return DatagramSocket(port, "0.0.0.0").valid(); }

// The local ports of the UDP sockets (IPv4 and IPv6) this process holds open, from /proc. Other
// test programs run beside this one and open RTSP client ports of the same range, so a test that
// checks which ports its own session took asks this rather than whether a port is free.
inline std::set<std::uint16_t> portsHeldByThisProcess() {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:[", 0) == 0 && target.back() == ']') {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::set<std::uint16_t> ports;
    for (const char* table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode)) {
                continue;
            }
            const std::size_t colon = local.rfind(':');
            if (colon != std::string::npos && inodes.count(inode) != 0) {
                ports.insert(static_cast<std::uint16_t>(std::strtoul(local.c_str() + colon + 1, nullptr, 16)));
            }
        }
    }
    return ports;
}

// Those of them in [low, high].
inline std::set<std::uint16_t> portsHeldByThisProcess(std::uint16_t low, std::uint16_t high) {
    std::set<std::uint16_t> inRange;
    for (const std::uint16_t port : portsHeldByThisProcess()) {
        if (port >= low && port <= high) {
            inRange.insert(port);
        }
    }
    return inRange;
}

// An RTP packet (version 2) of that payload type with a few payload bytes.
inline std::vector<std::uint8_t> rtpPacket(int payloadType, std::uint16_t sequence) {
    std::vector<std::uint8_t> p = {0x80,
                                   static_cast<std::uint8_t>(payloadType & 0x7F),
                                   static_cast<std::uint8_t>(sequence >> 8),
                                   static_cast<std::uint8_t>(sequence & 0xFF),
                                   0,
                                   0,
                                   0x10,
                                   0,
                                   0xDE,
                                   0xAD,
                                   0xBE,
                                   0xEF};
    p.insert(p.end(), {0x65, 0x88, 0x84, 0x00, 0x21, 0xFF});
    return p;
}

// An RTCP BYE for that SSRC.
inline std::vector<std::uint8_t> rtcpBye(std::uint32_t ssrc) {
    return {0x81,
            203,
            0,
            1,
            static_cast<std::uint8_t>(ssrc >> 24),
            static_cast<std::uint8_t>(ssrc >> 16),
            static_cast<std::uint8_t>(ssrc >> 8),
            static_cast<std::uint8_t>(ssrc)};
}

}  // namespace udptest
