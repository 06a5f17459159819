#include "platform/URLSession.h"

#include "URLTestSupport.h"
#include "testpeers/ApachePeer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

// The URL session against real peers on 127.0.0.1: apache2 (Digest and Basic over HTTP and
// HTTPS) and url_peer.py (resets, redirects, cookies, slow and large answers, TLS with the
// test's own certificates).

namespace {

using namespace std::chrono_literals;
using platform::URLErrorKind;
using platform::URLRequest;
using platform::URLResponse;
using urltest::get;
using urltest::SessionHarness;
using urltest::UrlPeer;

std::string text(const URLResponse& response) { return response.bodyText(); }

// apache's log lines for targets holding tag.
std::vector<std::string> logged(const testpeers::ApachePeer& peer, const std::string& tag, std::size_t expect) {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
        lines.clear();
        for (const auto& line : peer.requests())
            if (line.find(tag) != std::string::npos)
                lines.push_back(line);
        if (lines.size() >= expect)
            break;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return lines;
}

class URLSessionApacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { apache_ = std::make_unique<testpeers::ApachePeer>(); }
    static void TearDownTestSuite() { apache_.reset(); }

    static std::string url(bool https, const std::string& path) {
        return std::string(https ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(https ? apache_->httpsPort() : apache_->httpPort()) + path;
    }
    static URLRequest request(bool https, const std::string& path, const std::string& password) {
        URLRequest r = get(url(https, path));
        r.credentials = platform::URLCredentials{apache_->options().user, password};
        if (https)
            r.tls.extraCAFile = apache_->certificatePath();
        return r;
    }
    std::string tag(const std::string& what) { return "t=" + what + std::to_string(++counter_); }

    static std::unique_ptr<testpeers::ApachePeer> apache_;
    SessionHarness harness_;
    int counter_ = 0;
};
std::unique_ptr<testpeers::ApachePeer> URLSessionApacheTest::apache_;

// A Digest challenge is answered once with the request's own credentials: the first request goes
// out without credentials (apache answers 401), the answer gets the file.
TEST_F(URLSessionApacheTest, DigestIsAnsweredOnceOverHttpAndHttps) {
    struct Case {
        const char* name;
        bool https;
        const char* path;
        const char* body;
    };
    const Case cases[] = {
        {"http digest", false, "/digest/ok.txt", "digest ok\n"},
        {"https digest", true, "/digest/ok.txt", "digest ok\n"},
        {"digest offered with basic", false, "/both/ok.txt", "both ok\n"},
        {"cgi behind digest", true, "/cgi-bin/sysinfo.cgi", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string t = tag("digest");
        const URLResponse response =
            harness_.fetch(request(c.https, std::string(c.path) + "?" + t, apache_->options().password));
        EXPECT_EQ(response.error, URLErrorKind::none) << response.errorText;
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(text(response), c.body ? std::string(c.body) : testpeers::ApachePeer::sysinfoText());
        const auto lines = logged(*apache_, t, 2);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find(" 401"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find(" 200"), std::string::npos) << lines[1];
    }
}

// A wrong password is tried once: two requests reach apache, and the caller gets the 401.
TEST_F(URLSessionApacheTest, WrongPasswordGivesOne401) {
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        const std::string t = tag("wrong");
        const URLResponse response = harness_.fetch(request(https, "/digest/ok.txt?" + t, "not the password"));
        EXPECT_EQ(response.error, URLErrorKind::none);
        EXPECT_EQ(response.status, 401);
        std::this_thread::sleep_for(200ms);  // a third try would show in the log by now
        EXPECT_EQ(logged(*apache_, t, 2).size(), 2u);
    }
}

// Requests with different credentials to the same host at the same time are each answered with
// their own: the right password always gets the file, the wrong one never does.
TEST_F(URLSessionApacheTest, ConcurrentRequestsKeepTheirOwnCredentials) {
    constexpr int kPairs = 12;
    std::vector<std::optional<URLResponse>> good(kPairs), bad(kPairs);
    for (int i = 0; i < kPairs; ++i) {
        const bool https = i % 2 == 1;
        harness_.session().send(request(https, "/digest/ok.txt?" + tag("good"), apache_->options().password),
                                [&, i](const URLResponse& r) { good[i] = r; });
        harness_.session().send(request(https, "/digest/ok.txt?" + tag("bad"), "wrong"),
                                [&, i](const URLResponse& r) { bad[i] = r; });
    }
    ASSERT_TRUE(harness_.pumpUntil([&] {
        for (int i = 0; i < kPairs; ++i)
            if (!good[i] || !bad[i])
                return false;
        return true;
    }));
    for (int i = 0; i < kPairs; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(good[i]->status, 200);
        EXPECT_EQ(text(*good[i]), "digest ok\n");
        EXPECT_EQ(bad[i]->status, 401);
    }
    // A later request without credentials is not answered with any earlier one's.
    const std::string t = tag("none");
    URLRequest bare = get(url(false, "/digest/ok.txt?" + t));
    EXPECT_EQ(harness_.fetch(bare).status, 401);
    EXPECT_EQ(logged(*apache_, t, 1).size(), 1u);
}

// A scheme the policy does not allow is never answered.
TEST_F(URLSessionApacheTest, ChallengePolicyLimitsTheSchemes) {
    const std::string right = apache_->options().password;
    struct Case {
        const char* name;
        const char* path;
        bool basic, digest;
        std::string password;
        int status;
        std::size_t requests;
    };
    const Case cases[] = {
        {"digest refused", "/digest/ok.txt", true, false, right, 401, 1},
        {"basic refused", "/basic/ok.txt", false, true, right, 401, 1},
        {"basic allowed", "/basic/ok.txt", true, false, right, 200, 2},
        {"digest preferred to basic", "/both/ok.txt", true, true, right, 200, 2},
        {"no basic after a refused digest", "/both/ok.txt", true, true, "wrong", 401, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string t = tag("policy");
        URLRequest r = request(false, std::string(c.path) + "?" + t, c.password);
        r.challenges.basic = c.basic;
        r.challenges.digest = c.digest;
        r.challenges.ntlm = false;
        EXPECT_EQ(harness_.fetch(r).status, c.status);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(logged(*apache_, t, c.requests).size(), c.requests);
    }
}

class URLSessionPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<urltest::TempDir>();
        cert_ = urltest::makeCertificate(dir_->path(), "peer");
        other_ = urltest::makeCertificate(dir_->path(), "other");
        http_ = std::make_unique<UrlPeer>();
        https_ = std::make_unique<UrlPeer>(cert_);
    }
    static void TearDownTestSuite() {
        http_.reset();
        https_.reset();
        dir_.reset();
    }

