// Device rolling in the application delegate: the route a screen is given for each stored record,
// what a report stores and announces (on the main queue, never on the engine's thread), the
// credentials and session the engine is handed, and a release while a report is being handled;
// the engine half runs against the route fixture.
#include "DeviceRollingDelegate.h"

#include "AppState.h"
#include "CameraDataManager.h"
#include "CameraInfo.h"
#include "ScriptedP2PAccess.h"
#include "ServerDataManager.h"
#include "TLSPinStore.h"
#include "TempHome.h"
#include "platform/Config.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "testpeers/RouteFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using approlling::DeviceRollingDelegate;
using namespace devices;
using namespace std::chrono_literals;

// Both IDs have 16 characters and differ in the last one, which is what makes the first a camera
// and the second a server.
constexpr const char* kCamera = "0123456789ABCDEF";
constexpr const char* kServer = "0123456789ABCDEN";

// A missing file is recorded as a failure and yields an empty text. The fatal ASSERT form cannot
// be used in a function that returns a value. Binary mode keeps the line endings of the recorded
// answer.
std::string fixtureText(const char* name) {
    std::ifstream in(std::string(DEVICES_FIXTURE_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

// Fills the fields of every route whatever the type, with different values for each, so a mix-up
// between routes shows in the comparison: the HTTP port is 80, 8080, 20080 or 9080. The LAN ports
// equal the defaults of a device without a route, so there the address is what tells the two
// apart.
t_device_rolling_camera_info record(const char* id, int type) {
    t_device_rolling_camera_info r;
    std::memset(&r, 0, sizeof r);
    r.rollingType = type;
    std::strcpy(r.deviceID, id);
    std::strcpy(r.lanIP, "192.168.1.20");
    r.lanHTTPPort = 80;
    r.lanRTSPPort = 554;
    r.lanHTTPSPort = 443;
    std::strcpy(r.publicIP, "203.0.113.7");
    r.publicHTTPPort = 8080;
    r.publicRTSPPort = 8554;
    r.publicHTTPSPort = 8443;
    r.p2pHTTPPort = 20080;
    r.p2pRTSPPort = 20554;
    r.p2pHTTPSPort = 20443;
    std::strcpy(r.relayIP, "198.51.100.1");
    std::strcpy(r.relayCameraIP, "10.1.2.3");
    r.relayHTTPPort = 9080;
    r.relayRTSPPort = 9554;
    r.relayHTTPSPort = 9443;
    return r;
}

struct Posted {
    std::string name;
    platform::Dictionary userInfo;
    std::thread::id thread;  // where the observer was called
    // Kept as a bare address to compare and not to follow, since the delegate may be gone by then.
    const void* sender = nullptr;
};

struct LoggedStatus {
    std::string status, type, cameraID;
};

class DeviceRollingDelegateTest : public ::testing::Test {
protected:
    // The application state is one shared object for the whole process, so each test starts by
    // emptying what an earlier one may have left, the register server included.
    void SetUp() override {
        registerDeviceRecordClasses();
        QNTR::TLSPinStore::instance().clear();
        state().setCurrentUser("Carol");
        state().setEncryptKey("Mnbvcxz12345678");
        clearCollections();
        state().setRegisterServerIP(std::nullopt);
        observer = center.addObserver(std::string(DeviceRollingDelegate::kUpdateNotification), nullptr, nullptr,
                                      [this](const platform::Notification& n) {
                                          // The log function can write from the engine's thread
                                          // while the test reads, so the recorded lists share one
                                          // mutex.
                                          std::lock_guard lock(mutex);
                                          posted.push_back({n.name, n.userInfo, std::this_thread::get_id(), n.sender});
                                      });
        access = std::make_shared<rollingtest::ScriptedP2PAccess>();
        settings.p2p = access;
        // Requests start within milliseconds to keep the engine tests short, while keep-alives are
        // an hour away and so stay out of them.
        settings.firstRequestDelay = 5ms;
        settings.requestPeriod = 10ms;
        settings.firstKeepAliveDelay = 1h;
        settings.keepAlivePeriod = 1h;
        settings.loopSleep = 2ms;
        settings.probeTimeoutSeconds = 5;
    }
    void TearDown() override {
        // The delegate goes first because its engine may still be reporting, and a report uses the
        // collections and the test's log function. Only then are the observer and the stores
        // cleared.
        delegate.reset();
        center.removeObserver(observer);
        clearCollections();
        state().setRegisterServerIP(std::nullopt);
        state().setCurrentUser(appcore::AppState::kDefaultUser);
        QNTR::TLSPinStore::instance().clear();
    }
    static appcore::AppState& state() { return appcore::AppState::shared(); }
    static void clearCollections() {
        state().withCollections(
            [](platform::Dictionary& cameras, platform::Dictionary& auth, platform::Dictionary& rolling) {
                cameras.clear();
                auth.clear();
                rolling.clear();
            });
    }

    // Takes the settings and the access factory as they are at this moment, so a test changes them
    // before calling it. beforeLog is different: it is looked up at each report. A second call
    // replaces the earlier delegate, which is destroyed after the new one is built.
    void makeDelegate(std::optional<std::string> session = std::nullopt) {
        DeviceRollingDelegate::Services services;
        services.sessionID = [session] { return session; };
        services.logRollingStatus = [this](const std::string& status, const std::string& type, const std::string& id) {
            // Runs before the mutex is taken, so a hook that blocks does not stop the test from
            // reading the recorded lists.
            if (beforeLog)
                beforeLog();
            std::lock_guard lock(mutex);
            logged.push_back({status, type, id});
        };
        services.p2pAccess = p2pAccessFactory;
        delegate = std::make_unique<DeviceRollingDelegate>(state(), center, services, settings, &queue);
    }

    // Runs the main queue on this thread, the test's main thread, until `count` notifications
    // have arrived or `limit` of real time has passed; each must have arrived on this thread.
    std::vector<Posted> waitForPosts(std::size_t count, std::chrono::milliseconds limit = 15s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::vector<Posted> seen;
        for (;;) {
            // The queue is run before the time is checked, so even a limit of 0 ms makes one full
            // pass. The list is then copied under the mutex, and the result no longer changes when
            // more notifications arrive.
            queue.runPending();
            {
                std::lock_guard lock(mutex);
                seen = posted;
            }
            if (seen.size() >= count || std::chrono::steady_clock::now() >= end)
                break;
            std::this_thread::sleep_for(2ms);
        }
        for (const Posted& p : seen)
            EXPECT_EQ(p.thread, std::this_thread::get_id()) << "announced off the main queue";
        return seen;
    }
    std::size_t postedNow() {
        std::lock_guard lock(mutex);
        return posted.size();
    }

    platformtest::TempHome home;
    // The centre and the queue are declared ahead of the delegate because it keeps references to
    // both and has to be destroyed before them.
    platform::NotificationCenter center;
    // The test's main queue; the delegate posts its notifications here.
    platform::MainQueue queue{platform::MainQueue::Driver::VirtualClock};
    platform::NotificationCenter::Token observer;
    // The test keeps its own share of the access, so it can script cameras and count queries while
    // the engine uses it.
    std::shared_ptr<rollingtest::ScriptedP2PAccess> access;
    DeviceRollingSettings settings;
    std::function<void()> beforeLog;
    // Empty unless a test sets it; the delegate then finds no factory and uses the access from the
    // settings.
    std::function<std::shared_ptr<devices::P2PAccess>()> p2pAccessFactory;
    // TearDown resets this explicitly. Left to the member order, the mutex and the lists below
    // would be destroyed while an engine could still use them.
    std::unique_ptr<DeviceRollingDelegate> delegate;

    std::mutex mutex;
    std::vector<Posted> posted;
    std::vector<LoggedStatus> logged;
};

TEST(DeviceRollingDelegateTypeTest, DeviceTypeOfID) {
    struct Case {
        const char* id;
        int type;
    };
    // The IDs of 15 and 17 characters also end in N, so they fail if the length test were loosened
    // to a minimum or a maximum. The empty ID checks that the last character is not read when
    // there is none.
    const Case cases[] = {
        {"0123456789ABCDEN", 1},
        {"0123456789ABCDEF", 0},
        {"123456789ABCDEN", 0},
        {"00123456789ABCDEN", 0},
        {"N", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(DeviceRollingDelegate::deviceTypeOfDeviceID(c.id), c.type);
    }
}

// The route a screen is given for each stored route type, with and without a portal session.
TEST_F(DeviceRollingDelegateTest, RollingInfoOfEachRoute) {
    struct Case {
        const char* name;
        int type;
        std::optional<std::string> session;
        const char* ip;
        std::int64_t http, https, rtsp;
        const char* extra;
    };
    // In the relay rows servicePort is 80, the LAN HTTP port, although the ports to connect to are
    // 9080, 9443 and 9554. The two rows differ in the session alone: without one the parameter
    // stays in the text with nothing after its equals sign.
    const Case cases[] = {
        {"LAN", eLAN, std::nullopt, "192.168.1.20", 80, 443, 554, ""},
        {"public", ePUBLIC, std::nullopt, "203.0.113.7", 8080, 8443, 8554, ""},
        {"P2P", eP2P, std::nullopt, "localhost", 20080, 20443, 20554, "cameraID=0123456789ABCDEF"},
        {"relay", eRELAY, "s1", "198.51.100.1", 9080, 9443, 9554,
         "cameraIP=10.1.2.3&servicePort=80&sessionID=s1&cameraID=0123456789ABCDEF"},
        {"relay without session cookie", eRELAY, std::nullopt, "198.51.100.1", 9080, 9443, 9554,
         "cameraIP=10.1.2.3&servicePort=80&sessionID=&cameraID=0123456789ABCDEF"},
        {"no route", eNONE, std::nullopt, "0.0.0.0", 80, 443, 554, ""},
        {"unknown type", 9, std::nullopt, "0.0.0.0", 80, 443, 554, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeDelegate(c.session);
        const t_device_rolling_camera_info r = record(kCamera, c.type);
        // No answer is passed, so just the record is stored. Each pass overwrites the one before
        // it, as the ID is the same.
        delegate->handleDeviceRollingStatus(eStatusOK, &r, std::nullopt);
        const auto info = delegate->rollingInfoOfDeviceID(kCamera);
        EXPECT_EQ(info->deviceID, kCamera);
        EXPECT_EQ(info->IP, c.ip);
        EXPECT_EQ(info->httpPort, c.http);
        EXPECT_EQ(info->httpsPort, c.https);
        EXPECT_EQ(info->rtspPort, c.rtsp);
        EXPECT_EQ(info->extraParam, c.extra);
        // The type comes back as it was stored, 9 included, even though the address falls back to
        // the default.
        EXPECT_EQ(info->rollingType, c.type);
    }
    // This ID was not reported at all, which takes the path without a record, not the one with an
    // unusable type.
    const auto never = delegate->rollingInfoOfDeviceID("FEDCBA9876543210");
    EXPECT_EQ(never->IP, "0.0.0.0");
    EXPECT_EQ(never->httpPort, 80);
    EXPECT_EQ(never->httpsPort, 443);
    EXPECT_EQ(never->rtspPort, 554);
    EXPECT_EQ(never->extraParam, "");
    EXPECT_EQ(never->rollingType, eNONE);
}

// A camera report stores one CameraInfo and the camera's facts; a server report a channel
// dictionary and the server's name, model and version.
TEST_F(DeviceRollingDelegateTest, ReportsStoreDeviceFacts) {
    makeDelegate();
    const std::string cameraAnswer = fixtureText("camera_current.txt");
    const std::string serverAnswer = fixtureText("recorder_4ch.txt");
    // The route types differ too, so the log lines checked at the end can be told apart. They play
    // no part in how the answers are parsed; the IDs decide that.
    const t_device_rolling_camera_info camera = record(kCamera, eLAN);
    const t_device_rolling_camera_info server = record(kServer, ePUBLIC);
    delegate->handleDeviceRollingStatus(eStatusOK, &camera, cameraAnswer);
    delegate->handleDeviceRollingStatus(eStatusOK, &server, serverAnswer);

    state().withCameraInfoCollection([&](platform::Dictionary& cameras) {
        // A failing ASSERT in here leaves the lambda but not the test, so the checks after the
        // collection access still run.
        ASSERT_NE(cameras.find(kCamera), nullptr);
        const auto info = cameras.find(kCamera)->object<CameraInfo>();
        ASSERT_TRUE(info);
        // Compares the stored facts with the parsed record, so the check holds whether or not the
        // answer names them; a missing one is expected as "Unknown".
        EXPECT_EQ(CameraDataManager::refNameForDeviceID(kCamera), info->RefName.value_or("Unknown"));
        EXPECT_EQ(CameraDataManager::modelForDeviceID(kCamera), info->Model.value_or("Unknown"));
        ASSERT_NE(cameras.find(kServer), nullptr);
        const platform::Dictionary* channels = cameras.find(kServer)->dictionary();
        ASSERT_NE(channels, nullptr);
        EXPECT_FALSE(channels->empty());
        for (const auto& [key, value] : *channels)
            EXPECT_TRUE(value.object<CameraInfo>());
    });
    EXPECT_EQ(ServerDataManager::refNameForDeviceID(kServer), "Recorder");
    EXPECT_EQ(ServerDataManager::modelForDeviceID(kServer), "REC4");
    EXPECT_EQ(ServerDataManager::versionForDeviceID(kServer), "REC4-1.0.0");
    // A server's name is kept in the server's store alone, so the camera lookup finds nothing
    // under its ID.
    EXPECT_FALSE(CameraDataManager::refNameForDeviceID(kServer).has_value());

    // Both reports were handled on this thread, but their notifications are still queued until
    // this call runs the queue.
    const std::vector<Posted> posts = waitForPosts(2);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].userInfo["DeviceID"].asString(), kCamera);
    EXPECT_EQ(posts[0].userInfo["Status"].asInt64(), 0);
    EXPECT_EQ(posts[0].userInfo["Response"].asString(), cameraAnswer);
    std::lock_guard lock(mutex);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].status, "eStatusOK");
    EXPECT_EQ(logged[0].type, "eLAN");
    EXPECT_EQ(logged[1].type, "ePUBLIC");
    EXPECT_EQ(logged[1].cameraID, kServer);
}

// Failed reports are logged and announced but leave the stores, and the earlier route, alone.
TEST_F(DeviceRollingDelegateTest, FailedReportsKeepTheEarlierRoute) {
    makeDelegate();
    const t_device_rolling_camera_info won = record(kCamera, eP2P);
    delegate->handleDeviceRollingStatus(eStatusOK, &won, std::nullopt);
    // The failed reports name the same device with no route. Had one of them been stored, the
    // lookup below would give eNONE and not eP2P.
    const t_device_rolling_camera_info lost = record(kCamera, eNONE);
    delegate->handleDeviceRollingStatus(eGetCGIError, &lost, std::nullopt);
    delegate->handleDeviceRollingStatus(eGetCameraInfoError, &lost, std::nullopt);
    delegate->handleDeviceRollingStatus(eGetCGIError, nullptr, std::nullopt);

    EXPECT_EQ(delegate->rollingInfoOfDeviceID(kCamera)->rollingType, eP2P);
    // Empty although the first report succeeded, because that one came without an answer to parse.
    state().withCameraInfoCollection([](platform::Dictionary& cameras) { EXPECT_TRUE(cameras.empty()); });
    const std::vector<Posted> posts = waitForPosts(4);
    ASSERT_EQ(posts.size(), 4u);
    // The observers get the bare status number: 1 for eGetCGIError here and 2 for
    // eGetCameraInfoError in the next report.
    EXPECT_EQ(posts[1].userInfo["Status"].asInt64(), 1);
    EXPECT_EQ(posts[1].userInfo.find("Response"), nullptr);
    EXPECT_EQ(posts[2].userInfo["Status"].asInt64(), 2);
    EXPECT_TRUE(posts[3].userInfo.empty()) << "a report without a record carries nothing";
    std::lock_guard lock(mutex);
    // Four notifications but three log lines: the report without a record is announced and not
    // logged.
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[1].status, "eGetCGIError");
    EXPECT_EQ(logged[1].type, "eNONE");
    EXPECT_EQ(logged[2].status, "eGetCameraInfoError");
}

