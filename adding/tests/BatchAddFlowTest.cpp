// Adding devices chosen in the LAN list, against real peers: CGI test cameras on their own
// 127.0.0.x addresses and the TAVU test server. What is stored (only on the device's own 200),
// the tiles, the counts the end alert is chosen by, the HTTPS switch, the substation walk, and
// that stray completions and a silent device cannot end the batch wrongly.
#include "BatchAddFlow.h"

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

#include <algorithm>

namespace adding {
namespace {

using batchadd::DeviceDictionary;
using devices::BatchCameraInfoCollector;
using devices::BatchServerInfoCollector;
using devices::ConnectionInfo;
using devices::ConnectionInfoManager;
using devicestest::LogCapture;
using livelayout::LayoutSettingManager;
using namespace std::chrono_literals;

// A camera on its own loopback address, as the LAN list would have found it.
struct FoundCamera {
    // The options are taken by value, so the address can be filled in here and one set of options
    // can serve several cameras.
    FoundCamera(const std::string& address, testpeers::CgiCameraOptions options) {
        options.address = address;
        camera = std::make_unique<testpeers::CgiCamera>(options);
    }
    // Ports travel as text, and "0" stands for no HTTPS port found. DeviceID is empty, so a test
    // learns the ID the batch gave through idAt() or the result lists. The MAC is the same for
    // every camera, so the tests tell them apart by address.
    DeviceDictionary dictionary(const std::string& httpsPort = "0") const {
        return {{"IP", camera->options().address},
                {"HTTPPort", std::to_string(camera->httpPort())},
                {"HTTPSPort", httpsPort},
                {"FirmwareVersion", "QNTR-1.0"},
                {"Model", "CAM-9"},
                {"MAC", "000000000001"},
                {"DeviceID", ""}};
    }
    std::unique_ptr<testpeers::CgiCamera> camera;
};

// Asks for no credentials, so the first request is answered. The form decides how many channels
// are reported: the tests expect one tile for "current" and four for "recorder".
testpeers::CgiCameraOptions answering(const char* form = "current") {
    testpeers::CgiCameraOptions options;
    options.auth = "none";
    options.form = form;
    return options;
}
// An empty action adds no script, so the authentication mode alone decides: scripted("", "digest")
// refuses a request without credentials. The action is dereferenced and must not be null.
testpeers::CgiCameraOptions scripted(const char* action, const char* auth = "none") {
    testpeers::CgiCameraOptions options;
    options.auth = auth;
    if (*action != '\0') {
        options.scripts = {{"/cgi-bin/viewer/getparam.cgi", action}};
    }
    return options;
}

// Each test gets a fresh flow that already observes the collectors and has its end handler set, so
// a test has only to call start() and wait with finished().
class BatchAddFlowTest : public addflowtest::AddFlowTest {
protected:
    void SetUp() override {
        AddFlowTest::SetUp();
        flow = std::make_unique<BatchAddFlow>();
        // Long enough that no batch ends by timeout unless a test sets a shorter bound itself.
        flow->job().setBound(600s);
        // Results are appended rather than overwritten, so a batch that ended twice would show up
        // as a second entry.
        flow->setEndHandler([this](const BatchAddFlow::Result& r) { results.push_back(r); });
        flow->startObserving();
    }
    void TearDown() override {
        // The end handler captures this fixture, so the flow goes first, before the base fixture
        // is taken down.
        flow.reset();
        AddFlowTest::TearDown();
    }
    // Waits for any result, not for a new one: a test that starts a second batch has to clear
    // results first, or this returns at once with the old one. It gives up after 60 seconds, well
    // before the 600-second bound, so a stuck batch fails the test.
    bool finished() {
        return pumpUntil([this] { return !results.empty(); }, 60s);
    }
    // The device ID the batch gave to the device at an address.
    std::string idAt(const std::string& address) const {
        // Searches the batch's own records, which hold refused and failed devices as well as
        // stored ones. With no match the ID is empty.
        for (const auto& [id, record] : *flow->connectionInfos()) {
            if (record.IP == address)
                return id;
        }
        return {};
    }

