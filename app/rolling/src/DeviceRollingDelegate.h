// Device rolling in the application delegate: creates and releases the rolling engine, feeds it
// the cloud devices with their credentials and the portal session, turns its reports into stored
// device facts, and answers the screens' questions about a device's current route.
#pragma once

#include "DeviceRolling.h"
#include "RollingInfo.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace appcore {
class AppState;
}
namespace platform {
class Config;
class Dictionary;
class MainQueue;
class NotificationCenter;
}  // namespace platform

namespace approlling {

// The application delegate owns one. Threads: initDeviceRolling, releaseDeviceRolling,
// updateDeviceRollingInfo and rollingInfoOfDeviceID run on the main thread; the engine's reports
// run on the engine thread. Every one of them works under the delegate's lock, which is the
// shared state's collections lock (AppState::collectionsLock), except that the release waits for
// the engine thread with the lock released, so a report being handled meanwhile finishes.
// A report is announced (kUpdateNotification) from a task on the main queue, never on the engine
// thread: its observers (each stream driver) read main-thread state. The task holds only a weak
// reference to the delegate, so an announcement still queued when the delegate goes away (on the
// main thread) is dropped; the centre and the queue must outlive the delegate.
class DeviceRollingDelegate {
public:
    static constexpr const char* kUpdateNotification = "DeviceRollingInfoUpdateNotification";
    static constexpr const char* kCGIPath = "/cgi-bin/viewer/getparam.cgi";
    static constexpr const char* kQuery =
        "system_hostname&system_info_modelname&system_info_serialnumber&system_info_deviceid&"
        "system_info_firmwareversion&system_info_extendedmodelname&camctrl&videoin&network_http&network_https&"
        "network_rtsp&capability&network_sip";
    static constexpr std::size_t kBufferSize = 128;

    // What the delegate reaches beyond the shared state: the portal session ID (none without the
    // session cookie) and the usage log's rolling line.
    struct Services {
        std::function<std::optional<std::string>()> sessionID;
        std::function<void(const std::string& status, const std::string& rollingType, const std::string& cameraID)>
            logRollingStatus;
        // The engine's peer-to-peer access when a register server is set and the settings name
        // none; unset keeps the access without a register server.
        std::function<std::shared_ptr<devices::P2PAccess>()> p2pAccess;
    };
    // The application's own: the session cookie of the portal's jar, the shared usage log, and
    // the register server's P2P access sealed with the configured usage log key.
    static Services defaultServices();

    // `queue`: where the notification is posted; null for MainQueue::main().
    DeviceRollingDelegate(appcore::AppState& state, platform::NotificationCenter& center, Services services,
                          devices::DeviceRollingSettings settings = {}, platform::MainQueue* queue = nullptr);
    ~DeviceRollingDelegate();

    DeviceRollingDelegate(const DeviceRollingDelegate&) = delete;
    DeviceRollingDelegate& operator=(const DeviceRollingDelegate&) = delete;

    // Starts the engine with the register server of the shared state; without one (or with an
    // engine already) does nothing but log.
    void initDeviceRolling();
    // Destroys the engine, if any. Never from the engine's callback.
    void releaseDeviceRolling();
    bool hasEngine() const;

    // 1 (video server) for an ID of exactly 16 characters ending in "N", else 0 (camera).
    static int deviceTypeOfDeviceID(std::string_view deviceID);
    // The device's current route; "0.0.0.0", 80, 443, 554 without a stored record.
    std::shared_ptr<devices::RollingInfo> rollingInfoOfDeviceID(const std::string& deviceID) const;
    // Asks the engine for the device's route with the device's own credentials (empty texts when
    // it has none). No effect without an engine.
    void updateDeviceRollingInfo(const std::string& deviceID, bool forceUpdate);

    // The engine's callback (user value: the delegate) and the report it hands on.
    static void AppDelegate_deviceRollingCallback(void* user, int status,
                                                  const devices::t_device_rolling_camera_info* info,
                                                  const char* response);
    // Stores what the report says at once; the notification follows on the main queue.
    void handleDeviceRollingStatus(int status, const devices::t_device_rolling_camera_info* info,
                                   const std::optional<std::string>& response);

    // "host:port" of the configuration's register_server; none when missing, empty or malformed
    // (a malformed value writes one log line).
    static std::optional<std::pair<std::string, int>> registerServerFromConfig(const platform::Config& config);
    // Sets the shared state's register server from the configuration (launch).
    static void applyRegisterServerConfig(appcore::AppState& state, const platform::Config& config);

private:
    void postUpdate(platform::Dictionary userInfo);

    appcore::AppState& state_;
    platform::NotificationCenter& center_;
    platform::MainQueue& queue_;
    // Watched by the queued announcements; reset first thing in the destructor.
    std::shared_ptr<const DeviceRollingDelegate*> self_;
    Services services_;
    devices::DeviceRollingSettings settings_;

    void* hDeviceRolling_ = nullptr;
    char m_szSessionID[kBufferSize] = {};
    char m_szDeviceID[kBufferSize] = {};
    char m_szUserName[kBufferSize] = {};
    char m_szPassword[kBufferSize] = {};
};

}  // namespace approlling
