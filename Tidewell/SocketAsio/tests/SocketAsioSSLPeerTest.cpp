/*
 * Drives the TLS socket end to end over loopback: pinning and refusal of certificates, requests
 * queued behind the handshake, a large transfer, and the ways a session ends. The fixture makes
 * two certificates once for the suite; each test starts its own server and talks to it mostly
 * through a small blocking client. The pin store is shared by the whole process, so each test
 * first removes the pin for its port, which an earlier test may have used. Completions arrive on
 * the Worker's thread, so the test thread waits on recorders before it looks at results.
 */
#include "SocketAsioSSL.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "SocketAsio.h"
#include "SocketTestSupport.h"
#include "TLSPinStore.h"
#include "TlsTestSupport.h"
#include "Worker.h"
#include "testpeers/OpenSslServer.h"
#include "testpeers/PeerProcess.h"

// The TLS socket against openssl s_server on 127.0.0.1, in its line-reversing mode (-rev): every
// line the client sends comes back reversed, and a line "CLOSE" ends the session with a TLS close
// notification. The servers present self-signed certificates made by the tests.

namespace {

using namespace std::chrono_literals;
using QNTR::ISocket;
using QNTR::TLSPinStore;
using sockettest::Recorder;
using sockettest::waitFor;

// cert and key are file paths handed to the server process; sha256 is the digest in lower-case
// hex, the form in which the pin store returns it.
struct Certificate {
    std::string cert;
    std::string key;
    std::string sha256;
};

// Computes the digest without the library's own certificateSha256, so a mistake there would show
// up as a mismatch. It returns an empty string on failure, which the length check in
// makeCertificate catches.
std::string sha256OfCertificate(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return {};
    }
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (certificate == nullptr) {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), digest, &length);
    X509_free(certificate);
    std::string hex;
    // Room for two digits and the terminating null; the zero padding in the format turns byte 0x0a
    // into "0a".
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// openssl s_server presenting one of the test's certificates.
class OpenSslServer : public testpeers::OpenSslServer {
public:
    // Most tests pass port 0 and read the actual port back with port(). A fixed port is passed
    // where a second server has to take over a known address.
    OpenSslServer(const Certificate& certificate, std::uint16_t port, const std::vector<std::string>& extra = {})
        : testpeers::OpenSslServer(certificate.cert, certificate.key, port, extra) {}
};

// A TLS socket with blocking helpers for the test thread.
class TlsClient {
public:
    explicit TlsClient(QNTR::Worker& worker) {
        // ASSERT macros return from the enclosing function, which a constructor does not allow, so
        // a failure is only recorded here.
        EXPECT_EQ(TDWL2::FactoryCreateSocket(&socket_, TDWL2::kSocketTypeTLS, &worker, true), TDWL2::kFactoryOK);
    }
    ~TlsClient() { TDWL2::FactoryDestroySocket(&socket_); }
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    ISocket& socket() { return *socket_; }

    std::intptr_t connect(const std::string& host, std::uint16_t port) {
        return sockettest::resolveAndConnect(*socket_, host, port);
    }

    Recorder::Entry write(const std::string& text) {
        Recorder written;
        EXPECT_EQ(socket_->asyncWrite(text.data(), text.size(), written.handler(), false), QNTR::kSocketOK);
        EXPECT_TRUE(written.waitCount(1));
        // When no completion arrived in time there is no entry to read, so a substitute with code
        // 1 and no bytes is returned.
        return written.count() > 0 ? written.at(0) : Recorder::Entry{1, 0, {}};
    }

    // Reads until a newline arrived or a read failed.
    std::string readLine() {
        std::string line;
        // Whole chunks are appended, so the result can hold more than one line. A failed read
        // returns what came so far, and the caller's comparison then reports it.
        while (line.find('\n') == std::string::npos) {
            Recorder read;
            char buffer[4096];
            EXPECT_EQ(socket_->asyncReadSome(buffer, sizeof buffer, read.handler(), 0, false), QNTR::kSocketOK);
            if (!read.waitCount(1) || read.at(0).code != QNTR::kSocketOK) {
                break;
            }
            line.append(buffer, read.at(0).bytes);
        }
        return line;
    }

private:
    ISocket* socket_ = nullptr;
};

