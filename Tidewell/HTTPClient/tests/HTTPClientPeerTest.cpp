// The HTTP client against servers we did not write: Apache with Digest over HTTP and HTTPS, and
// ffmpeg's multipart JPEG server for stream mode; and the NTLM handshake against the NTLM fixture,
// which accepts the type-3 message only on the connection of the type-1.
#include "HTTPClientObj.h"

#include "HTTPClientTestSupport.h"
#include "testpeers/ApachePeer.h"
#include "testpeers/MjpegFfmpegPeer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace httptest;
using QNTR::HTTPClientObj;

// One Apache peer serves the whole suite, and its request log grows from test to test. A failed
// start is stored as text instead of thrown, so each test's SetUp() can stop with the reason
// before its body uses the null peer_.
class HTTPClientApacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            peer_ = std::make_unique<testpeers::ApachePeer>();
        } catch (const std::exception& e) {
            startError_ = e.what();
        }
    }
    static void TearDownTestSuite() { peer_.reset(); }
    void SetUp() override { ASSERT_TRUE(peer_) << "the Apache peer did not start: " << startError_; }

    // One GET with a fresh client; returns its one report.
    static Report get(QNTR::Worker& worker, bool tls, const std::string& password, const char* path) {
        HTTPClientObj client(&worker, tls);
        const std::uint16_t port = tls ? peer_->httpsPort() : peer_->httpPort();
        // EXPECT is used since the ASSERT macros return without a value and cannot stand in a
        // function that returns a Report.
        EXPECT_EQ(client.connect("127.0.0.1", peer_->options().user.c_str(), password.c_str(), port), 0);
        Reports reports;
        const t_httprequest_option o = options(10);
        EXPECT_EQ(client.asyncRequest(path, nullptr, 0, reports.callback(), &o, false), 0);
        return reports.only();
    }
    // The requests the server logged since `before`.
    static std::vector<std::string> since(std::size_t before, std::size_t expected) {
        // With 4 requests logged before and 2 expected, this waits for 6 and returns the fifth
        // onward. Extra requests already in the log are returned too and make the caller's
        // comparison fail. The min() keeps the start iterator inside the vector when the log comes
        // back shorter.
        std::vector<std::string> all = peer_->waitForRequests(before + expected);
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
    }

    static inline std::unique_ptr<testpeers::ApachePeer> peer_;
    static inline std::string startError_;
    QNTR::Worker worker{true};
};

// The device probe's first request: Digest-protected sysinfo, answered after exactly one retry,
// over HTTP and over HTTPS.
TEST_F(HTTPClientApacheTest, DigestSysinfoWithOneRetry) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
        // The log is shared by the suite, so only what is added after this count belongs to this
        // request.
        const std::size_t before = peer_->requests().size();
        const Report r = get(worker, tls, peer_->options().password, "/cgi-bin/sysinfo.cgi");
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.data, withNul(testpeers::ApachePeer::sysinfoText()));
        // The server's log shows the 401 that stayed out of the client's report, which carries
        // only the final 200.
        EXPECT_EQ(since(before, 2),
                  (std::vector<std::string>{"GET /cgi-bin/sysinfo.cgi 401", "GET /cgi-bin/sysinfo.cgi 200"}));
    }
}

TEST_F(HTTPClientApacheTest, DigestGetparamWithQueryOverHttps) {
    const Report r = get(worker, true, peer_->options().password, "/cgi-bin/viewer/getparam.cgi?system_hostname");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.data, withNul(testpeers::ApachePeer::getparamText()));
}

// A second 401 is final: (401, 210), after one retry and no more.
TEST_F(HTTPClientApacheTest, WrongPasswordEndsWithTheSecond401) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
        const std::size_t before = peer_->requests().size();
        const Report r = get(worker, tls, "not it", "/cgi-bin/sysinfo.cgi");
        EXPECT_EQ(r.status, 401u);
        EXPECT_EQ(r.code, 210);
        EXPECT_TRUE(r.nullData);
        EXPECT_EQ(since(before, 2),
                  (std::vector<std::string>{"GET /cgi-bin/sysinfo.cgi 401", "GET /cgi-bin/sysinfo.cgi 401"}));
    }
}

