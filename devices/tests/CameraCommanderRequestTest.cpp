// The CGI client's requests against the CGI test camera and apache: when credentials go out and
// whose, Basic and Digest challenges, resends after resets, empty answers, snapshots that are no
// picture, certificates, unknown devices and cancel.
#include "CameraCommander.h"

#include "DeviceClientTestSupport.h"
#include "DeviceTLSPolicy.h"
#include "TLSPinStore.h"
#include "testpeers/ApachePeer.h"
#include "testpeers/CgiCamera.h"

#include <gtest/gtest.h>

#include <optional>

namespace devices {
namespace {

using namespace devicestest;
using testpeers::CgiCamera;
using testpeers::CgiCameraOptions;
using testpeers::CgiRequest;

// What one request ended with.
struct Outcome {
    // Success and failure blocks both add to this count, so exactly 1 means one block ran and a
    // value of 2 shows a second block of either kind.
    int calls = 0;
    std::optional<std::string> text;
    std::optional<QImage> image;
    // The -1 stays until a failure block runs, which keeps "no failure" apart from status 0, the
    // value a failure without an HTTP answer reports.
    long status = -1;
    std::string error;
    bool done() const { return calls > 0; }
    // An optional holding "" still has a value, so a success with an empty body counts as ok.
    bool ok() const { return text.has_value() || image.has_value(); }
};

// The block keeps a reference to the Outcome, so the Outcome has to stay in place, at the same
// address, until its request has ended or been cancelled.
CameraCommander::Success textInto(Outcome& o) {
    return [&o](const std::string& text) {
        ++o.calls;
        o.text = text;
    };
}
CameraCommander::ImageSuccess imageInto(Outcome& o) {
    return [&o](const QImage& image) {
        ++o.calls;
        o.image = image;
    };
}
CameraCommander::Failure failureInto(Outcome& o) {
    return [&o](long status, const std::string& error) {
        ++o.calls;
        o.status = status;
        o.error = error;
    };
}

// Joins the requests' schemes in list order, so a challenged and then answered request reads
// "none,Digest". The "(early)" mark makes an exact comparison with such a string fail for a
// request flagged early.
std::string schemes(const std::vector<CgiRequest>& requests) {
    std::string out;
    for (const CgiRequest& r : requests)
        out += (out.empty() ? "" : ",") + r.auth + (r.early ? "(early)" : "");
    return out;
}

// The test framework builds a new fixture, and so a new commander, for each test. Requests within
// one test share that commander, which lets a test show that one request leaves no state for the
// next.
class CameraCommanderRequestTest : public DeviceClientTest {
protected:
    // The port follows the scheme, since the test camera listens for HTTP and HTTPS on different
    // ports. The path has to start with a slash because the base URL ends at the port.
    std::string url(const CgiCamera& camera, const std::string& path, bool https = false) {
        return CameraCommander::baseURL("127.0.0.1", https ? camera.httpsPort() : camera.httpPort(), https) + path;
    }
    // Sends a command and waits for its one block; fails the test when none or a second one comes.
    Outcome send(const std::string& target, const std::string& user, const std::string& password, bool isServer) {
        Outcome o;
        if (isServer)
            commander.sendRequestToServer(target, user, password, textInto(o), failureInto(o));
        else
            commander.sendRequestToCamera(target, user, password, textInto(o), failureInto(o));
        EXPECT_TRUE(pumpUntil([&] { return o.done(); })) << target;
        // The first block ends the wait above, so the loop runs a little longer to let an unwanted
        // second block arrive and be counted.
        pumpFor(50ms);
        EXPECT_EQ(o.calls, 1);
        return o;
    }
    Outcome camera(const std::string& target, const std::string& user, const std::string& password) {
        return send(target, user, password, false);
    }
    Outcome server(const std::string& target, const std::string& user, const std::string& password) {
        return send(target, user, password, true);
    }

