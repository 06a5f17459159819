#include "HTTPRequest.h"

#include "TidewellLog.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace {

using QNTR::Network::HTTP::ITunnelInfo;
using QNTR::Network::HTTP::Request;
using QNTR::Network::HTTP::t_httprequest_option;

// MD5 hex straight from OpenSSL, independent of the module's own MD5 helpers.
std::string md5(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr), 1);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string text(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

t_httprequest_option options(std::uint32_t http10 = 0, std::uint8_t stream = 0, std::uint32_t timeout = 0) {
    t_httprequest_option o{};
    o.size = QNTR::Network::HTTP::kHTTPRequestOptionSize;
    o.flags[0] = 1;
    o.flags[2] = 1;
    o.streamMode = stream;
    o.useHTTP10 = http10;
    o.timeoutSeconds = timeout;
    return o;
}

const std::string kDigestApache =
    "HTTP/1.1 401 Unauthorized\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
    "WWW-Authenticate: Digest realm=\"tidewell\", nonce=\"Yt3mJfsFBgA=5a7f0c3f0b0f5b8e\", algorithm=MD5, "
    "qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";

// The state a client gives the composer at the start of each request.
class HTTPRequestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(request.setTarget("192.168.1.20", "80", "admin", "pass word"), 0); }

    void start(bool post, const std::string& path, const std::string& body = {},
               const t_httprequest_option* o = nullptr) {
        request.reset();
        const t_httprequest_option defaults = options();
        ASSERT_EQ(request.setOptions(o != nullptr ? o : &defaults), 0);
        ASSERT_EQ(request.setBody(post, reinterpret_cast<const std::uint8_t*>(body.data()),
                                  static_cast<std::uint32_t>(body.size())),
                  0);
        ASSERT_EQ(request.setPath(path), 0);
    }

    Request request;
};

TEST_F(HTTPRequestTest, PlainRequestsByteExact) {
    struct Case {
        const char* name;
        bool post;
        std::string path;
        std::string body;
        std::uint32_t http10;
        std::string expected;
    };
    const Case cases[] = {
        {"default GET", false, "/cgi-bin/sysinfo.cgi", "", 0,
         "GET /cgi-bin/sysinfo.cgi HTTP/1.1\r\nHost: 192.168.1.20\r\nAccept: */*\r\n\r\n"},
        {"GET over HTTP/1.0", false, "/cgi-bin/sysinfo.cgi", "", 1,
         "GET /cgi-bin/sysinfo.cgi HTTP/1.0\r\nHost: 192.168.1.20\r\nAccept: */*\r\n\r\n"},
        {"path with a query, sent as given", false, "/cgi-bin/admin/getparam.cgi?system_hostname&videoin_c0_s0", "", 0,
         "GET /cgi-bin/admin/getparam.cgi?system_hostname&videoin_c0_s0 HTTP/1.1\r\nHost: 192.168.1.20\r\n"
         "Accept: */*\r\n\r\n"},
        {"POST with a 5-byte body", true, "/cgi-bin/set.cgi", "hello", 0,
         "POST /cgi-bin/set.cgi HTTP/1.1\r\nHost: 192.168.1.20\r\nAccept: */*\r\nContent-Length: 5\r\n\r\nhello"},
        {"POST with binary body bytes", true, "/b", std::string("\0\r\n\xff", 4), 0,
         "POST /b HTTP/1.1\r\nHost: 192.168.1.20\r\nAccept: */*\r\nContent-Length: 4\r\n\r\n" +
             std::string("\0\r\n\xff", 4)},
        {"POST without a body says 0", true, "/b", "", 0,
         "POST /b HTTP/1.1\r\nHost: 192.168.1.20\r\nAccept: */*\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const t_httprequest_option o = options(c.http10);
        start(c.post, c.path, c.body, &o);
        const auto bytes = request.compose();
        EXPECT_EQ(text(bytes), c.expected);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.data()[bytes.size()], 0) << "a NUL follows the text, not counted";
    }
}

