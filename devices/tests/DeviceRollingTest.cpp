// The device-rolling engine against the route fixture (route_fixture.py: HTTPS getparam on
// 127.0.0.2 to .5 and on 127.0.0.1 as the tunnel's end) and a scripted register server, with the
// engine's periods run short: which route wins and when, what each attempt reports, keep-alives,
// back-off, probes that cannot be sent, release with requests in flight, and the record layout.
#include "DeviceRolling.h"

#include "DeviceClientLog.h"
#include "ScriptedP2PAccess.h"
#include "TLSPinStore.h"
#include "LogCapture.h"
#include "TidewellLog.h"
#include "testpeers/RouteFixture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace devices;
using rollingtest::cameraOnFixture;
using rollingtest::ScriptedP2PAccess;
using namespace std::chrono_literals;

constexpr const char* kDevice = "0123456789ABCDEF";
constexpr const char* kCGIPath = "/cgi-bin/viewer/getparam.cgi";
constexpr const char* kQuery = "system_hostname&system_info_deviceid";

// How long a test waits for an event before it gives up: a hang bound only, long enough for a
// TLS exchange with the fixture on a starved machine under ThreadSanitizer.
constexpr std::chrono::seconds kHangBound{90};
// A probe wait for tests whose outcome needs every probe to reach its route: on a starved machine
// a handshake (the process's first also loads the trust store) can outlast the short wait of the
// other tests, and the probe would end before its request was even read.
constexpr std::uint32_t kPatientProbeSeconds = 60;

// The layout the application's byte copy relies on, field by field.
static_assert(offsetof(t_device_rolling_camera_info, deviceID) == 4);
static_assert(offsetof(t_device_rolling_camera_info, lanIP) == 516);
static_assert(offsetof(t_device_rolling_camera_info, lanHTTPPort) == 580);
static_assert(offsetof(t_device_rolling_camera_info, publicIP) == 592);
static_assert(offsetof(t_device_rolling_camera_info, p2pHTTPPort) == 668);
static_assert(offsetof(t_device_rolling_camera_info, relayIP) == 680);
static_assert(offsetof(t_device_rolling_camera_info, relayCameraIP) == 744);
static_assert(offsetof(t_device_rolling_camera_info, relayHTTPSPort) == 816);
static_assert(offsetof(t_device_rolling_camera_info, backOffTicks) == 832);
static_assert(offsetof(t_device_rolling_camera_info, tickCount) == 836);

struct Report {
    int status = -1;
    t_device_rolling_camera_info info{};
    std::optional<std::string> response;
    std::thread::id thread;
};

// Collects the engine's reports.
class Recorder {
public:
    static void callback(void* user, int status, const t_device_rolling_camera_info* info, const char* response) {
        auto* self = static_cast<Recorder*>(user);
        Report report;
        report.status = status;
        if (info != nullptr)
            report.info = *info;
        if (response != nullptr)
            report.response = std::string(response);
        report.thread = std::this_thread::get_id();
        std::lock_guard lock(self->mutex_);
        self->reports_.push_back(std::move(report));
        self->changed_.notify_all();
    }

    // The reports once there are at least count of them (fewer at the limit).
    std::vector<Report> waitFor(std::size_t count, std::chrono::milliseconds limit = kHangBound) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return reports_.size() >= count; });
        return reports_;
    }
    std::vector<Report> all() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

// Lines of the device clients' log and of the library, for the checks that nothing secret is
// logged.
class LogCapture {
public:
    std::vector<std::string> captured() const { return capture_.lines(); }

private:
    testsupport::LogCapture capture_;
};

// A register server that gives the device's record only as often as the test allows. A silent
// re-probe that gets no record sends nothing and leaves the record alone, so the test decides how
// many attempts run while the keep-alive ticks go on at whatever pace the machine allows.
class MeteredAccess : public ScriptedP2PAccess {
public:
    void allow(int records) {
        std::lock_guard lock(mutex_);
        left_ += records;
    }
    std::unique_ptr<P2PCameraRecord> getCameraInfo(const std::string& host, int port, const std::string& cameraID,
                                                   bool secure) override {
        std::unique_ptr<P2PCameraRecord> record = ScriptedP2PAccess::getCameraInfo(host, port, cameraID, secure);
        std::lock_guard lock(mutex_);
        if (record == nullptr || left_ == 0)
            return nullptr;
        --left_;
        return record;
    }

private:
    std::mutex mutex_;
    int left_ = 0;
};

