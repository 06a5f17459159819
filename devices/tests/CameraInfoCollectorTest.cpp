// The camera information collector end to end against the CGI test camera: what it files and
// notifies for each kind of answer, the fallback to the older firmware's request, renames and
// digital outputs, and cancel.
#include "BatchCameraInfoCollector.h"

#include "CameraDataManager.h"
#include "DeviceClientTestSupport.h"
#include "platform/NotificationCenter.h"
#include "CameraCommander.h"
#include "testpeers/ApachePeer.h"
#include "testpeers/CgiCamera.h"

#include <gtest/gtest.h>

namespace devices {
namespace {

using namespace devicestest;
using platform::Notification;
using platform::NotificationCenter;
using testpeers::CgiCamera;
using testpeers::CgiCameraOptions;
using BCIC = BatchCameraInfoCollector;

// One notification copied into plain values, so the tests can read it after the handler has
// returned. A status of -1 means the notification carried no Status entry; -2 means it carried one
// that does not read as an integer.
struct Seen {
    std::string name;
    std::string deviceID;
    long status = -1;
    std::shared_ptr<CameraInfo> object;
};

// Gathers what the collectors post into seen, in order of arrival. The handlers run from the main
// queue, so seen changes only while a test pumps; a test that just sleeps would see nothing. Tests
// that do several steps clear seen before each one, because waitForOne counts everything in it.
class CameraInfoCollectorTest : public DeviceClientTest {
protected:
    void SetUp() override {
        DeviceClientTest::SetUp();
        // Three names times two senders gives six observers. The shared object is watched beside
        // the fixture's own collector because renames and outputs go through it, while collections
        // go through the member.
        for (const char* name :
             {BCIC::kCameraInfoCollectCompleted, BCIC::kUpdateCameraNameCompleted, BCIC::kSetCameraDOCompleted}) {
            for (const void* sender :
                 {static_cast<const void*>(&collector), static_cast<const void*>(&BCIC::sharedObject())}) {
                tokens.push_back(NotificationCenter::defaultCenter().addObserver(
                    name, sender, &platform::MainQueue::main(), [this](const Notification& n) {
                        Seen s;
                        s.name = n.name;
                        if (const auto* v = n.userInfo.find("DeviceID"))
                            s.deviceID = v->asString().value_or("");
                        if (const auto* v = n.userInfo.find("Status"))
                            s.status = static_cast<long>(v->asInt64().value_or(-2));
                        // A missing Object entry leaves the pointer null, which is what the
                        // failure cases check.
                        if (const auto* v = n.userInfo.find("Object"))
                            s.object = v->object<CameraInfo>();
                        seen.push_back(s);
                    }));
            }
        }
    }
    void TearDown() override {
        // The handlers capture this and push into seen, so they have to be gone before the fixture
        // is destroyed.
        for (const auto token : tokens)
            NotificationCenter::defaultCenter().removeObserver(token);
        DeviceClientTest::TearDown();
    }
    // Waits for the first notification, then a while longer to see that no second one comes.
    void waitForOne() {
        ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
        pumpFor(300ms);
        ASSERT_EQ(seen.size(), 1u);
    }
    // Reads the app-wide collection directly, past the collector and CameraDataManager, so a test
    // can tell what was really filed. It returns null when the ID has no entry, and otherwise the
    // stored pointer itself, which lets a caller compare identity and not just field values.
    static std::shared_ptr<CameraInfo> live(const std::string& deviceID) {
        return appcore::AppState::shared().withCameraInfoCollection([&](platform::Dictionary& d) {
            const auto* v = d.find(std::string_view(deviceID));
            return v ? v->template object<CameraInfo>() : std::shared_ptr<CameraInfo>();
        });
    }