// A report handled on the engine's thread stores its facts there, but its notification waits for
// the main queue and reaches the observers on the queue's thread, whatever the report said.
TEST_F(DeviceRollingDelegateTest, ReportsAreAnnouncedOnTheMainQueue) {
    struct Case {
        const char* name;
        int status;
        bool withRecord;
        std::optional<std::string> response;
    };
    // The rows cover a stored answer, a stored route without an answer, a failure with a record
    // and a failure without one, since each takes a different way to the same announcement.
    const Case cases[] = {
        {"route found", eStatusOK, true, fixtureText("camera_current.txt")},
        {"route found without an answer", eStatusOK, true, std::nullopt},
        {"CGI failure", eGetCGIError, true, std::nullopt},
        {"report without a record", eGetCameraInfoError, false, std::nullopt},
    };
    // One delegate serves all the rows, so the number of notifications grows by one with each.
    makeDelegate();
    std::size_t announced = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const t_device_rolling_camera_info r = record(kCamera, eP2P);
        // Stands in for the engine with a real second thread. It is joined at once, so the record
        // on this stack outlives the call and the count that follows is not a race.
        std::thread engine(
            [&] { delegate->handleDeviceRollingStatus(c.status, c.withRecord ? &r : nullptr, c.response); });
        engine.join();
        EXPECT_EQ(postedNow(), announced) << "announced on the engine's thread";
        // Looked up before the queue has run, which shows that the storing does not wait for the
        // announcement.
        if (c.withRecord && c.status == eStatusOK) {
            EXPECT_EQ(delegate->rollingInfoOfDeviceID(kCamera)->rollingType, eP2P) << "the facts wait for nothing";
        }

        queue.runPending();
        ++announced;
        // With the queue already run and a limit of 0 ms this waits for nothing; it collects the
        // notifications and checks the thread each arrived on.
        const std::vector<Posted> posts = waitForPosts(announced, 0ms);
        ASSERT_EQ(posts.size(), announced);
        const Posted& p = posts.back();
        EXPECT_EQ(p.name, DeviceRollingDelegate::kUpdateNotification);
        EXPECT_EQ(p.sender, delegate.get());
        if (c.withRecord) {
            EXPECT_EQ(p.userInfo["DeviceID"].asString(), kCamera);
            EXPECT_EQ(p.userInfo["Status"].asInt64(), c.status);
            // "Response" has to be there exactly when the report had an answer, so its absence is
            // checked as well.
            EXPECT_EQ(p.userInfo.find("Response") != nullptr, c.response.has_value());
        } else {
            EXPECT_TRUE(p.userInfo.empty());
        }
    }
}

