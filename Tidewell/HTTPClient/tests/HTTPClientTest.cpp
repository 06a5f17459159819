// The HTTP client against the fixture server (testpeers/http_fixture.py): the replies a real
// server will not give on demand - a head cut across writes, a chunked body, no length, 500 with a
// body, 503, 407, silence, a reset or a close inside the body, a reply that is not HTTP, a head or
// a body too large - each ending in exactly one report; and the per-request state.
#include "HTTPClientObj.h"

#include "HTTPClientTestSupport.h"
#include "LogCapture.h"
#include "TidewellLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

namespace {

using namespace httptest;
using QNTR::HTTPClientObj;

class HTTPClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            peer_ = std::make_unique<ScriptPeer>(std::vector<std::string>{"http_fixture.py", "--lifetime", "120"});
        } catch (const std::exception& e) {
            startError_ = e.what();
        }
    }
    static void TearDownTestSuite() { peer_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(peer_) << "the fixture server did not start: " << startError_;
        client = std::make_unique<HTTPClientObj>(&worker, false);
        ASSERT_EQ(client->connect("127.0.0.1", "", "", peer_->port()), 0);
    }
    void TearDown() override { client.reset(); }

    // Starts a GET and returns its one report.
    Report get(const char* path, std::uint32_t timeout = 0) {
        Reports reports;
        const t_httprequest_option o = options(timeout);
        EXPECT_EQ(client->asyncRequest(path, nullptr, 0, reports.callback(), &o, false), 0) << path;
        return reports.only();
    }
    std::size_t requestsFor(const std::string& path) const { return peer_->lines("REQUEST GET " + path + " ").size(); }

    static inline std::unique_ptr<ScriptPeer> peer_;
    static inline std::string startError_;
    QNTR::Worker worker{true};
    std::unique_ptr<HTTPClientObj> client;
};

struct Case {
    const char* path;
    std::uint32_t status;
    std::intptr_t code;
    std::string data;  // with the NUL for a whole body; empty and null for a failure
};

TEST_F(HTTPClientTest, EachReplyEndsInOneReport) {
    // An answer's status is the caller's to judge; a reply that breaks HTTP is a failure.
    const std::vector<std::string> kAnswered;
    const Case cases[] = {
        {"/ok", 200, 1, withNul("fixture ok")},
        {"/split-head", 200, 1, withNul("split reply!")},
        {"/chunked", 200, 1, withNul("chunked body, in three pieces")},
        {"/no-length", 200, 1, withNul("no length here, the end is the close")},
        {"/zero-length", 200, 1, withNul("")},
        {"/error500", 500, 1, withNul("the server failed")},
        {"/unavailable", 503, 214, ""},
        {"/missing", 404, 212, ""},
        {"/reset-mid-body", 999, 216, ""},
        {"/close-mid-body", 999, 216, ""},
        {"/not-http", 999, 209, ""},
        {"/huge-head", 999, 209, ""},
        {"/too-large", 999, 218, ""},
        {"/too-large-chunked", 999, 218, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testsupport::LogCapture log;
        const Report r = get(c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.code, c.code);
        if (r.status != 999u) {
            EXPECT_EQ(log.linesUpTo(QNTR::Log::kError), kAnswered) << "a server's answer is no failure of the client";
        }
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.length, c.data.size());
        EXPECT_EQ(r.nullData, c.data.empty());
        EXPECT_NE(r.thread, std::this_thread::get_id()) << "reports come on the Worker thread";
    }
}

// A 407 is answered like a 401, with the (empty) proxy credentials, once; the second 407 is final.
TEST_F(HTTPClientTest, ProxyChallengeRetriedOnceThenFinal) {
    const std::size_t before = requestsFor("/proxy");
    const Report r = get("/proxy");
    EXPECT_EQ(r.status, 407u);
    EXPECT_EQ(r.code, 211);
    EXPECT_EQ(peer_->waitLines("REQUEST GET /proxy ", before + 2).size(), before + 2);
    const std::vector<std::string> requests = peer_->lines("REQUEST GET /proxy ");
    EXPECT_EQ(requests.size(), before + 2) << "one retry, no more";
}

