// The server client's transport against the TAVU test server: headers and envelope, the tunnel
// header of substations, whose credentials answer which challenge, refusals, resets, records that
// are no server, and certificates.
#include "BatchServerInfoCollector.h"

#include "ServerClientTestSupport.h"
#include "ServerDataManager.h"
#include "TLSPinStore.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace devices {
namespace {

using namespace devicestest;
using testpeers::TavuAnswer;
using testpeers::TavuRequest;
using testpeers::TavuServer;
using testpeers::TavuServerOptions;

// The server name query as it should appear on the wire. The first test compares a whole request
// body with the XML declaration plus this text, so one extra space in the collector's query fails
// there. The refusal test sends it itself as "Probe".
constexpr const char* kNameQuery = "<GetNodeInfo><Node>__self__</Node></GetNodeInfo>";

// Keeps the order of arrival, so callers can take posts[0] as the first try and posts[1] as the
// answer to the challenge. The result holds copies and doesn't depend on the vector passed in.
std::vector<TavuRequest> postsOf(const std::vector<TavuRequest>& requests) {
    std::vector<TavuRequest> out;
    for (const TavuRequest& r : requests) {
        if (r.method == "POST")
            out.push_back(r);
    }
    return out;
}

class ServerTransportTest : public ServerClientTest {};

// One collect call costs two POSTs: the first goes out without credentials and is challenged, the
// second repeats the same body with a Digest answer. Both must carry the same headers.
TEST_F(ServerTransportTest, MessageGoesOutWithItsHeadersAndEnvelope) {
    TavuServer server;
    addServer("top", server);
    collector.collectServerNameWithDeviceID("top");
    ASSERT_TRUE(waitForCompletions(1));
    // The count is asserted, not just expected, because completions[0] is read next; a failed
    // count ends the test before the index is used.
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].name, BatchServerInfoCollector::kServerNameCollectCompleted);
    EXPECT_EQ(completions[0].deviceID, "top");
    EXPECT_EQ(completions[0].status, 200);
    // An operation without a channel key says so with an empty "MAC", and "UserInfo" is empty too.
    EXPECT_TRUE(completions[0].macPresent);
    EXPECT_EQ(completions[0].MAC, "");
    EXPECT_EQ(completions[0].userInfo.asString(), "");
    // No scenario is set in this test, so "Lobby" is the name the test server gives by default.
    // Finding it in ServerDataManager shows that the reply was parsed and stored under the
    // device's ID.
    EXPECT_EQ(ServerDataManager::refNameForDeviceID("top"), "Lobby");

    const auto posts = postsOf(server.requests());
    ASSERT_EQ(posts.size(), 2u) << server.stdoutText();
    for (const TavuRequest& r : posts) {
        EXPECT_EQ(r.target, "/Tunnel/Message.aspx");
        EXPECT_EQ(r.contentType, "application/xml");
        EXPECT_EQ(r.authType, "digest");
        EXPECT_FALSE(r.tunnelHeaders) << "a top-level server gets no tunnel header";
        // The message after << is evaluated only when the expectation fails, and it fails only
        // when the cookie holds a value, so the dereference is never reached on an empty optional.
        EXPECT_TRUE(!r.cookie || r.cookie->empty()) << "no cookie reaches the server: " << *r.cookie;
        EXPECT_EQ(r.body, std::string(BatchServerInfoCollector::kXMLDeclaration) + kNameQuery);
    }
    EXPECT_EQ(posts[0].auth, "none") << "no credentials before the challenge";
    EXPECT_EQ(posts[1].auth, "Digest");
    EXPECT_EQ(posts[1].user, "admin");
    expectBodiesAreXML(server);
}

