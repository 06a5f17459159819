/*
 * Drives a TLS socket made by the factory against a loopback peer that never speaks TLS, so a
 * handshake here stays pending or fails. The fixture owns the worker handed to the factory and
 * returns sockets either unconnected or already accepted by a peer, while recorders keep the
 * count, code and byte count of completions. Raw transfers, chosen by a last argument of true,
 * reach the wire unchanged; the first write with false puts a ClientHello there, which is read and
 * parsed at the peer's end. Close, reconnect and destruction are then tried with operations still
 * outstanding.
 */
#include "SocketAsioSSL.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/streambuf.hpp>

#include "SocketAsio.h"
#include "SocketTestSupport.h"
#include "TlsTestSupport.h"
#include "Worker.h"

// The TLS socket against plain TCP peers: what goes on the wire before and instead of a TLS
// session. The exchanges with a real TLS server are in the peer tests.

namespace {

using namespace std::chrono_literals;
using QNTR::ISocket;
using sockettest::Recorder;
using sockettest::TcpPeer;
using sockettest::waitFor;

struct SocketDeleter {
    // The factory takes the address of a pointer, and here that is the by-value parameter, so
    // anything it stores there does not reach the unique_ptr. A null unique_ptr does not call its
    // deleter, so a failed create leads to no destroy call.
    void operator()(ISocket* socket) const { TDWL2::FactoryDestroySocket(&socket); }
};
using SocketPtr = std::unique_ptr<ISocket, SocketDeleter>;

// The first TLS record a peer receives.
std::string receiveRecord(TcpPeer& peer) {
    // A TLS record opens with five bytes: the type, two of version and two of length. A shorter
    // answer is returned as it came, so the parse that follows sees the truncated bytes.
    std::string header = peer.receive(5);
    if (header.size() < 5) {
        return header;
    }
    // The length is big-endian: bytes 0x01 0x2C give 256 + 44 = 300. The casts to an unsigned byte
    // come first because char may be signed, and a byte such as 0xC8 would otherwise widen to a
    // negative number.
    const std::size_t length =
        (std::size_t{static_cast<std::uint8_t>(header[3])} << 8) | static_cast<std::uint8_t>(header[4]);
    return header + peer.receive(length);
}

std::optional<sockettest::ClientHelloInfo> helloOf(const std::string& record) {
    // The span only views the record, so the string must live through the call. A temporary passed
    // in, as several tests do, lasts until the end of the full expression.
    return sockettest::parseClientHello(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
}

class SocketAsioSSLTest : public ::testing::Test {
protected:
    SocketPtr make() {
        ISocket* socket = nullptr;
        // EXPECT is used because gtest's ASSERT macros return without a value, which a function
        // with a result does not allow.
        EXPECT_EQ(TDWL2::FactoryCreateSocket(&socket, TDWL2::kSocketTypeTLS, &worker, true), TDWL2::kFactoryOK);
        return SocketPtr(socket);
    }

    // One thread plays both ends in turn. This works because the kernel completes a connection to
    // a listening port before accept() is called, so connecting first does not block on the peer.
    SocketPtr connected(TcpPeer& peer, const std::string& host = "127.0.0.1") {
        SocketPtr socket = make();
        EXPECT_EQ(sockettest::resolveAndConnect(*socket, host, peer.port()), QNTR::kSocketOK);
        EXPECT_TRUE(peer.accept());
        return socket;
    }

    // As a fixture member it is destroyed after the test body has ended, so it outlives the
    // sockets, which are locals there.
    QNTR::Worker worker{true, std::chrono::hours(1)};
};

TEST_F(SocketAsioSSLTest, UnsupportedRequestsAnswerMinusOne) {
    SocketPtr socket = make();
    Recorder recorder;
    char buffer[16];
    boost::asio::streambuf stream;
    const auto noResolve = [](std::intptr_t, const QNTR::SocketEndpointList&) { FAIL() << "resolved"; };
    const QNTR::SocketEndpoint target = sockettest::endpoint("127.0.0.1", 9);
    struct Case {
        const char* name;
        std::intptr_t result;
    };
    // The requests are issued while the array is initialised, in the order listed; the loop below
    // only checks the stored results.
    const Case cases[] = {
        {"open", socket->open()},
        {"shutdown", socket->shutdown()},
        {"resolve UDP", socket->asyncResolveUDP("127.0.0.1", "80", noResolve)},
        {"connect UDP", socket->asyncConnectEndpointUDP(target, recorder.resultHandler())},
        {"blocking send", socket->sendSync(buffer, sizeof buffer)},
        {"blocking receive", socket->receiveSync(buffer, sizeof buffer)},
        {"write a stream buffer", socket->asyncWriteAll(stream, recorder.handler())},
        {"read into a stream buffer", socket->asyncRead(stream, recorder.handler())},
        {"join multicast",
         socket->asyncJoinMulticast(buffer, sizeof buffer, "127.0.0.1", "239.1.1.1", 5000, recorder.handler())},
        {"receive datagram", socket->asyncReceiveDatagram(buffer, sizeof buffer, recorder.handler())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, QNTR::kSocketError);
    }
    EXPECT_FALSE(socket->hasFixedPeer());
    // A refused request must not call its handler as well. The pause gives a wrongly queued
    // completion time to show up before the count is checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(SocketAsioSSLTest, ResolvesEitherAddressFamily) {
    SocketPtr socket = make();
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        std::atomic<int> calls{0};
        QNTR::SocketEndpointList list;
        ASSERT_EQ(socket->asyncResolve(host, "443",
                                       [&](std::intptr_t code, const QNTR::SocketEndpointList& endpoints) {
                                           EXPECT_EQ(code, QNTR::kSocketOK);
                                           // The copy is made before the counter goes up. The
                                           // atomic increment publishes it to the test thread, so
                                           // with the two swapped the test could read the list
                                           // while it is still being written.
                                           list = endpoints;
                                           ++calls;
                                       }),
                  QNTR::kSocketOK);
        ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list.front().address, boost::asio::ip::make_address(host));
        EXPECT_EQ(list.front().port, 443);
    }
}

