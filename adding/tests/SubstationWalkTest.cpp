// The substation walk over stored records, with the collector's answers played by the test:
// what it asks in which order, when it ends, and what it does with stray or malformed replies.
#include "SubstationWalk.h"

#include "AddingLog.h"
#include "AppState.h"
#include "BatchServerInfoCollector.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "TempHome.h"
#include "platform/MainQueue.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace adding {
namespace {

using devices::BatchServerInfoCollector;
using devices::ConnectionInfo;
using devices::ConnectionInfoManager;
using namespace std::chrono_literals;

// Stands in for the collector: it notes each request as a word and a device ID, in order, and
// never answers. The tests play the answers themselves through topology(), name() and info().
class RecordingRequests : public ServerRequests {
public:
    std::vector<std::string> asked;
    void collectServerName(const std::string& id) override { asked.push_back("name " + id); }
    void collectServerInfo(const std::string& id) override { asked.push_back("info " + id); }
    void collectLogicalTreeView(const std::string& id) override { asked.push_back("tree " + id); }
    void collectStationTopology(const std::string& id) override { asked.push_back("topology " + id); }
};

// Builds a completion with the device ID as text and the status as a 64-bit integer. A status of
// another type is not accepted by the walk, as the stray cases show.
platform::Notification completion(const char* name, const std::string& id, std::int64_t status) {
    return {name, &BatchServerInfoCollector::sharedObject(),
            platform::Dictionary{{std::string("DeviceID"), platform::Value(id)},
                                 {std::string("Status"), platform::Value(status)}}};
}

// Joins a walk to a job and a recording request object, with one video server stored under "srv".
// Requests are read from requests.asked, and the end of the job from ends.
class SubstationWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        devices::registerDeviceRecordClasses();
        appcore::AppState::shared().setCurrentUser(appcore::AppState::kDefaultUser);
        appcore::AppState::shared().setEncryptKey("walk-test-key-1");
        // With a virtual clock the job's time bound passes only when a test advances it, so
        // nothing here waits in real time.
        platform::MainQueue::main().useVirtualClock();
        addingLog_ = std::make_unique<testsupport::LogCapture>(
            std::vector<std::string>{"adding"}, [this](const std::string& line) { log.push_back(line); });
        // Counts instead of setting a flag, so a job that ended twice would show as 2.
        job.setEndHandler([this](BatchJob&) { ++ends; });
        ConnectionInfo server;
        server.IP = "10.1.2.3";
        server.port = 3454;
        server.deviceType = ConnectionInfo::kVideoServer;
        server.username = "admin";
        // A recognisable password, which the first test searches for in the captured log.
        server.password = "walk-secret";
        server.ownerDeviceID = "srv";
        ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(server, "srv"));
    }
    void TearDown() override {
        addingLog_.reset();
        platform::MainQueue::main().useVirtualClock();
    }

    // What the collector does before it posts a topology answer: store one record per child and
    // the parent's child list. Returns the children's device IDs.
    std::vector<std::string> storeChildren(const std::string& parentID, const std::vector<std::string>& children) {
        // The parent must already have a record, because each child starts as a copy of it and so
        // keeps its address and login. For "srv" with A and B this stores dev-A and dev-B and
        // returns those two IDs.
        auto parent = ConnectionInfoManager::connectionInfoForDeviceID(parentID);
        EXPECT_TRUE(parent);
        std::vector<std::string> ids;
        for (const std::string& child : children) {
            ConnectionInfo record = *parent;
            record.isSubstation = true;
            record.substationID = child;
            // The copy would otherwise carry the parent's own child list; without it the child
            // starts as a leaf.
            record.childSubstationIDs.reset();
            const std::string id = "dev-" + child;
            EXPECT_TRUE(ConnectionInfoManager::addConnectionInfo(record, id));
            ids.push_back(id);
        }
        // The list holds substation IDs such as "A", not device IDs such as "dev-A". The walk has
        // to find the matching record itself.
        parent->childSubstationIDs = children;
        EXPECT_TRUE(ConnectionInfoManager::addConnectionInfo(*parent, parentID));
        return ids;
    }
    // This and the two helpers below pass on the result of handle(): true when the walk took the
    // answer as one it was waiting for, false when it ignored it.
    bool topology(const std::string& id, std::int64_t status) {
        return walk.handle(completion(BatchServerInfoCollector::kServerTopologyCollectCompleted, id, status));
    }
    bool name(const std::string& id, std::int64_t status = 200) {
        return walk.handle(completion(BatchServerInfoCollector::kServerNameCollectCompleted, id, status));
    }
    bool info(const std::string& id, std::int64_t status = 200) {
        return walk.handle(completion(BatchServerInfoCollector::kServerInfoCollectCompleted, id, status));
    }

    platformtest::TempHome home;
    RecordingRequests requests;
    BatchJob job;
    // Built from job and requests, so it has to be declared after both; it is also destroyed
    // before them.
    SubstationWalk walk{job, requests};
    int ends = 0;
    std::vector<std::string> log;
    // Kept below log, so the capture is gone before the vector that its callback fills.
    std::unique_ptr<testsupport::LogCapture> addingLog_;
};

