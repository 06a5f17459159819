// Adding one device by its address against real peers: the CGI test camera and the TAVU test
// server. What is stored, which tiles are added, how a refusal ends, and that stray completions
// and a silent device cannot hold or end the add wrongly.
#include "ManualAddFlow.h"

#include "AddingLog.h"
#include "BatchCameraInfoCollector.h"
#include "BatchServerInfoCollector.h"
#include "AddFlowTestSupport.h"
#include "DeviceClientTestSupport.h"
#include "LayoutSettingManager.h"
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
using manualadd::DeviceKind;
using namespace std::chrono_literals;

// Runs a flow against peers listening on 127.0.0.1. A test builds a peer, starts the flow with an
// input from cameraInput() or serverInput(), and waits in finished() until the result handler has
// appended to results. Nothing here empties results between two adds, so a test that runs a second
// one must clear it first; otherwise finished() returns at once and results[0] is still the old
// outcome.
class ManualAddFlowTest : public addflowtest::AddFlowTest {
protected:
    void SetUp() override {
        AddFlowTest::SetUp();
        flow = std::make_unique<ManualAddFlow>();
        // The real-time pump moves the virtual clock 5x faster than real time; the bound of these
        // tests is far beyond any answer on a loaded machine.
        flow->job().setBound(600s);
        flow->setResultHandler([this](const ManualAddFlow::Result& r) { results.push_back(r); });
        flow->startObserving();
    }
    void TearDown() override {
        // The flow's handler writes to results, and results, declared after flow, would be
        // destroyed before it. Dropping the flow here ends that use while the fixture and its base
        // are still whole.
        flow.reset();
        AddFlowTest::TearDown();
    }
    // The password is a parameter so that a test can send one the camera will refuse. It is
    // forbidden in the captured log before the input exists, so the whole attempt runs under that
    // check.
    ManualAddInput cameraInput(const testpeers::CgiCamera& camera, const std::string& password) {
        LogCapture::shared().forbid(password);
        return {DeviceKind::Camera,    "127.0.0.1", std::to_string(camera.httpPort()),
                camera.options().user, password,    false};
    }
    // Takes the password from the server's own options. A test that replaces it in the returned
    // input must also forbid the replacement in the log itself.
    ManualAddInput serverInput(const testpeers::TavuServer& server) {
        LogCapture::shared().forbid(server.options().password);
        return {DeviceKind::Server,        "127.0.0.1", std::to_string(server.httpPort()), server.options().user,
                server.options().password, false};
    }
    // Even at five times real time, 30 s is 150 s on the virtual clock, short of the 600 s bound
    // from SetUp(). An add that hangs therefore shows as a failed wait here and not as a timed-out
    // result.
    bool finished() {
        return pumpUntil([this] { return !results.empty(); }, 30s);
    }

    std::unique_ptr<ManualAddFlow> flow;
    std::vector<ManualAddFlow::Result> results;
};

// Both cases go through the same flow object, so the second pass also shows that a finished add
// leaves the flow ready for another and that the first ID stays in lastAddedDeviceIDs().
TEST_F(ManualAddFlowTest, ACameraThatAnswersIsStoredWithOneTilePerChannel) {
    struct Case {
        const char* form;
        std::vector<std::int64_t> channels;
    };
    const Case cases[] = {{"current", {1}}, {"recorder", {1, 2, 3, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        testpeers::CgiCameraOptions options;
        options.form = c.form;
        testpeers::CgiCamera camera(options);
        results.clear();
        ASSERT_TRUE(flow->start(cameraInput(camera, options.password)));
        // Nothing has been pumped since the first start, so that add is still running and this
        // call must be turned down. The single result checked below shows that the refused call
        // left no second add behind.
        EXPECT_FALSE(flow->start(cameraInput(camera, options.password))) << "one add at a time";
        ASSERT_TRUE(finished());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].outcome, ManualAddFlow::Outcome::Added);
        const std::string id = results[0].deviceID;
        EXPECT_EQ(flow->lastAddedDeviceIDs().back(), id);
        // Read back from the store and not from the flow's connectionInfos(), which keeps a record
        // for refused attempts too and so would prove nothing about storing.
        const auto stored = ConnectionInfoManager::connectionInfoForDeviceID(id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->IP, "127.0.0.1");
        EXPECT_EQ(stored->port, camera.httpPort());
        EXPECT_EQ(stored->deviceType, ConnectionInfo::kCamera);
        EXPECT_EQ(stored->username, options.user);
        std::vector<std::int64_t> channels;
        // The tile from the first case is still present during the second, hence the filter on the
        // device ID. The comparison below is ordered, so the recorder's tiles must come as 1, 2,
        // 3, 4.
        for (const auto& tile : addflowtest::singleCameraTiles()) {
            if (tile->deviceID == id) {
                channels.push_back(tile->channel);
                EXPECT_GE(tile->preferedStreamIndex, 1);
            }
        }
        EXPECT_EQ(channels, c.channels);
    }
    EXPECT_EQ(flow->lastAddedDeviceIDs().size(), 2u);
}