TEST_F(SocketAsioSSLTest, RawTrafficBypassesTlsAndLeavesTheHandshakeForLater) {
    TcpPeer peer;
    SocketPtr socket = make();
    EXPECT_EQ(socket->nativeHandle(), -1) << "no descriptor before the first connect";
    ASSERT_EQ(sockettest::resolveAndConnect(*socket, "127.0.0.1", peer.port()), QNTR::kSocketOK);
    ASSERT_TRUE(peer.accept());
    EXPECT_GE(socket->nativeHandle(), 0);

    const std::string connectRequest = "CONNECT camera:443 HTTP/1.1\r\n\r\n";
    Recorder raw;
    ASSERT_EQ(socket->asyncWrite(connectRequest.data(), connectRequest.size(), raw.handler(), true), QNTR::kSocketOK);
    EXPECT_EQ(peer.receive(connectRequest.size()), connectRequest);
    ASSERT_TRUE(raw.waitCount(1));
    EXPECT_EQ(raw.at(0).code, QNTR::kSocketOK);
    EXPECT_EQ(raw.at(0).bytes, connectRequest.size());

    const std::string proxyReply = "HTTP/1.1 200 Connection established\r\n\r\n";
    Recorder read;
    std::vector<char> buffer(4096);
    ASSERT_EQ(socket->asyncReadSome(buffer.data(), buffer.size(), read.handler(), 0, true), QNTR::kSocketOK);
    peer.send(proxyReply);
    ASSERT_TRUE(read.waitCount(1));
    EXPECT_EQ(read.at(0).code, QNTR::kSocketOK);
    // One read may deliver only part of the reply, so the comparison covers just the bytes
    // received: after 20 bytes, the first 20 characters of the reply.
    EXPECT_EQ(std::string(buffer.data(), read.at(0).bytes), proxyReply.substr(0, read.at(0).bytes));

    // The first encrypted write starts the handshake: a ClientHello, not the request.
    Recorder tls;
    ASSERT_EQ(socket->asyncWrite("GET / HTTP/1.1\r\n\r\n", 18, tls.handler(), false), QNTR::kSocketOK);
    const std::string record = receiveRecord(peer);
    ASSERT_TRUE(helloOf(record).has_value()) << "expected a ClientHello";
    // The write was accepted, but it may not complete while the handshake is unanswered.
    EXPECT_EQ(tls.count(), 0u);

    // The peer is no TLS server: the handshake fails and so does the write waiting for it.
    peer.closeClient();
    ASSERT_TRUE(tls.waitCount(1));
    EXPECT_EQ(tls.at(0).code, QNTR::kSocketError);
    EXPECT_EQ(tls.at(0).bytes, 0u);
    EXPECT_EQ(socket->lastTLSError(), QNTR::TLSError::kHandshakeFailed);
}