TEST_F(HTTPRequestTest, BodyLengthDoesNotOutliveItsRequest) {
    start(true, "/a", "hello");
    ASSERT_NE(text(request.compose()).find("Content-Length: 5\r\n"), std::string::npos);
    start(true, "/a");
    EXPECT_EQ(text(request.compose()),
              "POST /a HTTP/1.1\r\nHost: 192.168.1.20\r\nAccept: */*\r\nContent-Length: 0\r\n\r\n");
}

TEST_F(HTTPRequestTest, OptionsRecord) {
    const t_httprequest_option streaming = options(0, 1, 7);
    request.reset();
    EXPECT_EQ(request.setOptions(&streaming), 0);
    EXPECT_TRUE(request.isStreamMode());
    EXPECT_EQ(request.options().timeoutSeconds, 7u);

    t_httprequest_option wrongSize = streaming;
    wrongSize.size = 15;
    EXPECT_EQ(request.setOptions(&wrongSize), -1);
    EXPECT_FALSE(request.isStreamMode());
    EXPECT_EQ(request.options().timeoutSeconds, 0u);
    EXPECT_EQ(request.options().flags[2], 1);
    EXPECT_EQ(request.setOptions(nullptr), -1);
    EXPECT_EQ(request.options().flags[0], 0);
    EXPECT_EQ(request.options().flags[2], 1);
}

