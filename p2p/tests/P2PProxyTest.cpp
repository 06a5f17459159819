// The P2P proxy facade: its listeners, its start and stop, and whole journeys on loopback. A
// player on 127.0.0.1 reaches the camera's services (openssl s_server, python3 -m http.server,
// the RTSP peer) through the facade's ports, an invitation at the P2P server fixture on
// 127.0.0.2, a punched hole, a UDT connection and the camera fixture on 127.0.0.5.
#include "P2PProxy.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "P2PLogCapture.h"
#include "P2PProtocol.h"
#include "P2PServerPeer.h"
#include "P2PTestSupport.h"
#include "testpeers/OpenSslServer.h"
#include "testpeers/RtspServer.h"

namespace {

using namespace std::chrono_literals;
using p2ptest::eventually;
using p2ptest::logHas;
using p2ptest::P2PServerPeer;
using p2ptest::ServerMode;
using p2ptest::testKey;
using p2ptest::withRetries;

// The default id of every record made here. It also goes into the requests on the shared ports,
// and one log check spells the same text out, so the two must change together.
constexpr const char* kCameraID = "0002D1A0B0C0";

// The LAN ports put into a camera record. A test overrides only the service it runs a peer for, so
// `{.https = https.port()}` leaves 80 and 554 in place.
struct CameraPorts {
    std::uint16_t http = 80;
    std::uint16_t rtsp = 554;
    std::uint16_t https = 443;
};

// The register server's record of a camera whose P2P server is `server` (none: no server).
t_P2PCameraInfo cameraRecord(const P2PServerPeer* server, CameraPorts ports = {}, const char* id = kCameraID) {
    // The braces zero the whole record, so with a null server the P2P server's address and port
    // stay 0.
    t_P2PCameraInfo info{};
    std::snprintf(info.cameraID, sizeof(info.cameraID), "%s", id);
    info.lanIP = inet_addr("192.168.1.20");
    info.lanHTTPPort = ports.http;
    info.lanRTSPPort = ports.rtsp;
    info.lanHTTPSPort = ports.https;
    info.publicIP = inet_addr("127.0.0.5");
    if (server != nullptr) {
        info.p2pServerIP = server->entry().ip;
        info.p2pServerPort = server->entry().port;
    }
    info.p2pCameraIP = inet_addr("127.0.0.5");
    info.p2pCameraPort = 40000;
    return info;
}

// True when a TCP connection to address:port is accepted by the kernel (something listens).
bool listening(std::uint16_t port, const char* address = "127.0.0.1") {
    // The kernel completes the connection from the listen backlog, so this is true even when no
    // thread has called accept. The tests that never start the proxy rely on that.
    const int fd = p2ptest::connectTcp(port, address);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// The count includes the "." and ".." entries and the descriptor opendir itself holds, so only the
// difference between two calls means anything. It is 0 when the folder cannot be opened.
int openDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

class ProxyFacade : public ::testing::Test {
protected:
    // A proxy local to the test body is already destroyed when this runs, so the key is cleared
    // only after its last user is gone.
    void TearDown() override { clearP2PSharedKey(); }

    p2ptest::LogCapture log_;
};

// ---- the facade's own behaviour ----------------------------------------------------------------

TEST_F(ProxyFacade, NullServerListBindsBothSharedPortsOnLoopbackOnly) {
    // start() is not called in this test: the constructor alone must bind the shared ports, and
    // addCamera alone must open the camera's own listener.
    P2PViewerProxy proxy(nullptr, 1, testKey());
    const std::uint16_t http = proxy.getServicePort(eServiceTypeHTTP);
    const std::uint16_t rtsp = proxy.getServicePort(eServiceTypeRTSP);
    ASSERT_NE(http, 0);
    ASSERT_NE(rtsp, 0);
    EXPECT_NE(http, rtsp);
    // HTTPS has no shared port, only the one addCamera returns per camera. An unknown service type
    // gives 0 as well.
    EXPECT_EQ(proxy.getServicePort(eServiceTypeHTTPS), 0);
    EXPECT_EQ(proxy.getServicePort(-1), 0);

    const t_P2PCameraInfo record = cameraRecord(nullptr);
    const std::uint16_t tunnel = proxy.addCamera(&record);
    ASSERT_NE(tunnel, 0);
    // The whole 127/8 is this host: a listener on every address would answer on 127.0.0.2 too.
    for (const std::uint16_t port : {http, rtsp, tunnel}) {
        SCOPED_TRACE(port);
        EXPECT_TRUE(listening(port, "127.0.0.1"));
        EXPECT_FALSE(listening(port, "127.0.0.2"));
    }
}

TEST_F(ProxyFacade, SecondStartIsRefusedAndTheFirstThreadsKeepRunning) {
    P2PViewerProxy proxy(nullptr, 1, testKey());
    ASSERT_EQ(proxy.start(), 0);
    EXPECT_EQ(proxy.start(), -1);
    EXPECT_TRUE(logHas("It has been started. Do not start it again."));
    EXPECT_TRUE(proxy.hasRelayThread());
    EXPECT_TRUE(proxy.hasClientThread());

    // Both workers still handle what the facade sends them.
    const t_P2PCameraInfo record = cameraRecord(nullptr);
    ASSERT_NE(proxy.addCamera(&record), 0);
    // The workers log from their own threads, so the lines have to be awaited rather than checked
    // at once.
    EXPECT_TRUE(eventually([] { return logHas("add a TCPListenSocket"); }));
    EXPECT_TRUE(eventually([] { return logHas("[P2PViewerClient::addPeer] ID = 0002D1A0B0C0"); }));

    proxy.stop();
    EXPECT_FALSE(proxy.hasRelayThread());
    EXPECT_FALSE(proxy.hasClientThread());
    EXPECT_EQ(proxy.start(), -1) << "a stopped proxy is not started again; a new one is made";
    // Stopping a second time must be harmless, as must the refused start() just before it.
    proxy.stop();
}

TEST_F(ProxyFacade, NullCameraGivesZeroAndQueuesNothing) {
    P2PViewerProxy proxy(nullptr, 1, testKey());
    // Taken after construction, so the shared listeners are in both counts and only a socket
    // opened for the null camera could make a difference.
    const int before = openDescriptors();
    EXPECT_EQ(proxy.addCamera(nullptr), 0);
    EXPECT_EQ(openDescriptors(), before);
    ASSERT_EQ(proxy.start(), 0);
    // The workers take their queues in order: once the real camera arrived, anything the null
    // one had queued would have been handled before it.
    const t_P2PCameraInfo record = cameraRecord(nullptr);
    ASSERT_NE(proxy.addCamera(&record), 0);
    ASSERT_TRUE(eventually([] { return logHas("add a TCPListenSocket") && logHas("P2PViewerClient::addPeer"); }));
    proxy.stop();
    // Counted after stop(), when both workers are gone and no line can still arrive. One of each
    // belongs to the real camera.
    EXPECT_EQ(p2ptest::logCount("add a TCPListenSocket"), 1);
    EXPECT_EQ(p2ptest::logCount("P2PViewerClient::addPeer"), 1);
}

TEST_F(ProxyFacade, AddingACameraAgainGivesANewPortAndClosesTheOldOne) {
    P2PViewerProxy proxy(nullptr, 1, testKey());
    ASSERT_EQ(proxy.start(), 0);
    const t_P2PCameraInfo record = cameraRecord(nullptr);
    const std::uint16_t first = proxy.addCamera(&record);
    const std::uint16_t second = proxy.addCamera(&record);
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_NE(first, second);
    // The relay thread closes the replaced listener some time after addCamera has returned, hence
    // the wait. The new port needs none, as it is already bound on return.
    EXPECT_TRUE(eventually([&] { return !listening(first); })) << "the first listener stays open";
    EXPECT_TRUE(listening(second));
}

TEST_F(ProxyFacade, StopClosesTheListenersStillQueued) {
    P2PViewerProxy proxy(nullptr, 1, testKey());
    const t_P2PCameraInfo record = cameraRecord(nullptr);
    const std::uint16_t port = proxy.addCamera(&record);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(listening(port)) << "the listener waits in the relay's queue";
    // No worker ever ran here, so stop() itself has to release what is still in the queue.
    proxy.stop();
    EXPECT_FALSE(listening(port)) << "a stopped proxy keeps a port open nobody serves";
}

// ---- whole journeys on loopback ----------------------------------------------------------------

// What a player gets for its request through a port, read until the peer closes or, with
// `until`, until that text arrived; empty when the relay closed the connection first.
std::string exchange(std::uint16_t port, const std::string& request, const char* until = nullptr) {
    const int fd = p2ptest::connectTcp(port);
    if (fd < 0) {
        return {};
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    // The time limit starts anew for each chunk. On a timeout, a close or an error, whatever has
    // arrived so far is returned.
    while (p2ptest::waitReadable(fd, 20'000)) {
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            break;
        }
        reply.append(chunk, static_cast<std::size_t>(n));
        // The whole reply is searched, not just the newest chunk, so a marker split over two reads
        // is still found.
        if (until != nullptr && reply.find(until) != std::string::npos) {
            break;
        }
    }
    ::close(fd);
    return reply;
}

// python3 -m http.server on an ephemeral port of 127.0.0.1, serving a folder with one page.
testpeers::PeerProcess startHttpServer(const p2ptest::TempDir& dir) {
    p2ptest::writeText(dir.file("camera-page.txt"), "behind the hole\n");
    static const char* const kScript =
        "cd \"$2\" && \"$1\" -u -m http.server --bind 127.0.0.1 0 2>&1 | "
        "while IFS= read -r line; do printf '%s\\n' \"$line\"; "
        "case \"$line\" in \"Serving HTTP on \"*) p=${line#* port }; printf 'READY %s\\n' \"${p%% *}\";; esac; done";
    return testpeers::PeerProcess({"/bin/sh", "-c", kScript, "http.server", testpeers::python(), dir.file("")},
                                  {.name = "python3 -m http.server", .stopGrace = 2s});
}

class ProxyEndToEnd : public ProxyFacade {
protected:
    void SetUp() override { startPeers(); }

    // A P2P server that accepts invitations and a camera registered with it.
    void startPeers() {
        server_ = std::make_unique<P2PServerPeer>("127.0.0.2", ServerMode{.invite = "accept"});
        // The camera is started against the running server, so the server must exist first. The
        // members are declared in the same order, which destroys the camera before its server.
        camera_ = std::make_unique<testpeers::PeerProcess>(p2ptest::startCamera(*server_));
    }
    std::unique_ptr<P2PViewerProxy> startProxy() {
        t_P2PServerList list{};
        list.servers[0] = server_->entry();
        list.count = 1;
        auto proxy = std::make_unique<P2PViewerProxy>(&list, 1, testKey());
        EXPECT_EQ(proxy->start(), 0);
        return proxy;
    }
    std::string httpsPage(std::uint16_t port) { return p2ptest::httpsPage(port); }
    // Both peers' logs, added to a failed check to show how far the journey got.
    std::string context() const { return camera_->stderrText() + server_->requestLog(); }

    std::unique_ptr<P2PServerPeer> server_;
    std::unique_ptr<testpeers::PeerProcess> camera_;
};

struct Certificate {
    Certificate() {
        // The member initialisers have run by now, so both paths are set. The -nodes option leaves
        // the key without a passphrase, so the server can start unattended.
        p2ptest::run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout " + key + " -out " +
                     cert + " 2>/dev/null");
    }
    // Must stay declared before the two paths, because their initialisers call it.
    p2ptest::TempDir dir;
    std::string cert = dir.file("cert.pem");
    std::string key = dir.file("key.pem");
};

TEST_F(ProxyEndToEnd, CurlGetsTheCamerasHttpsPageThroughTheCameraPort) {
    const Certificate certificate;
    testpeers::OpenSslServer https(certificate.cert, certificate.key, 0, {}, testpeers::OpenSslServerMode::web);
    auto proxy = startProxy();
    const t_P2PCameraInfo record = cameraRecord(server_.get(), {.https = https.port()});
    const std::uint16_t port = proxy->addCamera(&record);
    ASSERT_NE(port, 0);

    const std::string page = httpsPage(port);
    EXPECT_NE(page.find("<HTML><BODY"), std::string::npos) << page << context();
    // The page of s_server shows its own command line, which ties the reply to the camera's
    // service.
    EXPECT_NE(page.find("s_server"), std::string::npos);
    EXPECT_TRUE(logHas("Hole is punched!!!"));
    EXPECT_EQ(server_->awaitCount("P2P invite", 3), 3) << "one invitation, sent three times";

    // A second player finds the hole open: no second invitation.
    EXPECT_NE(httpsPage(port).find("<HTML><BODY"), std::string::npos);
    EXPECT_EQ(server_->count("P2P invite"), 3);
}

TEST_F(ProxyEndToEnd, SharedHttpPortReachesTheCameraNamedInTheRequest) {
    p2ptest::TempDir site;
    testpeers::PeerProcess web = startHttpServer(site);
    auto proxy = startProxy();
    const t_P2PCameraInfo record = cameraRecord(server_.get(), {.http = web.port()});
    ASSERT_NE(proxy->addCamera(&record), 0);

    // The shared port serves every camera, so the request itself names one. The extra "&x" checks
    // that the id ends at the ampersand. HTTP/1.0 has the server close after its reply, which ends
    // exchange() without a marker.
    const std::string request = std::string("GET /?cameraID=") + kCameraID + "&x HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string reply = withRetries([&] { return exchange(proxy->getServicePort(eServiceTypeHTTP), request); });
    // Searching backwards from position 0 can match only at the start, so this tests the reply's
    // prefix.
    EXPECT_EQ(reply.rfind("HTTP/1.0 200", 0), 0u) << reply << context();
    EXPECT_NE(reply.find("camera-page.txt"), std::string::npos) << "the listing of the camera's folder";
}

TEST_F(ProxyEndToEnd, SharedRtspPortAnswersOptionsNamingTheCamera) {
    testpeers::RtspServer rtsp;
    auto proxy = startProxy();
    const t_P2PCameraInfo record = cameraRecord(server_.get(), {.rtsp = rtsp.port()});
    ASSERT_NE(proxy->addCamera(&record), 0);

    const std::string request = "OPTIONS " + rtsp.url("h264") + "?cameraID=" + kCameraID +
                                " RTSP/1.0\r\nCSeq: 7\r\nUser-Agent: p2p-proxy-test\r\n\r\n";
    // An RTSP connection may stay open after the reply, so reading stops at the blank line that
    // ends the headers.
    const std::string reply =
        withRetries([&] { return exchange(proxy->getServicePort(eServiceTypeRTSP), request, "\r\n\r\n"); });
    EXPECT_EQ(reply.rfind("RTSP/1.0 200 OK", 0), 0u) << reply << context();
    // The echoed sequence number shows that this is the answer to the request sent.
    EXPECT_NE(reply.find("CSeq: 7"), std::string::npos);
    EXPECT_NE(reply.find("DESCRIBE"), std::string::npos) << "the Public header lists the methods";
}

TEST_F(ProxyEndToEnd, ANewProxyAfterStopAndDestroyRelaysAgain) {
    const Certificate certificate;
    testpeers::OpenSslServer https(certificate.cert, certificate.key, 0, {}, testpeers::OpenSslServerMode::web);
    auto proxy = startProxy();
    t_P2PCameraInfo record = cameraRecord(server_.get(), {.https = https.port()});
    std::uint16_t port = proxy->addCamera(&record);
    ASSERT_NE(httpsPage(port).find("<HTML><BODY"), std::string::npos) << context();
    proxy->stop();
    proxy.reset();
    EXPECT_FALSE(listening(port));

    // As at a new login: a new proxy, and the camera invited anew.
    camera_.reset();
    server_.reset();
    startPeers();
    proxy = startProxy();
    // The record is built again because it holds the address and port of the server just replaced.
    record = cameraRecord(server_.get(), {.https = https.port()});
    port = proxy->addCamera(&record);
    EXPECT_NE(httpsPage(port).find("<HTML><BODY"), std::string::npos) << context();
}

}  // namespace
