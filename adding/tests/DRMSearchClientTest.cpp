/*
 * Drives DRMSearch against a scripted LanResponder on loopback and checks the device map, the
 * counters, the log and how a search ends. A fixture test lists the replies, starts a search,
 * waits for the probe or the replies, and then moves a manual clock to 5000 ms. Observer carries
 * data from the search's callbacks to the test body under one mutex, with a condition variable for
 * the waits. Expected replies have to be waited for before the clock moves, since the end of the
 * search closes the count. The last test uses neither responder nor clock, because a bad
 * destination ends the search by itself.
 */
#include "DRMSearchClient.h"

#include "LanResponder.h"
#include "LogCapture.h"
#include "MonotonicClock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace drmtest;
using namespace std::chrono_literals;

// What the searches handed over, and the replies the running one has taken so far.
class Observer {
public:
    DRMSearch::SearchEnd searchEnd() {
        // The callback holds a bare pointer to this Observer, which must therefore outlive any
        // search that was given it.
        return [this](DRMSearchResult result) {
            const std::lock_guard lock(mutex_);
            results_.push_back(std::move(result));
            changed_.notify_all();
        };
    }
    std::function<void(std::size_t)> onReply() {
        return [this](std::size_t replies) {
            const std::lock_guard lock(mutex_);
            // The search reports a running total, so the value is stored rather than added.
            replies_ = replies;
            changed_.notify_all();
        };
    }
    bool waitForReplies(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping, so a reply that came earlier is not missed.
        // The 20 s are real time, independent of the manual clock, and only bound a failing test.
        return changed_.wait_for(lock, 20s, [&] { return replies_ >= count; });
    }
    bool waitForEnds(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Counts ends over the Observer's whole life, so a test's second search waits for 2.
        return changed_.wait_for(lock, 20s, [&] { return results_.size() >= count; });
    }
    std::vector<DRMSearchResult> results() {
        const std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so the caller can read it while callbacks go on.
        return results_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Not reset between searches: after one search has taken a reply, waitForReplies(1) passes at
    // once for the next.
    std::size_t replies_ = 0;
    std::vector<DRMSearchResult> results_;
};

// Takes the address as the record stores it, in network byte order. A failed conversion would
// leave the empty text.
std::string addressText(std::uint32_t networkOrder) {
    char out[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &networkOrder, out, sizeof out);
    return out;
}

// A search aimed at the responder, on a hand-driven clock.
class DRMSearchLoopback : public ::testing::Test {
protected:
    DRMSearchSettings settingsFor(const LanResponder& responder) {
        DRMSearchSettings settings;
        settings.address = "127.0.0.1";
        // The port comes from the responder, so a test's probe reaches its own responder and not
        // the default search port.
        settings.port = responder.port();
        settings.onReply = observer_.onReply();
        return settings;
    }

    // Runs one search that takes `replies` replies, then ends it on the clock.
    DRMSearchResult search(const LanResponder& responder, std::size_t replies) {
        DRMSearch search(settingsFor(responder));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a result.
        EXPECT_TRUE(search.searchStart(observer_.searchEnd()));
        EXPECT_EQ(responder.waitForProbes(1), 1);
        EXPECT_TRUE(observer_.waitForReplies(replies)) << responder.output();
        clock_.advance(5000);
        EXPECT_TRUE(observer_.waitForEnds(1));
        const auto results = observer_.results();
        // If the wait timed out there is no front element to read, so an empty result is returned
        // and the caller's own checks fail too.
        return results.empty() ? DRMSearchResult{} : results.front();
    }

