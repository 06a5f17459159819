#include "platform/URLSession.h"

#include "URLTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// NTLM answers of the URL session against ntlm_server.py on 127.0.0.1, over HTTP and HTTPS: the
// fixture checks every type-3 message against the challenge it sent on the same connection, so a
// handshake spread over two connections fails there.

namespace {

using namespace std::chrono_literals;
using platform::URLErrorKind;
using platform::URLRequest;
using platform::URLResponse;
using urltest::get;
using urltest::SessionHarness;

// One "SERVED" line of the fixture: a request as it reached the server.
struct Served {
    std::string method, target, auth, msg, conn, status, result;
};

// ntlm_server.py for alice/secret, over TLS when given a certificate.
class NtlmPeer {
public:
    explicit NtlmPeer(const std::optional<urltest::Certificate>& tls = std::nullopt,
                      std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{
            testpeers::python(), testpeers::peerScript("ntlm_server.py"), "--user", "alice", "--password", "secret"};
        if (tls)
            argv.insert(argv.end(), {"--cert", tls->cert, "--key", tls->key});
        argv.insert(argv.end(), extra.begin(), extra.end());
        process_ = std::make_unique<testpeers::PeerProcess>(argv);
        scheme_ = tls ? "https" : "http";
    }
    std::string url(const std::string& path) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(process_->port()) + path;
    }
    // The requests for target (every target when empty), once at least `expect` came or after 5 s.
    std::vector<Served> served(const std::string& target = {}, std::size_t expect = 0) const {
        std::vector<Served> lines;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        do {
            lines.clear();
            std::istringstream in(process_->stdoutText());
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("SERVED ", 0) != 0)
                    continue;
                std::istringstream words(line.substr(7));
                Served s;
                std::string word;
                words >> s.method >> s.target;
                while (words >> word) {
                    const auto eq = word.find('=');
                    const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
                    if (key == "auth")
                        s.auth = value;
                    else if (key == "msg")
                        s.msg = value;
                    else if (key == "conn")
                        s.conn = value;
                    else if (key == "status")
                        s.status = value;
                    else if (key == "result")
                        s.result = value;
                }
                if (target.empty() || s.target == target)
                    lines.push_back(s);
            }
            if (lines.size() >= expect)
                break;
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return lines;
    }
    // Every line of the fixture's output that starts with prefix.
    std::vector<std::string> lines(const std::string& prefix) const {
        std::vector<std::string> found;
        std::istringstream in(process_->stdoutText());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }

private:
    std::unique_ptr<testpeers::PeerProcess> process_;
    std::string scheme_;
};

// "msg/result@conn" for each request, e.g. "-/challenge@1 1/type2@2 3/ok-v2@2".
std::string sequence(const std::vector<Served>& served) {
    std::string out;
    for (const Served& s : served)
        out += (out.empty() ? "" : " ") + s.msg + "/" + s.result + "@" + s.conn;
    return out;
}

// No request carried anything but NTLM messages: no Basic, no Digest, no password.
void expectOnlyNtlm(const std::vector<Served>& served) {
    for (const Served& s : served)
        EXPECT_TRUE(s.auth == "none" || s.auth == "NTLM") << s.target << " auth=" << s.auth;
}

// The requests of one handshake: one or two without credentials (the session's first, and the
// manager's own when it starts on a new connection), then type 1 and type 3 on one connection,
// the type-3 with the given result.
void expectHandshake(const std::vector<Served>& served, const std::string& result) {
    ASSERT_GE(served.size(), 3u) << sequence(served);
    ASSERT_LE(served.size(), 4u) << sequence(served);
    const std::size_t n = served.size();
    for (std::size_t i = 0; i + 2 < n; ++i)
        EXPECT_EQ(served[i].msg + "/" + served[i].result, "-/challenge") << sequence(served);
    EXPECT_EQ(served[n - 2].msg + "/" + served[n - 2].result, "1/type2") << sequence(served);
    EXPECT_EQ(served[n - 1].msg + "/" + served[n - 1].result, "3/" + result) << sequence(served);
    EXPECT_EQ(served[n - 2].conn, served[n - 1].conn) << sequence(served);
    expectOnlyNtlm(served);
}

class URLSessionNtlmTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<urltest::TempDir>();
        cert_ = urltest::makeCertificate(dir_->path(), "ntlm");
        http_ = std::make_unique<NtlmPeer>();
        https_ = std::make_unique<NtlmPeer>(cert_);
    }
    static void TearDownTestSuite() {
        http_.reset();
        https_.reset();
        dir_.reset();
    }

    static const NtlmPeer& peer(bool https) { return https ? *https_ : *http_; }
    URLRequest request(bool https, const std::string& path, const std::string& user, const std::string& password) {
        URLRequest r = get(peer(https).url(path));
        r.credentials = platform::URLCredentials{user, password};
        if (https)
            r.tls.extraCAFile = cert_.cert;
        return r;
    }
    std::string path(const std::string& what) { return "/" + what + "?" + std::to_string(++counter_); }
    // Sends and waits for the completion, then a while longer: a second completion fails the test.
    URLResponse fetchOnce(const URLRequest& r) {
        int completions = 0;
        std::optional<URLResponse> response;
        harness_.session().send(r, [&](const URLResponse& answer) {
            ++completions;
            response = answer;
        });
        EXPECT_TRUE(harness_.pumpUntil([&] { return response.has_value(); })) << "no completion";
        harness_.pumpFor(300ms);
        EXPECT_EQ(completions, 1);
        return response.value_or(URLResponse{});
    }

    static std::unique_ptr<urltest::TempDir> dir_;
    static urltest::Certificate cert_;
    static std::unique_ptr<NtlmPeer> http_, https_;
    SessionHarness harness_;
    int counter_ = 0;
};
std::unique_ptr<urltest::TempDir> URLSessionNtlmTest::dir_;
urltest::Certificate URLSessionNtlmTest::cert_;
std::unique_ptr<NtlmPeer> URLSessionNtlmTest::http_, URLSessionNtlmTest::https_;

// The first request goes out without credentials; the NTLM challenge is answered by a handshake
// whose type-1 and type-3 messages travel on one connection, with an NTLMv2 response, for a user
// with or without a domain, for GET and POST (a body larger than one read, too), over HTTP and
// HTTPS.
TEST_F(URLSessionNtlmTest, HandshakeRunsOnOneConnection) {
    struct Case {
        const char* name;
        bool https;
        const char* method;
        const char* user;
        const char* body;  // what the fixture answers
        std::size_t postBytes = 0;
    };
    const Case cases[] = {
        {"http, user alone", false, "GET", "alice", "ntlm ok user=alice domain=FIXTURE\n"},
        {"http, domain and user", false, "GET", "TESTDOM\\alice", "ntlm ok user=alice domain=TESTDOM\n"},
        {"http, post", false, "POST", "TESTDOM\\alice", "ntlm ok user=alice domain=TESTDOM\n", 40},
        {"http, large post", false, "POST", "alice", "ntlm ok user=alice domain=FIXTURE\n", 512 * 1024},
        {"https, user alone", true, "GET", "alice", "ntlm ok user=alice domain=FIXTURE\n"},
        {"https, post", true, "POST", "TESTDOM\\alice", "ntlm ok user=alice domain=TESTDOM\n", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = path("ok");
        URLRequest r = request(c.https, target, c.user, "secret");
        r.method = c.method;
        r.body = std::string(c.postBytes, 'x');  // each leg sends it again
        const URLResponse response = harness_.fetch(r);
        EXPECT_EQ(response.error, URLErrorKind::none) << response.errorText;
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.bodyText(), c.body);

        std::this_thread::sleep_for(100ms);
        const auto served = peer(c.https).served(target, 3);
        expectHandshake(served, "ok-v2");  // the version the manager sends
        for (const Served& s : served)
            EXPECT_EQ(s.method, c.method);
    }
}

// A wrong password or an unknown user ends the handshake once: the caller gets the 401 and
// nothing more reaches the server.
TEST_F(URLSessionNtlmTest, RefusedHandshakeGivesOne401) {
    struct Case {
        const char* name;
        bool https;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"http, wrong password", false, "alice", "not the password"},
        {"https, wrong password", true, "TESTDOM\\alice", "not the password"},
        {"http, unknown user", false, "mallory", "secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = path("wrong");
        const URLResponse response = harness_.fetch(request(c.https, target, c.user, c.password));
        EXPECT_EQ(response.error, URLErrorKind::none) << response.errorText;
        EXPECT_EQ(response.status, 401);
        std::this_thread::sleep_for(300ms);  // another try would have reached the fixture by now
        expectHandshake(peer(c.https).served(target, 3), "fail-bad-response-v2");
    }
}