class SocketAsioSSLPeerTest : public ::testing::Test {
protected:
    // Each certificate costs a run of the openssl tool, so both are made once and the tests only
    // read them.
    static void SetUpTestSuite() {
        directory_ = std::make_unique<testsupport::TempDir>("tlspeer");
        first_ = makeCertificate("first", "camera-one");
        second_ = makeCertificate("second", "camera-two");
    }

    static void TearDownTestSuite() { directory_.reset(); }

    static Certificate makeCertificate(const std::string& name, const std::string& commonName) {
        Certificate c{directory_->file(name + ".crt"), directory_->file(name + ".key"), {}};
        // A self-signed certificate fails the system trust check, which is what brings the pin
        // store into play. The -nodes option leaves the key unencrypted, so the server can start
        // without a passphrase.
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=" + commonName +
                                    " -days 2 -keyout " + c.key + " -out " + c.cert + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        c.sha256 = sha256OfCertificate(c.cert);
        EXPECT_EQ(c.sha256.size(), 64u);
        return c;
    }

    static std::string reversed(std::string line) {
        std::string out(line.rbegin(), line.rend());
        return out;
    }

    static inline std::unique_ptr<testsupport::TempDir> directory_;
    static inline Certificate first_;
    static inline Certificate second_;

    // As a fixture member the worker outlives the clients, which are locals of the test bodies.
    QNTR::Worker worker{true, std::chrono::hours(1)};
};

TEST_F(SocketAsioSSLPeerTest, SelfSignedCertificateIsPinnedOnFirstUseAndAcceptedAgain) {
    OpenSslServer server(first_, 0);
    TLSPinStore::instance().remove("127.0.0.1", server.port());

    TlsClient client(worker);
    ASSERT_EQ(client.connect("127.0.0.1", server.port()), QNTR::kSocketOK);
    const Recorder::Entry written = client.write("hello over tls\n");
    EXPECT_EQ(written.code, QNTR::kSocketOK);
    // Fourteen characters and the newline make 15: the completion counts the caller's bytes, not
    // the larger encrypted records.
    EXPECT_EQ(written.bytes, 15u);
    // The server reverses the text but keeps the newline at the end, so it is added after
    // reversing.
    EXPECT_EQ(client.readLine(), reversed("hello over tls") + "\n");
    EXPECT_EQ(client.socket().lastTLSError(), QNTR::TLSError::kNone);
    EXPECT_EQ(TLSPinStore::instance().find("127.0.0.1", server.port()), first_.sha256);

    // Reconnected: a new handshake, the pinned certificate is accepted.
    EXPECT_EQ(client.socket().close(), QNTR::kSocketOK);
    // close may finish on the worker thread, so the test waits for the handle to go before it
    // connects again.
    ASSERT_TRUE(waitFor([&] { return client.socket().nativeHandle() == -1; }));
    ASSERT_EQ(client.connect("127.0.0.1", server.port()), QNTR::kSocketOK);
    EXPECT_EQ(client.write("again\n").code, QNTR::kSocketOK);
    EXPECT_EQ(client.readLine(), "niaga\n");
    EXPECT_EQ(client.socket().lastTLSError(), QNTR::TLSError::kNone);
}

