/*
 * Drives the sockets from the TDWL2 factory over real loopback connections, with a test peer at
 * the far end and one worker per fixture running the completions. A request's return code says
 * just whether it was accepted; the outcome comes later, on the worker thread, to a Recorder or a
 * lambda. The tests therefore arm a request, make the peer act, wait for the completion and then
 * look at its code, byte count and buffer. Where nothing may arrive, they sleep briefly and check
 * that the count has not moved. Buffers and recorders have to outlive the requests that use them,
 * so the order of waits, closes and declarations matters throughout.
 */
#include "SocketAsioImp.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/streambuf.hpp>

#include "LogCapture.h"
#include "SocketAsio.h"
#include "SocketTestSupport.h"
#include "Worker.h"

namespace {

using namespace std::chrono_literals;
using QNTR::ISocket;
using sockettest::endpoint;
using sockettest::LogCapture;
using sockettest::Recorder;
using sockettest::TcpPeer;
using sockettest::UdpPeer;
using sockettest::waitFor;

// Hands sockets back through the factory that made them. The factory clears the handle it is
// given, which here is the parameter, a local copy. unique_ptr does not call its deleter for null,
// so the factory's refusal of an empty handle cannot arise on this path.
struct SocketDeleter {
    void operator()(ISocket* socket) const { TDWL2::FactoryDestroySocket(&socket); }
};
using SocketPtr = std::unique_ptr<ISocket, SocketDeleter>;

// Supplies the worker and the steps shared by the socket tests. gtest builds a new fixture for
// each test, so no worker or socket is carried from one test to the next.
class SocketAsioTest : public ::testing::Test {
protected:
    // gtest's fatal assertions need a function returning void, so a failed creation is merely
    // recorded here and the caller gets whatever the factory left in the handle.
    SocketPtr make(int type, bool ipv4 = true) {
        ISocket* socket = nullptr;
        EXPECT_EQ(TDWL2::FactoryCreateSocket(&socket, type, &worker, ipv4), TDWL2::kFactoryOK);
        return SocketPtr(socket);
    }

    // Connects a TCP socket to the peer and accepts the connection there.
    void connect(ISocket& socket, TcpPeer& peer) {
        // The connect is requested before the peer accepts, because accept() needs a connection to
        // take. The recorder is a local, so waiting for the completion also keeps it alive until
        // the handler has been called.
        Recorder connected;
        ASSERT_EQ(socket.asyncConnectEndpoint(endpoint("127.0.0.1", peer.port()), connected.resultHandler(), 5),
                  QNTR::kSocketOK);
        ASSERT_TRUE(peer.accept());
        ASSERT_TRUE(connected.waitCount(1));
        ASSERT_EQ(connected.at(0).code, QNTR::kSocketOK);
    }
    // A fatal assertion inside connect() leaves connect() alone, not the test, so a socket is
    // returned even when the connection failed; the failure itself is still recorded.
    SocketPtr connectedTo(TcpPeer& peer) {
        SocketPtr socket = make(TDWL2::kSocketTypeTCP);
        connect(*socket, peer);
        return socket;
    }

