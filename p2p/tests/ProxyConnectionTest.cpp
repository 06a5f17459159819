/*
 * Checks the TCP, UDP and UDT connection wrappers, and the functions that create their sockets,
 * against real sockets on the loopback address. The UDT cases run between a library start-up and a
 * clean-up and talk to a separate echo process, so what a connection writes comes back on the same
 * connection. Non-blocking results are read in two steps: a negative return first, then
 * wouldBlock() to tell a wait from a failure. The UDT buffer settings are shared by the whole
 * process, so the tests that change them put the saved values back.
 */
#include "ProxyConnection.h"

#include <fcntl.h>
#include <ifaddrs.h>

#include <udt/udt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "P2PTestSupport.h"

namespace {

using namespace p2ptest;

// Gives each UDT test its own start-up and clean-up of the library. A fatal failure in SetUp()
// makes GoogleTest skip the test body, so no UDT call is made on a library that did not start.
class UdtLibrary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(udtStartup(), 0); }
    void TearDown() override { udtCleanup(); }
};

// --- connections over invalid and closed sockets ---

TEST_F(UdtLibrary, UdtConnectionFromMinusOneIsClosedAndHarmless) {
    // -1 is also what createUDTConnectSocket() returns on failure, so its result can be wrapped
    // without a check in between.
    ProxyUDTConnection connection(-1);
    EXPECT_TRUE(connection.isClosed());
    char buffer[16] = {};
    EXPECT_LT(connection.read(buffer, sizeof(buffer)), 0);
    EXPECT_LT(connection.write("abc", 3), 0);
    // False matters here: a caller that retries while wouldBlock() is true would spin forever on a
    // socket that does not exist.
    EXPECT_FALSE(connection.wouldBlock());
    connection.close();
    EXPECT_TRUE(connection.isClosed());
}

// The marks are set before the close and never cleared by the test, so the false answers
// afterwards must come from the closed state overriding them.
TEST(ProxyConnection, ClosedConnectionIsNeitherReadableNorWritableWhateverItsMarks) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The wrapper owns pair[0] from here on, which is why the test itself closes only pair[1].
    ProxyTCPConnection connection(pair[0]);
    connection.setReadable(true);
    connection.setWritable(true);
    EXPECT_TRUE(connection.isReadable());
    EXPECT_TRUE(connection.isWritable());
    connection.close();
    EXPECT_FALSE(connection.isReadable());
    EXPECT_FALSE(connection.isWritable());
    ::close(pair[1]);
    // Here the order is reversed: the connection is closed from the start and the mark is set
    // later, which must not make it readable either.
    ProxyUDPConnection invalid(-1);
    invalid.setReadable(true);
    EXPECT_TRUE(invalid.isClosed());
    EXPECT_FALSE(invalid.isReadable());
}

// A second close must not close a descriptor that took the old number in the meantime.
TEST(ProxyConnection, DoubleCloseClosesOnce) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int number = pair[0];
    ProxyTCPConnection connection(number);
    connection.close();
    // dup() returns the lowest free number, which is the one just released. With a pair of 5 and
    // 6, closing 5 makes dup(6) return 5, the number the wrapper once held.
    const int reused = ::dup(pair[1]);
    ASSERT_EQ(reused, number);
    connection.close();
    // If the wrapper kept its old number after the first close, the second one would have closed
    // this unrelated descriptor.
    EXPECT_FALSE(isClosedFd(reused));
    ::close(reused);
    ::close(pair[1]);
}

TEST(ProxyConnection, TcpReadWriteEndOfStreamAndWouldBlock) {
    int pair[2];
    // Both ends are non-blocking, so a read with nothing to fetch returns at once instead of
    // hanging the test.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    ProxyTCPConnection a(pair[0]);
    ProxyTCPConnection b(pair[1]);
    char buffer[8];
    EXPECT_LT(a.read(buffer, sizeof(buffer)), 0);
    EXPECT_TRUE(a.wouldBlock());
    ASSERT_EQ(b.write("hello", 5), 5);
    EXPECT_FALSE(b.wouldBlock());
    ASSERT_EQ(a.read(buffer, sizeof(buffer)), 5);
    // A successful call must clear the would-block answer left by the earlier empty read.
    EXPECT_FALSE(a.wouldBlock());
    EXPECT_EQ(std::string(buffer, 5), "hello");
    b.close();
    // End of stream is zero, apart from the negative result of an empty socket, so callers can
    // tell a peer that left from one that is quiet.
    EXPECT_EQ(a.read(buffer, sizeof(buffer)), 0);
    // Writing to a peer that went away is an error, never a SIGPIPE.
    EXPECT_LT(a.write("x", 1), 0);
    // The error is final, so it must not look like a full buffer that is worth another try.
    EXPECT_FALSE(a.wouldBlock());
}

