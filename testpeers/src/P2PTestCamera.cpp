// p2p_test_camera: the camera end of a P2P route for the tests, written on libudt and POSIX
// alone so that it shares no code with the client it checks.
//
//   p2p_test_camera echo [port]   a UDT listener on 127.0.0.1 (port 0 or none: ephemeral) that
//                                 echoes every byte of every connection; prints "READY <port>"
// It runs until SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>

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
    std::fprintf(stderr, "usage: p2p_test_camera echo [port] [udt-buffer-bytes]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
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
    for (;;) {
        sockaddr_in peer{};
        int peerLength = sizeof(peer);
        const UDTSOCKET s = UDT::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (s == UDT::INVALID_SOCK) {
            std::fprintf(stderr, "p2p_test_camera: accept: %s\n", UDT::getlasterror_desc());
            continue;
        }
        std::thread(echo, s).detach();
    }
}