    // Sockets are locals of the test bodies, which end before the fixture's members are destroyed,
    // so the worker outlives the sockets created on it.
    QNTR::Worker worker{true, std::chrono::hours(1)};
};

// --- factories and requests that do not fit the socket ---

TEST_F(SocketAsioTest, FactoryResultCodes) {
    // Two kinds of misuse get different codes: a missing handle address or worker is an invalid
    // argument, while a good address that holds null is a wrong handle state when destroying.
    ISocket* empty = nullptr;
    EXPECT_EQ(TDWL2::FactoryCreateSocket(nullptr, 0, &worker, true), TDWL2::kFactoryInvalidArgument);
    EXPECT_EQ(TDWL2::FactoryCreateSocket(&empty, 0, nullptr, true), TDWL2::kFactoryInvalidArgument);
    EXPECT_EQ(TDWL2::FactoryDestroySocket(nullptr), TDWL2::kFactoryInvalidArgument);
    EXPECT_EQ(TDWL2::FactoryDestroySocket(&empty), TDWL2::kFactoryHandleState);

    struct Case {
        const char* name;
        int type;
        bool ipv4;
        std::intptr_t result;
    };
    // An unknown type is answered with the socket's general error rather than one of the factory's
    // own codes. TLS is accepted with the IPv4 flag either way.
    const Case cases[] = {
        {"TCP over IPv4", TDWL2::kSocketTypeTCP, true, 0},
        {"TCP over IPv6", TDWL2::kSocketTypeTCP, false, 0},
        {"UDP over IPv4", TDWL2::kSocketTypeUDP, true, 0},
        {"TLS, IPv4 flag set", TDWL2::kSocketTypeTLS, true, 0},
        {"TLS, IPv4 flag clear", TDWL2::kSocketTypeTLS, false, 0},
        {"unknown type", 3, true, QNTR::kSocketError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ISocket* socket = nullptr;
        EXPECT_EQ(TDWL2::FactoryCreateSocket(&socket, c.type, &worker, c.ipv4), c.result);
        // The handle is filled exactly when the result is 0, so callers may test either one.
        EXPECT_EQ(socket == nullptr, c.result != 0);
        if (socket != nullptr) {
            // Creating into an occupied handle has to be refused: overwriting it would lose the
            // sole pointer to the first socket. The copy shows that the handle still names the
            // same object afterwards.
            ISocket* const first = socket;
            EXPECT_EQ(TDWL2::FactoryCreateSocket(&socket, c.type, &worker, c.ipv4), TDWL2::kFactoryHandleState);
            EXPECT_EQ(socket, first) << "a handle that is already set stays unchanged";
            EXPECT_EQ(TDWL2::FactoryDestroySocket(&socket), TDWL2::kFactoryOK);
            EXPECT_EQ(socket, nullptr);
        }
    }
}

// A request that does not fit the socket's kind is refused by its return value alone and its
// handler never runs, so callers must not wait for a completion after a refusal. Resolving for the
// other protocol reports kSocketError, the other mismatched requests kSocketWrongKind.
TEST_F(SocketAsioTest, RequestsOfTheOtherKindAreRefusedWithoutCompletion) {
    SocketPtr tcp = make(TDWL2::kSocketTypeTCP);
    SocketPtr udp = make(TDWL2::kSocketTypeUDP);
    Recorder recorder;
    char buffer[16];
    boost::asio::streambuf stream;
    const QNTR::SocketEndpoint target = endpoint("127.0.0.1", 9);
    // Stands in for a resolve handler and fails the test if it is ever called.
    const auto noResolve = [](std::intptr_t, const QNTR::SocketEndpointList&) { FAIL() << "resolved"; };

    struct Case {
        const char* name;
        std::intptr_t result;
        std::intptr_t expected;
    };
    // The requests run while this table is being initialised, from top to bottom as a braced list
    // guarantees. That order counts for the last two rows: shutdown() is tried on a TCP socket
    // that has been opened but never connected, and fails.
    const Case cases[] = {
        {"TCP: connect UDP", tcp->asyncConnectEndpointUDP(target, recorder.resultHandler()), QNTR::kSocketWrongKind},
        {"TCP: join multicast",
         tcp->asyncJoinMulticast(buffer, sizeof buffer, "127.0.0.1", "239.1.2.3", 5000, recorder.handler()),
         QNTR::kSocketWrongKind},
        {"TCP: receive datagram", tcp->asyncReceiveDatagram(buffer, sizeof buffer, recorder.handler()),
         QNTR::kSocketWrongKind},
        {"TCP: resolve UDP", tcp->asyncResolveUDP("127.0.0.1", "80", noResolve), QNTR::kSocketError},
        {"UDP: connect TCP", udp->asyncConnectEndpoint(target, recorder.resultHandler(), 5), QNTR::kSocketWrongKind},
        {"UDP: resolve TCP", udp->asyncResolve("127.0.0.1", "80", noResolve), QNTR::kSocketError},
        {"UDP: write a stream buffer", udp->asyncWriteAll(stream, recorder.handler()), QNTR::kSocketWrongKind},
        {"UDP: read into a stream buffer", udp->asyncRead(stream, recorder.handler()), QNTR::kSocketWrongKind},
        {"TCP: open", tcp->open(), QNTR::kSocketOK},
        {"TCP: shutdown", tcp->shutdown(), QNTR::kSocketError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.expected);
    }
    EXPECT_FALSE(tcp->hasFixedPeer());
    EXPECT_FALSE(udp->hasFixedPeer());
    // An absent completion cannot be waited for, so this pause gives a wrongly queued one time to
    // reach the recorder before the count is read.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorder.count(), 0u);
}

// --- resolution ---

TEST(SocketResolveFlags, NumericHostsSkipTheAddressConfiguredFilter) {
    using Flags = boost::asio::ip::resolver_base;
    struct Case {
        const char* host;
        Flags::flags expected;
    };
    // A literal with a scope, fe80::1%1, still counts as numeric; a name such as localhost does
    // not, although it usually means a loopback address.
    const Case cases[] = {
        {"127.0.0.1", Flags::numeric_host},
        {"192.0.2.10", Flags::numeric_host},
        {"::1", Flags::numeric_host},
        {"fe80::1%1", Flags::numeric_host},
        {"localhost", Flags::address_configured},
        {"camera.example", Flags::address_configured},
        {"", Flags::address_configured},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(QNTR::socketResolveFlags(c.host), c.expected);
    }
}

// Runs a numeric host through the resolve call that matches the socket's protocol and checks that
// the first endpoint is that same address, with the port text turned into a number.
TEST_F(SocketAsioTest, ResolvesNumericHostsOfTheSocketsFamily) {
    struct Case {
        const char* name;
        int type;
        bool ipv4;
        const char* host;
        bool udp;
    };
    const Case cases[] = {
        {"TCP IPv4 loopback", TDWL2::kSocketTypeTCP, true, "127.0.0.1", false},
        {"TCP IPv6 loopback", TDWL2::kSocketTypeTCP, false, "::1", false},
        {"UDP IPv4 loopback", TDWL2::kSocketTypeUDP, true, "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPtr socket = make(c.type, c.ipv4);
        // The handler raises this counter last, after storing code and list. Once the test thread
        // reads 1 from the atomic, the two plain variables are complete and can be read without a
        // lock.
        std::atomic<int> calls{0};
        // Starts at 1 so that a handler that stored nothing would not look like a success.
        std::intptr_t code = 1;
        QNTR::SocketEndpointList list;
        auto handler = [&](std::intptr_t result, const QNTR::SocketEndpointList& endpoints) {
            code = result;
            list = endpoints;
            ++calls;
        };
        ASSERT_EQ(
            c.udp ? socket->asyncResolveUDP(c.host, "8554", handler) : socket->asyncResolve(c.host, "8554", handler),
            QNTR::kSocketOK);
        ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
        EXPECT_EQ(code, QNTR::kSocketOK);
        ASSERT_FALSE(list.empty());
        // Compares parsed addresses rather than text, so different spellings of one address would
        // still match.
        EXPECT_EQ(list.front().address, boost::asio::ip::make_address(c.host));
        EXPECT_EQ(list.front().port, 8554);
    }
}

// The request is accepted and the failure arrives through the handler. The host is a valid
// literal, so the unknown service name is what makes the lookup fail.
TEST_F(SocketAsioTest, FailedResolutionGivesAnEmptyList) {
    SocketPtr socket = make(TDWL2::kSocketTypeTCP);
    std::atomic<int> calls{0};
    std::intptr_t code = 0;
    // Starts at 99, so the 0 expected below can only have been stored by the handler.
    std::size_t size = 99;
    ASSERT_EQ(socket->asyncResolve("127.0.0.1", "no-such-service-name",
                                   [&](std::intptr_t result, const QNTR::SocketEndpointList& endpoints) {
                                       code = result;
                                       size = endpoints.size();
                                       // Raised last, so that the test thread sees code and size
                                       // once it sees the count.
                                       ++calls;
                                   }),
              QNTR::kSocketOK);
    ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
    EXPECT_EQ(code, QNTR::kSocketError);
    EXPECT_EQ(size, 0u);
}

// --- TCP connection, transfer and close ---

TEST_F(SocketAsioTest, ExchangesBytesOverTcpOnTheWorkerThread) {
    TcpPeer peer;
    SocketPtr socket = make(TDWL2::kSocketTypeTCP);
    // The descriptor exists before any connect, so callers can set options on it early.
    EXPECT_GE(socket->nativeHandle(), 0) << "opened at construction";
    connect(*socket, peer);

    Recorder written;
    const std::string request = "hello over tcp";
    ASSERT_EQ(socket->asyncWrite(request.data(), request.size(), written.handler(), false), QNTR::kSocketOK);
    EXPECT_EQ(peer.receive(request.size()), request);
    ASSERT_TRUE(written.waitCount(1));
    EXPECT_EQ(written.at(0).code, QNTR::kSocketOK);
    EXPECT_EQ(written.at(0).bytes, request.size());
    // Completions run on the worker's thread, not on the thread that issued the write. Handlers
    // that share data with the issuing thread therefore need synchronisation.
    EXPECT_EQ(written.at(0).thread, worker.runThread());

    Recorder read;
    char buffer[64] = {};
    // The read is issued before the peer sends, so the arrival of the data is what completes it.
    ASSERT_EQ(socket->asyncReadSome(buffer, sizeof buffer, read.handler(), 0, false), QNTR::kSocketOK);
    peer.send("reply");
    ASSERT_TRUE(read.waitCount(1));
    EXPECT_EQ(read.at(0).code, QNTR::kSocketOK);
    ASSERT_EQ(read.at(0).bytes, 5u);
    EXPECT_EQ(std::string(buffer, 5), "reply");
}

// One socket object can be closed and connected again, and nativeHandle() has to follow: a
// descriptor while open, -1 after the close, and a valid descriptor once more after the second
// connect.
TEST_F(SocketAsioTest, CloseThenConnectAgainRecordsTheNewDescriptor) {
    TcpPeer peer;
    SocketPtr socket = make(TDWL2::kSocketTypeTCP);
    connect(*socket, peer);
    EXPECT_GE(socket->nativeHandle(), 0);

    EXPECT_EQ(socket->close(), QNTR::kSocketOK);
    // close() may return before the descriptor is gone, so the change to -1 is waited for instead
    // of being checked straight away.
    ASSERT_TRUE(waitFor([&] { return socket->nativeHandle() == -1; }));
    EXPECT_EQ(socket->close(), QNTR::kSocketOK) << "a second close does nothing";

    // No open() is needed in between: the connect request reopens the closed socket. The peer
    // accepts a second connection on the same port.
    connect(*socket, peer);
    EXPECT_GE(socket->nativeHandle(), 0) << "the reopened socket's descriptor is recorded";

    Recorder written;
    ASSERT_EQ(socket->asyncWrite("again", 5, written.handler(), false), QNTR::kSocketOK);
    EXPECT_EQ(peer.receive(5), "again");
    ASSERT_TRUE(written.waitCount(1));
    EXPECT_EQ(written.at(0).code, QNTR::kSocketOK);
}

TEST_F(SocketAsioTest, ConnectFailureIsLoggedAndReported) {
    LogCapture log;
    // A peer is created just to obtain a port and is destroyed again, which leaves a port with no
    // listener, so that the connection is refused.
    std::uint16_t closedPort = 0;
    {
        TcpPeer gone;
        closedPort = gone.port();
    }
    SocketPtr socket = make(TDWL2::kSocketTypeTCP);
    Recorder connected;
    // The request itself is accepted; the refusal by the far end shows up in the completion code
    // and in the log.
    ASSERT_EQ(socket->asyncConnectEndpoint(endpoint("127.0.0.1", closedPort), connected.resultHandler(), 5),
              QNTR::kSocketOK);
    ASSERT_TRUE(connected.waitCount(1));
    EXPECT_EQ(connected.at(0).code, QNTR::kSocketError);
    EXPECT_TRUE(log.contains("SocketAsio: HDConnect error:"));
}

// One of the two ways to receive a read's result: a handler passed with each read, or a member
// function called directly on an object.
struct ReadCase {
    const char* name;
    bool direct;
};
// Tests that loop over this table make a new socket for each entry, because a direct function,
// once set, stays in force for that socket.
const ReadCase kReadPaths[] = {{"read handler", false}, {"direct read function", true}};

// Issues one read by the chosen path. The buffer and recorder must stay alive until the read
// completes or the socket has been destroyed. A failed assertion leaves just this function, so the
// caller then goes on to its own wait.
void armRead(ISocket& socket, char* buffer, std::size_t size, Recorder& recorder, bool direct) {
    if (direct) {
        ASSERT_EQ(socket.asyncReadSomeDirect(buffer, size, &recorder, &Recorder::direct, 0, false), QNTR::kSocketOK);
    } else {
        ASSERT_EQ(socket.asyncReadSome(buffer, size, recorder.handler(), 0, false), QNTR::kSocketOK);
    }
}

TEST_F(SocketAsioTest, PeerCloseGivesExactlyOneEndOfStream) {
    for (const ReadCase& c : kReadPaths) {
        SCOPED_TRACE(c.name);
        TcpPeer peer;
        SocketPtr socket = make(TDWL2::kSocketTypeTCP);
        connect(*socket, peer);
        Recorder read;
        char buffer[64];
        // Capturing starts after the connection is made, so the check below covers the read and
        // the end of the stream alone.
        testsupport::LogCapture log;
        armRead(*socket, buffer, sizeof buffer, read, c.direct);
        peer.closeClient();
        ASSERT_TRUE(read.waitCount(1));
        EXPECT_EQ(read.at(0).code, QNTR::kSocketPeerClosed);
        EXPECT_EQ(read.at(0).bytes, 0u);
        // Leaves time for a second end-of-stream report, which would raise the count to 2.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(read.count(), 1u);
        // The owner of the socket judges the end of its stream: the socket logs no failure.
        EXPECT_EQ(log.linesUpTo(QNTR::Log::kError), std::vector<std::string>{});
    }
}

// A local close also ends the read with zero bytes, but under a code of its own, so a handler can
// tell it from the peer hanging up. Both the calling thread and the worker thread are tried, since
// close() may be called from either.
TEST_F(SocketAsioTest, CloseWithAReadPendingGivesClosedLocally) {
    for (const ReadCase& c : kReadPaths) {
        for (const bool fromWorker : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromWorker ? ", closed on the worker" : ", closed from outside"));
            TcpPeer peer;
            SocketPtr socket = make(TDWL2::kSocketTypeTCP);
            connect(*socket, peer);
            Recorder read;
            char buffer[64];
            armRead(*socket, buffer, sizeof buffer, read, c.direct);
            if (fromWorker) {
                // The lambda holds a reference to the local socket. The wait below is for the
                // completion that this very close brings about, so the socket is still there when
                // the lambda starts.
                worker.post([&socket] { socket->close(); });
            } else {
                EXPECT_EQ(socket->close(), QNTR::kSocketOK);
            }
            ASSERT_TRUE(read.waitCount(1));
            EXPECT_EQ(read.at(0).code, QNTR::kSocketClosedLocally);
            EXPECT_EQ(read.at(0).bytes, 0u);
            // Needs no waiting, unlike after a bare close(): by the time the read reports the
            // local close, the descriptor must already be -1.
            EXPECT_EQ(socket->nativeHandle(), -1);
        }
    }
}

// The direct function belongs to the socket, not to one read. The second read passes a handler,
// yet its three bytes go to the direct recorder and the handler is never called, so the two paths
// cannot be mixed on one socket.
TEST_F(SocketAsioTest, OnceADirectFunctionIsSetItTakesEveryRead) {
    TcpPeer peer;
    SocketPtr socket = make(TDWL2::kSocketTypeTCP);
    connect(*socket, peer);
    Recorder direct;
    Recorder handler;
    char buffer[64];
    ASSERT_EQ(socket->asyncReadSomeDirect(buffer, sizeof buffer, &direct, &Recorder::direct, 1, false),
              QNTR::kSocketOK);
    peer.send("one");
    ASSERT_TRUE(direct.waitCount(1));
    ASSERT_EQ(socket->asyncReadSome(buffer, sizeof buffer, handler.handler(), 0, false), QNTR::kSocketOK);
    peer.send("two");
    ASSERT_TRUE(direct.waitCount(2));
    EXPECT_EQ(direct.at(1).code, QNTR::kSocketOK);
    EXPECT_EQ(direct.at(1).bytes, 3u);
    EXPECT_EQ(handler.count(), 0u);
}

// --- read batching ---

// The bytes waiting unread on the socket, as the kernel counts them.
std::size_t waitingBytes(ISocket& socket) {
    int waiting = 0;
    // If the ioctl fails, as it does for the descriptor -1 of a closed socket, the answer is 0 and
    // not an error.
    return ::ioctl(socket.nativeHandle(), FIONREAD, &waiting) == 0 && waiting > 0 ? static_cast<std::size_t>(waiting)
                                                                                  : 0;
}

// Sends a piece below the mark and waits until it lies unread on the socket: a reader woken by
// it alone would have taken it away.
::testing::AssertionResult smallPieceStaysUnread(TcpPeer& peer, ISocket& socket, const std::string& piece) {
    peer.send(piece);
    // The match is exact, so nothing else may be lying unread when this is called. With 5 earlier
    // bytes still waiting, an 18-byte piece would give 23 and the wait would fail.
    if (!waitFor([&] { return waitingBytes(socket) == piece.size(); })) {
        return ::testing::AssertionFailure()
               << "the " << piece.size() << "-byte piece never lay unread (waiting: " << waitingBytes(socket) << ")";
    }
    return ::testing::AssertionSuccess();
}

// A batched read into buffer, on a socket connected to the peer whose reads are batched at that
// mark and bound.
class BatchedRead {
public:
    // Takes over the socket. Batching is set here, before any read is armed, so it applies to the
    // first one.
    BatchedRead(SocketPtr socket, std::size_t lowWater, int maxWaitMs) : socket_(std::move(socket)) {
        EXPECT_EQ(socket_->setReadBatching(lowWater, maxWaitMs), QNTR::kSocketOK);
    }
    ISocket& socket() { return *socket_; }
    // Each read writes to the start of the same buffer, so the previous one has to be complete,
    // and its bytes checked, before arming again.
    void arm(bool direct = true) { armRead(*socket_, buffer, sizeof buffer, read, direct); }
    // Combines the byte count of completion i with the buffer's present content, so it is right
    // only for the latest completed read.
    std::string taken(std::size_t i) const { return std::string(buffer, read.at(i).bytes); }

