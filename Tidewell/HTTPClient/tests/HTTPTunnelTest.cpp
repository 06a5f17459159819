// The HTTP tunnel: the real RTSP-over-HTTP exchange with GStreamer's RTSP server; the requests of
// both halves, the POST kinds, the reply check, refusals and pausing against the fixture server;
// a Digest-protected GET against Apache.
#include "HTTPClientObj.h"

#include "HTTPClientTestSupport.h"
#include "StallingSockets.h"
#include "testpeers/ApachePeer.h"
#include "testpeers/RtspServer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>

namespace {

using namespace httptest;
using QNTR::HTTPClientObj;
using QNTR::kHTTPTunnelBadArgument;
using namespace QNTR::Network::HTTP;

std::string base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

int send(ITunnelObject* tunnel, const std::string& bytes) {
    return tunnel->send(reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
}

int sendDroppable(ITunnelObject* tunnel, const std::string& bytes) {
    return tunnel->sendDroppable(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 static_cast<std::uint32_t>(bytes.size()));
}

std::size_t count(const std::vector<TunnelEvents::Event>& events, t_tunnelinfo_status_code code) {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(), [&](const TunnelEvents::Event& e) { return e.code == code; }));
}

// The value of a "name: value" line in an escaped head ("\\r\\n" between lines).
std::string headerOf(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(name);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + name.size();
    return line.substr(start, line.find("\\r\\n", start) - start);
}

// --- GStreamer ---

// RTSP over HTTP: both halves open, an OPTIONS goes Base64-encoded on the POST half, the answer
// comes back in plain text on the GET half.
TEST(HTTPTunnelGStreamerTest, OptionsThroughTheTunnel) {
    std::unique_ptr<testpeers::RtspServer> server;
    try {
        server = std::make_unique<testpeers::RtspServer>();
    } catch (const std::exception& e) {
        FAIL() << "the RTSP peer did not start: " << e.what();
    }
    QNTR::Worker worker(true);
    HTTPClientObj client(&worker, false);
    ASSERT_EQ(client.connect("127.0.0.1", "", "", server->port()), 0);
    TestTunnelInfo info("/h264", "application/x-rtsp-tunnelled", 0, false);
    TunnelEvents events;
    ITunnelObject* tunnel = nullptr;
    ASSERT_EQ(client.createTunnelObject(&info, events.callback(&tunnel), &tunnel), 0);
    ASSERT_NE(tunnel, nullptr);
    ASSERT_TRUE(events.waitFor(eTunnelOpened)) << "the POST half opened";
    const std::vector<TunnelEvents::Event> opening = events.all();
    ASSERT_FALSE(opening.empty());
    EXPECT_EQ(opening.front().code, eGetData);
    EXPECT_EQ(opening.front().data.rfind("HTTP/1.", 0), 0u);
    EXPECT_NE(opening.front().data.find(" 200 OK\r\n"), std::string::npos) << opening.front().data;
    EXPECT_EQ(client.tunnelResult(), 1);
    EXPECT_GE(client.tunnelNativeHandle(), 0);

    const std::string options = "OPTIONS " + server->url("/h264") + " RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    ASSERT_EQ(send(tunnel, base64(options)), 0);  // from this thread: posted to the Worker
    ASSERT_TRUE(events.waitUntil([](const std::vector<TunnelEvents::Event>& all) {
        std::string stream;
        for (std::size_t i = 1; i < all.size(); ++i) {
            if (all[i].code == eGetData) {
                stream += all[i].data;
            }
        }
        return stream.find("RTSP/1.0 200 OK\r\n") != std::string::npos && stream.find("\r\n\r\n") != std::string::npos;
    })) << events.stream();
    EXPECT_NE(events.stream().find("CSeq: 1\r\n"), std::string::npos);
    for (const auto& e : events.all()) {
        EXPECT_LE(e.data.size(), 1600u);
    }
    EXPECT_EQ(tunnel->close(), 0);
    EXPECT_EQ(tunnel->close(), 0);
}

// --- the fixture server ---

class HTTPTunnelTest : public ::testing::Test {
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

    void open(const std::string& path, std::int32_t postType, bool replyCheck, std::int32_t stallSeconds = -1) {
        info = std::make_unique<TestTunnelInfo>(path, "application/x-fixture-tunnelled", postType, replyCheck);
        info->stallSeconds = stallSeconds;
        ASSERT_EQ(client->createTunnelObject(info.get(), events.callback(&tunnel), &tunnel), 0);
        ASSERT_NE(tunnel, nullptr);
    }
    // The POSTs the fixture logged, with their connection numbers, since `before`.
    static std::vector<std::string> posts(std::size_t before, std::size_t expected) {
        std::vector<std::string> all = peer_->waitLines("REQUEST POST /tunnel ", before + expected);
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
    }

