// The UDT calls the P2P layer makes, behind plain ints: udt.h puts unscoped enums (CONNECTED,
// UDP_SNDBUF...) at global scope, so only UdtSocket.cpp includes it.
#pragma once

#include <cstdint>
#include <vector>

namespace P2PUdt {

// UDT error codes the layer tests for.
inline constexpr int kErrorInvalidSocket = 5004;
inline constexpr int kErrorSendWouldBlock = 6001;
inline constexpr int kErrorRecvWouldBlock = 6002;

// Socket states of getsockstate.
inline constexpr int kStateListening = 3;
inline constexpr int kStateConnecting = 4;
inline constexpr int kStateConnected = 5;
inline constexpr int kStateBroken = 6;
inline constexpr int kStateClosed = 8;
inline constexpr int kStateNonexist = 9;

inline constexpr int kInvalid = -1;

// Library set-up; startup after cleanup works again (a facade made anew at logout).
int startup();
int cleanup();

int openStream();  // an IPv4 stream socket, or -1
int close(int socket);
int setBool(int socket, int option, bool value);
int setInt(int socket, int option, int value);
// Options for setBool/setInt, named here so callers need not see udt.h.
enum Option : int { kMss, kSendSync, kRecvSync, kSendBuffer, kRecvBuffer, kUdpSendBuffer, kUdpRecvBuffer, kRendezvous };

// address in network order (0: every address), port in host order. 0 or -1.
int bind(int socket, std::uint32_t address, std::uint16_t port);
int listen(int socket, int backlog);
int connect(int socket, std::uint32_t address, std::uint16_t port);
// Returns the accepted socket or -1; fills the peer's address (network order) and port.
int accept(int socket, std::uint32_t* address, std::uint16_t* port);
// Local port in host order, or -1.
int localPort(int socket);

int send(int socket, const char* bytes, int size);
int recv(int socket, char* buffer, int size);

int state(int socket);
int lastErrorCode();
const char* lastErrorMessage();

// Readiness of the given sockets now, without waiting (UDT's own waits sleep in steps of about
// 10 ms whatever time-out they get). Broken, closed and unknown sockets count as readable, so
// that the next read reports them. Returns the number of ready sockets, or -1 with the UDT error.
int pollNow(const std::vector<int>& sockets, std::vector<int>& readable, std::vector<int>& writable);

}  // namespace P2PUdt