TEST_F(SocketAsioSSLPeerTest, RequestsIssuedBeforeTheHandshakeEndsWaitForIt) {
    // The recorders and the buffer are declared before the client, so they are destroyed after it
    // and outlive its pending requests.
    Recorder read;
    Recorder first;
    Recorder second;
    std::vector<char> buffer(4096);
    OpenSslServer server(first_, 0);
    TLSPinStore::instance().remove("127.0.0.1", server.port());
    TlsClient client(worker);
    ASSERT_EQ(client.connect("127.0.0.1", server.port()), QNTR::kSocketOK);

    // A read armed before any write, then two writes at once: the first starts the handshake,
    // the second and the read wait for it.
    ASSERT_EQ(client.socket().asyncReadSome(buffer.data(), buffer.size(), read.handler(), 0, false), QNTR::kSocketOK);
    ASSERT_EQ(client.socket().asyncWrite("one\n", 4, first.handler(), false), QNTR::kSocketOK);
    ASSERT_EQ(client.socket().asyncWrite("two\n", 4, second.handler(), false), QNTR::kSocketOK);
    ASSERT_TRUE(first.waitCount(1));
    ASSERT_TRUE(second.waitCount(1));
    EXPECT_EQ(first.at(0).code, QNTR::kSocketOK);
    EXPECT_EQ(second.at(0).code, QNTR::kSocketOK);
    EXPECT_EQ(second.at(0).bytes, 4u);
    ASSERT_TRUE(read.waitCount(1));
    ASSERT_EQ(read.at(0).code, QNTR::kSocketOK);
    std::string echoed(buffer.data(), read.at(0).bytes);
    // The two replies take 8 bytes together, 4 each. They may arrive in one read or two, so a
    // short first read is completed with another.
    if (echoed.size() < 8) {
        echoed += client.readLine();
    }
    EXPECT_EQ(echoed, "eno\nowt\n");
}

TEST_F(SocketAsioSSLPeerTest, ChangedCertificateIsRefused) {
    std::uint16_t port = 0;
    {
        // The block ends the first server and its client, which frees the port for the second
        // server.
        OpenSslServer server(first_, 0);
        port = server.port();
        TLSPinStore::instance().remove("127.0.0.1", port);
        TlsClient client(worker);
        ASSERT_EQ(client.connect("127.0.0.1", port), QNTR::kSocketOK);
        ASSERT_EQ(client.write("first\n").code, QNTR::kSocketOK);
        ASSERT_EQ(client.readLine(), "tsrif\n");
    }
    ASSERT_EQ(TLSPinStore::instance().find("127.0.0.1", port), first_.sha256);

    // The same host and port now present another certificate.
    testsupport::LogCapture log;
    // Capture began after the successful session, so the lines counted below come from the
    // refusals alone.
    OpenSslServer replaced(second_, port);
    TlsClient client(worker);
    // Connecting succeeds even now, because the handshake starts with the first write; the refusal
    // therefore appears in that write's completion.
    ASSERT_EQ(client.connect("127.0.0.1", port), QNTR::kSocketOK);
    const Recorder::Entry written = client.write("secret request\n");
    EXPECT_EQ(written.code, QNTR::kSocketError);
    EXPECT_EQ(written.bytes, 0u);
    EXPECT_EQ(client.socket().lastTLSError(), QNTR::TLSError::kCertificateChanged);
    EXPECT_EQ(TLSPinStore::instance().find("127.0.0.1", port), first_.sha256) << "the pin must not move";
    EXPECT_EQ(client.write("another\n").code, QNTR::kSocketError) << "nothing goes out after a refusal";
    EXPECT_EQ(replaced.output().find("tseuqer terces"), std::string::npos);
    EXPECT_EQ(TLSPinStore::instance().lastRefused("127.0.0.1", port), second_.sha256)
        << "the certificate offered is kept for the user to see";

    // A client that meets the same certificate again is refused as well, and the refusal is said
    // once, with the certificate's digest, not at every attempt.
    TlsClient again(worker);
    ASSERT_EQ(again.connect("127.0.0.1", port), QNTR::kSocketOK);
    EXPECT_EQ(again.write("secret again\n").code, QNTR::kSocketError);
    EXPECT_EQ(again.socket().lastTLSError(), QNTR::TLSError::kCertificateChanged);
    // Three writes fail across two clients, yet one error line is expected. The store still holds
    // this digest as the last one refused, so the second client's check is flagged as repeated.
    const std::vector<std::string> failures = log.linesUpTo(QNTR::Log::kError);
    ASSERT_EQ(failures.size(), 1u) << testing::PrintToString(failures);
    EXPECT_NE(failures.front().find("differs from the pinned one"), std::string::npos) << failures.front();
    EXPECT_NE(failures.front().find(second_.sha256), std::string::npos) << failures.front();
}