testpeers::RouteFixtureOptions withRoutes(std::vector<std::pair<std::string, std::string>> routes) {
    testpeers::RouteFixtureOptions options;
    options.routes = std::move(routes);
    return options;
}

DeviceRollingSettings shortPeriods(std::shared_ptr<P2PAccess> access) {
    DeviceRollingSettings s;
    s.p2p = std::move(access);
    s.firstRequestDelay = 5ms;
    s.requestPeriod = 10ms;
    s.firstKeepAliveDelay = 1h;  // tests of the keep-alive set their own
    s.keepAlivePeriod = 1h;
    s.loopSleep = 2ms;
    s.probeTimeoutSeconds = 5;
    return s;
}

class DeviceRollingTest : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    // A new start for the next case of a table: no engine, no fixture, no reports.
    void fresh() {
        release();
        fixture.reset();
        recorder = std::make_unique<Recorder>();
        recordsAsked = 0;
        // Every fixture run makes a new certificate; the pins of the last one must not refuse it.
        QNTR::TLSPinStore::instance().clear();
        access = std::make_shared<ScriptedP2PAccess>();
        access->setServicePorts(18080, 18554);
        settings = shortPeriods(access);
    }
    void TearDown() override {
        release();
        QNTR::TLSPinStore::instance().clear();
    }

    void startFixture(testpeers::RouteFixtureOptions options) {
        fixture.emplace(std::move(options));
        access->setCamera(fixture->options().deviceID, cameraOnFixture(*fixture, fixture->options().deviceID));
    }
    void start(const char* query = kQuery, int p2pOnly = 0) {
        ASSERT_EQ(DeviceRolling_Init(&handle, &Recorder::callback, recorder.get(), "192.0.2.10", 8443, p2pOnly,
                                     kCGIPath, query, settings),
                  0);
        ASSERT_NE(handle, nullptr);
    }
    void request(const char* id, int force, void* userData = nullptr, const char* user = "admin",
                 const char* password = "pw-Secret9") {
        ASSERT_EQ(DeviceRolling_UpdateInfo(handle, id, user, password, userData, force), 0);
    }
    void release() {
        if (handle != nullptr) {
            EXPECT_EQ(DeviceRolling_Release(&handle), 0);
        }
        EXPECT_EQ(handle, nullptr);
    }
    // The record as the engine holds it now: a force-0 request reports it at once.
    Report current(const char* id = kDevice) {
        const std::size_t before = recorder->all().size();
        ++recordsAsked;
        request(id, 0);
        std::vector<Report> reports = recorder->waitFor(before + 1);
        EXPECT_EQ(reports.size(), before + 1);
        return reports.empty() ? Report{} : reports.back();
    }
    // Silent attempts and keep-alives show only in the record: asks for it until it satisfies
    // done (the last one seen at the hang bound).
    Report waitForRecord(const std::function<bool(const Report&)>& done) {
        const auto end = std::chrono::steady_clock::now() + kHangBound;
        Report seen = current();
        while (!done(seen) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);  // a pace for the asking, not a wait for the engine
            seen = current();
        }
        return seen;
    }
    // Every report after the first must be the answer to one of the test's force-0 requests.
    void expectOnlyRecordAnswersAfterTheFirst() {
        const std::vector<Report> reports = recorder->all();
        EXPECT_EQ(reports.size(), 1 + recordsAsked) << "keep-alives and silent probes report nothing";
        for (std::size_t i = 1; i < reports.size(); ++i) {
            EXPECT_EQ(reports[i].status, eStatusOK) << "only the force-0 requests are answered";
            EXPECT_FALSE(reports[i].response.has_value());
        }
    }

    std::shared_ptr<ScriptedP2PAccess> access;
    DeviceRollingSettings settings;
    std::optional<testpeers::RouteFixture> fixture;
    std::unique_ptr<Recorder> recorder;
    void* handle = nullptr;
    std::size_t recordsAsked = 0;  // force-0 requests made by current()
};