// A missing file reports code 212, apart from the 210 of a refused login, so the two differ by
// code as well as by status. The last two paths return their files to the same user and password.
TEST_F(HTTPClientApacheTest, NotFoundAndBasic) {
    Report r = get(worker, false, peer_->options().password, "/open/missing.txt");
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.code, 212);
    r = get(worker, true, peer_->options().password, "/basic/ok.txt");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.data, withNul("basic ok\n"));
    r = get(worker, false, peer_->options().password, "/both/ok.txt");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.data, withNul("both ok\n"));
}

// One client, several requests, keep-alive server: every request authenticates on its own.
TEST_F(HTTPClientApacheTest, OneClientManyRequests) {
    HTTPClientObj client(&worker, true);
    ASSERT_EQ(client.connect("127.0.0.1", peer_->options().user.c_str(), peer_->options().password.c_str(),
                             peer_->httpsPort()),
              0);
    // connect() was called once, before the loop; the Reports object is new in each pass, so
    // only() sees the report of that request alone.
    for (int i = 0; i < 3; ++i) {
        Reports reports;
        const t_httprequest_option o = options(10);
        ASSERT_EQ(client.asyncRequest("/digest/ok.txt", nullptr, 0, reports.callback(), &o, false), 0);
        const Report r = reports.only();
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.data, withNul("digest ok\n"));
    }
}

// --- NTLM and Negotiate ---

class HTTPClientNTLMTest : public ::testing::TestWithParam<const char*> {
protected:
    // FAIL() returns from SetUp(), and googletest then skips the test body, so client_ is not used
    // unset. AD authentication is switched on here and connect() follows in each test, because the
    // password differs.
    void SetUp() override {
        try {
            peer_ = std::make_unique<ScriptPeer>(std::vector<std::string>{
                "ntlm_server.py", "--user", "alice", "--password", "s3cret pw", "--scheme", GetParam()});
        } catch (const std::exception& e) {
            FAIL() << "the NTLM fixture did not start: " << e.what();
        }
        client_ = std::make_unique<HTTPClientObj>(&worker_, false);
        ASSERT_EQ(client_->setUseADAuth(1), 0);
    }
    // Drops the client while the NTLM fixture and the worker still exist.
    void TearDown() override { client_.reset(); }

    Report get(const char* path) {
        Reports reports;
        const t_httprequest_option o = options(10);
        EXPECT_EQ(client_->asyncRequest(path, nullptr, 0, reports.callback(), &o, false), 0);
        return reports.only();
    }
    // "conn=<n>" of a fixture line.
    static std::string connection(const std::string& line) { return line.substr(line.rfind("conn=")); }

    // Members are destroyed in reverse order, so the worker, declared first, outlives the client
    // that was given a pointer to it.
    QNTR::Worker worker_{true};
    std::unique_ptr<ScriptPeer> peer_;
    std::unique_ptr<HTTPClientObj> client_;
};

// The handshake (type 1, the server's type 2, type 3) runs on one connection, and a later request
// of the same client authenticates again.
TEST_P(HTTPClientNTLMTest, HandshakeOnOneConnectionAndAgainLater) {
    ASSERT_EQ(client_->connect("127.0.0.1", "TESTDOM\\alice", "s3cret pw", peer_->port()), 0);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("request " + std::to_string(round));
        const Report r = get("/protected");
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.data, withNul("ntlm ok user=alice domain=TESTDOM\n"));
        // The fixture's lines add up over the rounds, so round 2 expects two of each kind. The
        // size checks also guard back() below, and an extra handshake in the lines would fail
        // them.
        const auto type1 = peer_->waitLines("REQUEST type1 ", static_cast<std::size_t>(round));
        const auto type3 = peer_->waitLines("REQUEST type3 ", static_cast<std::size_t>(round));
        const auto ok = peer_->waitLines("AUTH OK ", static_cast<std::size_t>(round));
        ASSERT_EQ(type1.size(), static_cast<std::size_t>(round));
        ASSERT_EQ(type3.size(), static_cast<std::size_t>(round));
        ASSERT_EQ(ok.size(), static_cast<std::size_t>(round));
        EXPECT_EQ(connection(type1.back()), connection(type3.back()));
        EXPECT_TRUE(peer_->lines("AUTH FAIL").empty());
    }
}