    // The peer's lines for target.
    static std::vector<std::string> seen(const UrlPeer& peer, const std::string& target) {
        std::vector<std::string> lines;
        for (const auto& line : peer.requests())
            if (line.find(" " + target + " ") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    static std::unique_ptr<urltest::TempDir> dir_;
    static urltest::Certificate cert_, other_;
    static std::unique_ptr<UrlPeer> http_, https_;
    SessionHarness harness_;
};
std::unique_ptr<urltest::TempDir> URLSessionPeerTest::dir_;
urltest::Certificate URLSessionPeerTest::cert_, URLSessionPeerTest::other_;
std::unique_ptr<UrlPeer> URLSessionPeerTest::http_, URLSessionPeerTest::https_;

// No Authorization goes out before a challenge; a Basic challenge is answered once; a header the
// caller sets goes out as it is.
TEST_F(URLSessionPeerTest, BasicIsSentOnlyAfterItsChallenge) {
    URLRequest r = get(http_->url("/basic?first"));
    r.credentials = platform::URLCredentials{"alice", "secret"};
    const URLResponse ok = harness_.fetch(r);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(text(ok), "basic ok");
    auto lines = seen(*http_, "/basic?first");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("auth=none"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("auth=Basic"), std::string::npos) << lines[1];

    r.url = http_->url("/basic?wrong");
    r.credentials = platform::URLCredentials{"alice", "wrong"};
    EXPECT_EQ(harness_.fetch(r).status, 401);
    EXPECT_EQ(seen(*http_, "/basic?wrong").size(), 2u);

    URLRequest own = get(http_->url("/basic?own"));
    own.headers.emplace_back("Authorization", "Basic YWxpY2U6c2VjcmV0");  // alice:secret
    EXPECT_EQ(harness_.fetch(own).status, 200);
    lines = seen(*http_, "/basic?own");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("auth=Basic"), std::string::npos);

    URLRequest none = get(http_->url("/basic?anonymous"));
    EXPECT_EQ(harness_.fetch(none).status, 401);
    EXPECT_EQ(seen(*http_, "/basic?anonymous").size(), 1u);
}

TEST_F(URLSessionPeerTest, AnswersCarryStatusHeadersAndBody) {
    URLRequest post = get(http_->url("/headers"));
    post.method = "POST";
    post.body = "a=1&b=two";
    post.headers.emplace_back("X-Probe", "yes");
    const URLResponse echoed = harness_.fetch(post);
    EXPECT_EQ(echoed.status, 200);
    EXPECT_EQ(echoed.error, URLErrorKind::none);
    EXPECT_NE(text(echoed).find("POST /headers HTTP/1.1"), std::string::npos);
    EXPECT_NE(text(echoed).find("X-Probe: yes"), std::string::npos);
    EXPECT_EQ(echoed.header("content-length"), std::to_string(echoed.body.size()));
    EXPECT_NE(http_->requests().back().find("body=9"), std::string::npos);

    const URLResponse empty = harness_.fetch(get(http_->url("/empty")));
    EXPECT_EQ(empty.status, 204);
    EXPECT_EQ(empty.error, URLErrorKind::none);
    EXPECT_TRUE(empty.body.empty());

    const URLResponse missing = harness_.fetch(get(http_->url("/missing")));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.error, URLErrorKind::none);
    EXPECT_EQ(text(missing), "not here");
}

