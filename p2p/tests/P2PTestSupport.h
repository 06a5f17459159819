// What the P2P tests share: the echo camera peer and small socket helpers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "testpeers/PeerProcess.h"

namespace p2ptest {

inline std::uint32_t loopback() { return htonl(INADDR_LOOPBACK); }

// p2p_test_camera in echo mode on an ephemeral UDT port of 127.0.0.1.
inline testpeers::PeerProcess startEchoCamera() {
    return testpeers::PeerProcess({P2P_TEST_CAMERA, "echo"}, {.name = "p2p_test_camera"});
}

// A blocking TCP client connected to address:port, or -1.
inline int connectTcp(std::uint16_t port, const char* address = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address, &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return fd;
}

// True when fd becomes readable (data or end of stream) within the time-out.
inline bool waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

// True when the descriptor is no longer open in this process.
inline bool isClosedFd(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Waits (up to the time-out) until the condition holds; returns it.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace p2ptest
