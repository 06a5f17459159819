// Asks a camera for its facts (getparam.cgi) and files them in the application's live camera
// collection and the per-user camera data store; renames a camera and switches its digital
// outputs through the CGI client. Every operation ends in one notification on the main queue,
// with the collector as its sender and "DeviceID" and "Status" in its user information.
#pragma once

#include "DeviceRequester.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace devices {

class CameraInfo;

class BatchCameraInfoCollector {
public:
    static constexpr const char* kCameraInfoCollectCompleted = "CameraInfoCollectCompletedNotification";
    static constexpr const char* kUpdateCameraNameCompleted = "UpdateCameraNameCompletedNotification";
    static constexpr const char* kSetCameraDOCompleted = "SetCameraDOCompletedNotification";
    // The groups the current firmware is asked for.
    static constexpr const char* kCollectQuery =
        "system_hostname&system_info_modelname&system_info_serialnumber&system_info_deviceid&"
        "system_info_firmwareversion&system_info_extendedmodelname&camctrl&videoin&network_http&network_https&"
        "network_rtsp&capability&network_sip";

    static BatchCameraInfoCollector& sharedObject();

    // A camera collects with its connection record; any other device (or none) posts nothing.
    void collectCameraWithDeviceID(const std::string& deviceID);
    // The current firmware's viewer request; a 404 falls back to the older firmware's request.
    void collectCameraWithDeviceID(const std::string& deviceID, const std::string& IP, std::int64_t port, bool useHTTPS,
                                   const std::string& username, const std::string& password);
    // The older firmware's admin request for every parameter.
    void collectOldModelCameraWithDeviceID(const std::string& deviceID, const std::string& IP, std::int64_t port,
                                           bool useHTTPS, const std::string& username, const std::string& password);
    // The name goes out as one query value (only unreserved characters stay unescaped).
    void updateCameraName(const std::string& name, const std::string& deviceID);
    void setCameraDO(const std::string& index, const std::string& state, const std::string& deviceID);

    void notifyCompleteWithStatus(long status, const std::string& deviceID, std::shared_ptr<CameraInfo> object,
                                  const std::string& notificationName);
    void notifyCompleteWithStatus(long status, const std::string& deviceID, const std::string& notificationName);

    // No collection outstanding now posts its notification.
    void cancel();

    // The application uses sharedObject(); a collector of its own has its own cancel.
    BatchCameraInfoCollector();

private:
    void collect(const std::string& deviceID, const std::string& url, const std::string& username,
                 const std::string& password, bool older, std::string IP, std::int64_t port, bool useHTTPS);
    // Parses an answer and stores the camera record it gives (nullptr for an empty answer).
    std::shared_ptr<CameraInfo> fileAnswer(const std::string& deviceID, const std::string& body);

    DeviceRequester requester_;
    std::mutex lock_;  // answers are parsed and stored one at a time; never held while posting
};

}  // namespace devices