    BCIC collector;
    std::vector<NotificationCenter::Token> tokens;
    std::vector<Seen> seen;
};

TEST_F(CameraInfoCollectorTest, AnAnswerIsFiledAndNotifiedOnceOverHttpAndHttps) {
    CgiCamera cam;
    // Both passes talk to the same camera, so its request list grows across them and is checked
    // once after the loop.
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        seen.clear();
        // Each scheme gets its own device ID, so the second pass cannot be satisfied by the record
        // the first one filed.
        const std::string id = https ? "cam-s" : "cam";
        addDevice(id, https ? cam.httpsPort() : cam.httpPort(), "admin", cam.options().password, https);
        collector.collectCameraWithDeviceID(id);
        waitForOne();
        EXPECT_EQ(seen[0].name, BCIC::kCameraInfoCollectCompleted);
        EXPECT_EQ(seen[0].deviceID, id);
        EXPECT_EQ(seen[0].status, 200);
        ASSERT_TRUE(seen[0].object);
        EXPECT_EQ(seen[0].object->RefName.value_or(""), "Lobby");
        // Compares pointers: the object in the notification is the very one filed in the live
        // collection, not an equal copy.
        EXPECT_EQ(live(id), seen[0].object);
        EXPECT_EQ(CameraDataManager::refNameForDeviceID(id).value_or(""), "Lobby");
        EXPECT_EQ(CameraDataManager::modelForDeviceID(id), seen[0].object->Model);
    }
    const auto requests = cam.requests();
    // Each collection takes two requests, one without credentials that is challenged and one that
    // answers with Digest. Two passes make four, and the first two entries belong to the http
    // pass.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].target, std::string("/cgi-bin/viewer/getparam.cgi?") + BCIC::kCollectQuery);
    EXPECT_EQ(requests[0].auth, "none");
    EXPECT_EQ(requests[1].auth, "Digest");
}

// A screen's handler may start the next collection and wait for its answer while it runs (the
// layout screen redraws its cells there, and drawing can run queued work): the collector holds
// nothing while it notifies, so the second answer is filed and notified inside the first one's
// handler instead of waiting for ever on the collector.
TEST_F(CameraInfoCollectorTest, AHandlerMayWaitForTheNextAnswerWhileItRuns) {
    CgiCamera cam;
    addDevice("first", cam.httpPort(), "admin", cam.options().password, false);
    addDevice("second", cam.httpPort(), "admin", cam.options().password, false);
    // Searches the whole list instead of looking at one position, because here two notifications
    // are expected and their order is not what the test is about.
    auto seenFor = [this](const std::string& id) {
        for (const Seen& s : seen) {
            if (s.deviceID == id)
                return true;
        }
        return false;
    };
    bool secondInsideFirst = false;
    // This observer is given no queue, unlike the fixture's, so that it runs as part of the
    // collector's own notifying. That is the situation in which anything held by the collector
    // would block the nested collection.
    const auto token = NotificationCenter::defaultCenter().addObserver(
        BCIC::kCameraInfoCollectCompleted, &collector, nullptr, [&](const Notification& n) {
            const auto* id = n.userInfo.find("DeviceID");
            // The nested collection posts the same notification name from the same sender. Without
            // this filter the handler would answer "second" by starting "second" again, without
            // end.
            if (id == nullptr || id->asString().value_or("") != "first")
                return;
            collector.collectCameraWithDeviceID("second");
            // The fixture records "second" through the main queue, so this turns true only if that
            // queue is served while the first handler is still on the stack. If the collector were
            // blocked, the wait would run out and leave secondInsideFirst false.
            secondInsideFirst = pumpUntil([&] { return seenFor("second"); });
        });
    collector.collectCameraWithDeviceID("first");
    // Waits for both because the fixture's own record of "first" may arrive after the nested wait
    // has ended.
    const bool both = pumpUntil([&] { return seenFor("first") && seenFor("second"); });
    // Removed before the first ASSERT, which would leave the test early. The handler refers to
    // locals of this test by reference and must not outlast them.
    NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_TRUE(both);
    EXPECT_TRUE(secondInsideFirst);
    EXPECT_TRUE(live("second"));
}

TEST_F(CameraInfoCollectorTest, EachKindOfAnswerEndsInOneNotification) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> scripts;
        std::string password;  // empty: the right one
        long status;
        const char* refName;  // null: no record, stores unchanged
        // How many requests reach the admin address, counting the challenged one as well as the
        // one with credentials. A fallback therefore shows as 2 and no fallback as 0.
        std::size_t adminRequests;
    };
    // Only a 404 from the viewer address leads to the admin request. In the first row that request
    // answers 200 with the name "Hall", so the 404 never shows; in the second it also gives 404,
    // and that is what is reported. A 401, 302 or 500 is passed on as it came, a dropped
    // connection becomes status 0, and an empty answer keeps its 200 but carries no record.
    const Case cases[] = {
        {"404 then the older answer", {{"/cgi-bin/viewer/getparam.cgi", "status:404"}}, "", 200, "Hall", 2},
        {"404 twice",
         {{"/cgi-bin/viewer/getparam.cgi", "status:404"}, {"/cgi-bin/admin/getparam.cgi", "status:404"}},
         "",
         404,
         nullptr,
         2},
        {"wrong password", {}, "not it", 401, nullptr, 0},
        {"redirect", {{"/cgi-bin/viewer/getparam.cgi", "status:302"}}, "", 302, nullptr, 0},
        {"server error", {{"/cgi-bin/viewer/getparam.cgi", "status:500"}}, "", 500, nullptr, 0},
        {"empty answer", {{"/cgi-bin/viewer/getparam.cgi", "empty"}}, "", 200, nullptr, 0},
        {"camera gone", {{"/cgi-bin/viewer/getparam.cgi", "reset:5"}}, "", 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        CgiCameraOptions options;
        options.form = "older";  // what the admin request answers in the fallback
        options.scripts = c.scripts;
        CgiCamera cam(options);
        // The wrong-password row is the one that sets its own text; the others leave it empty and
        // get the password the camera expects.
        const std::string password = c.password.empty() ? options.password : c.password;
        LogCapture::shared().forbid(password);
        // This overload takes address and credentials directly, so no device has to be added
        // first. The case name serves as the device ID, which keeps the rows apart in the stores:
        // the record filed by the first row cannot disturb the later checks that nothing was
        // filed.
        collector.collectCameraWithDeviceID(c.name, "127.0.0.1", cam.httpPort(), false, "admin", password);
        waitForOne();
        EXPECT_EQ(seen[0].status, c.status);
        EXPECT_EQ(seen[0].deviceID, c.name);
        if (c.refName) {
            ASSERT_TRUE(seen[0].object);
            EXPECT_EQ(seen[0].object->RefName.value_or(""), c.refName);
            EXPECT_EQ(CameraDataManager::refNameForDeviceID(c.name).value_or(""), c.refName);
        } else {
            // A failure must leave no trace in three places: the notification, the live collection
            // and the name kept by CameraDataManager.
            EXPECT_FALSE(seen[0].object);
            EXPECT_FALSE(live(c.name));
            EXPECT_FALSE(CameraDataManager::refNameForDeviceID(c.name));
        }
        EXPECT_EQ(cam.requestsTo("/cgi-bin/admin/getparam.cgi").size(), c.adminRequests);
        EXPECT_TRUE(cam.requestsTo("/cgi-bin/moved").empty()) << "a redirect is not followed";
    }
}

