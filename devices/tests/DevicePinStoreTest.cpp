// The devices' certificate pins kept in the user's own store: beside the device's record, saved
// when pinned, loaded before the first connection of a run, forgotten with the device; and the
// restart itself, two runs of this program against a real TLS peer whose certificate changes in
// between, through the URL session and through the streaming library's HTTP client.
#include "DeviceTLSPolicy.h"

#include "AppState.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "HTTPClientObj.h"
#include "SaveLoadManager.h"
#include "TLSPinCheck.h"
#include "TLSPinStore.h"
#include "TempHome.h"
#include "URLTestSupport.h"
#include "Worker.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

using livestore::SaveLoadManager;
using livestore::StoreStatus;
using platform::Dictionary;
using platform::URLErrorKind;
using platform::Value;
using QNTR::TLSPinStore;
using CIM = devices::ConnectionInfoManager;

constexpr const char* kPassPhrase = "Tlsp1nStore5047";
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "secret";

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

devices::ConnectionInfo httpsRecord(const std::string& host, std::uint16_t port) {
    devices::ConnectionInfo info;
    info.IP = host;
    info.port = port;
    info.useHTTPS = true;
    info.username = kUser;
    info.password = kPassword;
    return info;
}

// The pins the store keeps for a device: (host, port, digest) as written.
struct KeptPin {
    std::string host;
    std::int64_t port = 0;
    std::string digest;
    friend bool operator==(const KeptPin&, const KeptPin&) = default;
};
std::vector<KeptPin> keptPinsOf(const std::string& deviceID) {
    Dictionary content;
    if (SaveLoadManager::loadPlistTo(content, devices::devicePinFilename(), true) != StoreStatus::Ok)
        return {};
    std::vector<KeptPin> pins;
    const Value* entry = content.find(std::string_view(deviceID));
    if (entry == nullptr || entry->array() == nullptr)
        return pins;
    for (const Value& item : *entry->array()) {
        const Dictionary* d = item.dictionary();
        if (d == nullptr)
            continue;
        pins.push_back(KeptPin{(*d)["Host"].asString().value_or(""), (*d)["Port"].asInt64().value_or(0),
                               (*d)["SHA256"].asString().value_or("")});
    }
    return pins;
}

// One request with credentials through the streaming library's HTTP client over TLS (the client
// behind the RTSP tunnel, the device probes and the older protocols' streamers): the first
// report's status, or nothing when none came.
std::optional<std::uint32_t> libraryRequest(std::uint16_t port, const std::string& path) {
    QNTR::Worker worker{true, std::chrono::hours(1)};
    std::mutex mutex;
    std::condition_variable reported;
    std::optional<std::uint32_t> status;
    {
        QNTR::HTTPClientObj client(&worker, true);
        if (client.connect("127.0.0.1", kUser, kPassword, port) != 0)
            return std::nullopt;
        const QNTR::Network::HTTP::t_httprequest_option options{
            QNTR::Network::HTTP::kHTTPRequestOptionSize, {1, 0, 1}, 0, 0, 20};
        const auto onReply = [&](std::uint32_t code, const std::uint8_t*, std::uint32_t, std::intptr_t) {
            std::lock_guard lock(mutex);
            if (!status)
                status = code;
            reported.notify_all();
        };
        if (client.asyncRequest(path.c_str(), nullptr, 0, onReply, &options, false) != 0)
            return std::nullopt;
        std::unique_lock lock(mutex);
        reported.wait_for(lock, std::chrono::seconds(60), [&] { return status.has_value(); });
    }
    std::lock_guard lock(mutex);
    return status;
}

platform::URLRequest sessionRequest(std::uint16_t port, const std::string& path) {
    platform::URLRequest request = urltest::get("https://127.0.0.1:" + std::to_string(port) + path);
    request.tls = devices::deviceTLSPolicy();
    request.credentials = platform::URLCredentials{kUser, kPassword};
    return request;
}

class DevicePinStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<urltest::TempDir>();
        device_ = urltest::makeCertificate(dir_->path(), "device");
        other_ = urltest::makeCertificate(dir_->path(), "other");
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override {
        devices::registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        appcore::AppState::shared().setEncryptKey(kPassPhrase);
        TLSPinStore::instance().clear();
    }
    void TearDown() override {
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        TLSPinStore::instance().clear();
    }

    static std::unique_ptr<urltest::TempDir> dir_;
    static urltest::Certificate device_, other_;
    platformtest::TempHome home_;
    urltest::SessionHarness harness_;
};
std::unique_ptr<urltest::TempDir> DevicePinStoreTest::dir_;
urltest::Certificate DevicePinStoreTest::device_, DevicePinStoreTest::other_;