TEST_F(SocketAsioSSLPeerTest, ServerNameSelectsTheCertificate) {
    OpenSslServer server(first_, 0, {"-servername", "localhost", "-cert2", second_.cert, "-key2", second_.key});
    // Pins are keyed by the host text as given, so the two spellings of this one server have
    // separate pins, and both must be cleared.
    TLSPinStore::instance().remove("localhost", server.port());
    TLSPinStore::instance().remove("127.0.0.1", server.port());
    struct Case {
        const char* host;
        const Certificate* presented;
    };
    const Case cases[] = {{"localhost", &second_}, {"127.0.0.1", &first_}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        TlsClient client(worker);
        ASSERT_EQ(client.connect(c.host, server.port()), QNTR::kSocketOK);
        ASSERT_EQ(client.write("name\n").code, QNTR::kSocketOK);
        EXPECT_EQ(client.readLine(), "eman\n");
        EXPECT_EQ(TLSPinStore::instance().find(c.host, server.port()), c.presented->sha256);
    }
}

// Reads on the worker thread until `expected` bytes came back, re-arming from the completion.
struct EchoReader {
    // Appends each chunk and arms the next read itself, so one read is outstanding at a time and
    // the buffer can be reused. On a failure it records the code and stops, which ends the test
    // thread's wait early.
    static void onRead(void* context, std::intptr_t code, std::size_t bytes) {
        auto* self = static_cast<EchoReader*>(context);
        if (code != QNTR::kSocketOK) {
            self->failure = code;
            return;
        }
        {
            // Covers only the append; the lock is released before the next read is armed.
            std::lock_guard<std::mutex> lock(self->mutex);
            self->received.append(self->buffer.data(), bytes);
            self->size = self->received.size();
        }
        if (self->size < self->expected) {
            self->socket->asyncReadSomeDirect(self->buffer.data(), self->buffer.size(), self, &onRead, 1, false);
        }
    }

    // socket and expected must be set before the first read is armed, because onRead uses them on
    // the worker thread.
    ISocket* socket = nullptr;
    std::size_t expected = 0;
    std::vector<char> buffer = std::vector<char>(65536);
    std::mutex mutex;
    std::string received;
    // Atomic so that the test thread can poll progress without taking the mutex.
    std::atomic<std::size_t> size{0};
    std::atomic<std::intptr_t> failure{0};
};

TEST_F(SocketAsioSSLPeerTest, LargeWriteArrivesWholeAndCompletesWithItsLength) {
    EchoReader reader;  // outlives the socket
    OpenSslServer server(first_, 0);
    TLSPinStore::instance().remove("127.0.0.1", server.port());
    TlsClient client(worker);
    ASSERT_EQ(client.connect("127.0.0.1", server.port()), QNTR::kSocketOK);

    // 4 MiB of 1024-byte lines of letters; each comes back reversed.
    constexpr std::size_t kLines = 4096;
    // With the newline a line takes 1024 bytes, so 4096 lines make 4194304 bytes.
    constexpr std::size_t kLineLength = 1023;
    std::string payload;
    std::string expected;
    payload.reserve(kLines * (kLineLength + 1));
    const std::string noise = sockettest::patternBytes(kLines * kLineLength);
    for (std::size_t i = 0; i < kLines; ++i) {
        std::string line(kLineLength, 'a');
        for (std::size_t j = 0; j < kLineLength; ++j) {
            // Mapping to lower-case letters keeps newlines and the word CLOSE out of the payload.
            // The unsigned cast avoids a negative remainder: byte 200 gives 200 % 26 = 18, the
            // letter 's'.
            line[j] = static_cast<char>('a' + static_cast<std::uint8_t>(noise[i * kLineLength + j]) % 26);
        }
        payload += line + "\n";
        expected += reversed(line) + "\n";
    }

    reader.socket = &client.socket();
    reader.expected = expected.size();
    Recorder written;
    ASSERT_EQ(client.socket().asyncWrite(payload.data(), payload.size(), written.handler(), false), QNTR::kSocketOK);
    // Reading has to start before the write is waited for. The server sends replies while the
    // payload is still flowing, and unread replies could fill the buffers and stall both
    // directions.
    ASSERT_EQ(client.socket().asyncReadSomeDirect(reader.buffer.data(), reader.buffer.size(), &reader,
                                                  &EchoReader::onRead, 1, false),
              QNTR::kSocketOK);
    ASSERT_TRUE(written.waitCount(1, 60000ms));
    EXPECT_EQ(written.at(0).code, QNTR::kSocketOK);
    EXPECT_EQ(written.at(0).bytes, payload.size());
    // Ends on a full echo or on the first read error, so a broken session does not use up the
    // whole minute.
    ASSERT_TRUE(waitFor([&] { return reader.size.load() >= expected.size() || reader.failure.load() != 0; }, 60000ms));
    EXPECT_EQ(reader.failure.load(), 0);
    std::lock_guard<std::mutex> lock(reader.mutex);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of text.
    EXPECT_TRUE(reader.received == expected) << "the echo differs from what was written";
}