    static inline std::unique_ptr<ScriptPeer> peer_;
    static inline std::string startError_;
    QNTR::Worker worker{true};
    std::unique_ptr<HTTPClientObj> client;
    std::unique_ptr<TestTunnelInfo> info;
    TunnelEvents events;
    ITunnelObject* tunnel = nullptr;
};

// Post type 0: the GET carries "Accept:", the POST "Content-Type:" (no blank) and a Content-Length
// of 32767, both the same 22-character cookie; the tunnel opens when the POST header is written,
// and every send goes on the POST's body as it is, in order.
TEST_F(HTTPTunnelTest, LongLivedPostRequestsAndData) {
    const std::size_t before = peer_->lines("REQUEST POST /tunnel ").size();
    const std::size_t getsBefore = peer_->lines("REQUEST GET /tunnel ").size();
    open("/tunnel", 0, false);
    ASSERT_TRUE(events.waitFor(eTunnelOpened));
    const std::vector<TunnelEvents::Event> all = events.all();
    EXPECT_EQ(all.front().code, eGetData);
    EXPECT_EQ(all.front().data.rfind("HTTP/1.0 200 OK\r\n", 0), 0u);

    const auto gets = peer_->waitLines("REQUEST GET /tunnel ", getsBefore + 1);
    ASSERT_EQ(gets.size(), getsBefore + 1);
    const std::string get = gets.back();
    const auto postLines = posts(before, 1);
    ASSERT_EQ(postLines.size(), 1u);
    const std::string& post = postLines.front();
    const std::string cookie = headerOf(get, "x-sessioncookie: ");
    EXPECT_TRUE(std::regex_match(cookie, std::regex("[A-Za-z0-9+/]{22}"))) << cookie;
    EXPECT_EQ(headerOf(post, "x-sessioncookie: "), cookie);
    EXPECT_EQ(headerOf(get, "Accept: "), "application/x-fixture-tunnelled");
    EXPECT_EQ(headerOf(post, "Content-Type:"), "application/x-fixture-tunnelled");
    EXPECT_EQ(headerOf(post, "Content-Length: "), "32767");
    EXPECT_EQ(headerOf(get, "User-Agent: "), "asynchttp");
    EXPECT_EQ(headerOf(get, "Cache-Control: "), "no-cache");

    const std::string conn = post.substr(post.find("conn="), post.find(' ', post.find("conn=")) - post.find("conn="));
    for (const char* message : {"first;", "second;", "third"}) {
        ASSERT_EQ(send(tunnel, message), 0);
    }
    const auto received = [&] {
        std::string data;
        for (const std::string& line : peer_->lines("POSTDATA " + conn + " ")) {
            data += line.substr(line.find(' ', std::string("POSTDATA ").size()) + 1);
        }
        return data;
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (received() != "first;second;third" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(received(), "first;second;third");
    ASSERT_TRUE(events.waitUntil([](const auto& e) { return count(e, ePostSent) >= 3; }));
}

// Post type 1: each message as a whole POST on a new connection, in the order sent.
TEST_F(HTTPTunnelTest, OnePostPerMessageInOrder) {
    const std::size_t before = peer_->lines("REQUEST POST /tunnel ").size();
    open("/tunnel", 1, false);
    ASSERT_TRUE(events.waitFor(eTunnelOpened)) << "type 1 opens at once";
    for (const char* message : {"one", "two", "three"}) {
        ASSERT_EQ(send(tunnel, message), 0);
    }
    auto lines = posts(before, 3);
    ASSERT_EQ(lines.size(), 3u);
    // Each POST has a connection of its own, numbered by the peer as it accepts them: the order
    // the client opened them in. The peer logs a POST once its body is in, and a loaded machine
    // may finish reading a later connection first, so the log's own order says nothing.
    const auto connectionOf = [](const std::string& line) { return std::stoi(line.substr(line.find("conn=") + 5)); };
    std::sort(lines.begin(), lines.end(),
              [&](const std::string& a, const std::string& b) { return connectionOf(a) < connectionOf(b); });
    const char* const bodies[] = {"body=one", "body=two", "body=three"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(lines[i].find(bodies[i]), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("Content-Length: " + std::to_string(std::string(bodies[i]).size() - 5)),
                  std::string::npos);
    }
    EXPECT_LT(connectionOf(lines[0]), connectionOf(lines[1]));
    EXPECT_LT(connectionOf(lines[1]), connectionOf(lines[2]));
    EXPECT_TRUE(events.waitUntil([](const auto& e) { return count(e, ePostSent) + count(e, eTunnelOpened) >= 4; }));
    EXPECT_EQ(count(events.all(), ePostFailed), 0u);
}

// Post type 2: each message as a whole POST on one kept-open connection.
TEST_F(HTTPTunnelTest, PostsOnOneConnection) {
    const std::size_t before = peer_->lines("REQUEST POST /tunnel ").size();
    open("/tunnel", 2, false);
    for (const char* message : {"alpha", "beta", "gamma"}) {
        ASSERT_EQ(send(tunnel, message), 0);  // before the POST half is up: they wait, in order
    }
    const auto lines = posts(before, 3);
    ASSERT_EQ(lines.size(), 3u);
    const char* const bodies[] = {"body=alpha", "body=beta", "body=gamma"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(lines[i].find(bodies[i]), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].find("conn=")).substr(0, 8),
                  lines[0].substr(lines[0].find("conn=")).substr(0, 8));
    }
}

