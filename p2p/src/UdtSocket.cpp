/*
 * Turns plain-int calls into UDT library calls and turns the library's results back into ints.
 * Option numbers go through one translation function and addresses through one builder, so byte
 * order and constants are settled in a single place. Nothing is kept here between calls: sockets
 * and the last error live in the library, so a caller that gets a failure asks for the error code
 * before making another UDT call.
 */
#include "UdtSocket.h"

#include <netinet/in.h>

#include <udt/udt.h>

#include <algorithm>

namespace P2PUdt {
namespace {

// The default branch serves kRendezvous, and a number outside Option lands there too, so a new
// option needs its own case.
UDT::SOCKOPT toUdt(int option) {
    switch (option) {
    case kMss:
        return UDT_MSS;
    case kSendSync:
        return UDT_SNDSYN;
    case kRecvSync:
        return UDT_RCVSYN;
    case kSendBuffer:
        return UDT_SNDBUF;
    case kRecvBuffer:
        return UDT_RCVBUF;
    case kUdpSendBuffer:
        return UDP_SNDBUF;
    case kUdpRecvBuffer:
        return UDP_RCVBUF;
    default:
        return UDT_RENDEZVOUS;
    }
}

// Only the port is converted: 443 is stored as the bytes 01 BB, while the address is copied as it
// comes, already in network order.
sockaddr_in makeAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    return sa;
}

}  // namespace

int startup() { return UDT::startup(); }
int cleanup() { return UDT::cleanup(); }

int openStream() {
    const UDTSOCKET s = UDT::socket(AF_INET, SOCK_STREAM, 0);
    return s == UDT::INVALID_SOCK ? kInvalid : s;
}

int close(int socket) { return UDT::close(socket); }

int setBool(int socket, int option, bool value) {
    // UDT reads the value through an untyped pointer, so the variable's type must suit the option:
    // bool here for the sync and rendezvous switches, int in setInt for sizes.
    return UDT::setsockopt(socket, 0, toUdt(option), &value, sizeof(value));
}

int setInt(int socket, int option, int value) {
    return UDT::setsockopt(socket, 0, toUdt(option), &value, sizeof(value));
}

int bind(int socket, std::uint32_t address, std::uint16_t port) {
    const sockaddr_in sa = makeAddress(address, port);
    return UDT::bind(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == UDT::ERROR ? -1 : 0;
}

int listen(int socket, int backlog) { return UDT::listen(socket, backlog) == UDT::ERROR ? -1 : 0; }

int connect(int socket, std::uint32_t address, std::uint16_t port) {
    const sockaddr_in sa = makeAddress(address, port);
    return UDT::connect(socket, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == UDT::ERROR ? -1 : 0;
}

int accept(int socket, std::uint32_t* address, std::uint16_t* port) {
    sockaddr_in sa{};
    int length = sizeof(sa);
    const UDTSOCKET s = UDT::accept(socket, reinterpret_cast<sockaddr*>(&sa), &length);
    // Returning before the outputs are written leaves the caller's address and port untouched on
    // failure; either pointer may be null.
    if (s == UDT::INVALID_SOCK) {
        return kInvalid;
    }
    if (address != nullptr) {
        *address = sa.sin_addr.s_addr;
    }
    if (port != nullptr) {
        *port = ntohs(sa.sin_port);
    }
    return s;
}

int localPort(int socket) {
    sockaddr_in sa{};
    int length = sizeof(sa);
    if (UDT::getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &length) == UDT::ERROR) {
        return -1;
    }
    return ntohs(sa.sin_port);
}

// UDT's result passes through unchanged: a byte count, or -1, after which lastErrorCode tells a
// would-block (6001 sending, 6002 receiving) from a real failure.
int send(int socket, const char* bytes, int size) { return UDT::send(socket, bytes, size, 0); }
int recv(int socket, char* buffer, int size) { return UDT::recv(socket, buffer, size, 0); }

int state(int socket) { return static_cast<int>(UDT::getsockstate(socket)); }
int lastErrorCode() { return UDT::getlasterror_code(); }
const char* lastErrorMessage() { return UDT::getlasterror_desc(); }

int pollNow(const std::vector<int>& sockets, std::vector<int>& readable, std::vector<int>& writable) {
    readable.clear();
    writable.clear();
    if (sockets.empty()) {
        return 0;
    }
    std::vector<UDTSOCKET> fds(sockets.begin(), sockets.end());
    std::vector<UDTSOCKET> reads;
    std::vector<UDTSOCKET> writes;
    std::vector<UDTSOCKET> errors;
    // Both outputs were cleared above, so they are empty when this fails.
    if (UDT::selectEx(fds, &reads, &writes, &errors, 0) == UDT::ERROR) {
        return -1;
    }
    readable.assign(reads.begin(), reads.end());
    // A socket already listed as readable is not added again, so the caller reads it once per
    // poll.
    for (const UDTSOCKET s : errors) {
        if (std::find(readable.begin(), readable.end(), s) == readable.end()) {
            readable.push_back(s);
        }
    }
    writable.assign(writes.begin(), writes.end());
    // A socket ready both ways counts twice: readable {5} and writable {5} give 2.
    return static_cast<int>(readable.size() + writable.size());
}

}  // namespace P2PUdt
