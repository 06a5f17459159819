// The multicast mode's own readers and choices, without a network: the Transport reader, the
// local interface for a server host (on resolved addresses), the interface table, and a connect
// with no interface on the server's subnet.
#include "MulticastMode.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ModeSession.h"

namespace {

using namespace QNTR::Network::RTSP;

std::uint32_t ip(const char* dotted) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
    return ntohl(a.s_addr);
}

t_MulticastInterface entry(const char* address, const char* netmask) { return {ip(address), ip(netmask), address}; }

struct TransportCase {
    const char* name;
    const char* reply;
    const char* destination;
    const char* port;
    const char* secondPort;
};

TEST(MulticastTransport, ReadsGroupAndPorts) {
    const TransportCase cases[] = {
        {"GStreamer's reply",
         "RTSP/1.0 200 OK\r\nCSeq: 2\r\nTransport: "
         "RTP/AVP;multicast;destination=239.255.42.1;ttl=1;port=50000-50001;mode=\"PLAY\"\r\nSession: x\r\n\r\n",
         "239.255.42.1", "50000", "50001"},
        {"port pair is the last parameter", "Transport: RTP/AVP;multicast;destination=239.0.0.1;port=5000-5001\r\n",
         "239.0.0.1", "5000", "5001"},
        {"last line without CR LF", "CSeq: 2\r\nTransport: RTP/AVP;multicast;destination=239.0.0.1;port=5000-5001",
         "239.0.0.1", "5000", "5001"},
        {"one port", "Transport: RTP/AVP;multicast;destination=239.0.0.1;port=5000\r\n", "239.0.0.1", "5000", ""},
        {"LF only", "Transport: RTP/AVP;multicast;destination=239.0.0.9;port=6000-6001\n", "239.0.0.9", "6000", "6001"},
        {"later match wins", "Transport: RTP/AVP;destination=239.0.0.1;port=1-2;destination=239.0.0.2;port=3-4\r\n",
         "239.0.0.2", "3", "4"},
        {"client_port is not port", "Transport: RTP/AVP;unicast;client_port=4000-4001;server_port=5000-5001\r\n", "",
         "", ""},
        {"header name must start the line", "X-Transport: RTP/AVP;destination=239.0.0.1;port=1-2\r\n", "", "", ""},
        {"no Transport", "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n", "", "", ""},
        {"empty", "", "", "", ""},
    };
    for (const TransportCase& c : cases) {
        SCOPED_TRACE(c.name);
        const t_MulticastTransport t = MulticastMode_ReadTransport(c.reply);
        EXPECT_EQ(t.destination, c.destination);
        EXPECT_EQ(t.port, c.port);
        EXPECT_EQ(t.secondPort, c.secondPort);
    }
}

struct ChoiceCase {
    const char* name;
    std::vector<t_MulticastInterface> table;
    std::vector<std::uint32_t> host;
    const char* expected;
};

TEST(MulticastLocalInterface, ChoosesTheInterfaceOnTheServersSubnet) {
    const ChoiceCase cases[] = {
        {"first matching subnet",
         {entry("192.168.1.5", "255.255.255.0"), entry("10.0.0.2", "255.0.0.0")},
         {ip("192.168.1.20")},
         "192.168.1.5"},
        {"second entry",
         {entry("192.168.1.5", "255.255.255.0"), entry("10.0.0.2", "255.0.0.0")},
         {ip("10.200.3.4")},
         "10.0.0.2"},
        {"no subnet", {entry("192.168.1.5", "255.255.255.0"), entry("10.0.0.2", "255.0.0.0")}, {ip("172.16.0.1")}, ""},
        {"loopback host needs one usable entry",
         {entry("192.168.1.5", "255.255.255.0")},
         {ip("127.0.0.1")},
         "127.0.0.1"},
        {"loopback host, no usable entry", {entry("0.0.0.0", "255.0.0.0")}, {ip("127.0.0.1")}, ""},
        {"zero entries are skipped, not matched",
         {entry("0.0.0.0", "0.0.0.0"), entry("10.0.0.2", "255.0.0.0")},
         {ip("192.168.1.20")},
         ""},
        {"a name resolving to several addresses: any may match",
         {entry("10.0.0.2", "255.0.0.0")},
         {ip("192.168.1.20"), ip("10.9.9.9")},
         "10.0.0.2"},
        {"an unresolved host matches nothing", {entry("10.0.0.2", "255.0.0.0")}, {}, ""},
        {"empty table", {}, {ip("10.0.0.1")}, ""},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MulticastMode_LocalAddressFor(c.table, c.host), c.expected);
    }
}

