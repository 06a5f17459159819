// Trusting a device's new certificate in place of its pin: the certificate refused is the one
// offered for trust, trusting it lets the URL session and the streaming library reach the device
// again, the trust is kept with the device across a reload of the pins, and a digest that is no
// digest or a record without an address trusts nothing. Against url_peer.py, which shows one
// self-made certificate and then another on the same port.
#include "DeviceTLSPolicy.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "SaveLoadManager.h"
#include "TLSPinCheck.h"
#include "TLSPinStore.h"
#include "TempHome.h"
#include "URLTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace certificatetrust {

using platform::URLErrorKind;
using QNTR::TLSPinStore;
using CIM = devices::ConnectionInfoManager;

constexpr const char* kDevice = "CAMTRUST0001";

std::string digestOf(const std::string& pemFile) {
    FILE* file = std::fopen(pemFile.c_str(), "r");
    if (file == nullptr)
        return {};
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    const std::string digest = QNTR::certificateSha256(certificate);
    X509_free(certificate);
    return digest;
}

class DeviceCertificateTrustTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<urltest::TempDir>();
        device_ = urltest::makeCertificate(dir_->path(), "device");
        renewed_ = urltest::makeCertificate(dir_->path(), "renewed");
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override {
        devices::registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        appcore::AppState::shared().setEncryptKey("Trust5047Store");
        TLSPinStore::instance().clear();
        ASSERT_TRUE(devices::loadDevicePins());
    }
    void TearDown() override { TLSPinStore::instance().clear(); }

    static devices::ConnectionInfo recordOf(std::uint16_t port) {
        devices::ConnectionInfo record;
        record.IP = "127.0.0.1";
        record.port = port;
        record.useHTTPS = true;
        record.username = "admin";
        record.password = "secret";
        return record;
    }

    platform::URLResponse fetch(std::uint16_t port, const std::string& path) {
        platform::URLRequest request = urltest::get("https://127.0.0.1:" + std::to_string(port) + path);
        request.tls = devices::deviceTLSPolicy();
        return harness_.fetch(request);
    }

    static std::unique_ptr<urltest::TempDir> dir_;
    static urltest::Certificate device_, renewed_;
    platformtest::TempHome home_;
    urltest::SessionHarness harness_;
};
std::unique_ptr<urltest::TempDir> DeviceCertificateTrustTest::dir_;
urltest::Certificate DeviceCertificateTrustTest::device_, DeviceCertificateTrustTest::renewed_;