// The other routes hold their answers until the LAN's has been reported, so the LAN wins
// however a loaded machine orders the four exchanges; their answers come afterwards.
TEST_F(DeviceRollingTest, LanWinsWithOneCallbackAndTheLanBody) {
    // The first TLS probe of the process also loads the system trust store, inside the LAN
    // probe's time: on a starved machine that and the handshakes take seconds, and the short
    // time-out of the other tests would end the LAN probe before its answer.
    constexpr auto kStarved = 60s;
    settings.probeTimeoutSeconds = 60;
    testpeers::RouteFixtureOptions options = withRoutes({{"public", "hold"}, {"tunnel", "hold"}, {"relay", "hold"}});
    options.auth = "basic";
    options.password = "pw-Secret9";
    startFixture(options);
    start();
    int token = 0;
    request(kDevice, 1, &token);

    std::vector<Report> reports = recorder->waitFor(1, kStarved);
    ASSERT_EQ(reports.size(), 1u);
    const Report& won = reports[0];
    EXPECT_EQ(won.status, eStatusOK);
    EXPECT_EQ(won.info.rollingType, eLAN);
    EXPECT_EQ(won.info.backOffTicks, 1u);
    ASSERT_TRUE(won.response.has_value());
    EXPECT_NE(won.response->find("system_hostname='route-lan'"), std::string::npos);
    EXPECT_NE(won.thread, std::this_thread::get_id()) << "reports come on the engine thread";
    // The record as the register server, the proxy and the request filled it.
    EXPECT_STREQ(won.info.deviceID, kDevice);
    EXPECT_STREQ(won.info.firmwareVersion, "RF100-0100a");
    EXPECT_STREQ(won.info.userName, "admin");
    EXPECT_STREQ(won.info.password, "pw-Secret9");
    EXPECT_STREQ(won.info.lanIP, "127.0.0.2");
    EXPECT_EQ(won.info.lanHTTPPort, 80u);
    EXPECT_EQ(won.info.lanHTTPSPort, fixture->port("lan"));
    EXPECT_STREQ(won.info.publicIP, "127.0.0.3");
    EXPECT_STREQ(won.info.relayIP, "127.0.0.4");
    EXPECT_STREQ(won.info.relayCameraIP, "198.51.100.5");
    EXPECT_EQ(won.info.p2pHTTPPort, 18080u);
    EXPECT_EQ(won.info.p2pRTSPPort, 18554u);
    EXPECT_EQ(won.info.p2pHTTPSPort, fixture->port("tunnel"));
    EXPECT_EQ(won.info.userData, &token);

    // The probes carried the device's credentials, and the later answers change nothing: each
    // is in once the engine, which closes a probe's connection only after handling its answer,
    // has closed it.
    const auto lan = fixture->requestsTo("lan");
    ASSERT_FALSE(lan.empty());
    EXPECT_EQ(lan.back().user, "admin");
    EXPECT_EQ(fixture->waitForRequests("relay", 2, kStarved).size(), 2u) << "challenge and retry";
    fixture->releaseHeld();
    for (const char* route : {"public", "tunnel", "relay"})
        EXPECT_EQ(fixture->waitForClosed(route, 1, kStarved), 1u) << route;
    EXPECT_EQ(recorder->all().size(), 1u);
    EXPECT_EQ(access->proxyStarts(), 1);
    EXPECT_EQ(access->lastRegisterServer(), "192.0.2.10:8443");
}

// A register server without P2P servers still gives an engine; its other routes work.
TEST_F(DeviceRollingTest, NoServerListStillRuns) {
    access->setHasServerList(false);
    startFixture(withRoutes({{"public", "status:404"}, {"tunnel", "status:404"}, {"relay", "status:404"}}));
    start();
    EXPECT_FALSE(access->proxyGotServerList());
    EXPECT_EQ(access->proxyStarts(), 1);
    request(kDevice, 1);
    std::vector<Report> reports = recorder->waitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, eStatusOK);
    EXPECT_EQ(reports[0].info.rollingType, eLAN);
}