// One way for a session to end: direct picks asyncReadSomeDirect over asyncReadSome, and expected
// is the code the pending read must complete with.
struct EndCase {
    const char* name;
    bool direct;
    bool closeNotify;  // the server ends the session properly, else it is killed
    std::intptr_t expected;
};

TEST_F(SocketAsioSSLPeerTest, EndOfSessionReachesThePendingRead) {
    // The last two rows differ on purpose: after a dropped connection the read handler gets
    // kSocketPeerClosed, while the direct function gets kSocketError.
    const EndCase cases[] = {
        {"close notification, read handler", false, true, QNTR::kSocketPeerClosed},
        {"close notification, direct function", true, true, QNTR::kSocketPeerClosed},
        {"connection dropped, read handler", false, false, QNTR::kSocketPeerClosed},
        {"connection dropped, direct function", true, false, QNTR::kSocketError},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the client so that they outlive it; the CLOSE write is not waited for,
        // and its recorder may still be in use when the case ends.
        Recorder read;
        Recorder written;
        char buffer[256];
        OpenSslServer server(first_, 0);
        TLSPinStore::instance().remove("127.0.0.1", server.port());
        TlsClient client(worker);
        ASSERT_EQ(client.connect("127.0.0.1", server.port()), QNTR::kSocketOK);
        // A full round trip puts the handshake behind, so the ending meets an established session
        // with nothing left to read.
        ASSERT_EQ(client.write("ping\n").code, QNTR::kSocketOK);
        ASSERT_EQ(client.readLine(), "gnip\n");

        if (c.direct) {
            ASSERT_EQ(client.socket().asyncReadSomeDirect(buffer, sizeof buffer, &read, &Recorder::direct, 1, false),
                      QNTR::kSocketOK);
        } else {
            ASSERT_EQ(client.socket().asyncReadSome(buffer, sizeof buffer, read.handler(), 0, false), QNTR::kSocketOK);
        }
        if (c.closeNotify) {
            ASSERT_EQ(client.socket().asyncWrite("CLOSE\n", 6, written.handler(), false), QNTR::kSocketOK);
        } else {
            server.stop();
        }
        ASSERT_TRUE(read.waitCount(1));
        EXPECT_EQ(read.at(0).code, c.expected);
        EXPECT_EQ(read.at(0).bytes, 0u);
    }
}

TEST_F(SocketAsioSSLPeerTest, DestroyingWithATlsReadPendingIsClean) {
    OpenSslServer server(first_, 0);
    // Cleared once only: the first round pins the certificate, and the later rounds are accepted
    // by matching it.
    TLSPinStore::instance().remove("127.0.0.1", server.port());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto client = std::make_unique<TlsClient>(worker);
        ASSERT_EQ(client->connect("127.0.0.1", server.port()), QNTR::kSocketOK);
        ASSERT_EQ(client->write("x\n").code, QNTR::kSocketOK);
        Recorder read;
        auto buffer = std::make_unique<char[]>(4096);
        ASSERT_EQ(client->socket().asyncReadSome(buffer.get(), 4096, read.handler(), 0, false), QNTR::kSocketOK);
        client.reset();  // the reply ("x") may be on its way
        // The reply may win the race against the destruction, so the count can be 0 or 1 here.
        // What matters is that it does not change afterwards.
        const std::size_t atReturn = read.count();
        // Freed right after the client, because the destroyed socket must no longer write into it.
        buffer.reset();
        // Gives a late completion time to arrive and change the count.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(read.count(), atReturn);
    }
}

}  // namespace
