// The rolling engine with the register server's P2P access: the register server fixture (TLS)
// names the camera and its P2P server, the proxy invites the camera fixture through the P2P
// server fixture on 127.0.0.2, and the engine's P2P probe reaches the route fixture's getparam
// service through the per-camera port, the punched hole and the camera fixture on 127.0.0.5.
#include "RegisterServerAccess.h"

#include "DeviceRolling.h"
#include "Logger.h"
#include "P2PRegisterServer.h"
#include "P2PServerPeer.h"
#include "P2PUsageLog.h"
#include "RollingInfo.h"
#include "TLSPinStore.h"
#include "UsageLogOracle.h"
#include "testpeers/RouteFixture.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using p2ptest::testKey;

struct Report {
    int status = -1;
    devices::t_device_rolling_camera_info info{};
};

class Reports {
public:
    static void callback(void* user, int status, const devices::t_device_rolling_camera_info* info, const char*) {
        auto* self = static_cast<Reports*>(user);
        Report report;
        report.status = status;
        if (info != nullptr) {
            report.info = *info;
        }
        const std::lock_guard lock(self->mutex_);
        self->reports_.push_back(report);
        self->changed_.notify_all();
    }
    // The report after the first `seen`, or none within the limit.
    std::optional<Report> next(std::size_t seen, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return reports_.size() > seen; })) {
            return std::nullopt;
        }
        return reports_[seen];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

std::string cameraInfoReply(const std::string& id, std::uint16_t servicePort, const p2ptest::P2PServerPeer& server) {
    const std::string port = std::to_string(servicePort);
    // Every direct route names the port of the tunnel's end on addresses where nothing listens on
    // it, so that only the way through the hole can answer.
    return R"({"response":"Success","p2p version":"0.1","camera id":")" + id +
           R"(","fw version":"V1.0.0.12",)"
           R"("lan":{"ip":"127.0.0.2","http port":)" +
           port + R"(,"rtsp port":554,"https port":)" + port +
           R"(},)"
           R"("public":{"ip":"127.0.0.3","http port":)" +
           port + R"(,"rtsp port":554,"https port":)" + port +
           R"(},)"
           R"("p2p":{"server ip":")" +
           server.host() + R"(","server port":)" + std::to_string(server.entry().port) +
           R"(,"camera ip":"127.0.0.5","camera port":40000},)"
           R"("relay":{"server ip":"127.0.0.4","camera ip":"10.8.0.5","vpn port":1194,"http port":)" +
           port + R"(,"rtsp port":554,"https port":)" + port + R"(}})";
}

std::string serverListReply(const p2ptest::P2PServerPeer& server) {
    return R"({"response":"Success","p2p version":"0.1","p2p server info":[{"ip":")" + server.host() + R"(","port":)" +
           std::to_string(server.entry().port) + "}]}";
}

class RegisterServerAccessTest : public ::testing::Test {
protected:
    void SetUp() override { QNTR::TLSPinStore::instance().clear(); }
    void TearDown() override {
        if (handle_ != nullptr) {
            devices::DeviceRolling_Release(&handle_);
        }
        QNTR::TLSPinStore::instance().clear();
        clearP2PSharedKey();
    }

    devices::DeviceRollingSettings settings(std::shared_ptr<devices::P2PAccess> access) const {
        devices::DeviceRollingSettings s;
        s.p2p = std::move(access);
        s.firstRequestDelay = 5ms;
        s.requestPeriod = 10ms;
        s.firstKeepAliveDelay = 1h;
        s.keepAlivePeriod = 1h;
        s.loopSleep = 2ms;
        s.probeTimeoutSeconds = 10;
        return s;
    }

    void* handle_ = nullptr;
};