TEST_F(ManualAddFlowTest, ARefusedPasswordStoresNothing) {
    testpeers::CgiCamera camera;
    ASSERT_TRUE(flow->start(cameraInput(camera, "wrong password")));
    ASSERT_TRUE(finished());
    EXPECT_EQ(results[0].outcome, ManualAddFlow::Outcome::CredentialsRefused);
    // The camera's HTTP status is passed through to the result, next to the outcome derived from
    // it.
    EXPECT_EQ(results[0].status, 401);
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(results[0].deviceID));
    EXPECT_TRUE(addflowtest::singleCameraTiles().empty());
    EXPECT_TRUE(flow->lastAddedDeviceIDs().empty());
    // The result carries a device ID even after a refusal. It finds the attempt in the flow's own
    // map, while the store, the tiles and the list of added IDs know nothing of it.
    EXPECT_EQ(flow->connectionInfos().count(results[0].deviceID), 1u) << "the attempt's record is kept";
}

TEST_F(ManualAddFlowTest, ACameraThatRefusedOnceIsAddedOnTheNextTry) {
    testpeers::CgiCameraOptions options;
    // The same password is sent in both attempts; only this script makes the first one end as
    // refused.
    options.scripts = {{"/cgi-bin/viewer/getparam.cgi", "deny:1"}};
    testpeers::CgiCamera camera(options);
    ASSERT_TRUE(flow->start(cameraInput(camera, options.password)));
    ASSERT_TRUE(finished());
    EXPECT_EQ(results[0].outcome, ManualAddFlow::Outcome::CredentialsRefused);
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(results[0].deviceID));
    results.clear();
    ASSERT_TRUE(flow->start(cameraInput(camera, options.password)));
    ASSERT_TRUE(finished());
    EXPECT_EQ(results[0].outcome, ManualAddFlow::Outcome::Added);
    EXPECT_EQ(flow->connectionInfos().size(), 2u) << "each attempt has its own device ID";
    // Both attempts have a record in connectionInfos(), but only the second, successful one may
    // appear in this list.
    EXPECT_EQ(flow->lastAddedDeviceIDs(), std::vector<std::string>{results[0].deviceID});
}

// Each posted completion misses one thing the flow needs: the first two name another device, the
// third has the right ID but comes from the server collector, and the fourth has the right name,
// sender and ID but carries its status as text. The script holds the real reply back so that they
// arrive while the add is waiting.
TEST_F(ManualAddFlowTest, StrayCompletionsChangeNothingAndTheRealReplyEndsTheAdd) {
    testpeers::CgiCameraOptions options;
    options.scripts = {{"/cgi-bin/viewer/getparam.cgi", "delay:1500"}};
    testpeers::CgiCamera camera(options);
    ASSERT_TRUE(flow->start(cameraInput(camera, options.password)));
    // The ID is already set when start() returns, before any reply, which lets the test forge
    // completions for the running add.
    const std::string id = flow->deviceIDToAdd();
    auto& center = platform::NotificationCenter::defaultCenter();
    auto post = [&](const char* name, const void* sender, const std::string& device, std::int64_t status) {
        center.post(name, sender,
                    platform::Dictionary{{std::string("DeviceID"), platform::Value(device)},
                                         {std::string("Status"), platform::Value(status)}});
    };
    const void* cameras = &BatchCameraInfoCollector::sharedObject();
    const void* servers = &BatchServerInfoCollector::sharedObject();
    post(BatchCameraInfoCollector::kCameraInfoCollectCompleted, cameras, "another-camera", 200);
    post(BatchServerInfoCollector::kServerTopologyCollectCompleted, servers, "unrelated-server", 200);
    post(BatchServerInfoCollector::kServerInfoCollectCompleted, servers, id, 200);  // wrong collector
    // Built by hand because the post helper always sends the status as an integer.
    center.post(BatchCameraInfoCollector::kCameraInfoCollectCompleted, cameras,
                platform::Dictionary{{std::string("DeviceID"), platform::Value(id)},
                                     {std::string("Status"), platform::Value(std::string("200"))}});
    // Drains what the posts may have queued on the main queue. Without this the checks below could
    // pass merely because nothing had been handled yet.
    platform::MainQueue::main().runPending();
    EXPECT_TRUE(flow->isRunning());
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(flow->queuedSubstationCount(), 0);
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(id));

    ASSERT_TRUE(finished());
    EXPECT_EQ(results[0].outcome, ManualAddFlow::Outcome::Added);
    EXPECT_EQ(results[0].deviceID, id);
    EXPECT_TRUE(ConnectionInfoManager::connectionInfoForDeviceID(id));
}