// Failures that callers tell apart, each with status 0 unless an answer had begun.
TEST_F(URLSessionPeerTest, FailuresAreNamed) {
    const testpeers::RefusingPort closed;
    struct Case {
        const char* name;
        std::string url;
        std::chrono::milliseconds timeout;
        URLErrorKind error;
        int status;
    };
    const Case cases[] = {
        {"reset before an answer", http_->url("/reset"), 10s, URLErrorKind::connectionReset, 0},
        {"closed in the middle of the body", http_->url("/close-mid-body"), 10s, URLErrorKind::connectionLost, 200},
        {"no answer in time", http_->url("/never"), 300ms, URLErrorKind::timeOut, 0},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(closed.port()) + "/", 10s,
         URLErrorKind::cannotConnect, 0},
        {"empty", "", 10s, URLErrorKind::invalidURL, 0},
        {"not http", "ftp://127.0.0.1/x", 10s, URLErrorKind::invalidURL, 0},
        {"no host", "http:///path", 10s, URLErrorKind::invalidURL, 0},
        {"relative", "/just/a/path", 10s, URLErrorKind::invalidURL, 0},
        {"credentials in the URL", "http://alice:secret@127.0.0.1:1/", 10s, URLErrorKind::invalidURL, 0},
        {"space in the host", "http://bad host/", 10s, URLErrorKind::invalidURL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        URLRequest r = get(c.url);
        r.timeout = c.timeout;
        const URLResponse response = harness_.fetch(r);
        EXPECT_EQ(response.error, c.error) << platform::urlErrorName(response.error) << ": " << response.errorText;
        EXPECT_EQ(response.status, c.status);
        if (c.error != URLErrorKind::none) {
            EXPECT_FALSE(response.errorText.empty());
        }
    }
}

