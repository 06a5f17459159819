#include "SIPSockMan.h"

#include "SIPDialog.h"
#include "SIPMsgPool.h"
#include "SIPMsgRequests.h"

#include "SIPTestSupport.h"
#include "testpeers/PeerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int udpSocket() { return ::socket(AF_INET, SOCK_DGRAM, 0); }

std::uint16_t boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A UDP socket bound on every address to a port, or -1 when the port is taken.
int holdPort(std::uint16_t port) {
    const int fd = udpSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A UDP port at or above 5060 that was free a moment ago.
std::uint16_t freePort() {
    const int fd = holdPort(0);
    const std::uint16_t port = boundPort(fd);
    ::close(fd);
    return port >= SIPSOCK_FIRST_PORT ? port : SIPSOCK_FIRST_PORT;
}

// A loopback UDP socket of the test: the peer that sends to the agent and sees what it sends.
class Peer {
public:
    // Bound to a free port of a loopback address (any of 127.0.0.0/8 is this machine).
    explicit Peer(const char* host = "127.0.0.1") {
        fd_ = udpSocket();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, host, &address.sin_addr);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << host;
    }
    ~Peer() { ::close(fd_); }
    std::uint16_t port() const { return boundPort(fd_); }
    void sendTo(std::uint16_t port, const std::string& data) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ASSERT_EQ(::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(data.size()));
    }
    // What arrived already (loopback delivers during sendto), or "".
    std::string take() const {
        std::vector<char> buffer(70000);
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
    }

private:
    int fd_ = -1;
};

// The agent side: a table with its UDP socket registered, a pool, and a seam that keeps what
// it is handed.
class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SIPSockMan_Create(&table_, SIPSOCK_PROTOCOL_UDP, 6), 0);
        ASSERT_EQ(SIPMsgPool_Create(&pool_, 90, bodies_.data(), 2), 0);
        fd_ = udpSocket();
        // Start the search at a port that was free a moment ago; the port bound is the answer.
        const std::uint16_t start = freePort();
        ASSERT_EQ(
            SIPSockMan_RegisterSocket(table_, fd_, SIPSOCK_PROTOCOL_UDP, 0, 0, start - SIPSOCK_FIRST_PORT, &port_), 0);
        ASSERT_EQ(boundPort(fd_), port_);
    }
    void TearDown() override {
        for (SIPMsg* msg : delivered_) {
            SIPMsgPool_FreeOccupied(pool_, msg);
        }
        SIPSockMan_Destroy(&table_);
        SIPMsgPool_Destroy(pool_);
        ::close(fd_);
    }

    static int keep(void* user, SIPMsg* msg) {
        static_cast<Transport*>(user)->delivered_.push_back(msg);
        return 0;
    }
    static int refuse(void*, SIPMsg*) { return -1; }

    int receive(SIPSockMan_Deliver deliver = keep) { return SIPSockMan_Receive(table_, fd_, pool_, deliver, this); }

    std::vector<unsigned char> bodies_ = std::vector<unsigned char>(2 * SIPMSG_BODY_SLOT_SIZE, 0);
    SIPSocketTable* table_ = nullptr;
    SIPMsgPool* pool_ = nullptr;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<SIPMsg*> delivered_;
};

// sipp ends by itself once its calls are over; its wait status (stopped after 30 s at most).
int waitForExit(testpeers::PeerProcess& sipp) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sipp.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return sipp.stop();
}

std::string options(std::size_t size = 0) {
    std::string text = siptest::crlf(
        "OPTIONS sip:cam@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1;rport\n"
        "CSeq: 1 OPTIONS\nCall-ID: abc@127.0.0.1\n");
    const std::string end = "Content-Length: 0\r\n\r\n";
    if (size > text.size() + end.size()) {
        text += "X-Pad: " + std::string(size - text.size() - end.size() - 9, 'p') + "\r\n";
    }
    return text + end;
}

