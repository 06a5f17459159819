/*
 * Gives TCP, UDP and UDT sockets the same read and write contract, and creates the sockets that go
 * with it. Reads and writes return a byte count or a negative value, and the would-block flag,
 * refreshed on each call, tells a caller whether to wait or give up. The create functions return a
 * handle the caller owns, or -1 after closing what they had opened. Buffer sizes are kept in
 * process-wide atomics and read when a UDT socket is configured, so they have to be set before the
 * sockets they are meant for.
 */
#include "ProxyConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

#include "MonotonicClock.h"
#include "ProxyLog.h"
#include "UdtSocket.h"

namespace {

bool isWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Adds the flag to those already set instead of replacing them.
bool setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// These start from the defaults of UdtBufferSettings, which apply until setUdtBufferSettings() is
// called.
std::atomic<int> g_udtSendBuffer{UdtBufferSettings{}.udtSendBuffer};
std::atomic<int> g_udtRecvBuffer{UdtBufferSettings{}.udtRecvBuffer};
std::atomic<int> g_udpSendBuffer{UdtBufferSettings{}.udpSendBuffer};
std::atomic<int> g_udpRecvBuffer{UdtBufferSettings{}.udpRecvBuffer};
std::atomic<int> g_udpSharedRecvBuffer{UdtBufferSettings{}.udpSharedRecvBuffer};

// The view points into the caller's buffer, which must outlive it. Both possible results end in a
// zero, so data() can be passed to %s.
std::string_view dotted(std::uint32_t address, char (&text)[INET_ADDRSTRLEN]) {
    in_addr in{};
    in.s_addr = address;
    return inet_ntop(AF_INET, &in, text, sizeof(text)) != nullptr ? text : "?";
}

}  // namespace

int ProxyTCPConnection::read(char* buffer, int size) {
    const ssize_t n = ::read(socket_, buffer, static_cast<size_t>(size));
    // errno is read straight after the call, before anything else can change it. A return of 0 is
    // the peer's end of stream, with the flag cleared.
    setWouldBlock(n < 0 && isWouldBlock(errno));
    return static_cast<int>(n);
}

int ProxyTCPConnection::write(const char* bytes, int size) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process. Fewer bytes than asked may be taken, so the caller must send
    // the rest.
    const ssize_t n = ::send(socket_, bytes, static_cast<size_t>(size), MSG_NOSIGNAL);
    setWouldBlock(n < 0 && isWouldBlock(errno));
    return static_cast<int>(n);
}

void ProxyTCPConnection::close() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

int ProxyUDPConnection::read(char* buffer, int size) {
    // One call takes one datagram, and whatever doesn't fit in the buffer is lost. Unlike TCP, 0
    // means an empty datagram, not an end.
    const ssize_t n = ::recv(socket_, buffer, static_cast<size_t>(size), 0);
    setWouldBlock(n < 0 && isWouldBlock(errno));
    return static_cast<int>(n);
}

int ProxyUDPConnection::write(const char* bytes, int size) {
    // Needs a socket connected by createUDPSocket() with a server address; without one, sendTo()
    // is the call to use.
    const ssize_t n = ::send(socket_, bytes, static_cast<size_t>(size), 0);
    setWouldBlock(n < 0 && isWouldBlock(errno));
    return static_cast<int>(n);
}

// Gives the address in network order and the port in host order, the form sendTo() takes, so a
// sender can be answered with the same pair. Both are left untouched on failure, and either
// pointer may be null.
int ProxyUDPConnection::recvFrom(char* buffer, int size, std::uint32_t* address, std::uint16_t* port) {
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    const ssize_t n =
        ::recvfrom(socket_, buffer, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&from), &length);
    setWouldBlock(n < 0 && isWouldBlock(errno));
    if (n >= 0) {
        if (address != nullptr) {
            *address = from.sin_addr.s_addr;
        }
        if (port != nullptr) {
            *port = ntohs(from.sin_port);
        }
    }
    return static_cast<int>(n);
}