TEST_F(ManualAddFlowTest, ADeviceThatNeverAnswersEndsAtTheBoundAsAFailure) {
    testpeers::CgiCameraOptions options;
    options.scripts = {{"/cgi-bin/viewer/getparam.cgi", "silent"}};
    testpeers::CgiCamera camera(options);
    // Replaces the 600 s from SetUp(), and is set before start() so that it applies to this add.
    flow->job().setBound(3s);
    ASSERT_TRUE(flow->start(cameraInput(camera, options.password)));
    // Makes sure the camera has received the request, so the timeout that follows is that of an
    // unanswered request and not of one that was never sent.
    ASSERT_EQ(camera.waitForRequests(1).size(), 1u);
    ASSERT_TRUE(finished());
    EXPECT_EQ(results[0].outcome, ManualAddFlow::Outcome::Failed);
    EXPECT_TRUE(results[0].timedOut);
    EXPECT_FALSE(flow->isRunning());
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(results[0].deviceID));
}

TEST_F(ManualAddFlowTest, ADeviceThatKeepsResettingEndsAsAFailureAfterTheBoundedResends) {
    testpeers::CgiCameraOptions options;
    options.scripts = {{"/cgi-bin/viewer/getparam.cgi", "reset:50"}};
    testpeers::CgiCamera camera(options);
    ASSERT_TRUE(flow->start(cameraInput(camera, options.password)));
    ASSERT_TRUE(finished());
    EXPECT_EQ(results[0].outcome, ManualAddFlow::Outcome::Failed);
    EXPECT_FALSE(results[0].timedOut) << "the resends end it, not the bound";
    // No HTTP reply was ever received, so there is no status to report, unlike the 401 after a
    // refused password.
    EXPECT_EQ(results[0].status, 0);
    EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(results[0].deviceID));
}

TEST_F(ManualAddFlowTest, AServerThatRefusesTheCredentialsStoresNothing) {
    struct Case {
        const char* auth;
        std::string password;
    };
    // A server that accepts only NTLM is not retried with it here (that is the configuration
    // screen's business): the digest attempt is refused.
    const Case cases[] = {{"digest", "not the password"}, {"ntlm", "tavu secret"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.auth);
        testpeers::TavuServerOptions options;
        options.auth = c.auth;
        testpeers::TavuServer server(options);
        results.clear();
        ManualAddInput input = serverInput(server);
        // serverInput() has filled in and forbidden the server's own password. The one really sent
        // is put in its place and forbidden separately, before the add starts.
        input.password = c.password;
        LogCapture::shared().forbid(c.password);
        ASSERT_TRUE(flow->start(input));
        ASSERT_TRUE(finished());
        EXPECT_EQ(results[0].outcome, ManualAddFlow::Outcome::CredentialsRefused);
        EXPECT_FALSE(ConnectionInfoManager::connectionInfoForDeviceID(results[0].deviceID));
        // at() throws if the attempt's record is gone, so this also checks that the record is kept
        // after a refusal. The flag must still be false, as the flow does not switch schemes.
        EXPECT_FALSE(flow->connectionInfos().at(results[0].deviceID).useNTLM);
    }
}