// The request goes to the endpoint of "top", and the station it is meant for is named only in the
// header: parents from the outermost inward, then the station itself, each as S_{id} and joined by
// slashes. Parents 1 and 2 with ID 3 give S_{1}/S_{2}/S_{3}.
TEST_F(ServerTransportTest, SubstationsAreAddressedThroughTheTunnelHeader) {
    TavuServer server;
    addServer("top", server);
    struct Case {
        const char* name;
        std::vector<std::string> parents;
        std::string id;
        std::string target;
    };
    const Case cases[] = {
        {"B under A", {"A"}, "B", "S_{A}/S_{B}"},
        {"A at the top", {}, "A", "S_{A}"},
        {"three levels", {"1", "2"}, "3", "S_{1}/S_{2}/S_{3}"},
        // IDs come from the server's topology reply: quotes, backslashes and line breaks stay
        // inside one valid JSON string, and no CR or LF reaches the header.
        {"hostile ID", {"p\"q"}, "a\\b\r\nInjected: yes", "S_{p\"q}/S_{a\\b\r\nInjected: yes}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = std::string("sub ") + c.name;
        addSubstation(id, "top", c.parents, c.id);
        const std::size_t before = server.requests().size();
        // Completions and requests pile up over the cases here, so each case waits for one more
        // than it found. The third case starts with two completions and waits for the third.
        const std::size_t done = completions.size();
        collector.collectServerNameWithDeviceID(id);
        ASSERT_TRUE(waitForCompletions(done + 1));
        EXPECT_EQ(completions.back().status, 200);
        const auto requests = server.requests();
        // Without growth in the request list, back() would be the request of the case before, and
        // its header would be checked against the wrong target.
        ASSERT_GT(requests.size(), before);
        const TavuRequest& last = requests.back();
        EXPECT_EQ(last.target, "/Tunnel/Message.aspx") << "the owner's endpoint";
        ASSERT_TRUE(last.tunnelHeaders);
        // The raw header text is checked for line breaks before it is parsed. In the last case the
        // ID does contain CR and LF: they travel as JSON escapes and come back as real characters
        // in the target compared below.
        EXPECT_EQ(last.tunnelHeaders->find_first_of("\r\n"), std::string::npos);
        QJsonParseError error;
        const auto json = QJsonDocument::fromJson(QByteArray::fromStdString(*last.tunnelHeaders), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << *last.tunnelHeaders;
        ASSERT_TRUE(json.isObject());
        EXPECT_EQ(json.object().size(), 1);
        EXPECT_EQ(json.object().value("target").toString().toStdString(), c.target);
    }
    // Written without spaces, exactly.
    EXPECT_EQ(BatchServerInfoCollector::tunnelHeaderValue(std::vector<std::string>{"A"}, "B"),
              "{\"target\":\"S_{A}/S_{B}\"}");
    // No parent list and an empty one differ: nullopt gives no header at all, as for a top-level
    // server, while an empty list still gives a target with the station alone, as in "A at the
    // top".
    EXPECT_FALSE(BatchServerInfoCollector::tunnelHeaderValue(std::nullopt, "B"));
    expectBodiesAreXML(server);
}

// Two servers with different users are asked at the same time, so an answer built from the other
// server's credentials would show up as the wrong user or as a failed sign-in.
TEST_F(ServerTransportTest, EachRequestAnswersItsChallengeWithItsOwnCredentials) {
    TavuServerOptions a, b;
    a.user = "anna";
    a.password = "first server pass";
    b.user = "bert";
    b.password = "second server pass";
    // Both answers wait, so both requests are challenged and answered while the other is open.
    a.scenario["GetServerInfo"] = TavuAnswer{"<Reply><Version>2.5</Version></Reply>", 200, 0, 300};
    b.scenario["GetServerInfo"] = TavuAnswer{"<Reply><Version>3.7</Version></Reply>", 200, 0, 300};
    TavuServer serverA(a), serverB(b);
    addServer("A", serverA);
    addServer("B", serverB);
    // The second round shows that an earlier sign-in changes nothing: the request again starts
    // without credentials and is challenged anew.
    for (int round = 0; round < 2; ++round) {
        completions.clear();
        collector.collectServerInfoWithDeviceID("A");
        collector.collectServerInfoWithDeviceID("B");
        ASSERT_TRUE(waitForCompletions(2));
        ASSERT_EQ(completions.size(), 2u);
        for (const Completion& c : completions)
            EXPECT_EQ(c.status, 200) << c.deviceID;
    }
    EXPECT_EQ(ServerDataManager::versionForDeviceID("A"), "2.5");
    EXPECT_EQ(ServerDataManager::versionForDeviceID("B"), "3.7");
    for (const TavuServer* server : {&serverA, &serverB}) {
        const auto posts = postsOf(server->requests());
        // Two rounds of two POSTs each make four. A round starts only after both completions of
        // the one before, so one server's POSTs don't interleave: indexes 0 and 2 are first tries,
        // 1 and 3 are Digest answers.
        ASSERT_EQ(posts.size(), 4u) << server->stdoutText();
        for (std::size_t i = 0; i < posts.size(); ++i) {
            // Each request: none, then one Digest answer with this server's user.
            EXPECT_EQ(posts[i].auth, i % 2 ? "Digest" : "none");
            if (i % 2) {
                EXPECT_EQ(posts[i].user, server->options().user);
                EXPECT_TRUE(posts[i].authenticated);
            }
        }
        expectBodiesAreXML(*server);
    }
}

TEST_F(ServerTransportTest, WrongCredentialsEndInOneNotificationWith401) {
    TavuServer server;
    // The two flags choose HTTPS and an NTLM device, both off here. The last argument is the
    // password kept in the device's record, which differs from the one the server expects.
    addServer("top", server, false, false, "not the password");
    collector.collectServerNameWithDeviceID("top");
    ASSERT_TRUE(waitForCompletions(1));
    // The event loop runs on after the first completion, so that a second, late notification would
    // arrive in time to be counted by the next check.
    pumpFor(std::chrono::milliseconds(300));
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].status, 401);
    const auto posts = postsOf(server.requests());
    ASSERT_EQ(posts.size(), 2u) << "one challenge answered, then the 401 stands";
    EXPECT_EQ(posts[1].auth, "Digest");
    EXPECT_FALSE(posts[1].authenticated);
    EXPECT_FALSE(ServerDataManager::refNameForDeviceID("top")) << "a failure stores nothing";
    expectBodiesAreXML(server);
}