// The reply check sees exactly the length-prefixed reply however TCP cut or joined it; the bytes
// after it come on as data.
class HTTPTunnelReplyTest : public HTTPTunnelTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HTTPTunnelReplyTest, ReplyCheckSeesTheWholeReply) {
    open(std::string("/tunnel") + GetParam(), 0, true);
    ASSERT_TRUE(events.waitFor(eTunnelOpened));
    ASSERT_TRUE(events.waitUntil([](const auto& all) {
        std::string after;
        bool opened = false;
        for (const auto& e : all) {
            if (e.code == eTunnelOpened) {
                opened = true;
            } else if (opened && e.code == eGetData) {
                after += e.data;
            }
        }
        return after == std::string("\x00\x05hello", 7);
    }));
    const auto all = events.all();
    EXPECT_EQ(count(all, eTunnelOpened), 1u);
    EXPECT_EQ(count(all, eReplyRejected), 0u);
    const auto opened = std::find_if(all.begin(), all.end(), [](const auto& e) { return e.code == eTunnelOpened; });
    const std::string text = "OPEN WXM/1.0 200 OK\r\nSession: fixture\r\n\r\n";
    EXPECT_EQ(opened->data, std::string(1, '\0') + std::string(1, static_cast<char>(text.size())) + text);
    // The POST half's completion is its own event and may come after the GET half's data.
    EXPECT_TRUE(events.waitUntil([](const auto& seen) { return count(seen, ePostSent) >= 1u; }))
        << "the POST half's success is reported as it is";
}

INSTANTIATE_TEST_SUITE_P(Cuts, HTTPTunnelReplyTest, ::testing::Values("?reply=split", "?reply=merged"));

TEST_F(HTTPTunnelTest, ReplyCheckRejects) {
    open("/tunnel?reply=bad", 0, true);
    ASSERT_TRUE(events.waitFor(eReplyRejected));
    EXPECT_EQ(count(events.all(), eTunnelOpened), 0u);
}

// A GET refused with 404: eGetFailed, and the result says which status.
TEST_F(HTTPTunnelTest, RefusedGet) {
    open("/tunnel-refused", 0, false);
    ASSERT_TRUE(events.waitFor(eGetFailed));
    EXPECT_EQ(client->tunnelResult(), 121);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(count(events.all(), ePostSent), 0u) << "no POST half after a refused GET";
}

// Pausing: at most one more piece arrives; resuming reads on, and nothing is lost or reordered.
TEST_F(HTTPTunnelTest, PauseAndResume) {
    constexpr std::size_t kBytes = 60000;
    std::atomic<int> pieces{0};
    events.onEvent = [&](t_tunnelinfo_status_code code) {
        if (code == eGetData && ++pieces == 3) {
            client->pauseReceive();  // on the Worker, inside the callback
        }
    };
    open("/tunnel?stream=" + std::to_string(kBytes), 0, false);
    ASSERT_TRUE(events.waitUntil([&](const auto&) { return pieces.load() >= 3; }));
    std::this_thread::sleep_for(300ms);
    const int paused = pieces.load();
    EXPECT_LE(paused, 4) << "at most the read in flight after the pause";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pieces.load(), paused);
    EXPECT_EQ(client->resumeReceive(), 0);
    ASSERT_TRUE(events.waitUntil(
        [&](const std::vector<TunnelEvents::Event>& all) {
            std::size_t size = 0;
            for (std::size_t i = 1; i < all.size(); ++i) {
                size += all[i].code == eGetData ? all[i].data.size() : 0;
            }
            return size >= kBytes;
        },
        20s));
    const std::string stream = events.stream();
    ASSERT_EQ(stream.size(), kBytes);
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (static_cast<std::uint8_t>(stream[i]) != (i * 7) % 251) {
            FAIL() << "byte " << i << " lost or out of order";
        }
    }
}

