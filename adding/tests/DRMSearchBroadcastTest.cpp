// The search's probe sent unchanged to 255.255.255.255:10000, inside the test's own network
// namespace: a veth pair whose far end holds two cameras' addresses, and the responder listening
// on 0.0.0.0:10000 there.
#include "DRMSearchClient.h"

#include "LanResponder.h"
#include "MonotonicClock.h"
#include "testpeers/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <sys/wait.h>

namespace {

using namespace drmtest;
using namespace std::chrono_literals;

// Runs one `ip` command; the reason it failed, or empty.
std::string ip(const std::string& arguments) {
    // Folding stderr into the pipe lets the returned reason carry the message ip prints on
    // failure.
    const std::string command = "ip " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "cannot run ip";
    }
    std::string output;
    char chunk[256];
    // Reads to end of file before closing, so the command can finish writing. A line longer than
    // 255 characters arrives in pieces that the appends join again.
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        output += chunk;
    }
    const int status = ::pclose(pipe);
    if (status != 0) {
        return "ip " + arguments + " failed: " + output;
    }
    return {};
}

// A LAN of two cameras (10.37.0.11, 10.37.0.12) behind the search's interface (10.37.0.1).
std::string makeLan() {
    for (const char* step :
         {"link add lan0 type veth peer name lan1", "addr add 10.37.0.1/24 broadcast 10.37.0.255 dev lan0",
          "addr add 10.37.0.11/24 broadcast 10.37.0.255 dev lan1",
          "addr add 10.37.0.12/24 broadcast 10.37.0.255 dev lan1", "link set lan0 up", "link set lan1 up",
          "route add default dev lan0"}) {
        if (std::string failure = ip(step); !failure.empty()) {
            return failure;
        }
    }
    return {};
}

TEST(DRMSearchBroadcast, FindsTwoCamerasThroughTheLimitedBroadcast) {
    if (!testpeers::privateNetwork().ready) {
        GTEST_SKIP() << "no private network namespace: " << testpeers::privateNetwork().reason;
    }
    if (std::string failure = makeLan(); !failure.empty()) {
        GTEST_SKIP() << "no LAN in the namespace (veth, Debian package iproute2): " << failure;
    }
    LanResponder responder(
        {{.from = "10.37.0.11", .mac = "0a1b2c3d4e11"}, {.from = "10.37.0.12", .mac = "0a1b2c3d4e12"}}, "0.0.0.0",
        kDRMSearchPort);

    QNTR::MonotonicClock::ManualMonotonicClock clock;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t replies = 0;
    std::optional<DRMSearchResult> result;
    DRMSearchSettings settings;  // the default destination, 255.255.255.255:10000
    // The callbacks capture these locals by reference. They are declared before the search, so
    // they are destroyed after it.
    settings.onReply = [&](std::size_t count) {
        const std::lock_guard lock(mutex);
        replies = count;
        changed.notify_all();
    };
    DRMSearch search(settings);
    ASSERT_TRUE(search.searchStart([&](DRMSearchResult r) {
        const std::lock_guard lock(mutex);
        result = std::move(r);
        changed.notify_all();
    }));
    {
        std::unique_lock lock(mutex);
        // Both replies must be in before the clock moves, because reaching 5000 ms ends the
        // search.
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return replies >= 2; })) << responder.output();
    }
    clock.advance(5000);
    // Locked only after the clock has moved, so searchEnd can take the mutex whichever thread runs
    // it.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return result.has_value(); }));
    EXPECT_FALSE(result->failed);
    ASSERT_EQ(result->devicemap.size(), 2u);
    EXPECT_TRUE(result->devicemap.count("0a1b2c3d4e11:80"));
    EXPECT_TRUE(result->devicemap.count("0a1b2c3d4e12:80"));
    // Zero means that each reply named the address it was sent from.
    EXPECT_EQ(result->stats.foreign, 0u);
    // The responder's own record of the sender shows that the probe left with lan0's address.
    EXPECT_NE(responder.output().find("PROBE from 10.37.0.1:"), std::string::npos) << responder.output();
}

}  // namespace

int main(int argc, char** argv) {
    testpeers::enterPrivateNetwork();  // before any thread: the whole process moves
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
