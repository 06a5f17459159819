// The cloud portal client: each of the portal's services as one call, sent as an HTTPS POST of
// a JSON object to <portalServerURL>/service, its result posted as a named notification.
#pragma once

#include "platform/Value.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class RemoteLogger;

namespace platform {
class Config;
class CookieStorage;
class MainQueue;
class NotificationCenter;
class URLSession;
struct URLRequest;
}  // namespace platform

namespace devices {

enum class PortalServiceID : int {
    SignUp = 0,
    Login = 1,
    ForgotPassword = 2,
    Logout = 3,
    AddCamera = 4,
    RemoveCamera = 5,
    QueryCamera = 6,
    GetCameraStatus = 7,
    GetFirmwareInfo = 8,
    ResendActiveMail = 9,
};

// Results: "<Service>SuccessNotification" with {"Object": ...} (or an empty userInfo) and
// "<Service>FailureNotification" with {"Message": text}, posted on the main queue with the
// PortalService as sender. A failure is also written to the usage log (service, message).
//
// Cookies: every request carries the jar's cookies for the portal; SignUp, Login, ForgotPassword
// and ResendActiveMail first clear the jar, so they go out with none. A Login answered with
// Status 0 turns each portal cookie into one that lasts 365 days, keeping all its attributes.
// Logout clears the jar whatever the answer.
//
// TLS: the portal's certificate must pass the system's trust store plus the configured extra
// anchor ("portal_ca_file"); there is no trust-on-first-use.
//
// Logs: the service and its Status or the failure's kind, never a request or reply body (the
// camera list holds every device's password) nor a cookie.
//
// Threads: the calls are made and the notifications delivered on the main queue; the
// configuration members may be called from any thread.
class PortalService {
public:
    // The time-out of every request but a multi-device AddCamera, which has 30 s per device.
    static constexpr std::chrono::seconds kDefaultTimeout{60};
    static constexpr std::chrono::seconds kAddCameraTimeoutPerDevice{30};
    static constexpr std::chrono::seconds kLoginCookieLifetime{31'536'000};
    static constexpr std::string_view kDefaultPortalServerURL = "https://127.0.0.1:8443";

    // The one instance, on the shared URL session, cookie jar, notification centre and main
    // queue, configured from Config::shared(); usage records through RemoteLogger::sharedService().
    static PortalService& sharedService();

    // cookies is the jar of session (the one it was made with); usageLog may be null (no usage
    // records).
    PortalService(platform::URLSession& session, platform::CookieStorage& cookies, platform::NotificationCenter& center,
                  platform::MainQueue& queue, const platform::Config& config, RemoteLogger* usageLog);
    ~PortalService();
    PortalService(const PortalService&) = delete;
    PortalService& operator=(const PortalService&) = delete;

    // The "ServiceID" text; another number throws std::invalid_argument("Unexpected ServiceID").
    static std::string serviceIDToString(int serviceID);
    // The notification name (2n success, 2n+1 failure of service n); another number throws
    // std::invalid_argument("Unexpected NotificationID").
    static std::string notificationIDToString(int notificationID);
    // The English text of a failure's message key; "unknown_error" is formatted with status.
    static std::string messageForStatus(std::optional<std::int64_t> status);
    // The "Timezone" text of an offset from UTC: "+05:30", "-03:30", "00:00".
    static std::string formatStringFromTimeZone(std::chrono::seconds offsetFromUTC);
    // That text for the system's time zone now (TZ included, daylight saving included).
    static std::string currentTimeZoneText();

    void signupWithUsername(const std::string& user, const std::string& password);
    void loginWithUsername(const std::string& user, const std::string& password);
    void forgotPasswordWithUsername(const std::string& user);
    void resendActivationWithUsername(const std::string& user);
    void logout();
    void addCameraWithCameras(const std::vector<std::string>& deviceIDs);
    void removeCameraWithCameras(const std::vector<std::string>& deviceIDs);
    void queryCamera();
    void getCameraStatusWithCameras(const std::vector<std::string>& deviceIDs);
    void getFirmwareInfoWithCameras(const std::vector<std::string>& modelNames);

    // Drops the results still to come: no notification follows for a request sent before.
    void cancel();

    // Scheme and host without a trailing slash; changes take effect from the next request.
    std::string portalServerURL() const;
    void setPortalServerURL(std::string url);

    // Sees every request as it is sent (tests read its time-out and headers).
    void setRequestObserver(std::function<void(PortalServiceID, const platform::URLRequest&)> observer);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace devices
