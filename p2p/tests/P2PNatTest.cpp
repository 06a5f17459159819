// The P2P proxy facade through real kernel NATs (testpeers/natlab.py: nftables in network
// namespaces). The test process moves into a private network namespace first, so the host is
// never touched; there it is the viewer behind NAT V, the P2P server fixtures stand in an
// "internet" namespace, and the camera fixture with openssl s_server behind NAT C. These tests
// skip, with the reason, where namespaces cannot be made or nft is missing. The public C API
// streams through the per-camera port from the RTSP peer behind NAT C as well.
#include "P2PProxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Logger.h"
#include "P2PLogCapture.h"
#include "P2PProtocol.h"
#include "P2PServerPeer.h"
#include "P2PTestSupport.h"
#include "P2PUsageLog.h"
#include "testpeers/OpenSslServer.h"
#include "testpeers/PrivateNetwork.h"
#include "testpeers/RtspServer.h"
#include "LiveRtspViewer.h"
#include "Tidewell.h"
#include "UsageLogOracle.h"

namespace {

using namespace std::chrono_literals;
using p2ptest::logHas;
using p2ptest::P2PServerPeer;
using p2ptest::ServerMode;
using p2ptest::testKey;

constexpr const char* kCameraID = "0002D1A0B0C0";

class NatLab : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testpeers::privateNetwork().ready) {
            GTEST_SKIP() << "no private network namespace: " << testpeers::privateNetwork().reason;
        }
        if (::access("/usr/sbin/nft", X_OK) != 0) {
            GTEST_SKIP() << "nft is not installed (Debian package nftables)";
        }
    }
    void TearDown() override { clearP2PSharedKey(); }

    void startLab(const char* viewerNat) {
        lab_ = std::make_unique<testpeers::PeerProcess>(
            std::vector<std::string>{testpeers::python(), testpeers::peerScript("natlab.py"), "--viewer-nat", viewerNat,
                                     "--lifetime", "240"},
            testpeers::PeerOptions{.name = "natlab", .stopGrace = 2s});
        ASSERT_TRUE(certificate_);
    }
    // nsenter into the namespace of the name ("internet", "camera").
    std::vector<std::string> inside(const std::string& name) const {
        return {"nsenter", "-t", testpeers::outputLineValue(lab_->stdoutText(), "NS " + name), "-n"};
    }
    t_P2PCameraInfo cameraRecord(const P2PServerPeer& server, std::uint16_t httpsPort) const {
        t_P2PCameraInfo info{};
        std::snprintf(info.cameraID, sizeof(info.cameraID), "%s", kCameraID);
        info.lanIP = inet_addr("10.2.0.2");
        info.lanHTTPPort = 80;
        info.lanRTSPPort = 554;
        info.lanHTTPSPort = httpsPort;
        info.publicIP = inet_addr("203.0.113.2");
        info.p2pServerIP = server.entry().ip;
        info.p2pServerPort = server.entry().port;
        info.p2pCameraIP = inet_addr("203.0.113.2");
        info.p2pCameraPort = 40000;
        return info;
    }
    // The camera's HTTPS page through the per-camera port of a proxy over the servers. With
    // learnStep, the camera is added once the proxy's "Port Predict" record names that step, as
    // the rolling engine adds cameras to a proxy that has run a while.
    std::string pageThroughProxy(const std::vector<const P2PServerPeer*>& servers, std::optional<int> learnStep = {}) {
        testpeers::OpenSslServer https(certificate_->cert, certificate_->key, 0, {}, testpeers::OpenSslServerMode::web,
                                       inside("camera"));
        camera_ =
            std::make_unique<testpeers::PeerProcess>(p2ptest::startCamera(*servers[0], "0.0.0.0", inside("camera")));
        t_P2PServerList list{};
        for (const P2PServerPeer* server : servers) {
            list.servers[list.count++] = server->entry();
        }
        usagelog::UsageLogServer sink;
        Logger::getInstance().setServer(inet_addr("127.0.0.1"), sink.port()).setKey(testKey());
        // As the application wires the usage log under the P2P layer.
        setP2PUsageSender([](int level, const char* module, const char* message, const char* format, va_list args) {
            Logger::getInstance().sendLogV(level, module, message, format, args);
        });
        P2PViewerProxy proxy(&list, 1, testKey());
        EXPECT_EQ(proxy.start(), 0);
        if (learnStep) {
            bool learnt = false;
            for (const auto end = std::chrono::steady_clock::now() + 20s;
                 !learnt && std::chrono::steady_clock::now() < end;) {
                if (const auto datagram = sink.receive(1000ms)) {
                    const std::string record = usagelog::decryptWithOpenSSL(*datagram, testKey());
                    learnt = usagelog::jsonField(record, "portStep") == std::to_string(*learnStep);
                }
            }
            EXPECT_TRUE(learnt) << "no \"Port Predict\" record with step " << *learnStep;
        }
        const t_P2PCameraInfo record = cameraRecord(*servers[0], https.port());
        const std::uint16_t port = proxy.addCamera(&record);
        std::string page = p2ptest::httpsPage(port);
        proxy.stop();
        setP2PUsageSender(nullptr);
        Logger::getInstance().setServer(0, 0).setKey("");
        return page;
    }
    std::string context() const { return camera_ ? camera_->stderrText() : std::string(); }

    struct Certificate {
        Certificate() {
            p2ptest::run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=camera -keyout " + key +
                         " -out " + cert + " 2>/dev/null");
        }
        p2ptest::TempDir dir;
        std::string cert = dir.file("cert.pem");
        std::string key = dir.file("key.pem");
    };

    p2ptest::LogCapture log_;
    std::unique_ptr<Certificate> certificate_ = std::make_unique<Certificate>();
    std::unique_ptr<testpeers::PeerProcess> lab_;
    std::unique_ptr<testpeers::PeerProcess> camera_;
};

