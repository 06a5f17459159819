// The resolver against real name servers on 127.0.0.1: dnsmasq for the answers real servers give,
// and the forger (testpeers/dns_forger.py) for the replies they never give.
#include "NetUtility.h"

#include "SIPMsgRequests.h"

#include "SIPTestSupport.h"
#include "testpeers/PeerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// The result stays in network byte order, the order in which the resolver's addresses are compared
// here.
std::uint32_t ipv4(const char* dotted) {
    in_addr address{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &address), 1);
    return address.s_addr;
}

// A UDP socket on 127.0.0.1 that never answers: a name server that is down, and a witness of
// whether a query was sent at all.
class SilentServer {
public:
    // The socket is opened in the constructor's body, after both members have their defaults. In
    // fd_'s own initializer it would come before port_ is set to 0, and the port would be lost.
    SilentServer() { fd_ = siptest::loopbackUdp(&port_); }
    ~SilentServer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }
    // Loopback delivers a datagram during sendto, so a query sent is already queued here.
    bool receivedQuery() const {
        // MSG_DONTWAIT makes an empty queue return at once instead of hanging the test. A
        // successful call takes the datagram off the queue, so each query is reported once.
        char buffer[600];
        return ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The name server port and the resolver file path outlive a single test, so TearDown puts both
// back whatever the test changed. A test that never called useConf has no file, and remove accepts
// that.
class ResolverSettings : public ::testing::Test {
protected:
    void TearDown() override {
        NetUtility_SetNameServerPort(53);
        NetUtility_SetResolverConfPath(nullptr);
        std::filesystem::remove(confPath_);
    }
    void useConf(const std::string& content) {
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the resolver is pointed at it.
        std::ofstream(confPath_) << content;
        NetUtility_SetResolverConfPath(confPath_.c_str());
    }

private:
    // The process ID keeps test processes that run at the same time from overwriting each other's
    // file.
    std::string confPath_ =
        (std::filesystem::temp_directory_path() / ("sip-dns-" + std::to_string(::getpid()) + ".conf")).string();
};

// One dnsmasq serves the whole suite, but the port is set again before each test because the base
// class's TearDown returns it to 53.
class DnsmasqResolver : public ResolverSettings {
protected:
    static void SetUpTestSuite() {
        // The options after "--" are dnsmasq's: one address record, an alias that leads to it, and
        // a domain without an address, for which every name beneath it gets a name error.
        server_ = std::make_unique<testpeers::PeerProcess>(
            std::vector<std::string>{testpeers::python(), testpeers::peerScript("dns_peer.py"), "--lifetime", "300",
                                     "--", "--host-record=cam2.test,127.0.0.10", "--cname=alias.test,cam2.test",
                                     "--address=/nx.test/"},
            testpeers::PeerOptions{.name = "dnsmasq"});
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { NetUtility_SetNameServerPort(server_->port()); }

    static std::unique_ptr<testpeers::PeerProcess> server_;
};

std::unique_ptr<testpeers::PeerProcess> DnsmasqResolver::server_;

TEST_F(DnsmasqResolver, ARecord) {
    std::uint32_t address = 0;
    EXPECT_EQ(NetUtility_DNSResolve("127.0.0.1", "cam2.test", 5, &address), 0);
    EXPECT_EQ(address, ipv4("127.0.0.10"));
}

TEST_F(DnsmasqResolver, CnameChainGivesTheAddressBehindIt) {
    std::uint32_t address = 0;
    EXPECT_EQ(NetUtility_DNSResolve("127.0.0.1", "alias.test", 5, &address), 0);
    EXPECT_EQ(address, ipv4("127.0.0.10"));
}

TEST_F(DnsmasqResolver, NameErrorIsReported) {
    // The start value 7 shows that a name error leaves the caller's address unwritten; 0 could not
    // be told from a cleared one.
    std::uint32_t address = 7;
    EXPECT_EQ(NetUtility_DNSResolve("127.0.0.1", "cam.nx.test", 5, &address), NETUTILITY_DNS_NAME_ERROR);
    EXPECT_EQ(address, 7u);
}

TEST_F(DnsmasqResolver, DomainNameCheckEndToEndThroughTheResolverFile) {
    // The file supplies only the server's address; the port still comes from SetUp, as dnsmasq
    // does not listen on 53 here. The comment line must be skipped.
    useConf("# generated\nnameserver 127.0.0.1\n");
    int result = 5;
    EXPECT_EQ(NetUtility_IsValidDomainName("cam2.test", &result), 1);
    EXPECT_EQ(result, 0);
    siptest::LogLines log;
    // The return value only says valid or not, while result carries the resolver's own code, so a
    // name that does not exist can be told from a failed lookup.
    EXPECT_EQ(NetUtility_IsValidDomainName("gone.nx.test", &result), 0);
    EXPECT_EQ(result, NETUTILITY_DNS_NAME_ERROR);
    EXPECT_TRUE(log.contains("[NetUtility_IsValidDomainName] DNS resolve failed"));
}

TEST_F(DnsmasqResolver, SipURIHostNameIsResolved) {
    useConf("nameserver 127.0.0.1\n");
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    EXPECT_EQ(SIPMsg_ParseSipURI("sip:door@cam2.test:5080", &address, &port), 0);
    EXPECT_EQ(address, ipv4("127.0.0.10"));
    EXPECT_EQ(port, 5080);
    // The parser folds the resolver's name error into its general failure, -1.
    EXPECT_EQ(SIPMsg_ParseSipURI("sip:door@gone.nx.test", &address, &port), -1);
}

TEST_F(ResolverSettings, DottedNameIsConvertedWithoutAQuery) {
    SilentServer server;
    NetUtility_SetNameServerPort(server.port());
    std::uint32_t address = 0;
    EXPECT_EQ(NetUtility_DNSResolve("127.0.0.1", "10.1.2.3", 1, &address), 0);
    EXPECT_EQ(address, ipv4("10.1.2.3"));
    // The right address alone would not prove that no query went out; the silent server's empty
    // queue does.
    EXPECT_FALSE(server.receivedQuery());
}

TEST_F(ResolverSettings, NoAnswerFailsAfterTheTimeOut) {
    SilentServer server;
    NetUtility_SetNameServerPort(server.port());
    std::uint32_t address = 0;
    EXPECT_EQ(NetUtility_DNSResolve("127.0.0.1", "cam2.test", 1, &address), -1);
    // This tells a real time-out from an early refusal, which would also return -1 but send
    // nothing.
    EXPECT_TRUE(server.receivedQuery());
    EXPECT_EQ(address, 0u);
}

TEST_F(ResolverSettings, RefusesWhatNoQueryCanCarry) {
    SilentServer server;
    NetUtility_SetNameServerPort(server.port());
    siptest::LogLines log;
    std::uint32_t address = 0;
    std::string longName;
    // Each round adds 11 characters, so the loop ends at 605 and the name at 609. Every label
    // stays within DNS's limit of 63, which leaves the total length as the only reason to refuse.
    while (longName.size() < 600) {
        longName += "abcdefghij.";
    }
    longName += "test";
    EXPECT_EQ(NetUtility_DNSResolve("127.0.0.1", longName.c_str(), 1, &address), -1);
    EXPECT_TRUE(log.contains("[NetUtility_DNSResolve] Name too long for a query"));
    // A label of 64 characters is one over the limit, and the next name has an empty label in its
    // middle. Both are short enough to pass the total length check.
    EXPECT_EQ(NetUtility_DNSResolve("127.0.0.1", (std::string(64, 'a') + ".test").c_str(), 1, &address), -1);
    EXPECT_EQ(NetUtility_DNSResolve("127.0.0.1", "a..test", 1, &address), -1);
    EXPECT_FALSE(server.receivedQuery());
    EXPECT_EQ(NetUtility_DNSResolve(nullptr, "cam", 1, &address), -1);
    EXPECT_TRUE(log.contains("[NetUtility_DNSResolve] Need DNS server IP"));
    EXPECT_EQ(NetUtility_DNSResolve("127.0.0.1", "cam", 0, &address), -1);
    EXPECT_TRUE(log.contains("[NetUtility_DNSResolve] Invalid argument"));
}

// Each forged reply is ignored (the real answer after it still counts) or refused with -1;
// AddressSanitizer reports any read past the reply.
TEST_F(ResolverSettings, ForgedRepliesAreIgnoredOrRefused) {
    struct Case {
        const char* replies;
        int result;
        const char* address;  // null: not written
    };
    // Where "valid" follows a bad reply, the resolver has to keep waiting after dropping the first
    // one. "wrong-id" alone leaves it with no answer, so that case ends in -1 as well.
    const Case cases[] = {
        {"wrong-id,valid", 0, "127.0.0.42"}, {"other-port,valid", 0, "127.0.0.42"},
        {"qr-clear,valid", 0, "127.0.0.42"}, {"wrong-id", -1, nullptr},
        {"label-past-end", -1, nullptr},     {"record-past-end", -1, nullptr},
        {"pointer-past-end", -1, nullptr},   {"pointer-loop", -1, nullptr},
        {"pointer-chain", -1, nullptr},      {"cut-a", -1, nullptr},
        {"question-past-end", -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replies);
        // Each case gets its own forger, which ends with the loop's round, so no reply from one
        // case can reach the next. The port therefore has to be set again each time.
        testpeers::PeerProcess forger(
            {testpeers::python(), testpeers::peerScript("dns_forger.py"), "--reply", c.replies},
            testpeers::PeerOptions{.name = "dns_forger"});
        NetUtility_SetNameServerPort(forger.port());
        std::uint32_t address = 0;
        EXPECT_EQ(NetUtility_DNSResolve("127.0.0.1", "cam.test", 1, &address), c.result);
        // A refused reply must leave the address at its initial 0, even if parsing had already
        // begun.
        EXPECT_EQ(address, c.address != nullptr ? ipv4(c.address) : 0u);
    }
}

}  // namespace
