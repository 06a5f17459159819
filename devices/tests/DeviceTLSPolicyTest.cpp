#include "DeviceTLSPolicy.h"

#include "TLSPinCheck.h"
#include "TLSPinStore.h"
#include "URLTestSupport.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

// The devices' certificate policy through the URL session against url_peer.py presenting
// self-made certificates: trust on first use through the streaming library's pins, with the
// library's own digest, and a changed certificate refused.

namespace {

using platform::URLErrorKind;
using QNTR::TLSPinStore;

// The digest the streaming library pins for a certificate file.
std::string libraryDigest(const std::string& pemFile) {
    FILE* file = std::fopen(pemFile.c_str(), "r");
    if (file == nullptr)
        return {};
    // The caller owns the returned certificate, so it is freed once the digest is taken; the file
    // can close earlier because parsing has already copied what it needs.
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    const std::string digest = QNTR::certificateSha256(certificate);
    X509_free(certificate);
    return digest;
}

class DeviceTLSPolicyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory comes first because both certificates are made under its path, and the
        // peer last because it is given one of them.
        dir_ = std::make_unique<urltest::TempDir>();
        device_ = urltest::makeCertificate(dir_->path(), "device");
        other_ = urltest::makeCertificate(dir_->path(), "other");
        peer_ = std::make_unique<urltest::UrlPeer>(device_);
    }
    static void TearDownTestSuite() {
        peer_.reset();
        dir_.reset();
        // The store is a singleton that outlives this suite, so pins left here would reach later
        // suites in the same program.
        TLSPinStore::instance().clear();
    }
    // A pin left by an earlier test would turn a first contact into a comparison.
    void SetUp() override { TLSPinStore::instance().clear(); }

    platform::URLResponse fetch(const std::string& path) {
        platform::URLRequest request = urltest::get(peer_->url(path));
        // The policy travels with the request, so a request built without this line would not be
        // checked against the pins by it.
        request.tls = devices::deviceTLSPolicy();
        return harness_.fetch(request);
    }

    static std::unique_ptr<urltest::TempDir> dir_;
    static urltest::Certificate device_, other_;
    static std::unique_ptr<urltest::UrlPeer> peer_;
    urltest::SessionHarness harness_;
};
std::unique_ptr<urltest::TempDir> DeviceTLSPolicyTest::dir_;
urltest::Certificate DeviceTLSPolicyTest::device_, DeviceTLSPolicyTest::other_;
std::unique_ptr<urltest::UrlPeer> DeviceTLSPolicyTest::peer_;

TEST_F(DeviceTLSPolicyTest, FirstCertificateIsPinnedThenAccepted) {
    const std::string digest = libraryDigest(device_.cert);
    // An unreadable certificate file gives an empty digest, which stops here before it is compared
    // with the pin.
    ASSERT_EQ(digest.size(), TLSPinStore::kDigestHexLength);

    const auto first = fetch("/ok?first");
    EXPECT_EQ(first.error, URLErrorKind::none) << first.errorText;
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(TLSPinStore::instance().find("127.0.0.1", peer_->port()), digest)
        << "the session pins the digest the streaming library computes";

    const auto again = fetch("/ok?again");
    EXPECT_EQ(again.status, 200);
    // The second fetch matched the existing pin and added no other entry.
    EXPECT_EQ(TLSPinStore::instance().size(), 1u);
}

// A pin made by the streaming library's socket is the one the session checks, and the other way
// round: a different certificate pinned for the device fails with "certificate changed".
TEST_F(DeviceTLSPolicyTest, ChangedCertificateIsRefused) {
    ASSERT_TRUE(TLSPinStore::instance().pin("127.0.0.1", peer_->port(), libraryDigest(other_.cert)));
    // Only the growth of the count is checked, so refusals from earlier fetches do not matter.
    const std::uint64_t refusalsBefore = devices::certificateRefusals("127.0.0.1", peer_->port());
    const auto refused = fetch("/ok?changed");
    EXPECT_EQ(refused.error, URLErrorKind::certificateChanged);
    EXPECT_GT(devices::certificateRefusals("127.0.0.1", peer_->port()), refusalsBefore)
        << "the refusal is counted for the device's host and port";
    // Refusals are kept per port: the neighbouring port on the same host stays at zero.
    EXPECT_EQ(devices::certificateRefusals("127.0.0.1", peer_->port() + 1), 0u);
    EXPECT_EQ(refused.status, 0);
    EXPECT_STREQ(platform::urlErrorName(refused.error), "certificate changed");
    EXPECT_EQ(TLSPinStore::instance().find("127.0.0.1", peer_->port()), libraryDigest(other_.cert))
        << "the pin stays until the application replaces it";
    for (const auto& line : peer_->requests())
        EXPECT_EQ(line.find("?changed"), std::string::npos) << "no request went over the refused connection";

    // Pinning again for the same host and port replaces the old digest, after which the unchanged
    // peer is accepted.
    ASSERT_TRUE(TLSPinStore::instance().pin("127.0.0.1", peer_->port(), libraryDigest(device_.cert)));
    EXPECT_EQ(fetch("/ok?matched").status, 200);
}

TEST_F(DeviceTLSPolicyTest, DecisionNeedsACertificate) {
    platform::URLTrustQuery query;
    query.host = "127.0.0.1";
    query.port = 443;
    EXPECT_EQ(devices::decideDeviceTrust(query), platform::URLTrustVerdict::refuse);
    // A chain that is present but does not parse as a certificate is refused like an empty one,
    // and neither leaves a pin.
    query.chainDer.push_back(platform::Bytes{0x30, 0x03, 0x01, 0x02, 0x03});
    EXPECT_EQ(devices::decideDeviceTrust(query), platform::URLTrustVerdict::refuse);
    EXPECT_EQ(TLSPinStore::instance().size(), 0u);
}

}  // namespace
