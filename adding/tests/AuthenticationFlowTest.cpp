// The credential screen's attempts against real peers: CGI test cameras on their own loopback
// addresses and the TAVU test server. What is stored, where the credentials go, how an attempt
// ends for the user, the HTTPS switch, and that completions for other devices change nothing.
#include "AuthenticationFlow.h"

#include "AddingLog.h"
#include "BatchCameraInfoCollector.h"
#include "BatchServerInfoCollector.h"
#include "AddFlowTestSupport.h"
#include "DeviceClientTestSupport.h"
#include "LayoutSettingManager.h"
#include "ManualAddFlow.h"
#include "testpeers/CgiCamera.h"
#include "testpeers/TavuServer.h"

#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

namespace adding {
namespace {

using devices::BatchCameraInfoCollector;
using devices::BatchServerInfoCollector;
using devices::ConnectionInfo;
using devices::ConnectionInfoManager;
using devicestest::LogCapture;
using livelayout::LayoutSettingManager;
using namespace std::chrono_literals;

// The password a camera with the default options accepts. A test that wants a refusal gives the
// camera a different one instead of applying a wrong one.
constexpr const char* kPassword = "cam secret";

// A separate loopback address for each camera keeps its recorded requests and its stored record
// apart from those of the others. All other options keep their defaults.
testpeers::CgiCameraOptions cameraAt(const std::string& address) {
    testpeers::CgiCameraOptions options;
    options.address = address;
    return options;
}

// A record as the LAN list hands it over: no credentials yet.
ConnectionInfo cameraRecord(const testpeers::CgiCamera& camera) {
    ConnectionInfo record;
    record.IP = camera.options().address;
    // The record points at the HTTP port and leaves useHTTPS alone, so the tests of the HTTPS
    // switch start from plain HTTP.
    record.port = camera.httpPort();
    record.deviceType = ConnectionInfo::kCamera;
    return record;
}

class AuthenticationFlowTest : public addflowtest::AddFlowTest {
protected:
    void SetUp() override {
        AddFlowTest::SetUp();
        // Set before the flow exists, so the password is already forbidden in the captured log
        // when the first attempt runs.
        LogCapture::shared().forbid(kPassword);
        flow = std::make_unique<AuthenticationFlow>();
        // Far longer than the 30 seconds ended() waits, so an attempt ends through its answers and
        // not through the bound. The one test about the bound sets its own.
        flow->job().setBound(600s);
        // The map is shared and not handed over: tests put records in after this call, and they
        // see in it what the flow removes.
        flow->setConnectionInfos(infos);
        flow->setEndHandler([this](const AttemptSummary& s) { summaries.push_back(s); });
        flow->startObserving();
    }
    void TearDown() override {
        // The base class cancels the collectors and then runs the main queue. Destroying the flow
        // first means none of that can reach it or its end handler, which writes into this
        // fixture.
        flow.reset();
        AddFlowTest::TearDown();
    }
    // True as soon as one summary is there. A test with several attempts has to clear the
    // summaries before each, or this returns at once with the previous result.
    bool ended() {
        return pumpUntil([this] { return !summaries.empty(); }, 30s);
    }
    // Counts lines, not occurrences, so an expected 1 also shows that an attempt logged its
    // closing line only once.
    std::size_t logLinesWith(const std::string& text) const {
        std::size_t n = 0;
        for (const std::string& line : LogCapture::shared().lines()) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    std::shared_ptr<ConnectionInfoMap> infos = std::make_shared<ConnectionInfoMap>();
    std::unique_ptr<AuthenticationFlow> flow;
    std::vector<AttemptSummary> summaries;
};

TEST_F(AuthenticationFlowTest, ASingleDeviceWithTheRightPasswordIsStoredAndEndsTheScreen) {
    testpeers::CgiCamera camera(cameraAt("127.0.0.2"));
    (*infos)["cam-a"] = cameraRecord(camera);
    flow->setQueueDeviceIDs({"cam-a"});
    ASSERT_TRUE(flow->setCredentials("cam-a", "admin", kPassword));
    // Credentials can only be set for a device that has a record in the map, and this ID has none.
    EXPECT_FALSE(flow->setCredentials("no-such-device", "admin", kPassword));
    ASSERT_TRUE(flow->applyDevice("cam-a"));
    // The test has not waited for anything since the first call, so that attempt is still
    // outstanding and the second is turned away.
    EXPECT_FALSE(flow->applyDevice("cam-a")) << "one attempt at a time";
    ASSERT_TRUE(ended());
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].ending, AttemptEnding::AllAdded);
    EXPECT_EQ(summaries[0].addedIDs, std::vector<std::string>{"cam-a"});
    EXPECT_EQ(flow->lastAddedDeviceIDs(), std::vector<std::string>{"cam-a"});
    const auto stored = ConnectionInfoManager::connectionInfoForDeviceID(std::string("cam-a"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->IP, "127.0.0.2");
    EXPECT_EQ(stored->username, "admin");
    // A stored device leaves both the queue and the map, so a later attempt would not pick it up
    // again.
    EXPECT_TRUE(flow->queueDeviceIDs().empty());
    EXPECT_TRUE(infos->empty()) << "the shared map is pruned in place";
    EXPECT_EQ(addflowtest::singleCameraTiles("cam-a").size(), 1u);
    EXPECT_EQ(logLinesWith("End Add Camera: Success 1, Fail 0, AuthFail 0"), 1u);
    EXPECT_EQ(logLinesWith("Remaining 0"), 1u);
}

// One attempt gets three kinds of answer, and each leaves the device elsewhere: the good one is
// stored, the refusing one stays queued for another try, and the failing one is dropped.
TEST_F(AuthenticationFlowTest, ApplyToAllWithMixedAnswersKeepsOnlyTheRefusedPage) {
    testpeers::CgiCamera good(cameraAt("127.0.0.2"));
    testpeers::CgiCameraOptions otherPassword = cameraAt("127.0.0.3");
    otherPassword.password = "another secret";
    testpeers::CgiCamera refusing(otherPassword);
    testpeers::CgiCameraOptions broken = cameraAt("127.0.0.4");
    // A 403 counts as a plain failure and not as refused credentials, so this device loses its
    // page although the camera did answer.
    broken.scripts = {{"/cgi-bin/viewer/getparam.cgi", "status:403"}};
    testpeers::CgiCamera failing(broken);
    // A record the caller holds but did not queue: its camera must never see the credentials.
    testpeers::CgiCamera bystander(cameraAt("127.0.0.5"));
    (*infos)["good"] = cameraRecord(good);
    (*infos)["refusing"] = cameraRecord(refusing);
    (*infos)["failing"] = cameraRecord(failing);
    (*infos)["bystander"] = cameraRecord(bystander);
    flow->setQueueDeviceIDs({"good", "refusing", "failing"});

    ASSERT_TRUE(flow->applyToAll("admin", kPassword));
    ASSERT_TRUE(ended());
    const AttemptSummary& s = summaries[0];
    EXPECT_EQ(s.ending, AttemptEnding::FailureAlert);
    EXPECT_EQ(s.titleKey, "failed_to_add_x_devices");
    // The title counts every device not added, 1 failed plus 1 refused, while the message speaks
    // only of the one that needs verification.
    EXPECT_EQ(s.titleNumber, 2);
    EXPECT_EQ(s.messageKey, "check_your_network_settings_1_device_need_verification");
    EXPECT_EQ(s.buttonKey, "CONTINUE");
    EXPECT_EQ(s.alertTag, 1);
    EXPECT_EQ(flow->queueDeviceIDs(), std::vector<std::string>{"refusing"});
    EXPECT_EQ(infos->count("good"), 0u);
    EXPECT_EQ(infos->count("failing"), 0u);
    ASSERT_EQ(infos->count("refusing"), 1u);
    // The refused device keeps what was applied, whereas the two others are gone from the map
    // altogether.
    EXPECT_EQ(infos->at("refusing").password, kPassword) << "the applied credentials stay in the record";
    EXPECT_TRUE(ConnectionInfoManager::connectionInfoForDeviceID(std::string("good")));
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(std::string("refusing")));
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(std::string("failing")));

