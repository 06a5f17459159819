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
#include <map>
#include <filesystem>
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

// The pin a device's record keeps in a connection file (the registry unless told): nothing when
// there is no such record, else the record's pin state as stored.
std::optional<std::optional<std::string>> keptPinOf(const std::string& deviceID, bool favorite = false) {
    Dictionary content;
    const std::string file = favorite ? CIM::favoriteFilename() : CIM::filename();
    if (SaveLoadManager::loadPlistTo(content, file, true) != StoreStatus::Ok)
        return std::nullopt;
    const Value* entry = content.find(std::string_view(deviceID));
    const auto record = entry != nullptr ? entry->object<devices::ConnectionInfo>() : nullptr;
    if (!record)
        return std::nullopt;
    return record->certificateSHA256;
}
std::optional<std::optional<std::string>> pinned(const std::string& digest) {
    return std::optional<std::string>(digest);
}

// Writes pins in the form of the older pin store, as an earlier build kept them.
void writeOlderPins(const std::map<std::string, std::pair<std::int64_t, std::string>>& pins, const std::string& host) {
    Dictionary content;
    for (const auto& [id, pin] : pins) {
        Dictionary d;
        d.set(std::string("Host"), Value(host));
        d.set(std::string("Port"), Value(static_cast<long long>(pin.first)));
        d.set(std::string("SHA256"), Value(pin.second));
        content.set(id, Value(platform::Array{Value(std::move(d))}));
    }
    ASSERT_EQ(SaveLoadManager::savePlistFrom(content, devices::devicePinFilename(), true), StoreStatus::Ok);
}

// Stores a record as an earlier build wrote it: without a pin state.
void addOlderRecord(const devices::ConnectionInfo& info, const std::string& deviceID, bool favorite = false) {
    Dictionary content;
    const std::string file = favorite ? CIM::favoriteFilename() : CIM::filename();
    ASSERT_NE(SaveLoadManager::loadPlistTo(content, file, true), StoreStatus::Unreadable);
    auto record = info.copy();
    record->certificateSHA256.reset();
    content.set(deviceID, Value(record));
    ASSERT_EQ(SaveLoadManager::savePlistFrom(content, file, true), StoreStatus::Ok);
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
    EXPECT_EQ(keptPinOf("CAM1"), std::nullopt);
    devices::ConnectionInfo claimed = httpsRecord("127.0.0.1", port);
    claimed.certificateSHA256 = std::string(64, 'a');
    ASSERT_TRUE(CIM::addConnectionInfo(claimed, "CAM1"));
    EXPECT_EQ(keptPinOf("CAM1"), pinned(digest)) << "the pin is the library's, never the caller's";

    // A stored device pinned later (its pin lost from the library) is kept when pinned.
    ASSERT_TRUE(CIM::addConnectionInfo(httpsRecord("LOCALHOST", port), "CAM2"));
    ASSERT_TRUE(CIM::favoriteDeviceID("CAM2"));
    EXPECT_EQ(keptPinOf("CAM2"), pinned("")) << "no certificate trusted yet";
    const std::uint16_t otherPort = port == 65535 ? port - 1 : port + 1;
    ASSERT_TRUE(TLSPinStore::instance().checkOrPin("localhost", port, digest) == TLSPinStore::Verdict::kPinned);
    EXPECT_EQ(keptPinOf("CAM2"), pinned(digest)) << "the host is compared ignoring case";
    EXPECT_EQ(keptPinOf("CAM2", true), pinned(digest)) << "the favourite's copy keeps it too";
    ASSERT_TRUE(TLSPinStore::instance().checkOrPin("localhost", otherPort, digest) == TLSPinStore::Verdict::kPinned);
    EXPECT_EQ(keptPinOf("CAM2"), pinned(digest)) << "a port no record names belongs to no device";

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
    EXPECT_EQ(keptPinOf("CAM1"), std::nullopt);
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
    EXPECT_EQ(keptPinOf("OWNER"), pinned(digest));
    EXPECT_EQ(keptPinOf("SUB"), pinned(digest));
    ASSERT_TRUE(CIM::removeConnectionInfoForDeviceID("SUB"));
    EXPECT_EQ(TLSPinStore::instance().find("10.1.2.3", 443), digest);

    ASSERT_TRUE(CIM::addConnectionInfo(httpsRecord("10.1.2.3", 8443), "OWNER"));
    EXPECT_EQ(keptPinOf("OWNER"), pinned("")) << "the pin of the old port goes with the change";
    TLSPinStore::instance().clear();
    ASSERT_TRUE(devices::loadDevicePins());
    EXPECT_EQ(TLSPinStore::instance().size(), 0u);
}