    Recorder read;
    char buffer[4096] = {};

private:
    // Declared last so that it is destroyed first: the socket's destructor waits for a running
    // completion and drops the rest, while the recorder and buffer those completions use still
    // exist.
    SocketPtr socket_;
};

// With a mark of 64, the 18-byte piece must not wake the reader. The next 1000 bytes bring the
// total to 1018, past the mark, and one completion delivers them all. The bound of a minute keeps
// the timer from being what completes the read.
TEST_F(SocketAsioTest, BatchedReadWaitsForTheMarkAndTakesTheWholeBurst) {
    for (const ReadCase& c : kReadPaths) {
        SCOPED_TRACE(c.name);
        TcpPeer peer;
        BatchedRead batch(connectedTo(peer), 64, 60000);
        batch.arm(c.direct);
        const std::string delimiter(18, 'd');
        ASSERT_TRUE(smallPieceStaysUnread(peer, batch.socket(), delimiter));
        EXPECT_EQ(batch.read.count(), 0u);
        const std::string picture(1000, 'p');
        peer.send(picture);
        ASSERT_TRUE(batch.read.waitCount(1));
        EXPECT_EQ(batch.read.at(0).code, QNTR::kSocketOK);
        EXPECT_EQ(batch.taken(0), delimiter + picture) << "one completion for the whole burst";
    }
}

TEST_F(SocketAsioTest, APieceBelowTheMarkCompletesOnceTheBoundHasPassed) {
    TcpPeer peer;
    // The 12 bytes of "short answer" never reach the mark of 64, so the 20 ms bound is what ends
    // this read.
    BatchedRead batch(connectedTo(peer), 64, 20);
    batch.arm();
    peer.send("short answer");
    ASSERT_TRUE(batch.read.waitCount(1));
    EXPECT_EQ(batch.read.at(0).code, QNTR::kSocketOK);
    EXPECT_EQ(batch.taken(0), "short answer");

    // The bound lowered the mark for that read only: the next one waits for the mark again.
    ASSERT_EQ(batch.socket().setReadBatching(64, 60000), QNTR::kSocketOK);
    batch.arm();
    ASSERT_TRUE(smallPieceStaysUnread(peer, batch.socket(), std::string(10, 'a')));
    EXPECT_EQ(batch.read.count(), 1u);
    // The 10 bytes still waiting and these 100 make 110, which passes the mark of 64 and is
    // delivered as one read.
    peer.send(std::string(100, 'b'));
    ASSERT_TRUE(batch.read.waitCount(2));
    EXPECT_EQ(batch.read.at(1).bytes, 110u);

    // The first byte after the bound completes a read at once, however long its own bound.
    ASSERT_EQ(batch.socket().setReadBatching(64, 0), QNTR::kSocketOK);
    batch.arm();
    peer.send("x");
    ASSERT_TRUE(batch.read.waitCount(3));
    EXPECT_EQ(batch.read.at(2).bytes, 1u);
}

TEST_F(SocketAsioTest, BatchedReadEndsAtOnceOnEndOfStreamAndClose) {
    struct Case {
        const char* name;
        const char* lastBytes;  // sent before the end
        bool peerCloses;        // else the socket is closed locally
        // The code expected from the read that reports the end, which is the second read when
        // bytes came before it.
        std::intptr_t endCode;
    };
    const Case cases[] = {
        {"peer closes with nothing sent", "", true, QNTR::kSocketPeerClosed},
        {"peer closes after a piece below the mark", "tail", true, QNTR::kSocketPeerClosed},
        {"closed locally while waiting", "", false, QNTR::kSocketClosedLocally},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpPeer peer;
        // With a bound of a minute, a quick completion has to come from the end of the stream or
        // the close, not from the timer.
        BatchedRead batch(connectedTo(peer), 64, 60000);
        batch.arm();
        const std::string last = c.lastBytes;
        if (!last.empty()) {
            ASSERT_TRUE(smallPieceStaysUnread(peer, batch.socket(), last));
        }
        if (c.peerCloses) {
            peer.closeClient();
        } else {
            EXPECT_EQ(batch.socket().close(), QNTR::kSocketOK);
        }
        ASSERT_TRUE(batch.read.waitCount(1));
        // Index of the completion that carries the end. For "tail", completion 0 delivers the 4
        // waiting bytes with kSocketOK, and a second read is needed to get the end as completion
        // 1. With nothing sent, completion 0 is the end itself.
        std::size_t next = 0;
        if (!last.empty()) {
            EXPECT_EQ(batch.read.at(0).code, QNTR::kSocketOK);
            EXPECT_EQ(batch.taken(0), last) << "the last bytes are not lost";
            batch.arm();
            ASSERT_TRUE(batch.read.waitCount(2));
            next = 1;
        }
        EXPECT_EQ(batch.read.at(next).code, c.endCode);
        EXPECT_EQ(batch.read.at(next).bytes, 0u);
    }
}

// The mark has to be limited by the size of the buffer. The 40 bytes sent never reach 4096, so
// without that limit the read would sit until its bound; instead it completes with 16 bytes and
// leaves 24 unread.
TEST_F(SocketAsioTest, ABatchedReadIntoARoomSmallerThanTheMarkCompletesWhenTheRoomIsFull) {
    TcpPeer peer;
    SocketPtr socket = connectedTo(peer);
    ASSERT_EQ(socket->setReadBatching(4096, 60000), QNTR::kSocketOK);
    Recorder read;
    char buffer[16];
    armRead(*socket, buffer, sizeof buffer, read, true);
    peer.send(std::string(40, 'r'));
    ASSERT_TRUE(read.waitCount(1));
    EXPECT_EQ(read.at(0).code, QNTR::kSocketOK);
    EXPECT_EQ(read.at(0).bytes, sizeof buffer);
}

TEST_F(SocketAsioTest, OnlyTcpSocketsBatchTheirReads) {
    SocketPtr udp = make(TDWL2::kSocketTypeUDP);
    // Batching is refused on a UDP socket but accepted on a TCP socket that is not yet connected,
    // so it can be set up before the connect.
    EXPECT_EQ(udp->setReadBatching(64, 50), QNTR::kSocketError);
    SocketPtr tcp = make(TDWL2::kSocketTypeTCP);
    EXPECT_EQ(tcp->setReadBatching(64, 50), QNTR::kSocketOK);
}

// The mark is a setting that outlasts a read, so turning batching off must also undo it. The first
// read completes with 100 bytes, past the mark of 64; the single byte sent next would stay below a
// mark left behind and the second read would hang.
TEST_F(SocketAsioTest, BatchingTurnedOffLetsTheFirstByteCompleteAReadAgain) {
    TcpPeer peer;
    BatchedRead batch(connectedTo(peer), 64, 60000);
    batch.arm(false);
    peer.send(std::string(100, 'b'));
    ASSERT_TRUE(batch.read.waitCount(1));
    ASSERT_EQ(batch.socket().setReadBatching(0, 0), QNTR::kSocketOK);
    batch.arm(false);
    peer.send("x");
    ASSERT_TRUE(batch.read.waitCount(2)) << "the batched read's mark was left on the socket";
    EXPECT_EQ(batch.read.at(1).code, QNTR::kSocketOK);
    EXPECT_EQ(batch.read.at(1).bytes, 1u);
}

// Handlers run on the worker's thread, where an exception that escaped the thread's function would
// end the whole process. One failing handler must not cost the socket or the worker its later
// completions, which the second read proves.
TEST_F(SocketAsioTest, AThrowingHandlerDoesNotStopLaterCompletions) {
    TcpPeer peer;
    SocketPtr socket = make(TDWL2::kSocketTypeTCP);
    connect(*socket, peer);
    char buffer[64];
    std::atomic<int> thrown{0};
    ASSERT_EQ(socket->asyncReadSome(
                  buffer, sizeof buffer,
                  [&](std::intptr_t, std::size_t) {
                      // Counted before the throw, since nothing after it would run, so the test
                      // can tell that the handler was reached.
                      ++thrown;
                      throw std::runtime_error("caller's handler failed");
                  },
                  0, false),
              QNTR::kSocketOK);
    peer.send("x");
    ASSERT_TRUE(waitFor([&] { return thrown.load() == 1; }));

    Recorder read;
    ASSERT_EQ(socket->asyncReadSome(buffer, sizeof buffer, read.handler(), 0, false), QNTR::kSocketOK);
    peer.send("y");
    ASSERT_TRUE(read.waitCount(1));
    EXPECT_EQ(read.at(0).code, QNTR::kSocketOK);
}

// --- destruction ---

TEST_F(SocketAsioTest, DestructionWaitsForTheRunningCompletionAndDropsTheRest) {
    TcpPeer peer;
    // A raw handle instead of a SocketPtr, because the test must choose the moment and the thread
    // of the destruction.
    ISocket* socket = nullptr;
    ASSERT_EQ(TDWL2::FactoryCreateSocket(&socket, TDWL2::kSocketTypeTCP, &worker, true), 0);
    connect(*socket, peer);

    // These flags steer the race: the handler reports that it is inside, waits for release, and
    // notes its return just before leaving, so the destroying thread can check which of the two
    // finished first.
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> handlerReturned{false};
    std::atomic<int> lateCalls{0};
    auto buffer = std::make_unique<char[]>(64);
    ASSERT_EQ(socket->asyncReadSome(
                  buffer.get(), 64,
                  [&](std::intptr_t, std::size_t) {
                      entered = true;
                      // Keeps the worker thread occupied, so the completion of the write issued
                      // below cannot run until the handler is released.
                      while (!release) {
                          std::this_thread::sleep_for(1ms);
                      }
                      handlerReturned = true;
                  },
                  0, false),
              QNTR::kSocketOK);
    peer.send("wake");
    // The destruction must start with the handler already running. A completion that had not begun
    // could be dropped, and handlerReturned would then stay false.
    ASSERT_TRUE(waitFor([&] { return entered.load(); }));

    // A write issued meanwhile: its completion may still run before the destructor closes the
    // guard, never after the destructor has returned.
    ASSERT_EQ(socket->asyncWrite(
                  "late", 4, [&](std::intptr_t, std::size_t) { ++lateCalls; }, false),
              0);

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        EXPECT_EQ(TDWL2::FactoryDestroySocket(&socket), TDWL2::kFactoryOK);
        EXPECT_TRUE(handlerReturned.load()) << "the destructor returned while a completion was running";
        destroyed = true;
    });
    // Gives the destroying thread time to get into the destructor, which must still be blocked
    // because the handler has not been released.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(destroyed.load());
    // Has to come before the join: the destructor waits for the handler and the handler waits for
    // this flag, so joining first would block for good.
    release = true;
    destroyer.join();
    buffer.reset();  // the caller frees its buffer as soon as the socket is gone
    // Either 0 or 1 is acceptable here, depending on whether the write's completion ran before the
    // destructor shut completions out. What must not happen is a change afterwards.
    const int atReturn = lateCalls.load();
    peer.send("more data that nobody reads");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(lateCalls.load(), atReturn) << "a completion ran after the destructor returned";
}