// A route whose answer names another device counts as failed; the record never shows it, also
// not to a force-0 request made while the attempt goes on.
TEST_F(DeviceRollingTest, WrongIDFailsTheRouteAndNeverShowsInTheRecord) {
    startFixture(withRoutes(
        {{"lan", "id:FFFFFFFFFFFFFFFF"}, {"public", "delay:3000"}, {"tunnel", "status:404"}, {"relay", "status:404"}}));
    start();
    request(kDevice, 1);
    ASSERT_EQ(fixture->waitForRequests("lan", 1).size(), 1u);
    ASSERT_EQ(fixture->waitForRequests("relay", 1).size(), 1u);
    std::this_thread::sleep_for(300ms);  // the LAN answer is in; the public one is seconds away

    const Report meanwhile = current();
    EXPECT_EQ(meanwhile.status, eStatusOK);
    EXPECT_EQ(meanwhile.info.rollingType, eNONE) << "the LAN route named another device";
    EXPECT_FALSE(meanwhile.response.has_value());

    std::vector<Report> reports = recorder->waitFor(2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].status, eStatusOK);
    EXPECT_EQ(reports[1].info.rollingType, ePUBLIC);
    EXPECT_NE(reports[1].response->find("route-public"), std::string::npos);
}

// The relay wins only once the P2P probe has failed; a P2P success beats it.
TEST_F(DeviceRollingTest, RelayWaitsForTheP2PProbe) {
    struct Case {
        const char* name;
        const char* tunnel;
        int winner;
        const char* body;
    };
    const Case cases[] = {
        {"P2P times out", "silent", eRELAY, "route-relay"},
        // The P2P answers come well after the look for early reports below (a loaded machine
        // may stretch its 250 ms a lot) and well inside the 5 s probe time-out.
        {"P2P names another device", "id:FFFFFFFFFFFFFFFF,delay:2000", eRELAY, "route-relay"},
        {"P2P answers later", "delay:2000", eP2P, "route-tunnel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        startFixture(withRoutes({{"lan", "status:404"}, {"public", "status:404"}, {"tunnel", c.tunnel}}));
        start();
        request(kDevice, 1);
        ASSERT_EQ(fixture->waitForRequests("relay", 1).size(), 1u);
        std::this_thread::sleep_for(250ms);
        for (const Report& early : recorder->all())
            ADD_FAILURE() << "reported while the P2P probe is out: status " << early.status << ", route "
                          << early.info.rollingType;
        std::vector<Report> reports = recorder->waitFor(1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].status, eStatusOK);
        EXPECT_EQ(reports[0].info.rollingType, c.winner);
        ASSERT_TRUE(reports[0].response.has_value());
        EXPECT_NE(reports[0].response->find(c.body), std::string::npos);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(recorder->all().size(), 1u);
        release();
        fixture.reset();
    }
}

