/*
 * Turns the user's counts of cameras and video servers into analytics properties and events.
 * Counts come either from the device sources or from the portal's answer to a camera query, and
 * both routes register the properties first and then decide whether events are due. Events wait
 * until the same pair of counts has stood for several calendar days. User defaults hold the
 * counts, the start of the wait and a mark for each reported device, so neither the wait nor the
 * marks start over at a restart. Details of single devices are read through the replaceable
 * functions in Sources.
 */
#include "UserInfoTracker.h"

#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "ConsoleLog.h"
#include "PortalService.h"
#include "ServerDataManager.h"
#include "platform/Analytics.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace devices {
namespace {

// These names are keys in the stored defaults: renaming one orphans the saved value, which
// restarts the wait or repeats a report. The LastModified group describes the counts now being
// waited on.
constexpr const char* kLastModifiedDate = "LastModifiedDate";
constexpr const char* kLastModifiedCameraNumber = "LastModifiedCameraNumber";
constexpr const char* kLastModifiedServerNumber = "LastModifiedServerNumber";
// The counts at the last "Device Overall" event, kept apart from the LastModified pair so that a
// change of counts does not erase what was already reported.
constexpr const char* kLastTrackCameraNumber = "LastTrackCameraNumber";
constexpr const char* kLastTrackServerNumber = "LastTrackServerNumber";
// The wait: more than three days between the starts of the local days.
constexpr std::int64_t kDaysBeforeReport = 4;

void trackerLog(const std::string& line) {
    static const ConsoleLog log("tracker");
    log.write(line);
}

// Holds a boolean: a camera is reported once. The server key below holds a channel count instead,
// so a server can be reported again.
std::string trackedKey(const std::string& deviceID) { return "TrackedDeviceID+" + deviceID; }
std::string channelKey(const std::string& deviceID) { return "LastChannelOfTrackedDeviceID+" + deviceID; }

// The date is stored in the defaults as a plain double; timeOf turns it back into a time point.
double secondsOf(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

std::chrono::system_clock::time_point timeOf(double seconds) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
}

// The start of the local calendar day of t, as seconds since 1970.
std::time_t startOfDay(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Asks mktime to work out whether daylight saving applies at midnight. The flag copied from t
    // could be wrong on the day the clocks change and would shift the result by an hour.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

}  // namespace

UserInfoTracker::Sources UserInfoTracker::Sources::stores() {
    Sources s;
    s.deviceIDsOfType = [](std::int64_t type) { return ConnectionInfoManager::allDeviceIDsForDeviceType(type); };
    s.cameraInfo = [](const std::string& id) { return CameraInfo::cameraInfoOfDeviceID(id, std::nullopt); };
    s.channelsOfServer = [](const std::string& id) { return CameraInfo::cameraInfosOfDeviceID(id); };
    s.serverModel = [](const std::string& id) { return ServerDataManager::modelForDeviceID(id); };
    s.serverVersion = [](const std::string& id) { return ServerDataManager::versionForDeviceID(id); };
    // A device ID of 16 characters ending in "N" names a video server.
    s.deviceTypeOfDeviceID = [](const std::string& id) -> std::int64_t {
        return id.size() == 16 && id.back() == 'N' ? ConnectionInfo::kVideoServer : ConnectionInfo::kCamera;
    };
    s.now = [] { return std::chrono::system_clock::now(); };
    return s;
}

UserInfoTracker& UserInfoTracker::sharedService() {
    // Never deleted, so the destructor does not run at exit and the observers stay registered for
    // the life of the process.
    static UserInfoTracker* const tracker =
        new UserInfoTracker(platform::LoggingAnalyticsClient::sharedInstanceWithToken(kProjectToken),
                            platform::UserDefaults::standard(), platform::NotificationCenter::defaultCenter(),
                            &PortalService::sharedService(), &platform::MainQueue::main(), Sources::stores());
    return *tracker;
}

UserInfoTracker::UserInfoTracker(platform::AnalyticsClient& analytics, platform::UserDefaults& defaults,
                                 platform::NotificationCenter& center, const void* portal, platform::MainQueue* queue,
                                 Sources sources)
    : analytics_(analytics), defaults_(defaults), center_(center), sources_(std::move(sources)) {
    // Each portal request has two notification numbers: twice its ID for success and that plus one
    // for failure, so an ID of 5 would give 10 and 11.
    success_ =
        center_.addObserver(PortalService::notificationIDToString(2 * static_cast<int>(PortalServiceID::QueryCamera)),
                            portal, queue, [this](const platform::Notification& n) { queryCameraDidSuccess(n); });
    failure_ = center_.addObserver(
        PortalService::notificationIDToString(2 * static_cast<int>(PortalServiceID::QueryCamera) + 1), portal, queue,
        [this](const platform::Notification& n) { queryCameraDidFail(n); });
}

UserInfoTracker::~UserInfoTracker() {
    // Both handlers capture this, so they must be unregistered before the object goes away.
    center_.removeObserver(success_);
    center_.removeObserver(failure_);
}

// Counts from the device sources, without asking the portal.
void UserInfoTracker::track() {
    const auto cameras = static_cast<std::int64_t>(sources_.deviceIDsOfType(ConnectionInfo::kCamera).size());
    const auto servers = static_cast<std::int64_t>(sources_.deviceIDsOfType(ConnectionInfo::kVideoServer).size());
    registerSuperPropertiesWithCameraNumber(cameras, servers);
    trackOverallInfoWithCameraNumber(cameras, servers);
}

// Uses the shared service whatever portal the constructor was given; the result is handled by the
// two query handlers.
void UserInfoTracker::startQueryCamera() { PortalService::sharedService().queryCamera(); }

void UserInfoTracker::queryCameraDidSuccess(const platform::Notification& notification) {
    // A set, so a device listed twice in the answer counts once.
    std::set<std::string> ids;
    if (const platform::Array* entries = notification.userInfo["Object"].array())
        for (const auto& entry : *entries)
            if (const platform::Dictionary* camera = entry.dictionary())
                // An entry without a text "CameraID" names no device: it is not counted.
                if (const std::string* id = (*camera)["CameraID"].string(); id != nullptr && !id->empty())
                    ids.insert(*id);
    std::int64_t cameras = 0;
    std::int64_t servers = 0;
    // The conditional selects which counter to increase; any type other than video server counts
    // as a camera.
    for (const auto& id : ids)
        (sources_.deviceTypeOfDeviceID(id) == ConnectionInfo::kVideoServer ? servers : cameras) += 1;
    registerSuperPropertiesWithCameraNumber(cameras, servers);
    trackOverallInfoWithCameraNumber(cameras, servers);
}

void UserInfoTracker::queryCameraDidFail(const platform::Notification&) { trackerLog("queryCameraDidFail"); }

void UserInfoTracker::registerSuperPropertiesWithCameraNumber(std::int64_t cameras, std::int64_t servers) {
    // Both-zero is tested first, so the later tests can look at one count each: 3 cameras and 0
    // servers give "Camera only".
    const char* combination = cameras == 0 && servers == 0 ? "None"
                              : servers == 0               ? "Camera only"
                              : cameras == 0               ? "Server only"
                                                           : "Mix";
    analytics_.registerSuperProperties({{"*Device Combination", platform::Value(combination)}});
    analytics_.registerSuperProperties({{"*Camera Number", platform::Value(static_cast<long long>(cameras))}});
    analytics_.registerSuperProperties({{"*Server Number", platform::Value(static_cast<long long>(servers))}});
    // The plural names carry the range, the singular ones the exact count: 6 cameras register 6
    // and "5~8".
    analytics_.registerSuperProperties({{"*Camera Numbers", platform::Value(rangeOfNumber(cameras))}});
    analytics_.registerSuperProperties({{"*Server Numbers", platform::Value(rangeOfNumber(servers))}});
}

void UserInfoTracker::trackOverallInfoWithCameraNumber(std::int64_t cameras, std::int64_t servers) {
    // Having no devices leaves the stored counts and date as they are, so a passing zero does not
    // restart the wait.
    if (cameras == 0 && servers == 0)
        return;
    const auto lastDate = defaults_.doubleValue(kLastModifiedDate);
    const auto now = sources_.now();
    // The wait goes on only while both counts match the stored ones. A first run, or any change in
    // either count, falls through to the end and starts it anew.
    if (lastDate && defaults_.integer(kLastModifiedCameraNumber) == cameras &&
        defaults_.integer(kLastModifiedServerNumber) == servers) {
        if (daysBetweenDate(timeOf(*lastDate), now) >= kDaysBeforeReport) {
            // The date is not moved after a report, so this runs on every later call with
            // unchanged counts. The marks kept per device prevent repeats, while a camera whose
            // model was missing earlier gets another chance.
            trackDeviceInfo();
            // Sent once for a pair of counts: if 3 and 1 were reported, then become 4 and 1 for a
            // day and return to 3 and 1, no second event follows.
            if (defaults_.integer(kLastTrackCameraNumber) != cameras ||
                defaults_.integer(kLastTrackServerNumber) != servers) {
                trackerLog("Device Overall");
                analytics_.track("Device Overall", {});
                defaults_.set(kLastTrackCameraNumber, platform::Value(static_cast<long long>(cameras)));
                defaults_.set(kLastTrackServerNumber, platform::Value(static_cast<long long>(servers)));
                defaults_.set(kLastModifiedCameraNumber, platform::Value(static_cast<long long>(cameras)));
                defaults_.set(kLastModifiedServerNumber, platform::Value(static_cast<long long>(servers)));
                defaults_.synchronize();
            }
        }
        return;
    }
    defaults_.set(kLastModifiedCameraNumber, platform::Value(static_cast<long long>(cameras)));
    defaults_.set(kLastModifiedServerNumber, platform::Value(static_cast<long long>(servers)));
    // The only place the date is written: it marks when the present counts were first seen.
    defaults_.set(kLastModifiedDate, platform::Value(secondsOf(now)));
    defaults_.synchronize();
}

void UserInfoTracker::trackDeviceInfo() {
    // The IDs come from the sources even when the counts came from the portal's answer.
    for (const auto& id : sources_.deviceIDsOfType(ConnectionInfo::kCamera))
        trackCameraInfo(id);
    for (const auto& id : sources_.deviceIDsOfType(ConnectionInfo::kVideoServer))
        trackServerInfo(id);
}

void UserInfoTracker::trackCameraInfo(const std::string& deviceID) {
    if (defaults_.boolean(trackedKey(deviceID)).value_or(false))
        return;
    const auto info = sources_.cameraInfo(deviceID);
    // Leaves without setting the mark, so the camera is tried again on the next run. A model is
    // required even when lens names exist.
    if (!info || !info->Model)
        return;
    std::vector<std::string> models;
    // A camera with several lenses sends one event for each lens model, in place of its own model.
    if (info->LensModelNames && !info->LensModelNames->empty())
        models.assign(info->LensModelNames->begin(), info->LensModelNames->end());
    else
        models.push_back(*info->Model);
    for (const auto& model : models) {
        trackerLog("Camera Details: " + model);
        analytics_.track("Camera Details", {{"*Camera Model Name", platform::Value(model)}});
    }
    defaults_.set(trackedKey(deviceID), platform::Value(true));
    defaults_.synchronize();
}

void UserInfoTracker::trackServerInfo(const std::string& deviceID) {
    const platform::Dictionary channels = sources_.channelsOfServer(deviceID).value_or(platform::Dictionary());
    const auto count = static_cast<std::int64_t>(channels.size());
    // Reports again only when the number of channels differs from the last report, such as 8
    // becoming 12; a new version or model alone does not trigger it. With no channels nothing is
    // sent or stored.
    if (count <= 0 || defaults_.integer(channelKey(deviceID)) == count)
        return;
    const std::string model = sources_.serverModel(deviceID).value_or("Unknown");
    const std::string version = sources_.serverVersion(deviceID).value_or("Unknown");
    trackerLog("Server Details: " + model + ", " + std::to_string(count));
    analytics_.track("Server Details", {{"*Server Model Name", platform::Value(model)},
                                        {"*Server Version", platform::Value(version)},
                                        {"*Server Channel", platform::Value(static_cast<long long>(count))},
                                        {"*Server Channels", platform::Value(rangeOfNumber(count))}});
    for (const auto& [key, value] : channels) {
        const auto channel = value.object<CameraInfo>();
        // Stays "Unknown" for an entry that is no CameraInfo or has no model, so each channel
        // still yields one event. Unlike for a camera, only the first lens name is used.
        std::string channelModel = "Unknown";
        if (channel && channel->LensModelNames && !channel->LensModelNames->empty())
            channelModel = channel->LensModelNames->front();
        else if (channel && channel->Model)
            channelModel = *channel->Model;
        trackerLog("Server's Channel Details: " + channelModel);
        analytics_.track("Server's Channel Details",
                         {{"*Channel Model Name", platform::Value(channelModel)},
                          {"*Owner Server Model Name", platform::Value(model)},
                          {"*Owner Server Channel", platform::Value(static_cast<long long>(count))},
                          {"*Owner Server Channels", platform::Value(rangeOfNumber(count))}});
    }
    // Stored after the events, as the value the next run compares with.
    defaults_.set(channelKey(deviceID), platform::Value(static_cast<long long>(count)));
    defaults_.synchronize();
}

// The limits are tested in rising order and each is inclusive: 8 gives "5~8", 9 gives "9~16" and
// 129 gives "128~". Negative numbers read as "0".
std::string UserInfoTracker::rangeOfNumber(std::int64_t number) {
    if (number <= 0)
        return "0";
    if (number <= 4)
        return "1~4";
    if (number <= 8)
        return "5~8";
    if (number <= 16)
        return "9~16";
    if (number <= 32)
        return "17~32";
    if (number <= 64)
        return "33~64";
    if (number <= 128)
        return "65~128";
    return "128~";
}

// Counts midnights, not elapsed hours: Monday 23:00 to Friday 01:00 is 4 days though only 74 hours
// pass. If one of those days has 23 hours, 95 / 24 = 3.96 still rounds to 4. The result is
// negative when the clock was set back, which keeps the wait going. tzset comes first because
// localtime_r need not pick up a changed time zone itself.
std::int64_t UserInfoTracker::daysBetweenDate(std::chrono::system_clock::time_point from,
                                              std::chrono::system_clock::time_point to) {
    ::tzset();
    // Calendar days differ from 86400 s across a daylight-saving change: round to whole days.
    return static_cast<std::int64_t>(std::llround(std::difftime(startOfDay(to), startOfDay(from)) / 86400.0));
}

}  // namespace devices