// --- socket creation ---

TEST(CreateTCPListenSocket, EphemeralPortOnLoopbackOnly) {
    // Port 0 lets the kernel choose, so the real number has to be read back from the socket.
    const int fd = createTCPListenSocket(0);
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
    EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    const std::uint16_t port = ntohs(local.sin_port);
    EXPECT_NE(port, 0);
    EXPECT_EQ(tcpLocalPort(fd), port);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);

    // The kernel completes the handshake into the backlog, so the connect succeeds although
    // nothing calls accept.
    const int player = connectTcp(port);
    EXPECT_GE(player, 0);
    ::close(player);

    // Every other local address is refused: another loopback address, and each interface's own.
    std::vector<std::string> others{"127.0.0.2"};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
            // getifaddrs() lists interfaces without an address with a null pointer, so that is
            // tested before the family is read.
            if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
                if (in->sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
                    char text[INET_ADDRSTRLEN];
                    others.emplace_back(inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)));
                }
            }
        }
        freeifaddrs(list);
    }
    for (const std::string& address : others) {
        SCOPED_TRACE(address);
        const int stranger = connectTcp(port, address.c_str());
        EXPECT_EQ(stranger, -1);
        if (stranger >= 0) {
            ::close(stranger);
        }
    }
    ::close(fd);
}

TEST(CreateTCPListenSocket, TakesItsOwnPortBackAfterClose) {
    const int first = createTCPListenSocket(0);
    ASSERT_GE(first, 0);
    const std::uint16_t port = tcpLocalPort(first);
    // The pending connection is there to make the rebind harder: the port must be free for the
    // same number at once, even though a client had connected to it.
    const int player = connectTcp(port);  // leaves a connection behind in the backlog
    ASSERT_GE(player, 0);
    ::close(first);
    const int second = createTCPListenSocket(port);
    EXPECT_GE(second, 0);
    ::close(player);
    if (second >= 0) {
        ::close(second);
    }
}

TEST(CreateUDPSocket, UnconnectedOnAnEphemeralPortAndDatagramsBothWays) {
    // With no peer address or port the socket stays unconnected, so it takes datagrams from anyone
    // and must answer through sendTo().
    ProxyUDPConnection a(createUDPSocket(0, 0, 0));
    ASSERT_FALSE(a.isClosed());
    const std::uint16_t portA = tcpLocalPort(a.getSocket());
    ASSERT_NE(portA, 0);
    // This side is connected to portA, so it can use plain write() and read() without naming an
    // address.
    ProxyUDPConnection b(createUDPSocket(0, loopback(), portA));
    ASSERT_FALSE(b.isClosed());
    const std::uint16_t portB = tcpLocalPort(b.getSocket());

    char buffer[32];
    EXPECT_LT(a.recvFrom(buffer, sizeof(buffer), nullptr, nullptr), 0);
    EXPECT_TRUE(a.wouldBlock());

    ASSERT_EQ(b.write("ping", 4), 4);
    ASSERT_TRUE(waitReadable(a.getSocket(), 2000));
    std::uint32_t from = 0;
    std::uint16_t fromPort = 0;
    ASSERT_EQ(a.recvFrom(buffer, sizeof(buffer), &from, &fromPort), 4);
    // The address comes back in network byte order, as loopback() gives it, and the port in host
    // order, as tcpLocalPort() gives it. Both go into sendTo() below unchanged.
    EXPECT_EQ(from, loopback());
    EXPECT_EQ(fromPort, portB);
    ASSERT_EQ(a.sendTo("pong", 4, from, fromPort), 4);
    ASSERT_TRUE(waitReadable(b.getSocket(), 2000));
    ASSERT_EQ(b.read(buffer, sizeof(buffer)), 4);
    EXPECT_EQ(std::string(buffer, 4), "pong");
}

// --- UDT ---

// Drives a non-blocking connect to its end; the relay and client never wait for it this way,
// but the test needs a connected socket.
bool waitConnected(int socket) {
    // The failed states end the wait as well, so a refused connect is reported at once and not
    // after the full time-out. The second look at the state then separates success from failure.
    return eventually([&] {
               const UDTSTATUS state = UDT::getsockstate(socket);
               return state == CONNECTED || state == BROKEN || state == NONEXIST || state == CLOSED;
           }) &&
           UDT::getsockstate(socket) == CONNECTED;
}