    for (const testpeers::CgiCamera* camera : {&good, &refusing, &failing}) {
        SCOPED_TRACE(camera->options().address);
        // One request with the user name is enough. The others may carry none, so the test does
        // not ask it of each request.
        bool sawUser = false;
        for (const auto& request : camera->requests()) {
            sawUser = sawUser || request.user == "admin";
        }
        EXPECT_TRUE(sawUser);
    }
    EXPECT_TRUE(bystander.requests().empty());
    EXPECT_EQ(logLinesWith("End Add Camera: Success 1, Fail 1, AuthFail 1"), 1u);
    EXPECT_EQ(logLinesWith("Remaining 1"), 1u);
}

// Calls summarizeAttempt directly, with no peers, to cover combinations that would need many
// devices. The arguments are the devices still queued, the failed ones and those refused for their
// credentials.
TEST_F(AuthenticationFlowTest, TheEndingOfAnAttemptFollowsTheCounts) {
    struct Case {
        std::size_t remaining, failed, authRequired;
        AttemptEnding ending;
        const char* title;
        long titleNumber;
        const char* message;
        long messageNumber;
        const char* button;
        int tag;
    };
    // Without failures, refusals give the banner, and a queue that still holds devices means
    // waiting. With failures there is an alert, whose button and tag depend on whether devices
    // remain: 3/2/3 gives the title number 2 + 3 = 5, the message number 3 and "CONTINUE", while
    // 0/1/0 gives "go_to_liveview". A number stays 0 when the key already says one device or names
    // no count.
    const Case cases[] = {
        {0, 0, 0, AttemptEnding::AllAdded, "", 0, "", 0, "", 0},
        {2, 0, 0, AttemptEnding::Waiting, "", 0, "", 0, "", 0},
        {1, 0, 1, AttemptEnding::CredentialsBanner, "", 0, "user_name_or_password_is_incorrect", 0, "", 0},
        {3, 2, 3, AttemptEnding::FailureAlert, "failed_to_add_x_devices", 5,
         "check_your_network_settings_x_devices_need_verification", 3, "CONTINUE", 1},
        {1, 1, 0, AttemptEnding::FailureAlert, "failed_to_add_1_device", 0, "check_your_network_settings", 0,
         "CONTINUE", 1},
        {0, 1, 0, AttemptEnding::FailureAlertLast, "failed_to_add_1_device", 0, "check_your_network_settings", 0,
         "go_to_liveview", 0},
        {0, 3, 0, AttemptEnding::FailureAlertLast, "failed_to_add_x_devices", 3, "check_your_network_settings", 0,
         "go_to_liveview", 0},
    };
    for (const Case& c : cases) {
        // Names the failing row by its three inputs, such as "3/2/3", since all rows share the
        // same expectations.
        SCOPED_TRACE(std::to_string(c.remaining) + "/" + std::to_string(c.failed) + "/" +
                     std::to_string(c.authRequired));
        const AttemptSummary s = summarizeAttempt(c.remaining, c.failed, c.authRequired);
        EXPECT_EQ(s.ending, c.ending);
        EXPECT_EQ(s.titleKey, c.title);
        EXPECT_EQ(s.titleNumber, c.titleNumber);
        EXPECT_EQ(s.messageKey, c.message);
        EXPECT_EQ(s.messageNumber, c.messageNumber);
        EXPECT_EQ(s.buttonKey, c.button);
        EXPECT_EQ(s.alertTag, c.tag);
    }
}