TEST_F(NatLab, CurlReachesTheCameraWithBothSidesBehindPortPreservingNats) {
    startLab("preserving");
    P2PServerPeer server("192.0.2.10", {.invite = "accept"}, inside("internet"));
    const std::string page = pageThroughProxy({&server});
    EXPECT_NE(page.find("<HTML><BODY"), std::string::npos) << page << context() << server.requestLog();
    EXPECT_TRUE(logHas("Hole is punched!!!"));
    // The server saw the viewer at NAT V's address and the camera at NAT C's.
    EXPECT_NE(server.requestLog().find("198.51.100.2"), std::string::npos) << server.requestLog();
    EXPECT_NE(context().find("invited, punching 198.51.100.2:"), std::string::npos) << context();
}

TEST_F(NatLab, PredictedStepFourCarriesTheHoleThroughASymmetricNat) {
    startLab("symmetric");
    P2PServerPeer first("192.0.2.10", {.invite = "accept"}, inside("internet"));
    P2PServerPeer second("192.0.2.11", {}, inside("internet"));
    P2PServerPeer third("192.0.2.12", {}, inside("internet"));
    const std::string page = pageThroughProxy({&first, &second, &third}, 4);
    EXPECT_NE(page.find("<HTML><BODY"), std::string::npos) << page << context() << first.requestLog();
    // The invitation carried the step prediction learnt, and the camera punched ahead by it.
    EXPECT_NE(first.requestLog().find("\"port step\": 4"), std::string::npos) << first.requestLog();
    EXPECT_EQ(first.requestLog().find("\"port step\": 0"), std::string::npos) << first.requestLog();
    EXPECT_NE(context().find("invited, punching 198.51.100.2:"), std::string::npos) << context();
}

// The public C API streams from the RTSP peer behind NAT C through the per-camera port: RTSP over
// the HTTP tunnel with TLS, whose two connections (GET and POST) are two relayed sessions through
// one hole. Every frame decodes with libavcodec.
TEST_F(NatLab, CApiStreamsH264OverTheTlsTunnelThroughTheCameraPort) {
    startLab("preserving");
    P2PServerPeer server("192.0.2.10", {.invite = "accept"}, inside("internet"));
    std::vector<std::string> argv = inside("camera");
    const std::vector<std::string> rtspCommand = testpeers::RtspServer::command({});
    argv.insert(argv.end(), rtspCommand.begin(), rtspCommand.end());
    testpeers::PeerProcess rtsp(argv, {.name = "rtsp_server.py behind NAT C"});
    argv = inside("camera");
    argv.insert(argv.end(), {testpeers::python(), testpeers::peerScript("tls_proxy.py"), "--target",
                             std::to_string(rtsp.port()), "--lifetime", "240"});
    testpeers::PeerProcess tls(argv, {.name = "tls_proxy.py behind NAT C"});
    camera_ = std::make_unique<testpeers::PeerProcess>(p2ptest::startCamera(server, "0.0.0.0", inside("camera")));

    t_P2PServerList list{};
    list.servers[list.count++] = server.entry();
    P2PViewerProxy proxy(&list, 1, testKey());
    ASSERT_EQ(proxy.start(), 0);
    const t_P2PCameraInfo record = cameraRecord(server, tls.port());
    const std::uint16_t port = proxy.addCamera(&record);
    ASSERT_NE(port, 0);
    // The rolling engine's probe opens the hole before a player comes; here a bare connection
    // does, so that the player's first connection finds it open.
    const int opener = p2ptest::connectTcp(port);
    ASSERT_GE(opener, 0);
    ASSERT_TRUE(p2ptest::eventually([] { return logHas("Hole is punched!!!"); }, 20s)) << context();
    ::close(opener);

    livertsp::Viewer viewer(port, "/h264", "secret", 2, kTidewellTransportHTTPTunnel);
    viewer.useHttps();
    ASSERT_EQ(Tidewell_Connect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitForFrames(100)) << viewer.app.describe() << context();
    ASSERT_EQ(Tidewell_Disconnect(viewer.connection()), kTidewellOk);
    ASSERT_TRUE(viewer.app.waitFor(kTidewellStatusStopped)) << viewer.app.describe();
    std::vector<livertsp::Frame> frames = viewer.app.frames();
    ASSERT_GE(frames.size(), 100u);
    frames.resize(100);
    EXPECT_EQ(frames.front().frameType, 0u) << "the stream starts at a key frame";
    const auto check = livertsp::decodeAll(frames, testpeers::AvDecodeCheck::Codec::H264);
    EXPECT_EQ(check->errors(), 0) << check->firstError();
    EXPECT_EQ(check->pictures(), 100);
    EXPECT_EQ(viewer.app.count(kTidewellStatusError), 0u) << viewer.app.describe();
    EXPECT_NE(tls.stdoutText().find("TLS "), std::string::npos) << "the stream went through the TLS terminator";
    EXPECT_GE(p2ptest::logCount("add a session"), 3) << "the opener and the tunnel's two connections were relayed";
}

}  // namespace

int main(int argc, char** argv) {
    testpeers::enterPrivateNetwork();  // before any thread: the whole process moves
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
