#include "P2PProtocol.h"

#include "P2PProtocolTestSupport.h"
#include "TLSPinStore.h"
#include "testpeers/OpenSslServer.h"
#include "P2PRegisterServer.h"
#include "testpeers/PeerProcess.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The blocking register-server exchange against testpeers/p2p_register_server.py (TLS through
// Python's ssl, frames through its own p2pframe.py), and against openssl s_server presenting
// another certificate on a pinned port.

namespace {

using namespace std::chrono_literals;
using namespace p2ptest;
using QNTR::TLSPinStore;

// Waits long enough for a loaded machine on the paths that must succeed.
const P2PExchangeTimeouts kPatient{5s, 5s};
// The shortened waits of the stalled-server case.
const P2PExchangeTimeouts kQuick{200ms, 200ms};

// The certificates of the suite: two self-signed ones for 127.0.0.1, and a CA with a server
// certificate it signed for the IP identity 127.0.0.1.
class Certificates {
public:
    // Runs in the body rather than in member initialisers because make() needs dir_, which is
    // declared last and so is constructed after the four certificates. The CA has to exist before
    // signedByCA, whose signing command reads the CA's certificate and key files.
    Certificates() {
        // selfSigned and other share subject and IP identity and differ in their key pairs, so a
        // test that swaps one for the other changes the certificate and not the name it claims.
        selfSigned = make("self", "-x509 -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
        other = make("other", "-x509 -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
        ca = make("ca",
                  "-x509 -days 2 -subj /CN=P2P-Test-CA -addext basicConstraints=critical,CA:TRUE "
                  "-addext keyUsage=critical,keyCertSign,cRLSign");
        signedByCA = {dir_.file("signed.pem"), dir_.file("signed.key")};
        // The identity goes in through an extension file at signing time, since openssl x509 -req
        // does not by default copy extensions out of the request. The file must be written before
        // the command below runs.
        writeText(dir_.file("san.ext"), "subjectAltName=IP:127.0.0.1\n");
        // Two steps joined by &&: the first makes the key and the signing request, the second
        // signs that request with the CA key, and it runs only if the first succeeded.
        run("openssl req -newkey rsa:2048 -nodes -keyout " + signedByCA.key + " -out " + dir_.file("signed.csr") +
            " -subj /CN=127.0.0.1 2>/dev/null && openssl x509 -req -in " + dir_.file("signed.csr") + " -CA " + ca.cert +
            " -CAkey " + ca.key + " -CAcreateserial -days 2 -extfile " + dir_.file("san.ext") + " -out " +
            signedByCA.cert + " 2>/dev/null");
    }

    Certificate selfSigned;
    Certificate other;
    Certificate ca;
    Certificate signedByCA;

private:
    // Returns the paths of the files, not their contents, so the result is of use only while dir_
    // exists. With -x509 in the options, openssl req writes a self-signed certificate instead of a
    // request, and -nodes leaves the key without a passphrase that a server would have to ask for.
    Certificate make(const std::string& name, const std::string& options) {
        Certificate c{dir_.file(name + ".pem"), dir_.file(name + ".key")};
        run("openssl req -newkey rsa:2048 -nodes -keyout " + c.key + " -out " + c.cert + " " + options +
            " 2>/dev/null");
        return c;
    }

    TempDir dir_;
};

// The size of the sealed frame of a plain text of n bytes: whole blocks with 1 to 16 pad bytes,
// two hex digits a byte.
std::size_t sealedLength(std::size_t n) { return 2 * (n / 16 + 1) * 16; }

// The twelve port numbers all differ, so a parser that mixed up two port fields would give a wrong
// number instead of passing by chance. Keep them distinct when editing, and keep the lan block
// first with http port 80, because RepliesTable searches for that text.
const std::string kCameraInfo =
    R"({"response":"Success","p2p version":"0.1","camera id":"0002D1A0B0C0",)"
    R"("fw version":"V1.0.0.12",)"
    R"("lan":{"ip":"192.168.1.20","http port":80,"rtsp port":554,"https port":443},)"
    R"("public":{"ip":"203.0.113.7","http port":8080,"rtsp port":8554,"https port":8443},)"
    R"("p2p":{"server ip":"198.51.100.1","server port":10000,"camera ip":"203.0.113.7","camera port":40001},)"
    R"("relay":{"server ip":"198.51.100.2","camera ip":"10.8.0.5","vpn port":1194,"http port":30080,"rtsp port":30554,"https port":30443}})";

const std::string kTwoServers =
    R"({"response":"Success","p2p version":"0.1","p2p server info":[{"ip":"198.51.100.1","port":10000},{"ip":"198.51.100.2","port":10001}]})";

// The certificates are shared by the whole suite since each one costs an openssl run and a new RSA
// key. They are held through a static pointer, so certs() may be called only between
// SetUpTestSuite and TearDownTestSuite.
class RegisterExchange : public testing::Test {
protected:
    static void SetUpTestSuite() { certificates_ = new Certificates(); }
    static void TearDownTestSuite() {
        delete certificates_;
        certificates_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(setP2PSharedKey(testKey()));
        // Pins are looked up by address and port. If the system handed a later test the same port
        // with another certificate, a leftover pin would make that test's connection fail.
        TLSPinStore::instance().clear();
    }
    void TearDown() override {
        clearP2PSharedKey();
        TLSPinStore::instance().clear();
    }

    static const Certificates& certs() { return *certificates_; }

private:
    static Certificates* certificates_;
};

Certificates* RegisterExchange::certificates_ = nullptr;

TEST_F(RegisterExchange, ServerListOverTLSIsPinnedOnFirstUseAndAskedOnce) {
    RegisterServer server({repliesFile(kCameraInfo, kTwoServers), &certs().selfSigned});
    ProtocolLog log;
    auto list = getP2PServerList("127.0.0.1", server.port(), true, kPatient);
    const std::string logged = log.take();
    ASSERT_NE(list, nullptr) << logged << server.errors();
    // Fatal on purpose, because the next lines index servers[1].
    ASSERT_EQ(list->count, 2);
    // inet_addr gives the address in network byte order, so this also fixes the byte order in
    // which the parsed entry stores it.
    EXPECT_EQ(list->servers[1].ip, inet_addr("198.51.100.2"));
    EXPECT_EQ(list->servers[1].port, 10001);
    // Comparing the whole vector checks the exact request text and, at the same time, that there
    // was one request and no second.
    EXPECT_EQ(server.requests(), std::vector<std::string>{R"({"request":"Get p2pserver list","p2p version":"0.1"})"});
    EXPECT_TRUE(TLSPinStore::instance().find("127.0.0.1", server.port()).has_value());
    EXPECT_NE(logged.find("trusted on first use"), std::string::npos) << logged;
    EXPECT_EQ(log.failures(), std::vector<std::string>{}) << "a first certificate trusted is no failure";
    EXPECT_EQ(logged.find(testKey()), std::string::npos) << "the key reached the log";
}

TEST_F(RegisterExchange, CameraInfoOverTLS) {
    RegisterServer server({repliesFile(kCameraInfo, kTwoServers), &certs().selfSigned});
    ProtocolLog log;
    auto camera = getCameraInfo("127.0.0.1", server.port(), "0002D1A0B0C0", true, kPatient);
    const std::string logged = log.take();
    ASSERT_NE(camera, nullptr) << logged << server.errors();
    EXPECT_STREQ(camera->cameraID, "0002D1A0B0C0");
    EXPECT_STREQ(camera->fwVersion, "V1.0.0.12");
    EXPECT_EQ(camera->relayCameraIP, inet_addr("10.8.0.5"));
    EXPECT_EQ(camera->relayHTTPSPort, 30443);
    EXPECT_EQ(camera->p2pCameraPort, 40001);
    EXPECT_EQ(
        server.requests(),
        std::vector<std::string>{R"({"request":"Get camera info","p2p version":"0.1","camera id":"0002D1A0B0C0"})"});
}

TEST_F(RegisterExchange, PlainTCPWithoutTLS) {
    // Leaving out the certificate keeps its pointer null, which makes the server start without
    // --cert and --key. The client's flag must agree, hence the false in the call below.
    RegisterServer server({repliesFile(kCameraInfo, kTwoServers)});
    ProtocolLog log;
    auto list = getP2PServerList("127.0.0.1", server.port(), false, kPatient);
    const std::string logged = log.take();
    ASSERT_NE(list, nullptr) << logged << server.errors();
    EXPECT_EQ(list->count, 2);
}

// One row of RepliesTable. mode and bytes go to the server unchanged, and what bytes counts
// depends on the mode. Each entry of logLines is a substring that has to appear somewhere in the
// log; their order is not checked.
struct ReplyCase {
    const char* name;
    std::string cameraInfo;  // the reply text to "Get camera info"
    std::string mode;
    // Wider than 32 bits signed, because one row announces 0xFFFFFFF0, that is 4294967280, which
    // an int could not hold.
    long long bytes;
    bool succeeds;
    std::vector<const char*> logLines;
};

TEST_F(RegisterExchange, RepliesTable) {
    const std::string noRelay =
        R"({"response":"Success","p2p version":"0.1","camera id":"0002D1A0B0C0","fw version":"1",)"
        R"("lan":{"ip":"1.2.3.4","http port":1,"rtsp port":2,"https port":3},)"
        R"("public":{"ip":"1.2.3.4","http port":1,"rtsp port":2,"https port":3},)"
        R"("p2p":{"server ip":"1.2.3.4","server port":1,"camera ip":"1.2.3.4","camera port":2}})";
    std::string portAsString = kCameraInfo;
    // The 14 is the length of the text searched for: 11 characters for the quoted key, one colon
    // and two digits. find stops at the first match, the lan port; the public port 8080 starts
    // with the same characters but comes later.
    portAsString.replace(portAsString.find(R"("http port":80)"), 14, R"("http port":"80")");
    // The cipher text length of the good reply, from which the rows derive their cut points. A
    // 100-byte reply, for example, would seal to 2 * 7 * 16 = 224 digits; the half-frame row would
    // then close after 4 + 112 = 116 bytes, and the row that announces too much would claim 288.
    const long long sealed = static_cast<long long>(sealedLength(kCameraInfo.size()));
    const ReplyCase cases[] = {
        {"whole frame then a close", kCameraInfo, "normal", 0, true, {}},
        {"invalid device id",
         R"({"response":"Invalid device id"})",
         "normal",
         0,
         false,
         {"[getCameraInfo] get camera info fail"}},
        {"no relay",
         noRelay,
         "normal",
         0,
         false,
         {"[parseGetCameraInfoResponseJSON] Invalid response", "[getCameraInfo] parse fail"}},
        {"http port as a string",
         portAsString,
         "normal",
         0,
         false,
         {"[parseGetCameraInfoResponseJSON] Invalid response", "[getCameraInfo] parse fail"}},
        {"success in lower case",
         R"({"response":"success"})",
         "normal",
         0,
         false,
         {"Invalid response field", "[getCameraInfo] parse fail"}},
        {"not JSON", "camera is fine", "normal", 0, false, {"[getCameraInfo] parse fail"}},
        {"close after 3 bytes", kCameraInfo, "close-after", 3, false, {"[sendAndReceive] invalid response"}},
        {"close after half the frame",
         kCameraInfo,
         "close-after",
         4 + sealed / 2,
         false,
         {"[sendAndReceive] invalid response: reply cut short"}},
        {"announces more than it sends",
         kCameraInfo,
         "length",
         sealed + 64,
         false,
         {"[sendAndReceive] invalid response: reply cut short"}},
        {"oversized length word",
         kCameraInfo,
         "length",
         0xFFFFFFF0LL,
         false,
         {"[sendAndReceive] invalid response: length word past the buffer"}},
        {"length word just too long for the buffer",
         kCameraInfo,
         "length",
         4092,
         false,
         {"length word past the buffer"}},
        {"non-hex cipher text", kCameraInfo, "non-hex", 0, false, {"[sendAndReceive] frame cannot be opened"}},
        {"bad padding", kCameraInfo, "bad-padding", 0, false, {"[sendAndReceive] frame cannot be opened"}},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row keeps its request list to that row's exchange, which the count
        // at the end of the loop relies on. The pin store is not cleared between rows, but they
        // all present the same certificate, so a reused port would still match its pin.
        RegisterServer server({repliesFile(c.cameraInfo, kTwoServers), &certs().selfSigned, c.mode, c.bytes});
        ProtocolLog log;
        auto camera = getCameraInfo("127.0.0.1", server.port(), "0002D1A0B0C0", true, kPatient);
        const std::string logged = log.take();
        EXPECT_EQ(camera != nullptr, c.succeeds) << logged << server.errors();
        for (const char* line : c.logLines) {
            EXPECT_NE(logged.find(line), std::string::npos) << "missing \"" << line << "\" in:\n" << logged;
        }
        // These two modes cover the five rows where the frame is incomplete or its length word is
        // wrong. Such a reply has to be rejected on its length alone, before decryption, so the
        // cipher's name must not turn up in the log.
        if (c.mode == "close-after" || c.mode == "length") {
            EXPECT_EQ(logged.find("P9Encryptor"), std::string::npos) << "a reply that was not whole was decrypted";
        }
        EXPECT_EQ(server.requests().size(), 1u) << "the exchange was retried";
    }
}

// The server gets the request but stays silent, so the call can end only through its own 200 ms
// waits.
TEST_F(RegisterExchange, StalledServerEndsWithinTheGivenWaitsAndIsNotRetried) {
    RegisterServer server({repliesFile(kCameraInfo, kTwoServers), &certs().selfSigned, "silent"});
    ProtocolLog log;
    auto list = getP2PServerList("127.0.0.1", server.port(), true, kQuick);
    const std::string logged = log.take();
    EXPECT_EQ(list, nullptr);
    EXPECT_NE(logged.find("timeout."), std::string::npos) << logged;
    // Normally the request went out and the reply never came; on a loaded machine the handshake
    // itself may be what timed out. Either way it was asked once.
    const std::size_t requests = server.requests().size();
    EXPECT_LE(requests, 1u) << "the exchange was retried";
    // Once the server has logged the request, the handshake and the sending are known to have
    // worked, so the timeout must have come from the receiving step.
    if (requests == 1) {
        EXPECT_NE(logged.find("[recvFromBIO]"), std::string::npos) << logged;
    }
}

// The waits are the caller's: a reply that comes later than the default wait for a step, and
// within the given one, is taken. (A time measured around the exchange would say little on a
// loaded machine, where the TLS set-up alone can take seconds.)
TEST_F(RegisterExchange, AReplyLaterThanTheDefaultStepWaitIsTakenWithinTheGivenWait) {
    // Read from a default-constructed value rather than written as a number, so the test still
    // lies past the default if that default changes.
    const auto defaultStep = P2PExchangeTimeouts{}.step;
    // In this mode the last option carries the delay. count() is in the unit of the step type,
    // which accepts 200ms and so is finer than whole seconds; a 5 s step held in milliseconds
    // would give 6000.
    RegisterServer server({repliesFile(kCameraInfo, kTwoServers), &certs().selfSigned, "late",
                           static_cast<long long>((defaultStep + 1s).count())});
    ProtocolLog log;
    auto list = getP2PServerList("127.0.0.1", server.port(), true, P2PExchangeTimeouts{60s, 60s});
    ASSERT_NE(list, nullptr) << log.take() << server.errors();
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(RegisterExchange, HostsAndPortsOutsideTheirFormsAreRefusedBeforeConnecting) {
    RegisterServer server({repliesFile(kCameraInfo, kTwoServers), &certs().selfSigned});
    // The real port is used in the host rows so that only the host can be the reason for refusal.
    // The port rows are built from it as well: 65536 + port cut down to 16 bits is port again, so
    // a missing range check would reach this listening server and show up in its requests.
    const int port = server.port();
    struct Case {
        const char* name;
        const char* host;
        int port;
        const char* logLine;
    } cases[] = {
        {"host name", "localhost", port, "host must be a dotted IPv4 address"},
        {"IPv6 address", "::1", port, "host must be a dotted IPv4 address"},
        {"trailing dot", "127.0.0.1.", port, "host must be a dotted IPv4 address"},
        {"empty host", "", port, "host must be a dotted IPv4 address"},
        {"no host", nullptr, port, "host must be a dotted IPv4 address"},
        {"port 0", "127.0.0.1", 0, "out of range"},
        {"port above 65535", "127.0.0.1", 65536 + port, "out of range"},
        {"negative port", "127.0.0.1", -port, "out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProtocolLog log;
        auto list = getP2PServerList(c.host, c.port, true, kPatient);
        const std::string logged = log.take();
        EXPECT_EQ(list, nullptr);
        EXPECT_NE(logged.find(c.logLine), std::string::npos) << logged;
    }
    // One server serves all the rows, so this single check after the loop covers each of them.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RegisterExchange, WithoutAKeyNothingIsSent) {
    RegisterServer server({repliesFile(kCameraInfo, kTwoServers), &certs().selfSigned});
    // Undoes what SetUp did. It has to come after the server is started, though the server takes
    // its key from testKey() and not from the client's setting.
    clearP2PSharedKey();
    ProtocolLog log;
    auto camera = getCameraInfo("127.0.0.1", server.port(), "0002D1A0B0C0", true, kPatient);
    const std::string logged = log.take();
    EXPECT_EQ(camera, nullptr);
    // Compares the whole log rather than searching it, so a further line, such as one from a
    // connection attempt, would fail the test.
    EXPECT_EQ(logged, "[sendAndReceive] no shared key set: encryption is on, so nothing is sealed or sent\n");
    EXPECT_TRUE(server.requests().empty());
    // With a self-signed certificate a completed handshake would have left a pin, as the first
    // test shows, so the missing pin tells that the call stopped before TLS.
    EXPECT_FALSE(TLSPinStore::instance().find("127.0.0.1", server.port()).has_value()) << "a connection was made";
}

TEST_F(RegisterExchange, DeviceIDThatWouldBreakTheRequestIsNotSent) {
    RegisterServer server({repliesFile(kCameraInfo, kTwoServers), &certs().selfSigned});
    // The first id would close the JSON string early and add text of its own to the request; the
    // others hold a space, nothing, or no string at all. The cast is needed because the elements
    // of the list must all deduce to const char*, which a bare nullptr would not.
    for (const char* id : {"0002D1\",\"x", "0002 D1A0B0C0", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(id == nullptr ? "null" : id);
        ProtocolLog log;
        auto camera = getCameraInfo("127.0.0.1", server.port(), id, true, kPatient);
        const std::string logged = log.take();
        EXPECT_EQ(camera, nullptr);
        EXPECT_NE(logged.find("[getCameraInfo] compose fail"), std::string::npos) << logged;
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RegisterExchange, RefusedConnectionFails) {
    const testpeers::RefusingPort closed;
    ProtocolLog log;
    auto list = getP2PServerList("127.0.0.1", closed.port(), true, kPatient);
    const std::string logged = log.take();
    EXPECT_EQ(list, nullptr);
    // The prefix shows that the call failed while connecting and not in a later step.
    EXPECT_NE(logged.find("[createSocket]"), std::string::npos) << logged;
}

TEST_F(RegisterExchange, ChangedCertificateOnAPinnedPortIsRefused) {
    std::uint16_t port = 0;
    {
        // The inner scope ends this server before the next one starts, which frees the port. The
        // pin lives in the process-wide store and outlasts it.
        RegisterServer first({repliesFile(kCameraInfo, kTwoServers), &certs().selfSigned});
        port = first.port();
        ProtocolLog quiet;
        auto list = getP2PServerList("127.0.0.1", port, true, kPatient);
        const std::string logged = quiet.take();
        ASSERT_NE(list, nullptr) << logged << first.errors();
    }
    const std::optional<std::string> pinned = TLSPinStore::instance().find("127.0.0.1", port);
    ASSERT_TRUE(pinned.has_value());
    // Same address, same port and a certificate with the same names, so the pin is the only thing
    // that can tell this server from the first.
    testpeers::OpenSslServer impostor(certs().other.cert, certs().other.key, port);
    ProtocolLog log;
    auto list = getP2PServerList("127.0.0.1", port, true, kPatient);
    const std::string logged = log.take();
    EXPECT_EQ(list, nullptr);
    EXPECT_NE(logged.find("differs from the pinned one"), std::string::npos) << logged;
    EXPECT_FALSE(log.failures().empty()) << "a changed certificate refused is a failure: " << logged;
    // pinned was copied before the second call. Comparing against it shows that a refusal leaves
    // the stored pin alone, so the original server would still be accepted.
    EXPECT_EQ(TLSPinStore::instance().find("127.0.0.1", port), pinned) << "the pin was replaced";
}

// The trust store is the one OpenSSL reads from SSL_CERT_FILE, set for this test only.
class TrustStore {
public:
    explicit TrustStore(const std::string& file) {
        if (const char* old = std::getenv("SSL_CERT_FILE")) {
            // Copied into a string, because the pointer from getenv may no longer be valid after
            // the setenv that follows.
            old_ = old;
        }
        ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    ~TrustStore() {
        // An optional keeps "was not set" apart from "was set", so the destructor can remove the
        // variable again instead of leaving it defined.
        if (old_) {
            ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
        } else {
            ::unsetenv("SSL_CERT_FILE");
        }
    }

private:
    std::optional<std::string> old_;
};

TEST_F(RegisterExchange, CASignedCertificateWithTheIPIdentityIsVerifiedWithoutAPin) {
    // Declared first so that it is destroyed last: the variable stays in place for the whole
    // exchange and is restored after the server object is gone.
    const TrustStore trust(certs().ca.cert);
    RegisterServer server({repliesFile(kCameraInfo, kTwoServers), &certs().signedByCA});
    ProtocolLog log;
    auto list = getP2PServerList("127.0.0.1", server.port(), true, kPatient);
    const std::string logged = log.take();
    ASSERT_NE(list, nullptr) << logged << server.errors();
    // A chain that verifies against the CA needs no pin. An entry here, or the first-use line in
    // the log, would mean that the certificate was accepted by the fallback for unverified ones
    // instead.
    EXPECT_FALSE(TLSPinStore::instance().find("127.0.0.1", server.port()).has_value()) << logged;
    EXPECT_EQ(logged.find("trusted on first use"), std::string::npos) << logged;
}

}  // namespace