TEST_F(UdtLibrary, EchoThroughUdtConnectionTakesTheWouldBlockPaths) {
    testpeers::PeerProcess camera = startEchoCamera();
    // The final false makes the call return before the handshake is over, which is why
    // waitConnected() has to follow.
    const int socket = createUDTConnectSocket(0, loopback(), camera.port(), false, false);
    ASSERT_NE(socket, -1);
    ASSERT_TRUE(waitConnected(socket));
    ProxyUDTConnection connection(socket);

    char buffer[65536];
    EXPECT_LT(connection.read(buffer, sizeof(buffer)), 0);
    EXPECT_TRUE(connection.wouldBlock()) << "receive would block (6002)";

    // Far more than the send buffer holds, so the writes run into a full buffer while the echo is
    // still on its way.
    std::string sent(4 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The value depends on the offset, so a stream shifted by a byte no longer matches:
        // offsets 0, 1 and 2 give 0, 16 and 32, and offset 8 gives 131.
        sent[i] = static_cast<char>((i * 131) >> 3);
    }
    std::string received;
    std::size_t offset = 0;
    bool sendBlocked = false;
    // A hang bound only: under ThreadSanitizer on a loaded machine the echo has taken over a minute.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // Each turn tries one write and one read. Sending everything first would stall, because the
    // unread echo would back up through the camera into the sender.
    while (received.size() < sent.size() && std::chrono::steady_clock::now() < end) {
        if (offset < sent.size()) {
            // A write may take only part of what is offered, so the offset moves on by the count
            // returned.
            const int n = connection.write(sent.data() + offset, static_cast<int>(sent.size() - offset));
            if (n > 0) {
                offset += static_cast<std::size_t>(n);
            } else {
                ASSERT_TRUE(connection.wouldBlock()) << UDT::getlasterror_desc();
                sendBlocked = true;
            }
        }
        const int r = connection.read(buffer, sizeof(buffer));
        if (r > 0) {
            received.append(buffer, static_cast<std::size_t>(r));
        } else {
            // Zero would mean that the stream ended before the whole echo was back.
            ASSERT_LT(r, 0);
            ASSERT_TRUE(connection.wouldBlock()) << UDT::getlasterror_desc();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    // Without this check the test could pass although the blocked-write branch never ran.
    EXPECT_TRUE(sendBlocked) << "send would block (6001) was never seen";
    ASSERT_EQ(received.size(), sent.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 4 MiB strings.
    EXPECT_TRUE(received == sent);
    connection.close();
    EXPECT_TRUE(connection.isClosed());
    EXPECT_EQ(connection.getSocket(), -1);
}

TEST_F(UdtLibrary, BufferSettingsReachNewSockets) {
    const UdtBufferSettings saved = udtBufferSettings();
    setUdtBufferSettings(
        {.udtSendBuffer = 96'000, .udtRecvBuffer = 80'000, .udpSendBuffer = 70'000, .udpRecvBuffer = 90'000});
    testpeers::PeerProcess camera = startEchoCamera();
    const int socket = createUDTConnectSocket(0, loopback(), camera.port(), false, true);
    // The sizes are applied while the socket is created, so the old ones can return now, ahead of
    // the first assertion that could leave the test.
    setUdtBufferSettings(saved);
    ASSERT_NE(socket, -1);
    auto option = [&](UDTOpt name) {
        int value = 0;
        int length = sizeof(value);
        UDT::getsockopt(socket, 0, name, &value, &length);
        return value;
    };
    EXPECT_EQ(option(UDT_MSS), kUdtSegmentSize);
    // UDT keeps its buffers in whole packets of the segment size less the headers.
    EXPECT_NEAR(option(UDT_SNDBUF), 96'000, kUdtSegmentSize);
    EXPECT_NEAR(option(UDT_RCVBUF), 80'000, kUdtSegmentSize);
    // The two UDP sizes are compared exactly, unlike UDT's own buffers above.
    EXPECT_EQ(option(UDP_SNDBUF), 70'000);
    EXPECT_EQ(option(UDP_RCVBUF), 90'000);
    UDT::close(socket);
}

// What the kernel gives a socket that asks for `bytes` of receive buffer.
int kernelReceiveBuffer(int bytes) {
    // Linux cuts the request to rmem_max and then reports twice the result. With a limit of
    // 212,992, asking for 100,000 gives 200,000 and asking for 900,000 gives 425,984.
    int cap = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> cap;
    return 2 * std::min(bytes, cap);
}

// The kernel's receive buffer of the UDP socket that UDT opened for a local port of this process,
// and how many UDP sockets of the process are on that port.
std::pair<int, int> udpReceiveBufferOnPort(std::uint16_t port) {
    // Stays at -1 and 0 when no socket matches, so a missing socket cannot pass for one with a
    // small buffer.
    std::pair<int, int> found{-1, 0};
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        int type = 0;
        socklen_t length = sizeof(type);
        // Descriptors that are not sockets fail the SO_TYPE query and are skipped here, as are TCP
        // sockets and other ports.
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM ||
            tcpLocalPort(fd) != port) {
            continue;
        }
        // getsockopt() overwrites the length with the size it stored, so it is set again before
        // the second query.
        length = sizeof(found.first);
        getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &found.first, &length);
        ++found.second;
    }
    return found;
}

// Sessions through one punched port share one UDP socket, which the first of them makes: it must
// take the shared port's receive buffer, or the sessions' flow windows overflow it. A socket on
// a port of its own keeps the per-connection size.
TEST_F(UdtLibrary, SharedPortTakesTheSharedReceiveBuffer) {
    // The destructor restores the settings even when an ASSERT returns from the middle of the
    // test.
    struct Restore {
        UdtBufferSettings saved = udtBufferSettings();
        ~Restore() { setUdtBufferSettings(saved); }
    } restore;
    UdtBufferSettings sizes = restore.saved;
    sizes.udpRecvBuffer = 100'000;
    sizes.udpSharedRecvBuffer = 900'000;
    setUdtBufferSettings(sizes);
    testpeers::PeerProcess camera = startEchoCamera();
    struct Case {
        const char* name;
        bool sharedPort;
        int sessions;
        int expected;
    };
    const Case cases[] = {
        {"OwnPort", false, 1, kernelReceiveBuffer(sizes.udpRecvBuffer)},
        {"PunchedPortOfThreeSessions", true, 3, kernelReceiveBuffer(sizes.udpSharedRecvBuffer)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sessions can share a port only if they ask for the same number, so the shared case picks
        // a free one beforehand. The other case passes 0 and learns its port later.
        const std::uint16_t asked =
            c.sharedPort ? static_cast<std::uint16_t>(testpeers::freePort(testpeers::Transport::udp)) : 0;
        std::vector<int> sockets;
        for (int i = 0; i < c.sessions; ++i) {
            // The sockets stay open together until the end of the case, so later sessions meet the
            // UDP socket that the first one made.
            sockets.push_back(createUDTConnectSocket(asked, loopback(), camera.port(), false, true));
            ASSERT_NE(sockets.back(), -1);
        }
        sockaddr_in local{};
        int length = sizeof(local);
        ASSERT_EQ(UDT::getsockname(sockets.front(), reinterpret_cast<sockaddr*>(&local), &length), 0);
        const auto [buffer, udpSockets] = udpReceiveBufferOnPort(ntohs(local.sin_port));
        // Three sessions but one UDP socket: the expected buffer size is only meaningful if they
        // really share it.
        EXPECT_EQ(udpSockets, 1);
        EXPECT_EQ(buffer, c.expected);
        for (const int s : sockets) {
            UDT::close(s);
        }
    }
}

TEST_F(UdtLibrary, ConnectToNobodyFailsWithMinusOne) {
    // A synchronous connect to a port nobody serves ends in UDT's own 3 s time-out.
    const int port = testpeers::freePort(testpeers::Transport::udp);
    // The failed connect must yield -1 and not the handle of a broken socket, so callers need a
    // single check.
    EXPECT_EQ(createUDTConnectSocket(0, loopback(), static_cast<std::uint16_t>(port), false, true), -1);
}

// A facade made anew (after logout) starts the library again after cleaning it up.
TEST(UdtLifecycle, StartupCleanupAndStartupAgain) {
    // The camera is a process of its own, so one instance serves every cycle while the library
    // here stops and starts.
    testpeers::PeerProcess camera = startEchoCamera();
    // The first cycle starts from nothing; the second and third start after a clean-up, which is
    // the case of interest.
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(udtStartup(), 0);
        const int socket = createUDTConnectSocket(0, loopback(), camera.port(), false, true);
        ASSERT_NE(socket, -1);
        ASSERT_EQ(UDT::send(socket, "abc", 3, 0), 3);
        char buffer[3];
        ASSERT_EQ(UDT::recv(socket, buffer, 3, 0), 3);
        EXPECT_EQ(std::string(buffer, 3), "abc");
        UDT::close(socket);
        ASSERT_EQ(udtCleanup(), 0);
    }
}

}  // namespace