TEST_F(ServerTransportTest, AnNTLMDeviceSignsInThroughTheHandshake) {
    TavuServerOptions options;
    options.auth = "ntlm";
    options.user = "alice";
    options.password = "windows pass";
    options.scenario["GetServerInfo"] = TavuAnswer{"<Reply><Version>4.1</Version><HTTPPort>81</HTTPPort></Reply>"};
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "HTTPS" : "HTTP");
        // A fresh server for each pass keeps the request list limited to that pass; the device ID
        // differs too, so the version found can't be left over from the HTTP pass.
        TavuServer server(options);
        const std::string id = https ? "ntlm https" : "ntlm http";
        completions.clear();
        addServer(id, server, https, true);
        collector.collectServerInfoWithDeviceID(id);
        ASSERT_TRUE(waitForCompletions(1));
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(completions[0].status, 200) << server.stdoutText();
        EXPECT_EQ(ServerDataManager::versionForDeviceID(id), "4.1");
        // An NTLM sign-in takes several messages, so the accepted requests are counted instead of
        // the POSTs: just the one that completes the handshake is expected.
        const auto accepted = server.authenticatedRequests();
        ASSERT_EQ(accepted.size(), 1u);
        EXPECT_EQ(accepted[0].auth, "NTLM");
        EXPECT_EQ(accepted[0].user, "alice");
        for (const TavuRequest& r : server.requests())
            EXPECT_EQ(r.authType, "AD");
        expectBodiesAreXML(server);
    }
    // Wrong password: one notification with the 401.
    options.password = "another pass";
    // The server is built after the password in the options has changed, so it expects "another
    // pass" while the device record added below still offers "windows pass".
    TavuServer server(options);
    completions.clear();
    addServer("ntlm wrong", server, false, true, "windows pass");
    collector.collectServerInfoWithDeviceID("ntlm wrong");
    ASSERT_TRUE(waitForCompletions(1));
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].status, 401);
}