TEST_F(HTTPRequestTest, BasicAnswerByteExactAndTriedOnce) {
    start(false, "/cgi-bin/sysinfo.cgi");
    ASSERT_EQ(request.parseChallenge("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n"), 0);
    EXPECT_EQ(text(request.compose()),
              "GET /cgi-bin/sysinfo.cgi HTTP/1.1\r\nHost: 192.168.1.20\r\n"
              "Authorization: Basic YWRtaW46cGFzcyB3b3Jk\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(request.parseChallenge("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n"), -1);
    // The next request starts without credentials and may be answered again.
    start(false, "/x");
    EXPECT_EQ(text(request.compose()).find("Authorization"), std::string::npos);
    EXPECT_EQ(request.parseChallenge("HTTP/1.1 401 Unauthorized\r\nwww-authenticate: basic realm=cam\r\n\r\n"), 0);
}

TEST_F(HTTPRequestTest, BasicWithLongCredentialsIsWhole) {
    const std::string password(600, 'p');
    ASSERT_EQ(request.setTarget("h", "80", "user", password), 0);
    start(false, "/");
    ASSERT_EQ(request.parseChallenge("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n"), 0);
    const std::string composed = text(request.compose());
    const std::size_t at = composed.find("Authorization: Basic ");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = composed.find("\r\n", at);
    EXPECT_EQ(end - at - 21, (5 + 600 + 2) / 3 * 4) << "user, colon and 600 characters, all encoded";
}

// Digest answers are compared whole; the client nonce is random, so it is read back from the
// line and the response computed here with OpenSSL from the RFC 2617 formula.
TEST_F(HTTPRequestTest, DigestAnswerByteExact) {
    struct Case {
        const char* name;
        bool post;
        std::string path;
        std::string challenge;
        bool withQop;
        std::string realm;
        std::string nonce;
        std::string opaque = {};  // returned after the algorithm exactly when the challenge had one
    };
    const Case cases[] = {
        {"qop listed last (Apache)", false, "/cgi-bin/sysinfo.cgi", kDigestApache, true, "tidewell",
         "Yt3mJfsFBgA=5a7f0c3f0b0f5b8e"},
        {"qop list with auth-int first", true, "/cgi-bin/set.cgi?a=1&b=2",
         "HTTP/1.1 401 Unauthorized\r\n"
         "WWW-Authenticate: Digest qop=\"auth-int,auth\",realm=\"cam\",nonce=\"n0\"\r\n\r\n",
         true, "cam", "n0"},
        {"no qop: the short line", false, "/x",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"\r\n\r\n", false, "cam",
         "abc"},
        {"Basic and Digest offered: Digest", false, "/y",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\nWWW-Authenticate: Digest "
         "realm=\"cam\", nonce=\"abc\", qop=\"auth\"\r\n\r\n",
         true, "cam", "abc"},
        {"opaque last, with qop", false, "/dir/index.html",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n\r\n",
         true, "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "5ccc069c403ebaf9f0171e9517f40e41"},
        {"opaque first, no qop, POST", true, "/p",
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest opaque=\"0p\",realm=\"cam\",nonce=\"abc\"\r\n\r\n",
         false, "cam", "abc", "0p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.post, c.path, c.post ? "body" : "");
        ASSERT_EQ(request.parseChallenge(c.challenge), 0);
        const std::string composed = text(request.compose());
        const std::string method = c.post ? "POST" : "GET";
        std::smatch match;
        std::string cnonce;
        if (c.withQop) {
            ASSERT_TRUE(std::regex_search(composed, match, std::regex("cnonce=\"([0-9a-f]{32})\"")));
            cnonce = match[1];
        }
        const std::string ha1 = md5("admin:" + c.realm + ":pass word");
        const std::string ha2 = md5(method + ":" + c.path);
        const std::string response = c.withQop ? md5(ha1 + ":" + c.nonce + ":00000001:" + cnonce + ":auth:" + ha2)
                                               : md5(ha1 + ":" + c.nonce + ":" + ha2);
        std::string line = "Authorization: Digest username=\"admin\",realm=\"" + c.realm + "\",nonce=\"" + c.nonce +
                           "\",uri=\"" + c.path + "\"";
        if (c.withQop) {
            line += ",qop=auth,nc=00000001,cnonce=\"" + cnonce + "\"";
        }
        line += ",response=\"" + response + "\",algorithm=\"MD5\"";
        if (!c.opaque.empty()) {
            line += ",opaque=\"" + c.opaque + "\"";
        }
        line += "\r\n";
        std::string expected = method + " " + c.path + " HTTP/1.1\r\nHost: 192.168.1.20\r\n" + line + "Accept: */*\r\n";
        expected += c.post ? "Content-Length: 4\r\n\r\nbody" : "\r\n";
        EXPECT_EQ(composed, expected);
        EXPECT_EQ(request.parseChallenge(c.challenge), -1) << "Digest is tried once per request";
    }
}

// The opaque goes back quoted, to a proxy too, and belongs to its request's challenge only.
TEST_F(HTTPRequestTest, DigestOpaqueIsQuotedAndNotCarriedOver) {
    start(false, "/x");
    ASSERT_EQ(request.parseChallenge("HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", "
                                     "opaque=\"a\\\"b\\\\c\"\r\n\r\n"),
              0);
    const std::string expected = md5(md5("admin:r:pass word") + ":n:" + md5("GET:/x"));
    EXPECT_EQ(text(request.compose()),
              "GET /x HTTP/1.1\r\nHost: 192.168.1.20\r\nAuthorization: Digest username=\"admin\",realm=\"r\","
              "nonce=\"n\",uri=\"/x\",response=\"" +
                  expected + "\",algorithm=\"MD5\",opaque=\"a\\\"b\\\\c\"\r\nAccept: */*\r\n\r\n");

    start(false, "/x");
    ASSERT_EQ(request.parseChallenge("HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n"), 0);
    EXPECT_EQ(text(request.compose()).find("opaque"), std::string::npos) << "the last request's opaque is gone";

    start(false, "/x");
    ASSERT_EQ(request.parseProxyChallenge("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest "
                                          "realm=\"p\", nonce=\"q\", opaque=\"po\"\r\n\r\n"),
              0);
    const std::string proxyResponse = md5(md5(":p:") + ":q:" + md5("GET:http://192.168.1.20/x"));
    EXPECT_EQ(text(request.compose()),
              "GET /x HTTP/1.1\r\nHost: 192.168.1.20\r\nProxy-Authorization: Digest username=\"\",realm=\"p\","
              "nonce=\"q\",uri=\"http://192.168.1.20/x\",response=\"" +
                  proxyResponse + "\",algorithm=\"MD5\",opaque=\"po\"\r\nAccept: */*\r\n\r\n");

    start(false, "/x");
    EXPECT_EQ(request.parseChallenge("HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", "
                                     "opaque=\"a\rb\"\r\n\r\n"),
              -1)
        << "a line break in the opaque refuses the challenge";
}

TEST_F(HTTPRequestTest, DigestClientNonceIsNewForEveryChallenge) {
    const std::regex cnonceField("cnonce=\"([0-9a-f]{32})\"");
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        start(false, "/x");
        ASSERT_EQ(request.parseChallenge(kDigestApache), 0);
        const std::string composed = text(request.compose());
        std::smatch match;
        ASSERT_TRUE(std::regex_search(composed, match, cnonceField));
        EXPECT_NE(composed.find(",nc=00000001,"), std::string::npos);
        seen.push_back(match[1]);
        // Composing again for the same challenge keeps its cnonce.
        EXPECT_NE(text(request.compose()).find(seen.back()), std::string::npos);
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    Request other;
    ASSERT_EQ(other.setTarget("192.168.1.20", "80", "admin", "pass word"), 0);
    ASSERT_EQ(other.setPath("/x"), 0);
    ASSERT_EQ(other.parseChallenge(kDigestApache), 0);
    EXPECT_EQ(text(other.compose()).find(seen.back()), std::string::npos);
}

TEST_F(HTTPRequestTest, DigestChallengeLimits) {
    struct Case {
        const char* name;
        std::string realm;
        std::string nonce;
        std::string extra;
        int result;
    };
    const Case cases[] = {
        {"realm of 50 characters", std::string(50, 'r'), "n", "", 0},
        {"realm of 51 characters", std::string(51, 'r'), "n", "", -1},
        {"nonce of 100 characters", "r", std::string(100, 'n'), "", 0},
        {"nonce of 101 characters", "r", std::string(101, 'n'), "", -1},
        {"qop that cannot be answered", "r", "n", ", qop=\"auth-int\"", -1},
        {"algorithm other than MD5", "r", "n", ", algorithm=SHA-256", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(false, "/x");
        const std::string reply = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"" + c.realm +
                                  "\", nonce=\"" + c.nonce + "\"" + c.extra + "\r\n\r\n";
        EXPECT_EQ(request.parseChallenge(reply), c.result);
        if (c.result == 0) {
            const std::string composed = text(request.compose());
            EXPECT_NE(composed.find("realm=\"" + c.realm + "\""), std::string::npos);
            EXPECT_NE(composed.find("nonce=\"" + c.nonce + "\""), std::string::npos);
        } else {
            EXPECT_EQ(request.serverScheme(), QNTR::Network::HTTP::kHTTPAuthNone);
        }
    }
}

TEST_F(HTTPRequestTest, DigestQuotesWhatItQuotes) {
    ASSERT_EQ(request.setTarget("h", "80", "a\"b\\c", "pw"), 0);
    start(false, "/x");
    ASSERT_EQ(
        request.parseChallenge("HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"r\\\"q\", nonce=\"n\"\r\n\r\n"), 0);
    const std::string composed = text(request.compose());
    EXPECT_NE(composed.find("username=\"a\\\"b\\\\c\",realm=\"r\\\"q\","), std::string::npos) << composed;
    const std::string expected = md5(md5("a\"b\\c:r\"q:pw") + ":n:" + md5("GET:/x"));
    EXPECT_NE(composed.find("response=\"" + expected + "\""), std::string::npos) << "hashes take the unquoted values";
}

TEST_F(HTTPRequestTest, UnanswerableChallengesAreRefused) {
    const char* replies[] = {
        "HTTP/1.1 401 Unauthorized\r\n\r\n",
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer realm=\"x\"\r\n\r\n",
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\n\r\n",  // AD mode is off
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"x\"\r\n\r\n",
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n\r\n",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        start(false, "/x");
        EXPECT_EQ(request.parseChallenge(reply), -1);
        EXPECT_EQ(std::string(text(request.compose())).find("Authorization"), std::string::npos);
    }
}

TEST_F(HTTPRequestTest, ProxyChallenges) {
    start(false, "/x");
    ASSERT_EQ(request.parseProxyChallenge(
                  "HTTP/1.1 407 Proxy Authentication Required\r\nproxy-authenticate: Basic realm=\"p\"\r\n\r\n"),
              0);
    // No operation sets proxy credentials, so the proxy line carries an empty user and password.
    EXPECT_EQ(text(request.compose()),
              "GET /x HTTP/1.1\r\nHost: 192.168.1.20\r\nProxy-Authorization: Basic Og==\r\nAccept: */*\r\n\r\n");
    start(false, "/x");
    ASSERT_EQ(request.parseProxyChallenge("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest "
                                          "realm=\"p\", nonce=\"q\"\r\n\r\n"),
              0);
    const std::string expected = md5(md5(":p:") + ":q:" + md5("GET:http://192.168.1.20/x"));
    EXPECT_EQ(text(request.compose()),
              "GET /x HTTP/1.1\r\nHost: 192.168.1.20\r\nProxy-Authorization: Digest username=\"\",realm=\"p\","
              "nonce=\"q\",uri=\"http://192.168.1.20/x\",response=\"" +
                  expected + "\",algorithm=\"MD5\"\r\nAccept: */*\r\n\r\n");
}

TEST_F(HTTPRequestTest, LineBreaksFromCallersAreRefused) {
    struct Case {
        const char* name;
        std::string host;
        std::string port;
        std::string user;
        std::string path;
    };
    const Case cases[] = {
        {"CR LF in the path", "h", "80", "u", "/a\r\nX-Injected: 1"},
        {"LF in the query", "h", "80", "u", "/a?b=\nc"},
        {"CR in the path", "h", "80", "u", "/a\rb"},
        {"NUL in the path", "h", "80", "u", std::string("/a\0b", 4)},
        {"LF in the user name", "h", "80", "u\nX-Injected: 1", "/a"},
        {"CR LF in the host", "h\r\nX-Injected: 1", "80", "u", "/a"},
        {"CR in the port", "h", "80\r", "u", "/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request r;
        const bool targetOk = r.setTarget(c.host, c.port, c.user, "pw") == 0;
        r.reset();
        r.setBody(false, nullptr, 0);
        const bool pathOk = r.setPath(c.path) == 0;
        EXPECT_FALSE(targetOk && pathOk);
        r.parseChallenge("HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n");
        EXPECT_TRUE(r.compose().empty()) << "nothing is sent";
    }
}

class FakeTunnelInfo : public ITunnelInfo {
public:
    FakeTunnelInfo(std::int32_t postType, const char* contentType, std::int32_t useHeaders = 1)
        : postType_(postType), contentType_(contentType), useHeaders_(useHeaders) {}
    std::int32_t useTunnelHeaders() override { return useHeaders_; }
    std::int32_t postType() override { return postType_; }
    const char* contentType() override { return contentType_; }

private:
    std::int32_t postType_;
    const char* contentType_;
    std::int32_t useHeaders_;
};

class HTTPTunnelRequestTest : public HTTPRequestTest {
protected:
    // What the tunnel does when it opens: GET first, with the path and a fresh cookie.
    std::string openGet(ITunnelInfo& info, const std::string& path) {
        request.reset();
        request.setTunnelInfo(&info);
        request.setTunnelPostType(info.postType());
        EXPECT_EQ(request.setPath(path), 0);
        EXPECT_EQ(request.makeSessionCookie(), 0);
        return text(request.compose());
    }
    static std::string cookieOf(const std::string& composed) {
        std::smatch match;
        if (!std::regex_search(composed, match, std::regex("x-sessioncookie: ([A-Za-z0-9+/]*)\r\n"))) {
            return {};
        }
        return match[1];
    }
};

TEST_F(HTTPTunnelRequestTest, LongLivedPostTunnelByteExact) {
    FakeTunnelInfo info(0, "application/x-rtsp-tunnelled");
    const std::string get = openGet(info, "/live1.sdp");
    const std::string cookie = cookieOf(get);
    ASSERT_EQ(cookie.size(), QNTR::Network::HTTP::kHTTPSessionCookieLength);
    EXPECT_EQ(get, "GET /live1.sdp HTTP/1.1\r\nHost: 192.168.1.20\r\nx-sessioncookie: " + cookie +
                       "\r\nAccept: application/x-rtsp-tunnelled\r\nUser-Agent: asynchttp\r\n"
                       "Cache-Control: no-cache\r\n\r\n");
    // The GET was answered: the POST half goes out with the same cookie and no body bytes.
    ASSERT_EQ(request.setBody(true, nullptr, 0), 0);
    EXPECT_EQ(text(request.compose()),
              "POST /live1.sdp HTTP/1.1\r\nHost: 192.168.1.20\r\nx-sessioncookie: " + cookie +
                  "\r\nContent-Type:application/x-rtsp-tunnelled\r\nUser-Agent: asynchttp\r\nCache-Control: "
                  "no-cache\r\nContent-Length: 32767\r\n\r\n");
    // Even bytes handed to a long-lived POST do not go into its header.
    const std::uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(request.setBody(true, bytes, 3), 0);
    EXPECT_NE(text(request.compose()).find("Content-Length: 32767\r\n\r\n"), std::string::npos);
}

TEST_F(HTTPTunnelRequestTest, MessagePostTunnelByteExact) {
    FakeTunnelInfo info(1, "application/x-qntr-tunnelled");
    const std::string cookie = cookieOf(openGet(info, "/cgi-bin/control.cgi"));
    ASSERT_EQ(cookie.size(), 22u);
    const std::string message = "AAxPUEVOIFdYTS8xLjA=";
    ASSERT_EQ(request.setBody(true, reinterpret_cast<const std::uint8_t*>(message.data()),
                              static_cast<std::uint32_t>(message.size())),
              0);
    EXPECT_EQ(text(request.compose()),
              "POST /cgi-bin/control.cgi HTTP/1.1\r\nHost: 192.168.1.20\r\nx-sessioncookie: " + cookie +
                  "\r\nContent-Type:application/x-qntr-tunnelled\r\nUser-Agent: asynchttp\r\nCache-Control: "
                  "no-cache\r\nContent-Length: 20\r\n\r\n" +
                  message);
}

TEST_F(HTTPTunnelRequestTest, TunnelGetAfterDigestCarriesTheAnswerBeforeTheTunnelHeaders) {
    FakeTunnelInfo info(0, "application/x-rtsp-tunnelled");
    openGet(info, "/live1.sdp");
    ASSERT_EQ(request.parseChallenge(kDigestApache), 0);
    const std::string composed = text(request.compose());
    const std::size_t auth = composed.find("Authorization: Digest ");
    const std::size_t cookie = composed.find("x-sessioncookie: ");
    ASSERT_NE(auth, std::string::npos);
    ASSERT_NE(cookie, std::string::npos);
    EXPECT_LT(composed.find("Host: "), auth);
    EXPECT_LT(auth, cookie);
    EXPECT_NE(composed.find("uri=\"/live1.sdp\""), std::string::npos);
}

TEST_F(HTTPTunnelRequestTest, SessionCookie) {
    FakeTunnelInfo info(0, "application/x-rtsp-tunnelled");
    const std::string first = cookieOf(openGet(info, "/a"));
    ASSERT_EQ(first.size(), 22u);
    ASSERT_EQ(request.makeSessionCookie(), 0);
    EXPECT_EQ(cookieOf(text(request.compose())), first) << "kept until the next reset";
    const std::string second = cookieOf(openGet(info, "/a"));
    EXPECT_EQ(second.size(), 22u);
    EXPECT_NE(second, first);
    Request other;
    ASSERT_EQ(other.setTarget("h", "80", "", ""), 0);
    other.setTunnelInfo(&info);
    ASSERT_EQ(other.setPath("/a"), 0);
    ASSERT_EQ(other.makeSessionCookie(), 0);
    EXPECT_NE(cookieOf(text(other.compose())), second);
}

TEST_F(HTTPTunnelRequestTest, TunnelInfoWithoutHeadersOrWithABadContentType) {
    FakeTunnelInfo plain(1, "text/plain", 0);
    EXPECT_EQ(openGet(plain, "/a"), "GET /a HTTP/1.1\r\nHost: 192.168.1.20\r\nAccept: */*\r\n\r\n");
    FakeTunnelInfo injected(1, "text/plain\r\nX-Injected: 1");
    EXPECT_EQ(openGet(injected, "/a"), "");
}

// Credentials, Authorization lines and the session cookie never reach the log.
std::vector<std::string>& logLines() {
    static std::vector<std::string> lines;
    return lines;
}
void captureLog(const char*, int, const char* format, va_list args) {
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    logLines().push_back(line);
}

TEST_F(HTTPTunnelRequestTest, NothingSecretIsLogged) {
    logLines().clear();
    TidewellLog_SetHook(&captureLog);
    std::string everything;
    ASSERT_EQ(request.setTarget("192.168.1.20", "80", "CORP\\admin", "Sup3rSecret"), 0);
    start(false, "/x");
    request.parseChallenge("HTTP/1.1 401 X\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n");
    everything += text(request.compose());
    start(false, "/x");
    request.parseChallenge(kDigestApache);
    everything += text(request.compose());
    FakeTunnelInfo info(0, "application/x-rtsp-tunnelled");
    everything += openGet(info, "/live.sdp");
    FakeTunnelInfo bad(0, "a\r\nb");
    openGet(bad, "/live.sdp");
    request.setPath("/a\r\nb");
    request.setTarget("h\r\n", "80", "admin", "Sup3rSecret");
    TidewellLog_SetHook(nullptr);

    ASSERT_FALSE(logLines().empty()) << "the refusals are logged";
    const std::string cookie = cookieOf(everything);
    ASSERT_FALSE(cookie.empty());
    for (const std::string& line : logLines()) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find("Sup3rSecret"), std::string::npos);
        EXPECT_EQ(line.find("Authorization"), std::string::npos);
        EXPECT_EQ(line.find(cookie), std::string::npos);
        EXPECT_EQ(line.find("response="), std::string::npos);
    }
}

TEST(MaskSessionIDTest, EverySessionValueIsHidden) {
    struct Case {
        const char* target;
        const char* logged;
    };
    const Case cases[] = {
        {"/cgi-bin/relay?cameraID=A1&sessionID=s%3Aabc.def&port=80",
         "/cgi-bin/relay?cameraID=A1&sessionID=***&port=80"},
        {"/r?SESSIONID=xyz", "/r?SESSIONID=***"},
        {"/r;sessionid=xyz/next#frag", "/r;sessionid=***/next#frag"},
        {"/r?sessionID=&a=1", "/r?sessionID=***&a=1"},
        {"/r?sessionID=a&sessionID=b", "/r?sessionID=***&sessionID=***"},
        {"/r?oldsessionID=kept", "/r?oldsessionID=kept"},
        {"/plain/path", "/plain/path"},
        {"", ""},
        {"sessionID=x", "sessionID=***"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(QNTR::Network::HTTP::maskSessionID(c.target), c.logged);
    }
}

}  // namespace