    CameraCommander commander;
};

TEST_F(CameraCommanderRequestTest, CredentialsGoOutOnlyAfterTheDigestChallenge) {
    CgiCamera cam;
    const std::string password = cam.options().password;
    // The password is put on the log capture's forbidden list before the first request, so the
    // whole exchange runs under that check.
    LogCapture::shared().forbid(password);
    const Outcome o = camera(url(cam, "/cgi-bin/viewer/getparam.cgi?system_hostname"), "admin", password);
    ASSERT_TRUE(o.text) << o.status << " " << o.error;
    EXPECT_NE(o.text->find("system_hostname='Lobby'"), std::string::npos);
    // The first request carries no credentials and draws the challenge, and the second answers it
    // with Digest. Two entries in this order also show that nothing was sent a third time.
    EXPECT_EQ(schemes(cam.requests()), "none,Digest");

    // The same over a server request, and a camera request before it leaves nothing behind.
    const Outcome s = server(url(cam, "/cgi-bin/admin/getparam.cgi"), "admin", password);
    ASSERT_TRUE(s.text) << s.status << " " << s.error;
    EXPECT_NE(s.text->find("security_user_i0_pass"), std::string::npos) << "the all-parameters answer";
    // The path filter leaves out the camera request made above to a viewer path. Had its
    // credentials been reused, this list would begin with Digest instead of none.
    EXPECT_EQ(schemes(cam.requestsTo("/cgi-bin/admin/")), "none,Digest");
}

// Both cameras share the host address and differ only in port, user and password. A mix-up between
// open requests would therefore send one camera the other's user name.
TEST_F(CameraCommanderRequestTest, EachRequestAnswersItsChallengeWithItsOwnCredentials) {
    CgiCameraOptions a, b;
    a.user = "anna";
    a.password = "first pass";
    b.user = "bert";
    b.password = "second pass";
    // Both answers wait, so both requests are challenged and answered while the other is open.
    a.scripts = b.scripts = {{"/cgi-bin/viewer/getparam.cgi", "delay:300"}};
    CgiCamera camA(a), camB(b);
    Outcome oa, ob;
    // The second round starts after both logins have succeeded, so it shows that a finished login
    // is not carried over to the next request.
    for (int round = 0; round < 2; ++round) {
        // Without this reset, done() would still be true from the first round and the wait would
        // end at once with the old results.
        oa = ob = Outcome();
        commander.sendRequestToCamera(url(camA, "/cgi-bin/viewer/getparam.cgi"), a.user, a.password, textInto(oa),
                                      failureInto(oa));
        commander.sendRequestToCamera(url(camB, "/cgi-bin/viewer/getparam.cgi"), b.user, b.password, textInto(ob),
                                      failureInto(ob));
        ASSERT_TRUE(pumpUntil([&] { return oa.done() && ob.done(); }));
        EXPECT_TRUE(oa.text) << oa.status << " " << oa.error;
        EXPECT_TRUE(ob.text) << ob.status << " " << ob.error;
    }
    for (const auto& [cam, user] : {std::pair{&camA, a.user}, std::pair{&camB, b.user}}) {
        const auto requests = cam->requests();
        // Two rounds give two requests each, so four in all. The check has to stop the test on
        // failure because entries 1 and 3, the Digest answers, are indexed next.
        ASSERT_EQ(schemes(requests), "none,Digest,none,Digest") << "one answer per challenge, none before it";
        EXPECT_EQ(requests[1].user, user);
        EXPECT_EQ(requests[3].user, user);
    }
}

// The two kinds of request use different paths so that their wire traffic can be counted
// separately at the end.
TEST_F(CameraCommanderRequestTest, AWrongPasswordEndsInOneFailureWith401) {
    CgiCamera cam;
    for (const bool isServer : {false, true}) {
        SCOPED_TRACE(isServer ? "server" : "camera");
        const std::string target = url(cam, isServer ? "/cgi-bin/viewer/video.jpg" : "/cgi-bin/viewer/getparam.cgi");
        const Outcome o = send(target, "admin", "not it", isServer);
        EXPECT_FALSE(o.ok());
        EXPECT_EQ(o.status, 401);
    }
    // A second 401, received after the Digest answer, ends the request. A client that kept
    // answering would show further Digest entries here.
    EXPECT_EQ(schemes(cam.requestsTo("/cgi-bin/viewer/getparam.cgi")), "none,Digest") << "the challenge answered once";
    EXPECT_EQ(schemes(cam.requestsTo("/cgi-bin/viewer/video.jpg")), "none,Digest");
}

TEST_F(CameraCommanderRequestTest, BasicIsAnsweredOnceForCamerasAndNeverForServers) {
    CgiCameraOptions options;
    options.auth = "basic";
    CgiCamera cam(options);
    const Outcome o = camera(url(cam, "/cgi-bin/viewer/camctrl.cgi?channel=0&move=left"), "admin", options.password);
    ASSERT_TRUE(o.text) << o.status << " " << o.error;
    EXPECT_EQ(*o.text, "OK\r\n");
    // The Basic credentials also wait for the challenge; the first request goes out without them.
    EXPECT_EQ(schemes(cam.requests()), "none,Basic");

    const Outcome wrong = camera(url(cam, "/cgi-bin/viewer/recall.cgi?channel=0&recall=Gate"), "admin", "nope");
    EXPECT_EQ(wrong.status, 401);
    // With the wrong password the camera answers 401 again, and the request ends there instead of
    // sending the same Basic credentials once more.
    EXPECT_EQ(schemes(cam.requestsTo("/cgi-bin/viewer/recall.cgi")), "none,Basic");

    // The password is right here, so the 401 comes from the refusal to answer a Basic challenge
    // and not from a failed login.
    const Outcome s = server(url(cam, "/cgi-bin/viewer/getparam.cgi"), "admin", options.password);
    EXPECT_EQ(s.status, 401);
    EXPECT_EQ(schemes(cam.requestsTo("/cgi-bin/viewer/getparam.cgi")), "none") << "a server request sends no Basic";

    // A camera offering both gets Digest from either kind of request.
    CgiCameraOptions both;
    both.auth = "either";
    CgiCamera camBoth(both);
    EXPECT_TRUE(server(url(camBoth, "/cgi-bin/viewer/getparam.cgi"), "admin", both.password).text);
    // A server request succeeds here because the challenge offers Digest beside Basic, and the
    // list shows that Digest was the one chosen.
    EXPECT_EQ(schemes(camBoth.requests()), "none,Digest");
}

TEST_F(CameraCommanderRequestTest, ServerRequestsResendThreeTimesAfterResetsThenFail) {
    CgiCameraOptions options;
    // A resending call makes four attempts of at most two wire requests each, eight in all, so 100
    // resets outlast it and it has to fail. Three resets run out within the four attempts, so the
    // picture request can succeed.
    options.scripts = {{"/cgi-bin/viewer/getparam.cgi", "reset:100"},
                       {"/cgi-bin/viewer/video.jpg", "reset:3"},
                       {"/cgi-bin/viewer/camctrl.cgi", "reset:100"}};
    CgiCamera cam(options);

    // A camera request does not resend: one failure with no status. The transport itself may
    // send a request a second time when the connection closes before any answer, so what one
    // attempt costs on the wire is counted here.
    const Outcome once = camera(url(cam, "/cgi-bin/viewer/camctrl.cgi?move=up"), "admin", options.password);
    // Status 0 means that no HTTP answer arrived; the reason is then found in the error text
    // alone.
    EXPECT_EQ(once.status, 0);
    EXPECT_EQ(once.error, "connection reset");
    // This is the baseline for the resend count below: one wire request for an attempt, or two if
    // the transport repeats it by itself.
    const std::size_t perAttempt = cam.requestsTo("/cgi-bin/viewer/camctrl.cgi").size();
    ASSERT_GE(perAttempt, 1u);
    ASSERT_LE(perAttempt, 2u);

    // The time is read from the main queue's own clock because the pauses between resends run on
    // that queue.
    const auto start = platform::MainQueue::main().now();
    Outcome failed;
    commander.sendRequestToServer(url(cam, "/cgi-bin/viewer/getparam.cgi"), "admin", options.password, textInto(failed),
                                  failureInto(failed));
    ASSERT_TRUE(pumpUntil([&] { return failed.done(); }));
    const auto waited = platform::MainQueue::main().now() - start;
    // The failure has already been counted, so this extra time is there to catch a second block
    // after it.
    pumpFor(300ms);
    EXPECT_EQ(failed.calls, 1);
    EXPECT_EQ(failed.status, 0);
    EXPECT_EQ(failed.error, "connection reset");
    // With a baseline of 1 this expects 4 wire requests, and with a baseline of 2 it expects 8. A
    // fixed number would depend on the transport's own repeats.
    EXPECT_EQ(cam.requestsTo("/cgi-bin/viewer/getparam.cgi").size(), 4 * perAttempt)
        << "the first try and three resends";
    // The pauses add up to 250 + 500 + 1000 = 1750 ms. It is only a lower bound, as the attempts
    // themselves take time too.
    EXPECT_GE(waited, std::chrono::milliseconds(1750)) << "pauses of 0.25, 0.5 and 1 s on the main queue";

    // Three resets, then the answer: one success, no failure on the way.
    Outcome picture;
    commander.downloadSnapshotFromServer(url(cam, "/cgi-bin/viewer/video.jpg"), "admin", options.password,
                                         imageInto(picture), failureInto(picture));
    ASSERT_TRUE(pumpUntil([&] { return picture.done(); }));
    pumpFor(100ms);
    // One call in total shows that the resets before the answer were handled inside the client and
    // not reported to the caller.
    EXPECT_EQ(picture.calls, 1);
    ASSERT_TRUE(picture.image) << picture.status << " " << picture.error;
    EXPECT_EQ(picture.image->size(), QSize(16, 16));
}

TEST_F(CameraCommanderRequestTest, AnswersWithoutBodyAreSuccessesAndNonPicturesFailures) {
    CgiCameraOptions options;
    // Without a login the scripted answer is the first thing each request gets, so the statuses
    // below come from the scripts and not from a challenge.
    options.auth = "none";
    options.scripts = {{"/cgi-bin/admin/setparam.cgi", "empty"},
                       {"/cgi-bin/dido/setdo.cgi", "status:204"},
                       {"/cgi-bin/viewer/video.jpg", "notjpeg"},
                       {"/cgi-bin/video.jpg", "empty"},
                       {"/cgi-bin/viewer/getparam.cgi", "status:500"}};
    CgiCamera cam(options);
    for (const char* path : {"/cgi-bin/admin/setparam.cgi?system_hostname=A", "/cgi-bin/dido/setdo.cgi?do1=1"}) {
        SCOPED_TRACE(path);
        for (const bool isServer : {false, true}) {
            const Outcome o = send(url(cam, path), "u", "p", isServer);
            ASSERT_TRUE(o.text) << o.status << " " << o.error;
            // The text has to be present and empty. A missing text would mean that the success
            // block had not run.
            EXPECT_EQ(*o.text, "");
        }
    }
    const Outcome err = camera(url(cam, "/cgi-bin/viewer/getparam.cgi"), "u", "p");
    EXPECT_EQ(err.status, 500);

    struct Case {
        const char* path;
        long status;
    };
    // The first two cases expect status 200 in a failure: the HTTP exchange worked, but the body,
    // text in one case and empty in the other, gives no image. The third keeps its HTTP error of
    // 500.
    for (const Case& c : {Case{"/cgi-bin/viewer/video.jpg?channel=1", 200}, Case{"/cgi-bin/video.jpg", 200},
                          Case{"/cgi-bin/viewer/getparam.cgi", 500}}) {
        for (const bool isServer : {false, true}) {
            SCOPED_TRACE(std::string(c.path) + (isServer ? " server" : " camera"));
            Outcome o;
            if (isServer) {
                commander.downloadSnapshotFromServer(url(cam, c.path), "u", "p", imageInto(o), failureInto(o));
            } else {
                commander.downloadSnapshotFromCamera(url(cam, c.path), "u", "p", imageInto(o), failureInto(o));
            }
            ASSERT_TRUE(pumpUntil([&] { return o.done(); }));
            pumpFor(30ms);
            EXPECT_EQ(o.calls, 1);
            EXPECT_FALSE(o.image);
            EXPECT_EQ(o.status, c.status);
            // The error text is compared only for these answers, because a 500 fails on its status
            // and not on the content of its body.
            if (c.status == 200) {
                EXPECT_EQ(o.error, CameraCommander::kNotAnImage);
            }
        }
    }
    // A command after a snapshot still reads text.
    const Outcome after = camera(url(cam, "/cgi-bin/viewer/recall.cgi?recall=x"), "u", "p");
    ASSERT_TRUE(after.text);
    EXPECT_EQ(*after.text, "OK\r\n");
}

TEST_F(CameraCommanderRequestTest, DevicesByIDUnknownDevicesAndOtherTypes) {
    CgiCamera cam;
    addDevice("cam", cam.httpPort(), "admin", cam.options().password);
    Outcome o;
    // The empty last argument means that no channel is named, so the path takes the camera form
    // and the address and login come from the record stored under "cam".
    commander.sendCommand("setdo.cgi?do1=1", "dido", "cam", "", textInto(o), failureInto(o));
    ASSERT_TRUE(pumpUntil([&] { return o.done(); }));
    ASSERT_TRUE(o.text) << o.status << " " << o.error;
    const auto sent = cam.requestsTo("/cgi-bin/dido/setdo.cgi");
    // The challenge and its answer make two requests. Entry 1 is the authenticated one, so its
    // target is what the device acts on.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].target, "/cgi-bin/dido/setdo.cgi?do1=1");

    Outcome unknown;
    commander.sendCommand("setdo.cgi?do1=1", "dido", "nobody", "", textInto(unknown), failureInto(unknown));
    ASSERT_TRUE(pumpUntil([&] { return unknown.done(); }, 2s));
    pumpFor(50ms);
    EXPECT_EQ(unknown.calls, 1);
    // An unknown device is reported through the same failure block as a network error, again with
    // status 0, so callers need only one error path.
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.error, CameraCommander::kUnknownDevice);