TEST_F(Transport, DeliversAParsedDatagramStampedWithItsSource) {
    Peer peer;
    peer.sendTo(port_, options());
    ASSERT_EQ(receive(), 0);
    ASSERT_EQ(delivered_.size(), 1u);
    SIPMsg* msg = delivered_[0];
    EXPECT_STREQ(msg->method, "OPTIONS");
    EXPECT_EQ(msg->via.socket, fd_);
    EXPECT_EQ(msg->peerPort, peer.port());
    EXPECT_EQ(msg->via.rportValue, peer.port());
    EXPECT_EQ(msg->peerAddress, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(table_->entries[0].fill, 0);
}

TEST_F(Transport, ReadOf1496BytesIsTakenAndALargerDatagramIsCutToTheRoom) {
    Peer peer;
    const std::string exact = options(SIPSOCK_MAX_READ);
    ASSERT_EQ(exact.size(), 1496u);
    peer.sendTo(port_, exact);
    ASSERT_EQ(receive(), 0);
    ASSERT_EQ(delivered_.size(), 1u);
    // A complete message followed by more than the room: the read stops at 1496 bytes.
    peer.sendTo(port_, options() + std::string(2000, 'z'));
    ASSERT_EQ(receive(), 0);
    EXPECT_EQ(delivered_.size(), 2u);
    EXPECT_EQ(table_->entries[0].fill, 0);
}

// Nothing a sender does uses up the pool: every record not kept goes back.
TEST_F(Transport, RecordsOfDroppedMessagesGoBackToThePool) {
    Peer peer;
    const std::vector<std::string> flood = {
        "garbage that does not parse",
        siptest::crlf("SIP/2.0 200 OK\nVia: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-2\nCSeq: 1 OPTIONS\n\n"),
        siptest::crlf("SIP/2.0 200 OK\nCSeq: 1 OPTIONS\n\n"),
        options(),
    };
    siptest::LogLines log;
    for (int round = 0; round < 100; ++round) {
        for (const auto& datagram : flood) {
            peer.sendTo(port_, datagram);
            ASSERT_EQ(receive(refuse), 0);
        }
    }
    EXPECT_EQ(pool_->count, 0u);
    EXPECT_TRUE(log.contains("Message parse error!"));
    std::vector<SIPMsg*> all(90);
    for (auto& msg : all) {
        ASSERT_LE(SIPMsgPool_GetAvailable(pool_, &msg), 0);
    }
    for (auto* msg : all) {
        SIPMsgPool_FreeOccupied(pool_, msg);
    }
}

TEST_F(Transport, SendsToThePeerAndNeverMoreThan1472Bytes) {
    Peer peer;
    siptest::Record msg;
    msg->via.transport = SIP_TRANSPORT_UDP;
    msg->peerAddress = htonl(INADDR_LOOPBACK);
    msg->peerPort = peer.port();
    const std::string fits = options(SIPSOCK_MAX_SEND);
    EXPECT_EQ(SIPUA_SockMan_SendMessage(table_, msg.get(), fits.data(), static_cast<int>(fits.size())), 0);
    EXPECT_EQ(peer.take(), fits);
    siptest::LogLines log;
    const std::string tooLong = options(SIPSOCK_MAX_SEND + 1);
    EXPECT_EQ(SIPUA_SockMan_SendMessage(table_, msg.get(), tooLong.data(), static_cast<int>(tooLong.size())), -1);
    EXPECT_EQ(peer.take(), "");
    EXPECT_TRUE(log.contains("packet length over MTU_SIZE!!"));
    // A fixed peer takes every message, whatever its own destination.
    Peer fixed;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(fixed.port());
    ASSERT_EQ(SIPSockMan_SetFixedPeer(table_, SIPSOCK_PROTOCOL_UDP, &to), 0);
    EXPECT_EQ(SIPUA_SockMan_SendMessage(table_, msg.get(), fits.data(), static_cast<int>(fits.size())), 0);
    EXPECT_EQ(fixed.take(), fits);
    EXPECT_EQ(peer.take(), "");
}

// An OPTIONS sent from the chosen port reaches sipp (the camera's side), and its 200 comes back
// parsed; sipp's exit code says the call went as its scenario expects.
TEST_F(Transport, OptionsToSippComesBackAnswered) {
    testpeers::PeerProcess sipp({testpeers::python(), testpeers::peerScript("sipp_peer.py"), "--scenario",
                                 testpeers::peersDir() + "/sip/uas_auth.xml", "--calls", "1", "--timeout", "30"},
                                testpeers::PeerOptions{.name = "sipp"});
    const std::string request =
        siptest::crlf("OPTIONS sip:cam@127.0.0.1:" + std::to_string(sipp.port()) +
                      " SIP/2.0\n"
                      "Via: SIP/2.0/UDP 127.0.0.1:" +
                      std::to_string(port_) +
                      ";branch=z9hG4bK-0123456789abcdef;rport\n"
                      "From: <sip:talk@127.0.0.1:" +
                      std::to_string(port_) +
                      ">;tag=1a2b3c4d\n"
                      "To: <sip:cam@127.0.0.1:" +
                      std::to_string(sipp.port()) +
                      ">\n"
                      "Call-ID: 0123456789abcdef0123456789abcdef@127.0.0.1\nCSeq: 1 OPTIONS\nMax-Forwards: 70\n"
                      "Content-Length: 0\n\n");
    siptest::Record msg;
    msg->via.transport = SIP_TRANSPORT_UDP;
    msg->peerAddress = htonl(INADDR_LOOPBACK);
    msg->peerPort = sipp.port();
    ASSERT_EQ(SIPUA_SockMan_SendMessage(table_, msg.get(), request.data(), static_cast<int>(request.size())), 0);
    pollfd readable{fd_, POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 20000), 1) << "no answer from sipp";
    ASSERT_EQ(receive(), 0);
    ASSERT_EQ(delivered_.size(), 1u);
    EXPECT_EQ(delivered_[0]->statusCode, 200);
    EXPECT_STREQ(delivered_[0]->cseq.method, "OPTIONS");
    EXPECT_EQ(delivered_[0]->peerPort, sipp.port());
    EXPECT_NE(delivered_[0]->to.tag[0], '\0');
    // The one call of the scenario is over: sipp ends by itself with its verdict.
    const int status = waitForExit(sipp);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testpeers::describeWaitStatus(status) << "\n"
                                                               << sipp.stderrText();
}