// All four fail: one eGetCGIError, back-off 1; a later keep-alive tick re-probes silently, and
// each failed attempt grows the back-off by one. The register server gives the record for one
// attempt at a time: under load a tick can queue a re-probe while the last one is still out, and
// the back-off would then grow twice before the test could look at it.
TEST_F(DeviceRollingTest, AllRoutesFailThenSilentReprobe) {
    auto metered = std::make_shared<MeteredAccess>();
    metered->setServicePorts(18080, 18554);
    access = metered;
    settings = shortPeriods(access);
    settings.firstKeepAliveDelay = 1500ms;
    settings.keepAlivePeriod = 700ms;
    settings.probeTimeoutSeconds = kPatientProbeSeconds;  // each re-probe must reach every route
    startFixture(withRoutes(
        {{"lan", "status:500"}, {"public", "status:404"}, {"tunnel", "id:FFFFFFFFFFFFFFFF"}, {"relay", "status:503"}}));
    start();
    metered->allow(2);  // the reported attempt and one silent re-probe
    request(kDevice, 1);
    std::vector<Report> reports = recorder->waitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, eGetCGIError);
    EXPECT_EQ(reports[0].info.rollingType, eNONE);
    EXPECT_EQ(reports[0].info.backOffTicks, 1u);
    EXPECT_FALSE(reports[0].response.has_value());

    // The re-probe reaches every route and calls nothing back.
    EXPECT_EQ(fixture->waitForRequests("lan", 2, kHangBound).size(), 2u);
    EXPECT_EQ(fixture->waitForRequests("relay", 2, kHangBound).size(), 2u);
    // Once the silent attempt has failed too, the back-off is 2, and no further attempt can
    // change it.
    Report after = waitForRecord([](const Report& r) { return r.info.backOffTicks >= 2; });
    EXPECT_EQ(after.info.backOffTicks, 2u);
    EXPECT_EQ(after.info.rollingType, eNONE);

    // The next failed attempt makes it 3.
    metered->allow(1);
    EXPECT_EQ(fixture->waitForRequests("lan", 3, kHangBound).size(), 3u);
    after = waitForRecord([](const Report& r) { return r.info.backOffTicks >= 3; });
    EXPECT_EQ(after.info.backOffTicks, 3u);
    EXPECT_EQ(after.info.rollingType, eNONE);
    EXPECT_EQ(fixture->waitForRequests("relay", 3, kHangBound).size(), 3u);
    expectOnlyRecordAnswersAfterTheFirst();
}

TEST_F(DeviceRollingTest, KnownDeviceAnsweredAtOnceAndForceProbesAgain) {
    startFixture(withRoutes({{"public", "status:404"}, {"tunnel", "status:404"}, {"relay", "status:404"}}));
    start();
    request(kDevice, 1);
    ASSERT_EQ(recorder->waitFor(1).size(), 1u);
    const int queries = access->cameraQueries();
    const std::size_t lanRequests = fixture->requestsTo("lan").size();

    int token = 0;
    request(kDevice, 0, &token);
    std::vector<Report> reports = recorder->waitFor(2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].status, eStatusOK);
    EXPECT_EQ(reports[1].info.rollingType, eLAN);
    EXPECT_EQ(reports[1].info.userData, &token);
    EXPECT_FALSE(reports[1].response.has_value());
    EXPECT_EQ(access->cameraQueries(), queries) << "force 0 asks no register server";

    request(kDevice, 1, nullptr, "viewer", "other-Secret");
    reports = recorder->waitFor(3);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].status, eStatusOK);
    EXPECT_TRUE(reports[2].response.has_value());
    EXPECT_STREQ(reports[2].info.userName, "viewer");
    EXPECT_EQ(access->cameraQueries(), queries + 1);
    EXPECT_EQ(fixture->requestsTo("lan").size(), lanRequests + 1);
}

// Force 0 for a device whose last attempt failed is reported too, with its route 0.
TEST_F(DeviceRollingTest, KnownDeviceWithoutRouteReportedAtOnce) {
    startFixture(withRoutes(
        {{"lan", "status:404"}, {"public", "status:404"}, {"tunnel", "status:404"}, {"relay", "status:404"}}));
    start();
    request(kDevice, 1);
    ASSERT_EQ(recorder->waitFor(1).size(), 1u);
    const Report known = current();
    EXPECT_EQ(known.status, eStatusOK);
    EXPECT_EQ(known.info.rollingType, eNONE);
}

TEST_F(DeviceRollingTest, NoRegisterServerRecord) {
    start();
    int token = 0;
    request("UNKNOWN000000001", 2);  // silent: nothing at all
    request("UNKNOWN000000002", 1, &token, "root", "pw-Secret9");
    std::vector<Report> reports = recorder->waitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, eGetCameraInfoError);
    EXPECT_FALSE(reports[0].response.has_value());

    t_device_rolling_camera_info expected;
    std::memset(&expected, 0, sizeof expected);
    std::strcpy(expected.deviceID, "UNKNOWN000000002");
    std::strcpy(expected.userName, "root");
    std::strcpy(expected.password, "pw-Secret9");
    expected.userData = &token;
    EXPECT_EQ(std::memcmp(&reports[0].info, &expected, sizeof expected), 0) << "only ID, credentials and pointer";

    // The map was not changed: a force-0 request asks the register server again.
    const int queries = access->cameraQueries();
    request("UNKNOWN000000002", 0);
    ASSERT_EQ(recorder->waitFor(2).size(), 2u);
    EXPECT_EQ(access->cameraQueries(), queries + 1);
    EXPECT_EQ(recorder->all()[1].status, eGetCameraInfoError);
}