    // A server channel the registry does not know is no device to send to either.
    addDevice("rec", cam.httpPort(), "admin", cam.options().password, false, ConnectionInfo::kVideoServer);
    Outcome channel;
    commander.sendCommand("getparam.cgi", "viewer", "rec", "nope+C_1", textInto(channel), failureInto(channel));
    ASSERT_TRUE(pumpUntil([&] { return channel.done(); }, 2s));
    EXPECT_EQ(channel.error, CameraCommander::kUnknownDevice);
    // Channel paths begin with /CamConfig, so a count of zero shows that the lookup failed before
    // anything was sent to the recorder.
    EXPECT_EQ(cam.requestsTo("/CamConfig").size(), 0u);
}

// The URLs built from records reach the device: a camera on an IPv6 address (in brackets) and a
// recorder's channel through its CamConfig path, as a server request.
TEST_F(CameraCommanderRequestTest, RecordsLeadToIPv6CamerasAndRecorderChannels) {
    CgiCameraOptions v6;
    v6.address = "::1";
    CgiCamera cam6(v6);
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        // The two schemes need different ports, so each gets a record of its own under a separate
        // ID.
        const std::string id = https ? "cam6-s" : "cam6";
        devices::ConnectionInfo info;
        info.IP = "::1";
        info.port = https ? cam6.httpsPort() : cam6.httpPort();
        info.useHTTPS = https;
        info.username = "admin";
        info.password = v6.password;
        ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(info, id));
        Outcome o;
        commander.sendCommand("getparam.cgi?system_hostname", "viewer", id, "", textInto(o), failureInto(o));
        ASSERT_TRUE(pumpUntil([&] { return o.done(); }));
        ASSERT_TRUE(o.text) << o.status << " " << o.error;
        EXPECT_NE(o.text->find("system_hostname='Lobby'"), std::string::npos);
    }

    CgiCameraOptions recorder;
    recorder.form = "recorder";
    CgiCamera rec(recorder);
    addDevice("rec", rec.httpPort(), "admin", recorder.password, false, ConnectionInfo::kVideoServer);
    // The channel has to be in the shared collection before the command is sent. Otherwise the
    // command ends as an unknown device, as it does for a channel that is not registered.
    auto channel = std::make_shared<CameraInfo>();
    channel->MAC = "ABCDEF012399+C_3";
    channel->Name = "C_3";
    // The collection is nested: device ID first, then channel key, then the channel's CameraInfo.
    // The same key is passed to sendCommand below.
    appcore::AppState::shared().withCameraInfoCollection([&](platform::Dictionary& d) {
        platform::Dictionary channels;
        channels.set("ABCDEF012399+C_3", platform::Value(channel));
        d.set("rec", platform::Value(std::move(channels)));
    });
    Outcome o;
    commander.sendCommand("getparam.cgi", "viewer", "rec", "ABCDEF012399+C_3", textInto(o), failureInto(o));
    ASSERT_TRUE(pumpUntil([&] { return o.done(); }));
    ASSERT_TRUE(o.text) << o.status << " " << o.error;
    const auto channels = ServerParamParser::parseCameraInfosFromResponse(*o.text);
    EXPECT_EQ(channels.size(), 3u) << "four channels, one of them empty";
    EXPECT_EQ(channels.count("ABCDEF012399+C_3"), 1u);
    const auto sent = rec.requests();
    // A recorder channel is reached with the rules of a server request, so the login is Digest
    // after a challenge. The test stops here on failure because entry 1 is read next.
    ASSERT_EQ(schemes(sent), "none,Digest");
    EXPECT_EQ(sent[1].target, "/CamConfig/C_3/cgi-bin/viewer/getparam.cgi");
}

