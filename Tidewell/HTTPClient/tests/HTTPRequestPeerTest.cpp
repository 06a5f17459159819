// The composer and the challenge reader against a real Apache that asks for Basic or Digest
// credentials: the requests it composes must be accepted by a server we did not write.
#include "HTTPRequest.h"

#include "DepSysInfo.h"
#include "testpeers/ApachePeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

using QNTR::Network::HTTP::Request;
using QNTR::Network::HTTP::t_httprequest_option;

int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends the bytes on a new connection and returns everything until the server closes it (the
// peer runs without keep-alive).
std::string exchange(int port, std::span<const std::uint8_t> request) {
    const int fd = connectTo(port);
    if (fd < 0) {
        ADD_FAILURE() << "cannot connect to the peer";
        return {};
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char chunk[4096];
    ssize_t n;
    while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) {
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return reply;
}

// Apache (testpeers/apache_peer.py) on 127.0.0.1: /basic/ asks for Basic, /digest/ for Digest
// (qop auth, listed after realm and nonce), /both/ offers Digest and Basic in one 401.
class HTTPRequestPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            peer_ = std::make_unique<testpeers::ApachePeer>(testpeers::ApachePeerOptions{.keepAlive = false});
        } catch (const std::exception& e) {
            startError_ = e.what();
        }
    }
    static void TearDownTestSuite() { peer_.reset(); }
    void SetUp() override {
        ASSERT_TRUE(peer_) << "the Apache peer is needed: " << startError_;
        ASSERT_EQ(request.setTarget("127.0.0.1", std::to_string(peer_->httpPort()), user(), password()), 0);
    }
    static const std::string& user() { return peer_->options().user; }
    static const std::string& password() { return peer_->options().password; }

    void begin(const std::string& path, bool post = false, const std::string& body = {}) {
        request.reset();
        t_httprequest_option options{};
        options.size = QNTR::Network::HTTP::kHTTPRequestOptionSize;
        options.flags[0] = 1;
        options.flags[2] = 1;
        ASSERT_EQ(request.setOptions(&options), 0);
        ASSERT_EQ(request.setBody(post, reinterpret_cast<const std::uint8_t*>(body.data()),
                                  static_cast<std::uint32_t>(body.size())),
                  0);
        ASSERT_EQ(request.setPath(path), 0);
    }
    std::string send() {
        const auto bytes = request.compose();
        EXPECT_FALSE(bytes.empty());
        return exchange(peer_->httpPort(), bytes);
    }
    static std::string status(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
    static std::string body(const std::string& reply) {
        const std::size_t end = reply.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : reply.substr(end + 4);
    }

    static inline std::unique_ptr<testpeers::ApachePeer> peer_;
    static inline std::string startError_;
    Request request;
};

TEST_F(HTTPRequestPeerTest, DigestChallengeAnsweredAndAccepted) {
    for (const std::string path : {"/digest/ok.txt", "/digest/ok.txt?channel=1&stream=0"}) {
        SCOPED_TRACE(path);
        begin(path);
        const std::string challenge = send();
        ASSERT_EQ(status(challenge), "HTTP/1.1 401 Unauthorized");
        std::string offered;
        ASSERT_EQ(DepSysInfo_FindValue(challenge, "WWW-Authenticate:", "\r\n", &offered, false, true, false), 1);
        EXPECT_NE(offered.find("qop=\"auth\""), std::string::npos) << "this server lists qop: " << offered;
        ASSERT_EQ(request.parseChallenge(challenge), 0);
        const std::string answered = send();
        EXPECT_EQ(status(answered), "HTTP/1.1 200 OK");
        EXPECT_EQ(body(answered), "digest ok\n");
    }
}

TEST_F(HTTPRequestPeerTest, DigestAnswerForAPost) {
    begin("/digest/ok.txt", true, "a=1");
    const std::string challenge = send();
    ASSERT_EQ(status(challenge), "HTTP/1.1 401 Unauthorized");
    ASSERT_EQ(request.parseChallenge(challenge), 0);
    // A static file takes no POST, but the server must get past the credentials to say so.
    const std::string answered = send();
    EXPECT_NE(status(answered), "HTTP/1.1 401 Unauthorized") << answered;
}

TEST_F(HTTPRequestPeerTest, BasicChallengeAnsweredAndAccepted) {
    begin("/basic/ok.txt");
    const std::string challenge = send();
    ASSERT_EQ(status(challenge), "HTTP/1.1 401 Unauthorized");
    ASSERT_EQ(request.parseChallenge(challenge), 0);
    const std::string answered = send();
    EXPECT_EQ(status(answered), "HTTP/1.1 200 OK");
    EXPECT_EQ(body(answered), "basic ok\n");
}

TEST_F(HTTPRequestPeerTest, DigestChosenWhenBasicIsOfferedToo) {
    begin("/both/ok.txt");
    const std::string challenge = send();
    ASSERT_EQ(status(challenge), "HTTP/1.1 401 Unauthorized");
    ASSERT_NE(challenge.find("WWW-Authenticate: Basic"), std::string::npos) << challenge;
    ASSERT_NE(challenge.find("WWW-Authenticate: Digest"), std::string::npos) << challenge;
    ASSERT_EQ(request.parseChallenge(challenge), 0);
    EXPECT_EQ(request.serverScheme(), QNTR::Network::HTTP::kHTTPAuthDigest);
    const std::string answered = send();
    EXPECT_EQ(status(answered), "HTTP/1.1 200 OK");
    EXPECT_EQ(body(answered), "both ok\n");
}

TEST_F(HTTPRequestPeerTest, WrongPasswordIsTriedOnce) {
    ASSERT_EQ(request.setTarget("127.0.0.1", std::to_string(peer_->httpPort()), user(), "not it"), 0);
    begin("/digest/ok.txt");
    ASSERT_EQ(request.parseChallenge(send()), 0);
    const std::string refused = send();
    EXPECT_EQ(status(refused), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(request.parseChallenge(refused), -1);
}

}  // namespace