TEST_F(CameraInfoCollectorTest, VideoServersAndUnknownDevicesPostNothing) {
    CgiCamera cam;
    addDevice("rec", cam.httpPort(), "admin", cam.options().password, false, ConnectionInfo::kVideoServer);
    // The video server is a known device with a working address and password, so its type alone
    // keeps the request from being sent. The next call covers an ID that was never added.
    collector.collectCameraWithDeviceID("rec");
    collector.collectCameraWithDeviceID("nobody");
    // Nothing can be waited for here, so the test gives a stray request or notification half a
    // second to show up before checking that there was none.
    pumpFor(500ms);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(cam.requests().empty());
}

TEST_F(CameraInfoCollectorTest, RenamesSendTheNameAsOneValue) {
    CgiCamera cam;
    addDevice("cam", cam.httpPort(), "admin", cam.options().password);
    struct Case {
        const char* name;
        const char* target;
        const char* params;
    };
    // Each row gives the name, the request target it must produce and the parameters the camera
    // decodes from it. In the second row & becomes %26 and = becomes %3D; sent raw, the text after
    // the & would arrive as a second parameter, network_http_port with the value 1.
    const Case cases[] = {
        {"Front Door", "/cgi-bin/admin/setparam.cgi?system_hostname=Front%20Door",
         R"([["system_hostname", "Front Door"]])"},
        {"x&network_http_port=1", "/cgi-bin/admin/setparam.cgi?system_hostname=x%26network_http_port%3D1",
         R"([["system_hostname", "x&network_http_port=1"]])"},
        {"Front Door & Back=1", "/cgi-bin/admin/setparam.cgi?system_hostname=Front%20Door%20%26%20Back%3D1",
         R"([["system_hostname", "Front Door & Back=1"]])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        // Renames run on the shared object, so waitForOne is served here by the observers
        // registered for that sender.
        BCIC::sharedObject().updateCameraName(c.name, "cam");
        waitForOne();
        EXPECT_EQ(seen[0].name, BCIC::kUpdateCameraNameCompleted);
        EXPECT_EQ(seen[0].status, 200);
        // The list covers all rows so far, including challenged first attempts, so the request
        // that belongs to this row is the last one.
        const auto sent = cam.requestsTo("/cgi-bin/admin/setparam.cgi");
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().target, c.target);
        EXPECT_EQ(sent.back().params, c.params);
    }
    // The camera now answers with the last name.
    seen.clear();
    collector.collectCameraWithDeviceID("cam");
    waitForOne();
    ASSERT_TRUE(seen[0].object);
    EXPECT_EQ(seen[0].object->RefName.value_or(""), "Front Door & Back=1");
}

