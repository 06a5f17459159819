/*
 * Checks how UserInfoTracker turns a user's devices into analytics: the counts registered as super
 * properties, and the detail events sent once those counts have rested long enough. The fixture's
 * maps and clock feed the tracker through callbacks, so a test changes the maps or moves the clock
 * and then calls track() to see the effect. What the tracker sends lands in a recording client,
 * and the tests read it back from there. A posted portal notification is a second way in, leading
 * to the same super properties. The last test stands apart and checks the log text of the
 * platform's logging client.
 */
#include "UserInfoTracker.h"

#include "CameraInfo.h"
#include "LogCapture.h"
#include "PortalService.h"
#include "platform/Analytics.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using devices::CameraInfo;
using devices::UserInfoTracker;
using namespace std::chrono_literals;

// What the tracker told the analytics client, in order.
class RecordingAnalytics : public platform::AnalyticsClient {
public:
    struct Event {
        std::string name;
        platform::Dictionary properties;
    };
    // Merged into one dictionary because super properties accumulate; the tests rely on a later
    // registration replacing the earlier value of the same key, as when "Mix" becomes "None".
    void registerSuperProperties(const platform::Dictionary& properties) override { superProperties.merge(properties); }
    void track(const std::string& event, const platform::Dictionary& properties) override {
        events.push_back({event, properties});
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            out.push_back(e.name);
        return out;
    }
    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        // The comparison yields a bool, which adds 1 for a match and 0 otherwise.
        for (const auto& e : events)
            n += e.name == name;
        return n;
    }

    platform::Dictionary superProperties;
    std::vector<Event> events;
};

// With no lenses given, LensModelNames keeps what the CameraInfo constructor set, so the camera is
// reported as one device rather than per lens.
std::shared_ptr<CameraInfo> camera(std::string model, std::vector<std::string> lenses = {}) {
    auto info = std::make_shared<CameraInfo>();
    info->Model = std::move(model);
    if (!lenses.empty())
        info->LensModelNames = std::move(lenses);
    return info;
}

