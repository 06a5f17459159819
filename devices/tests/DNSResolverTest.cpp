/*
 * Checks how a host name becomes address text, and how a lookup ends when it fails, waits or is
 * cancelled. The resolver runs its system step on a helper that can outlive the call to lookup, so
 * many tests replace that step with a function of their own, either one that answers at once or
 * one that is held until the test lets go. That replacement is set for the whole class, not for
 * one resolver, so the fixture takes it out after each test and waits for the helpers to finish.
 * Other tests use the real system resolver and compare with /etc/hosts and getaddrinfo, and the
 * last one turns raw socket addresses into text without any lookup.
 */
#include "DNSResolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using devices::DNSResolver;
using devices::DNSResolverError;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The errors expected here share domain and code, so the message alone tells a missing name, a
// cancel and a failed lookup apart.
DNSResolverError resolverError(const char* message) { return {"DNSResolver", 1, message}; }

// Copies a socket address structure byte for byte, at the full size of its type, which is the form
// in which a system lookup step hands over its results.
template <typename Address>
Bytes bytesOf(const Address& address) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&address);
    return Bytes(p, p + sizeof address);
}

Bytes ipv4(const char* text) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, text, &address.sin_addr);
    return bytesOf(address);
}

Bytes ipv6(const char* text) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &address.sin6_addr);
    return bytesOf(address);
}

// A system lookup step that a test holds until it lets go (10 s at most), then answers with fixed
// addresses.
class HeldLookup {
public:
    explicit HeldLookup(std::vector<Bytes> answer) : answer_(std::move(answer)) {}

    // The returned function refers to this object, so the object has to live until the last helper
    // that runs it has ended.
    DNSResolver::SystemLookup function() {
        return [this](const std::string& name, std::vector<Bytes>& out) {
            std::unique_lock lock(mutex_);
            names_.push_back(name);
            // One condition variable serves both directions, entry and release. Each waiter checks
            // its own predicate, so a wake-up meant for the other side does no harm.
            changed_.notify_all();
            // Bounded, so that a lookup that fails to see its cancel ends the test instead of hanging it.
            changed_.wait_for(lock, 10s, [&] { return released_; });
            // Also reached when the ten seconds run out, so the answer is given either way. The
            // mutex is free during the wait, which is what lets release and names get in.
            out = answer_;
            return 0;
        };
    }
    // A recorded name is the sign that the lookup has arrived. It stays recorded, so a call that
    // comes late returns at once; false means that nothing came within ten seconds.
    bool waitUntilEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return !names_.empty(); });
    }
    // The flag is never taken back, so a lookup that enters after the release does not wait at
    // all.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::vector<std::string> names_;
    std::vector<Bytes> answer_;
};

// A cancelled lookup returns while its helper is still in the system step, so the end of lookup
// does not mean the end of the helper. This polls the count of running helpers and gives up after
// ten seconds.
bool waitForHelpersToEnd() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (DNSResolver::helpersRunningForTesting() != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class DNSResolverTest : public ::testing::Test {
protected:
    void TearDown() override {
        // An empty function takes the replacement out. It would otherwise stay for the next test
        // and refer to locals that no longer exist.
        DNSResolver::setSystemLookupForTesting({});
        EXPECT_TRUE(waitForHelpersToEnd());
    }
};

// --- failures before any lookup runs ---

TEST_F(DNSResolverTest, NoNameAndEarlyCancelFailWithoutLookingUp) {
    int systemLookups = 0;
    DNSResolver::setSystemLookupForTesting([&](const std::string&, std::vector<Bytes>& out) {
        ++systemLookups;
        out.push_back(ipv4("192.0.2.1"));
        return 0;
    });

    DNSResolver unnamed;
    EXPECT_FALSE(unnamed.lookup());
    EXPECT_EQ(unnamed.error(), resolverError("No hostname provided."));
    EXPECT_TRUE(unnamed.addresses().empty());
    EXPECT_FALSE(unnamed.done());

    DNSResolver cancelled;
    cancelled.setHostname("localhost");
    // Cancelled before the call, so lookup gives up at once and the system step is not entered.
    cancelled.setShouldCancel(true);
    EXPECT_FALSE(cancelled.lookup());
    EXPECT_EQ(cancelled.error(), resolverError("Name look up cancelled."));
    EXPECT_TRUE(cancelled.addresses().empty());
    EXPECT_FALSE(cancelled.done());

    // Both failures come before the system step, which is also why done stays false for them.
    EXPECT_EQ(systemLookups, 0);
}

// --- the system resolver ---

// The addresses /etc/hosts gives a name, in file order.
std::vector<std::string> hostsFileAddresses(const std::string& name) {
    std::vector<std::string> out;
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line)) {
        // Cuts off a comment. Without a # the search gives npos, and substr then keeps the whole
        // line.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string address, alias;
        // The first word is the address and the rest are names for it. A blank line gives no
        // words, so the inner loop does not run.
        words >> address;
        while (words >> alias) {
            if (alias == name)
                out.push_back(address);
        }
    }
    return out;
}