    std::unique_ptr<BatchAddFlow> flow;
    std::vector<BatchAddFlow::Result> results;
};

TEST_F(BatchAddFlowTest, CamerasThatAnswerAreStoredWithoutCredentialsAndGetTheirTiles) {
    FoundCamera a("127.0.0.21", answering());
    FoundCamera b("127.0.0.22", answering());
    FoundCamera c("127.0.0.23", answering("recorder"));
    // The second argument chooses HTTPS. It is off here, so each camera is asked and stored on its
    // HTTP port.
    ASSERT_TRUE(flow->start({a.dictionary(), b.dictionary(), c.dictionary()}, false));
    EXPECT_EQ(flow->queuedJobsCount(), 3);
    EXPECT_FALSE(flow->start({a.dictionary()}, false)) << "one batch at a time";
    ASSERT_TRUE(finished());
    const auto& r = results[0];
    EXPECT_EQ(r.succeeded.size(), 3u);
    EXPECT_TRUE(r.failed.empty());
    EXPECT_TRUE(r.authRequired.empty());
    // The arguments are the added, failed and refused counts and then the number chosen. Three
    // added out of three is the success case.
    EXPECT_TRUE(batchadd::endAlertFor(r.succeeded.size(), r.failed.size(), r.authRequired.size(), 3).success);
    EXPECT_EQ(flow->lastAddedDeviceIDs(), r.succeeded);
    EXPECT_EQ(flow->queuedJobsCount(), 0);

    const std::pair<const FoundCamera*, std::size_t> expected[] = {{&a, 1}, {&b, 1}, {&c, 4}};
    for (const auto& [camera, tiles] : expected) {
        const std::string address = camera->camera->options().address;
        SCOPED_TRACE(address);
        const std::string id = idAt(address);
        const auto stored = ConnectionInfoManager::connectionInfoForDeviceID(id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->port, camera->camera->httpPort());
        EXPECT_EQ(stored->deviceType, ConnectionInfo::kCamera);
        // The "?" separates a missing value from an empty one: the record must hold empty
        // credentials, not lack them.
        EXPECT_EQ(stored->username.value_or("?"), "");
        EXPECT_EQ(stored->password.value_or("?"), "");
        EXPECT_FALSE(stored->useHTTPS);
        std::vector<std::int64_t> channels;
        for (const auto& tile : addflowtest::singleCameraTiles(id))
            channels.push_back(tile->channel);
        // The tiles may come in any order, so the channels are sorted before they are compared
        // with 1 to n, which is 1, 2, 3, 4 for the recorder.
        std::sort(channels.begin(), channels.end());
        std::vector<std::int64_t> want(tiles);
        for (std::size_t i = 0; i < tiles; ++i)
            want[i] = static_cast<std::int64_t>(i + 1);
        EXPECT_EQ(channels, want);
    }
}

TEST_F(BatchAddFlowTest, RefusalsAndFailuresChooseTheEndAlert) {
    struct Case {
        const char* what;
        std::vector<const char*> answers;  // per camera: "" answers, "auth" refuses, else a script
        // Expected numbers of succeeded, failed and refused devices, in that order.
        std::size_t s, f, a;
        batchadd::Text message;
        std::optional<batchadd::Text> title;
    };
    // The title counts all devices that were not added: one refused plus one failed gives 2 in the
    // second case, two failed give 2 in the third. With a refusal alone, as in the first case,
    // there is no title and the message carries the number.
    const Case cases[] = {
        {"200 + 401", {"", "auth"}, 1, 0, 1, {"_1_device_need_verification", std::nullopt}, std::nullopt},
        {"200 + 401 + 403",
         {"", "auth", "status:403"},
         1,
         1,
         1,
         {"check_your_network_settings_1_device_need_verification", std::nullopt},
         batchadd::Text{"failed_to_add_x_devices", 2u}},
        {"403 + 500 + 200",
         {"status:403", "status:500", ""},
         1,
         2,
         0,
         {"check_your_network_settings", std::nullopt},
         batchadd::Text{"failed_to_add_x_devices", 2u}},
    };
    int host = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<FoundCamera>> cameras;
        std::vector<DeviceDictionary> chosen;
        for (const char* answer : c.answers) {
            const std::string action = answer;
            // An empty answer has to be tested first, since scripted() reads it as "no script".
            // What is neither empty nor "auth" is passed on as the camera's action.
            const auto options = action.empty()     ? answering()
                                 : action == "auth" ? scripted("", "digest")
                                                    : scripted(answer);
            // The vector keeps the cameras alive until the case is over; the dictionaries hold
            // only their addresses and ports.
            cameras.push_back(std::make_unique<FoundCamera>("127.0.0." + std::to_string(host++), options));
            chosen.push_back(cameras.back()->dictionary());
        }
        // Needed before each start, because finished() would otherwise accept the previous case's
        // result.
        results.clear();
        ASSERT_TRUE(flow->start(chosen, false));
        ASSERT_TRUE(finished());
        const auto& r = results[0];
        EXPECT_EQ(r.succeeded.size(), c.s);
        EXPECT_EQ(r.failed.size(), c.f);
        EXPECT_EQ(r.authRequired.size(), c.a);
        const auto alert =
            batchadd::endAlertFor(r.succeeded.size(), r.failed.size(), r.authRequired.size(), chosen.size());
        EXPECT_FALSE(alert.success);
        EXPECT_EQ(alert.message, c.message);
        EXPECT_EQ(alert.title, c.title);
        for (const std::string& id : r.authRequired) {
            EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(id)) << "a refused device is not stored";
            EXPECT_EQ(flow->connectionInfos()->count(id), 1u) << "its record stays for the credential screen";
        }
        for (const std::string& id : r.failed) {
            EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(id));
            EXPECT_TRUE(addflowtest::singleCameraTiles(id).empty());
        }
    }
}

