/*
 * Exercises a server socket over loopback, chiefly its UDP side, with a worker handed to the
 * factory. Servers are bound to port 0 and the port is read back from the native handle, after
 * which peers exchange datagrams with them and recorders keep the code and byte count of
 * completions. Two settings steer this traffic: the allowed source decides which datagrams may
 * complete a receive, and the peer decides where a send goes. Other tests cover refusals, failed
 * and repeated opens, and closing or destroying a server while a receive is pending.
 */
#include "SocketAsioServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <boost/system/system_error.hpp>

#include "SocketAsio.h"
#include "SocketTestSupport.h"
#include "Worker.h"

namespace {

using namespace std::chrono_literals;
using QNTR::ISocketServer;
using sockettest::endpoint;
using sockettest::Recorder;
using sockettest::UdpPeer;
using sockettest::waitFor;

struct ServerDeleter {
    // The null that the factory stores on success lands in the parameter copy; the unique_ptr
    // gives up its own pointer separately.
    void operator()(ISocketServer* server) const { TDWL2::FactoryDestroySocketServer(&server); }
};
using ServerPtr = std::unique_ptr<ISocketServer, ServerDeleter>;

class SocketAsioServerTest : public ::testing::Test {
protected:
    ServerPtr make() {
        ISocketServer* server = nullptr;
        EXPECT_EQ(TDWL2::FactoryCreateSocketServer(&server, &worker), TDWL2::kFactoryOK);
        return ServerPtr(server);
    }

    // A server bound to 127.0.0.1 on a free port; returns the port.
    std::uint16_t openOnLoopback(ISocketServer& server) {
        // Port 0 leaves the choice to the kernel, so tests do not collide on a fixed number, but
        // the real port is known only from the bound descriptor.
        EXPECT_EQ(server.openUDP(endpoint("127.0.0.1", 0)), QNTR::kSocketOK);
        return sockettest::boundPort(server.nativeHandle());
    }