// Through a real server's Digest; the server splits the query the way a camera would, so the
// name stays one value.
TEST_F(CameraInfoCollectorTest, CollectionAndRenameThroughApache) {
    testpeers::ApachePeer apache;
    const std::string name = "Front Door & Back=1";
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        seen.clear();
        const std::string id = https ? "apache-s" : "apache";
        addDevice(id, https ? apache.httpsPort() : apache.httpPort(), apache.options().user, apache.options().password,
                  https);
        // A collection through apache's Digest.
        collector.collectCameraWithDeviceID(id);
        waitForOne();
        EXPECT_EQ(seen[0].status, 200);
        ASSERT_TRUE(seen[0].object);
        EXPECT_EQ(seen[0].object->RefName.value_or(""), "tidewell test");

        seen.clear();
        BCIC::sharedObject().updateCameraName(name, id);
        waitForOne();
        EXPECT_EQ(seen[0].status, 200);
        // The log shows the query as it travelled, still encoded, together with the method, the
        // authentication scheme and the user. How the server decodes it is checked separately
        // below.
        const auto log = apache.cgiLog();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), "GET /cgi-bin/admin/setparam.cgi Digest " + apache.options().user +
                                  " system_hostname=Front%20Door%20%26%20Back%3D1");

        // What the server decoded: one pair, the whole name its value.
        std::optional<std::string> answer;
        // Sends the same query through CameraCommander because its success handler receives the
        // body of the answer, whereas the rename above is judged by its notification and the
        // server's log.
        CameraCommander::sharedObject().sendCommand(
            "setparam.cgi?system_hostname=" + percentEncodeQueryValue(name), "admin", id, "",
            [&](const std::string& text) { answer = text; },
            [&](long status, const std::string& error) {
                // An answer is set on failure too, so that the wait below ends at once and the
                // test reports the error instead of a timeout.
                ADD_FAILURE() << status << " " << error;
                answer = "";
            });
        ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, "system_hostname='Front Door & Back=1'\r\n");
    }
}