TEST_F(AuthenticationFlowTest, ACameraReachedOverHTTPIsAskedAgainOnItsHTTPSPort) {
    // The camera listens for HTTPS on a port fixed up front, and its parameters name that port.
    auto start = [] {
        testpeers::CgiCameraOptions options = cameraAt("127.0.0.2");
        // The port is only known to be free at this moment; nothing holds it until the camera
        // process listens on it.
        options.httpsPort = testpeers::freePort(testpeers::Transport::tcp);
        options.process.environment = {{"CGI_CAMERA_HTTPS_PORT", std::to_string(options.httpsPort)}};
        return std::make_unique<testpeers::CgiCamera>(options);
    };
    std::unique_ptr<testpeers::CgiCamera> started;
    // One more try picks a fresh port. A second failure is not caught and fails the test.
    try {
        started = start();
    } catch (const testpeers::PeerError&) {
        started = start();  // another process took the port meanwhile
    }
    const testpeers::CgiCamera& camera = *started;
    (*infos)["cam"] = cameraRecord(camera);
    // The record still says HTTP, so the flow first asks there, learns the HTTPS port from the
    // answer and asks again on that port before it stores anything.
    flow->setUseHTTPS(true);
    flow->setQueueDeviceIDs({"cam"});
    ASSERT_TRUE(flow->applyToAll("admin", kPassword));
    ASSERT_TRUE(ended());
    EXPECT_EQ(summaries[0].ending, AttemptEnding::AllAdded);
    const auto stored = ConnectionInfoManager::connectionInfoForDeviceID(std::string("cam"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->useHTTPS);
    // The stored port is the one the camera reported, not the HTTP port the record started with.
    EXPECT_EQ(stored->port, camera.httpsPort());
    std::size_t answered = 0;
    for (const auto& request : camera.requestsTo("/cgi-bin/viewer/getparam.cgi")) {
        // Only requests that carry the user name are counted, so an unauthenticated first try, if
        // there is one, does not disturb the expected 2.
        answered += request.user == "admin" ? 1 : 0;
    }
    EXPECT_EQ(answered, 2u) << "once over HTTP, once over HTTPS";
}

TEST_F(AuthenticationFlowTest, AnHTTPSSwitchOntoAStoredAddressFails) {
    testpeers::CgiCamera camera(cameraAt("127.0.0.2"));
    ConnectionInfo existing = cameraRecord(camera);
    // Occupies the address and port the switch leads to, under another device ID, so the new
    // device cannot be stored there.
    existing.port = 8443;
    existing.useHTTPS = true;
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(existing, "stored-before"));
    (*infos)["cam"] = cameraRecord(camera);
    flow->setUseHTTPS(true);
    flow->setQueueDeviceIDs({"cam"});
    ASSERT_TRUE(flow->applyToAll("admin", kPassword));
    ASSERT_TRUE(ended());
    const AttemptSummary& s = summaries[0];
    // The collision counts as a failure, not as a refusal. With nothing left in the queue, this is
    // the 0/1/0 row of the table above.
    EXPECT_EQ(s.ending, AttemptEnding::FailureAlertLast);
    EXPECT_EQ(s.titleKey, "failed_to_add_1_device");
    EXPECT_EQ(s.buttonKey, "go_to_liveview");
    EXPECT_EQ(s.alertTag, 0);
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(std::string("cam")));
    EXPECT_TRUE(flow->queueDeviceIDs().empty());
    EXPECT_TRUE(flow->lastAddedDeviceIDs().empty());
    EXPECT_EQ(camera.requestsTo("/cgi-bin/viewer/getparam.cgi").size(), camera.requests().size())
        << "only the HTTP information request went out";
}

