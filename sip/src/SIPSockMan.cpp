/*
 * Keeps a table of UDP and TCP sockets and moves SIP messages between those sockets and pooled
 * message records. A caller creates the table, registers sockets that are already open, then calls
 * the receive function when a socket has data and the send function with composed text. Incoming
 * bytes gather in the socket's entry, are parsed into a pool record, stamped with their source and
 * handed to the deliver callback. That stamp later steers the answer back over the same socket.
 * The table takes no lock of its own, so calls that share one must not overlap.
 */
#include "SIPSockMan.h"

#include "SIPLog.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A send waits this long for room, at most this many times without progress.
constexpr int kSendWaitMs = 5000;
// The count covers the whole message and does not restart after a partial send, so the waits that
// time out add up to at most 11 x 5000 ms = 55 seconds.
constexpr int kSendAttempts = 11;

// Binds to the local address (network byte order; 0: every local address) and port.
bool bindPort(int socket, std::uint32_t localAddress, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = localAddress;
    // The port arrives in host order and is swapped here; the address is already in network order
    // and must not be swapped again.
    address.sin_port = htons(port);
    return ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A free entry has protocol 0 and is skipped, so a descriptor matches only while it is registered.
// Returns null when there is no match.
SIPSocketEntry* findEntry(SIPSocketTable* table, int socket) {
    for (int i = 0; i < table->count; ++i) {
        SIPSocketEntry& entry = table->entries[i];
        if (entry.protocol != 0 && entry.socket == socket) {
            return &entry;
        }
    }
    return nullptr;
}

// The text lives in the caller's buffer, so the returned pointer is good only as long as that
// buffer is.
const char* dotted(std::uint32_t address, char (&text)[INET_ADDRSTRLEN]) {
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// A datagram goes only to one host: never to a broadcast or multicast group, nor to "this
// host" (0.0.0.0/8, which the system takes as the local machine) or a reserved address, and
// never to port 0. An address is in network byte order.
bool unicastDestination(std::uint32_t address, std::uint16_t port) {
    const std::uint32_t a = ntohl(address);
    const std::uint32_t top = a >> 28;
    return port != 0 && (a >> 24) != 0 && top != 0xE && top != 0xF;
}

// Results of the receive step for the bytes waiting in an entry.
enum class Step { emptyBuffer, removeConsumed, waitForMore, leave };

// Tells the table's hook of a datagram dropped whole; without a hook the line is written.
void noteDropped(SIPSocketTable& table, const SIPSocketEntry& entry, const char* line) {
    // The hook takes precedence and receives the address in network order but the port in host
    // order. With no hook and a null line the drop passes silently.
    if (table.dropped != nullptr) {
        table.dropped(table.droppedUser, entry.lastSource.sin_addr.s_addr, ntohs(entry.lastSource.sin_port));
    } else if (line != nullptr) {
        SIPLog("%s", line);
    }
}

// Parses one message from the front of the entry's buffer and hands it on. The result tells the
// caller what to do with the buffered bytes; consumed is the length to cut off for removeConsumed.
// A record taken from the pool is either given back here or kept by a deliver that returned 0.
Step receiveStep(SIPSocketTable& table, SIPSocketEntry& entry, SIPMsgPool* pool, SIPSockMan_Deliver deliver, void* user,
                 int& consumed) {
    SIPMsg* msg = nullptr;
    const int taken = SIPMsgPool_GetAvailable(pool, &msg);
    // The last-record code still comes with a usable record, so it counts as success. When there
    // is none, the bytes stay buffered and a later call can try them again.
    if ((taken != 0 && taken != SIPMSGPOOL_LAST_RECORD) || msg == nullptr) {
        SIPLog("[SIPUA_RecvSIPMessage] Msg error!No more available message.");
        return Step::leave;
    }
    const bool tcp = entry.protocol == SIPSOCK_PROTOCOL_TCP;
    const int parsed = SIPMsg_Parse(msg, entry.buffer, entry.fill, &consumed);
    if (parsed != SIPMSG_OK) {
        // The record goes back even when more bytes are expected: the next attempt parses the
        // buffer from its start into a newly taken record.
        SIPMsgPool_FreeOccupied(pool, msg);
        if (tcp && parsed == SIPMSG_BODY_INCOMPLETE) {
            SIPLog("[SIPUA_RecvSIPMessage] [TCP mode] Msg body not end yet!");
            return Step::waitForMore;
        }
        if (tcp && parsed == SIPMSG_HEADERS_INCOMPLETE) {
            SIPLog("[SIPUA_RecvSIPMessage] [TCP mode] Msg not end yet!");
            return Step::waitForMore;
        }
        noteDropped(table, entry, "[SIPUA_RecvSIPMessage] [SIPUA] Message parse error!");
        return Step::emptyBuffer;
    }
    if (msg->via.transport != entry.protocol) {
        // Dropped whole, and its record goes back: no sender may use up the pool.
        SIPMsgPool_FreeOccupied(pool, msg);
        noteDropped(table, entry, nullptr);
        return tcp ? Step::removeConsumed : Step::emptyBuffer;
    }
    // The send function finds a TCP connection by this socket, so an answer built from these Via
    // fields returns on the connection that brought the request.
    msg->via.socket = entry.socket;
    msg->via.received = entry.lastSource.sin_addr.s_addr;
    msg->via.rportValue = ntohs(entry.lastSource.sin_port);
    msg->peerAddress = entry.lastSource.sin_addr.s_addr;
    msg->peerPort = ntohs(entry.lastSource.sin_port);
    // Written before deliver, which may hand the record on: the text of the line is taken now.
    char line[160];
    char address[INET_ADDRSTRLEN];
    if (msg->kind == SIPMSG_KIND_RESPONSE) {
        std::snprintf(line, sizeof line, "[SIPUA_RecvSIPMessage] RecvMsg %d addr=%s port=%d", msg->statusCode,
                      dotted(msg->peerAddress, address), msg->peerPort);
    } else {
        std::snprintf(line, sizeof line, "[SIPUA_RecvSIPMessage] RecvMsg %s addr=%s port=%d", msg->method,
                      dotted(msg->peerAddress, address), msg->peerPort);
    }
    // Zero means the receiver has taken over the record, which must not be touched afterwards. Any
    // other result leaves it to be freed here, and a missing callback counts as a refusal.
    const int delivered = deliver != nullptr ? deliver(user, msg) : -1;
    if (delivered == SIPSOCK_DROPPED) {
        // Nobody waits for it: one count, no lines.
        SIPMsgPool_FreeOccupied(pool, msg);
        noteDropped(table, entry, nullptr);
    } else {
        // The text contains a method name sent by the peer, so it is passed as an argument; a
        // percent sign in it is then not read as a format.
        SIPLog("%s", line);
        if (delivered != 0) {
            SIPLog("[SIPUA_RecvSIPMessage] [SIPUA] Add event failed in TransportLayerRecv");
            SIPMsgPool_FreeOccupied(pool, msg);
        }
    }
    return tcp ? Step::removeConsumed : Step::emptyBuffer;
}

}  // namespace

// The caller's pointer must be null on entry, so an existing table is never overwritten, and it is
// set only on success. For both protocols, 4 sessions give 5 entries, the extra one being for UDP.
int SIPSockMan_Create(SIPSocketTable** table, int kind, int sessions) {
    if (table == nullptr || *table != nullptr || sessions < 0) {
        return -1;
    }
    int count = 0;
    switch (kind) {
    case SIPSOCK_PROTOCOL_TCP:
        count = sessions;
        break;
    case SIPSOCK_PROTOCOL_UDP:
        count = 1;
        break;
    case SIPSOCK_KIND_BOTH:
        count = sessions + 1;
        break;
    default:
        return -1;
    }
    auto* created = static_cast<SIPSocketTable*>(std::calloc(1, sizeof(SIPSocketTable)));
    if (created == nullptr) {
        return SIPMSG_OUT_OF_MEMORY;
    }
    created->entries = static_cast<SIPSocketEntry*>(
        std::calloc(count > 0 ? static_cast<std::size_t>(count) : 1u, sizeof(SIPSocketEntry)));
    if (created->entries == nullptr) {
        std::free(created);
        return SIPMSG_OUT_OF_MEMORY;
    }
    created->count = count;
    for (int i = 0; i < count; ++i) {
        // Fresh entries are zero-filled, and 0 is a valid descriptor. Closing must be off here, or
        // the process would lose its descriptor 0.
        SIPSockMan_ResetEntry(&created->entries[i], false);
    }
    *table = created;
    return 0;
}

// Frees memory only. Sockets still registered stay open, so a caller that wants them closed must
// reset their entries with closing on beforehand.
void SIPSockMan_Destroy(SIPSocketTable** table) {
    if (table == nullptr || *table == nullptr) {
        return;
    }
    std::free((*table)->entries);
    std::free(*table);
    *table = nullptr;
}

void SIPSockMan_ResetEntry(SIPSocketEntry* entry, bool closeDescriptors) {
    if (entry == nullptr) {
        return;
    }
    if (closeDescriptors) {
        if (entry->socket >= 0) {
            ::close(entry->socket);
        }
        if (entry->second >= 0) {
            ::close(entry->second);
        }
    }
    std::memset(entry, 0, sizeof *entry);
    // Since 0 is a valid descriptor, -1 marks "no socket"; the zeroed protocol is what marks the
    // entry as free.
    entry->socket = -1;
    entry->second = -1;
}

// Once set, this peer and protocol replace those of every message sent through the table. The
// address is copied, so the caller's structure may go away.
int SIPSockMan_SetFixedPeer(SIPSocketTable* table, int protocol, const sockaddr_in* peer) {
    if (table == nullptr || peer == nullptr || (protocol != SIPSOCK_PROTOCOL_TCP && protocol != SIPSOCK_PROTOCOL_UDP)) {
        return -1;
    }
    table->fixedProtocol = protocol;
    table->fixedPeer = *peer;
    return 0;
}

// Takes over an open socket; a UDP one is bound here, a TCP one is stored as it is. In a table for
// both protocols UDP must be registered first: a TCP connection may take entry 0, and UDP accepts
// no other. The port is reported for UDP only.
int SIPSockMan_RegisterSocket(SIPSocketTable* table, int socket, int protocol, std::uint32_t localAddress,
                              std::uint16_t configuredPort, std::uint32_t ticks, std::uint16_t* port) {
    if (table == nullptr || table->count < 1) {
        SIPLog("[SIPUA_SetSocket] Invalid argument");
        return SIPSOCK_INVALID_ARGUMENT;
    }
    if (socket == -1) {
        SIPLog("[SIPUA_SetSocket] Invalid socket");
        return SIPSOCK_INVALID_ARGUMENT;
    }
    if (protocol != SIPSOCK_PROTOCOL_TCP && protocol != SIPSOCK_PROTOCOL_UDP) {
        SIPLog("[SIPUA_SetSocket] Invalid protocol %d", protocol);
        return SIPSOCK_INVALID_ARGUMENT;
    }
    if (protocol == SIPSOCK_PROTOCOL_UDP) {
        std::uint16_t chosen = configuredPort;
        if (configuredPort != 0) {
            if (!bindPort(socket, localAddress, configuredPort)) {
                SIPLog("[SIPUA_SetSocket] UDP socket bind error %d", errno);
                return -1;
            }
        } else {
            // The tick count spreads the starting point over the range, so that agents started at
            // different moments tend to begin their search at different ports.
            chosen = static_cast<std::uint16_t>(SIPSOCK_FIRST_PORT + ticks % SIPSOCK_PORT_SPAN);
            std::uint32_t attempts = 0;
            while (!bindPort(socket, localAddress, chosen)) {
                // Only a taken port moves the search on; any other refusal is final.
                if ((errno != EADDRINUSE && errno != EACCES) || ++attempts > SIPSOCK_PORT_SPAN) {
                    SIPLog("[SIPUA_SetSocket] UDP socket bind error %d", errno);
                    return -1;
                }
                chosen = static_cast<std::uint16_t>(chosen + 1);
                // Adding 1 to 65535 wraps to 0 in 16 bits, which falls below the first port, so
                // the search resumes at the start of the range.
                if (chosen < SIPSOCK_FIRST_PORT) {
                    chosen = SIPSOCK_FIRST_PORT;
                }
            }
        }
        if (port != nullptr) {
            *port = chosen;
        }
    }
    // The UDP socket takes the first entry; a TCP connection the first free one.
    SIPSocketEntry* entry = nullptr;
    for (int i = 0; i < table->count && entry == nullptr; ++i) {
        if (table->entries[i].protocol == 0 && (protocol == SIPSOCK_PROTOCOL_TCP || i == 0)) {
            entry = &table->entries[i];
        }
    }
    if (entry == nullptr) {
        SIPLog("[SIPUA_SetSocket] No free socket entry");
        return -1;
    }
    entry->socket = socket;
    entry->protocol = protocol;
    ++table->inUse;
    return 0;
}

// Makes one read and handles at most one message per call; further messages already buffered on a
// TCP connection wait for the next call. Returns 0 also when the peer closed or the message was
// dropped, so 0 does not mean that something was delivered.
int SIPSockMan_Receive(SIPSocketTable* table, int socket, SIPMsgPool* pool, SIPSockMan_Deliver deliver, void* user) {
    if (table == nullptr || pool == nullptr) {
        SIPLog("[SIPUA_RecvSIPMessage] Invalid argument");
        return SIPSOCK_INVALID_ARGUMENT;
    }
    if (socket == -1) {
        SIPLog("[SIPUA_RecvSIPMessage] Invalid socket");
        return SIPSOCK_INVALID_ARGUMENT;
    }
    SIPSocketEntry* entry = findEntry(table, socket);
    if (entry == nullptr) {
        SIPLog("[SIPUA_RecvSIPMessage] Unmatched socket");
        return -1;
    }
    // The terminating NUL is written at index fill, which can reach SIPSOCK_MAX_READ, so the
    // entry's buffer needs one byte beyond that size.
    const int room = SIPSOCK_MAX_READ - entry->fill;
    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    const ssize_t n = room > 0 ? ::recvfrom(socket, entry->buffer + entry->fill, static_cast<std::size_t>(room), 0,
                                            reinterpret_cast<sockaddr*>(&source), &sourceLength)
                               : 0;
    // This branch does not return: bytes kept from an earlier call, for instance when the pool was
    // empty, still get their turn below.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        SIPLog("[SIPUA_RecvSIPMessage] SIPUA socket block error %d!", socket);
    } else if (n <= 0) {
        if (n == 0) {
            SIPLog("[SIPUA_RecvSIPMessage] SIPUA socket closed %d!", socket);
        }
        // A TCP connection ends here on a close, on a read error, and when its buffer is full
        // without yielding a message, since no read is then made and n is 0. A UDP socket stays
        // registered, as an empty datagram or a failed read does not end it.
        if (entry->protocol == SIPSOCK_PROTOCOL_TCP) {
            SIPSockMan_ResetEntry(entry, true);
            --table->inUse;
        }
        return 0;
    } else {
        entry->fill += static_cast<int>(n);
        entry->buffer[entry->fill] = '\0';
        if (entry->protocol == SIPSOCK_PROTOCOL_UDP) {
            entry->peer = source;
        }
        entry->lastSource = source;
    }
    if (entry->fill == 0) {
        return 0;
    }
    int consumed = 0;
    switch (receiveStep(*table, *entry, pool, deliver, user, consumed)) {
    case Step::emptyBuffer:
        entry->fill = 0;
        break;
    case Step::removeConsumed:
        if (consumed > 0 && consumed <= entry->fill) {
            // The areas may overlap, hence memmove. With 900 bytes buffered and 600 consumed, the
            // last 300 move to the front and become the start of the next message.
            std::memmove(entry->buffer, entry->buffer + consumed, static_cast<std::size_t>(entry->fill - consumed));
            entry->fill -= consumed;
        }
        break;
    case Step::waitForMore:
    case Step::leave:
        break;
    }
    entry->buffer[entry->fill] = '\0';
    return 0;
}