// A notification still queued when the delegate goes away is dropped: no observer hears of a
// sender that no longer exists.
TEST_F(DeviceRollingDelegateTest, QueuedAnnouncementDiesWithTheDelegate) {
    makeDelegate();
    const t_device_rolling_camera_info r = record(kCamera, eLAN);
    // Joined before the delegate goes, so the announcement is certainly in the queue by then and
    // the test does not pass just because it came late.
    std::thread engine([&] { delegate->handleDeviceRollingStatus(eStatusOK, &r, std::nullopt); });
    engine.join();
    delegate.reset();
    queue.runPending();
    EXPECT_EQ(postedNow(), 0u);
    // An empty queue shows that the task did run and posted nothing, and was not merely left
    // waiting.
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST_F(DeviceRollingDelegateTest, NoEngineWithoutRegisterServer) {
    makeDelegate();
    delegate->initDeviceRolling();
    EXPECT_FALSE(delegate->hasEngine());
    // The handle is still null here, and the request has to pass without effect.
    delegate->updateDeviceRollingInfo(kCamera, true);
    // Far longer than the 5 ms first delay and the 10 ms period of the settings, so an engine that
    // did exist would have asked about the camera by now.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(waitForPosts(1, 100ms).empty()) << "no engine, no notification";
    EXPECT_EQ(access->cameraQueries(), 0);

    // The first attempt left no handle behind, so the same delegate can start its engine once a
    // server is known.
    state().setRegisterServerIP("192.0.2.10");
    state().setRegisterServerPort(8443);
    delegate->initDeviceRolling();
    EXPECT_TRUE(delegate->hasEngine());
    // Checked straight after the start, without running the queue or waiting: the register server
    // is expected to have been asked by the time initDeviceRolling returns.
    EXPECT_EQ(access->lastRegisterServer(), "192.0.2.10:8443");
    delegate->releaseDeviceRolling();
    EXPECT_FALSE(delegate->hasEngine());
}

// The application's delegate has no access in its settings: with a register server, the engine
// gets the services' access (the register server's P2P access in the application).
TEST_F(DeviceRollingDelegateTest, RegisterServerEngineUsesTheServicesAccess) {
    // Has to come before makeDelegate, which copies the settings. With no access there, the
    // delegate turns to the factory.
    settings.p2p = nullptr;
    int made = 0;
    p2pAccessFactory = [&] {
        ++made;
        return std::shared_ptr<devices::P2PAccess>(access);
    };
    makeDelegate();
    delegate->initDeviceRolling();
    EXPECT_EQ(made, 0) << "no register server, no access";
    state().setRegisterServerIP("192.0.2.10");
    state().setRegisterServerPort(8443);
    delegate->initDeviceRolling();
    ASSERT_TRUE(delegate->hasEngine());
    // One engine start makes one access; the attempt without a server made none.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(access->lastRegisterServer(), "192.0.2.10:8443") << "the engine asked the services' access";
    delegate->releaseDeviceRolling();
}

TEST(DeviceRollingDelegateConfigTest, RegisterServerFromConfig) {
    struct Case {
        const char* value;
        std::optional<std::pair<std::string, int>> server;
    };
    // The accepted row with port 1 and the rejected ones with 0 and 65536 mark the edges of the
    // range. "84x3" checks that digits followed by something else are not taken as port 84.
    const Case cases[] = {
        {"192.0.2.10:8443", std::make_pair(std::string("192.0.2.10"), 8443)},
        {"register.example:1", std::make_pair(std::string("register.example"), 1)},
        {"", std::nullopt},
        {"192.0.2.10", std::nullopt},
        {"192.0.2.10:", std::nullopt},
        {":8443", std::nullopt},
        {"192.0.2.10:0", std::nullopt},
        {"192.0.2.10:65536", std::nullopt},
        {"192.0.2.10:84x3", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        platform::Config config;
        config.set(platform::Config::kRegisterServer, c.value);
        EXPECT_EQ(DeviceRollingDelegate::registerServerFromConfig(config), c.server);
    }
    // Here the key is absent, whereas the empty row above sets it to an empty text; both count as
    // no server.
    EXPECT_EQ(DeviceRollingDelegate::registerServerFromConfig(platform::Config{}), std::nullopt);
}

// The engine half: a device's own credentials reach its routes, a device without any gets none
// (never the previous device's), and the portal session goes into the relay probe.
TEST_F(DeviceRollingDelegateTest, EachDeviceGetsItsOwnCredentials) {
    // The LAN has to win, so its probe must wait for the fixture however slow the machine: the
    // process's first TLS probe also loads the trust store, and on a starved machine that and the
    // handshake outlast a short wait before the request even reaches the route.
    settings.probeTimeoutSeconds = 60;
    constexpr auto kHangBound = 90s;  // longer than a probe may take
    testpeers::RouteFixtureOptions options;
    options.auth = "basic";
    options.user = "admin";
    options.password = "pw-Secret9";
    // The three other routes answer 404, which leaves the LAN as the one that can win for a device
    // with the right password.
    options.routes = {{"public", "status:404"}, {"tunnel", "status:404"}, {"relay", "status:404"}};
    testpeers::RouteFixture fixture(options);
    // It has 16 characters and does not end in N, so it is a camera too. Both devices sit on the
    // same fixture, which leaves the credentials as the difference between them.
    const std::string other = "0123456789ABCDE7";
    access->setCamera(kCamera, rollingtest::cameraOnFixture(fixture, kCamera));
    access->setCamera(other, rollingtest::cameraOnFixture(fixture, other));
    state().withAuthCollection([](platform::Dictionary& auth) {
        // Only the first camera gets an entry; the second has none, not even an empty one.
        auth.set(kCamera, platform::Dictionary{{"Username", "admin"}, {"Password", "pw-Secret9"}});
    });
    state().setRegisterServerIP("192.0.2.10");
    state().setRegisterServerPort(8443);
    makeDelegate("sess-77");
    delegate->initDeviceRolling();
    ASSERT_TRUE(delegate->hasEngine());

    // The device with credentials comes first on purpose: its password is then in the delegate's
    // buffers when the second device is asked for, which is when a leftover would show.
    delegate->updateDeviceRollingInfo(kCamera, true);
    std::vector<Posted> posts = waitForPosts(1, kHangBound);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].userInfo["Status"].asInt64(), eStatusOK);
    EXPECT_EQ(delegate->rollingInfoOfDeviceID(kCamera)->rollingType, eLAN);

    delegate->updateDeviceRollingInfo(other, true);
    // The list keeps the first notification, so two are awaited and the second one belongs to the
    // other device.
    posts = waitForPosts(2, kHangBound);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].userInfo["DeviceID"].asString(), other);
    EXPECT_EQ(posts[1].userInfo["Status"].asInt64(), eGetCGIError) << "no credentials, no route";

    bool relayWithSession = false;
    for (const testpeers::RouteRequest& r : fixture.requests()) {
        SCOPED_TRACE(r.route + " " + r.target);
        if (r.target.find("cameraID=" + other) != std::string::npos) {
            EXPECT_EQ(r.password, "-") << "the other device's password went out";
        }
        // One relay request with the session is enough, so the result is gathered over all of
        // them. The & on both sides makes the whole value match; "sess-770" would not.
        relayWithSession =
            relayWithSession || (r.route == "relay" && r.target.find("&sessionID=sess-77&") != std::string::npos);
    }
    EXPECT_TRUE(relayWithSession);
}