// The tree is srv with children A and B, and C below A. The test follows the count of queued
// stations, which falls as topology answers come in and rises with each child found.
TEST_F(SubstationWalkTest, ATwoLevelTreeIsWalkedWholeAndEndsWithItsLastAnswer) {
    walk.startAtServer("srv");
    EXPECT_EQ(requests.asked, (std::vector<std::string>{"name srv", "tree srv", "topology srv"}));
    // The server itself counts as queued until its topology is answered.
    EXPECT_EQ(walk.queuedSubstationCount(), 1);

    // The children are stored before the answer is played, because the walk reads them from the
    // stored records when the answer arrives.
    storeChildren("srv", {"A", "B"});
    EXPECT_TRUE(topology("srv", 200));
    EXPECT_EQ(walk.queuedSubstationCount(), 2);
    // The name may come after the topology; the order of a station's answers is free.
    EXPECT_TRUE(name("srv"));
    storeChildren("dev-A", {"C"});
    EXPECT_TRUE(topology("dev-A", 200));
    EXPECT_TRUE(topology("dev-B", 200));
    for (const char* id : {"dev-A", "dev-B"}) {
        EXPECT_TRUE(name(id));
        EXPECT_TRUE(info(id));
    }
    EXPECT_EQ(ends, 0);
    // From 2, A's answer removes A and adds C, and B's answer removes B, so 1 is left.
    EXPECT_EQ(walk.queuedSubstationCount(), 1);
    EXPECT_TRUE(name("dev-C"));
    EXPECT_TRUE(info("dev-C"));
    EXPECT_EQ(ends, 0) << "the last topology answer is still outstanding";
    EXPECT_TRUE(topology("dev-C", 200));
    EXPECT_EQ(ends, 1);

    // The order is breadth first: B is asked before C, although C's parent A was answered before
    // B. The server is asked for its tree, and substations for their information instead.
    const std::vector<std::string> expected{"name srv",       "tree srv",       "topology srv", "name dev-A",
                                            "info dev-A",     "topology dev-A", "name dev-B",   "info dev-B",
                                            "topology dev-B", "name dev-C",     "info dev-C",   "topology dev-C"};
    EXPECT_EQ(requests.asked, expected);
    EXPECT_EQ(walk.succeededIDs(), (std::vector<std::string>{"srv", "dev-A", "dev-B", "dev-C"}));
    EXPECT_TRUE(walk.failedIDs().empty());
    EXPECT_EQ(walk.queuedSubstationCount(), 0);
    for (const std::string& line : log) {
        EXPECT_EQ(line.find("walk-secret"), std::string::npos) << line;
    }
}

// A status of 500 marks dev-A as failed and keeps the walk from looking below it, while dev-B goes
// on. The job still waits for dev-A's name and information, which are accepted after the failure.
TEST_F(SubstationWalkTest, AFailedTopologyEndsOnlyItsBranch) {
    // With askName false the server's name is not requested, so no name("srv") is played here.
    walk.startAtServer("srv", /*askName=*/false);
    storeChildren("srv", {"A", "B"});
    EXPECT_TRUE(topology("srv", 200));
    EXPECT_TRUE(topology("dev-A", 500));
    for (const char* id : {"dev-A", "dev-B"}) {
        EXPECT_TRUE(name(id));
        EXPECT_TRUE(info(id, 0));  // an information failure is no topology failure
    }
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(topology("dev-B", 200));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(walk.failedIDs(), std::vector<std::string>{"dev-A"});
    EXPECT_EQ(walk.failedSubstationCount(), 1);
}