TEST_F(SocketAsioSSLTest, WritesIssuedDuringTheHandshakeWaitForIt) {
    TcpPeer peer;
    SocketPtr socket = connected(peer);
    const std::string secret = "second request, never in plain text";
    Recorder first;
    Recorder second;
    ASSERT_EQ(socket->asyncWrite("first request", 13, first.handler(), false), QNTR::kSocketOK);
    ASSERT_EQ(socket->asyncWrite(secret.data(), secret.size(), second.handler(), false), QNTR::kSocketOK);

    const std::string record = receiveRecord(peer);
    ASSERT_TRUE(helloOf(record).has_value());
    // Gathers whatever else the client sends within 200 ms, up to 65536 bytes, so that a write
    // that slipped out behind the ClientHello is caught too.
    const std::string rest = peer.receive(1 << 16, 200ms);
    // Searching the joined string also finds a text that straddles the end of the first record.
    EXPECT_EQ((record + rest).find("second request"), std::string::npos) << "a write went out before the handshake";
    EXPECT_EQ(first.count() + second.count(), 0u);

    peer.closeClient();
    ASSERT_TRUE(first.waitCount(1));
    // The single failed handshake has to complete both waiting writes; a queued one left behind
    // would never report to its caller.
    ASSERT_TRUE(second.waitCount(1));
    EXPECT_EQ(first.at(0).code, QNTR::kSocketError);
    EXPECT_EQ(second.at(0).code, QNTR::kSocketError);
    EXPECT_EQ(second.at(0).bytes, 0u);
}