TEST_F(AuthenticationFlowTest, AFourChannelRecorderGetsFourTilesOnce) {
    testpeers::CgiCameraOptions options = cameraAt("127.0.0.2");
    options.form = "recorder";
    testpeers::CgiCamera camera(options);
    // The second attempt adds the same recorder again: its tiles are there already.
    for (int attempt = 0; attempt < 2; ++attempt) {
        summaries.clear();
        (*infos)["nvr"] = cameraRecord(camera);
        flow->setQueueDeviceIDs({"nvr"});
        ASSERT_TRUE(flow->applyToAll("admin", kPassword));
        ASSERT_TRUE(ended());
        EXPECT_EQ(summaries[0].ending, AttemptEnding::AllAdded);
    }
    std::vector<std::int64_t> channels;
    for (const auto& tile : addflowtest::singleCameraTiles("nvr")) {
        channels.push_back(tile->channel);
    }
    // The order of the tiles does not matter here, so the channels are sorted. Comparing the whole
    // list also catches duplicates: tiles added twice would give eight entries.
    std::sort(channels.begin(), channels.end());
    EXPECT_EQ(channels, (std::vector<std::int64_t>{1, 2, 3, 4}));
}

// The three cases share one device ID, so each has to leave the stored records as it found them.
TEST_F(AuthenticationFlowTest, AServerIsStoredAndItsWholeSubstationTreeWalked) {
    const auto& topology = addflowtest::topologyAnswer;
    struct Case {
        const char* what;
        std::map<std::string, testpeers::TavuAnswer> scenario;
        const char* password;  // nullptr: the server's own
        AttemptEnding ending;
        std::size_t substations;
        std::size_t topologies;
    };
    // A key without a path answers for the server itself, and the part after "@" is the path down
    // to a substation. A holds C and B holds D, which makes four substations.
    const std::map<std::string, testpeers::TavuAnswer> tree = {{"GetTopology", topology({"A", "B"})},
                                                               {"GetTopology@S_{A}", topology({"C"})},
                                                               {"GetTopology@S_{B}", topology({"D"})},
                                                               {"GetTopology@S_{A}/S_{C}", topology({})},
                                                               {"GetTopology@S_{B}/S_{D}", topology({})}};
    std::map<std::string, testpeers::TavuAnswer> brokenBranch = tree;
    // A still gets its record from the server's own answer, but C is never named. That leaves A, B
    // and D, so 3 records, and topology requests to the server, A, B and D, so 1 + 3.
    brokenBranch["GetTopology@S_{A}"] = testpeers::TavuAnswer{std::string("oops"), 500};
    const Case cases[] = {
        // The server's own topology and one per substation.
        {"two substations with a child each", tree, nullptr, AttemptEnding::AllAdded, 4, 1 + 4},
        // The failed branch ends there; the server stays added.
        {"a substation whose topology fails", brokenBranch, nullptr, AttemptEnding::AllAdded, 3, 1 + 3},
        {"a refused password", tree, "not the password", AttemptEnding::CredentialsBanner, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testpeers::TavuServerOptions options;
        options.scenario = c.scenario;
        testpeers::TavuServer server(options);
        // The server has a password of its own, which must stay out of the log as well.
        LogCapture::shared().forbid(options.password);
        summaries.clear();
        ConnectionInfo record;
        record.IP = "127.0.0.1";
        record.port = server.httpPort();
        record.deviceType = ConnectionInfo::kVideoServer;
        // Switched on only for the refused case, so that the flag being off at the end shows a
        // change and not the starting value.
        record.useNTLM = c.password != nullptr;  // a refusal has to turn it off
        // The server is its own owner. The walk looks children up by substation ID and owner, and
        // the count below asks for the substations of the same owner.
        record.ownerDeviceID = "tavu";
        (*infos)["tavu"] = record;
        flow->setQueueDeviceIDs({"tavu"});
        ASSERT_TRUE(flow->applyToAll(options.user, c.password != nullptr ? c.password : options.password));
        ASSERT_TRUE(ended()) << server.stdoutText();
        EXPECT_EQ(summaries[0].ending, c.ending);
        // The attempt must not end before the walk does, so by now no topology request may be
        // outstanding.
        EXPECT_EQ(flow->queuedSubstationCount(), 0);
        EXPECT_EQ(ConnectionInfoManager::allDeviceIDsOfSubstationForOwner("tavu").size(), c.substations);
        std::size_t topologies = 0;
        // Only authenticated requests are looked at, which is why the refused case expects 0. The
        // request that A answers with 500 still counts, because it was made.
        for (const auto& request : server.authenticatedRequests()) {
            topologies += request.body.find("<GetTopology") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(topologies, c.topologies);
        EXPECT_TRUE(addflowtest::singleCameraTiles("tavu").empty()) << "servers get no tile";
        const bool added = c.ending == AttemptEnding::AllAdded;
        EXPECT_EQ(ConnectionInfoManager::connectionInfoForDeviceID(std::string("tavu")) != nullptr, added);
        if (added) {
            // Without this clean-up the next case would find the four substations of the first and
            // count them as its own.
            ASSERT_TRUE(ConnectionInfoManager::removeConnectionInfoForDeviceID("tavu"));
            ConnectionInfoManager::removeConnectionInfosOfSubstationForOwner("tavu");
        } else {
            ASSERT_EQ(infos->count("tavu"), 1u);
            EXPECT_FALSE(infos->at("tavu").useNTLM) << "a refusal turns NTLM off for the next try";
            // A refused server stays queued, so the user can try again with other credentials.
            EXPECT_EQ(flow->queueDeviceIDs(), std::vector<std::string>{"tavu"});
        }
    }
}

TEST_F(AuthenticationFlowTest, CompletionsForOtherDevicesChangeNothing) {
    testpeers::CgiCameraOptions options = cameraAt("127.0.0.2");
    // The delay keeps the real answer away while the notifications below are posted, so the
    // attempt is still running when they arrive.
    options.scripts = {{"/cgi-bin/viewer/getparam.cgi", "delay:1500"}};
    testpeers::CgiCamera camera(options);
    testpeers::CgiCamera other(cameraAt("127.0.0.3"));
    (*infos)["cam"] = cameraRecord(camera);
    (*infos)["queued-not-applied"] = cameraRecord(other);
    flow->setQueueDeviceIDs({"cam", "queued-not-applied"});
    ASSERT_TRUE(flow->setCredentials("cam", "admin", kPassword));
    ASSERT_TRUE(flow->applyDevice("cam"));
    auto& center = platform::NotificationCenter::defaultCenter();
    // Posted as the camera collector, as a real completion would be, so only the device ID gives
    // these away.
    const void* cameras = &BatchCameraInfoCollector::sharedObject();
    // The first ID is unknown to the flow. The second has a record and a place in the queue but no
    // request outstanding, so knowing a device is not enough for its completion to count.
    for (const std::string& device : {std::string("foreign"), std::string("queued-not-applied")}) {
        center.post(BatchCameraInfoCollector::kCameraInfoCollectCompleted, cameras,
                    platform::Dictionary{{std::string("DeviceID"), platform::Value(device)},
                                         {std::string("Status"), platform::Value(std::int64_t(200))}});
    }
    // The right device, but from the server collector.
    center.post(BatchServerInfoCollector::kServerInfoCollectCompleted, &BatchServerInfoCollector::sharedObject(),
                platform::Dictionary{{std::string("DeviceID"), platform::Value(std::string("cam"))},
                                     {std::string("Status"), platform::Value(std::int64_t(200))}});
    // Runs whatever the posts put on the main queue. Without it the checks below could pass simply
    // because nothing had been handled yet.
    platform::MainQueue::main().runPending();
    EXPECT_TRUE(flow->isRunning());
    // The one request still outstanding is the real one, so none of the three notifications was
    // taken for its answer.
    EXPECT_EQ(flow->queuedJobsCount(), 1);
    EXPECT_TRUE(summaries.empty());
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(std::string("foreign")));
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(std::string("queued-not-applied")));
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(std::string("cam")));

    ASSERT_TRUE(ended());
    // The other device was queued but never applied. One remains with no failure and no refusal,
    // which gives Waiting and not an alert.
    EXPECT_EQ(summaries[0].ending, AttemptEnding::Waiting);
    EXPECT_EQ(summaries[0].addedIDs, std::vector<std::string>{"cam"});
    EXPECT_EQ(flow->queueDeviceIDs(), std::vector<std::string>{"queued-not-applied"});
    EXPECT_EQ(flow->lastAddedDeviceIDs(), std::vector<std::string>{"cam"});
    // Applying one device must not contact the others in the queue.
    EXPECT_TRUE(other.requests().empty());
}

TEST_F(AuthenticationFlowTest, ADeviceThatNeverAnswersFailsAtTheBound) {
    testpeers::CgiCameraOptions options = cameraAt("127.0.0.2");
    options.scripts = {{"/cgi-bin/viewer/getparam.cgi", "silent"}};
    testpeers::CgiCamera camera(options);
    (*infos)["cam"] = cameraRecord(camera);
    flow->setQueueDeviceIDs({"cam"});
    // Replaces the fixture's 600 seconds and stays well inside the 30 that ended() allows.
    flow->job().setBound(3s);
    ASSERT_TRUE(flow->applyToAll("admin", kPassword));
    // Makes sure the request reached the camera, so what fails is an unanswered request and not a
    // camera that was never asked.
    ASSERT_EQ(camera.waitForRequests(1).size(), 1u);
    ASSERT_TRUE(ended());
    EXPECT_EQ(summaries[0].ending, AttemptEnding::FailureAlertLast);
    // A device that runs into the bound counts as failed and not as refused, so its record is
    // dropped and no page is left for it.
    EXPECT_EQ(summaries[0].failed, 1u);
    EXPECT_TRUE(infos->empty());
}

}  // namespace
}  // namespace adding