// sipp as a stranger asks with OPTIONS (no rport asked); the composed 200 goes back to where it
// came from, and sipp's exit code says it was the answer its scenario waits for.
TEST_F(Transport, OptionsFromSippIsAnsweredAtItsSource) {
    testpeers::PeerProcess sipp({testpeers::python(), testpeers::peerScript("sipp_peer.py"), "--scenario",
                                 testpeers::peersDir() + "/sip/uac_options.xml", "--calls", "1", "--timeout", "30",
                                 "--", "-s", "talk", "127.0.0.1:" + std::to_string(port_)},
                                testpeers::PeerOptions{.name = "sipp"});
    pollfd readable{fd_, POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 20000), 1) << "no OPTIONS from sipp";
    ASSERT_EQ(receive(), 0);
    ASSERT_EQ(delivered_.size(), 1u);
    ASSERT_STREQ(delivered_[0]->method, "OPTIONS");
    siptest::Record answer;
    ASSERT_EQ(SIPTU_ComposeResponse(answer.get(), delivered_[0], 200), 0);
    ASSERT_EQ(SIPDialog_SendMsg(table_, answer.get()), 0);
    EXPECT_EQ(answer->peerPort, sipp.port());
    const int status = waitForExit(sipp);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testpeers::describeWaitStatus(status) << "\n"
                                                               << sipp.stderrText();
}

// A composed request goes whole to the host and port of its Request-URI; one that would reach
// 1472 bytes is not sent at all (its body is never cut); a response goes back to the source of
// its request, not to the host its Via names.
TEST_F(Transport, ComposedMessagesGoWholeOrNotAtAll) {
    Peer camera;
    SIPUAIdentity id{};
    id.transport = SIP_TRANSPORT_UDP;
    id.localAddress = htonl(INADDR_LOOPBACK);
    id.localPort = port_;
    std::strcpy(id.uriName, "talk");
    std::strcpy(id.uriDomain, "127.0.0.1");
    const std::string target = "cam@127.0.0.1:" + std::to_string(camera.port());
    const std::string sdp = "v=0\r\nm=audio 4000 RTP/AVP 0\r\n";
    siptest::Record invite;
    ASSERT_EQ(SIPMsg_ComposeInvite(invite.get(), &id, target.c_str(), sdp.c_str()), 0);
    ASSERT_EQ(SIPMsg_SendComposed(table_, invite.get()), 0);
    const std::string sent = camera.take();
    EXPECT_EQ(sent.substr(sent.size() - sdp.size()), sdp);
    siptest::Record back;
    ASSERT_EQ(back.parse(sent), 0);
    EXPECT_STREQ(back->body, sdp.c_str());

    siptest::Record large;
    ASSERT_EQ(SIPMsg_ComposeInvite(large.get(), &id, target.c_str(), std::string(990, 's').c_str()), 0);
    for (int i = 0; i < 12; ++i) {
        const std::string header = "X-Filler-" + std::to_string(i) + ": " + std::string(60, 'f');
        ASSERT_EQ(SIPMsg_AddUnknownHeader(large->otherHeaders, header.c_str(), static_cast<int>(header.size())), 0);
    }
    siptest::LogLines log;
    EXPECT_EQ(SIPMsg_SendComposed(table_, large.get()), -1);
    EXPECT_TRUE(log.contains("larger than MTU"));
    EXPECT_EQ(camera.take(), "");

    siptest::Record response;
    ASSERT_EQ(response.parse(siptest::crlf("SIP/2.0 200 OK\nVia: SIP/2.0/UDP 10.9.9.9:5999;branch=z9hG4bK-r;rport\n"
                                           "CSeq: 1 OPTIONS\nContent-Length: 0\n\n")),
              0);
    response->via.received = htonl(INADDR_LOOPBACK);
    response->via.rportValue = camera.port();
    ASSERT_EQ(SIPMsg_SendComposed(table_, response.get()), 0);
    EXPECT_NE(camera.take().find("SIP/2.0 200 OK"), std::string::npos);
}

