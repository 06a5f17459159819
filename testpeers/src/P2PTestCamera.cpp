// p2p_test_camera: the camera end of a P2P route for the tests, written on libudt and POSIX
// alone so that it shares no code with the client it checks.
//
//   p2p_test_camera echo [port]   a UDT listener on 127.0.0.1 (port 0 or none: ephemeral) that
//                                 echoes every byte of every connection; prints "READY <port>"
//   p2p_test_camera camera <server ip> <server port> [bind ip] [service ip]
//                                 the camera behind NAT: registers its punch socket (bound on
//                                 bind ip, 127.0.0.5 by default, ephemeral port) with the P2P
//                                 test server by a plain "camera register" datagram, waits for
//                                 the server's "invite <ip> <port> <step>", sends "punch" to the
//                                 viewer's port advanced by its step and adopts the source of a
//                                 "punch" it receives, then hands the port to a UDT listener.
//                                 Each UDT connection starts with the 2-byte service port, least
//                                 significant byte first; the camera connects to that port on
//                                 service ip (127.0.0.1 by default) and relays both ways.
//                                 Prints "READY <punch port>" once registered.
// It runs until SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <udt/udt.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void echo(UDTSOCKET s) {
    char buffer[65536];
    for (;;) {
        const int n = UDT::recv(s, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;
        }
        int sent = 0;
        while (sent < n) {
            const int w = UDT::send(s, buffer + sent, n - sent, 0);
            if (w <= 0) {
                UDT::close(s);
                return;
            }
            sent += w;
        }
    }
    UDT::close(s);
}

int usage() {
    std::fprintf(stderr,
                 "usage: p2p_test_camera echo [port] [udt-buffer-bytes]\n"
                 "       p2p_test_camera camera <server ip> <server port> [bind ip] [service ip]\n");
    return 2;
}

// Accepts for ever, each connection on a thread of its own.
template <typename Serve>
[[noreturn]] void serveForever(UDTSOCKET listener, Serve serve) {
    for (;;) {
        sockaddr_in peer{};
        int peerLength = sizeof(peer);
        const UDTSOCKET s = UDT::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (s == UDT::INVALID_SOCK) {
            std::fprintf(stderr, "p2p_test_camera: accept: %s\n", UDT::getlasterror_desc());
            continue;
        }
        std::thread(serve, s).detach();
    }
}

sockaddr_in ipv4(const char* address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(address);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// Copies one direction until either side ends, then ends both.
void pumpUdtToTcp(UDTSOCKET u, int tcp) {
    char buffer[65536];
    for (;;) {
        const int n = UDT::recv(u, buffer, sizeof(buffer), 0);
        if (n <= 0 || ::send(tcp, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
            break;
        }
    }
    ::shutdown(tcp, SHUT_RDWR);
}

void pumpTcpToUdt(int tcp, UDTSOCKET u) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(tcp, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;
        }
        int sent = 0;
        while (sent < n) {
            const int w = UDT::send(u, buffer + sent, static_cast<int>(n) - sent, 0);
            if (w <= 0) {
                UDT::close(u);
                return;
            }
            sent += w;
        }
    }
    UDT::close(u);
}