// Destroys the socket straight after a close from outside, while the worker may be delivering the
// aborted read. Twenty rounds vary the timing, the even ones with the direct function and the odd
// ones with a handler.
TEST_F(SocketAsioTest, CloseFromOutsideThenDestroyRunsNoHandlerAfterwards) {
    for (int round = 0; round < 20; ++round) {
        TcpPeer peer;
        ISocket* socket = nullptr;
        ASSERT_EQ(TDWL2::FactoryCreateSocket(&socket, TDWL2::kSocketTypeTCP, &worker, true), 0);
        connect(*socket, peer);
        Recorder read;
        auto buffer = std::make_unique<char[]>(64);
        armRead(*socket, buffer.get(), 64, read, round % 2 == 0);
        EXPECT_EQ(socket->close(), QNTR::kSocketOK);
        EXPECT_EQ(TDWL2::FactoryDestroySocket(&socket), TDWL2::kFactoryOK);
        // The aborted read may have been reported or dropped by now, so the count is 0 or 1. The
        // buffer is then freed while the recorder stays alive to catch a late call.
        const std::size_t atReturn = read.count();
        buffer.reset();
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(read.count(), atReturn);
    }
}

// --- writes ---

TEST_F(SocketAsioTest, LargeWriteCompletesOnlyWhenEveryByteIsSent) {
    TcpPeer peer(16 * 1024);
    SocketPtr socket = make(TDWL2::kSocketTypeTCP);
    connect(*socket, peer);
    // 16 MiB is meant to be far more than the buffers between the two ends can hold. After the
    // first 1 MiB has been read, 15 MiB are still to come, so the write cannot have finished yet.
    const std::string payload = sockettest::patternBytes(16 * 1024 * 1024);

    Recorder written;
    ASSERT_EQ(socket->asyncWrite(payload.data(), payload.size(), written.handler(), false), QNTR::kSocketOK);
    std::string received = peer.receive(1024 * 1024);
    ASSERT_EQ(received.size(), 1024u * 1024u);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(written.count(), 0u) << "completed before the peer could have taken the bytes";

    // The peer goes on reading slowly, in small pieces.
    while (received.size() < payload.size()) {
        // Asks for no more than what is left, so the last call does not wait for bytes that will
        // never come. With full pieces of 64 KiB, the remaining 15 MiB take 240 rounds.
        const std::string piece = peer.receive(std::min<std::size_t>(64 * 1024, payload.size() - received.size()));
        ASSERT_FALSE(piece.empty()) << "stalled after " << received.size() << " bytes";
        received += piece;
    }
    ASSERT_TRUE(written.waitCount(1));
    EXPECT_EQ(written.at(0).code, QNTR::kSocketOK);
    EXPECT_EQ(written.at(0).bytes, payload.size());
    // Compares inside EXPECT_TRUE because EXPECT_EQ would print both 16 MiB strings on a mismatch.
    EXPECT_TRUE(received == payload) << "bytes arrived out of order or altered";
}