// Adding over HTTPS pins before the record exists; the record's addition keeps the pin, a stored
// device's new pin is kept as it is made, each user has their own, and removing the device
// forgets it in the store and in the library.
TEST_F(DevicePinStoreTest, PinsAreKeptBesideTheRecordPerUserAndForgottenWithTheDevice) {
    urltest::UrlPeer peer(device_);
    const std::uint16_t port = peer.port();
    const std::string digest = digestOf(device_.cert);
    ASSERT_TRUE(devices::loadDevicePins()) << "no pin store yet is no failure";

    // Adding: the peer is reached before the device has a record; nothing is kept yet.
    ASSERT_EQ(harness_.fetch(sessionRequest(port, "/ok?adding")).status, 200);
    EXPECT_TRUE(keptPinsOf("CAM1").empty());
    ASSERT_TRUE(CIM::addConnectionInfo(httpsRecord("127.0.0.1", port), "CAM1"));
    EXPECT_EQ(keptPinsOf("CAM1"), (std::vector<KeptPin>{{"127.0.0.1", port, digest}}));

    // A stored device pinned later (its pin lost from the library) is kept when pinned.
    ASSERT_TRUE(CIM::addConnectionInfo(httpsRecord("LOCALHOST", port), "CAM2"));
    EXPECT_TRUE(keptPinsOf("CAM2").empty());
    const std::uint16_t otherPort = port == 65535 ? port - 1 : port + 1;
    ASSERT_TRUE(TLSPinStore::instance().checkOrPin("localhost", port, digest) == TLSPinStore::Verdict::kPinned);
    EXPECT_EQ(keptPinsOf("CAM2"), (std::vector<KeptPin>{{"localhost", port, digest}}))
        << "the host as the library keeps it (lower case)";
    ASSERT_TRUE(TLSPinStore::instance().checkOrPin("localhost", otherPort, digest) == TLSPinStore::Verdict::kPinned);
    EXPECT_EQ(keptPinsOf("CAM2").size(), 1u) << "a port no record names belongs to no device";

    // Another user has their own pins; coming back loads the first user's again.
    appcore::AppState::shared().setCurrentUser("bob@example.com");
    ASSERT_TRUE(devices::loadDevicePins());
    EXPECT_FALSE(TLSPinStore::instance().find("127.0.0.1", port).has_value());
    EXPECT_EQ(TLSPinStore::instance().find("localhost", otherPort), digest) << "a pin of no device stays";
    appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
    TLSPinStore::instance().clear();
    ASSERT_TRUE(devices::loadDevicePins());
    EXPECT_EQ(TLSPinStore::instance().find("127.0.0.1", port), digest);
    EXPECT_EQ(TLSPinStore::instance().find("localhost", port), digest);

    // Removing a device forgets its pin; the one of another device stays.
    ASSERT_TRUE(CIM::removeConnectionInfoForDeviceID("CAM1"));
    EXPECT_TRUE(keptPinsOf("CAM1").empty());
    EXPECT_FALSE(TLSPinStore::instance().find("127.0.0.1", port).has_value());
    EXPECT_EQ(TLSPinStore::instance().find("localhost", port), digest);
}

// Two devices at one address share the pin of that address and port: removing one keeps it for
// the other (a server's substations share their owner's), and a record moved to another port
// leaves its old pin behind, so that a later run does not apply it to whatever takes that port.
TEST_F(DevicePinStoreTest, SharedAndMovedAddresses) {
    const std::string digest = digestOf(device_.cert);
    ASSERT_TRUE(devices::loadDevicePins());
    ASSERT_TRUE(CIM::addConnectionInfo(httpsRecord("10.1.2.3", 443), "OWNER"));
    ASSERT_TRUE(CIM::addConnectionInfo(httpsRecord("10.1.2.3", 443), "SUB"));
    ASSERT_EQ(TLSPinStore::instance().checkOrPin("10.1.2.3", 443, digest), TLSPinStore::Verdict::kPinned);
    EXPECT_EQ(keptPinsOf("OWNER").size(), 1u);
    EXPECT_EQ(keptPinsOf("SUB").size(), 1u);
    ASSERT_TRUE(CIM::removeConnectionInfoForDeviceID("SUB"));
    EXPECT_EQ(TLSPinStore::instance().find("10.1.2.3", 443), digest);

    ASSERT_TRUE(CIM::addConnectionInfo(httpsRecord("10.1.2.3", 8443), "OWNER"));
    EXPECT_TRUE(keptPinsOf("OWNER").empty()) << "the pin of the old port goes with the change";
    TLSPinStore::instance().clear();
    ASSERT_TRUE(devices::loadDevicePins());
    EXPECT_EQ(TLSPinStore::instance().size(), 0u);
}

