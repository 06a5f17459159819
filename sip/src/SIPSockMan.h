// The SIP user agent's socket table and transport: the choice of the local SIP port, receiving
// one message from a socket into a pooled record, and sending one composed message (RFC 3261
// section 18, over UDP and TCP).
//
// Everything runs on the thread of the caller's step; the table has no lock. The table does not
// own the sockets registered in it: the caller closes them, except a TCP entry's descriptors,
// which a failed read closes.
#pragma once

#include "SIPMsg.h"
#include "SIPMsgPool.h"

#include <netinet/in.h>

#include <cstdint>

constexpr int SIPSOCK_PROTOCOL_TCP = 1;
constexpr int SIPSOCK_PROTOCOL_UDP = 2;
constexpr int SIPSOCK_KIND_BOTH = 5;
// A datagram or TCP read is at most this long, minus what already waits in the buffer.
constexpr int SIPSOCK_MAX_READ = 1496;
// A message to send is at most this long: the payload of a 1500-byte IPv4/UDP packet.
constexpr int SIPSOCK_MAX_SEND = 1472;
constexpr int SIPSOCK_INVALID_ARGUMENT = static_cast<int>(0x80010003u);
// The ports the local SIP port is chosen from.
constexpr std::uint16_t SIPSOCK_FIRST_PORT = 5060;
constexpr std::uint32_t SIPSOCK_PORT_SPAN = 60475;

struct SIPSocketEntry {
    int socket;    // -1: none
    int second;    // a second descriptor closed with the entry; -1: none
    int protocol;  // SIPSOCK_PROTOCOL_*, 0: free
    sockaddr_in peer;
    sockaddr_in lastSource;
    char buffer[SIPSOCK_MAX_READ + 1];
    int fill;  // bytes waiting in the buffer
};

struct SIPSocketTable {
    int count;
    SIPSocketEntry* entries;
    int inUse;
    int fixedProtocol;  // 0: no fixed peer; else every message goes to fixedPeer
    sockaddr_in fixedPeer;
    // Told of every datagram dropped whole (it does not parse, its transport is not its
    // socket's, or deliver answered SIPSOCK_DROPPED), with its source in network byte order;
    // the table then writes no line of its own for it. Null: each is logged.
    void (*dropped)(void* user, std::uint32_t address, std::uint16_t port);
    void* droppedUser;
};

// Creates the table for a kind (1 TCP: sessions entries, 2 UDP: 1, 5 both: sessions + 1);
// 0, -1 when *table is not null or the kind is not 1, 2 or 5, -32 when memory runs out.
int SIPSockMan_Create(SIPSocketTable** table, int kind, int sessions);
void SIPSockMan_Destroy(SIPSocketTable** table);
// Clears an entry; closeDescriptors closes its socket and second descriptor first.
void SIPSockMan_ResetEntry(SIPSocketEntry* entry, bool closeDescriptors);
// Every later message goes to this peer (protocol 1 or 2); 0 or -1.
int SIPSockMan_SetFixedPeer(SIPSocketTable* table, int protocol, const sockaddr_in* peer);

// Registers a socket in the first entry. For UDP it is bound on localAddress (network byte
// order), so that nobody reaches it through another address of the machine; on every local
// address only when localAddress is 0. The port is configuredPort when not 0 (a failure is
// final), else 5060 + ticks mod 60475 and, while that is taken, the next port up, wrapping from
// 65535 to 5060. The port bound is written to *port. 0, -1 (no port could be bound, or the
// address is not this machine's) or SIPSOCK_INVALID_ARGUMENT.
int SIPSockMan_RegisterSocket(SIPSocketTable* table, int socket, int protocol, std::uint32_t localAddress,
                              std::uint16_t configuredPort, std::uint32_t ticks, std::uint16_t* port);

// Takes a parsed message: 0 when it keeps the record (it gives it back to the pool later),
// anything else when it does not, and the record goes back at once. SIPSOCK_DROPPED: a
// message nobody waits for, dropped quietly (the table's dropped hook hears of it, and no
// line is written for it).
constexpr int SIPSOCK_DROPPED = 1;
using SIPSockMan_Deliver = int (*)(void* user, SIPMsg* msg);

// Reads what the readable socket holds and hands each whole message to deliver. Every record
// that deliver does not keep goes back to the pool: one that does not parse, whose transport is
// not its socket's, or that deliver refuses. 0, -1 (no such socket, or no free record) or
// SIPSOCK_INVALID_ARGUMENT.
int SIPSockMan_Receive(SIPSocketTable* table, int socket, SIPMsgPool* pool, SIPSockMan_Deliver deliver, void* user);

// Sends a composed message to its peer (msg->peerAddress, msg->peerPort) or the fixed peer:
// over UDP from the first entry's socket, over TCP on the message's own socket. A message of more
// than SIPSOCK_MAX_SEND bytes is refused whole, and so is a UDP message to anything but one host
// (a broadcast, multicast, 0.0.0.0/8 or reserved address, or port 0). 0 or -1.
int SIPUA_SockMan_SendMessage(SIPSocketTable* table, SIPMsg* msg, const char* data, int length);
