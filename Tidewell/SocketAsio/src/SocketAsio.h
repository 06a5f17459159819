// The socket factories: the only way the library makes and frees sockets and socket servers.
// Each hands out an interface pointer (TCP, UDP or TLS socket; UDP socket server).
#pragma once

#include <cstdint>
#include <functional>

#include "ISocket.h"

namespace QNTR {
class Worker;
}

namespace TDWL2 {

// Result codes of the factories.
inline constexpr std::intptr_t kFactoryOK = 0;
// The handle address is null (or no worker was given).
inline constexpr std::intptr_t kFactoryInvalidArgument = 0x80000003;
// Create: the handle already holds an object. Destroy: the handle is empty.
inline constexpr std::intptr_t kFactoryHandleState = 0x80000001;

// Socket types of FactoryCreateSocket.
inline constexpr int kSocketTypeTCP = 0;
inline constexpr int kSocketTypeUDP = 1;
inline constexpr int kSocketTypeTLS = 2;

// Makes a socket of the type on the worker (which must outlive it). The IPv4 flag chooses the
// address family of a TCP or UDP socket (IPv4 when set, else IPv6); a TLS socket resolves both.
// Returns 0 and sets *socket; -1 (handle unchanged) when the socket cannot be opened or the type
// is unknown.
std::intptr_t FactoryCreateSocket(QNTR::ISocket** socket, int type, QNTR::Worker* worker, bool ipv4);

// Destroys the socket (which closes it) and clears the handle.
std::intptr_t FactoryDestroySocket(QNTR::ISocket** socket);

// What FactoryCreateSocket hands each socket it made to while one is installed: the socket to
// hand out instead (which then owns the one made), or the one made itself. Tests put a socket
// that misbehaves on purpose (writes that never complete...) in front of what the library makes,
// deep inside a module that owns its sockets. Installed and cleared from any thread; the wrapper
// runs on the thread that asks for the socket.
using SocketWrapper = std::function<QNTR::ISocket*(QNTR::ISocket* made, int type)>;
void FactorySetSocketWrapper(SocketWrapper wrapper);

// Makes an empty socket server on the worker (opened later with openUDP or openTCP).
std::intptr_t FactoryCreateSocketServer(QNTR::ISocketServer** server, QNTR::Worker* worker);

// Closes and destroys the server and clears the handle.
std::intptr_t FactoryDestroySocketServer(QNTR::ISocketServer** server);

}  // namespace TDWL2