TEST_F(URLSessionPeerTest, BodyOverTheCapFailsTheRequest) {
    struct Case {
        std::size_t bytes, cap;
        URLErrorKind error;
    };
    const Case cases[] = {
        {1000, 1000, URLErrorKind::none},
        {1001, 1000, URLErrorKind::bodyTooLarge},
        {3 * 1024 * 1024, 64 * 1024, URLErrorKind::bodyTooLarge},
        {3 * 1024 * 1024, URLRequest::kDefaultMaxBodyBytes, URLErrorKind::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, cap " + std::to_string(c.cap));
        URLRequest r = get(http_->url("/big?n=" + std::to_string(c.bytes)));
        r.maxBodyBytes = c.cap;
        const URLResponse response = harness_.fetch(r);
        EXPECT_EQ(response.error, c.error);
        EXPECT_EQ(response.body.size(), c.error == URLErrorKind::none ? c.bytes : 0u);
    }
}

TEST_F(URLSessionPeerTest, RedirectsFollowThePolicy) {
    URLRequest follow = get(http_->url("/redirect?to=/ok"));
    const URLResponse followed = harness_.fetch(follow);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(text(followed), "url peer ok");
    EXPECT_EQ(followed.url, http_->url("/ok"));

    URLRequest stay = get(http_->url("/redirect?to=/ok&stay"));
    stay.redirects = platform::URLRedirectPolicy::none;
    const URLResponse kept = harness_.fetch(stay);
    EXPECT_EQ(kept.status, 302);
    EXPECT_EQ(kept.error, URLErrorKind::none);
    EXPECT_EQ(kept.header("Location"), "/ok");

    // From https to http: refused before anything reaches the http side.
    const std::string plain = http_->url("/ok?from-https");
    URLRequest down = get(https_->url("/redirect?to=" + plain));
    down.tls.extraCAFile = cert_.cert;
    const URLResponse refused = harness_.fetch(down);
    EXPECT_EQ(refused.error, URLErrorKind::insecureRedirect);
    EXPECT_EQ(refused.status, 302);
    EXPECT_TRUE(seen(*http_, "/ok?from-https").empty());

    URLRequest loop = get(http_->url("/loop"));
    EXPECT_EQ(harness_.fetch(loop).error, URLErrorKind::tooManyRedirects);
}

// The system's trust store refuses a self-made certificate; the extra CA file or a trust
// callback lets it in; the callback sees the peer's own certificate.
TEST_F(URLSessionPeerTest, TlsPolicyDecidesOnTheCertificate) {
    const URLResponse refused = harness_.fetch(get(https_->url("/ok")));
    EXPECT_EQ(refused.error, URLErrorKind::tlsRefused);
    EXPECT_EQ(refused.status, 0);

    URLRequest withCA = get(https_->url("/ok"));
    withCA.tls.extraCAFile = cert_.cert;
    EXPECT_EQ(text(harness_.fetch(withCA)), "url peer ok");

    URLRequest wrongCA = get(https_->url("/ok"));
    wrongCA.tls.extraCAFile = other_.cert;
    EXPECT_EQ(harness_.fetch(wrongCA).error, URLErrorKind::tlsRefused);

    URLRequest missingCA = get(https_->url("/ok"));
    missingCA.tls.extraCAFile = dir_->path() / "no-such.pem";
    EXPECT_EQ(harness_.fetch(missingCA).error, URLErrorKind::tlsRefused);

    // The leaf as the callback must see it: the DER of the peer's certificate file.
    const std::string derFile = (dir_->path() / "peer.der").string();
    ASSERT_EQ(std::system(("openssl x509 -in " + cert_.cert + " -outform DER -out " + derFile).c_str()), 0);
    std::ifstream in(derFile, std::ios::binary);
    const platform::Bytes der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    struct Case {
        platform::URLTrustVerdict verdict;
        URLErrorKind error;
    };
    for (const Case c : {Case{platform::URLTrustVerdict::accept, URLErrorKind::none},
                         Case{platform::URLTrustVerdict::refuse, URLErrorKind::tlsRefused},
                         Case{platform::URLTrustVerdict::certificateChanged, URLErrorKind::certificateChanged}}) {
        SCOPED_TRACE(static_cast<int>(c.verdict));
        std::vector<platform::URLTrustQuery> queries;
        URLRequest r = get(https_->url("/ok"));
        r.tls.trust = [&queries, &c](const platform::URLTrustQuery& q) {
            queries.push_back(q);  // the session calls it from one thread, one request at a time here
            return c.verdict;
        };
        const URLResponse response = harness_.fetch(r);
        EXPECT_EQ(response.error, c.error);
        EXPECT_EQ(response.status, c.error == URLErrorKind::none ? 200 : 0);
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(queries[0].host, "127.0.0.1");
        EXPECT_EQ(queries[0].port, https_->port());
        ASSERT_FALSE(queries[0].chainDer.empty());
        EXPECT_EQ(queries[0].chainDer.front(), der);
    }

    // A certificate the extra CA file vouches for never reaches the callback.
    URLRequest trusted = get(https_->url("/ok"));
    trusted.tls.extraCAFile = cert_.cert;
    bool asked = false;
    trusted.tls.trust = [&asked](const platform::URLTrustQuery&) {
        asked = true;
        return platform::URLTrustVerdict::refuse;
    };
    EXPECT_EQ(harness_.fetch(trusted).status, 200);
    EXPECT_FALSE(asked);
}

TEST_F(URLSessionPeerTest, CookiesOnlyWhenTheRequestAsks) {
    URLRequest set = get(http_->url("/set-cookie"));
    EXPECT_EQ(harness_.fetch(set).status, 200);  // not kept: the request did not ask
    URLRequest probe = get(http_->url("/ok?cookie-1"));
    probe.useCookies = true;
    harness_.fetch(probe);
    EXPECT_NE(seen(*http_, "/ok?cookie-1").at(0).find("cookie=-"), std::string::npos);

    set.useCookies = true;
    harness_.fetch(set);
    harness_.fetch(probe);
    EXPECT_NE(seen(*http_, "/ok?cookie-1").at(1).find("cookie=session=s3cr3t"), std::string::npos);

    URLRequest without = get(http_->url("/ok?cookie-2"));
    harness_.fetch(without);
    EXPECT_NE(seen(*http_, "/ok?cookie-2").at(0).find("cookie=-"), std::string::npos);

    harness_.session().clearCookies();
    URLRequest after = get(http_->url("/ok?cookie-3"));
    after.useCookies = true;
    harness_.fetch(after);
    EXPECT_NE(seen(*http_, "/ok?cookie-3").at(0).find("cookie=-"), std::string::npos);
}

// A cancelled request never calls its completion; the others still do.
TEST_F(URLSessionPeerTest, CancelDropsTheCompletion) {
    int called = 0;
    std::optional<URLResponse> other;
    auto& session = harness_.session();
    const auto slow = session.send(get(http_->url("/never")), [&](const URLResponse&) { ++called; });
    const auto quick = session.send(get(http_->url("/ok?after-cancel")), [&](const URLResponse&) { ++called; });
    session.send(get(http_->url("/ok?kept")), [&](const URLResponse& r) { other = r; });
    EXPECT_EQ(session.outstanding(), 3u);
    EXPECT_TRUE(session.cancel(slow));
    EXPECT_TRUE(session.cancel(quick));
    EXPECT_FALSE(session.cancel(slow));
    ASSERT_TRUE(harness_.pumpUntil([&] { return other.has_value(); }));
    EXPECT_EQ(other->status, 200);
    harness_.pumpFor(300ms);
    EXPECT_EQ(called, 0);

    // Cancelled after the answer came but before the completion ran: still not called.
    const auto late = session.send(get(http_->url("/ok?late")), [&](const URLResponse&) { ++called; });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (harness_.queue().pendingCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(session.cancel(late));
    harness_.pumpFor(100ms);
    EXPECT_EQ(called, 0);

    for (int i = 0; i < 4; ++i)
        session.send(get(http_->url("/never")), [&](const URLResponse&) { ++called; });
    session.cancelAll();
    EXPECT_EQ(session.outstanding(), 0u);
    harness_.pumpFor(200ms);
    EXPECT_EQ(called, 0);
}

// A request whose policy refuses NTLM: a server that offers only NTLM gets one request without
// credentials, and the caller its 401; the manager does not open a handshake of its own.
TEST_F(URLSessionPeerTest, NtlmOnlyServerGetsNoHandshake) {
    testpeers::PeerProcess ntlm({testpeers::python(), testpeers::peerScript("ntlm_server.py")});
    URLRequest r = get("http://127.0.0.1:" + std::to_string(ntlm.port()) + "/");
    r.credentials = platform::URLCredentials{"alice", "secret"};
    r.challenges.ntlm = false;
    const URLResponse response = harness_.fetch(r);
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.error, URLErrorKind::none);
    std::this_thread::sleep_for(200ms);
    std::string log;
    std::istringstream in(ntlm.stdoutText());
    for (std::string line; std::getline(in, line);)
        if (line.rfind("REQUEST", 0) == 0)
            log += line + ";";
    EXPECT_EQ(log, "REQUEST none conn=1;");
}

// A session that goes with requests in flight runs none of their completions.
TEST_F(URLSessionPeerTest, SessionGoesWithRequestsInFlight) {
    urltest::ensureCoreApplication();
    platform::MainQueue queue(platform::MainQueue::Driver::VirtualClock);
    int called = 0;
    {
        platform::URLSession session(queue);
        session.send(get(http_->url("/never")), [&](const URLResponse&) { ++called; });
        session.send(get(http_->url("/ok?gone")), [&](const URLResponse&) { ++called; });
        std::this_thread::sleep_for(100ms);
    }
    queue.runPending();
    EXPECT_EQ(called, 0);
}

// Completions run on the thread that runs the queue, however many requests run at once.
TEST_F(URLSessionPeerTest, CompletionsRunOnTheQueue) {
    constexpr int kRequests = 20;
    int done = 0;
    bool elsewhere = false;
    const auto self = std::this_thread::get_id();
    for (int i = 0; i < kRequests; ++i)
        harness_.session().send(get(http_->url("/ok?many")), [&](const URLResponse& r) {
            elsewhere = elsewhere || std::this_thread::get_id() != self || r.status != 200;
            ++done;
        });
    ASSERT_TRUE(harness_.pumpUntil([&] { return done == kRequests; }));
    EXPECT_FALSE(elsewhere);
}

}  // namespace