// Sends from several threads at once all arrive, each message whole (type 2 keeps them apart).
TEST_F(HTTPTunnelTest, SendsFromOtherThreads) {
    const std::size_t before = peer_->lines("REQUEST POST /tunnel ").size();
    open("/tunnel", 2, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(send(tunnel, "t" + std::to_string(t) + "m" + std::to_string(i)), 0);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto lines = posts(before, 20);
    ASSERT_EQ(lines.size(), 20u);
    for (int t = 0; t < 4; ++t) {
        std::size_t last = 0;
        for (int i = 0; i < 5; ++i) {
            const std::string body = "body=t" + std::to_string(t) + "m" + std::to_string(i);
            const auto at =
                std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(body); });
            ASSERT_NE(at, lines.end()) << body;
            const std::size_t index = static_cast<std::size_t>(at - lines.begin());
            EXPECT_TRUE(i == 0 || index > last) << "one thread's messages stay in order";
            last = index;
        }
    }
}

// --- the POST half's bound and stall ---

// Droppable bytes are refused only while the waiting bytes would pass the bound: a device that
// reads along takes far more than the bound in rounds, every byte accepted and delivered.
TEST_F(HTTPTunnelTest, TheBoundCountsOnlyUnwrittenBytes) {
    open("/tunnel", 0, false);
    ASSERT_TRUE(events.waitFor(eTunnelOpened));
    const std::string piece(1000, 'x');
    constexpr int kRounds = 4;
    constexpr int kPerRound = 48;  // 48 KB a round, 192 KB in all: three times the bound
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPerRound; ++i) {
            ASSERT_EQ(sendDroppable(tunnel, piece), 0) << "round " << round << " message " << i;
        }
        EXPECT_LE(tunnel->queuedBytes(), kTunnelPostQueueLimit);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (tunnel->queuedBytes() != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_EQ(tunnel->queuedBytes(), 0u) << "round " << round;
    }
    const auto received = [&] {
        std::size_t n = 0;
        for (const std::string& line : peer_->lines("POSTDATA ")) {
            n += static_cast<std::size_t>(std::count(line.begin(), line.end(), 'x'));
        }
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (received() < piece.size() * kRounds * kPerRound && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(received(), piece.size() * kRounds * kPerRound);
    EXPECT_EQ(count(events.all(), ePostFailed), 0u);
}

struct StallCase {
    const char* name;
    std::int32_t postType;
    std::int32_t stallSeconds;  // 0: the protocol follows its writes itself
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class HTTPTunnelStallTest : public HTTPTunnelTest, public ::testing::WithParamInterface<StallCase> {};

// A device that takes none of the POST half's bytes (its writes never complete): droppable bytes
// are refused at the bound while the dialogue's still go; after the stall time-out the tunnel
// reports ePostFailed once, and sends are refused from then on. With the stall end switched off
// the tunnel only keeps to its bound.
TEST_P(HTTPTunnelStallTest, AStalledPostHalfKeepsItsBoundAndEndsOnce) {
    const StallCase& c = GetParam();
    testsupport::StallingSockets sockets;
    open("/tunnel", c.postType, false, c.stallSeconds);
    ASSERT_TRUE(events.waitFor(eTunnelOpened));
    sockets.stallWrites();
    const auto stalledAt = std::chrono::steady_clock::now();

    const std::string piece(1000, 'k');
    int accepted = 0;
    int refused = 0;
    for (int i = 0; i < 200; ++i) {
        const int result = sendDroppable(tunnel, piece);
        ASSERT_TRUE(result == 0 || result == kTunnelSendRefused) << result;
        (result == 0 ? accepted : refused) += 1;
        EXPECT_LE(tunnel->queuedBytes(), kTunnelPostQueueLimit);
    }
    EXPECT_EQ(accepted, static_cast<int>(kTunnelPostQueueLimit / piece.size()));
    EXPECT_EQ(refused, 200 - accepted);
    const std::string request = "a request the dialogue needs";
    EXPECT_EQ(send(tunnel, request), 0) << "past the bound, what the dialogue needs goes";
    EXPECT_EQ(tunnel->queuedBytes(), static_cast<std::size_t>(accepted) * piece.size() + request.size());

    if (c.stallSeconds == 0) {
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(count(events.all(), ePostFailed), 0u);
        EXPECT_EQ(send(tunnel, "still taken"), 0);
        EXPECT_EQ(sendDroppable(tunnel, piece), kTunnelSendRefused);
        return;
    }
    ASSERT_TRUE(events.waitFor(ePostFailed, 10s));
    const auto took = std::chrono::steady_clock::now() - stalledAt;
    EXPECT_GE(took, std::chrono::seconds(c.stallSeconds) - 100ms);
    EXPECT_EQ(send(tunnel, "after the end"), -1);
    EXPECT_EQ(sendDroppable(tunnel, piece), -1);
    std::this_thread::sleep_for(c.stallSeconds * 1s + 300ms);
    EXPECT_EQ(count(events.all(), ePostFailed), 1u) << "one end, however many writes were waiting";
}

INSTANTIATE_TEST_SUITE_P(Kinds, HTTPTunnelStallTest,
                         ::testing::Values(StallCase{"LongLivedPost", 0, 1}, StallCase{"PostPerConnection", 1, 1},
                                           StallCase{"PostsOnOneConnection", 2, 1},
                                           StallCase{"StallEndSwitchedOff", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HTTPTunnelTest, CreationRefusals) {
    TestTunnelInfo good("/tunnel", "application/x-fixture-tunnelled", 0, false);
    TunnelEvents unused;
    ITunnelObject* object = nullptr;
    EXPECT_EQ(client->createTunnelObject(&good, unused.callback(&object), nullptr), kHTTPTunnelBadArgument);
    EXPECT_EQ(client->createTunnelObject(nullptr, unused.callback(&object), &object), kHTTPTunnelBadArgument);

    TestTunnelInfo badType("/tunnel", "application/x-fixture-tunnelled", 7, false);
    EXPECT_EQ(client->createTunnelObject(&badType, unused.callback(&object), &object), -1);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(client->tunnelResult(), 1) << "no tunnel left behind";
    EXPECT_EQ(client->tunnelNativeHandle(), -1);

    open("/tunnel", 0, false);
    ITunnelObject* second = nullptr;
    EXPECT_EQ(client->createTunnelObject(&good, unused.callback(&second), &second), -1) << "one tunnel per client";
    EXPECT_EQ(client->createTunnelObject(&good, unused.callback(&tunnel), &tunnel), kHTTPTunnelBadArgument);
    Reports reports;
    const t_httprequest_option o = options();
    EXPECT_EQ(client->asyncRequest("/ok", nullptr, 0, reports.callback(), &o, false), -1)
        << "the composer belongs to the tunnel";
    ASSERT_TRUE(events.waitFor(eTunnelOpened));
}

// --- Apache: a Digest-protected GET half ---

TEST(HTTPTunnelApacheTest, DigestOnTheGetHalf) {
    std::unique_ptr<testpeers::ApachePeer> peer;
    try {
        peer = std::make_unique<testpeers::ApachePeer>();
    } catch (const std::exception& e) {
        FAIL() << "the Apache peer did not start: " << e.what();
    }
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right ? "right password" : "wrong password");
        QNTR::Worker worker(true);
        HTTPClientObj client(&worker, false);
        ASSERT_EQ(client.connect("127.0.0.1", peer->options().user.c_str(),
                                 right ? peer->options().password.c_str() : "not it", peer->httpPort()),
                  0);
        const std::size_t before = peer->requests().size();
        TestTunnelInfo info("/digest/ok.txt", "application/x-rtsp-tunnelled", 0, false);
        TunnelEvents events;
        ITunnelObject* tunnel = nullptr;
        ASSERT_EQ(client.createTunnelObject(&info, events.callback(&tunnel), &tunnel), 0);
        if (right) {
            ASSERT_TRUE(events.waitFor(eTunnelOpened));
            EXPECT_EQ(client.tunnelResult(), 1);
            const auto all = events.all();
            EXPECT_EQ(all.front().code, eGetData);
            EXPECT_NE(all.front().data.find("200 OK"), std::string::npos);
            const auto logged = peer->waitForRequests(before + 2);
            ASSERT_GE(logged.size(), before + 2);
            EXPECT_EQ(logged[before], "GET /digest/ok.txt 401");
            EXPECT_EQ(logged[before + 1], "GET /digest/ok.txt 200");
        } else {
            ASSERT_TRUE(events.waitFor(eGetFailed));
            EXPECT_EQ(client.tunnelResult(), 120);
            const auto logged = peer->waitForRequests(before + 2);
            ASSERT_GE(logged.size(), before + 2);
            EXPECT_EQ(logged[before + 1], "GET /digest/ok.txt 401");
        }
    }
}

}  // namespace