TEST_F(CameraCommanderRequestTest, CancelSilencesEveryOutstandingRequest) {
    CgiCameraOptions options;
    // The scripts hold the three requests in different states: one waits for a late answer, one
    // gets no answer at all, and one keeps being reset and resent.
    options.scripts = {{"/cgi-bin/viewer/video.jpg", "delay:400"},
                       {"/cgi-bin/video.jpg", "silent"},
                       {"/cgi-bin/viewer/getparam.cgi", "reset:100"}};
    CgiCamera cam(options);
    // All three elements exist before the blocks take references to them. Growing the vector later
    // could move the elements and leave those references dangling.
    std::vector<Outcome> outcomes(3);
    commander.downloadSnapshotFromCamera(url(cam, "/cgi-bin/viewer/video.jpg?channel=1"), "admin", options.password,
                                         imageInto(outcomes[0]), failureInto(outcomes[0]));
    commander.downloadSnapshotFromCamera(url(cam, "/cgi-bin/video.jpg"), "admin", options.password,
                                         imageInto(outcomes[1]), failureInto(outcomes[1]));
    // A server request that is between resends when the cancel comes.
    commander.sendRequestToServer(url(cam, "/cgi-bin/viewer/getparam.cgi"), "admin", options.password,
                                  textInto(outcomes[2]), failureInto(outcomes[2]));
    // The cancel has to meet requests that are really under way, so the test first waits until the
    // camera has seen at least three.
    ASSERT_TRUE(pumpUntil([&] { return cam.requests().size() >= 3; }));
    commander.cancel();
    // This is longer than the 400 ms delay and than the 1750 ms of resend pauses, so a block or
    // resend that outlived the cancel would show up in this time.
    pumpFor(2500ms);
    for (const Outcome& o : outcomes)
        EXPECT_EQ(o.calls, 0);
    // The bound is two and not one because the transport may repeat a single attempt by itself.
    EXPECT_LE(cam.requestsTo("/cgi-bin/viewer/getparam.cgi").size(), 2u) << "no resend after the cancel";

    // The commander still works afterwards.
    const Outcome next = camera(url(cam, "/cgi-bin/viewer/camctrl.cgi?move=home"), "admin", options.password);
    EXPECT_TRUE(next.text);
}