// Issues four writes without waiting for one to finish, so the socket itself must keep them apart:
// a write that is sent in portions may not let the next one slip in between.
TEST_F(SocketAsioTest, WritesIssuedTogetherGoOutInOrderEachToItsHandler) {
    TcpPeer peer(16 * 1024);
    SocketPtr socket = make(TDWL2::kSocketTypeTCP);
    connect(*socket, peer);
    std::vector<std::string> parts;
    for (std::uint32_t i = 0; i < 4; ++i) {
        // The sizes run from 524288 to 524291 bytes, so the byte count in a completion shows which
        // write it belongs to. The parts are all built before the first write, so the vector does
        // not grow while a write points into one of them.
        parts.push_back(sockettest::patternBytes(512 * 1024 + i, i + 7));
    }
    std::vector<std::unique_ptr<Recorder>> recorders;
    for (const std::string& part : parts) {
        // Held by pointer so that a recorder keeps its address when the vector grows, as its
        // handler has already been given to the socket.
        recorders.push_back(std::make_unique<Recorder>());
        ASSERT_EQ(socket->asyncWrite(part.data(), part.size(), recorders.back()->handler(), false), QNTR::kSocketOK);
    }
    std::string expected;
    for (const std::string& part : parts) {
        expected += part;
    }
    // Reads the four parts as one stream of 2097158 bytes; lost, swapped or interleaved bytes
    // would make it differ from the parts joined in order.
    const std::string received = peer.receive(expected.size());
    EXPECT_TRUE(received == expected) << "writes interleaved or lost bytes";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(recorders[i]->waitCount(1));
        EXPECT_EQ(recorders[i]->count(), 1u);
        EXPECT_EQ(recorders[i]->at(0).code, QNTR::kSocketOK);
        EXPECT_EQ(recorders[i]->at(0).bytes, parts[i].size());
    }
}