TEST_P(HTTPClientNTLMTest, WrongPasswordIsFinal401) {
    ASSERT_EQ(client_->connect("127.0.0.1", "TESTDOM\\alice", "wrong", peer_->port()), 0);
    const Report r = get("/protected");
    EXPECT_EQ(r.status, 401u);
    EXPECT_EQ(r.code, 210);
    EXPECT_EQ(peer_->waitLines("AUTH FAIL bad-response", 1).size(), 1u);
}

// Runs each NTLM test twice, the name going through GetParam() to the fixture's --scheme option.
INSTANTIATE_TEST_SUITE_P(Schemes, HTTPClientNTLMTest, ::testing::Values("NTLM", "Negotiate"));

// --- stream mode against ffmpeg ---

// ffmpeg's server-push stream arrives in pieces, in order: decoded from its chunked coding, the
// body equals the same encode written to a pipe, byte for byte.
TEST(HTTPClientStreamTest, FfmpegMultipartStreamInOrder) {
    const testpeers::MjpegFfmpegOptions streamOptions{};
    std::vector<std::uint8_t> reference;
    std::unique_ptr<testpeers::MjpegFfmpegPeer> peer;
    try {
        // Both steps can throw, so they share the try block. The reference is made with the same
        // options as the server, without which the byte comparison would mean nothing.
        reference = testpeers::MjpegFfmpegPeer::referenceBody(streamOptions);
        peer = std::make_unique<testpeers::MjpegFfmpegPeer>(streamOptions);
    } catch (const std::exception& e) {
        FAIL() << "the ffmpeg peer did not start: " << e.what();
    }
    QNTR::Worker worker(true);
    HTTPClientObj client(&worker, false);
    ASSERT_EQ(client.connect("127.0.0.1", "", "", peer->port()), 0);
    Reports reports;
    const t_httprequest_option o = options(0, true);
    ASSERT_EQ(client.asyncRequestStream(testpeers::MjpegFfmpegPeer::path(), nullptr, 0, &reports, &Reports::stream, &o,
                                        false),
              0);
    // Status 1000 marks the closing report. Waiting for it first means that all() below includes
    // the end of the stream.
    ASSERT_TRUE(reports.waitStatus(1000, 30s));
    const std::vector<Report> all = reports.all();
    ASSERT_GE(all.size(), 3u) << "a paced stream comes in several pieces";
    const std::string& first = all.front().data;
    ASSERT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first.substr(0, 100);
    // The first report holds the reply head as text, with any body bytes after it; the 4 skips the
    // CR LF CR LF that ends the head.
    std::string body = first.substr(first.find("\r\n\r\n") + 4);
    // With 5 reports this appends numbers 1 to 3, counted from 0: the first was used above and the
    // last is the closing report, checked below.
    for (std::size_t i = 1; i + 1 < all.size(); ++i) {
        EXPECT_EQ(all[i].status, 200u);
        EXPECT_EQ(all[i].code, 1);
        body += all[i].data;
    }
    EXPECT_EQ(all.back().status, 1000u);
    EXPECT_EQ(all.back().code, 216);
    EXPECT_EQ(body.size(), reference.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole streams; the size
    // check before it gives the numbers.
    EXPECT_TRUE(body == std::string(reference.begin(), reference.end())) << "the body differs from the encode";
}

}  // namespace