// A user's devices and a clock under the test's control, in a fixed time zone.
class TrackerTest : public ::testing::Test {
protected:
    // The process ID and test name in the file name keep tests running in parallel from sharing
    // stored state. The time zone is set before any date is computed, and tzset() makes the C
    // library take it up, so day counts do not depend on the machine's own zone.
    TrackerTest()
        : file_(std::filesystem::temp_directory_path() /
                ("tracker-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini")) {
        // A file left by an earlier process with the same ID would hold counts and a date, and the
        // first track() would then not be a first call.
        std::filesystem::remove(file_);
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
        defaults_ = std::make_unique<platform::UserDefaults>(file_);
        // Mid-morning, local time, on a day without a clock change nearby.
        now_ = std::chrono::system_clock::from_time_t(1'781'600'000);
        UserInfoTracker::Sources sources;
        // The callbacks capture the fixture and look at its maps when called, so a device added
        // after construction is seen at the next track(). Type 0 gives the cameras, type 1 the
        // servers, and another type an empty set.
        sources.deviceIDsOfType = [this](std::int64_t type) {
            std::set<std::string> ids;
            for (const auto& [id, info] : (type == 0 ? cameras_ : std::map<std::string, std::shared_ptr<CameraInfo>>{}))
                ids.insert(id);
            if (type == 1)
                for (const auto& [id, channels] : servers_)
                    ids.insert(id);
            return ids;
        };
        sources.cameraInfo = [this](const std::string& id) {
            auto it = cameras_.find(id);
            return it == cameras_.end() ? nullptr : it->second;
        };
        // An unknown server gives nullopt, which stays distinct from a known server whose channel
        // dictionary is empty.
        sources.channelsOfServer = [this](const std::string& id) -> std::optional<platform::Dictionary> {
            auto it = servers_.find(id);
            if (it == servers_.end())
                return std::nullopt;
            return it->second;
        };
        sources.serverModel = [](const std::string&) { return std::optional<std::string>("NR8401"); };
        // No version is ever known here, which leads to the "Unknown" expected in the server's
        // event.
        sources.serverVersion = [](const std::string&) { return std::optional<std::string>(); };
        // Matches the IDs the tests use: sixteen characters ending in 'N' is a server, as
        // 00AABBCCDDEEFF0N, and anything else is a camera.
        sources.deviceTypeOfDeviceID = [](const std::string& id) -> std::int64_t {
            return id.size() == 16 && id.back() == 'N' ? 1 : 0;
        };
        sources.now = [this] { return now_; };
        tracker_ = std::make_unique<UserInfoTracker>(analytics_, *defaults_, center_, &portal_, nullptr, sources);
    }
    ~TrackerTest() override {
        // The tracker goes first, while the zone, the defaults and the notification center it was
        // built with are still in place.
        tracker_.reset();
        std::filesystem::remove(file_);
        ::unsetenv("TZ");
        ::tzset();
    }

    // Replaces the server's whole channel dictionary, so calling it again with 6 after 4 leaves
    // six channels, not ten. Keys differ only in the suffix, +ch0 to +ch5.
    void setServerChannels(const std::string& id, int channels) {
        platform::Dictionary d;
        for (int i = 0; i < channels; ++i)
            d.set("00:11:22:33:44:55+ch" + std::to_string(i), platform::Value(camera("IP8" + std::to_string(i))));
        servers_[id] = d;
    }
    // Moves the clock only; nothing is reported until the test calls track() again.
    void laterBy(std::chrono::hours h) { now_ += h; }

    std::filesystem::path file_;
    std::unique_ptr<platform::UserDefaults> defaults_;
    std::chrono::system_clock::time_point now_;
    std::map<std::string, std::shared_ptr<CameraInfo>> cameras_;
    std::map<std::string, platform::Dictionary> servers_;
    RecordingAnalytics analytics_;
    platform::NotificationCenter center_;
    int portal_ = 0;  // stands for the portal client as the notifications' sender
    // Declared last, so the members it refers to outlive it even without the explicit reset.
    std::unique_ptr<UserInfoTracker> tracker_;
};

TEST_F(TrackerTest, CombinationAndRanges) {
    struct Case {
        std::int64_t cameras, servers;
        const char* combination;
    };
    for (const Case& c :
         {Case{3, 1, "Mix"}, Case{3, 0, "Camera only"}, Case{0, 1, "Server only"}, Case{0, 0, "None"}}) {
        SCOPED_TRACE(c.combination);
        tracker_->registerSuperPropertiesWithCameraNumber(c.cameras, c.servers);
        EXPECT_EQ(analytics_.superProperties["*Device Combination"].asString(), c.combination);
        EXPECT_EQ(analytics_.superProperties["*Camera Number"].asInt64(), c.cameras);
        // "*Server Numbers" holds the range as text, while the similarly named "*Server Number"
        // holds the plain count.
        EXPECT_EQ(analytics_.superProperties["*Server Numbers"].asString(), UserInfoTracker::rangeOfNumber(c.servers));
    }
    // Both edges of several ranges are tried. A negative count falls in with zero, and 128 still
    // belongs to "65~128", so the label "128~" begins at 129.
    const std::vector<std::pair<std::int64_t, std::string>> ranges = {
        {-1, "0"},     {0, "0"},      {1, "1~4"},    {4, "1~4"},     {5, "5~8"},      {8, "5~8"},   {9, "9~16"},
        {17, "17~32"}, {33, "33~64"}, {64, "33~64"}, {65, "65~128"}, {128, "65~128"}, {129, "128~"}};
    for (const auto& [n, text] : ranges)
        EXPECT_EQ(UserInfoTracker::rangeOfNumber(n), text) << n;
}

// The date difference must exceed three: 72 hours gives 3 and waits, 96 hours gives 4 and reports.
TEST_F(TrackerTest, ReportsOnlyAfterThreeQuietDaysAndOnce) {
    cameras_["0011223344556677"] = camera("IP9165");
    cameras_["8899AABBCCDDEEFF"] = camera("FE9391", {"FE9391-L1", "FE9391-L2"});
    setServerChannels("00AABBCCDDEEFF0N", 4);

    tracker_->track();  // first call: the counts and the date are stored
    EXPECT_TRUE(analytics_.events.empty());
    laterBy(72h);  // three days later: still waiting
    tracker_->track();
    EXPECT_TRUE(analytics_.events.empty());

    laterBy(24h);  // four days after the first call
    tracker_->track();
    EXPECT_EQ(analytics_.count("Device Overall"), 1u);
    EXPECT_EQ(analytics_.count("Camera Details"), 3u);  // one, and one per lens of the other
    EXPECT_EQ(analytics_.count("Server Details"), 1u);
    EXPECT_EQ(analytics_.count("Server's Channel Details"), 4u);
    EXPECT_EQ(analytics_.names().back(), "Device Overall");
    // The first two positions are fixed because the IDs come from an ordered set, where 0011...
    // sorts before 8899..., and the cameras are reported ahead of the server.
    EXPECT_EQ(analytics_.events[0].properties["*Camera Model Name"].asString(), "IP9165");
    EXPECT_EQ(analytics_.events[1].properties["*Camera Model Name"].asString(), "FE9391-L1");
    const auto server = std::find_if(analytics_.events.begin(), analytics_.events.end(),
                                     [](const auto& e) { return e.name == "Server Details"; });
    EXPECT_EQ(server->properties["*Server Version"].asString(), "Unknown");
    EXPECT_EQ(server->properties["*Server Channel"].asInt64(), 4);
    EXPECT_EQ(server->properties["*Server Channels"].asString(), "1~4");

    // The counts checked above add up to nine events: one overall, three camera, one server and
    // four channel events.
    const std::size_t sent = analytics_.events.size();
    laterBy(24h);
    tracker_->track();
    EXPECT_EQ(analytics_.events.size(), sent) << "nothing is reported twice";

    // The server grows from 4 to 6 channels; the device counts stay, so its details go out again
    // at the next call, with six channel events.
    setServerChannels("00AABBCCDDEEFF0N", 6);
    // The clock has not moved since the previous call, so a changed channel count does not wait.
    // The total of ten channel events is the first 4 plus the new 6.
    tracker_->track();
    EXPECT_EQ(analytics_.count("Server Details"), 2u);
    EXPECT_EQ(analytics_.count("Server's Channel Details"), 10u);
    EXPECT_EQ(analytics_.count("Device Overall"), 1u);
}

TEST_F(TrackerTest, ChangedCountsRestartTheWait) {
    cameras_["0011223344556677"] = camera("IP9165");
    tracker_->track();
    laterBy(96h);
    tracker_->track();
    // Fatal on failure, because the later counts build on this first report.
    ASSERT_EQ(analytics_.count("Device Overall"), 1u);

    cameras_["1111222233334444"] = camera("IP8131");
    tracker_->track();  // new counts: stored with the date, nothing reported
    // The wait runs from the date stored with the new counts, not from the first report, so these
    // 72 hours are again one day short.
    laterBy(72h);
    tracker_->track();
    EXPECT_EQ(analytics_.count("Device Overall"), 1u);
    EXPECT_EQ(analytics_.count("Camera Details"), 1u);
    laterBy(24h);
    tracker_->track();
    EXPECT_EQ(analytics_.count("Device Overall"), 2u);
    EXPECT_EQ(analytics_.count("Camera Details"), 2u) << "only the new camera's details";
}

TEST_F(TrackerTest, DaysCountLocalCalendarDays) {
    // 23:30 and 00:30 the next local day are one day apart; the clock change in March makes a
    // day of 23 hours, still one day.
    const auto lateEvening = std::chrono::system_clock::from_time_t(1'781'647'200 - 1800);  // 23:30 local
    EXPECT_EQ(UserInfoTracker::daysBetweenDate(lateEvening, lateEvening + 1h), 1);
    // 23:50 is still the same local date.
    EXPECT_EQ(UserInfoTracker::daysBetweenDate(lateEvening, lateEvening + 20min), 0);
    // The result is signed: a second date before the first gives a negative count.
    EXPECT_EQ(UserInfoTracker::daysBetweenDate(lateEvening + 1h, lateEvening), -1);
    const auto beforeChange = std::chrono::system_clock::from_time_t(1'774'652'400);  // Sat 28 Mar 2026 00:00 CET
    // Saturday's 24 hours and Sunday's 23 make 47, which lands on Monday 00:00 CEST. Dividing the
    // elapsed time by 24 hours would give 1.
    EXPECT_EQ(UserInfoTracker::daysBetweenDate(beforeChange, beforeChange + 47h), 2);
}

// The portal's list is counted by distinct CameraID, each sorted into camera or server by
// deviceTypeOfDeviceID. The five entries here come down to one of each, hence "Mix". The fixture's
// own device maps stay empty and play no part.
TEST_F(TrackerTest, PortalCameraListIsCountedByDeviceType) {
    platform::Array list;
    list.push_back(platform::Dictionary{{"CameraID", platform::Value("0011223344556677")}});
    list.push_back(platform::Dictionary{{"CameraID", platform::Value("00AABBCCDDEEFF0N")}});
    list.push_back(platform::Dictionary{{"CameraID", platform::Value("0011223344556677")}});  // once only
    list.push_back(platform::Dictionary{{"Password", platform::Value("x")}});                 // no ID: not counted
    list.push_back(platform::Value("not a record"));
    center_.post(devices::PortalService::notificationIDToString(12), &portal_,
                 platform::Dictionary{{"Object", platform::Value(list)}});
    EXPECT_EQ(analytics_.superProperties["*Device Combination"].asString(), "Mix");
    EXPECT_EQ(analytics_.superProperties["*Camera Number"].asInt64(), 1);
    EXPECT_EQ(analytics_.superProperties["*Server Number"].asInt64(), 1);

    // Another sender's notification, and an answer without a list, count nothing more.
    int other = 0;
    // Were the sender ignored, this empty list would bring the camera number down to 0; it stays
    // 1.
    center_.post(devices::PortalService::notificationIDToString(12), &other,
                 platform::Dictionary{{"Object", platform::Value(platform::Array())}});
    EXPECT_EQ(analytics_.superProperties["*Camera Number"].asInt64(), 1);
    // From the right sender, a missing "Object" counts as no devices, so the earlier "Mix" is
    // replaced by "None".
    center_.post(devices::PortalService::notificationIDToString(12), &portal_, platform::Dictionary());
    EXPECT_EQ(analytics_.superProperties["*Device Combination"].asString(), "None");
    // Success and failure names come in pairs, 2 * index and 2 * index + 1, so 13 is the failure
    // that belongs to 12. No expectation follows; the post only has to return.
    center_.post(devices::PortalService::notificationIDToString(13), &portal_, platform::Dictionary());
}

TEST(LoggingAnalytics, SuperPropertiesGoWithEveryEvent) {
    platform::LoggingAnalyticsClient client("0123456789abcdef0123456789abcdef");
    testsupport::LogCapture log;
    client.registerSuperProperties({{"*Camera Number", platform::Value(3)}});
    client.track("Device Overall", {});
    client.track("Camera Details", {{"*Camera Model Name", platform::Value("IP9165")}});
    const std::vector<std::string> lines = log.lines("analytics");
    // The registration writes a line of its own, which is why the events start at lines[1].
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "analytics: event \"Device Overall\" {*Camera Number: 3}");
    // The whole line is compared, which pins the order of the merged properties and the quotes
    // around strings but not numbers.
    EXPECT_EQ(lines[2], "analytics: event \"Camera Details\" {*Camera Model Name: \"IP9165\", *Camera Number: 3}");
}

}  // namespace