TEST_F(RegisterServerAccessTest, RollingRecordsTheP2PRouteThroughTheFacade) {
    testpeers::RouteFixture route;
    const std::string id = route.options().deviceID;
    p2ptest::P2PServerPeer server("127.0.0.2", {.invite = "accept"});
    testpeers::PeerProcess camera = p2ptest::startCamera(server);
    p2ptest::TempDir dir;
    const p2ptest::Certificate certificate{dir.file("register.pem"), dir.file("register.key")};
    p2ptest::run("openssl req -newkey rsa:2048 -nodes -keyout " + certificate.key + " -out " + certificate.cert +
                 " -x509 -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null");
    const p2ptest::RegisterServer registerServer(
        {p2ptest::repliesFile(cameraInfoReply(id, route.port("tunnel"), server), serverListReply(server)),
         &certificate});

    Reports reports;
    const auto access = approlling::makeRegisterServerAccess(testKey(), {5s, 5s});
    ASSERT_EQ(devices::DeviceRolling_Init(&handle_, &Reports::callback, &reports, "127.0.0.1", registerServer.port(), 0,
                                          "/cgi-bin/viewer/getparam.cgi", "system_hostname&system_info_deviceid",
                                          settings(access)),
              0);

    // A probe that reaches the proxy before the hole is open is closed after 3 s and the attempt
    // fails; the caller asks again, as the application does, and the open hole answers.
    std::optional<Report> report;
    for (std::size_t attempt = 0; attempt < 3; ++attempt) {
        ASSERT_EQ(devices::DeviceRolling_UpdateInfo(handle_, id.c_str(), "admin", "", nullptr, 1), 0);
        report = reports.next(attempt);
        ASSERT_TRUE(report) << camera.stderrText() << registerServer.errors();
        if (report->status == devices::eStatusOK) {
            break;
        }
        EXPECT_EQ(report->status, devices::eGetCGIError) << "the register server's record arrived";
    }
    ASSERT_EQ(report->status, devices::eStatusOK) << camera.stderrText();
    EXPECT_EQ(report->info.rollingType, devices::eP2P);
    EXPECT_STREQ(report->info.deviceID, id.c_str());
    EXPECT_NE(report->info.p2pHTTPSPort, 0);
    EXPECT_NE(report->info.p2pHTTPPort, 0) << "the shared ports of the facade";
    EXPECT_NE(report->info.p2pRTSPPort, 0);
    EXPECT_FALSE(route.requestsTo("tunnel").empty());
    EXPECT_EQ(server.count("P2P invite"), 3) << "one invitation, sent three times";
}

TEST_F(RegisterServerAccessTest, WithoutARecordTheEngineReportsTheRegisterServersRefusal) {
    p2ptest::TempDir dir;
    const p2ptest::Certificate certificate{dir.file("register.pem"), dir.file("register.key")};
    p2ptest::run("openssl req -newkey rsa:2048 -nodes -keyout " + certificate.key + " -out " + certificate.cert +
                 " -x509 -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null");
    const p2ptest::RegisterServer registerServer(
        {p2ptest::repliesFile(R"({"response":"Invalid device id","p2p version":"0.1"})",
                              R"({"response":"Success","p2p version":"0.1","p2p server info":[]})"),
         &certificate});
    Reports reports;
    ASSERT_EQ(devices::DeviceRolling_Init(&handle_, &Reports::callback, &reports, "127.0.0.1", registerServer.port(), 0,
                                          "/cgi-bin/viewer/getparam.cgi", "system_hostname",
                                          settings(approlling::makeRegisterServerAccess(testKey(), {5s, 5s}))),
              0);
    ASSERT_EQ(devices::DeviceRolling_UpdateInfo(handle_, "0123456789ABCDEF", "admin", "", nullptr, 1), 0);
    const auto report = reports.next(0);
    ASSERT_TRUE(report) << registerServer.errors();
    EXPECT_EQ(report->status, devices::eGetCameraInfoError);
}

// The P2P layer never links the usage log; the access hands it over, so the layer's records
// (with the camera's own text in them) reach the usage log's server encrypted and as valid JSON.
TEST_F(RegisterServerAccessTest, TheP2PLayersUsageRecordsReachTheUsageLog) {
    setP2PUsageSender(nullptr);
    usagelog::UsageLogServer sink;
    Logger::getInstance().setServer(inet_addr("127.0.0.1"), sink.port()).setKey(testKey());
    const auto access = approlling::makeRegisterServerAccess(testKey(), {5s, 5s});

    p2pUsageRecord(1, "P2PProxy", "Hole Punching", "\"cameraID\":\"%s\",\"portStep\":%hu", "cam\"01\\", 4);
    const auto datagram = sink.receive(10s);
    Logger::getInstance().setServer(0, 0).setKey("");
    setP2PUsageSender(nullptr);
    ASSERT_TRUE(datagram) << "no usage record reached the server";
    const std::string record = usagelog::decryptWithOpenSSL(*datagram, testKey());
    EXPECT_EQ(usagelog::jsonField(record, "module"), "\"P2PProxy\"") << record;
    EXPECT_EQ(usagelog::jsonField(record, "message"), "\"Hole Punching\"") << record;
    EXPECT_EQ(usagelog::jsonField(record, "cameraID"), R"("cam\"01\\")") << record;
    EXPECT_EQ(usagelog::jsonField(record, "portStep"), "4") << record;
}

}  // namespace
