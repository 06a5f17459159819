/*
 * Drives the portal client against a local HTTPS server process that answers from a script, then
 * checks the notifications posted, the requests the server saw, the cookies left in the jar and
 * the encrypted usage records. In the PortalTest cases start() has to come first: it builds the
 * jar, session and client that the other helpers dereference. A test then calls the client, and
 * next() pumps the queue until the observer has stored a notification. Secrets used along the way
 * are registered with RunLog and searched for in the captured log after the last test.
 */
#include "PortalService.h"

#include "AppState.h"
#include "CookieManager.h"
#include "LogCapture.h"
#include "Logger.h"
#include "RemoteLogger.h"
#include "URLTestSupport.h"
#include "PortalFixture.h"
#include "UsageLogOracle.h"
#include "platform/Config.h"
#include "platform/CookieStorage.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/URLSession.h"
#include "testpeers/PeerProcess.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using devices::CookieManager;
using devices::PortalService;
using devices::PortalServiceID;
using portaltest::caDirectory;
using portaltest::PortalFixture;
using portaltest::SeenRequest;

// Every line the process logged in this run (the portal client, the cookie jar and the usage
// logger among them); checked at the end for the secrets the tests used.
struct RunLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    // Matched as substrings, so a fragment shared by several secrets covers them together. An
    // empty entry would match each line and fail the whole check.
    std::vector<std::string> secrets;
    // A function-local static, built on first use, so tests and the environment reach the same
    // object whatever the order of static initialisation.
    static RunLog& shared() {
        static RunLog log;
        return log;
    }
    void add(const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    void forbid(const std::string& secret) {
        std::lock_guard lock(mutex);
        secrets.push_back(secret);
    }
};

// Compares only once the tests are over, because some secrets, such as a session value made by the
// server, become known after the lines that might hold them were logged.
class NoSecretInLog : public ::testing::Environment {
public:
    void SetUp() override { capture_ = std::make_unique<testsupport::LogCapture>(); }
    void TearDown() override {
        auto& log = RunLog::shared();
        // The lines are copied out first, since the reset below destroys the capture that supplies
        // them.
        for (const auto& line : capture_->lines())
            log.add(line);
        capture_.reset();
        for (const auto& secret : log.secrets)
            for (const auto& line : log.lines)
                EXPECT_EQ(line.find(secret), std::string::npos) << "a log line holds a secret: " << line;
    }

private:
    // Created in SetUp, not with the environment object, which is already constructed during
    // static initialisation.
    std::unique_ptr<testsupport::LogCapture> capture_;
};
::testing::Environment* const kNoSecretInLog = ::testing::AddGlobalTestEnvironment(new NoSecretInLog);

// Keeps its own name and userInfo, so a test can read them long after the observer call has
// returned.
struct Posted {
    std::string name;
    platform::Dictionary userInfo;
};

// A portal client on its own jar, session, notification centre and virtual-clock queue, pointed
// at a fixture, with the usage log going to a UDP socket of the test.
class PortalTest : public ::testing::Test {
protected:
    PortalTest() { urltest::ensureCoreApplication(); }