// Without a register server the access gives no record: every reporting request fails that way.
TEST_F(DeviceRollingTest, AccessWithoutRegisterServer) {
    settings.p2p = nullptr;
    start();
    request(kDevice, 1);
    std::vector<Report> reports = recorder->waitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, eGetCameraInfoError);
    EXPECT_STREQ(reports[0].info.deviceID, kDevice);
}

// The URLs of the probes, byte for byte; neither the session nor the password reaches a log.
TEST_F(DeviceRollingTest, ProbeURLs) {
    struct Case {
        const char* name;
        const char* query;
        const char* direct;
        const char* relay;
    };
    const Case cases[] = {
        {"with query", kQuery,
         "/cgi-bin/viewer/getparam.cgi?system_hostname&system_info_deviceid&cameraID=0123456789ABCDEF",
         "/cgi-bin/viewer/getparam.cgi?system_hostname&system_info_deviceid&cameraIP=198.51.100.5&servicePort=80"
         "&sessionID=s1&cameraID=0123456789ABCDEF"},
        {"without query", "", "/cgi-bin/viewer/getparam.cgi?cameraID=0123456789ABCDEF",
         "/cgi-bin/viewer/getparam.cgi?cameraIP=198.51.100.5&servicePort=80&sessionID=s1&cameraID=0123456789ABCDEF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        LogCapture log;
        startFixture(withRoutes(
            {{"lan", "status:404"}, {"public", "status:404"}, {"tunnel", "status:404"}, {"relay", "status:404"}}));
        start(c.query);
        ASSERT_EQ(DeviceRolling_SetSessionID(handle, "s1"), 0);
        request(kDevice, 1);
        ASSERT_GE(recorder->waitFor(1).size(), 1u);
        for (const char* route : {"lan", "public", "tunnel"}) {
            const auto seen = fixture->requestsTo(route);
            ASSERT_EQ(seen.size(), 1u) << route;
            EXPECT_EQ(seen[0].target, c.direct) << route;
        }
        const auto relay = fixture->requestsTo("relay");
        ASSERT_EQ(relay.size(), 1u);
        EXPECT_EQ(relay[0].target, c.relay);
        release();
        for (const std::string& line : log.captured()) {
            EXPECT_EQ(line.find("sessionID=s1"), std::string::npos) << line;
            EXPECT_EQ(line.find("pw-Secret9"), std::string::npos) << line;
        }
    }
}

// A keep-alive answered 401 drops the route, and the device is re-probed at a later tick.
TEST_F(DeviceRollingTest, KeepAliveAnswered401DropsTheRoute) {
    LogCapture log;
    settings.firstKeepAliveDelay = 600ms;
    settings.keepAlivePeriod = 600ms;
    // The LAN has to win the first attempt, and the re-probe has to reach it, however slow the
    // handshakes are.
    settings.probeTimeoutSeconds = kPatientProbeSeconds;
    startFixture(withRoutes(
        {{"lan", "fail-after:1:401"}, {"public", "status:404"}, {"tunnel", "status:404"}, {"relay", "status:404"}}));
    start();
    request(kDevice, 1);
    std::vector<Report> reports = recorder->waitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].info.rollingType, eLAN);
    EXPECT_EQ(reports[0].info.backOffTicks, 1u);

    const std::string keepAliveURL =
        "/cgi-bin/viewer/getparam.cgi?system_info_serialnumber&system_info_deviceid&cameraID=" + std::string(kDevice);
    const std::string probeURL =
        "/cgi-bin/viewer/getparam.cgi?system_hostname&system_info_deviceid&cameraID=" + std::string(kDevice);
    const auto lan = fixture->waitForRequests("lan", 2, kHangBound);
    ASSERT_EQ(lan.size(), 2u);
    EXPECT_EQ(lan[1].target, keepAliveURL);
    EXPECT_EQ(waitForRecord([](const Report& r) { return r.info.rollingType == eNONE; }).info.rollingType, eNONE)
        << "the 401 dropped the route";

    // A later tick re-probes silently with the probes' own query. Until the 401 has been handled
    // every tick sends another keep-alive, so on a slow machine more than one may come first.
    std::vector<testpeers::RouteRequest> again;
    std::size_t reprobe = 2;
    for (;;) {
        again = fixture->waitForRequests("lan", reprobe + 1, kHangBound);
        ASSERT_GT(again.size(), reprobe) << "no re-probe";
        if (again[reprobe].target != keepAliveURL)
            break;
        ++reprobe;
    }
    EXPECT_EQ(again[reprobe].target, probeURL);
    // Its failure, which only the record shows, grows the back-off; nothing was reported.
    EXPECT_GE(waitForRecord([](const Report& r) { return r.info.backOffTicks >= 2; }).info.backOffTicks, 2u);
    expectOnlyRecordAnswersAfterTheFirst();
    bool printed = false;
    for (const std::string& line : log.captured())
        printed = printed || line == "Do keep alive LAN 0123456789ABCDEF ";
    EXPECT_TRUE(printed);
}