TEST_F(SocketAsioTest, StreamBufferWritesAreConsumedAndReadsCommitted) {
    TcpPeer peer;
    SocketPtr socket = make(TDWL2::kSocketTypeTCP);
    connect(*socket, peer);

    // Both stream buffers are used after the request has returned, so they must live until the
    // completion. A finished write leaves this one empty, and a finished read has already
    // committed its bytes, so the caller does neither.
    boost::asio::streambuf out;
    std::ostream(&out) << "stream buffer text";
    Recorder written;
    ASSERT_EQ(socket->asyncWriteAll(out, written.handler()), QNTR::kSocketOK);
    EXPECT_EQ(peer.receive(18), "stream buffer text");
    ASSERT_TRUE(written.waitCount(1));
    EXPECT_EQ(written.at(0).bytes, 18u);
    EXPECT_EQ(out.size(), 0u);

    boost::asio::streambuf in;
    Recorder read;
    ASSERT_EQ(socket->asyncRead(in, read.handler()), QNTR::kSocketOK);
    peer.send("abc");
    ASSERT_TRUE(read.waitCount(1));
    EXPECT_EQ(read.at(0).code, QNTR::kSocketOK);
    EXPECT_EQ(in.size(), read.at(0).bytes);
    const std::string text(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data()));
    // A stream read may complete before all three bytes have come, so the comparison covers what
    // arrived: two bytes would be checked against "ab".
    EXPECT_EQ(text, std::string("abc").substr(0, text.size()));
}