TEST_F(BatchAddFlowTest, AnHttpsSwitchOntoAStoredConnectionFails) {
    // The camera reports HTTPS port 8443; a device is stored at that address and port already.
    FoundCamera camera("127.0.0.41", answering());
    // Occupies the address and port the camera will name, under another device ID.
    ConnectionInfo existing;
    existing.IP = "127.0.0.41";
    existing.port = 8443;
    existing.useHTTPS = true;
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(existing, "already-there"));
    ASSERT_TRUE(flow->start({camera.dictionary("0")}, true));
    ASSERT_TRUE(finished());
    const std::string id = idAt("127.0.0.41");
    EXPECT_EQ(results[0].failed, std::vector<std::string>{id});
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(id));
    EXPECT_FALSE(camera.camera->requestsTo("/cgi-bin/viewer/getparam.cgi").empty()) << "asked over HTTP first";
    EXPECT_TRUE(flow->useHTTPS());

    // With an HTTPS port from the search the first request goes there.
    results.clear();
    // Now the search supplies the port the camera really listens on. It is stored as it is, so it
    // does not meet the record on 8443.
    ASSERT_TRUE(flow->start({camera.dictionary(std::to_string(camera.camera->httpsPort()))}, true));
    ASSERT_TRUE(finished());
    ASSERT_EQ(results[0].succeeded.size(), 1u) << camera.camera->stdoutText();
    const auto stored = ConnectionInfoManager::connectionInfoForDeviceID(results[0].succeeded[0]);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->useHTTPS);
    EXPECT_EQ(stored->port, camera.camera->httpsPort());
}