// The answer to a received request that asked for rport goes back to the address and port it
// came from, whatever its Via says (here a port nobody listens on), and reads back whole.
TEST_F(Transport, AnswerGoesBackToTheSourceOfItsRequest) {
    Peer peer;
    peer.sendTo(port_, options());
    ASSERT_EQ(receive(), 0);
    ASSERT_EQ(delivered_.size(), 1u);
    siptest::Record answer;
    ASSERT_EQ(SIPTU_ComposeResponse(answer.get(), delivered_[0], 200), 0);
    ASSERT_EQ(SIPDialog_SendMsg(table_, answer.get()), 0);
    const std::string sent = peer.take();
    const std::string via = "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1;rport=" + std::to_string(peer.port()) +
                            ";received=127.0.0.1\r\n";
    EXPECT_NE(sent.find(via), std::string::npos) << sent;
    siptest::Record back;
    ASSERT_EQ(back.parse(sent), 0);
    EXPECT_EQ(back->statusCode, 200);
    EXPECT_EQ(SIPMsg_MatchCallID(&back->callID, &delivered_[0]->callID), 1);
    EXPECT_EQ(SIPDialog_SendMsg(nullptr, answer.get()), -1);
}

// The answer to a request goes to the address and port the request came from, whatever its
// top Via names: another loopback host with a listener, another port of the sender's host, the
// broadcast address, a multicast group, "this host", a name. Its Via tells the sender where the
// request came from: rport filled when asked, received when asked for rport or when the sent-by
// host is not the source; a received the request brought is replaced.
TEST_F(Transport, AnswerGoesToTheSourceWhateverTheViaNames) {
    Peer sender;
    Peer otherHost("127.0.0.2");
    Peer otherPort;
    const std::string a = std::to_string(sender.port());
    const std::string b = std::to_string(otherHost.port());
    const std::string c = std::to_string(otherPort.port());
    struct Case {
        std::string via;       // after "SIP/2.0/UDP "
        std::string answered;  // the answer's Via after "SIP/2.0/UDP "
    };
    const std::string br = ";branch=z9hG4bK-v";
    const std::string back = ";rport=" + a + ";received=127.0.0.1";
    const Case cases[] = {
        // The sender's own address: nothing to add unless rport is asked.
        {"127.0.0.1:" + a + br, "127.0.0.1:" + a + br},
        {"127.0.0.1:" + a + br + ";rport", "127.0.0.1:" + a + br + back},
        {"127.0.0.1" + br, "127.0.0.1:5060" + br},
        {"127.0.0.1:" + c + br, "127.0.0.1:" + c + br},
        {"127.0.0.1:" + c + br + ";rport", "127.0.0.1:" + c + br + back},
        // Another host, with and without rport (bare, with a number, with a port of 0).
        {"127.0.0.2:" + b + br, "127.0.0.2:" + b + br + ";received=127.0.0.1"},
        {"127.0.0.2:" + b + br + ";rport", "127.0.0.2:" + b + br + back},
        {"127.0.0.2:" + b + br + ";rport=7000", "127.0.0.2:" + b + br + back},
        {"127.0.0.2:0" + br + ";rport", "127.0.0.2" + br + back},
        {"127.0.0.2:" + b + br + ";maddr=127.0.0.2;ttl=1",
         "127.0.0.2:" + b + br + ";maddr=127.0.0.2;ttl=1;received=127.0.0.1"},
        // A received the request carries is replaced by the real one.
        {"127.0.0.2:" + b + br + ";received=127.0.0.2", "127.0.0.2:" + b + br + ";received=127.0.0.1"},
        {"127.0.0.2:" + b + br + ";RECEIVED=127.0.0.2;rport", "127.0.0.2:" + b + br + back},
        {"127.0.0.1:" + a + br + ";received=127.0.0.2", "127.0.0.1:" + a + br},
        // A camera behind NAT names its private address.
        {"192.168.1.64:5060" + br, "192.168.1.64:5060" + br + ";received=127.0.0.1"},
        {"192.168.1.64:5060" + br + ";rport", "192.168.1.64:5060" + br + back},
        // Addresses no answer may go to, and a name nothing resolves.
        {"255.255.255.255:5060" + br, "255.255.255.255:5060" + br + ";received=127.0.0.1"},
        {"239.255.0.7:" + b + br + ";rport", "239.255.0.7:" + b + br + back},
        {"224.0.0.1:5060" + br, "224.0.0.1:5060" + br + ";received=127.0.0.1"},
        {"0.0.0.0:" + c + br, "0.0.0.0:" + c + br + ";received=127.0.0.1"},
        {"camera.invalid:" + c + br, "camera.invalid:" + c + br + ";received=127.0.0.1"},
        {"127.000.000.001:" + c + br, "127.000.000.001:" + c + br + ";received=127.0.0.1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.via);
        const std::string request = siptest::crlf("OPTIONS sip:talk@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP " + k.via +
                                                  "\nFrom: <sip:cam@127.0.0.1>;tag=f\nTo: <sip:talk@127.0.0.1>\n"
                                                  "Call-ID: via-form\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n");
        sender.sendTo(port_, request);
        ASSERT_EQ(receive(), 0);
        ASSERT_EQ(delivered_.size(), 1u);
        siptest::Record answer;
        ASSERT_EQ(SIPTU_ComposeResponse(answer.get(), delivered_[0], 200), 0);
        SIPMsgPool_FreeOccupied(pool_, delivered_[0]);
        delivered_.clear();
        ASSERT_EQ(SIPDialog_SendMsg(table_, answer.get()), 0);
        const std::string arrived = sender.take();
        EXPECT_NE(arrived.find("\r\nVia: SIP/2.0/UDP " + k.answered + "\r\n"), std::string::npos) << arrived;
        EXPECT_EQ(arrived.find("\r\nVia:"), arrived.rfind("\r\nVia:")) << "one Via only: " << arrived;
        EXPECT_EQ(otherHost.take(), "");
        EXPECT_EQ(otherPort.take(), "");
        // The sender reads the answer back with the source it was told.
        siptest::Record read;
        ASSERT_EQ(read.parse(arrived), 0);
        EXPECT_EQ(read->statusCode, 200);
    }
}

// A response whose request came from nobody known (never received here) is not sent, not even
// to the host and port its Via names.
TEST_F(Transport, ResponseWithoutAKnownSourceIsNotSent) {
    Peer named;
    siptest::Record request;
    ASSERT_EQ(request.parse(siptest::crlf(
                  "OPTIONS sip:talk@127.0.0.1 SIP/2.0\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(named.port()) +
                  ";branch=z9hG4bK-u;rport\nCSeq: 1 OPTIONS\nContent-Length: 0\n\n")),
              0);
    siptest::Record answer;
    ASSERT_EQ(SIPTU_ComposeResponse(answer.get(), request.get(), 200), 0);
    siptest::LogLines log;
    EXPECT_EQ(SIPDialog_SendMsg(table_, answer.get()), -1);
    EXPECT_TRUE(log.contains("the source of its request is unknown"));
    EXPECT_EQ(named.take(), "");
}

// No datagram goes to more than one host or to "this host" (which the system takes as the
// local machine): broadcast, multicast, 0.0.0.0/8, the reserved block and port 0 are refused
// before anything is sent, a fixed peer included; the edges of each block are checked.
TEST_F(Transport, DatagramsGoOnlyToOneHost) {
    Peer peer;
    const std::string text = options();
    siptest::Record msg;
    msg->via.transport = SIP_TRANSPORT_UDP;
    siptest::LogLines log;
    for (const char* address :
         {"255.255.255.255", "224.0.0.0", "224.0.0.1", "239.255.255.255", "240.0.0.0", "0.0.0.0", "0.255.255.255"}) {
        SCOPED_TRACE(address);
        inet_pton(AF_INET, address, &msg->peerAddress);
        msg->peerPort = peer.port();
        EXPECT_EQ(SIPUA_SockMan_SendMessage(table_, msg.get(), text.data(), static_cast<int>(text.size())), -1);
        EXPECT_TRUE(log.contains(std::string("Send refused: ") + address + " port " + std::to_string(peer.port())));
        EXPECT_EQ(peer.take(), "");
    }
    msg->peerAddress = htonl(INADDR_LOOPBACK);
    msg->peerPort = 0;
    EXPECT_EQ(SIPUA_SockMan_SendMessage(table_, msg.get(), text.data(), static_cast<int>(text.size())), -1);
    msg->peerPort = peer.port();
    EXPECT_EQ(SIPUA_SockMan_SendMessage(table_, msg.get(), text.data(), static_cast<int>(text.size())), 0);
    EXPECT_EQ(peer.take(), text);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    inet_pton(AF_INET, "239.1.2.3", &group.sin_addr);
    group.sin_port = htons(peer.port());
    ASSERT_EQ(SIPSockMan_SetFixedPeer(table_, SIPSOCK_PROTOCOL_UDP, &group), 0);
    EXPECT_EQ(SIPUA_SockMan_SendMessage(table_, msg.get(), text.data(), static_cast<int>(text.size())), -1);
    EXPECT_EQ(peer.take(), "");
}

// A request inside a call goes to the first route of the call when that route is a loose
// router (the proxy that asked to stay in the call's path), else to its Request-URI, which a
// strict first route already is, even when the Route values that follow start with a loose
// router; "lr" counts only as a parameter of the route's URI, in any case.
TEST_F(Transport, RequestInsideACallGoesToItsFirstLooseRoute) {
    Peer camera;
    Peer proxy;
    Peer other;
    const std::string cam = "sip:cam@127.0.0.1:" + std::to_string(camera.port());
    const std::string hop = "127.0.0.1:" + std::to_string(proxy.port());
    const std::string far = "127.0.0.1:" + std::to_string(other.port());
    struct Case {
        std::string name;
        std::string recordRoute;  // as the 200 carries it: the hop nearest this side comes last
        std::string requestURI;
        const Peer* receiver;
    };
    const Case cases[] = {
        {"no route", "", cam, &camera},
        {"loose route", "<sip:" + far + ";lr>, <sip:" + hop + ";lr>", cam, &proxy},
        {"loose route with a name and more parameters", "\"edge\" <sip:" + hop + ";transport=udp;LR>;x=1", cam, &proxy},
        {"strict route followed by a loose one", "<sip:" + far + ";lr>, <sip:" + hop + ";x=1>", "sip:" + hop, &proxy},
        {"lr outside the URI is no loose route", "<sip:" + hop + ">;lr", "sip:" + hop, &proxy},
        {"a parameter that only starts with lr", "<sip:" + hop + ";lrx>", "sip:" + hop, &proxy},
    };
    std::vector<unsigned char> bodies(2 * SIPMSG_BODY_SLOT_SIZE, 0);
    SIPMsgPool* pool = nullptr;
    ASSERT_EQ(SIPMsgPool_Create(&pool, 4, bodies.data(), 2), 0);
    SIPUAIdentity id{};
    id.transport = SIP_TRANSPORT_UDP;
    id.localAddress = htonl(INADDR_LOOPBACK);
    id.localPort = port_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string headers = "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port_) +
                                    ";branch=z9hG4bK-i\nFrom: <sip:talk@127.0.0.1>;tag=a\n";
        siptest::Record invite;
        ASSERT_EQ(invite.parse(siptest::crlf("INVITE " + cam + " SIP/2.0\n" + headers + "To: <" + cam +
                                             ">\nCall-ID: route-case\nCSeq: 1 INVITE\nContent-Length: 0\n\n")),
                  0);
        siptest::Record ok;
        ASSERT_EQ(ok.parse(siptest::crlf("SIP/2.0 200 OK\n" + headers + "To: <" + cam +
                                         ">;tag=b\nCall-ID: route-case\nCSeq: 1 INVITE\nContact: <" + cam + ">\n" +
                                         (c.recordRoute.empty() ? "" : "Record-Route: " + c.recordRoute + "\n") +
                                         "Content-Length: 0\n\n")),
                  0);
        SIPDialogTable* dialogs = nullptr;
        ASSERT_EQ(SIPDialog_CreateTable(&dialogs, 1, pool), 0);
        SIPDialog* dialog = nullptr;
        ASSERT_EQ(SIPDialog_ClientCreate(dialogs, SIPDIALOG_STATE_CONFIRMED, invite.get(), ok.get(), &dialog), 0);
        siptest::Record bye;
        ASSERT_EQ(SIPDialog_ComposeRequest(bye.get(), SIPDIALOG_METHOD_BYE, &id, dialog), 0);
        ASSERT_EQ(SIPMsg_SendComposed(table_, bye.get()), 0);
        const std::string atCamera = camera.take();
        const std::string atProxy = proxy.take();
        const std::string atOther = other.take();
        const std::string& arrived = c.receiver == &camera ? atCamera : atProxy;
        EXPECT_EQ(arrived.rfind("BYE " + c.requestURI + " SIP/2.0\r\n", 0), 0u) << arrived;
        EXPECT_EQ(c.receiver == &camera ? atProxy : atCamera, "");
        EXPECT_EQ(atOther, "");
        SIPDialog_FreeTable(&dialogs);
    }
    SIPMsgPool_Destroy(pool);
}