// What getaddrinfo itself gives, as text (IPv6 without a scope, as inet_ntop writes it).
std::vector<std::string> getaddrinfoAddresses(const char* name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Asking for one socket type gives each address once; without it getaddrinfo may list the same
    // address again for every type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::vector<std::string> out;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0)
        return out;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        // The address bytes sit at different places in the two structures, so the family decides
        // which member inet_ntop is given.
        const void* raw = entry->ai_family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr);
        out.push_back(inet_ntop(entry->ai_family, raw, text, sizeof text));
    }
    freeaddrinfo(list);
    return out;
}

TEST_F(DNSResolverTest, ResolvesLocalNamesAsTheSystemDoes) {
    const std::vector<std::string> fromHostsFile = hostsFileAddresses("localhost");
    ASSERT_FALSE(fromHostsFile.empty()) << "/etc/hosts names no address for localhost";

    DNSResolver resolver;
    resolver.setHostname("localhost");
    ASSERT_TRUE(resolver.lookup()) << resolver.error()->localizedDescription;
    EXPECT_FALSE(resolver.error());
    EXPECT_TRUE(resolver.done());
    // Compares the whole list, so the order has to match as well. The check against /etc/hosts
    // below asks only that its addresses are among the results.
    EXPECT_EQ(resolver.addresses(), getaddrinfoAddresses("localhost"));
    for (const std::string& address : fromHostsFile)
        EXPECT_THAT(resolver.addresses(), ::testing::Contains(address));

    // Numeric names come back as themselves, in their own family.
    for (const char* numeric : {"127.0.0.1", "::1", "2001:db8::7"}) {
        SCOPED_TRACE(numeric);
        DNSResolver r;
        r.setHostname(numeric);
        EXPECT_TRUE(r.lookup());
        EXPECT_EQ(r.addresses(), std::vector<std::string>{numeric});
    }
}

// A failure keeps the addresses of the last success; a later success clears the failure.
TEST_F(DNSResolverTest, NameThatDoesNotResolveFailsAndKeepsTheAddresses) {
    DNSResolver resolver;
    resolver.setHostname("127.0.0.1");
    ASSERT_TRUE(resolver.lookup());

    // The .invalid domain is reserved and never resolves, so this fails whatever name server is in
    // use.
    resolver.setHostname("no-such-host.invalid");
    EXPECT_FALSE(resolver.lookup());
    EXPECT_EQ(resolver.error(), resolverError("Name look up failed"));
    // The lookup ran to its end, if without success, so done is true, unlike after a cancel or a
    // missing name.
    EXPECT_TRUE(resolver.done());
    EXPECT_EQ(resolver.addresses(), std::vector<std::string>{"127.0.0.1"});

    resolver.setHostname("::1");
    EXPECT_TRUE(resolver.lookup());
    EXPECT_FALSE(resolver.error());
    EXPECT_EQ(resolver.addresses(), std::vector<std::string>{"::1"});
}

// Both families, in the order the resolver reports them; entries of another family are skipped.
TEST_F(DNSResolverTest, KeepsTheResolversOrderAcrossFamilies) {
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    // Four entries go in and three come out: the local socket address in second place is dropped
    // and the others close up without being sorted by family.
    std::vector<Bytes> answer{ipv6("2001:db8::1"), bytesOf(local), ipv4("192.0.2.7"), ipv6("fe80::1")};
    DNSResolver::setSystemLookupForTesting([&](const std::string& name, std::vector<Bytes>& out) {
        EXPECT_EQ(name, "camera.example");
        out = answer;
        return 0;
    });
    DNSResolver resolver;
    resolver.setHostname("camera.example");
    ASSERT_TRUE(resolver.lookup());
    EXPECT_EQ(resolver.addresses(), (std::vector<std::string>{"2001:db8::1", "192.0.2.7", "fe80::1"}));
}