// Sends the text whole or reports failure with -1. It can block while the socket has no room, and
// it rewrites the message's transport and peer when the table has a fixed peer.
int SIPUA_SockMan_SendMessage(SIPSocketTable* table, SIPMsg* msg, const char* data, int length) {
    if (table == nullptr || msg == nullptr || data == nullptr || length <= 1) {
        return -1;
    }
    int socket = -1;
    if (table->fixedProtocol != 0) {
        msg->via.transport = table->fixedProtocol;
        msg->peerAddress = table->fixedPeer.sin_addr.s_addr;
        msg->peerPort = ntohs(table->fixedPeer.sin_port);
    }
    if (msg->via.transport == SIPSOCK_PROTOCOL_UDP && table->count > 0) {
        // Registration puts UDP in entry 0. If nothing has been registered there its socket is
        // still -1, and the check below ends the send.
        socket = table->entries[0].socket;
    } else if (msg->via.transport == SIPSOCK_PROTOCOL_TCP && findEntry(table, msg->via.socket) != nullptr) {
        socket = msg->via.socket;
    }
    if (socket == -1) {
        SIPLog("[SIPUA] Send fail! Invalid send socket, socket closed?");
        return -1;
    }
    if (length > SIPSOCK_MAX_SEND) {
        SIPLog("SIPUA_SockMan_SendMessage(): packet length over MTU_SIZE!!");
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = msg->peerAddress;
    to.sin_port = htons(msg->peerPort);
    char address[INET_ADDRSTRLEN];
    // A TCP message goes down its connection, whatever address it names.
    if (msg->via.transport == SIPSOCK_PROTOCOL_UDP && !unicastDestination(msg->peerAddress, msg->peerPort)) {
        SIPLog("[SIPUA] Send refused: %s port %d is no single host", dotted(msg->peerAddress, address), msg->peerPort);
        return -1;
    }
    SIPLog("Send addr=%s port=%d", dotted(msg->peerAddress, address), msg->peerPort);
    int sent = 0;
    int attempts = 0;
    while (sent < length && attempts < kSendAttempts) {
        pollfd waiting{socket, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, kSendWaitMs);
        if (ready < 0) {
            if (errno == EINTR) {
                // An interrupted wait is repeated without counting as an attempt.
                continue;
            }
            SIPLog("SIPUA_SockMan_SendMessage(): select() error");
            break;
        }
        if (ready == 0) {
            ++attempts;
            continue;
        }
        // A stream socket may take only part of the data, so each round continues at the first
        // unsent byte. MSG_NOSIGNAL turns a broken connection into an error code instead of a
        // SIGPIPE, which by default ends the process.
        const ssize_t n = ::sendto(socket, data + sent, static_cast<std::size_t>(length - sent), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n > 0) {
            sent += static_cast<int>(n);
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            ++attempts;
        } else {
            SIPLog("SIPUA_SockMan_SendMessage() send failed Error Code: %d", errno);
            break;
        }
    }
    if (sent == length) {
        return 0;
    }
    // A TCP stream may have stopped in the middle of a message, and anything sent after it would
    // be read as its continuation. The connection is therefore closed and its entry freed, while a
    // UDP socket stays usable.
    if (msg->via.transport == SIPSOCK_PROTOCOL_TCP) {
        SIPSocketEntry* entry = findEntry(table, socket);
        SIPSockMan_ResetEntry(entry, true);
        --table->inUse;
    }
    return -1;
}