// --- UDP ---

TEST_F(SocketAsioTest, UdpSocketSendsAndReceivesThroughItsPeer) {
    UdpPeer peer;
    SocketPtr socket = make(TDWL2::kSocketTypeUDP);
    EXPECT_GE(socket->nativeHandle(), 0);

    std::atomic<int> resolved{0};
    QNTR::SocketEndpointList list;
    // The port text is a temporary that is gone when this statement ends, possibly before the
    // lookup has run, so the socket may not rely on the pointer after the call returns.
    ASSERT_EQ(socket->asyncResolveUDP("127.0.0.1", std::to_string(peer.port()).c_str(),
                                      [&](std::intptr_t code, const QNTR::SocketEndpointList& endpoints) {
                                          EXPECT_EQ(code, QNTR::kSocketOK);
                                          list = endpoints;
                                          ++resolved;
                                      }),
              QNTR::kSocketOK);
    ASSERT_TRUE(waitFor([&] { return resolved.load() == 1; }));
    ASSERT_FALSE(list.empty());
    Recorder connected;
    // Fixes the peer for the socket, which is why the write and the reads that follow name no
    // address.
    ASSERT_EQ(socket->asyncConnectEndpointUDP(list.front(), connected.resultHandler()), QNTR::kSocketOK);
    ASSERT_TRUE(connected.waitCount(1));
    ASSERT_EQ(connected.at(0).code, QNTR::kSocketOK);

    Recorder sent;
    ASSERT_EQ(socket->asyncWrite("ping", 4, sent.handler(), false), QNTR::kSocketOK);
    // The peer learns the socket's address from this datagram and replies to it, so the socket has
    // to send first.
    const auto datagram = peer.receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->first, "ping");
    ASSERT_TRUE(sent.waitCount(1));
    EXPECT_EQ(sent.at(0).bytes, 4u);

    Recorder read;
    char buffer[2000];
    ASSERT_EQ(socket->asyncReadSome(buffer, sizeof buffer, read.handler(), 0, false), QNTR::kSocketOK);
    peer.sendTo("pong", datagram->second);
    ASSERT_TRUE(read.waitCount(1));
    EXPECT_EQ(read.at(0).code, QNTR::kSocketOK);
    ASSERT_EQ(read.at(0).bytes, 4u);
    EXPECT_EQ(std::string(buffer, 4), "pong");

    Recorder datagrams;
    // asyncReceiveDatagram also works on a UDP socket with a connected peer, next to the plain
    // read used above.
    ASSERT_EQ(socket->asyncReceiveDatagram(buffer, sizeof buffer, datagrams.handler()), QNTR::kSocketOK);
    peer.sendTo("second", datagram->second);
    ASSERT_TRUE(datagrams.waitCount(1));
    EXPECT_EQ(datagrams.at(0).code, QNTR::kSocketOK);
    EXPECT_EQ(std::string(buffer, datagrams.at(0).bytes), "second");
}