// Where no NTLM answer may go, the server's 401 is the answer and no handshake starts.
TEST_F(URLSessionNtlmTest, NoHandshakeWithoutLeave) {
    NtlmPeer negotiate(std::nullopt, {"--scheme", "Negotiate"});
    struct Case {
        const char* name;
        const NtlmPeer* peer;
        bool credentials;
        bool ntlm;
    };
    const Case cases[] = {
        {"no credentials", http_.get(), false, true},
        {"policy refuses ntlm", http_.get(), true, false},
        {"only negotiate offered", &negotiate, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = path("none");
        URLRequest r = get(c.peer->url(target));
        if (c.credentials)
            r.credentials = platform::URLCredentials{"alice", "secret"};
        r.challenges.ntlm = c.ntlm;
        const URLResponse response = harness_.fetch(r);
        EXPECT_EQ(response.status, 401);
        EXPECT_EQ(response.error, URLErrorKind::none);
        std::this_thread::sleep_for(200ms);
        const auto served = c.peer->served(target, 1);
        EXPECT_EQ(sequence(served), "-/challenge@" + served.at(0).conn);
    }
}

// A server that offers NTLM and Basic gets the NTLM handshake, never the password in the clear;
// Basic goes out only where the policy refuses NTLM and allows Basic.
TEST_F(URLSessionNtlmTest, NtlmIsPreferredToBasic) {
    NtlmPeer both(std::nullopt, {"--offer-basic"});
    struct Case {
        const char* name;
        bool basic, ntlm;
        int status;
        const char* auths;  // the Authorization schemes the server saw, in order, after none
    };
    const Case cases[] = {
        {"both allowed", true, true, 200, "NTLM NTLM"},
        {"ntlm alone", false, true, 200, "NTLM NTLM"},
        {"basic alone", true, false, 401, "Basic"},
        {"neither", false, false, 401, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = path("both");
        URLRequest r = get(both.url(target));
        r.credentials = platform::URLCredentials{"alice", "secret"};
        r.challenges.basic = c.basic;
        r.challenges.ntlm = c.ntlm;
        EXPECT_EQ(harness_.fetch(r).status, c.status);
        std::this_thread::sleep_for(200ms);
        const auto served = both.served(target, 1);
        ASSERT_FALSE(served.empty());
        EXPECT_EQ(served[0].auth, "none");
        std::string auths;
        for (const Served& s : served)
            if (s.auth != "none")
                auths += (auths.empty() ? "" : " ") + s.auth;
        EXPECT_EQ(auths, c.auths);
    }
}

// A plain-HTTP server that answers the type-1 message with a bare Basic challenge gets no Basic
// answer (inside its handshake the manager would give one, whatever the policy): the request ends
// once, with an error.
TEST_F(URLSessionNtlmTest, NoBasicAnswerInsideTheHandshake) {
    NtlmPeer luring(std::nullopt, {"--lure-basic"});
    for (const bool basic : {false, true}) {
        SCOPED_TRACE(basic ? "basic allowed" : "basic refused");
        const std::string target = path("lure");
        URLRequest r = get(luring.url(target));
        r.credentials = platform::URLCredentials{"alice", "secret"};
        r.challenges.basic = basic;
        const URLResponse response = fetchOnce(r);
        EXPECT_EQ(response.status, 0);
        EXPECT_EQ(response.error, URLErrorKind::other) << response.errorText;
        const auto served = luring.served(target, 2);
        ASSERT_FALSE(served.empty());
        EXPECT_EQ(served.back().result, "lure") << sequence(served);
        expectOnlyNtlm(served);
    }
}

// A server that closes the connection after its challenge: the handshake cannot finish on that
// connection, and the request ends once with the 401, without a loop. (The manager sends the
// type-3 on the connection it opens next, where the server refuses it.)
TEST_F(URLSessionNtlmTest, ServerClosingBetweenTheLegsFailsOnce) {
    NtlmPeer closing(std::nullopt, {"--close-after-challenge"});
    const std::string target = path("closing");
    URLRequest r = get(closing.url(target));
    r.credentials = platform::URLCredentials{"alice", "secret"};
    const URLResponse response = fetchOnce(r);
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.error, URLErrorKind::none);
    const auto served = closing.served(target);
    EXPECT_TRUE(closing.lines("AUTH OK").empty()) << sequence(served);
    EXPECT_LE(served.size(), 4u) << sequence(served);
    // Every type-3 that came was refused; none was taken for the handshake of another connection.
    for (const Served& s : served) {
        if (s.msg == "3") {
            EXPECT_EQ(s.result, "fail-other-connection");
        }
    }
    expectOnlyNtlm(served);
}

// Requests at once with different users against one server: each handshake uses its own
// request's credentials (only alice's succeed), and a later request without credentials is
// answered with nobody's.
TEST_F(URLSessionNtlmTest, ConcurrentRequestsKeepTheirOwnCredentials) {
    constexpr int kPairs = 6;
    std::vector<std::optional<URLResponse>> alice(kPairs), bob(kPairs);
    const auto okBefore = http_->lines("AUTH OK").size() + https_->lines("AUTH OK").size();
    const auto failBefore = http_->lines("AUTH FAIL").size() + https_->lines("AUTH FAIL").size();
    for (int i = 0; i < kPairs; ++i) {
        const bool https = i % 2 == 1;
        harness_.session().send(request(https, path("alice"), "TESTDOM\\alice", "secret"),
                                [&, i](const URLResponse& r) { alice[i] = r; });
        harness_.session().send(request(https, path("bob"), "TESTDOM\\bob", "secret"),
                                [&, i](const URLResponse& r) { bob[i] = r; });
    }
    ASSERT_TRUE(harness_.pumpUntil([&] {
        for (int i = 0; i < kPairs; ++i)
            if (!alice[i] || !bob[i])
                return false;
        return true;
    }));
    for (int i = 0; i < kPairs; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(alice[i]->status, 200);
        EXPECT_EQ(alice[i]->bodyText(), "ntlm ok user=alice domain=TESTDOM\n");
        EXPECT_EQ(bob[i]->status, 401);
    }
    std::this_thread::sleep_for(200ms);
    const auto ok = http_->lines("AUTH OK").size() + https_->lines("AUTH OK").size();
    const auto fail = http_->lines("AUTH FAIL").size() + https_->lines("AUTH FAIL").size();
    EXPECT_EQ(ok - okBefore, static_cast<std::size_t>(kPairs));
    EXPECT_EQ(fail - failBefore, static_cast<std::size_t>(kPairs));
    for (bool https : {false, true}) {
        for (const Served& s : peer(https).served()) {
            if (s.target.rfind("/bob", 0) == 0 && s.msg == "3") {
                EXPECT_EQ(s.result, "fail-bad-response-v2") << s.target;
            }
        }
    }

    const std::string target = path("later");
    const URLResponse later = harness_.fetch(get(http_->url(target)));
    EXPECT_EQ(later.status, 401);
    EXPECT_EQ(sequence(http_->served(target, 1)).substr(0, 12), "-/challenge@");
}

// The fixture itself, against curl's NTLM (NTLMv2): it accepts the right password with or
// without a domain, for GET and POST, and refuses a wrong one.
TEST(NtlmFixtureTest, AcceptsCurlsNtlmV2) {
    NtlmPeer fixture;
    struct Case {
        const char* name;
        const char* account;  // user:password for curl
        const char* extra;
        const char* expect;  // the HTTP code and the last request's result
    };
    const Case cases[] = {
        {"domain and user", "TESTDOM\\alice:secret", "", "200 ok-v2"},
        {"user alone", "alice:secret", "", "200 ok-v2"},
        {"post", "alice:secret", "-d a=1", "200 ok-v2"},
        {"wrong password", "alice:wrong", "", "401 fail-bad-response-v2"},
        {"unknown user", "bob:secret", "", "401 fail-bad-response-v2"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = "/curl" + std::to_string(++n);
        const std::string command = "curl -s -o /dev/null -w '%{http_code}' --ntlm -u '" + std::string(c.account) +
                                    "' " + c.extra + " '" + fixture.url(target) + "'";
        std::string code;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            std::array<char, 64> buffer{};
            while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
                code += buffer.data();
            ::pclose(pipe);
        }
        const auto served = fixture.served(target, 2);
        ASSERT_EQ(served.size(), 2u) << sequence(served);
        EXPECT_EQ(code + " " + served[1].result, c.expect);
        EXPECT_EQ(served[0].conn, served[1].conn);
    }
}

}  // namespace