TEST_F(CameraCommanderRequestTest, CertificatesArePinnedOnFirstUseAndAChangeIsRefused) {
    // A pin left by an earlier connection to the same port would make the first camera look
    // changed, so the test starts with an empty store.
    QNTR::TLSPinStore::instance().clear();
    std::uint16_t port = 0;
    {
        // The inner scope ends the first camera before the second one starts, which frees its
        // HTTPS port for reuse.
        CgiCamera first;
        port = first.httpsPort();
        // The first pass stores the pin, and the second connects with the pin already there and
        // has to be accepted by it.
        for (int i = 0; i < 2; ++i) {
            const Outcome o =
                camera(url(first, "/cgi-bin/viewer/getparam.cgi", true), "admin", first.options().password);
            ASSERT_TRUE(o.text) << o.status << " " << o.error;
        }
        // The pin is looked up by host and port together, which is why the second camera has to
        // take over this very port to be compared with it.
        EXPECT_TRUE(QNTR::TLSPinStore::instance().find("127.0.0.1", port).has_value());
        EXPECT_EQ(first.requests().size(), 4u) << "each time one challenge, then the credentials";
    }
    CgiCameraOptions options;
    options.httpsPort = port;  // the same address, with a new key and certificate
    CgiCamera second(options);
    const std::string target = url(second, "/cgi-bin/viewer/getparam.cgi", true);
    for (const bool isServer : {false, true}) {
        SCOPED_TRACE(isServer ? "server" : "camera");
        const Outcome o = send(target, "admin", options.password, isServer);
        // The connection fails during the TLS handshake, before any HTTP exchange, so there is no
        // status to report.
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.error, "certificate changed");
    }
    EXPECT_TRUE(second.requests().empty()) << "nothing goes out over a refused certificate";
    // Plain HTTP to the same camera is not affected.
    EXPECT_TRUE(camera(url(second, "/cgi-bin/viewer/getparam.cgi"), "admin", options.password).text);
}