// Files the store must read: none at all (an older program's home), an entry with damaged items
// (skipped, the good ones load), and a file that cannot be read (nothing changes).
TEST_F(DevicePinStoreTest, OlderAndDamagedStores) {
    const std::string digest = digestOf(device_.cert);
    ASSERT_TRUE(CIM::addConnectionInfo(httpsRecord("10.1.2.3", 443), "CAM"));
    ASSERT_TRUE(TLSPinStore::instance().pin("10.9.9.9", 443, digest));
    ASSERT_TRUE(devices::loadDevicePins()) << "no pin store: no pins yet";
    EXPECT_EQ(TLSPinStore::instance().size(), 1u) << "a pin of no device stays";

    Dictionary good;
    good.set(std::string("Host"), Value("10.1.2.3"));
    good.set(std::string("Port"), Value(443));
    good.set(std::string("SHA256"), Value(digest));
    Dictionary badPort = good;
    badPort.set(std::string("Port"), Value(70000));
    Dictionary shortDigest = good;
    shortDigest.set(std::string("SHA256"), Value(digest.substr(2)));
    Dictionary content;
    content.set(std::string("CAM"),
                Value(platform::Array{Value("not a pin"), Value(badPort), Value(shortDigest), Value(good)}));
    content.set(std::string("GONE"), Value(platform::Array{Value(good)}));
    ASSERT_EQ(SaveLoadManager::savePlistFrom(content, devices::devicePinFilename(), true), StoreStatus::Ok);
    ASSERT_TRUE(devices::loadDevicePins());
    EXPECT_EQ(TLSPinStore::instance().find("10.1.2.3", 443), digest);

    const auto file = *SaveLoadManager::pathForFileName(devices::devicePinFilename());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "not an encrypted store";
    TLSPinStore::instance().clear();
    EXPECT_FALSE(devices::loadDevicePins());
    EXPECT_EQ(TLSPinStore::instance().size(), 0u);
}

// The user trusts a camera's new certificate: the library accepts it at once, the old one is
// refused from then on, and the trust outlives a restart; a digest of another form, or a record
// without an address, changes nothing.
TEST_F(DevicePinStoreTest, TrustingTheNewCertificateReplacesThePin) {
    const std::string oldDigest = digestOf(device_.cert);
    const std::string newDigest = digestOf(other_.cert);
    ASSERT_TRUE(devices::loadDevicePins());
    const devices::ConnectionInfo record = httpsRecord("127.0.0.1", 443);
    ASSERT_TRUE(CIM::addConnectionInfo(record, "CAM"));
    ASSERT_EQ(TLSPinStore::instance().checkOrPin("127.0.0.1", 443, oldDigest), TLSPinStore::Verdict::kPinned);
    ASSERT_EQ(TLSPinStore::instance().checkOrPin("127.0.0.1", 443, newDigest), TLSPinStore::Verdict::kChanged);

    devices::ConnectionInfo noAddress = record;
    noAddress.IP = "";
    const struct {
        const char* what;
        std::string digest;
        devices::ConnectionInfo record;
    } refused[] = {
        {"upper case",
         [&] {
             std::string upper = newDigest;
             for (char& c : upper)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return upper;
         }(),
         record},
        {"too short", newDigest.substr(1), record},
        {"not hex", std::string(64, 'g'), record},
        {"no address", newDigest, noAddress},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(devices::trustDeviceCertificate("CAM", c.record, c.digest)) << c.what;
        EXPECT_EQ(TLSPinStore::instance().find("127.0.0.1", 443), oldDigest) << c.what;
    }

    ASSERT_TRUE(devices::trustDeviceCertificate("CAM", record, newDigest));
    EXPECT_EQ(TLSPinStore::instance().checkOrPin("127.0.0.1", 443, newDigest), TLSPinStore::Verdict::kMatched);
    EXPECT_EQ(TLSPinStore::instance().checkOrPin("127.0.0.1", 443, oldDigest), TLSPinStore::Verdict::kChanged);
    TLSPinStore::instance().clear();
    ASSERT_TRUE(devices::loadDevicePins());
    EXPECT_EQ(TLSPinStore::instance().find("127.0.0.1", 443), newDigest) << "the trust is kept across a restart";
}