// A server that never answers: the request's time-out reports (1001, 217) once, even when closing
// the socket fails the pending read; the client's next request - without a time-out - still gets
// its own report.
TEST_F(HTTPClientTest, TimeOutEndsTheRequestAndTheNextOneStillReports) {
    const auto start = std::chrono::steady_clock::now();
    const Report r = get("/never", 1);
    EXPECT_EQ(r.status, 1001u);
    EXPECT_EQ(r.code, 217);
    EXPECT_TRUE(r.nullData);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);

    const Report next = get("/ok");
    EXPECT_EQ(next.status, 200u);
    EXPECT_EQ(next.data, withNul("fixture ok"));
}

// One request at a time; a request ends with its report (404 included), so the next one needs no
// disconnect.
TEST_F(HTTPClientTest, BusyUntilTheReport) {
    Reports first;
    const t_httprequest_option o = options();
    ASSERT_EQ(client->asyncRequest("/split-head", nullptr, 0, first.callback(), &o, false), 0);
    Reports refused;
    EXPECT_EQ(client->asyncRequest("/ok", nullptr, 0, refused.callback(), &o, false), -1);
    EXPECT_EQ(client->connect("127.0.0.1", "", "", peer_->port()), -1) << "no new target while busy";
    EXPECT_EQ(first.only().status, 200u);
    EXPECT_EQ(refused.count(), 0u);

    EXPECT_EQ(get("/missing").status, 404u);
    EXPECT_EQ(get("/ok").status, 200u);
}

// A request cancelled by disconnect never reports, and its socket's completions never reach the
// request that follows on the same client.
TEST_F(HTTPClientTest, CancelledRequestNeverReachesTheNextOne) {
    Reports cancelled;
    const t_httprequest_option o = options();
    const std::size_t before = requestsFor("/never");
    ASSERT_EQ(client->asyncRequest("/never", nullptr, 0, cancelled.callback(), &o, false), 0);
    ASSERT_EQ(peer_->waitLines("REQUEST GET /never ", before + 1).size(), before + 1);
    EXPECT_EQ(client->disconnect(), 0);
    const Report next = get("/chunked");
    EXPECT_EQ(next.status, 200u);
    EXPECT_EQ(next.data, withNul("chunked body, in three pieces"));
    EXPECT_EQ(cancelled.count(), 0u);
}

// A callback may start the next request; that one reports too.
TEST_F(HTTPClientTest, NextRequestFromInsideTheCallback) {
    Reports second;
    std::atomic<int> started{1};
    Reports first;
    const t_httprequest_option o = options();
    auto chain = [&](std::uint32_t status, const std::uint8_t* data, std::uint32_t length, std::intptr_t code) {
        first.add(status, data, length, code);
        started = client->asyncRequest("/chunked", nullptr, 0, second.callback(), &o, false);
    };
    ASSERT_EQ(client->asyncRequest("/ok", nullptr, 0, chain, &o, false), 0);
    EXPECT_EQ(first.only().status, 200u);
    EXPECT_EQ(started.load(), 0);
    EXPECT_EQ(second.only().data, withNul("chunked body, in three pieces"));
}

// A POST carries its body and its length.
TEST_F(HTTPClientTest, PostCarriesTheBody) {
    Reports reports;
    const t_httprequest_option o = options();
    const std::string body = "a=1&b=two";
    ASSERT_EQ(client->asyncRequest("/ok", reinterpret_cast<const std::uint8_t*>(body.data()),
                                   static_cast<std::uint32_t>(body.size()), reports.callback(), &o, true),
              0);
    EXPECT_EQ(reports.only().status, 200u);
    const auto lines = peer_->waitLines("REQUEST POST /ok ", 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("body=a=1&b=two"), std::string::npos) << lines.back();
}