TEST(TransportRoutes, RequestURIAndRouteFromADialogRouteSet) {
    struct Case {
        const char* name;
        std::vector<std::string> routeSet;
        const char* requestURI;
        std::vector<std::string> routes;
    };
    const std::vector<Case> cases = {
        {"no route set", {}, "sip:cam@10.0.0.5:5060", {}},
        {"loose routing",
         {"<sip:p1.example;lr>", "<sip:p2.example;lr>"},
         "sip:cam@10.0.0.5:5060",
         {"<sip:p1.example;lr>", "<sip:p2.example;lr>"}},
        {"lr among other parameters, in capitals",
         {"<sip:p1.example;transport=udp;LR>"},
         "sip:cam@10.0.0.5:5060",
         {"<sip:p1.example;transport=udp;LR>"}},
        {"strict routing",
         {"<sip:p1.example;maddr=x>", "<sip:p2.example>"},
         "sip:p1.example",
         {"<sip:p2.example>", "<sip:cam@10.0.0.5:5060>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VUList* routeSet = nullptr;
        VUList* routes = nullptr;
        ASSERT_EQ(VUList_Initial(&routeSet, 3), 0u);
        ASSERT_EQ(VUList_Initial(&routes, 3), 0u);
        for (const auto& route : c.routeSet) {
            void* copy = nullptr;
            ASSERT_EQ(SIPMsg_CopyRouteSet(&copy, route.c_str()), 0);
            ASSERT_EQ(VUList_Append(routeSet, copy), 0u);
        }
        char requestURI[128] = {};
        EXPECT_EQ(SIPMsg_ComposeRequestURIandRoute(requestURI, routes, "sip:cam@10.0.0.5:5060", routeSet), 0);
        EXPECT_STREQ(requestURI, c.requestURI);
        std::vector<std::string> got;
        for (void* item = VUList_First(routes); item != nullptr; item = VUList_Next(routes)) {
            got.emplace_back(static_cast<const char*>(item));
        }
        EXPECT_EQ(got, c.routes);
        for (VUList** list : {&routeSet, &routes}) {
            VUList_Empty(*list, SIPMsg_FreeItem);
            VUList_Destroy(list);
        }
    }
}

TEST(TransportPort, TakenComputedPortGivesTheNextFreeOne) {
    // A port held by the test as the computed one.
    const int holder = holdPort(0);
    ASSERT_GE(holder, 0);
    const std::uint16_t held = boundPort(holder);
    ASSERT_GE(held, SIPSOCK_FIRST_PORT);
    SIPSocketTable* table = nullptr;
    ASSERT_EQ(SIPSockMan_Create(&table, SIPSOCK_PROTOCOL_UDP, 1), 0);
    const int fd = udpSocket();
    std::uint16_t port = 0;
    ASSERT_EQ(SIPSockMan_RegisterSocket(table, fd, SIPSOCK_PROTOCOL_UDP, 0, 0, held - SIPSOCK_FIRST_PORT, &port), 0);
    EXPECT_GT(port, held);
    EXPECT_EQ(boundPort(fd), port);
    ::close(fd);
    ::close(holder);
    SIPSockMan_Destroy(&table);
}

TEST(TransportPort, SearchWrapsFrom65535To5060) {
    const int high = holdPort(65534);
    const int top = holdPort(65535);
    if (high < 0 || top < 0) {
        GTEST_SKIP() << "ports 65534 and 65535 are in use on this machine";
    }
    SIPSocketTable* table = nullptr;
    ASSERT_EQ(SIPSockMan_Create(&table, SIPSOCK_PROTOCOL_UDP, 1), 0);
    const int fd = udpSocket();
    std::uint16_t port = 0;
    ASSERT_EQ(SIPSockMan_RegisterSocket(table, fd, SIPSOCK_PROTOCOL_UDP, 0, 0, 65534 - SIPSOCK_FIRST_PORT, &port), 0);
    EXPECT_GE(port, SIPSOCK_FIRST_PORT);
    EXPECT_LT(port, 65534);
    EXPECT_EQ(boundPort(fd), port);
    ::close(fd);
    ::close(high);
    ::close(top);
    SIPSockMan_Destroy(&table);
}

TEST(TransportPort, BusyConfiguredPortFailsAtOnce) {
    const int holder = holdPort(0);
    const std::uint16_t busy = boundPort(holder);
    SIPSocketTable* table = nullptr;
    ASSERT_EQ(SIPSockMan_Create(&table, SIPSOCK_PROTOCOL_UDP, 1), 0);
    siptest::LogLines log;
    const int fd = udpSocket();
    std::uint16_t port = 0;
    EXPECT_EQ(SIPSockMan_RegisterSocket(table, fd, SIPSOCK_PROTOCOL_UDP, 0, busy, 0, &port), -1);
    EXPECT_TRUE(log.contains("UDP socket bind error"));
    EXPECT_EQ(boundPort(fd), 0);
    EXPECT_EQ(table->inUse, 0);
    EXPECT_EQ(SIPSockMan_RegisterSocket(table, -1, SIPSOCK_PROTOCOL_UDP, 0, 0, 0, &port), SIPSOCK_INVALID_ARGUMENT);
    EXPECT_EQ(SIPSockMan_RegisterSocket(table, fd, 3, 0, 0, 0, &port), SIPSOCK_INVALID_ARGUMENT);
    ::close(fd);
    ::close(holder);
    SIPSockMan_Destroy(&table);
}

// The UDP socket listens on the configured address only, so that nobody reaches it through
// another address of the machine; on every address only when none is configured. An address
// that is not this machine's fails at once, with the bind error logged.
TEST(TransportPort, SocketListensOnTheConfiguredAddressOnly) {
    struct Case {
        const char* configured;
        const char* bound;  // null: the registration fails
    };
    const Case cases[] = {
        {"0.0.0.0", "0.0.0.0"},
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.5", "127.0.0.5"},
        {"198.51.100.7", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        SIPSocketTable* table = nullptr;
        ASSERT_EQ(SIPSockMan_Create(&table, SIPSOCK_PROTOCOL_UDP, 1), 0);
        siptest::LogLines log;
        const int fd = udpSocket();
        in_addr configured{};
        inet_pton(AF_INET, c.configured, &configured);
        std::uint16_t port = 0;
        const int result = SIPSockMan_RegisterSocket(table, fd, SIPSOCK_PROTOCOL_UDP, configured.s_addr, 0,
                                                     static_cast<std::uint32_t>(::getpid()), &port);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        if (c.bound != nullptr) {
            EXPECT_EQ(result, 0);
            EXPECT_STREQ(text, c.bound);
            EXPECT_EQ(ntohs(address.sin_port), port);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(log.contains("UDP socket bind error"));
            EXPECT_EQ(ntohs(address.sin_port), 0);
            EXPECT_EQ(table->inUse, 0);
        }
        ::close(fd);
        SIPSockMan_Destroy(&table);
    }
}

// Over TCP a message may come in pieces: the start waits in the entry's buffer until the rest
// arrives, and a second message behind the first stays for the next read.
TEST(TransportTcp, PiecesWaitForTheRestAndWhatFollowsStays) {
    int client = -1;
    int server = -1;
    ASSERT_TRUE(siptest::loopbackTcpPair(&client, &server));

    std::vector<unsigned char> bodies(2 * SIPMSG_BODY_SLOT_SIZE, 0);
    SIPMsgPool* pool = nullptr;
    ASSERT_EQ(SIPMsgPool_Create(&pool, 4, bodies.data(), 2), 0);
    SIPSocketTable* table = nullptr;
    ASSERT_EQ(SIPSockMan_Create(&table, SIPSOCK_PROTOCOL_TCP, 2), 0);
    ASSERT_EQ(SIPSockMan_RegisterSocket(table, server, SIPSOCK_PROTOCOL_TCP, 0, 0, 0, nullptr), 0);
    std::vector<SIPMsg*> delivered;
    auto keep = [](void* user, SIPMsg* msg) {
        static_cast<std::vector<SIPMsg*>*>(user)->push_back(msg);
        return 0;
    };
    auto sendAndReceive = [&](const std::string& piece) {
        ASSERT_EQ(::send(client, piece.data(), piece.size(), 0), static_cast<ssize_t>(piece.size()));
        pollfd readable{server, POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 5000), 1);
        ASSERT_EQ(SIPSockMan_Receive(table, server, pool, keep, &delivered), 0);
    };
    const std::string message = siptest::crlf(
                                    "SIP/2.0 200 OK\nVia: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-t\nCSeq: 3 "
                                    "OPTIONS\nContent-Length: 5\n\n") +
                                "v=0\r\n";
    const std::size_t cut = message.find("CSeq");
    siptest::LogLines log;
    sendAndReceive(message.substr(0, cut));
    EXPECT_TRUE(delivered.empty());
    EXPECT_TRUE(log.contains("[TCP mode] Msg not end yet!"));
    EXPECT_EQ(pool->count, 0u);
    sendAndReceive(message.substr(cut) + "SIP/2.0 1");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0]->cseq.number, 3);
    EXPECT_STREQ(delivered[0]->body, "v=0\r\n");
    EXPECT_EQ(std::string(table->entries[0].buffer, static_cast<std::size_t>(table->entries[0].fill)), "SIP/2.0 1");
    for (SIPMsg* msg : delivered) {
        SIPMsgPool_FreeOccupied(pool, msg);
    }
    // The peer closes: the entry is reset and its descriptor closed.
    ::close(client);
    pollfd readable{server, POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 5000), 1);
    EXPECT_EQ(SIPSockMan_Receive(table, server, pool, keep, &delivered), 0);
    EXPECT_EQ(table->entries[0].protocol, 0);
    EXPECT_EQ(table->inUse, 0);
    EXPECT_TRUE(log.contains("SIPUA socket closed"));
    SIPSockMan_Destroy(&table);
    SIPMsgPool_Destroy(pool);
}

TEST(TransportTable, SizesByKind) {
    struct Case {
        int kind;
        int sessions;
        int result;
        int count;
    };
    const Case cases[] = {
        {SIPSOCK_PROTOCOL_UDP, 6, 0, 1}, {SIPSOCK_PROTOCOL_TCP, 6, 0, 6}, {SIPSOCK_KIND_BOTH, 6, 0, 7}, {3, 6, -1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        SIPSocketTable* table = nullptr;
        EXPECT_EQ(SIPSockMan_Create(&table, c.kind, c.sessions), c.result);
        if (table != nullptr) {
            EXPECT_EQ(table->count, c.count);
            EXPECT_EQ(table->entries[0].socket, -1);
            EXPECT_EQ(SIPSockMan_Create(&table, c.kind, c.sessions), -1);  // one exists already
        }
        SIPSockMan_Destroy(&table);
    }
}

}  // namespace