    // Settings go into config_ before the client is built from it. The jar, session and remote
    // logger follow in that order because each later object is given the ones it works on. A
    // second call replaces the client and its helpers but keeps posted_, taken_ and timeouts_.
    void start(const PortalFixture& portal, std::optional<std::filesystem::path> jarFile = std::nullopt) {
        config_.set(platform::Config::kPortalServerURL, portal.url());
        config_.set(platform::Config::kPortalCAFile, portal.caFile());
        config_.set(platform::Config::kUsageLogServer, usageLog_.server());
        config_.set(platform::Config::kUsageLogKey, usagelog::kTestKey);
        RunLog::shared().forbid(usagelog::kTestKey);
        jar_ =
            jarFile ? std::make_unique<platform::CookieStorage>(*jarFile) : std::make_unique<platform::CookieStorage>();
        session_ = std::make_unique<platform::URLSession>(queue_, *jar_);
        remote_ = std::make_unique<RemoteLogger>(config_, state_, Logger::getInstance());
        service_ = std::make_unique<PortalService>(*session_, *jar_, center_, queue_, config_, remote_.get());
        // Registered without a name, so success and failure notifications of different services
        // land in posted_ in the order they arrive.
        center_.addObserver(std::nullopt, service_.get(), nullptr, [this](const platform::Notification& n) {
            posted_.push_back({n.name, n.userInfo});
        });
        // Records the timeout set on each request as the client reports it, in sending order; the
        // cast to whole seconds drops any fraction.
        service_->setRequestObserver([this](PortalServiceID id, const platform::URLRequest& request) {
            timeouts_.emplace_back(id, std::chrono::duration_cast<std::chrono::seconds>(request.timeout));
        });
    }
    // The client goes before the session it refers to. Both go here, not in member destruction,
    // because posted_ and timeouts_ are declared later and would be destroyed first, while the
    // callbacks still write to them. The Logger instance outlives the test, so its server and key
    // are overwritten for the next one.
    ~PortalTest() override {
        service_.reset();
        session_.reset();
        Logger::getInstance().setServer(0, 0).setKey("");
    }

    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        return urltest::pumpQueueUntil(queue_, done, limit);
    }
    // The next notification (the test fails without one).
    Posted next() {
        // Waits for a total, not for a new arrival, so a notification that came early isn't lost.
        // With taken_ at 1 and two already posted, want is 2, the wait ends at once and posted_[1]
        // is returned.
        const std::size_t want = taken_ + 1;
        EXPECT_TRUE(pumpUntil([&] { return posted_.size() >= want; })) << "no notification";
        // EXPECT_TRUE records the failure but lets the function go on, so this check keeps the
        // index below in range. The caller then gets an empty Posted, and taken_ stays as it was.
        if (posted_.size() < want)
            return {};
        return posted_[taken_++];
    }
    // Looks by name alone, whatever the domain or expiry, so it shows what the jar holds.
    // sessionID() instead asks CookieManager which session counts for the portal's URL.
    std::optional<platform::HTTPCookie> sessionCookie() const {
        for (const auto& c : jar_->cookies())
            if (c.name == CookieManager::kSessionCookieName)
                return c;
        return std::nullopt;
    }
    std::optional<std::string> sessionID() const {
        return CookieManager::sessionID(*jar_, service_->portalServerURL());
    }
    // Needs start() first, for the jar. The value is percent-encoded, and the forbidden text is
    // just its plain tail, so a log line with either the encoded or the decoded form would be
    // caught.
    void plantSession() {
        platform::HTTPCookie c;
        c.name = "connect.sid";
        c.value = "s%3Aplanted";
        c.domain = "127.0.0.1";
        c.secure = true;
        jar_->setCookie(c);
        RunLog::shared().forbid("planted");
    }

    // Members are destroyed in reverse order, so the queue, centre, config, state and usage server
    // declared here outlive the objects below that were given references to them.
    platform::MainQueue queue_{platform::MainQueue::Driver::VirtualClock};
    platform::NotificationCenter center_;
    platform::Config config_;
    appcore::AppState state_;
    usagelog::UsageLogServer usageLog_;
    std::unique_ptr<platform::CookieStorage> jar_;
    std::unique_ptr<platform::URLSession> session_;
    std::unique_ptr<RemoteLogger> remote_;
    std::unique_ptr<PortalService> service_;
    std::vector<Posted> posted_;
    // How many entries of posted_ next() has handed out. It must not exceed posted_.size(), so the
    // two are reset together.
    std::size_t taken_ = 0;
    std::vector<std::pair<PortalServiceID, std::chrono::seconds>> timeouts_;
};

std::string message(const Posted& p) { return p.userInfo["Message"].asString().value_or("<none>"); }