TEST_F(DeviceCertificateTrustTest, RefusedCertificateIsTheOneTrustedAndTheTrustIsKept) {
    std::uint16_t port = 0;
    {
        urltest::UrlPeer first(device_);
        port = first.port();
        ASSERT_TRUE(CIM::addConnectionInfo(recordOf(port), kDevice));
        ASSERT_EQ(fetch(port, "/ok?first").status, 200);
    }
    const std::string pinned = digestOf(device_.cert);
    const std::string renewed = digestOf(renewed_.cert);
    ASSERT_EQ(TLSPinStore::instance().find("127.0.0.1", port), pinned);
    EXPECT_EQ(devices::refusedCertificate("127.0.0.1", port), "") << "nothing refused yet";

    // The camera comes back with another certificate on its port: refused, and that certificate
    // is the one offered.
    urltest::UrlPeer renewedPeer(renewed_, port);
    const auto refused = fetch(port, "/ok?refused");
    EXPECT_EQ(refused.error, URLErrorKind::certificateChanged) << refused.errorText;
    EXPECT_EQ(devices::refusedCertificate("127.0.0.1", port), renewed);
    EXPECT_EQ(devices::refusedCertificate("127.0.0.1", port + 1), "");
    EXPECT_EQ(devices::refusedCertificate("127.0.0.1", 0), "");

    // What trusts nothing: a digest that is no lower-case digest, a record without an address.
    const auto record = CIM::connectionInfoForDeviceID(std::string(kDevice));
    ASSERT_TRUE(record);
    std::string upper = renewed;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    devices::ConnectionInfo noAddress = *record;
    noAddress.IP = std::nullopt;
    struct Case {
        const char* name;
        std::string device;
        devices::ConnectionInfo record;
        std::string digest;
    };
    for (const Case& c :
         {Case{"empty digest", kDevice, *record, ""}, Case{"short digest", kDevice, *record, renewed.substr(1)},
          Case{"upper case", kDevice, *record, upper}, Case{"not hex", kDevice, *record, std::string(64, 'g')},
          Case{"no address", kDevice, noAddress, renewed}, Case{"no device", "", *record, renewed}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(devices::trustDeviceCertificate(c.device, c.record, c.digest));
        EXPECT_EQ(TLSPinStore::instance().find("127.0.0.1", port), pinned);
    }
    EXPECT_EQ(fetch(port, "/ok?still").error, URLErrorKind::certificateChanged);

    // Trusted: the session reaches the camera, the library's pin is the new one, and a reload
    // of the pins (the next run) keeps it for the same device.
    ASSERT_TRUE(devices::trustDeviceCertificate(kDevice, *record, renewed));
    EXPECT_EQ(TLSPinStore::instance().find("127.0.0.1", port), renewed);
    EXPECT_EQ(devices::refusedCertificate("127.0.0.1", port), "") << "trusted: refused no more";
    const auto trusted = fetch(port, "/ok?trusted");
    EXPECT_EQ(trusted.error, URLErrorKind::none) << trusted.errorText;
    EXPECT_EQ(trusted.status, 200);
    TLSPinStore::instance().clear();
    ASSERT_TRUE(devices::loadDevicePins());
    EXPECT_EQ(TLSPinStore::instance().find("127.0.0.1", port), renewed) << "kept with the device";
    EXPECT_EQ(fetch(port, "/ok?after-reload").status, 200);
    EXPECT_TRUE(CIM::connectionInfoForDeviceID(std::string(kDevice))) << "the device keeps its record and ID";
}

// A cloud device has no record: its route is pinned by its ID wherever it is this time. Refused
// on its route, it is offered with that route's place and the certificate shown there; trusted,
// the route reaches it again and the next session's route (elsewhere) keeps the trust. The same
// holds when its pin was lost and every certificate is refused. Nothing is offered for another
// device or while nothing refused it.
TEST_F(DeviceCertificateTrustTest, ACloudDeviceRefusedOnItsRouteIsOfferedWhereAndTrustedByItsID) {
    constexpr const char* kCloud = "CLOUDTRUST01";
    const std::string pinned = digestOf(device_.cert);
    const std::string renewed = digestOf(renewed_.cert);
    std::uint16_t port = 0;
    {
        urltest::UrlPeer first(device_);
        port = first.port();
        devices::pinCloudDeviceRoute(kCloud, "127.0.0.1", port);
        ASSERT_EQ(fetch(port, "/ok?first").status, 200);
    }
    EXPECT_EQ(TLSPinStore::instance().find("127.0.0.1", port), pinned) << "kept on first use";
    EXPECT_FALSE(devices::refusedCloudCertificate(kCloud)) << "nothing refused yet";

    urltest::UrlPeer renewedPeer(renewed_, port);
    devices::pinCloudDeviceRoute(kCloud, "127.0.0.1", port);
    EXPECT_EQ(fetch(port, "/ok?refused").error, URLErrorKind::certificateChanged);
    const auto refused = devices::refusedCloudCertificate(kCloud);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->host, "127.0.0.1");
    EXPECT_EQ(refused->port, port);
    EXPECT_EQ(refused->sha256Hex, renewed);
    EXPECT_FALSE(devices::refusedCloudCertificate("CLOUDOTHER01"));
    EXPECT_FALSE(devices::refusedCloudCertificate(""));

    devices::ConnectionInfo place;
    place.IP = refused->host;
    place.port = refused->port;
    place.useHTTPS = true;
    ASSERT_TRUE(devices::trustDeviceCertificate(kCloud, place, refused->sha256Hex));
    EXPECT_FALSE(devices::refusedCloudCertificate(kCloud)) << "trusted: refused no more";
    EXPECT_EQ(fetch(port, "/ok?trusted").status, 200);
    EXPECT_FALSE(CIM::connectionInfoForDeviceID(std::string(kCloud))) << "a cloud device gets no record";

    // The next session reaches it elsewhere: the trust went with its ID.
    urltest::UrlPeer elsewhere(renewed_);
    TLSPinStore::instance().clear();
    ASSERT_TRUE(devices::loadDevicePins());
    devices::pinCloudDeviceRoute(kCloud, "127.0.0.1", elsewhere.port());
    EXPECT_EQ(TLSPinStore::instance().find("127.0.0.1", elsewhere.port()), renewed);
    EXPECT_EQ(fetch(elsewhere.port(), "/ok?elsewhere").status, 200);

    // Its pins lost (the store gone while its note says it was written): every certificate is
    // refused, offered, and trusted again by the user's word alone.
    const auto file = *livestore::SaveLoadManager::pathForFileName(devices::cloudPinFilename());
    ASSERT_TRUE(std::filesystem::remove(file));
    TLSPinStore::instance().clear();
    std::size_t lost = 0;
    ASSERT_TRUE(devices::loadDevicePins(&lost));
    ASSERT_EQ(lost, 1u);
    devices::pinCloudDeviceRoute(kCloud, "127.0.0.1", elsewhere.port());
    EXPECT_EQ(fetch(elsewhere.port(), "/ok?lost").error, URLErrorKind::certificateChanged);
    const auto offered = devices::refusedCloudCertificate(kCloud);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->port, elsewhere.port());
    EXPECT_EQ(offered->sha256Hex, renewed);
    place.port = offered->port;
    ASSERT_TRUE(devices::trustDeviceCertificate(kCloud, place, offered->sha256Hex));
    EXPECT_EQ(fetch(elsewhere.port(), "/ok?trusted-again").status, 200);
}

}  // namespace certificatetrust
