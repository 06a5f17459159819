// The usage tracker: reports to the analytics client how many cameras and video servers the user
// has and which models they are, each device's details once, and only after the counts have
// stayed the same for more than three days.
#pragma once

#include "CameraInfo.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform {
class AnalyticsClient;
class MainQueue;
class UserDefaults;
}  // namespace platform

namespace devices {

// State in the user defaults: "LastModifiedDate" (seconds since 1970, UTC, as a double),
// "LastModifiedCameraNumber", "LastModifiedServerNumber", "LastTrackCameraNumber",
// "LastTrackServerNumber", "TrackedDeviceID+<ID>" (bool) and "LastChannelOfTrackedDeviceID+<ID>".
// Days are counted between the starts of the local calendar days (the process's time zone).
//
// Threads: the main thread only (its notifications come from the portal client's main-queue
// posts).
class UserInfoTracker {
public:
    // Where the tracker reads devices and the time; stores() reads the connection store, the
    // camera and server stores and the system clock.
    struct Sources {
        std::function<std::set<std::string>(std::int64_t deviceType)> deviceIDsOfType;
        std::function<std::shared_ptr<CameraInfo>(const std::string& deviceID)> cameraInfo;
        std::function<std::optional<platform::Dictionary>(const std::string& deviceID)> channelsOfServer;
        std::function<std::optional<std::string>(const std::string& deviceID)> serverModel;
        std::function<std::optional<std::string>(const std::string& deviceID)> serverVersion;
        // 1 for a video server, 0 for a camera (the application delegate's rule).
        std::function<std::int64_t(const std::string& deviceID)> deviceTypeOfDeviceID;
        std::function<std::chrono::system_clock::time_point()> now;

        static Sources stores();
    };

    // The analytics project token (32 lower-case hex digits).
    static constexpr const char* kProjectToken = "5f0c8a2e9d3b4c7e8a1f6b2d0e9c3a47";

    // On the shared analytics client, the standard defaults and the shared portal's notifications.
    static UserInfoTracker& sharedService();

    // Observes "QueryCameraSuccessNotification" and "QueryCameraFailureNotification" of
    // `portal` (the sender) on `center`, delivered on `queue`.
    UserInfoTracker(platform::AnalyticsClient& analytics, platform::UserDefaults& defaults,
                    platform::NotificationCenter& center, const void* portal, platform::MainQueue* queue,
                    Sources sources);
    ~UserInfoTracker();
    UserInfoTracker(const UserInfoTracker&) = delete;
    UserInfoTracker& operator=(const UserInfoTracker&) = delete;

    void track();
    // Asks the shared portal client for the camera list; its notification continues the work.
    void startQueryCamera();
    void queryCameraDidSuccess(const platform::Notification& notification);
    void queryCameraDidFail(const platform::Notification& notification);

    void registerSuperPropertiesWithCameraNumber(std::int64_t cameras, std::int64_t servers);
    void trackOverallInfoWithCameraNumber(std::int64_t cameras, std::int64_t servers);
    void trackDeviceInfo();
    void trackCameraInfo(const std::string& deviceID);
    void trackServerInfo(const std::string& deviceID);

    static std::string rangeOfNumber(std::int64_t number);
    // Whole days from the start of the first date's local day to the start of the second's.
    static std::int64_t daysBetweenDate(std::chrono::system_clock::time_point from,
                                        std::chrono::system_clock::time_point to);

private:
    platform::AnalyticsClient& analytics_;
    platform::UserDefaults& defaults_;
    platform::NotificationCenter& center_;
    Sources sources_;
    platform::NotificationCenter::Token success_;
    platform::NotificationCenter::Token failure_;
};

}  // namespace devices