// Homes of an earlier build, whose records kept no pin: the older pin store's pins move into the
// records (the favourites' copies too) and out of that store; an entry with damaged items pins
// nothing wrong. When that store was lost (cut, bit-flipped, deleted while the file store's note
// stays) an HTTPS record trusts no certificate at all, and the loss is reported; deleted with its
// note it cannot be told from a home of a build before pins, whose devices are trusted on first use.
TEST_F(DevicePinStoreTest, PinsOfAnEarlierBuildMoveIntoTheRecordsAndTheirLossRefusesEveryCertificate) {
    const std::string digest = digestOf(device_.cert);
    const std::string refuseAll = devices::ConnectionInfo::kRefuseEveryCertificate;
    enum class Loss { none, cut, bitFlipped, deleted, deletedWithNote, neverWritten };
    const struct {
        const char* what;
        Loss loss;
        std::optional<std::string> httpsPin;  // CAM's after the load
        std::size_t lost;
    } cases[] = {
        {"kept", Loss::none, digest, 0},
        {"cut by 48 bytes", Loss::cut, refuseAll, 3},
        {"one bit flipped", Loss::bitFlipped, refuseAll, 3},
        {"deleted, its note kept", Loss::deleted, refuseAll, 3},
        {"deleted with its note", Loss::deletedWithNote, "", 0},
        {"a build before pins", Loss::neverWritten, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platformtest::TempHome home;
        TLSPinStore::instance().clear();
        addOlderRecord(httpsRecord("10.1.2.3", 443), "CAM");
        addOlderRecord(httpsRecord("10.1.2.3", 443), "CAM", true);
        devices::ConnectionInfo plain = httpsRecord("10.1.2.4", 80);
        plain.useHTTPS = false;
        addOlderRecord(plain, "PLAIN");
        addOlderRecord(httpsRecord("10.1.2.5", 443), "UNPINNED");
        if (c.loss != Loss::neverWritten) {
            writeOlderPins({{"CAM", {443, digest}}, {"CLOUD", {443, digest}}}, "10.1.2.3");
        }
        const auto file = *SaveLoadManager::pathForFileName(devices::devicePinFilename());
        const auto note =
            file.parent_path().parent_path() / "StoreChecks" / file.filename().replace_extension(".check");
        if (c.loss == Loss::cut) {
            std::filesystem::resize_file(file, std::filesystem::file_size(file) - 48);
        } else if (c.loss == Loss::bitFlipped) {
            std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
            bytes.seekg(40);
            const char byte = static_cast<char>(bytes.get());
            bytes.seekp(40);
            bytes.put(static_cast<char>(byte ^ 0x10));
        } else if (c.loss == Loss::deleted || c.loss == Loss::deletedWithNote) {
            std::filesystem::remove(file);
            if (c.loss == Loss::deletedWithNote)
                ASSERT_TRUE(std::filesystem::remove(note));
        }

        std::size_t lost = 99;
        ASSERT_TRUE(devices::loadDevicePins(&lost));
        EXPECT_EQ(lost, c.lost);
        EXPECT_EQ(keptPinOf("CAM"), pinned(c.httpsPin.value()));
        EXPECT_EQ(keptPinOf("CAM", true), pinned(c.httpsPin.value()));
        EXPECT_EQ(keptPinOf("PLAIN"), pinned("")) << "nothing speaks TLS there";
        EXPECT_EQ(keptPinOf("UNPINNED"), pinned(c.loss == Loss::none ? "" : c.httpsPin.value()));
        if (c.httpsPin.value().empty())
            EXPECT_FALSE(TLSPinStore::instance().find("10.1.2.3", 443).has_value());
        else
            EXPECT_EQ(TLSPinStore::instance().find("10.1.2.3", 443), c.httpsPin);
        EXPECT_EQ(TLSPinStore::instance().checkOrPin("10.1.2.3", 443, digestOf(other_.cert)),
                  c.httpsPin.value().empty() ? TLSPinStore::Verdict::kPinned : TLSPinStore::Verdict::kChanged);
        if (c.loss == Loss::none) {
            Dictionary rest;
            ASSERT_EQ(SaveLoadManager::loadPlistTo(rest, devices::devicePinFilename(), true), StoreStatus::Ok);
            EXPECT_FALSE(rest.contains("CAM")) << "moved into the records";
            EXPECT_TRUE(rest.contains("CLOUD")) << "what no record took stays";
        }

        // Once the pins are in the records (the one just trusted on first use too), the older
        // store no longer matters.
        const std::string kept = c.httpsPin.value().empty() ? digestOf(other_.cert) : c.httpsPin.value();
        EXPECT_EQ(keptPinOf("CAM"), pinned(kept));
        std::filesystem::remove(file);
        TLSPinStore::instance().clear();
        ASSERT_TRUE(devices::loadDevicePins(&lost));
        EXPECT_EQ(lost, 0u);
        EXPECT_EQ(keptPinOf("CAM"), pinned(kept));
        EXPECT_EQ(TLSPinStore::instance().find("10.1.2.3", 443), kept);
    }
}

// A pin is lost only with its record: a favourite's copy that outlives its registry record keeps
// the pin, and a connection file that cannot be read is not read as one without records.
TEST_F(DevicePinStoreTest, AFavouriteCopyKeepsThePinOfItsDevice) {
    const std::string digest = digestOf(device_.cert);
    ASSERT_TRUE(devices::loadDevicePins());
    ASSERT_TRUE(CIM::addConnectionInfo(httpsRecord("10.1.2.3", 443), "CAM"));
    ASSERT_TRUE(CIM::favoriteDeviceID("CAM"));
    ASSERT_EQ(TLSPinStore::instance().checkOrPin("10.1.2.3", 443, digest), TLSPinStore::Verdict::kPinned);
    std::filesystem::remove(*SaveLoadManager::pathForFileName(CIM::filename()));
    TLSPinStore::instance().clear();
    ASSERT_TRUE(devices::loadDevicePins());
    ASSERT_NE(CIM::connectionInfoForDeviceID(std::string("CAM")), nullptr) << "the favourite's copy is still used";
    EXPECT_EQ(TLSPinStore::instance().find("10.1.2.3", 443), digest);

    // The registry's file damaged where it lies (before the start sets it aside): the favourite's
    // copy stands in for the record, so its pin is loaded too.
    ASSERT_TRUE(CIM::addConnectionInfo(httpsRecord("10.1.2.3", 443), "CAM"));
    EXPECT_EQ(keptPinOf("CAM"), pinned(digest)) << "carried from the favourite's copy at the same place";
    const auto registry = *SaveLoadManager::pathForFileName(CIM::filename());
    std::filesystem::resize_file(registry, std::filesystem::file_size(registry) - 48);
    TLSPinStore::instance().clear();
    EXPECT_FALSE(devices::loadDevicePins());
    ASSERT_NE(CIM::connectionInfoForDeviceID(std::string("CAM")), nullptr);
    EXPECT_EQ(TLSPinStore::instance().find("10.1.2.3", 443), digest);
    std::filesystem::remove(registry);

    const auto favorites = *SaveLoadManager::pathForFileName(CIM::favoriteFilename());
    std::filesystem::resize_file(favorites, std::filesystem::file_size(favorites) - 48);
    TLSPinStore::instance().clear();
    EXPECT_FALSE(devices::loadDevicePins()) << "a damaged connection file is not read as no records";
    EXPECT_EQ(CIM::connectionInfoForDeviceID(std::string("CAM")), nullptr) << "nor are its credentials used";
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

    EXPECT_FALSE(devices::trustDeviceCertificate("OTHER", record, newDigest))
        << "a device without a record (a cloud device) never trusts for a stored device's place";
    ASSERT_TRUE(CIM::favoriteDeviceID("CAM"));
    ASSERT_TRUE(devices::trustDeviceCertificate("CAM", record, newDigest));
    EXPECT_EQ(keptPinOf("CAM"), pinned(newDigest));
    EXPECT_EQ(keptPinOf("CAM", true), pinned(newDigest));
    EXPECT_EQ(TLSPinStore::instance().checkOrPin("127.0.0.1", 443, newDigest), TLSPinStore::Verdict::kMatched);
    EXPECT_EQ(TLSPinStore::instance().checkOrPin("127.0.0.1", 443, oldDigest), TLSPinStore::Verdict::kChanged);
    TLSPinStore::instance().clear();
    ASSERT_TRUE(devices::loadDevicePins());
    EXPECT_EQ(TLSPinStore::instance().find("127.0.0.1", 443), newDigest) << "the trust is kept across a restart";
}

// Cloud devices have no record: their pins are kept by their ID and follow them to whatever
// address their route has; a place another device used before does not refuse one without a
// pin; the loss of their store (cut, bit-flipped, deleted while its note stays) leaves every
// cloud device trusting nothing until the user trusts its certificate.
TEST_F(DevicePinStoreTest, CloudDevicesKeepTheirPinsByTheirIdentity) {
    const std::string first = digestOf(device_.cert);
    const std::string second = digestOf(other_.cert);
    const auto keptCloudPin = [](const std::string& id) -> std::optional<std::string> {
        Dictionary pins;
        if (SaveLoadManager::loadPlistTo(pins, devices::cloudPinFilename(), true) != StoreStatus::Ok)
            return std::nullopt;
        const Value* kept = pins.find(std::string_view(id));
        return kept != nullptr ? kept->asString() : std::nullopt;
    };
    using Verdict = TLSPinStore::Verdict;
    TLSPinStore& library = TLSPinStore::instance();
    ASSERT_TRUE(devices::loadDevicePins());

    devices::pinCloudDeviceRoute("CLOUD1", "192.168.1.20", 443);
    EXPECT_EQ(library.checkOrPin("192.168.1.20", 443, first), Verdict::kPinned) << "trusted on first use";
    EXPECT_EQ(keptCloudPin("CLOUD1"), first);

    // The next session reaches it elsewhere (a tunnel's local port), where another device was.
    library.clear();
    ASSERT_TRUE(devices::loadDevicePins());
    devices::pinCloudDeviceRoute("CLOUD2", "127.0.0.1", 40000);
    EXPECT_EQ(library.checkOrPin("127.0.0.1", 40000, second), Verdict::kPinned);
    devices::pinCloudDeviceRoute("CLOUD1", "127.0.0.1", 40000);
    EXPECT_EQ(library.checkOrPin("127.0.0.1", 40000, second), Verdict::kChanged) << "not CLOUD1's certificate";
    EXPECT_EQ(library.checkOrPin("127.0.0.1", 40000, first), Verdict::kMatched);
    devices::pinCloudDeviceRoute("CLOUD3", "127.0.0.1", 40000);
    EXPECT_EQ(library.checkOrPin("127.0.0.1", 40000, second), Verdict::kPinned) << "CLOUD1's pin is not CLOUD3's";
    EXPECT_EQ(keptCloudPin("CLOUD3"), second);
    EXPECT_EQ(keptCloudPin("CLOUD1"), first) << "a first use elsewhere never replaces a kept pin";

    // Trusting a cloud device's new certificate keeps it by its ID.
    devices::ConnectionInfo route = httpsRecord("127.0.0.1", 40000);
    devices::pinCloudDeviceRoute("CLOUD1", "127.0.0.1", 40000);
    ASSERT_TRUE(devices::trustDeviceCertificate("CLOUD1", route, second));
    EXPECT_EQ(keptCloudPin("CLOUD1"), second);
    EXPECT_EQ(library.checkOrPin("127.0.0.1", 40000, second), Verdict::kMatched);

    enum class Loss { cut, bitFlipped, deleted };
    for (const Loss loss : {Loss::cut, Loss::bitFlipped, Loss::deleted}) {
        SCOPED_TRACE(static_cast<int>(loss));
        ASSERT_EQ(
            SaveLoadManager::savePlistFrom(Dictionary{{"CLOUD1", Value(first)}}, devices::cloudPinFilename(), true),
            StoreStatus::Ok);
        const auto file = *SaveLoadManager::pathForFileName(devices::cloudPinFilename());
        if (loss == Loss::cut) {
            std::filesystem::resize_file(file, std::filesystem::file_size(file) - 48);
        } else if (loss == Loss::bitFlipped) {
            std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
            bytes.seekg(40);
            const char byte = static_cast<char>(bytes.get());
            bytes.seekp(40);
            bytes.put(static_cast<char>(byte ^ 0x10));
        } else {
            std::filesystem::remove(file);
        }
        library.clear();
        std::size_t lost = 0;
        ASSERT_TRUE(devices::loadDevicePins(&lost));
        EXPECT_EQ(lost, loss == Loss::deleted ? 1u : 0u) << "a damaged file is the start's to set aside and tell";
        for (const std::string id : {"CLOUD1", "NEVER-SEEN"}) {
            devices::pinCloudDeviceRoute(id, "192.168.1.20", 443);
            EXPECT_EQ(library.checkOrPin("192.168.1.20", 443, first), Verdict::kChanged) << id;
        }
        if (loss != Loss::deleted)
            std::filesystem::remove(file);
    }
    // Without a pass phrase nothing is kept, so nothing is changed either.
    library.clear();
    appcore::AppState::shared().setEncryptKey("");
    devices::pinCloudDeviceRoute("CLOUD1", "192.168.1.20", 443);
    EXPECT_EQ(library.size(), 0u);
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
    // A damaged record file is the start's to set aside; the pins of what can be read load.
    devices::loadDevicePins();
    urltest::SessionHarness harness;

    if (!first) {
        // As the program: the camera's credentials come from its record; without one there is
        // nothing to send.
        const auto record = CIM::connectionInfoForDeviceID(std::string("CAM1"));
        if (!record)
            return;
        ASSERT_EQ(record->password, std::optional<std::string>(kPassword));
    }
    const platform::URLResponse adding = harness.fetch(sessionRequest(port, "/basic?run=" + std::string(run)));
    const std::optional<std::uint32_t> streaming = libraryRequest(port, "/basic?library-run=" + std::string(run));
    if (first) {
        EXPECT_EQ(adding.status, 200) << adding.errorText;
        ASSERT_TRUE(CIM::addConnectionInfo(httpsRecord("127.0.0.1", port), "CAM1"));
        ASSERT_TRUE(CIM::favoriteDeviceID("CAM1"));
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
    EXPECT_EQ(keptPinOf("CAM1"), pinned(digestOf(device_.cert)));

    urltest::UrlPeer impostor(other_, port);
    ASSERT_EQ(impostor.port(), port);
    runProgram(2, port);
    EXPECT_TRUE(impostor.requests().empty())
        << "a request reached the changed certificate: " << impostor.requests().front();
}

// The same restart with the files that hold the pin damaged or lost in between, each way: cut,
// one bit flipped, deleted with its note kept, deleted with its note. The camera is a favourite,
// so its copy may stand in for the registry's record: whatever record the second run finds, its
// pin comes with it, and without a record there are no credentials to send.
TEST_F(DevicePinStoreTest, NoLossOfARecordFileSendsAnythingToAChangedCertificate) {
    const std::string program = selfPath();
    ASSERT_FALSE(program.empty());
    enum class Loss { cut, bitFlipped, deleted, deletedWithNote };
    const struct {
        const char* what;
        bool registry;
        bool favorites;
        Loss loss;
    } cases[] = {
        {"registry cut", true, false, Loss::cut},
        {"registry bit-flipped", true, false, Loss::bitFlipped},
        {"registry deleted", true, false, Loss::deleted},
        {"registry and its note deleted", true, false, Loss::deletedWithNote},
        {"favourites cut", false, true, Loss::cut},
        {"both bit-flipped", true, true, Loss::bitFlipped},
        {"both deleted with their notes", true, true, Loss::deletedWithNote},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platformtest::TempHome home;
        const auto runProgram = [&](int run, std::uint16_t port) {
            const auto log = dir_->path() / ("loss-run" + std::to_string(run) + ".log");
            const std::string command = "DEVICE_PIN_RUN=" + std::to_string(run) +
                                        " DEVICE_PIN_PORT=" + std::to_string(port) + " '" + program +
                                        "' --gtest_filter=DevicePinRun.OneRun > '" + log.string() + "' 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0) << "run " << run << ":\n" << textOf(log);
        };
        std::uint16_t port = 0;
        {
            urltest::UrlPeer camera(device_);
            port = camera.port();
            runProgram(1, port);
        }
        for (const auto& [damaged, name] :
             {std::pair{c.registry, CIM::filename()}, std::pair{c.favorites, CIM::favoriteFilename()}}) {
            if (!damaged)
                continue;
            const auto file = *SaveLoadManager::pathForFileName(name);
            ASSERT_TRUE(std::filesystem::exists(file));
            if (c.loss == Loss::cut) {
                std::filesystem::resize_file(file, std::filesystem::file_size(file) - 48);
            } else if (c.loss == Loss::bitFlipped) {
                std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
                bytes.seekg(40);
                const char byte = static_cast<char>(bytes.get());
                bytes.seekp(40);
                bytes.put(static_cast<char>(byte ^ 0x10));
            } else {
                std::filesystem::remove(file);
                if (c.loss == Loss::deletedWithNote)
                    ASSERT_TRUE(std::filesystem::remove(file.parent_path().parent_path() / "StoreChecks" /
                                                        file.filename().replace_extension(".check")));
            }
        }
        urltest::UrlPeer impostor(other_, port);
        ASSERT_EQ(impostor.port(), port);
        runProgram(2, port);
        EXPECT_TRUE(impostor.requests().empty())
            << "a request reached the changed certificate: " << impostor.requests().front();
    }
}

}  // namespace