TEST_F(ManualAddFlowTest, AServerIsStoredAndItsSubstationTreeWalked) {
    const auto& topology = addflowtest::topologyAnswer;
    struct Case {
        const char* what;
        // Answers by request: the plain key is the server's own topology, and the text after the @
        // is the path of a substation, with nested ones joined by a slash.
        std::map<std::string, testpeers::TavuAnswer> scenario;
        std::size_t substations;
        std::size_t failed;
    };
    // In the first case the root lists A and B, and A lists C, which gives 3 substations and 4
    // topology requests. In the second A answers with 500: it still counts as one of the 2
    // substations but its children stay unknown, so there is 1 failure and 3 requests. A failed
    // substation does not stop the server from being added.
    const Case cases[] = {
        {"two substations, one with a child",
         {{"GetTopology", topology({"A", "B"})},
          {"GetTopology@S_{A}", topology({"C"})},
          {"GetTopology@S_{B}", topology({})},
          {"GetTopology@S_{A}/S_{C}", topology({})}},
         3,
         0},
        {"a substation whose topology fails",
         {{"GetTopology", topology({"A", "B"})},
          {"GetTopology@S_{A}", testpeers::TavuAnswer{std::string("oops"), 500}},
          {"GetTopology@S_{B}", topology({})}},
         2,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testpeers::TavuServerOptions options;
        options.scenario = c.scenario;
        testpeers::TavuServer server(options);
        results.clear();
        ASSERT_TRUE(flow->start(serverInput(server)));
        ASSERT_TRUE(finished()) << server.stdoutText();
        EXPECT_EQ(results[0].outcome, ManualAddFlow::Outcome::Added);
        const std::string id = results[0].deviceID;
        const auto stored = ConnectionInfoManager::connectionInfoForDeviceID(id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->deviceType, ConnectionInfo::kVideoServer);
        // A server is stored as its own owner, yet the substation query for that owner, below,
        // must not count the server itself.
        EXPECT_EQ(stored->ownerDeviceID, id);
        EXPECT_FALSE(stored->useNTLM);
        EXPECT_EQ(ConnectionInfoManager::allDeviceIDsOfSubstationForOwner(id).size(), c.substations);
        EXPECT_EQ(flow->walk().failedIDs().size(), c.failed);
        EXPECT_EQ(flow->queuedSubstationCount(), 0);
        std::size_t topologies = 0;
        for (const auto& request : server.authenticatedRequests()) {
            topologies += request.body.find("<GetTopology") != std::string::npos ? 1 : 0;
        }
        // One request for the server plus one for each substation. In the second case that is 3,
        // so the substation that failed is not asked again.
        EXPECT_EQ(topologies, c.substations + 1);
    }
}

TEST_F(ManualAddFlowTest, StrayTopologyRepliesDuringAServerWalkChangeNothing) {
    testpeers::TavuServerOptions options;
    options.scenario = {
        {"GetTopology", testpeers::TavuAnswer{std::string("<R><Topology><Node><Entry><Name>S_{A}</Name></Entry>"
                                                          "</Node></Topology></R>")}},
        {"GetTopology@S_{A}",
         testpeers::TavuAnswer{std::string("<R><Topology><Node></Node></Topology></R>"), 200, 0, 1500}},
    };
    testpeers::TavuServer server(options);
    ASSERT_TRUE(flow->start(serverInput(server)));
    const std::string id = flow->deviceIDToAdd();
    // The two walked IDs are the server and substation A. At this point the server's own topology
    // has been handled and only A's answer is outstanding, which the queue count of 1 confirms.
    ASSERT_TRUE(pumpUntil([&] { return flow->walk().walkedIDs().size() == 2; }, 20s));
    ASSERT_EQ(flow->queuedSubstationCount(), 1);
    auto& center = platform::NotificationCenter::defaultCenter();
    const void* servers = &BatchServerInfoCollector::sharedObject();
    // The second ID is the server's own, whose topology reply has already been used. Were the
    // repeat counted, the queue would fall to 0 and the add would end before A had answered.
    for (const std::string& device : {std::string("unrelated-server"), id}) {
        center.post(BatchServerInfoCollector::kServerTopologyCollectCompleted, servers,
                    platform::Dictionary{{std::string("DeviceID"), platform::Value(device)},
                                         {std::string("Status"), platform::Value(std::int64_t(200))}});
    }
    platform::MainQueue::main().runPending();
    EXPECT_EQ(flow->queuedSubstationCount(), 1) << "neither an unrelated server nor a repeat counts";
    EXPECT_TRUE(flow->isRunning());
    EXPECT_TRUE(results.empty());
    ASSERT_TRUE(finished());
    EXPECT_EQ(results[0].outcome, ManualAddFlow::Outcome::Added);
    EXPECT_EQ(flow->queuedSubstationCount(), 0);
}

}  // namespace
}  // namespace adding
