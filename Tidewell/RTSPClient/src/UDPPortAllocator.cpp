/*
 * Opens pairs of UDP receiving sockets on neighbouring local ports. allocatePair walks a shared
 * position, nextOffset_, through the port range and has bindPort open both halves of each
 * candidate; it keeps a pair only when both are open. The lock is held for the whole search, so
 * the position is read and moved by one caller at a time. An exception from openUDP counts as a
 * port that could not be bound and does not reach the caller.
 */
#include "UDPPortAllocator.h"

#include "ISocket.h"
#include "SocketAsio.h"
#include "TidewellLog.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include <exception>

namespace QNTR::Network::RTSP {

UDPPortAllocator& UDPPortAllocator::instance() {
    static UDPPortAllocator allocator;
    return allocator;
}

UDPPortAllocator::UDPPortAllocator(std::int32_t firstOffset) {
    // A negative, odd or too large offset becomes 0, which keeps RTP ports even: 20000 is accepted
    // (ports 23400 and 23401), 20001 is not.
    if (firstOffset < 0 || firstOffset > kUDPLastPairOffset || firstOffset % 2 != 0) {
        firstOffset = 0;
    }
    nextOffset_ = firstOffset;
    OSMutex_Create(&lock_);
}

UDPPortAllocator::~UDPPortAllocator() {
    if (lock_ != nullptr) {
        OSMutex_Destroy(&lock_);
    }
}

std::int32_t UDPPortAllocator::nextOffset() {
    OSMutex_Lock(lock_);
    OSMutexGuard_Release release(lock_);
    return nextOffset_;
}

std::intptr_t UDPPortAllocator::bindPort(QNTR::Worker* worker, QNTR::ISocketServer** slot, std::int32_t port,
                                         bool ipv4) {
    // The port range matters for the narrowing to 16 bits below, where 65536 would become port 0.
    if (worker == nullptr || slot == nullptr || *slot != nullptr || port <= 0 || port > 65535) {
        return -1;
    }
    const std::intptr_t created = TDWL2::FactoryCreateSocketServer(slot, worker);
    // A factory that reports success but leaves the slot empty yields -1, so 0 is returned only
    // with an open socket.
    if (created != TDWL2::kFactoryOK || *slot == nullptr) {
        return created != TDWL2::kFactoryOK ? created : -1;
    }
    QNTR::SocketEndpoint local;
    local.address = ipv4 ? boost::asio::ip::address(boost::asio::ip::address_v4::any())
                         : boost::asio::ip::address(boost::asio::ip::address_v6::any());
    local.port = static_cast<std::uint16_t>(port);
    std::intptr_t opened = -1;
    try {
        opened = (*slot)->openUDP(local);
    } catch (const std::exception&) {
        opened = -1;  // in use or not permitted: the next pair is tried
    }
    if (opened != 0) {
        TDWL2::FactoryDestroySocketServer(slot);
        return -1;
    }
    return 0;
}

int UDPPortAllocator::allocatePair(QNTR::Worker* worker, QNTR::ISocketServer** rtpSlot, QNTR::ISocketServer** rtcpSlot,
                                   std::int32_t* rtcpPort, bool ipv4) {
    if (worker == nullptr || rtpSlot == nullptr || rtcpSlot == nullptr || rtcpPort == nullptr || *rtpSlot != nullptr ||
        *rtcpSlot != nullptr) {
        return -1;
    }
    OSMutex_Lock(lock_);
    OSMutexGuard_Release release(lock_);
    for (std::int32_t attempt = 0; attempt < kUDPAllocationAttempts; ++attempt) {
        const std::int32_t offset = nextOffset_;
        const std::int32_t rtp = kUDPFirstClientPort + offset;
        *rtcpPort = rtp + 1;
        // Moved on before binding, so the pair is passed over next time whether or not it opens.
        // Offset 19998 is followed by 20000, and 20000 by 0.
        nextOffset_ = offset + 2 > kUDPLastPairOffset ? 0 : offset + 2;
        // Both are tried, so that a pair is dropped whole whichever half is taken.
        const std::intptr_t first = bindPort(worker, rtpSlot, rtp, ipv4);
        const std::intptr_t second = bindPort(worker, rtcpSlot, rtp + 1, ipv4);
        if (first == 0 && second == 0) {
            return 0;
        }
        // Frees the half that did open: if 3400 opens and 3401 is taken, the RTP server goes here
        // and both slots are empty for the next attempt.
        if (*rtpSlot != nullptr) {
            TDWL2::FactoryDestroySocketServer(rtpSlot);
        }
        if (*rtcpSlot != nullptr) {
            TDWL2::FactoryDestroySocketServer(rtcpSlot);
        }
    }
    TDWL_LOG(QNTR::Log::kError, "TDWL2:RTSPClient: UDPPortAllocator: no free client port pair in %d-%d",
             static_cast<int>(kUDPFirstClientPort), static_cast<int>(kUDPFirstClientPort + kUDPLastPairOffset + 1));
    return -1;
}

}  // namespace QNTR::Network::RTSP