// Probes that cannot be sent (no address, no port) count as failed at once: the attempt still
// ends in exactly one outcome.
TEST_F(DeviceRollingTest, UnsendableProbesCompleteTheAttempt) {
    startFixture(withRoutes({{"lan", "status:404"}, {"public", "echo"}, {"tunnel", "status:404"}, {"relay", "echo"}}));
    struct Case {
        const char* name;
        std::function<void(ScriptedP2PAccess::Camera&)> damage;
        int status;
        int winner;
    };
    const Case cases[] = {
        {"no public address, no relay port",
         [](ScriptedP2PAccess::Camera& c) {
             c.record.publicIP = 0;
             c.record.relayHTTPSPort = 0;
         },
         eGetCGIError, eNONE},
        {"no route at all",
         [](ScriptedP2PAccess::Camera& c) {
             c.record.lanIP = 0;
             c.record.publicIP = 0;
             c.record.relayServerIP = 0;
             c.tunnelPort = 0;
         },
         eGetCGIError, eNONE},
        // The relay is taken as soon as it and the tunnel have answered, so it goes too: else a slow
        // public answer would lose to it and the case would depend on timing.
        {"only the public route",
         [](ScriptedP2PAccess::Camera& c) {
             c.record.lanHTTPSPort = 0;
             c.record.relayHTTPSPort = 0;
         },
         eStatusOK, ePUBLIC},
    };
    start();
    std::size_t seen = 0;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "0123456789ABCD0" + std::to_string(n++);
        ScriptedP2PAccess::Camera camera = cameraOnFixture(*fixture, id);
        c.damage(camera);
        access->setCamera(id, camera);
        request(id.c_str(), 1);
        std::vector<Report> reports = recorder->waitFor(seen + 1);
        ASSERT_EQ(reports.size(), seen + 1);
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(recorder->all().size(), seen + 1) << "exactly one outcome";
        EXPECT_EQ(reports[seen].status, c.status);
        EXPECT_EQ(reports[seen].info.rollingType, c.winner);
        ++seen;
    }
}

TEST_F(DeviceRollingTest, P2POnlyMode) {
    struct Case {
        const char* name;
        const char* tunnel;
        int status;
        int type;
    };
    const Case cases[] = {
        {"tunnel answers", "", eStatusOK, eP2P},
        {"tunnel names another device", "id:FFFFFFFFFFFFFFFF", eGetCGIError, eNONE},
        {"tunnel fails", "status:503", eGetCGIError, eNONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        startFixture(withRoutes({{"tunnel", c.tunnel}}));
        start(kQuery, 1);
        request(kDevice, 1);
        std::vector<Report> reports = recorder->waitFor(1);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].status, c.status);
        EXPECT_EQ(reports[0].info.rollingType, c.type);
        EXPECT_EQ(reports[0].info.backOffTicks, 0u) << "this mode keeps the back-off";
        EXPECT_TRUE(fixture->requestsTo("lan").empty());
        EXPECT_TRUE(fixture->requestsTo("relay").empty());
    }
}