// Releasing while the engine thread handles a report under the delegate's lock finishes: the
// release waits for the engine thread without holding that lock.
TEST_F(DeviceRollingDelegateTest, ReleaseWhileAReportIsHandled) {
    testpeers::RouteFixtureOptions options;
    options.routes = {{"public", "echo"}, {"lan", "echo"}, {"tunnel", "echo"}, {"relay", "echo"}};
    testpeers::RouteFixture fixture(options);
    // Several devices are asked for, so further reports can be waiting behind the one that is held
    // up.
    for (const char* id : {"0123456789ABCDE1", "0123456789ABCDE2", "0123456789ABCDE3"})
        access->setCamera(id, rollingtest::cameraOnFixture(fixture, id));
    state().setRegisterServerIP("192.0.2.10");
    state().setRegisterServerPort(8443);

    // Two signals in opposite directions: entered tells the test that a report is being handled,
    // and releaseStarted tells that report that the release has been launched.
    std::promise<void> entered;
    std::shared_future<void> releasing;
    std::promise<void> releaseStarted;
    releasing = releaseStarted.get_future().share();
    std::atomic<int> reports{0};
    beforeLog = [&] {
        // fetch_add returns the count before the increment, so just the first report stops here. A
        // later one has to pass, since setting the promise a second time would throw.
        if (reports.fetch_add(1) == 0) {
            entered.set_value();
            // The log function is called under the delegate's lock, so the engine thread keeps
            // that lock while the release begins.
            releasing.wait();
            std::this_thread::sleep_for(200ms);  // the release is under way meanwhile
        }
    };
    makeDelegate();
    delegate->initDeviceRolling();
    for (const char* id : {"0123456789ABCDE1", "0123456789ABCDE2", "0123456789ABCDE3"})
        delegate->updateDeviceRollingInfo(id, true);
    // Goes on once the engine thread is inside the hook, so the release really does meet a report
    // in progress.
    ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);

    // Run on its own thread so that a deadlock shows as a failed wait. The future from std::async
    // waits for its task when destroyed, so in that case the failure is printed but the test still
    // hangs on leaving.
    auto release = std::async(std::launch::async, [&] { delegate->releaseDeviceRolling(); });
    // Set after the release is launched; the 200 ms pause in the hook then gives it time to reach
    // the lock or the wait for the engine.
    releaseStarted.set_value();
    ASSERT_EQ(release.wait_for(20s), std::future_status::ready) << "the release deadlocked";
    EXPECT_FALSE(delegate->hasEngine());
}

}  // namespace