    // Never passed to the search, yet advancing it is what ends one. As a fixture member it exists
    // before the test body creates its search and outlives it.
    QNTR::MonotonicClock::ManualMonotonicClock clock_;
    testsupport::LogCapture log_;
    Observer observer_;
};

TEST_F(DRMSearchLoopback, KeepsTheFirstReplyPerMacAndPort) {
    // Five replies make four entries: the two from ...01 share the key ...01:80, while ...05
    // answers on ports 80 and 8080 and so gets two.
    LanResponder responder({
        {.from = "127.0.0.2", .mac = "0a1b2c3d4e01", .model = "First"},
        {.from = "127.0.0.3", .mac = "0a1b2c3d4e02", .https = 443},
        {.from = "127.0.0.4", .mac = "0a1b2c3d4e01", .model = "Duplicate"},
        {.from = "127.0.0.5", .mac = "0a1b2c3d4e05", .http = 80},
        {.from = "127.0.0.5", .mac = "0a1b2c3d4e05", .http = 8080, .override = 8081},
    });
    const DRMSearchResult result = search(responder, 5);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.stats.replies, 5u);
    ASSERT_EQ(result.devicemap.size(), 4u);
    const std::vector<std::string> keys{"0a1b2c3d4e01:80", "0a1b2c3d4e02:80", "0a1b2c3d4e05:80", "0a1b2c3d4e05:8080"};
    std::vector<std::string> found;
    for (const auto& [key, info] : result.devicemap) {
        found.push_back(key);
    }
    // Compared in order, so the list follows the map's sorted keys: "...05:80" comes before
    // "...05:8080" because it is a prefix of it.
    EXPECT_EQ(found, keys);
    // The responder sends in scenario order, so the first reply of a key is "First" whatever
    // the timing; a later duplicate never replaces it.
    EXPECT_STREQ(result.devicemap.at("0a1b2c3d4e01:80").modelName, "First");
    EXPECT_EQ(addressText(result.devicemap.at("0a1b2c3d4e01:80").ipAddress), "127.0.0.2");
    EXPECT_EQ(result.devicemap.at("0a1b2c3d4e02:80").httpsPort, 443);
    // The override changes the effective port only: the entry stays under the reported 8080, and
    // 8081 is the port to use.
    EXPECT_EQ(DRM_EffectiveHttpPort(result.devicemap.at("0a1b2c3d4e05:8080")), 8081);
}

TEST_F(DRMSearchLoopback, LeavesOutAReplyNamingAnotherHostAndLogsBoth) {
    LanResponder responder({
        {.from = "127.0.0.2", .mac = "0a1b2c3d4e01"},
        {.from = "127.0.0.6", .names = "127.0.0.9", .mac = "0a1b2c3d4e06"},
    });
    // Waits for 2 because a reply that is left out of the map still counts as received.
    const DRMSearchResult result = search(responder, 2);
    EXPECT_EQ(result.stats.foreign, 1u);
    ASSERT_EQ(result.devicemap.size(), 1u);
    EXPECT_EQ(result.devicemap.begin()->first, "0a1b2c3d4e01:80");
    int lines = 0;
    for (const std::string& line : log_.lines("search")) {
        // Both addresses must stand in the same line; two separate lines with one each would not
        // count.
        if (line.find("127.0.0.6") != std::string::npos && line.find("127.0.0.9") != std::string::npos) {
            ++lines;
        }
    }
    EXPECT_EQ(lines, 1) << "one line naming the sender and the address the reply names";
}

TEST_F(DRMSearchLoopback, KeepsWhatDamagedAndCutRepliesHold) {
    LanResponder responder({
        {.from = "127.0.0.2", .mac = "0a1b2c3d4e01", .padTo = 600},    // longer than the buffer
        {.from = "127.0.0.3", .mac = "0a1b2c3d4e03", .truncate = 30},  // cut inside the list
        {.from = "127.0.0.4", .raw = "02"},                            // one byte
        {.from = "127.0.0.5", .withoutAddress = true, .mac = "0a1b2c3d4e05"},
    });
    const DRMSearchResult result = search(responder, 4);
    EXPECT_EQ(result.stats.replies, 4u);
    // Only the 600-byte reply counts as cut, since it overran the receive buffer. The one
    // truncated to 30 bytes arrived complete as a datagram, however damaged its content.
    EXPECT_EQ(result.stats.cut, 1u);
    EXPECT_EQ(result.stats.foreign, 0u);
    ASSERT_TRUE(result.devicemap.count("0a1b2c3d4e01:80")) << "the cut reply is parsed within what arrived";
    EXPECT_EQ(addressText(result.devicemap.at("0a1b2c3d4e01:80").ipAddress), "127.0.0.2");
    // The MAC came before the cut and the port did not, so the key ends in :0.
    EXPECT_TRUE(result.devicemap.count("0a1b2c3d4e03:0"));
    // One byte gives neither MAC nor port, yet the device is still listed, under the zero key.
    EXPECT_TRUE(result.devicemap.count("000000000000:0"));
    ASSERT_TRUE(result.devicemap.count("0a1b2c3d4e05:80"));
    EXPECT_EQ(result.devicemap.at("0a1b2c3d4e05:80").ipAddress, 0u) << "no element 3: listed as 0.0.0.0";
}

TEST_F(DRMSearchLoopback, ASilentSearchEndsOnTheClockOnce) {
    LanResponder responder({});
    DRMSearch search(settingsFor(responder));
    ASSERT_TRUE(search.searchStart(observer_.searchEnd()));
    ASSERT_EQ(responder.waitForProbes(1), 1);
    // Checks both sides of the limit: at 4999 ms the search still runs, and one more millisecond
    // ends it.
    clock_.advance(4999);
    EXPECT_TRUE(search.running()) << "not over before 5 s";
    clock_.advance(1);
    ASSERT_TRUE(observer_.waitForEnds(1));
    const auto results = observer_.results();
    EXPECT_TRUE(results.front().devicemap.empty());
    EXPECT_FALSE(results.front().failed);
    EXPECT_FALSE(search.running());
    EXPECT_EQ(observer_.results().size(), 1u);
}

