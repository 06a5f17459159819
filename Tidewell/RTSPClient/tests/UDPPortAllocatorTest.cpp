// The UDP client-port allocator against the real socket layer: the order of the pairs, the wrap
// at the end of the range, ports held by others, the address family, and callers on several
// threads at once.
#include "UDPPortAllocator.h"

#include "ISocket.h"
#include "SocketAsio.h"
#include "UDPPortLock.h"
#include "UDPTestSupport.h"
#include "Worker.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace {

using QNTR::ISocketServer;
using QNTR::Network::RTSP::UDPPortAllocator;

// Local port and family of a socket server.
struct Bound {
    int port = 0;
    int family = 0;
};

Bound boundOf(ISocketServer* server) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (server == nullptr ||
        ::getsockname(server->nativeHandle(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return {};
    }
    if (storage.ss_family == AF_INET) {
        return {ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port), AF_INET};
    }
    return {ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port), AF_INET6};
}

// One allocated pair, released at the end of the scope.
struct Pair {
    ISocketServer* rtp = nullptr;
    ISocketServer* rtcp = nullptr;
    std::int32_t rtcpPort = 0;
    int result = -1;
    Pair(UDPPortAllocator& allocator, QNTR::Worker& worker, bool ipv4 = true) {
        result = allocator.allocatePair(&worker, &rtp, &rtcp, &rtcpPort, ipv4);
    }
    ~Pair() {
        if (rtp != nullptr) {
            TDWL2::FactoryDestroySocketServer(&rtp);
        }
        if (rtcp != nullptr) {
            TDWL2::FactoryDestroySocketServer(&rtcp);
        }
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
};

// Other test programs run beside this one and their process-wide allocators take pairs from the
// start of the range, so the allocators of these tests start at a pair far above any they reach.
constexpr std::int32_t kQuietOffset = 16000;
constexpr int kQuietPort = 3400 + kQuietOffset;

class UDPPortAllocatorTest : public ::testing::Test {
protected:
    udptest::UDPPortLock lock_;
    QNTR::Worker worker_{true};
};

TEST_F(UDPPortAllocatorTest, ConsecutivePairsFromWhereItStarts) {
    EXPECT_EQ(UDPPortAllocator().nextOffset(), 0) << "an allocator starts at 3400";
    UDPPortAllocator allocator(kQuietOffset);
    Pair first(allocator, worker_);
    ASSERT_EQ(first.result, 0);
    EXPECT_EQ(first.rtcpPort, kQuietPort + 1);
    EXPECT_EQ(boundOf(first.rtp).port, kQuietPort);
    EXPECT_EQ(boundOf(first.rtcp).port, kQuietPort + 1);
    Pair second(allocator, worker_);
    ASSERT_EQ(second.result, 0);
    EXPECT_EQ(second.rtcpPort, kQuietPort + 3);
    EXPECT_EQ(boundOf(second.rtp).port, kQuietPort + 2);
    EXPECT_EQ(boundOf(second.rtcp).port, kQuietPort + 3);
}

TEST_F(UDPPortAllocatorTest, ReleasedPairIsNotOfferedAgainAtOnce) {
    UDPPortAllocator allocator(kQuietOffset);
    {
        Pair first(allocator, worker_);
        ASSERT_EQ(first.result, 0);
    }
    Pair next(allocator, worker_);
    ASSERT_EQ(next.result, 0);
    EXPECT_EQ(next.rtcpPort, kQuietPort + 3) << "the position moves on, whatever became of the last pair";
}

TEST_F(UDPPortAllocatorTest, WrapsToTheStartAfterTheLastPair) {
    UDPPortAllocator allocator(20000);
    Pair last(allocator, worker_);
    ASSERT_EQ(last.result, 0);
    EXPECT_EQ(last.rtcpPort, 23401);
    EXPECT_EQ(boundOf(last.rtp).port, 23400);
    Pair wrapped(allocator, worker_);
    ASSERT_EQ(wrapped.result, 0);
    // The first free pair from 3400 on: other programs may hold the first few.
    EXPECT_EQ(wrapped.rtcpPort % 2, 1);
    EXPECT_LT(wrapped.rtcpPort, 3400 + 1000) << "the search started again at the start of the range";
    EXPECT_EQ(allocator.nextOffset(), wrapped.rtcpPort + 1 - 3400);
}

// A pair with either half held elsewhere is dropped whole: its other socket is closed again and
// the next pair is taken.
TEST_F(UDPPortAllocatorTest, PairWithAPortInUseIsSkippedWhole) {
    struct Case {
        int held;
        int otherHalf;
    };
    for (const Case c : {Case{kQuietPort, kQuietPort + 1}, Case{kQuietPort + 1, kQuietPort}}) {
        SCOPED_TRACE(c.held);
        udptest::DatagramSocket holder(static_cast<std::uint16_t>(c.held), "0.0.0.0");
        ASSERT_TRUE(holder.valid()) << "port " << c.held << " is not free for the test";
        UDPPortAllocator allocator(kQuietOffset);
        Pair pair(allocator, worker_);
        ASSERT_EQ(pair.result, 0);
        EXPECT_EQ(pair.rtcpPort, kQuietPort + 3);
        EXPECT_EQ(boundOf(pair.rtp).port, kQuietPort + 2);
        EXPECT_EQ(boundOf(pair.rtcp).port, kQuietPort + 3);
        EXPECT_TRUE(udptest::portIsFree(static_cast<std::uint16_t>(c.otherHalf)))
            << "the half that did bind was not closed again";
    }
}

TEST_F(UDPPortAllocatorTest, FlagChoosesTheWildcardAddressOfTheFamily) {
    UDPPortAllocator allocator(kQuietOffset);
    Pair v4(allocator, worker_, true);
    ASSERT_EQ(v4.result, 0);
    EXPECT_EQ(boundOf(v4.rtp).family, AF_INET);
    EXPECT_EQ(boundOf(v4.rtcp).family, AF_INET);
    Pair v6(allocator, worker_, false);
    if (v6.result != 0) {
        GTEST_SKIP() << "no IPv6 here";
    }
    EXPECT_EQ(boundOf(v6.rtp).family, AF_INET6);
    EXPECT_EQ(boundOf(v6.rtp).port, kQuietPort + 2);
}

TEST_F(UDPPortAllocatorTest, RefusesSlotsThatAreNotEmptyOrMissing) {
    UDPPortAllocator allocator(kQuietOffset);
    Pair held(allocator, worker_);
    ASSERT_EQ(held.result, 0);
    ISocketServer* fresh = nullptr;
    std::int32_t port = 0;
    ISocketServer* const before = held.rtp;
    EXPECT_EQ(allocator.allocatePair(&worker_, &held.rtp, &fresh, &port, true), -1);
    EXPECT_EQ(held.rtp, before) << "a slot in use is left as it was";
    EXPECT_EQ(fresh, nullptr);
    EXPECT_EQ(allocator.allocatePair(nullptr, &fresh, &fresh, &port, true), -1);
    EXPECT_EQ(allocator.allocatePair(&worker_, &fresh, nullptr, &port, true), -1);
}

// Callers on many threads at once never share a pair.
TEST_F(UDPPortAllocatorTest, ConcurrentCallersGetDistinctPairs) {
    UDPPortAllocator allocator(kQuietOffset);
    constexpr int kThreads = 8;
    constexpr int kEach = 6;
    std::vector<std::vector<std::unique_ptr<Pair>>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                taken[t].push_back(std::make_unique<Pair>(allocator, worker_));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<int> ports;
    for (const auto& list : taken) {
        for (const auto& pair : list) {
            ASSERT_EQ(pair->result, 0);
            EXPECT_EQ(boundOf(pair->rtp).port + 1, pair->rtcpPort);
            ports.insert(pair->rtcpPort);
        }
    }
    EXPECT_EQ(ports.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(*ports.begin(), kQuietPort + 1);
    EXPECT_EQ(*ports.rbegin(), kQuietPort + 1 + 2 * (kThreads * kEach - 1));
}

}  // namespace