TEST_F(SocketAsioSSLTest, ServerNameIsSentForHostNamesOnly) {
    struct Case {
        const char* host;
        bool expectName;
    };
    // The TLS server name extension does not permit literal IP addresses, so the same loopback
    // peer is reached once by name and once by address, and only the first ClientHello may carry a
    // name.
    const Case cases[] = {{"localhost", true}, {"127.0.0.1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        Recorder written;  // outlives the socket: the handshake is still pending at the end
        TcpPeer peer;
        SocketPtr socket = connected(peer, c.host);
        ASSERT_EQ(socket->asyncWrite("x", 1, written.handler(), false), QNTR::kSocketOK);
        const auto hello = helloOf(receiveRecord(peer));
        ASSERT_TRUE(hello.has_value());
        EXPECT_EQ(hello->hasServerName, c.expectName);
        if (c.expectName) {
            EXPECT_EQ(hello->serverName, c.host);
        }
    }
}

TEST_F(SocketAsioSSLTest, EveryConnectHandshakesAgain) {
    Recorder written;
    Recorder again;  // outlives the socket: this handshake is still pending at the end
    TcpPeer peer;
    SocketPtr socket = connected(peer);
    ASSERT_EQ(socket->asyncWrite("a", 1, written.handler(), false), QNTR::kSocketOK);
    ASSERT_TRUE(helloOf(receiveRecord(peer)).has_value());

    // Closing during the handshake fails the waiting encrypted write with kSocketError, whereas a
    // pending raw read ends with kSocketClosedLocally, as ReadEndsByCloseAndByPeer shows.
    EXPECT_EQ(socket->close(), QNTR::kSocketOK);
    ASSERT_TRUE(written.waitCount(1));
    EXPECT_EQ(written.at(0).code, QNTR::kSocketError);
    // The descriptor may go away only after close() has returned, so the test waits for -1 before
    // it connects the same object again.
    ASSERT_TRUE(waitFor([&] { return socket->nativeHandle() == -1; }));

    ASSERT_EQ(sockettest::resolveAndConnect(*socket, "127.0.0.1", peer.port()), QNTR::kSocketOK);
    ASSERT_TRUE(peer.accept());
    EXPECT_GE(socket->nativeHandle(), 0);
    ASSERT_EQ(socket->asyncWrite("b", 1, again.handler(), false), QNTR::kSocketOK);
    // Handshake state left over from the first connection would let "b" go out without a new
    // ClientHello, and the parse would then find none.
    EXPECT_TRUE(helloOf(receiveRecord(peer)).has_value()) << "no new handshake after the reconnect";
}

struct ReadCase {
    const char* name;
    bool direct;
};
const ReadCase kReadPaths[] = {{"read handler", false}, {"direct read function", true}};

// Starts a read that skips TLS through either of two entry points: one takes a handler object, the
// other a plain function with the recorder as its context pointer. The recorder and the buffer are
// passed by address and must stay alive until the read has ended.
void armRawRead(ISocket& socket, char* buffer, std::size_t size, Recorder& recorder, bool direct) {
    if (direct) {
        ASSERT_EQ(socket.asyncReadSomeDirect(buffer, size, &recorder, &Recorder::direct, 1, true), QNTR::kSocketOK);
    } else {
        ASSERT_EQ(socket.asyncReadSome(buffer, size, recorder.handler(), 0, true), QNTR::kSocketOK);
    }
}

TEST_F(SocketAsioSSLTest, ReadEndsByCloseAndByPeer) {
    for (const ReadCase& c : kReadPaths) {
        SCOPED_TRACE(c.name);
        {
            TcpPeer peer;
            SocketPtr socket = connected(peer);
            Recorder read;
            char buffer[64];
            armRawRead(*socket, buffer, sizeof buffer, read, c.direct);
            // Gives the worker time to start the read, so that close() meets a read in progress.
            std::this_thread::sleep_for(20ms);
            EXPECT_EQ(socket->close(), QNTR::kSocketOK);
            ASSERT_TRUE(read.waitCount(1));
            EXPECT_EQ(read.at(0).code, QNTR::kSocketClosedLocally);
        }
        {
            TcpPeer peer;
            SocketPtr socket = connected(peer);
            Recorder read;
            char buffer[64];
            armRawRead(*socket, buffer, sizeof buffer, read, c.direct);
            // No pause is needed here: the end of the stream stays readable, so the read sees it
            // whether it starts before or after the peer closes.
            peer.closeClient();
            ASSERT_TRUE(read.waitCount(1));
            EXPECT_EQ(read.at(0).code, QNTR::kSocketPeerClosed);
            EXPECT_EQ(read.at(0).bytes, 0u);
        }
    }
}

// Destroys a socket that has a raw read and a handshake-bound write outstanding, once from the
// test thread and once on the worker itself. After destruction returns, neither handler may run
// and the read buffer may not be touched.
TEST_F(SocketAsioSSLTest, DestructionWithOperationsPendingLeavesNoCompletionBehind) {
    for (const bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "destroyed on the worker thread" : "destroyed from outside");
        TcpPeer peer;
        ISocket* socket = nullptr;
        ASSERT_EQ(TDWL2::FactoryCreateSocket(&socket, TDWL2::kSocketTypeTLS, &worker, true), 0);
        ASSERT_EQ(sockettest::resolveAndConnect(*socket, "127.0.0.1", peer.port()), QNTR::kSocketOK);
        ASSERT_TRUE(peer.accept());
        Recorder read;
        Recorder written;
        // A heap buffer can be freed while the recorders live on, so a late write into it would be
        // a use after free that a memory checker can report.
        auto buffer = std::make_unique<char[]>(64);
        armRawRead(*socket, buffer.get(), 64, read, false);
        ASSERT_EQ(socket->asyncWrite("hello", 5, written.handler(), false), QNTR::kSocketOK);  // handshake pending
        if (onWorker) {
            std::atomic<bool> done{false};
            // The lambda holds references to locals of this iteration, so the test waits for done,
            // which is set only after the destroy call has returned.
            worker.post([&] {
                TDWL2::FactoryDestroySocket(&socket);
                done = true;
            });
            ASSERT_TRUE(waitFor([&] { return done.load(); }));
        } else {
            EXPECT_EQ(TDWL2::FactoryDestroySocket(&socket), TDWL2::kFactoryOK);
        }
        // Completions may run during the destruction itself, so the baseline is the count at its
        // return and not zero: if both ran, it is 2 and must stay 2.
        const std::size_t atReturn = read.count() + written.count();
        buffer.reset();
        // Arriving data would wake a read that was still armed, which makes a leftover completion
        // visible within the pause.
        peer.send("data for a socket that is gone");
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(read.count() + written.count(), atReturn);
    }
}

}  // namespace