    // Outlives the servers, which are locals of the test bodies and so are gone before the
    // fixture's members are destroyed.
    QNTR::Worker worker{true, std::chrono::hours(1)};
};

// Two kinds of misuse have separate codes: a null address for the handle is an invalid argument,
// while a handle in the wrong state, null for destroy or already set for create, is
// kFactoryHandleState.
TEST_F(SocketAsioServerTest, FactoryResultCodes) {
    ISocketServer* server = nullptr;
    EXPECT_EQ(TDWL2::FactoryCreateSocketServer(nullptr, &worker), TDWL2::kFactoryInvalidArgument);
    EXPECT_EQ(TDWL2::FactoryDestroySocketServer(nullptr), TDWL2::kFactoryInvalidArgument);
    EXPECT_EQ(TDWL2::FactoryDestroySocketServer(&server), TDWL2::kFactoryHandleState);
    ASSERT_EQ(TDWL2::FactoryCreateSocketServer(&server, &worker), TDWL2::kFactoryOK);
    ISocketServer* const first = server;
    EXPECT_EQ(TDWL2::FactoryCreateSocketServer(&server, &worker), TDWL2::kFactoryHandleState);
    // A refused create must leave the handle as it was; overwriting it would lose the only pointer
    // to the first server.
    EXPECT_EQ(server, first);
    EXPECT_EQ(TDWL2::FactoryDestroySocketServer(&server), TDWL2::kFactoryOK);
    EXPECT_EQ(server, nullptr);
}

// Before any open there is no socket to queue work on, so the refusal comes as the return value
// and the handler stays unused.
TEST_F(SocketAsioServerTest, WithoutASocketRequestsFailAtOnce) {
    ServerPtr server = make();
    Recorder recorder;
    char buffer[16];
    EXPECT_EQ(server->asyncReceiveFrom(buffer, sizeof buffer, recorder.handler()), QNTR::kSocketError);
    EXPECT_EQ(server->asyncSendTo(buffer, sizeof buffer, recorder.handler()), QNTR::kSocketError);
    EXPECT_EQ(server->receiveSync(buffer, sizeof buffer), QNTR::kSocketError);
    EXPECT_EQ(server->sendSync(buffer, sizeof buffer), QNTR::kSocketError);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(SocketAsioServerTest, OpenTwiceKeepsTheFirstSocket) {
    ServerPtr server = make();
    EXPECT_EQ(server->nativeHandle(), -1);
    const std::uint16_t port = openOnLoopback(*server);
    const int handle = server->nativeHandle();
    EXPECT_GE(handle, 0);
    EXPECT_EQ(server->openUDP(endpoint("127.0.0.1", 0)), QNTR::kSocketError);
    EXPECT_EQ(server->nativeHandle(), handle);
    // An equal descriptor number alone proves little, since the system may give a closed number to
    // the next socket at once. The unchanged port shows that it is still the first socket.
    EXPECT_EQ(sockettest::boundPort(handle), port);

    EXPECT_EQ(server->close(), QNTR::kSocketOK);
    // Closing again is allowed and reports success.
    EXPECT_EQ(server->close(), QNTR::kSocketOK);
    EXPECT_TRUE(waitFor([&] { return server->nativeHandle() == -1; }));
}

TEST_F(SocketAsioServerTest, BindingAPortInUseThrowsAndLeavesNoSocket) {
    ServerPtr holder = make();
    const std::uint16_t port = openOnLoopback(*holder);
    ServerPtr second = make();
    // A failed bind is reported by an exception, unlike a second open on the same server, which
    // returns kSocketError.
    EXPECT_THROW(second->openUDP(endpoint("127.0.0.1", port)), boost::system::system_error);
    // The socket created for the failed bind must not stay behind, or later requests would be
    // accepted on an unbound socket and the next open refused.
    EXPECT_EQ(second->nativeHandle(), -1);
    Recorder recorder;
    char buffer[16];
    EXPECT_EQ(second->asyncReceiveFrom(buffer, sizeof buffer, recorder.handler()), QNTR::kSocketError);
    // A later open on a free port works.
    EXPECT_EQ(second->openUDP(endpoint("127.0.0.1", 0)), QNTR::kSocketOK);
}

TEST_F(SocketAsioServerTest, TakesDatagramsOnlyFromTheAllowedSource) {
    ServerPtr server = make();
    const std::uint16_t port = openOnLoopback(*server);
    EXPECT_EQ(server->setAllowedSource(boost::asio::ip::make_address("127.0.0.1")), QNTR::kSocketOK);

    UdpPeer stranger("127.0.0.2");
    UdpPeer device("127.0.0.1");
    Recorder received;
    char buffer[2000];
    // Just one receive is issued. It has to stay pending through both forged datagrams and
    // complete with the first one from the allowed address.
    ASSERT_EQ(server->asyncReceiveFrom(buffer, sizeof buffer, received.handler()), QNTR::kSocketOK);
    stranger.sendTo("forged", port);
    stranger.sendTo("forged again", port);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(received.count(), 0u) << "a datagram from another address completed the receive";

    device.sendTo("genuine", port);
    ASSERT_TRUE(received.waitCount(1));
    EXPECT_EQ(received.at(0).code, QNTR::kSocketOK);
    EXPECT_EQ(std::string(buffer, received.at(0).bytes), "genuine");

    // The stranger never became the peer: replies go to the device.
    Recorder sent;
    ASSERT_EQ(server->asyncSendTo("answer", 6, sent.handler()), QNTR::kSocketOK);
    ASSERT_TRUE(sent.waitCount(1));
    const auto atDevice = device.receive();
    ASSERT_TRUE(atDevice.has_value());
    EXPECT_EQ(atDevice->first, "answer");
    // The wait is bounded because no datagram is expected; silence for 100 ms counts as none sent.
    EXPECT_FALSE(stranger.receive(100ms).has_value());
}

TEST_F(SocketAsioServerTest, PeerSetBySetPeerStaysFixed) {
    ServerPtr server = make();
    const std::uint16_t port = openOnLoopback(*server);
    UdpPeer camera;
    UdpPeer other;
    // Naming the peer explicitly fixes the destination. The datagram received below from another
    // port must complete the receive without redirecting later sends.
    server->setPeer(endpoint("127.0.0.1", camera.port()));

    Recorder received;
    char buffer[2000];
    ASSERT_EQ(server->asyncReceiveFrom(buffer, sizeof buffer, received.handler()), QNTR::kSocketOK);
    other.sendTo("from elsewhere", port);
    ASSERT_TRUE(received.waitCount(1));

    Recorder sent;
    ASSERT_EQ(server->asyncSendTo("to camera", 9, sent.handler()), QNTR::kSocketOK);
    ASSERT_TRUE(sent.waitCount(1));
    EXPECT_EQ(sent.at(0).code, QNTR::kSocketOK);
    // The count covers the whole payload: "to camera" is 2 + 1 + 6 = 9 bytes.
    EXPECT_EQ(sent.at(0).bytes, 9u);
    const auto atCamera = camera.receive();
    ASSERT_TRUE(atCamera.has_value());
    EXPECT_EQ(atCamera->first, "to camera");
    EXPECT_FALSE(other.receive(100ms).has_value());
}

TEST_F(SocketAsioServerTest, WithoutSetPeerRepliesGoToTheLastSender) {
    ServerPtr server = make();
    const std::uint16_t port = openOnLoopback(*server);
    UdpPeer reporter;
    Recorder received;
    char buffer[512];
    // With no peer set, completing this receive is what gives the server a destination: the
    // sender's address is kept and used by the send below.
    ASSERT_EQ(server->asyncReceiveFrom(buffer, sizeof buffer, received.handler()), QNTR::kSocketOK);
    reporter.sendTo("report", port);
    ASSERT_TRUE(received.waitCount(1));

    Recorder sent;
    ASSERT_EQ(server->asyncSendTo("reply", 5, sent.handler()), QNTR::kSocketOK);
    ASSERT_TRUE(sent.waitCount(1));
    const auto reply = reporter.receive();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->first, "reply");
}

TEST_F(SocketAsioServerTest, SendWithoutPeerFails) {
    ServerPtr server = make();
    openOnLoopback(*server);
    Recorder sent;
    // The socket is open, so the request is accepted; the lack of a destination is reported
    // through the handler, with kSocketError and no bytes. Callers must therefore check both
    // results.
    ASSERT_EQ(server->asyncSendTo("x", 1, sent.handler()), QNTR::kSocketOK);
    ASSERT_TRUE(sent.waitCount(1));
    EXPECT_EQ(sent.at(0).code, QNTR::kSocketError);
    EXPECT_EQ(sent.at(0).bytes, 0u);
}

// Connected to a port where nothing listens (as the RTP client ports are connected to the
// device's), the server hears the ICMP port unreachable its datagram drew as a refusal, told
// apart from a failure; the socket goes on receiving from that port once something listens there.
TEST_F(SocketAsioServerTest, RefusedDatagramIsReportedApartAndTheSocketGoesOn) {
    ServerPtr server = make();
    const std::uint16_t port = openOnLoopback(*server);
    std::uint16_t closedPort = 0;
    {
        // Binding a peer and letting it go out of scope yields a port number that was free a
        // moment ago and has no listener now.
        UdpPeer gone;
        closedPort = gone.port();
    }
    const sockaddr_in target = sockettest::loopback(closedPort);
    // Linux does not normally report ICMP errors to an unconnected UDP socket, so the connect is
    // what brings the refusal back. It also makes the kernel drop datagrams from other sources,
    // which is why the late sender below must bind this same port.
    ASSERT_EQ(::connect(server->nativeHandle(), reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);
    server->setPeer(endpoint("127.0.0.1", closedPort));
    Recorder sent;
    ASSERT_EQ(server->asyncSendTo("x", 1, sent.handler()), QNTR::kSocketOK);
    ASSERT_TRUE(sent.waitCount(1));
    // A UDP send succeeds once the kernel has taken the datagram. The refusal arrives afterwards
    // and is met by the next receive.
    EXPECT_EQ(sent.at(0).code, QNTR::kSocketOK);

    Recorder received;
    char buffer[64] = {};
    ASSERT_EQ(server->asyncReceiveFrom(buffer, sizeof buffer, received.handler()), QNTR::kSocketOK);
    ASSERT_TRUE(received.waitCount(1));
    EXPECT_EQ(received.at(0).code, QNTR::kSocketDatagramRefused);
    EXPECT_EQ(received.at(0).bytes, 0u);

    const int late = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(late, reinterpret_cast<const sockaddr*>(&target), sizeof target), 0) << "the port was taken";
    // The refusal used up the first receive, so a new one has to be issued; it must work on the
    // same socket without a reopen.
    ASSERT_EQ(server->asyncReceiveFrom(buffer, sizeof buffer, received.handler()), QNTR::kSocketOK);
    const sockaddr_in to = sockettest::loopback(port);
    ::sendto(late, "late", 4, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // The recorder keeps counting across receives: the refusal was completion 1 at index 0, so
    // this datagram is completion 2 at index 1.
    ASSERT_TRUE(received.waitCount(2));
    EXPECT_EQ(received.at(1).code, QNTR::kSocketOK);
    EXPECT_EQ(std::string(buffer, received.at(1).bytes), "late");
    ::close(late);
}

TEST_F(SocketAsioServerTest, BlockingTransfersRefuseWhenBothSocketsExist) {
    ServerPtr server = make();
    openOnLoopback(*server);
    // A UDP and a TCP socket may be open side by side, but each kind only once.
    EXPECT_EQ(server->openTCP(endpoint("127.0.0.1", 0)), QNTR::kSocketOK);
    EXPECT_EQ(server->openTCP(endpoint("127.0.0.1", 0)), QNTR::kSocketError);
    char buffer[8];
    // The blocking calls do not say which socket they mean, so with both open they refuse instead
    // of picking one. With UDP alone, receiveSync works, as the next test shows.
    EXPECT_EQ(server->receiveSync(buffer, sizeof buffer), QNTR::kSocketError);
    EXPECT_EQ(server->sendSync(buffer, sizeof buffer), QNTR::kSocketError);
}

TEST_F(SocketAsioServerTest, BlockingReceiveSkipsOtherSources) {
    ServerPtr server = make();
    const std::uint16_t port = openOnLoopback(*server);
    server->setAllowedSource(boost::asio::ip::make_address("127.0.0.1"));
    UdpPeer stranger("127.0.0.2");
    UdpPeer device;
    // The forged datagram is sent first so that it is ahead in the queue; the blocking call has to
    // discard it and read on. Both are sent before the call, so it finds data waiting.
    stranger.sendTo("forged", port);
    device.sendTo("genuine", port);
    // receiveSync returns a code and not a length, so the zeroed buffer ends the string: the 7
    // bytes of "genuine" are followed by a zero.
    char buffer[64] = {};
    EXPECT_EQ(server->receiveSync(buffer, sizeof buffer), QNTR::kSocketOK);
    EXPECT_EQ(std::string(buffer), "genuine");
}

TEST_F(SocketAsioServerTest, CloseWithAReceivePendingCompletesWithFailure) {
    ServerPtr server = make();
    openOnLoopback(*server);
    Recorder received;
    char buffer[64];
    ASSERT_EQ(server->asyncReceiveFrom(buffer, sizeof buffer, received.handler()), QNTR::kSocketOK);
    EXPECT_EQ(server->close(), QNTR::kSocketOK);
    ASSERT_TRUE(received.waitCount(1));
    EXPECT_EQ(received.at(0).code, QNTR::kSocketError);
    // No wait is needed here: the handle already reads -1 by the time the aborted receive has
    // reported.
    EXPECT_EQ(server->nativeHandle(), -1);
}

TEST_F(SocketAsioServerTest, DestroyAfterCloseFromOutsideRunsNoCompletionAfterwards) {
    // Whether the aborted receive completes before or during the destroy depends on thread timing,
    // so the sequence is repeated to meet different orders.
    for (int round = 0; round < 20; ++round) {
        ISocketServer* server = nullptr;
        ASSERT_EQ(TDWL2::FactoryCreateSocketServer(&server, &worker), 0);
        const std::uint16_t port = openOnLoopback(*server);
        Recorder received;
        auto buffer = std::make_unique<char[]>(64);
        ASSERT_EQ(server->asyncReceiveFrom(buffer.get(), 64, received.handler()), QNTR::kSocketOK);
        EXPECT_EQ(server->close(), QNTR::kSocketOK);
        EXPECT_EQ(TDWL2::FactoryDestroySocketServer(&server), TDWL2::kFactoryOK);
        // The count may be 0 or 1 here, depending on whether the abort was delivered; either is
        // accepted as long as it does not change afterwards.
        const std::size_t atReturn = received.count();
        buffer.reset();
        UdpPeer late;
        // Aims at the port the server had, so that a receive still armed there would complete into
        // the freed buffer.
        late.sendTo("late", port);
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(received.count(), atReturn);
    }
}

}  // namespace