// Release with every probe still out: the clients go before the Worker, and nothing is called back.
TEST_F(DeviceRollingTest, ReleaseWithProbesInFlight) {
    settings.probeTimeoutSeconds = 30;
    startFixture(withRoutes({{"lan", "silent"}, {"public", "silent"}, {"tunnel", "silent"}, {"relay", "silent"}}));
    start();
    access->setCamera("0123456789ABCDE1", cameraOnFixture(*fixture, "0123456789ABCDE1"));
    request(kDevice, 1);
    request("0123456789ABCDE1", 1);
    for (const char* route : {"lan", "public", "tunnel", "relay"})
        ASSERT_EQ(fixture->waitForRequests(route, 2).size(), 2u) << route;
    release();
    EXPECT_EQ(access->proxyStops(), 1);
    std::this_thread::sleep_for(100ms);
    for (const Report& early : recorder->all())
        ADD_FAILURE() << "reported: status " << early.status << ", route " << early.info.rollingType;
}

TEST_F(DeviceRollingTest, InitFailures) {
    settings.startThread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    void* failed = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(DeviceRolling_Init(&failed, &Recorder::callback, recorder.get(), "192.0.2.10", 8443, 0, kCGIPath, kQuery,
                                 settings),
              -1);
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(access->proxyStarts(), 1);
    EXPECT_EQ(access->proxyStops(), 1) << "a proxy that was started is stopped again";

    EXPECT_EQ(DeviceRolling_Init(nullptr, &Recorder::callback, recorder.get(), "192.0.2.10", 8443, 0, kCGIPath, kQuery),
              -1);
}

TEST(DeviceRollingInterfaceTest, NullArguments) {
    int dummy = 0;
    EXPECT_EQ(DeviceRolling_UpdateInfo(nullptr, kDevice, "", "", nullptr, 1), -1);
    EXPECT_EQ(DeviceRolling_UpdateInfo(&dummy, nullptr, "", "", nullptr, 1), -1);
    EXPECT_EQ(DeviceRolling_SetSessionID(nullptr, "s"), -1);
    EXPECT_EQ(DeviceRolling_SetSessionID(&dummy, nullptr), -1);
    EXPECT_EQ(DeviceRolling_Release(nullptr), -1);
    void* none = nullptr;
    EXPECT_EQ(DeviceRolling_Release(&none), 0);
}

TEST(DeviceRollingMatchTest, AnswerNamesTheDevice) {
    struct Case {
        const char* name;
        const char* body;
        bool match;
    };
    const Case cases[] = {
        {"device ID", "system_hostname='a'\r\nsystem_info_deviceid='0123456789ABCDEF'\r\n", true},
        {"serial number without device ID", "system_info_serialnumber='0123456789ABCDEF'\r\n", true},
        {"device ID comes first", "system_info_serialnumber='0123456789ABCDEF'\r\nsystem_info_deviceid='X'\r\n", false},
        {"letter case counts", "system_info_deviceid='0123456789abcdef'\r\n", false},
        {"another device", "system_info_deviceid='FFFFFFFFFFFFFFFF'\r\n", false},
        {"no line end", "system_info_deviceid='0123456789ABCDEF'", false},
        {"bare LF", "system_info_deviceid='0123456789ABCDEF'\n", false},
        {"no closing apostrophe", "system_info_deviceid='0123456789ABCDEF\r\n", false},
        {"empty value", "system_info_deviceid=''\r\n", false},
        {"value right after the tag", "system_info_deviceid='\r\n", false},
        {"no tag", "system_hostname='0123456789ABCDEF'\r\n", false},
        {"longer ID", "system_info_deviceid='0123456789ABCDEF0'\r\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matchDeviceID(c.body, kDevice), c.match);
    }
}

}  // namespace