TEST_F(DRMSearchLoopback, ASecondRequestDuringARunSendsNoSecondProbe) {
    LanResponder responder(std::vector<LanDevice>{{.from = "127.0.0.2", .mac = "0a1b2c3d4e01"}});
    DRMSearch search(settingsFor(responder));
    ASSERT_TRUE(search.searchStart(observer_.searchEnd()));
    ASSERT_EQ(responder.waitForProbes(1), 1);
    ASSERT_TRUE(observer_.waitForReplies(1));
    EXPECT_FALSE(search.searchStart(observer_.searchEnd())) << "ignored while one runs";
    clock_.advance(5000);
    ASSERT_TRUE(observer_.waitForEnds(1));
    EXPECT_EQ(observer_.results().front().devicemap.size(), 1u);
    // The refused request must leave the running search alone: one end, one device, and still one
    // probe.
    EXPECT_EQ(responder.probes(), 1);

    // Once it has ended, a new search runs with a map of its own.
    ASSERT_TRUE(search.searchStart(observer_.searchEnd()));
    // The responder counts probes over its whole life, so the second search is seen as probe
    // number 2.
    ASSERT_EQ(responder.waitForProbes(2), 2);
    clock_.advance(5000);
    ASSERT_TRUE(observer_.waitForEnds(2));
    EXPECT_EQ(observer_.results().size(), 2u);
}

TEST_F(DRMSearchLoopback, HandsTheResultToThePostedTask) {
    LanResponder responder(std::vector<LanDevice>{{.from = "127.0.0.2", .mac = "0a1b2c3d4e01"}});
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
    // With this second argument the search hands its finishing step to the poster. The test only
    // stores the task, which separates the end of the search from the call to searchEnd.
    DRMSearch search(settingsFor(responder), [&](std::function<void()> task) {
        const std::lock_guard lock(mutex);
        posted.push_back(std::move(task));
    });
    ASSERT_TRUE(search.searchStart(observer_.searchEnd()));
    ASSERT_TRUE(observer_.waitForReplies(1));
    clock_.advance(5000);
    // A real-time deadline for the polling below. On timeout the loop just ends, and the check on
    // the number of posted tasks reports it.
    const auto end = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        {
            const std::lock_guard lock(mutex);
            if (!posted.empty() || std::chrono::steady_clock::now() > end) {
                break;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(observer_.results().empty()) << "searchEnd waits for the main thread";
    const std::lock_guard lock(mutex);
    ASSERT_EQ(posted.size(), 1u);
    // Runs searchEnd on this thread. It locks the Observer's mutex, not the one held here, so the
    // two do not block each other.
    posted.front()();
    ASSERT_EQ(observer_.results().size(), 1u);
    EXPECT_EQ(observer_.results().front().devicemap.size(), 1u);
}

TEST_F(DRMSearchLoopback, DestroyingTheSearchStopsItWithoutSearchEnd) {
    LanResponder responder(std::vector<LanDevice>{{.from = "127.0.0.2", .mac = "0a1b2c3d4e01"}});
    {
        DRMSearch search(settingsFor(responder));
        ASSERT_TRUE(search.searchStart(observer_.searchEnd()));
        ASSERT_EQ(responder.waitForProbes(1), 1);
        // Waiting for a reply makes sure the destructor meets a search that already holds
        // something to report.
        ASSERT_TRUE(observer_.waitForReplies(1));
    }  // the clock never reaches 5 s: only the destructor ends this search
    EXPECT_TRUE(observer_.results().empty()) << "no searchEnd for a screen that is going";
}

TEST(DRMSearch, ABadDestinationFailsAndStillEndsTheSearch) {
    for (const char* address : {"not an address", "", "300.1.2.3"}) {
        SCOPED_TRACE(address);
        testsupport::LogCapture log;
        Observer observer;
        DRMSearchSettings settings;
        settings.address = address;
        DRMSearch search(settings);
        // The start itself succeeds even with a bad address; the failure arrives through
        // searchEnd, with no clock to advance.
        ASSERT_TRUE(search.searchStart(observer.searchEnd()));
        ASSERT_TRUE(observer.waitForEnds(1));
        EXPECT_TRUE(observer.results().front().failed);
        EXPECT_TRUE(observer.results().front().devicemap.empty());
        // The whole list is compared, so a second line would fail too. The capture is created anew
        // for each address, which keeps lines from adding up.
        EXPECT_EQ(log.lines("search"), std::vector<std::string>{"DRM fail"});
    }
}

}  // namespace