int ProxyUDPConnection::sendTo(const char* bytes, int size, std::uint32_t address, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    const ssize_t n =
        ::sendto(socket_, bytes, static_cast<size_t>(size), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    setWouldBlock(n < 0 && isWouldBlock(errno));
    return static_cast<int>(n);
}

void ProxyUDPConnection::close() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

int ProxyUDTConnection::read(char* buffer, int size) {
    if (socket_ == -1) {
        // Clears the flag so that a closed socket looks like a lasting failure and not like one
        // worth waiting for.
        setWouldBlock(false);
        return -1;
    }
    const int n = P2PUdt::recv(socket_, buffer, size);
    // UDT reports through its own last error and not errno, with separate would-block codes for
    // receiving and sending.
    setWouldBlock(n < 0 && P2PUdt::lastErrorCode() == P2PUdt::kErrorRecvWouldBlock);
    return n;
}

int ProxyUDTConnection::write(const char* bytes, int size) {
    if (socket_ == -1) {
        setWouldBlock(false);
        return -1;
    }
    const int n = P2PUdt::send(socket_, bytes, size);
    setWouldBlock(n < 0 && P2PUdt::lastErrorCode() == P2PUdt::kErrorSendWouldBlock);
    return n;
}

void ProxyUDTConnection::close() {
    if (socket_ != -1) {
        P2PUdt::close(socket_);
        socket_ = -1;
    }
}

void setUdtBufferSettings(const UdtBufferSettings& settings) {
    g_udtSendBuffer.store(settings.udtSendBuffer);
    g_udtRecvBuffer.store(settings.udtRecvBuffer);
    g_udpSendBuffer.store(settings.udpSendBuffer);
    g_udpRecvBuffer.store(settings.udpRecvBuffer);
    g_udpSharedRecvBuffer.store(settings.udpSharedRecvBuffer);
}

UdtBufferSettings udtBufferSettings() {
    return {g_udtSendBuffer.load(), g_udtRecvBuffer.load(), g_udpSendBuffer.load(), g_udpRecvBuffer.load(),
            g_udpSharedRecvBuffer.load()};
}

int udtStartup() { return P2PUdt::startup(); }
int udtCleanup() { return P2PUdt::cleanup(); }

// With local port 0 the system picks the port; with server address 0 the socket stays unconnected.
// The address is in network order, the ports in host order.
int createUDPSocket(std::uint16_t localPort, std::uint32_t serverAddress, std::uint16_t serverPort) {
    static constexpr const char* kLabel = "createUDPSocket";
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        P2P_ERROR(kLabel, "open UDP udtSocket fail. ");
        return -1;
    }
    const int on = 1;
    // Has to be set before bind to have an effect on it.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        P2P_ERROR(kLabel, "setsockopt fail. errno = %d", errno);
        ::close(fd);
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(localPort);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        P2P_ERROR(kLabel, "bind UDP udtSocket fail. errno = %d", errno);
        ::close(fd);
        return -1;
    }
    if (!setNonBlocking(fd)) {
        P2P_ERROR(kLabel, "ioctl fail. errno = %d", errno);
        ::close(fd);
        return -1;
    }
    // Connecting a UDP socket sends nothing. It fixes the destination for write() and makes the
    // kernel drop datagrams from other senders.
    if (serverAddress != 0) {
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = serverAddress;
        server.sin_port = htons(serverPort);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) != 0) {
            P2P_ERROR(kLabel, "UDP connect fail. errno = %d", errno);
            ::close(fd);
            return -1;
        }
        char text[INET_ADDRSTRLEN];
        P2P_LOG(kLabel, "udtSocket = %d - client Port:%u, server IP:%s, server Port:%u", fd,
                static_cast<unsigned>(tcpLocalPort(fd)), dotted(serverAddress, text).data(),
                static_cast<unsigned>(serverPort));
    }
    return fd;
}

// Call it before bind: UDT sockets on one port share a UDP socket, whose segment and buffer sizes
// are settled then. The results are not checked, so a refused option leaves the library's value in
// use.
void applyUdtSocketSettings(int socket, bool sharedPort) {
    const UdtBufferSettings sizes = udtBufferSettings();
    P2PUdt::setInt(socket, P2PUdt::kMss, kUdtSegmentSize);
    P2PUdt::setInt(socket, P2PUdt::kRecvBuffer, sizes.udtRecvBuffer);
    P2PUdt::setInt(socket, P2PUdt::kSendBuffer, sizes.udtSendBuffer);
    P2PUdt::setInt(socket, P2PUdt::kUdpRecvBuffer, sharedPort ? sizes.udpSharedRecvBuffer : sizes.udpRecvBuffer);
    P2PUdt::setInt(socket, P2PUdt::kUdpSendBuffer, sizes.udpSendBuffer);
}