// A host name is matched through its addresses: "localhost" is 127.0.0.1, not the garbage a
// dotted-number scan of the name would give.
TEST(MulticastLocalInterface, ResolvesHostNames) {
    EXPECT_EQ(MulticastMode_ResolveIPv4("192.168.1.20"), std::vector<std::uint32_t>{ip("192.168.1.20")});
    const std::vector<std::uint32_t> local = MulticastMode_ResolveIPv4("localhost");
    EXPECT_NE(std::find(local.begin(), local.end(), ip("127.0.0.1")), local.end());
    EXPECT_TRUE(MulticastMode_ResolveIPv4("").empty());
    EXPECT_TRUE(MulticastMode_ResolveIPv4("no-such-host.invalid").empty());
    // Out-of-range parts are not an address (a %hu scan would wrap 300 into 44).
    EXPECT_TRUE(MulticastMode_ResolveIPv4("10.0.0.300").empty());
}

// Filled once, by exactly one of many racing callers, and every caller sees the whole table.
TEST(MulticastLocalInterface, InterfaceTableIsFilledOnceForAllThreads) {
    std::atomic<int> filled{0};
    std::vector<const std::vector<t_MulticastInterface>*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            bool now = false;
            seen[static_cast<std::size_t>(i)] = &MulticastMode_InterfaceTable(&now);
            filled += now ? 1 : 0;
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_LE(filled.load(), 1) << "read once per process";
    const std::vector<t_MulticastInterface>& table = *seen[0];
    for (const auto* other : seen) {
        EXPECT_EQ(other, &table);
    }
    EXPECT_LE(table.size(), kMcastInterfaceTableSize);
    bool loopback = false;
    for (const t_MulticastInterface& e : table) {
        EXPECT_FALSE(e.text.empty());
        loopback = loopback || e.text == "127.0.0.1";
    }
    EXPECT_TRUE(loopback) << "the loopback interface is listed";
    bool again = true;
    MulticastMode_InterfaceTable(&again);
    EXPECT_FALSE(again);
}

// A mode for "localhost" chooses the loopback address; one for a host on no local subnet chooses
// nothing, and its connect fails every time while reporting it once (event 15, stop code 40).
TEST(MulticastModeConnect, NoLocalInterfaceFailsEveryConnectAndReportsOnce) {
    {
        mcastmode::Session session("localhost", 554, "/live.sdp");
        ASSERT_EQ(session.connect(), 0) << "the HTTP request for the description starts";
        EXPECT_EQ(session.option.localInterfaceAddress, "127.0.0.1");
    }
    mcastmode::Session session("203.0.113.9", 554, "/live.sdp");
    EXPECT_EQ(session.connect(), -1);
    EXPECT_EQ(session.option.localInterfaceAddress, "");
    ASSERT_NE(session.mode(), nullptr);
    EXPECT_EQ(session.mode()->connect(), -1);
    EXPECT_EQ(session.mode()->connect(), -1);
    const std::vector<mcastmode::Event> stops = session.recorder.stops();
    ASSERT_EQ(stops.size(), 1u) << session.recorder.describe();
    EXPECT_EQ(stops[0].code, eRTSPEventConnectFailed);
    EXPECT_EQ(stops[0].value, 0u);
    EXPECT_EQ(session.mode()->stopCode(), kMcastStopNoInterface);
    // A stop after the failure reports nothing more.
    EXPECT_EQ(session.client->stopStreaming(1), 0);
    EXPECT_EQ(session.recorder.stops().size(), 1u);
}

}  // namespace
