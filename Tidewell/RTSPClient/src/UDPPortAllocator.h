// Hands out the local UDP port pairs (RTP port, RTCP port = RTP port + 1) that RTSP over UDP
// announces in its SETUP requests as "client_port=", and binds the two receiving sockets of each
// pair, so a pair it returns is already open and cannot be taken by anyone else.
#pragma once

#include <cstdint>

#include "OSIsolate.h"

namespace QNTR {
class ISocketServer;
class Worker;
}  // namespace QNTR

namespace QNTR::Network::RTSP {

// The pairs: RTP ports 3400, 3402, ... 23400, each with the next odd port for RTCP.
inline constexpr std::int32_t kUDPFirstClientPort = 3400;
inline constexpr std::int32_t kUDPLastPairOffset = 20000;
// Pairs tried by one allocation before it gives up: every pair once, the first one twice.
inline constexpr std::int32_t kUDPAllocationAttempts = kUDPLastPairOffset + 1;

// Ownership and threads
//
// One allocator serves the process (instance()); its position in the range moves on with every
// pair tried, so consecutive sessions take consecutive pairs and a pair given up by a session is
// not offered again at once. allocatePair may be called from any thread: one lock covers a whole
// allocation, so no two callers get the same pair. Ports held by other programs are found only
// by trying to bind them. The sockets of a returned pair belong to the caller, who destroys them
// with TDWL2::FactoryDestroySocketServer.
class UDPPortAllocator {
public:
    // The process-wide allocator, made on first use (thread-safe) and kept until the process ends.
    static UDPPortAllocator& instance();

    // An allocator of its own whose first pair is at that even offset from 3400 (tests).
    explicit UDPPortAllocator(std::int32_t firstOffset = 0);
    ~UDPPortAllocator();

    UDPPortAllocator(const UDPPortAllocator&) = delete;
    UDPPortAllocator& operator=(const UDPPortAllocator&) = delete;

    // Binds the next free pair on the worker into the two slots, which must be empty. 0 with both
    // slots holding bound sockets; -1 with both empty when no pair could be bound (or an argument
    // is missing). *rtcpPort receives the RTCP port of every pair tried, so after a success it is
    // the pair's RTCP port (its RTP port is one below). ipv4 binds to 0.0.0.0, else to ::.
    int allocatePair(QNTR::Worker* worker, QNTR::ISocketServer** rtpSlot, QNTR::ISocketServer** rtcpSlot,
                     std::int32_t* rtcpPort, bool ipv4);

    // Creates a socket server on the worker into the empty slot and binds it to the wildcard
    // address of the family and the port. 0 when bound; -1 with the slot empty when the port is
    // taken or not permitted; the factory's result when the server cannot be created.
    static std::intptr_t bindPort(QNTR::Worker* worker, QNTR::ISocketServer** slot, std::int32_t port, bool ipv4);

    // The offset of the next pair to try (0 to 20000, even).
    std::int32_t nextOffset();

private:
    OSMutex lock_ = nullptr;
    std::int32_t nextOffset_ = 0;
};

}  // namespace QNTR::Network::RTSP