void relay(UDTSOCKET u, const std::string& serviceIP) {
    unsigned char port[2];
    int got = 0;
    while (got < 2) {
        const int n = UDT::recv(u, reinterpret_cast<char*>(port) + got, 2 - got, 0);
        if (n <= 0) {
            UDT::close(u);
            return;
        }
        got += n;
    }
    const int servicePort = port[0] | (port[1] << 8);
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in to = ipv4(serviceIP.c_str(), servicePort);
    if (::connect(tcp, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
        std::fprintf(stderr, "p2p_test_camera: cannot reach service port %d\n", servicePort);
        ::close(tcp);
        UDT::close(u);
        return;
    }
    std::thread back(pumpTcpToUdt, tcp, u);
    pumpUdtToTcp(u, tcp);
    back.join();
    ::close(tcp);
}

int camera(int argc, char** argv) {
    if (argc < 4) {
        return usage();
    }
    const char* bindIP = argc > 4 ? argv[4] : "127.0.0.5";
    const std::string serviceIP = argc > 5 ? argv[5] : "127.0.0.1";
    const sockaddr_in server = ipv4(argv[2], std::atoi(argv[3]));
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = ipv4(bindIP, 0);
    socklen_t localLength = sizeof(local);
    if (::bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        ::getsockname(udp, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        std::perror("p2p_test_camera: bind");
        return 1;
    }
    static constexpr char kRegister[] = "camera register";
    char buffer[512];
    sockaddr_in from{};
    // Registered once the server acknowledges (UDP may drop the first datagram).
    for (bool registered = false; !registered;) {
        ::sendto(udp, kRegister, sizeof(kRegister) - 1, 0, reinterpret_cast<const sockaddr*>(&server), sizeof(server));
        pollfd p{udp, POLLIN, 0};
        if (::poll(&p, 1, 500) == 1) {
            socklen_t fromLength = sizeof(from);
            const ssize_t n =
                ::recvfrom(udp, buffer, sizeof(buffer) - 1, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            registered = n == 10 && std::memcmp(buffer, "registered", 10) == 0;
        }
    }
    std::printf("READY %u\n", static_cast<unsigned>(ntohs(local.sin_port)));
    std::fflush(stdout);
    // The invitation.
    sockaddr_in viewer{};
    for (bool invited = false; !invited;) {
        socklen_t fromLength = sizeof(from);
        const ssize_t n =
            ::recvfrom(udp, buffer, sizeof(buffer) - 1, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) {
            continue;
        }
        buffer[n] = '\0';
        char ip[64] = {};
        int port = 0;
        int step = 0;
        if (std::sscanf(buffer, "invite %63s %d %d", ip, &port, &step) == 3) {
            viewer = ipv4(ip, (port + step) & 0xffff);
            invited = true;
        }
    }
    std::fprintf(stderr, "p2p_test_camera: invited, punching %s:%u\n", inet_ntoa(viewer.sin_addr),
                 static_cast<unsigned>(ntohs(viewer.sin_port)));
    static constexpr char kPunch[] = "punch";
    for (int i = 0; i < 5; ++i) {
        ::sendto(udp, kPunch, 5, 0, reinterpret_cast<const sockaddr*>(&viewer), sizeof(viewer));
        pollfd p{udp, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) {
            socklen_t fromLength = sizeof(from);
            const ssize_t n =
                ::recvfrom(udp, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n == 5 && std::memcmp(buffer, kPunch, 5) == 0 && from.sin_addr.s_addr == viewer.sin_addr.s_addr) {
                viewer = from;
                ::sendto(udp, kPunch, 5, 0, reinterpret_cast<const sockaddr*>(&viewer), sizeof(viewer));
                break;
            }
        }
    }
    ::close(udp);
    UDT::startup();
    const UDTSOCKET listener = UDT::socket(AF_INET, SOCK_STREAM, 0);
    const int mss = 1492;
    UDT::setsockopt(listener, 0, UDT_MSS, &mss, sizeof(mss));
    if (UDT::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == UDT::ERROR ||
        UDT::listen(listener, 64) == UDT::ERROR) {
        std::fprintf(stderr, "p2p_test_camera: %s\n", UDT::getlasterror_desc());
        return 1;
    }
    serveForever(listener, [serviceIP](UDTSOCKET s) { relay(s, serviceIP); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "camera") == 0) {
        std::signal(SIGPIPE, SIG_IGN);
        return camera(argc, argv);
    }
    if (argc < 2 || std::strcmp(argv[1], "echo") != 0) {
        return usage();
    }
    const int port = argc > 2 ? std::atoi(argv[2]) : 0;
    const int bufferBytes = argc > 3 ? std::atoi(argv[3]) : 256'000;
    std::signal(SIGPIPE, SIG_IGN);
    UDT::startup();
    const UDTSOCKET listener = UDT::socket(AF_INET, SOCK_STREAM, 0);
    const int mss = 1492;
    UDT::setsockopt(listener, 0, UDT_MSS, &mss, sizeof(mss));
    UDT::setsockopt(listener, 0, UDT_SNDBUF, &bufferBytes, sizeof(bufferBytes));
    UDT::setsockopt(listener, 0, UDT_RCVBUF, &bufferBytes, sizeof(bufferBytes));
    UDT::setsockopt(listener, 0, UDP_SNDBUF, &bufferBytes, sizeof(bufferBytes));
    UDT::setsockopt(listener, 0, UDP_RCVBUF, &bufferBytes, sizeof(bufferBytes));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    if (UDT::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == UDT::ERROR ||
        UDT::listen(listener, 64) == UDT::ERROR) {
        std::fprintf(stderr, "p2p_test_camera: %s\n", UDT::getlasterror_desc());
        return 1;
    }
    int length = sizeof(local);
    UDT::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    std::printf("READY %u\n", static_cast<unsigned>(ntohs(local.sin_port)));
    std::fflush(stdout);
    serveForever(listener, echo);
}