// --- waiting and cancelling while the system resolver is blocked ---

// A lookup waits as many turns as the resolver needs.
TEST_F(DNSResolverTest, WaitsForASlowResolver) {
    HeldLookup held({ipv4("192.0.2.9")});
    DNSResolver::setSystemLookupForTesting(held.function());
    std::thread releaser([&] {
        held.waitUntilEntered();
        // Counts from the moment the lookup has arrived, so the resolver has to go through several
        // wait turns without taking one that ran out for a failure.
        std::this_thread::sleep_for(4 * DNSResolver::kWaitTurn);
        held.release();
    });
    DNSResolver resolver;
    resolver.setHostname("slow.example");
    EXPECT_TRUE(resolver.lookup());
    releaser.join();
    EXPECT_TRUE(resolver.done());
    EXPECT_EQ(resolver.addresses(), std::vector<std::string>{"192.0.2.9"});
}

// Cancelled from another thread while getaddrinfo's stand-in is held: the lookup ends with
// "cancelled", and the answer that comes afterwards reaches neither the resolver that stayed nor
// (under ASan) the memory of one that was destroyed.
TEST_F(DNSResolverTest, CancelWhileBlockedDropsTheLateResult) {
    for (const bool destroyFirst : {false, true}) {
        SCOPED_TRACE(destroyFirst ? "resolver destroyed before the answer" : "resolver kept");
        HeldLookup held({ipv4("192.0.2.66")});
        DNSResolver::setSystemLookupForTesting(held.function());
        auto resolver = std::make_unique<DNSResolver>();
        resolver->setHostname("held.example");
        std::thread canceller([&] {
            // Waits for the lookup to arrive first; an earlier cancel would end it before the
            // system step and test something else.
            held.waitUntilEntered();
            resolver->setShouldCancel(true);
        });
        EXPECT_FALSE(resolver->lookup());
        // The other thread uses the resolver, so it has to be finished before the resolver may be
        // destroyed below.
        canceller.join();
        EXPECT_EQ(resolver->error(), resolverError("Name look up cancelled."));
        EXPECT_EQ(held.names(), std::vector<std::string>{"held.example"});
        // The lookup has returned, yet its helper is still held in the system step, so the answer
        // is bound to come late.
        EXPECT_EQ(DNSResolver::helpersRunningForTesting(), 1);

        if (destroyFirst)
            resolver.reset();
        held.release();
        // The late answer has been handed over once no helper is left, so the checks below look at
        // the final state. It also keeps held alive until the helper is done with it.
        ASSERT_TRUE(waitForHelpersToEnd());
        if (!destroyFirst) {
            EXPECT_TRUE(resolver->addresses().empty());
            // The answer that came in late does not mark the cancelled lookup as done, and the
            // error stays the one set by the cancel.
            EXPECT_FALSE(resolver->done());
            EXPECT_EQ(resolver->error(), resolverError("Name look up cancelled."));
        }
    }
}

// --- socket addresses as text ---

TEST(DNSResolverAddressTest, AddressWithData) {
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    const Bytes v4 = ipv4("203.0.113.255");
    const Bytes v6 = ipv6("::1");
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::string> text;
    };
    // The second row is 2001:db8:0:0:1:0:0:1 written out, with two runs of zeros of equal length;
    // the text shortens the first and spells out the second. The rows cut short have a valid
    // family but too few bytes: six bytes hold family, port and half of an IPv4 address, and an
    // IPv6 address cut to the size of an IPv4 structure is incomplete. They must give no text
    // instead of being read past their end.
    const Case cases[] = {
        {"IPv4", v4, "203.0.113.255"},
        {"IPv6", ipv6("2001:db8:0:0:1::1"), "2001:db8::1:0:0:1"},
        {"IPv4-mapped IPv6", ipv6("::ffff:192.0.2.1"), "::ffff:192.0.2.1"},
        {"other family", bytesOf(local), std::nullopt},
        {"IPv4 cut short", Bytes(v4.begin(), v4.begin() + 6), std::nullopt},
        {"IPv6 cut short", Bytes(v6.begin(), v6.begin() + sizeof(sockaddr_in)), std::nullopt},
        {"one byte", Bytes{AF_INET}, std::nullopt},
        {"empty", Bytes{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DNSResolver::addressWithData(c.bytes), c.text);
    }
}

}  // namespace