// The argument checks that refuse a request at once.
TEST_F(HTTPClientTest, RefusedRequests) {
    Reports reports;
    t_httprequest_option wrongSize = options();
    wrongSize.size = 12;
    const t_httprequest_option o = options();
    EXPECT_EQ(client->asyncRequest("/ok", nullptr, 0, reports.callback(), nullptr, false), -1);
    EXPECT_EQ(client->asyncRequest("/ok", nullptr, 0, reports.callback(), &wrongSize, false), -1);
    EXPECT_EQ(client->asyncRequest("/ok\r\nX: y", nullptr, 0, reports.callback(), &o, false), -1);
    EXPECT_EQ(client->asyncRequest(nullptr, nullptr, 0, reports.callback(), &o, false), -1);
    EXPECT_EQ(client->connect("127.0.0.1", "", "", 70000), -1);
    EXPECT_EQ(client->receiveBufferSize(), 524288u);
    EXPECT_EQ(get("/ok").status, 200u) << "a refused request leaves the client idle";

    HTTPClientObj none(nullptr, false);
    EXPECT_EQ(none.receiveBufferSize(), 0u);
    EXPECT_EQ(none.asyncRequest("/ok", nullptr, 0, reports.callback(), &o, false), -1);
    EXPECT_EQ(none.tunnelResult(), 1);
    EXPECT_EQ(reports.count(), 0u);
}

// Connection failures: nothing listens, or the name does not resolve.
TEST_F(HTTPClientTest, ConnectAndResolveFailures) {
    // They reach the caller as codes; its owner says whether they are failures (a probe of a
    // route that is not there is none), so the client logs them below the failures.
    testsupport::LogCapture log;
    const testpeers::RefusingPort closed;
    ASSERT_EQ(client->connect("127.0.0.1", "", "", closed.port()), 0);
    Report r = get("/ok");
    EXPECT_EQ(r.status, 999u);
    EXPECT_EQ(r.code, 201);

    ASSERT_EQ(client->connect("no-such-host.invalid", "", "", 80), 0);
    r = get("/ok");
    EXPECT_EQ(r.status, 999u);
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(log.linesUpTo(QNTR::Log::kError), std::vector<std::string>{});
}

// "localhost" has only an IPv4 address here: a name without a dot is resolved in both families.
TEST_F(HTTPClientTest, NameWithoutADotReachesAnIPv4Server) {
    ASSERT_EQ(client->connect("localhost", "", "", peer_->port()), 0);
    const Report r = get("/ok");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.data, withNul("fixture ok"));
}

// An IPv6 literal reaches a server on ::1.
TEST(HTTPClientIPv6Test, IPv6Literal) {
    ScriptPeer peer({"http_fixture.py", "--address", "::1", "--lifetime", "60"});
    QNTR::Worker worker(true);
    HTTPClientObj client(&worker, false);
    ASSERT_EQ(client.connect("::1", "", "", peer.port()), 0);
    Reports reports;
    const t_httprequest_option o = options();
    ASSERT_EQ(client.asyncRequest("/ok", nullptr, 0, reports.callback(), &o, false), 0);
    const Report r = reports.only();
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.data, withNul("fixture ok"));
}

// Stream mode: the first piece holds the head and the first body bytes, the pieces in order give
// the body, and the end of the body is reported as (1000, 216).
TEST_F(HTTPClientTest, StreamModeDeliversPiecesInOrder) {
    Reports reports;
    const t_httprequest_option o = options(0, true);
    ASSERT_EQ(client->asyncRequestStream("/big", nullptr, 0, &reports, &Reports::stream, &o, false), 0);
    ASSERT_TRUE(reports.waitStatus(1000));
    const std::vector<Report> all = reports.all();
    ASSERT_GE(all.size(), 2u);
    const std::string& first = all.front().data;
    ASSERT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    const std::size_t headEnd = first.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    std::string body = first.substr(headEnd + 4);
    for (std::size_t i = 1; i + 1 < all.size(); ++i) {
        EXPECT_EQ(all[i].status, 200u);
        EXPECT_EQ(all[i].code, 1);
        EXPECT_LE(all[i].length, 524288u);
        body += all[i].data;
    }
    EXPECT_EQ(all.back().status, 1000u);
    EXPECT_EQ(all.back().code, 216);
    ASSERT_EQ(body.size(), 4u * 1024 * 1024);
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (static_cast<std::uint8_t>(body[i]) != (i * 7) % 251) {
            FAIL() << "byte " << i << " out of order";
        }
    }
}