// The pairs checked here follow one pattern: service n has its success notification at 2n and its
// failure at 2n + 1. Service 9, ResendActiveMail, therefore has its failure at 19, the last valid
// ID.
TEST(PortalNames, ServiceAndNotificationTables) {
    EXPECT_EQ(PortalService::serviceIDToString(0), "SignUp");
    EXPECT_EQ(PortalService::serviceIDToString(9), "ResendActiveMail");
    EXPECT_EQ(PortalService::notificationIDToString(0), "SignupSuccessNotification");
    EXPECT_EQ(PortalService::notificationIDToString(1), "SignupFailureNotification");
    EXPECT_EQ(PortalService::notificationIDToString(13), "QueryCameraFailureNotification");
    EXPECT_EQ(PortalService::notificationIDToString(19), "ResendActiveMailFailureNotification");
    // One step outside each end of the range 0 to 9. ADD_FAILURE is reached only if the call
    // returns without throwing.
    for (int bad : {-1, 10}) {
        try {
            PortalService::serviceIDToString(bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Unexpected ServiceID");
        }
    }
    for (int bad : {-1, 20}) {
        try {
            PortalService::notificationIDToString(bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Unexpected NotificationID");
        }
    }
}

// A status without a text of its own gets the generic one with its number in it. 213 must have a
// text that differs from the one for std::nullopt, which stands for a reply without a usable
// status.
TEST(PortalNames, MessagesForStatuses) {
    EXPECT_EQ(PortalService::messageForStatus(117), "Unknown error (117).");
    EXPECT_EQ(PortalService::messageForStatus(115), "Unknown error (115).");
    EXPECT_NE(PortalService::messageForStatus(213), PortalService::messageForStatus(std::nullopt));
    EXPECT_FALSE(PortalService::messageForStatus(10).empty());
}

// TZ belongs to the whole process, so the former state has to come back when the scope ends, also
// when an ASSERT leaves the test early.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* tz) {
        // The text is copied because setenv may invalidate the pointer getenv returned. An unset
        // TZ leaves old_ empty, and the destructor then unsets the variable again instead of
        // setting it to nothing.
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        ::setenv("TZ", tz, 1);
    }
    ~ScopedTZ() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST(PortalTimezone, OffsetTexts) {
    struct Case {
        const char* tz;  // POSIX: the sign is west of UTC
        std::string text;
    };
    // Covers both signs, half and quarter hours, and zero, which is written without a sign.
    // "IST-5:30" means 5:30 east of UTC and so gives "+05:30".
    const std::vector<Case> cases = {
        {"IST-5:30", "+05:30"},    {"NST3:30", "-03:30"}, {"UTC0", "00:00"},
        {"CHAST-13:45", "+13:45"}, {"CST-8", "+08:00"},   {"HST10", "-10:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        ScopedTZ tz(c.tz);
        EXPECT_EQ(PortalService::currentTimeZoneText(), c.text);
    }
    // The argument is -12600 seconds. In C++ dividing that by 3600 gives -3 with a remainder of
    // -1800, so the minutes read 30 only if the sign is handled apart from them.
    EXPECT_EQ(PortalService::formatStringFromTimeZone(-std::chrono::seconds(3 * 3600 + 30 * 60)), "-03:30");
}

TEST_F(PortalTest, LoginSuccessKeepsTheSessionCookieForAYearWithItsAttributes) {
    PortalFixture portal(R"({"Login":[{"body":{"Status":0},"set_cookie":true}]})");
    start(portal);
    // Must be in place before the login, whose body carries the current offset; it is checked
    // below as "+05:30".
    ScopedTZ tz("IST-5:30");
    RunLog::shared().forbid("s3cretPass1");
    service_->loginWithUsername("alice@example.com", "s3cretPass1");
    const Posted result = next();
    EXPECT_EQ(result.name, "LoginSuccessNotification");
    EXPECT_TRUE(result.userInfo.empty());

    const auto cookie = sessionCookie();
    ASSERT_TRUE(cookie);
    // The server makes this value, so it can be forbidden only now. Lines logged earlier are still
    // covered, as the search runs at the end.
    RunLog::shared().forbid(cookie->value);
    EXPECT_TRUE(cookie->secure);
    EXPECT_TRUE(cookie->httpOnly);
    EXPECT_EQ(cookie->path, "/");
    EXPECT_EQ(cookie->domain, "127.0.0.1");
    ASSERT_TRUE(cookie->expires);
    const double days =
        std::chrono::duration<double>(*cookie->expires - std::chrono::system_clock::now()).count() / 86400;
    // The tolerance of 0.01 day is 864 seconds, which leaves room for the time that passes between
    // storing the cookie and reading the clock here.
    EXPECT_NEAR(days, 365.0, 0.01);
    EXPECT_EQ(sessionID(), cookie->value);
    EXPECT_FALSE(CookieManager::isCookieExpired(*jar_, service_->portalServerURL()));

    const auto seen = portal.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].contentType, "application/json");
    EXPECT_NE(seen[0].body.find(R"("Timezone":"+05:30")"), std::string::npos) << seen[0].body;
    EXPECT_NE(seen[0].body.find(R"("UserID":"alice@example.com")"), std::string::npos);
    // The Secure session cookie never travels over plain HTTP.
    EXPECT_TRUE(jar_->cookiesForURL("http://127.0.0.1:" +
                                    service_->portalServerURL().substr(service_->portalServerURL().rfind(':') + 1))
                    .empty());
}