// One run of the program for the restart test, in a process of its own: the pins are loaded as
// the application loads them at start, then the device is asked for something with its
// credentials through both TLS clients. Run 1 adds the device over HTTPS; run 2 finds it stored.
TEST(DevicePinRun, OneRun) {
    const char* run = std::getenv("DEVICE_PIN_RUN");
    const char* portText = std::getenv("DEVICE_PIN_PORT");
    if (run == nullptr || portText == nullptr)
        GTEST_SKIP() << "one run of the program, started by the restart test";
    const auto port = static_cast<std::uint16_t>(std::stoi(portText));
    const bool first = std::string(run) == "1";
    devices::registerDeviceRecordClasses();
    appcore::AppState::shared().setEncryptKey(kPassPhrase);
    ASSERT_TRUE(devices::loadDevicePins());
    urltest::SessionHarness harness;

    const platform::URLResponse adding = harness.fetch(sessionRequest(port, "/basic?run=" + std::string(run)));
    const std::optional<std::uint32_t> streaming = libraryRequest(port, "/basic?library-run=" + std::string(run));
    if (first) {
        EXPECT_EQ(adding.status, 200) << adding.errorText;
        ASSERT_TRUE(CIM::addConnectionInfo(httpsRecord("127.0.0.1", port), "CAM1"));
        EXPECT_EQ(streaming, 200u);
        EXPECT_EQ(devices::certificateRefusals("127.0.0.1", port), 0u);
        return;
    }
    EXPECT_EQ(adding.error, URLErrorKind::certificateChanged) << adding.errorText;
    EXPECT_EQ(adding.status, 0);
    EXPECT_NE(streaming, std::optional<std::uint32_t>(200u));
    EXPECT_GE(devices::certificateRefusals("127.0.0.1", port), 2u) << "each client's refusal is counted";
    ASSERT_NE(CIM::connectionInfoForDeviceID(std::string("CAM1")), nullptr);
}

std::string selfPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

std::string textOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The restart: run 1 pins the peer's certificate and ends; the peer comes back at the same
// address and port with another self-signed certificate; run 2 must send it nothing at all (no
// request, so no credential) and must count the refusal it reports.
TEST_F(DevicePinStoreTest, ChangedCertificateAfterARestartIsRefusedBeforeAnyRequest) {
    const std::string program = selfPath();
    ASSERT_FALSE(program.empty());
    const auto runProgram = [&](int run, std::uint16_t port) {
        const auto log = dir_->path() / ("run" + std::to_string(run) + ".log");
        const std::string command = "DEVICE_PIN_RUN=" + std::to_string(run) +
                                    " DEVICE_PIN_PORT=" + std::to_string(port) + " '" + program +
                                    "' --gtest_filter=DevicePinRun.OneRun > '" + log.string() + "' 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_EQ(status, 0) << "run " << run << " failed:\n" << textOf(log);
        EXPECT_NE(textOf(log).find("[  PASSED  ] 1 test"), std::string::npos) << textOf(log);
    };

    std::uint16_t port = 0;
    {
        urltest::UrlPeer camera(device_);
        port = camera.port();
        runProgram(1, port);
        EXPECT_GE(camera.requests().size(), 4u) << "run 1 reached the camera with both clients";
    }
    EXPECT_EQ(keptPinsOf("CAM1"), (std::vector<KeptPin>{{"127.0.0.1", port, digestOf(device_.cert)}}));

    urltest::UrlPeer impostor(other_, port);
    ASSERT_EQ(impostor.port(), port);
    runProgram(2, port);
    EXPECT_TRUE(impostor.requests().empty())
        << "a request reached the changed certificate: " << impostor.requests().front();
}

}  // namespace