int createUDTConnectSocket(std::uint16_t localPort, std::uint32_t peerAddress, std::uint16_t peerPort, bool rendezvous,
                           bool synchronous) {
    static constexpr const char* kLabel = "createUDTConnectSocket";
    const int s = P2PUdt::openStream();
    if (s == -1) {
        P2P_ERROR(kLabel, "open UDT socket fail. ");
        return -1;
    }
    if (rendezvous) {
        P2PUdt::setBool(s, P2PUdt::kRendezvous, true);
    }
    // A fixed local port is taken to mean a port shared with other UDT sockets; port 0 gets the
    // sizes for a private one.
    applyUdtSocketSettings(s, localPort != 0);
    if (P2PUdt::bind(s, htonl(INADDR_ANY), localPort) != 0) {
        P2P_ERROR(kLabel, "bind UDT socket fail. %s", P2PUdt::lastErrorMessage());
        P2PUdt::close(s);
        return -1;
    }
    // Both blocking modes are set before connect. With synchronous false the returned socket may
    // still be connecting, so the caller must poll its state, as P2PConnector::getState() does.
    if (P2PUdt::setBool(s, P2PUdt::kSendSync, synchronous) != 0) {
        P2P_ERROR(kLabel, "set UDT_SNDSYN fail. %s", P2PUdt::lastErrorMessage());
        P2PUdt::close(s);
        return -1;
    }
    if (P2PUdt::setBool(s, P2PUdt::kRecvSync, synchronous) != 0) {
        P2P_ERROR(kLabel, "set UDT_RCVSYN fail. %s", P2PUdt::lastErrorMessage());
        P2PUdt::close(s);
        return -1;
    }
    if (P2PUdt::connect(s, peerAddress, peerPort) != 0) {
        P2P_ERROR(kLabel, "UDT connect fail. %s", P2PUdt::lastErrorMessage());
        P2PUdt::close(s);
        return -1;
    }
    char text[INET_ADDRSTRLEN];
    P2P_LOG(kLabel, "socket = %d - client Port:%d, server IP:%s, server Port:%u", s, P2PUdt::localPort(s),
            dotted(peerAddress, text).data(), static_cast<unsigned>(peerPort));
    return s;
}

int acceptUDTSocket(int listenSocket) {
    static constexpr const char* kLabel = "acceptUDTSocket";
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    const int s = P2PUdt::accept(listenSocket, &address, &port);
    if (s == -1) {
        P2P_ERROR(kLabel, "UDT accept fail. %s", P2PUdt::lastErrorMessage());
        return -1;
    }
    // Accepted sockets are made non-blocking both ways, so read() and write() report would-block
    // instead of stalling the thread.
    if (P2PUdt::setBool(s, P2PUdt::kSendSync, false) != 0) {
        P2P_ERROR(kLabel, "set UDT_SNDSYN fail. %s", P2PUdt::lastErrorMessage());
        P2PUdt::close(s);
        return -1;
    }
    if (P2PUdt::setBool(s, P2PUdt::kRecvSync, false) != 0) {
        P2P_ERROR(kLabel, "set UDT_RCVSYN fail. %s", P2PUdt::lastErrorMessage());
        P2PUdt::close(s);
        return -1;
    }
    char text[INET_ADDRSTRLEN];
    P2P_LOG(kLabel, "socket = %d", s);
    P2P_LOG(kLabel, "peer IP:%s, peer Port:%u", dotted(address, text).data(), static_cast<unsigned>(port));
    return s;
}

int createTCPListenSocket(std::uint16_t port) {
    static constexpr const char* kLabel = "createTCPListenSocket";
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        P2P_ERROR(kLabel, "open iTCPSocket fail");
        return -1;
    }
    const int on = 1;
    // The result is ignored: the option only helps to bind a recently used port again, and a real
    // conflict shows up in bind.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Loopback only, so just programs on this machine can connect.
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        P2P_ERROR(kLabel, "bind iTCPSocket fail");
        ::close(fd);
        return -1;
    }
    if (!setNonBlocking(fd) || ::listen(fd, 1024) != 0) {
        P2P_ERROR(kLabel, "listen iTCPSocket fail. errno = %d", errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Works for UDP sockets as well, since it only asks for the bound address. A bound socket has a
// port other than 0, so callers can treat 0 as failure.
std::uint16_t tcpLocalPort(int socket) {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

int createEphemeralTCPListenSocket(std::uint16_t& port, const char* label) {
    const int fd = createTCPListenSocket(0);
    if (fd < 0) {
        P2P_ERROR(label, "createTCPListenSocket fail");
        return -1;
    }
    // Binding to 0 and reading the port back avoids choosing a number that another program takes
    // first. The port is meaningful only if the function doesn't return -1.
    port = tcpLocalPort(fd);
    if (port == 0) {
        P2P_ERROR(label, "getsockname fail");
        ::close(fd);
        return -1;
    }
    return fd;
}

// Only differences between two calls have a meaning. Dividing by 1000.0 keeps the milliseconds:
// 1500 gives 1.5.
double getTimeInSeconds() { return static_cast<double>(QNTR::MonotonicClock::nowMs()) / 1000.0; }