// Each answer also tries to set the session cookie, so the check for an empty sessionCookie()
// proves that the failed login dropped it, not that none was offered.
TEST_F(PortalTest, FailedRepliesGiveTheirMessageAndOneUsageRecord) {
    struct Case {
        const char* name;
        const char* answer;
        std::optional<std::int64_t> status;  // nothing: "failed connecting"
    };
    // Only a whole number in Status counts as a status. 1e300 doesn't fit in 64 bits. -1e17 does,
    // but lies beyond 2^53 (about 9e15), where a double no longer holds each integer exactly. The
    // last two rows carry Status 0 and still fail, because the HTTP status or the content type
    // rules the reply out first.
    const std::vector<Case> cases = {
        {"activation needed", R"({"body":{"Status":213},"set_cookie":true})", 213},
        {"unknown status", R"({"body":{"Status":117},"set_cookie":true})", 117},
        {"no Status", R"({"body":{"Result":0},"set_cookie":true})", std::nullopt},
        {"Status not a number", R"({"body":{"Status":"0"},"set_cookie":true})", std::nullopt},
        {"Status past any 64-bit number", R"({"body":{"Status":1e300},"set_cookie":true})", std::nullopt},
        {"Status past an exact 64-bit number", R"({"body":{"Status":-1e17},"set_cookie":true})", std::nullopt},
        {"not JSON", R"({"body":"<html>","raw":true,"set_cookie":true})", std::nullopt},
        {"JSON but not an object", R"({"body":[0],"set_cookie":true})", std::nullopt},
        {"server error", R"({"status":500,"body":{"Status":0},"set_cookie":true})", std::nullopt},
        {"HTML content type", R"({"content_type":"text/html","body":{"Status":0},"set_cookie":true})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PortalFixture portal(std::string(R"({"Login":[)") + c.answer + "]}");
        start(portal);
        service_->loginWithUsername("bob@example.com", "pw12345678");
        const Posted result = next();
        EXPECT_EQ(result.name, "LoginFailureNotification");
        EXPECT_EQ(message(result), PortalService::messageForStatus(c.status));
        EXPECT_FALSE(sessionCookie()) << "a failed Login keeps no session";

        // usageLog_ is shared by all rounds, so each round must take its own datagram, or the next
        // would read a stale one.
        const auto datagram = usageLog_.receive();
        ASSERT_TRUE(datagram);
        const std::string record = usagelog::decryptWithOpenSSL(*datagram);
        EXPECT_EQ(usagelog::jsonField(record, "api"), R"("Login")");
        EXPECT_EQ(usagelog::jsonField(record, "message"), R"("PortalServer")");
        // jsonField gives the raw JSON text, quotes included, hence the quotes added here. The
        // record's status field holds the message, not the number.
        EXPECT_EQ(usagelog::jsonField(record, "status"), "\"" + PortalService::messageForStatus(c.status) + "\"");
        // The wait gives a second record time to show up; it costs 200 ms in each round where the
        // check passes.
        EXPECT_FALSE(usageLog_.receive(200ms)) << "one record per failure";
        posted_.clear();
        // Goes with the clear above. Left at 1 over an empty posted_, it would make next() wait
        // for two notifications when the round gives just one.
        taken_ = 0;
    }
    EXPECT_EQ(PortalService::messageForStatus(117), "Unknown error (117).");
}

// The counterpart of the "HTML content type" row above: text/plain with a JSON body is a success,
// text/html is not.
TEST_F(PortalTest, PlainTextJSONReplyIsAccepted) {
    PortalFixture portal(R"({"QueryCamera":[{"content_type":"text/plain","body":{"Status":0}}]})");
    start(portal);
    service_->queryCamera();
    EXPECT_EQ(next().name, "QueryCameraSuccessNotification");
}

TEST_F(PortalTest, QueryCameraGivesAnArrayAndLogsNoPassword) {
    // The two answers are used in turn, one per request. The first has no CameraInfo at all, which
    // must reach the observer as an empty array, not as a missing Object.
    PortalFixture portal(R"({"QueryCamera":[{"body":{"Status":0}},)"
                         R"({"body":{"Status":0,"CameraInfo":[{"CameraID":"0011223344556677","Password":"devPw#1"},)"
                         R"({"CameraID":"8899AABBCCDDEEFF","Password":"devPw#2","Extra":true}]}}]})");
    start(portal);
    // The common start of both device passwords, so this one entry covers them.
    RunLog::shared().forbid("devPw#");
    service_->queryCamera();
    Posted first = next();
    EXPECT_EQ(first.name, "QueryCameraSuccessNotification");
    ASSERT_NE(first.userInfo["Object"].array(), nullptr);
    EXPECT_TRUE(first.userInfo["Object"].array()->empty());

    service_->queryCamera();
    Posted second = next();
    // Points into second.userInfo, so second has to be a named local that outlives the checks.
    const platform::Array* entries = second.userInfo["Object"].array();
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[1].dictionary()->at("Password").asString(), "devPw#2");
    EXPECT_EQ((*entries)[0].dictionary()->at("CameraID").asString(), "0011223344556677");
}

// Four cameras get 120 s and a single one 60 s. The longer limit must not leak into a request sent
// while the first is pending, nor into a later AddCamera.
TEST_F(PortalTest, AddCameraTimeOutBelongsToItsOwnRequest) {
    PortalFixture portal(
        R"({"AddCamera":[{"delay":1.0,"body":{"Status":0,"CameraInfo":[{"CameraID":"A","Substatus":0}]}}]})");
    start(portal);
    service_->addCameraWithCameras({"A1", "B2", "C3", "D4"});
    service_->queryCamera();  // sent while AddCamera waits for its answer
    // Results come in order of arrival, not of sending: the scripted delay of one second holds
    // AddCamera back, so QueryCamera finishes first.
    Posted a = next();
    Posted b = next();
    EXPECT_EQ(a.name, "QueryCameraSuccessNotification");
    EXPECT_EQ(b.name, "AddCameraSuccessNotification");
    EXPECT_TRUE(b.userInfo["Object"].array() != nullptr);
    service_->getCameraStatusWithCameras({"A1"});
    next();
    service_->addCameraWithCameras({"A1"});
    next();
    // In sending order, unlike the notifications, since the observer sees each request as it goes
    // out.
    const std::vector<std::pair<PortalServiceID, std::chrono::seconds>> expected = {
        {PortalServiceID::AddCamera, 120s},
        {PortalServiceID::QueryCamera, 60s},
        {PortalServiceID::GetCameraStatus, 60s},
        {PortalServiceID::AddCamera, 60s},
    };
    EXPECT_EQ(timeouts_, expected);
    // The first two requests went out together on connections of their own, so either may have
    // reached the portal first: look for the four-camera AddCamera among all of them.
    const auto seen = portal.requests();
    const bool fourCameras = std::any_of(seen.begin(), seen.end(), [](const auto& request) {
        return request.body.find(R"("CameraInfo":[{"CameraID":"A1"},{"CameraID":"B2"},{"CameraID":"C3"},)"
                                 R"({"CameraID":"D4"}])") != std::string::npos;
    });
    EXPECT_TRUE(fourCameras);
}

TEST_F(PortalTest, FailedLogoutStillEndsTheSession) {
    PortalFixture portal(R"({"Logout":[{"status":500,"body":"down","raw":true}]})");
    start(portal);
    plantSession();
    ASSERT_TRUE(sessionID());
    service_->logout();
    const Posted result = next();
    EXPECT_EQ(result.name, "LogoutFailureNotification");
    // The server answered 500, yet the local session has to go. The jar may be emptied only after
    // the request has taken its cookie, which the last check confirms.
    EXPECT_TRUE(jar_->cookies().empty());
    EXPECT_TRUE(CookieManager::isCookieExpired(*jar_, service_->portalServerURL()));
    EXPECT_FALSE(sessionID());
    // The Logout itself carried the session it ended.
    ASSERT_EQ(portal.requests().size(), 1u);
    EXPECT_EQ(portal.requests()[0].cookie, "connect.sid=s%3Aplanted");
}

TEST_F(PortalTest, AccountRequestsGoOutWithoutCookies) {
    PortalFixture portal("{}");
    start(portal);
    using Send = std::function<void(PortalService&)>;
    const std::vector<std::pair<std::string, Send>> cases = {
        {"SignUp", [](PortalService& s) { s.signupWithUsername("c@example.com", "pw12345678"); }},
        {"Login", [](PortalService& s) { s.loginWithUsername("c@example.com", "pw12345678"); }},
        {"ForgotPassword", [](PortalService& s) { s.forgotPasswordWithUsername("c@example.com"); }},
        {"ResendActiveMail", [](PortalService& s) { s.resendActivationWithUsername("c@example.com"); }},
        {"QueryCamera", [](PortalService& s) { s.queryCamera(); }},
        {"GetFirmwareInfo", [](PortalService& s) { s.getFirmwareInfoWithCameras({"NC-300"}); }},
        {"RemoveCamera", [](PortalService& s) { s.removeCameraWithCameras({"0011223344556677"}); }},
    };
    for (const auto& [service, send] : cases) {
        SCOPED_TRACE(service);
        // Planted again in each round, so no case depends on what the one before left in the jar.
        plantSession();
        send(*service_);
        next();
        const auto seen = portal.requests();
        ASSERT_FALSE(seen.empty());
        // next() has already waited for the answer, so the last request seen is the one just sent.
        EXPECT_EQ(seen.back().service, service);
        // These four identify the user by name in the call itself and must leave the planted
        // cookie out; the others need it as their session.
        const bool account =
            service == "SignUp" || service == "Login" || service == "ForgotPassword" || service == "ResendActiveMail";
        EXPECT_EQ(seen.back().cookie, account ? "-" : "connect.sid=s%3Aplanted");
    }
    EXPECT_NE(portal.requests().back().body.find(R"("CameraInfo":[{"CameraID":"0011223344556677"}])"),
              std::string::npos);
    // Index 5 is the sixth case, GetFirmwareInfo, which asks by ModelName where RemoveCamera above
    // uses CameraID.
    EXPECT_NE(portal.requests()[5].body.find(R"("CameraInfo":[{"ModelName":"NC-300"}])"), std::string::npos);
}

TEST_F(PortalTest, SessionSurvivesARestartInAFileOnlyTheUserReads) {
    // caDirectory() is unique to this process, so parallel runs don't share the jar file; the file
    // is removed as well so that the test begins without a session.
    const auto dir = std::filesystem::path(caDirectory()) / "jar-restart";
    std::filesystem::create_directories(dir);
    const auto file = dir / "cookies.txt";
    std::filesystem::remove(file);
    PortalFixture portal(R"({"Login":[{"body":{"Status":0},"set_cookie":true}]})");
    start(portal, file);
    service_->loginWithUsername("d@example.com", "pw12345678");
    ASSERT_EQ(next().name, "LoginSuccessNotification");
    const auto before = sessionID();
    ASSERT_TRUE(before);
    RunLog::shared().forbid(*before);

    // A new process: new jar on the same file, new session and client.
    service_.reset();
    session_.reset();
    // The jar goes last, because the client and the session were both given references to it.
    jar_.reset();
    // The portal process is still running on the same port, so the stored cookie still belongs to
    // the portal's URL.
    start(portal, file);
    EXPECT_EQ(sessionID(), before);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask leaves just the permission bits: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    service_->queryCamera();
    next();
    EXPECT_EQ(portal.requests().back().cookie, "connect.sid=" + *before);
}

TEST_F(PortalTest, UntrustedCertificateFailsToConnect) {
    PortalFixture portal("{}", /*untrusted=*/true);
    start(portal);
    service_->queryCamera();
    const Posted result = next();
    EXPECT_EQ(result.name, "QueryCameraFailureNotification");
    EXPECT_EQ(message(result), PortalService::messageForStatus(std::nullopt));
    // The connection fails in the TLS handshake, before any HTTP request is sent, so the server
    // has none to print. The message is the same as for a reply without a usable status.
    EXPECT_TRUE(portal.requests().empty());
}

TEST_F(PortalTest, CancelDropsResultsStillToCome) {
    PortalFixture portal(R"({"QueryCamera":[{"delay":0.5,"body":{"Status":0}}]})");
    start(portal);
    service_->queryCamera();
    service_->cancel();
    // The predicate never holds, so this pumps for the full 1.5 s, well past the 0.5 s delay of
    // the answer. A result that was still delivered would be in posted_ by then.
    pumpUntil([] { return false; }, 1500ms);
    EXPECT_TRUE(posted_.empty());
    service_->queryCamera();  // the client goes on working
    EXPECT_EQ(next().name, "QueryCameraSuccessNotification");
}

TEST(CookieManagerTest, SessionIDNeedsTheLivePortalCookie) {
    platform::CookieStorage jar;
    const std::string portal = "https://127.0.0.1:8443";
    EXPECT_FALSE(CookieManager::sessionID(jar, portal));
    // Having no cookie at all counts as expired, so callers need no separate check for it.
    EXPECT_TRUE(CookieManager::isCookieExpired(jar, portal));
    platform::HTTPCookie other;
    other.name = "connect.sid";
    other.value = "elsewhere";
    other.domain = "127.0.0.2";
    jar.setCookie(other);
    EXPECT_FALSE(CookieManager::sessionID(jar, portal));
    platform::HTTPCookie old = other;
    // Now the host matches, but the expiry is an hour past: the right name and domain aren't
    // enough for a session.
    old.domain = "127.0.0.1";
    old.expires = std::chrono::system_clock::now() - 1h;
    jar.setCookie(old);
    EXPECT_FALSE(CookieManager::sessionID(jar, portal));
    platform::HTTPCookie live = old;
    live.expires = std::chrono::system_clock::now() + 1h;
    live.value = "s%3Alive";
    jar.setCookie(live);
    EXPECT_EQ(CookieManager::sessionID(jar, portal), "s%3Alive");
    // Clears the jar as a whole, the cookie for the other host included, not just the portal's
    // session.
    CookieManager::cleanCookies(jar);
    EXPECT_TRUE(jar.cookies().empty());
}

}  // namespace