// The scheme is fixed by the device's record, not by what the server offers. A challenge in
// another scheme goes unanswered, so no credentials leave the client and the 401 becomes the final
// status.
TEST_F(ServerTransportTest, ChallengesOfTheWrongSchemeAreRefused) {
    struct Case {
        const char* name;
        const char* serverAuth;
        bool ntlmDevice;
        const char* authType;
    };
    const Case cases[] = {
        {"Basic to a Digest device", "basic", false, "digest"},
        {"Basic to an NTLM device", "basic", true, "AD"},
        {"Digest to an NTLM device", "digest", true, "AD"},
        {"NTLM to a Digest device", "ntlm", false, "digest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TavuServerOptions options;
        options.auth = c.serverAuth;
        TavuServer server(options);
        completions.clear();
        addServer(c.name, server, false, c.ntlmDevice);
        collector.collectServerNameWithDeviceID(c.name);
        ASSERT_TRUE(waitForCompletions(1));
        ASSERT_EQ(completions.size(), 1u);
        EXPECT_EQ(completions[0].status, 401);
        for (const TavuRequest& r : server.requests()) {
            EXPECT_EQ(r.auth, "none") << "no answer in a refused scheme";
            // The announced type follows the device flag even when the server asks for something
            // else: "AD" for an NTLM device, "digest" for the rest.
            EXPECT_EQ(r.authType, c.authType);
        }
        expectBodiesAreXML(server);
    }
}

// The replies arrive with HTTP status 200 and carry the refusal only in the body, so the code in
// the body has to decide between success and failure.
TEST_F(ServerTransportTest, ARefusalInLowerCaseCodeTagsRunsTheFailurePath) {
    TavuServerOptions options;
    options.scenario["GetNodeInfo/__self__"] =
        TavuAnswer{"<Reply><code>80260004</code><Station><RefName>s_Refused</RefName></Station></Reply>"};
    options.scenario["UpdStationName"] = TavuAnswer{"<Reply><CODE>80260004</CODE></Reply>"};
    TavuServer server(options);
    addServer("top", server);
    int failures = 0, successes = 0;
    // The task is started directly, with its own callbacks and a channel key, to see which
    // callback runs and that the key comes back in the notification. The rename below has no
    // channel key and reports an empty MAC.
    collector.performSessionTaskForRequest(
        BatchServerInfoCollector::requestWithURL(BatchServerInfoCollector::messageURLOfDeviceID("top"), kNameQuery,
                                                 "top"),
        "top", std::string("mac+C_1"), "Probe", [&](const ServerReply&) { ++successes; },
        [&](const ServerReply&) { ++failures; });
    collector.updateServerName("Refused name", "top");
    ASSERT_TRUE(waitForCompletions(2));
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(successes, 0);
    for (const Completion& c : completions) {
        // The refusal code takes the place of the HTTP status in both notifications.
        EXPECT_EQ(c.status, BatchServerInfoCollector::kPermissionRefused) << c.name;
        EXPECT_EQ(c.MAC, c.name == "Probe" ? "mac+C_1" : "") << c.name;
    }
    EXPECT_FALSE(ServerDataManager::refNameForDeviceID("top")) << "a refused rename stores nothing";
    EXPECT_EQ(BatchServerInfoCollector::parseServerErrorCode("<a><cOdE>80260004</cOdE></a>"), 80260004);
    // An element that isn't closed counts as no code, and 0 stands for "no code found". The line
    // before shows that the tag matches in any mix of upper and lower case and at a deeper level.
    EXPECT_EQ(BatchServerInfoCollector::parseServerErrorCode("<Code>80260004"), 0);
    expectBodiesAreXML(server);
}

TEST_F(ServerTransportTest, ARecordThatIsNoServerGetsTheURLSlashAndStatus0) {
    addDevice("camera", 9, "admin", "camera pass");
    EXPECT_EQ(BatchServerInfoCollector::messageURLOfDeviceID("camera"), "/");
    EXPECT_EQ(BatchServerInfoCollector::messageURLOfDeviceID("no such device"), "/");
    collector.collectServerNameWithDeviceID("camera");
    collector.collectLocationNameWithDeviceID("no such device");
    // Nothing can be sent for these two IDs, yet each call must still notify, or a caller waiting
    // for its completion would wait forever.
    ASSERT_TRUE(waitForCompletions(2));
    ASSERT_EQ(completions.size(), 2u);
    for (const Completion& c : completions)
        EXPECT_EQ(c.status, 0) << c.name;
}

TEST_F(ServerTransportTest, ResetsAreSentAgainThreeTimesAtMost) {
    struct Case {
        const char* name;
        // How many times the server drops the connection before it answers. 1000 is far above the
        // number of attempts made, so in that case no answer ever comes.
        int resets;
        std::int64_t status;
    };
    const Case cases[] = {
        {"one reset", 1, 200},
        {"a reset every time", 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TavuServerOptions options;
        options.scenario["GetServerInfo"] = TavuAnswer{"<Reply><Version>2.6</Version></Reply>", 200, c.resets, 0};
        TavuServer server(options);
        completions.clear();
        addServer(c.name, server);
        collector.collectServerInfoWithDeviceID(c.name);
        ASSERT_TRUE(waitForCompletions(1));
        pumpFor(std::chrono::milliseconds(500));
        ASSERT_EQ(completions.size(), 1u) << "one notification, whatever the resends";
        EXPECT_EQ(completions[0].status, c.status);
        std::size_t attempts = 0;
        std::string body;
        // Only authenticated requests count as attempts; the unauthenticated first halves would
        // inflate the number. The first body is kept and later ones are compared with it.
        for (const TavuRequest& r : server.authenticatedRequests()) {
            ++attempts;
            if (body.empty())
                body = r.body;
            EXPECT_EQ(r.body, body) << "the same request again";
        }
        if (c.status == 200) {
            EXPECT_GE(attempts, 2u);
        } else {
            // The first try and three resends; the URL session's network layer may repeat a
            // request once by itself when the connection closes before any answer.
            EXPECT_GE(attempts, 4u);
            // Four attempts are the first try and three resends. If the network layer repeats each
            // of them once, 4 x 2 gives the upper limit of 8.
            EXPECT_LE(attempts, 8u);
            EXPECT_FALSE(ServerDataManager::versionForDeviceID(c.name));
        }
        expectBodiesAreXML(server);
    }
}

TEST_F(ServerTransportTest, ASelfSignedCertificateIsPinnedAndUsed) {
    TavuServer server;
    addServer("secure", server, true);
    EXPECT_EQ(BatchServerInfoCollector::messageURLOfDeviceID("secure"),
              "https://127.0.0.1:" + std::to_string(server.httpsPort()) + "/Tunnel/Message.aspx");
    collector.collectServerNameWithDeviceID("secure");
    ASSERT_TRUE(waitForCompletions(1));
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].status, 200);
    // The pin is looked up by host and port, the same pair as in the message URL, so a certificate
    // accepted for this port is recorded for this port.
    EXPECT_TRUE(QNTR::TLSPinStore::instance().find("127.0.0.1", server.httpsPort()));
    EXPECT_EQ(ServerDataManager::refNameForDeviceID("secure"), "Lobby");
    expectBodiesAreXML(server);
}

}  // namespace
}  // namespace devices