TEST_F(BatchAddFlowTest, AServerIsStoredAndItsTreeWalkedAndAFailedTopologyStillEnds) {
    struct Case {
        const char* what;
        // Answers by request name. A key with "@" applies to the substation at that path, so
        // "S_{A}/S_{C}" is C below A.
        std::map<std::string, testpeers::TavuAnswer> scenario;
        std::size_t substations;
        std::size_t topologies;
    };
    // In the first case the root lists A and B, and A lists C, which makes 3 substations. Each is
    // asked for its own children, so with the root there are 4 topology requests. In the second
    // case the root request fails, so there is 1 request and no substation.
    const Case cases[] = {
        {"two substations, one with a child",
         {{"GetTopology", addflowtest::topologyAnswer({"A", "B"})},
          {"GetTopology@S_{A}", addflowtest::topologyAnswer({"C"})},
          {"GetTopology@S_{B}", addflowtest::topologyAnswer({})},
          {"GetTopology@S_{A}/S_{C}", addflowtest::topologyAnswer({})}},
         3,
         4},
        {"a failed topology", {{"GetTopology", {std::string("oops"), 500}}}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testpeers::TavuServerOptions options;
        options.auth = "none";
        options.scenario = c.scenario;
        testpeers::TavuServer server(options);
        const DeviceDictionary found = {{"IP", "127.0.0.1"}, {"HTTPPort", std::to_string(server.httpPort())},
                                        {"HTTPSPort", "0"},  {"FirmwareVersion", "KARU"},
                                        {"Model", "tAvU"},   {"MAC", "000000000002"},
                                        {"DeviceID", ""}};
        results.clear();
        ASSERT_TRUE(flow->start({found}, false));
        ASSERT_TRUE(finished()) << server.stdoutText();
        // The server counts as added in both cases: a topology that cannot be read does not turn
        // it into a failure.
        ASSERT_EQ(results[0].succeeded.size(), 1u);
        const std::string id = results[0].succeeded[0];
        const auto stored = ConnectionInfoManager::connectionInfoForDeviceID(id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->deviceType, ConnectionInfo::kVideoServer);
        // A server is its own owner, and its substations are looked up below by that same ID.
        EXPECT_EQ(stored->ownerDeviceID, id);
        EXPECT_TRUE(addflowtest::singleCameraTiles(id).empty()) << "a server gets no tiles";
        EXPECT_EQ(ConnectionInfoManager::allDeviceIDsOfSubstationForOwner(id).size(), c.substations);
        // The end may be reported only once the walk has finished, so nothing may be left queued
        // here.
        EXPECT_EQ(flow->queuedSubstationCount(), 0);
        std::size_t topologies = 0;
        for (const auto& request : server.requests()) {
            // Requests are recognised by their body, and each one counts once however often the
            // name occurs in it.
            topologies += request.body.find("<GetTopology") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(topologies, c.topologies);
    }
}

TEST_F(BatchAddFlowTest, StrayCompletionsChangeNothingAndTheRealRepliesAreStored) {
    // Both replies are held back, so the two jobs are still open while the stray notifications are
    // posted.
    FoundCamera slow("127.0.0.51", scripted("delay:1500"));
    FoundCamera other("127.0.0.52", scripted("delay:1500"));
    ASSERT_TRUE(flow->start({slow.dictionary(), other.dictionary()}, false));
    // The records and their IDs exist as soon as start() returns, before any camera has answered.
    const std::string id = idAt("127.0.0.51");
    auto& center = platform::NotificationCenter::defaultCenter();
    auto post = [&](const char* name, const void* sender, const std::string& device, std::int64_t status) {
        center.post(name, sender,
                    platform::Dictionary{{std::string("DeviceID"), platform::Value(device)},
                                         {std::string("Status"), platform::Value(status)}});
    };
    // The real collectors are used as senders, so a stray notification cannot be told by its
    // sender alone; the flow has to look at the device and at the kind of completion.
    const void* cameras = &BatchCameraInfoCollector::sharedObject();
    const void* servers = &BatchServerInfoCollector::sharedObject();
    post(BatchCameraInfoCollector::kCameraInfoCollectCompleted, cameras, "another-camera", 500);
    post(BatchCameraInfoCollector::kCameraInfoCollectCompleted, cameras, "another-camera", 200);
    post(BatchServerInfoCollector::kServerTopologyCollectCompleted, servers, "unrelated-server", 200);
    // The ID belongs to a device in the batch, but that device is a camera, so a completion from
    // the server collector must not close its job.
    post(BatchServerInfoCollector::kServerInfoCollectCompleted, servers, id, 200);  // wrong collector
    // Handling may be queued on the main queue, so it is run before the checks; otherwise they
    // could pass simply because nothing had been handled yet.
    platform::MainQueue::main().runPending();
    EXPECT_TRUE(flow->isRunning());
    EXPECT_EQ(flow->queuedJobsCount(), 2);
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(id));
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID("another-camera"));

    ASSERT_TRUE(finished());
    // Had a stray notification used up one of the two jobs, the batch would have ended with fewer
    // than two devices added.
    EXPECT_EQ(results[0].succeeded.size(), 2u);
    EXPECT_TRUE(results[0].failed.empty());
    EXPECT_TRUE(ConnectionInfoManager::connectionInfoForDeviceID(id));
    // A late repeat of a counted reply after the end changes nothing either.
    post(BatchCameraInfoCollector::kCameraInfoCollectCompleted, cameras, id, 403);
    platform::MainQueue::main().runPending();
    // Still a single result: the repeated reply does not make the batch end a second time.
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(BatchAddFlowTest, ASilentDeviceFailsAtTheBoundAndTheOthersKeepTheirTiles) {
    FoundCamera silent("127.0.0.61", scripted("silent"));
    FoundCamera answers("127.0.0.62", answering());
    // Replaces the fixture's long bound and has to be set before start(), so that this batch does
    // run out of time.
    flow->job().setBound(3s);
    ASSERT_TRUE(flow->start({silent.dictionary(), answers.dictionary()}, false));
    // Shows that the silent camera did receive the request, so its failure below comes from the
    // missing reply and not from never being asked.
    ASSERT_EQ(silent.camera->waitForRequests(1).size(), 1u);
    ASSERT_TRUE(finished());
    const auto& r = results[0];
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.failed, std::vector<std::string>{idAt("127.0.0.61")});
    EXPECT_EQ(r.succeeded, std::vector<std::string>{idAt("127.0.0.62")});
    // The device that answered keeps its tile although the batch as a whole ended by timeout.
    EXPECT_EQ(addflowtest::singleCameraTiles(idAt("127.0.0.62")).size(), 1u);
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(idAt("127.0.0.61")));
    EXPECT_FALSE(flow->isRunning());
}

TEST_F(BatchAddFlowTest, DevicesWithoutAUsablePortFailWithoutARequest) {
    // Neither port can be used: one is "0" and the other is not a number.
    DeviceDictionary broken = {{"IP", "127.0.0.71"}, {"HTTPPort", "0"}, {"HTTPSPort", "x"}, {"Model", "CAM"}};
    EXPECT_FALSE(flow->start({broken}, false)) << "nothing to ask";
    FoundCamera camera("127.0.0.72", answering());
    // One usable device is enough for the batch to start. The other is not dropped silently but
    // counted as failed, so the two results still add up to the two devices chosen.
    ASSERT_TRUE(flow->start({broken, camera.dictionary()}, false));
    ASSERT_TRUE(finished());
    EXPECT_EQ(results[0].failed.size(), 1u);
    EXPECT_EQ(results[0].succeeded.size(), 1u);
}

}  // namespace
}  // namespace adding