TEST_F(CameraInfoCollectorTest, RenameAndOutputResultsAlwaysNotify) {
    CgiCameraOptions options;
    // One camera covers two kinds of success without a body: the rename gets an empty 200 and the
    // output request a 204.
    options.scripts = {{"/cgi-bin/admin/setparam.cgi", "empty"}, {"/cgi-bin/dido/setdo.cgi", "status:204"}};
    CgiCamera quiet(options);
    CgiCamera plain;
    addDevice("quiet", quiet.httpPort(), "admin", options.password);
    addDevice("plain", plain.httpPort(), "admin", plain.options().password);
    // The locked device points at the same camera as plain and differs only in its password, so
    // its 401 comes from the credentials and nothing else.
    addDevice("locked", plain.httpPort(), "admin", "not the password");
    struct Case {
        const char* deviceID;
        bool rename;
        const char* notification;
        long status;
    };
    // The 204 is reported as 200, so a listener need not know the difference. An unknown device
    // gives status 0 and still notifies, unlike a collection for an unknown device, which posts
    // nothing.
    const Case cases[] = {
        {"quiet", true, BCIC::kUpdateCameraNameCompleted, 200},  // an empty 200
        {"quiet", false, BCIC::kSetCameraDOCompleted, 200},      // a 204
        {"plain", false, BCIC::kSetCameraDOCompleted, 200},     {"locked", true, BCIC::kUpdateCameraNameCompleted, 401},
        {"locked", false, BCIC::kSetCameraDOCompleted, 401},    {"nobody", true, BCIC::kUpdateCameraNameCompleted, 0},
        {"nobody", false, BCIC::kSetCameraDOCompleted, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.deviceID) + (c.rename ? " rename" : " output"));
        seen.clear();
        if (c.rename)
            BCIC::sharedObject().updateCameraName("Gate", c.deviceID);
        else
            BCIC::sharedObject().setCameraDO("1", "1", c.deviceID);
        waitForOne();
        EXPECT_EQ(seen[0].name, c.notification);
        EXPECT_EQ(seen[0].deviceID, c.deviceID);
        EXPECT_EQ(seen[0].status, c.status);
    }
    const auto outputs = plain.requestsTo("/cgi-bin/dido/setdo.cgi");
    ASSERT_FALSE(outputs.empty());
    // Output 1 set to 1 becomes do1=1. Entry 0 is the challenged attempt of the plain row and
    // entry 1 its repeat with credentials; the locked row sends to the same camera, but later.
    EXPECT_EQ(outputs[1].target, "/cgi-bin/dido/setdo.cgi?do1=1");
}

TEST_F(CameraInfoCollectorTest, CancelDropsTheOutstandingCollections) {
    CgiCameraOptions options;
    // Holding the answers back for 400 ms leaves time to cancel while both collections are still
    // outstanding.
    options.scripts = {{"/cgi-bin/viewer/getparam.cgi", "delay:400"}};
    CgiCamera cam(options);
    collector.collectCameraWithDeviceID("a", "127.0.0.1", cam.httpPort(), false, "admin", options.password);
    collector.collectCameraWithDeviceID("b", "127.0.0.1", cam.httpPort(), false, "admin", options.password);
    // Two collections with two requests each make four, so at this point both are past the
    // challenge and wait for the answer that would be filed.
    ASSERT_TRUE(pumpUntil([&] { return cam.requests().size() >= 4; }));
    collector.cancel();
    // Well beyond the 400 ms delay, so an answer that had survived the cancel would have been
    // notified by now.
    pumpFor(1000ms);
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(live("a"));
    // The collector works on afterwards.
    collector.collectCameraWithDeviceID("c", "127.0.0.1", cam.httpPort(), false, "admin", options.password);
    waitForOne();
    EXPECT_EQ(seen[0].status, 200);
}

}  // namespace
}  // namespace devices