TEST_F(CameraCommanderRequestTest, DigestThroughApacheOverHttpAndHttps) {
    // Apache checks the client's Digest answer with an implementation that is independent of the
    // test camera's.
    testpeers::ApachePeer apache;
    LogCapture::shared().forbid(apache.options().password);
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        const std::string base =
            CameraCommander::baseURL("127.0.0.1", https ? apache.httpsPort() : apache.httpPort(), https);
        // The query string is part of what a Digest answer covers, so this request has one and the
        // server request below does not.
        const Outcome c = camera(base + "/cgi-bin/viewer/getparam.cgi?system_hostname", apache.options().user,
                                 apache.options().password);
        ASSERT_TRUE(c.text) << c.status << " " << c.error;
        EXPECT_EQ(*c.text, testpeers::ApachePeer::getparamText());
        const Outcome s =
            server(base + "/cgi-bin/viewer/getparam.cgi", apache.options().user, apache.options().password);
        ASSERT_TRUE(s.text) << s.status << " " << s.error;
        const Outcome wrong = camera(base + "/cgi-bin/viewer/getparam.cgi", apache.options().user, "wrong");
        EXPECT_EQ(wrong.status, 401);
        // This path asks for Basic only. The same correct login fails as a server request here and
        // succeeds as a camera request just below.
        const Outcome basicOnly = server(base + "/basic/ok.txt", apache.options().user, apache.options().password);
        EXPECT_EQ(basicOnly.status, 401) << "a server request refuses Basic";
        const Outcome basicCamera = camera(base + "/basic/ok.txt", apache.options().user, apache.options().password);
        ASSERT_TRUE(basicCamera.text) << basicCamera.status << " " << basicCamera.error;
        EXPECT_EQ(*basicCamera.text, "basic ok\n");
    }
}

}  // namespace
}  // namespace devices