// Stream mode decodes a chunked body too (a multipart parser must never see chunk sizes).
TEST_F(HTTPClientTest, StreamModeDecodesChunks) {
    Reports reports;
    const t_httprequest_option o = options(0, true);
    ASSERT_EQ(client->asyncRequestStream("/chunked", nullptr, 0, &reports, &Reports::stream, &o, false), 0);
    ASSERT_TRUE(reports.waitStatus(1000));
    std::string text;
    for (const Report& r : reports.all()) {
        text += r.data;
    }
    const std::size_t headEnd = text.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    EXPECT_EQ(text.substr(headEnd + 4), "chunked body, in three pieces");
}

// Pausing stops the reading after the read in flight; resuming goes on, and nothing is lost.
TEST_F(HTTPClientTest, PauseAndResumeInStreamMode) {
    struct State {
        Reports reports;
        HTTPClientObj* client = nullptr;
        std::atomic<int> pieces{0};
    } state;
    state.client = client.get();
    const auto onPiece = [](void* user, std::uint32_t status, const std::uint8_t* data, std::uint32_t length,
                            std::intptr_t code) {
        auto* s = static_cast<State*>(user);
        if (++s->pieces == 1) {
            s->client->pauseReceive();  // from inside the callback, on the Worker
        }
        // The report comes last: the test may end, and its state go, as soon as the last one is in.
        s->reports.add(status, data, length, code);
    };
    const t_httprequest_option o = options(0, true);
    ASSERT_EQ(client->asyncRequestStream("/big", nullptr, 0, &state, onPiece, &o, false), 0);
    ASSERT_TRUE(state.reports.wait(1));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(state.reports.count(), 1u) << "paused after the first piece";
    EXPECT_EQ(client->resumeReceive(), 0);
    ASSERT_TRUE(state.reports.waitStatus(1000));
    std::size_t total = 0;
    std::size_t head = 0;
    for (const Report& r : state.reports.all()) {
        if (head == 0) {
            head = r.data.find("\r\n\r\n") + 4;
        }
        total += r.data.size();
    }
    EXPECT_EQ(total - head, 4u * 1024 * 1024);
}

// A stream-mode request whose time-out expires before any piece reports 1001 once.
TEST_F(HTTPClientTest, StreamTimeOut) {
    Reports reports;
    const t_httprequest_option o = options(1, true);
    ASSERT_EQ(client->asyncRequestStream("/never", nullptr, 0, &reports, &Reports::stream, &o, false), 0);
    const Report r = reports.only();
    EXPECT_EQ(r.status, 1001u);
    EXPECT_EQ(r.code, 217);
}

// Three threads race to start requests on one client: only one runs at a time (the others are
// refused with -1), and every request that started gets its report.
TEST_F(HTTPClientTest, RequestsFromOtherThreads) {
    constexpr int kRounds = 12;
    std::atomic<int> reported{0};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                Reports reports;
                const t_httprequest_option o = options();
                if (client->asyncRequest("/ok", nullptr, 0, reports.callback(), &o, false) == 0) {
                    ++started;
                    EXPECT_TRUE(reports.wait(1));
                    EXPECT_EQ(reports.at(0).status, 200u);
                    ++reported;
                } else {
                    std::this_thread::sleep_for(2ms);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_GT(started.load(), 0);
    EXPECT_EQ(reported.load(), started.load());
}

std::vector<std::string>& requestLogLines() {
    static std::vector<std::string> lines;
    return lines;
}
std::mutex requestLogMutex;
void captureRequestLog(const char*, int, const char* format, va_list args) {
    char line[2048];
    std::vsnprintf(line, sizeof line, format, args);
    std::lock_guard lock(requestLogMutex);
    requestLogLines().push_back(line);
}

TEST_F(HTTPClientTest, RequestLogLineHidesTheSessionID) {
    requestLogLines().clear();
    TidewellLog_SetHook(&captureRequestLog);
    const Report report = get("/ok?cameraID=0011223344556677&sessionID=s%3AsEcReT.sig&x=1");
    TidewellLog_SetHook(nullptr);
    EXPECT_EQ(report.status, 200u);
    std::lock_guard lock(requestLogMutex);
    bool seen = false;
    for (const std::string& line : requestLogLines()) {
        EXPECT_EQ(line.find("sEcReT"), std::string::npos) << line;
        seen |= line == "TDWL2::HTTPClient: async resuest:/ok?cameraID=0011223344556677&sessionID=***&x=1";
    }
    EXPECT_TRUE(seen);
}

}  // namespace