// Whether this machine delivers IPv4 multicast over the loopback interface at all.
bool loopbackMulticastWorks(const char* group, std::uint16_t port) {
    // Does with plain system calls what the join test asks of the socket, so that a machine unable
    // to deliver such datagrams leads to a skipped test and not a failed one.
    const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(receiver, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Bound to the group address itself, so the probe cannot be satisfied by a datagram sent to
    // another address on this port.
    const sockaddr_in bindAddress = sockettest::loopback(port, group);
    ip_mreq membership{};
    inet_pton(AF_INET, group, &membership.imr_multiaddr);
    inet_pton(AF_INET, "127.0.0.1", &membership.imr_interface);
    // The group is joined only if the bind succeeded; if either step fails, the result is false
    // and no probe is sent.
    bool ok = ::bind(receiver, reinterpret_cast<const sockaddr*>(&bindAddress), sizeof bindAddress) == 0 &&
              ::setsockopt(receiver, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
    if (ok) {
        UdpPeer sender;
        // Multicast leaves through the interface the system prefers unless told otherwise, so the
        // sender is tied to loopback, where the receiver has joined.
        in_addr interface {};
        inet_pton(AF_INET, "127.0.0.1", &interface);
        ::setsockopt(sender.fd(), IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
        sender.sendTo("probe", port, group);
        ok = sockettest::readable(receiver, 2000ms);
    }
    ::close(receiver);
    return ok;
}

TEST_F(SocketAsioTest, JoinsAMulticastGroupOnTheLoopbackInterface) {
    const char* group = "239.255.91.17";
    // Found by letting a temporary peer bind a free port and release it again, since both ends
    // must know the number before the join.
    std::uint16_t port = 0;
    {
        UdpPeer probe;
        port = probe.port();
    }
    if (!loopbackMulticastWorks(group, port)) {
        GTEST_SKIP() << "this machine does not deliver multicast over the loopback interface";
    }
    SocketPtr socket = make(TDWL2::kSocketTypeUDP);
    Recorder received;
    // Large enough for any UDP payload over IPv4, which is at most 65507 bytes, so no datagram is
    // cut short.
    std::vector<char> buffer(65536);
    // The join also arms the first receive: the first datagram completes without a separate
    // request, while the second needs asyncReceiveDatagram. The sender starts after this call, as
    // a datagram sent before the join would not be delivered.
    ASSERT_EQ(socket->asyncJoinMulticast(buffer.data(), buffer.size(), "127.0.0.1", group, port, received.handler()),
              QNTR::kSocketOK);

    UdpPeer sender;
    in_addr interface {};
    inet_pton(AF_INET, "127.0.0.1", &interface);
    ::setsockopt(sender.fd(), IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
    sender.sendTo("first", port, group);
    ASSERT_TRUE(received.waitCount(1));
    EXPECT_EQ(received.at(0).code, QNTR::kSocketOK);
    EXPECT_EQ(std::string(buffer.data(), received.at(0).bytes), "first");

    ASSERT_EQ(socket->asyncReceiveDatagram(buffer.data(), buffer.size(), received.handler()), QNTR::kSocketOK);
    sender.sendTo("second", port, group);
    ASSERT_TRUE(received.waitCount(2));
    EXPECT_EQ(std::string(buffer.data(), received.at(1).bytes), "second");
}

TEST_F(SocketAsioTest, MulticastJoinFailuresAreReportedWithoutReceive) {
    // One capture serves all the cases, so each case looks for a text of its own; a message left
    // by an earlier case cannot satisfy a later one.
    LogCapture log;
    struct Case {
        const char* name;
        const char* local;
        const char* group;
        const char* logged;
    };
    // The second group has three of the four parts of an IPv4 address and is refused as text. The
    // third, ff02::1, is a proper multicast address and is refused for its family.
    const Case cases[] = {
        {"local address is not an address", "not-an-address", "239.1.2.3", "bad local address"},
        {"group is not an address", "127.0.0.1", "239.1.2", "bad group address"},
        {"IPv6 group", "127.0.0.1", "ff02::1", "only IPv4 groups"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPtr socket = make(TDWL2::kSocketTypeUDP);
        Recorder received;
        char buffer[64];
        // These failures are known at once and come back as the return value, so the handler must
        // stay silent.
        EXPECT_EQ(socket->asyncJoinMulticast(buffer, sizeof buffer, c.local, c.group, 0, received.handler()),
                  QNTR::kSocketError);
        EXPECT_TRUE(log.contains(c.logged));
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(received.count(), 0u);
    }
}

TEST_F(SocketAsioTest, MulticastBindConflictIsReported) {
    LogCapture log;
    // A socket without the reuse option holds the port on the group address.
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system choose a free port, which is then read back for the join. Since the
    // holder lacks the reuse option, the later bind to the same address and port fails even if
    // that socket sets it.
    const sockaddr_in held = sockettest::loopback(0, "239.255.91.18");
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&held), sizeof held), 0);
    const std::uint16_t port = sockettest::boundPort(holder);

    SocketPtr socket = make(TDWL2::kSocketTypeUDP);
    Recorder received;
    char buffer[64];
    // The address is valid here, so it is the bind that fails, and the log names the group address
    // it was tried on.
    EXPECT_EQ(socket->asyncJoinMulticast(buffer, sizeof buffer, "127.0.0.1", "239.255.91.18", port, received.handler()),
              QNTR::kSocketError);
    EXPECT_TRUE(log.contains("bind to 239.255.91.18"));
    ::close(holder);
}

}  // namespace
