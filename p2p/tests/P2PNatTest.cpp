// The P2P proxy facade through real kernel NATs (testpeers/natlab.py: nftables in network
// namespaces). The test process moves into a private network namespace first, so the host is
// never touched; there it is the viewer behind NAT V, the P2P server fixtures stand in an
// "internet" namespace, and the camera fixture with openssl s_server behind NAT C. These tests
// skip, with the reason, where namespaces cannot be made or nft is missing.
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
#include "testpeers/OpenSslServer.h"
#include "testpeers/PrivateNetwork.h"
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
        camera_ = std::make_unique<testpeers::PeerProcess>(p2ptest::startCamera(*servers[0], "0.0.0.0", inside("camera")));
        t_P2PServerList list{};
        for (const P2PServerPeer* server : servers) {
            list.servers[list.count++] = server->entry();
        }
        usagelog::UsageLogServer sink;
        Logger::getInstance().setServer(inet_addr("127.0.0.1"), sink.port()).setKey(testKey());
        P2PViewerProxy proxy(&list, 1, testKey());
        EXPECT_EQ(proxy.start(), 0);
        if (learnStep) {
            bool learnt = false;
            for (const auto end = std::chrono::steady_clock::now() + 20s; !learnt && std::chrono::steady_clock::now() < end;) {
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
        Logger::getInstance().setServer(0, 0).setKey("");
        return page;
    }
    std::string context() const { return camera_ ? camera_->stderrText() : std::string(); }

    struct Certificate {
        Certificate() {
            p2ptest::run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=camera -keyout " + key + " -out " +
                         cert + " 2>/dev/null");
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

}  // namespace

int main(int argc, char** argv) {
    testpeers::enterPrivateNetwork();  // before any thread: the whole process moves
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