// Each stray must be refused, leave the queue at 1 and not end the job. A genuine answer
// afterwards still works, so the strays did no lasting harm.
TEST_F(SubstationWalkTest, StrayAndMalformedCompletionsChangeNothing) {
    walk.startAtServer("srv");
    // Uses up the one outstanding name request, which turns the second name answer in the table
    // into a stray.
    EXPECT_TRUE(name("srv"));
    struct Case {
        const char* what;
        platform::Notification notification;
    };
    const Case strays[] = {
        {"another server's topology",
         completion(BatchServerInfoCollector::kServerTopologyCollectCompleted, "other", 200)},
        {"a name answered twice", completion(BatchServerInfoCollector::kServerNameCollectCompleted, "srv", 200)},
        {"information never asked", completion(BatchServerInfoCollector::kServerInfoCollectCompleted, "srv", 200)},
        {"another notification", completion(BatchServerInfoCollector::kUpdateServerNameCompleted, "srv", 200)},
        {"status as text",
         {BatchServerInfoCollector::kServerTopologyCollectCompleted, nullptr,
          platform::Dictionary{{std::string("DeviceID"), platform::Value(std::string("srv"))},
                               {std::string("Status"), platform::Value(std::string("200"))}}}},
        {"no device",
         {BatchServerInfoCollector::kServerTopologyCollectCompleted, nullptr,
          platform::Dictionary{{std::string("Status"), platform::Value(std::int64_t(200))}}}},
    };
    for (const Case& c : strays) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(walk.handle(c.notification));
        EXPECT_EQ(walk.queuedSubstationCount(), 1);
        EXPECT_EQ(ends, 0);
    }
    EXPECT_GE(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("ignored") != std::string::npos; }),
              2);
    EXPECT_TRUE(topology("srv", 200));
    // No test plays an answer to the "tree" request, and the job ends all the same: the walk does
    // not wait for it.
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(walk.succeededIDs(), std::vector<std::string>{"srv"});
}

// The server's list names two children but only A has a record. The missing one is left out of the
// walk and named in the log, and it neither fails the job nor holds it up.
TEST_F(SubstationWalkTest, AChildWithoutAStoredRecordIsSkippedWithAReason) {
    walk.startAtServer("srv", false);
    storeChildren("srv", {"A"});
    auto server = ConnectionInfoManager::connectionInfoForDeviceID("srv");
    // Overwrites the list that storeChildren() wrote, adding a child for which no record was
    // stored.
    server->childSubstationIDs = std::vector<std::string>{"A", "ghost"};
    ASSERT_TRUE(ConnectionInfoManager::addConnectionInfo(*server, "srv"));
    EXPECT_TRUE(topology("srv", 200));
    EXPECT_EQ(walk.walkedIDs(), (std::vector<std::string>{"srv", "dev-A"}));
    EXPECT_NE(
        std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.find("ghost") != std::string::npos; }),
        log.end());
    EXPECT_TRUE(name("dev-A"));
    EXPECT_TRUE(info("dev-A"));
    EXPECT_TRUE(topology("dev-A", 200));
    EXPECT_EQ(ends, 1);
}

// The name of dev-A is answered but its information and topology are not. All answers are played
// at virtual time 0, so the bound falls exactly at 89 + 1 = 90 seconds.
TEST_F(SubstationWalkTest, ASubstationThatNeverAnswersFailsAtTheBound) {
    job.setBound(90s);
    walk.startAtServer("srv", false);
    storeChildren("srv", {"A"});
    EXPECT_TRUE(topology("srv", 200));
    EXPECT_TRUE(name("dev-A"));
    platform::MainQueue::main().advance(89s);
    EXPECT_EQ(ends, 0);
    platform::MainQueue::main().advance(1s);
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(job.hasTimedOut());
    EXPECT_EQ(walk.failedIDs(), std::vector<std::string>{"dev-A"});
    // Once the job has ended, even a well-formed answer for a station that was asked is refused.
    EXPECT_FALSE(topology("dev-A", 200)) << "too late";
}

}  // namespace
}  // namespace adding
