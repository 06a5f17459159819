// The device CGI client: builds the URLs of a camera's or a video-server channel's CGI commands
// and snapshots from the device's connection record, sends them with the device's credentials
// and reports the result through blocks on the main queue.
//
// Credentials go out only when the device asks: the first request carries no Authorization; a
// Digest challenge is answered once with the credentials of the request being challenged; a
// camera's Basic challenge is answered once; a server request never answers Basic. Certificates
// follow the devices' TLS policy (system trust, else the pin of the device's first certificate).
#pragma once

#include "DeviceRequester.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace devices {

class CameraCommander {
public:
    // The answer as text (empty for a 200 without a body or a 204).
    using Success = std::function<void(const std::string& text)>;
    using ImageSuccess = std::function<void(const QImage& image)>;
    // The HTTP status of the answer (0 when none arrived) and what went wrong.
    using Failure = std::function<void(long status, const std::string& error)>;

    // Failure texts of the client itself (the transport's own come from the URL session).
    static constexpr const char* kUnknownDevice = DeviceRequester::kUnknownDevice;
    static constexpr const char* kNotAnImage = "not an image";

    static CameraCommander& sharedObject();

    // "http(s)://host:port", with an IPv6 address in brackets, and for a substation the
    // percent-encoded "/S_{parent}/.../S_{id}" path. Empty for a device without a record.
    static std::string baseURLofDeviceID(const std::string& deviceID);
    // The camera form for a camera (also without a record), the server-channel form with the
    // channel's Name for a video server (empty when the channel has no record or name), and
    // the empty text for any other device type.
    static std::string commandPath(const std::string& command, const std::string& permission,
                                   const std::string& deviceID, const std::string& MAC);
    static std::string commandPathToCamera(const std::string& command, const std::string& permission);
    static std::string commandPathToServer(const std::string& command, const std::string& permission,
                                           const std::string& cameraName);
    // Base URL + "video.jpg?channel=<channel>" in "viewer" (channel counts from 1), or the older
    // form "video.jpg" with no folder. Empty when the device has no record or no path.
    static std::string snapshotURLofDeviceID(const std::string& deviceID, const std::string& MAC, long channel);
    static std::string snapshotURLofOldModelDeviceID(const std::string& deviceID, const std::string& MAC);
    // "http(s)://host:port" for an address given directly.
    static std::string baseURL(const std::string& IP, std::int64_t port, bool useHTTPS);

    // A camera request when the device's type is camera, a server request when it is video
    // server; any other type sends nothing and calls no block. A device without a record fails
    // at once (status 0, kUnknownDevice).
    void sendCommand(const std::string& command, const std::string& permission, const std::string& deviceID,
                     const std::string& MAC, Success success, Failure failure);
    void sendCommandToCamera(const std::string& command, const std::string& permission, const std::string& IP,
                             std::int64_t port, bool useHTTPS, const std::string& username, const std::string& password,
                             Success success, Failure failure);
    void sendCommandToServer(const std::string& command, const std::string& permission, const std::string& IP,
                             std::int64_t port, bool useHTTPS, const std::string& username, const std::string& password,
                             const std::string& cameraName, Success success, Failure failure);

    void sendRequestToCamera(const std::string& url, const std::string& username, const std::string& password,
                             Success success, Failure failure);
    void sendRequestToServer(const std::string& url, const std::string& username, const std::string& password,
                             Success success, Failure failure);
    void downloadSnapshotFromCamera(const std::string& url, const std::string& username, const std::string& password,
                                    ImageSuccess success, Failure failure);
    void downloadSnapshotFromServer(const std::string& url, const std::string& username, const std::string& password,
                                    ImageSuccess success, Failure failure);

    // No request outstanding now calls a block any more; their transfers are aborted.
    void cancel();

    // The application uses sharedObject(); a commander of its own has its own cancel.
    CameraCommander();
    ~CameraCommander();
    CameraCommander(const CameraCommander&) = delete;
    CameraCommander& operator=(const CameraCommander&) = delete;

private:
    std::unique_ptr<DeviceRequester> requester_;
};

// Percent-encodes one path segment: everything but letters, digits and -._~!$&'()*+,;=:@ is
// escaped (braces become %7B and %7D; a "/", "?" or "#" cannot split the segment or end the path).
std::string percentEncodePathSegment(const std::string& text);
// Percent-encodes a query value: only the unreserved characters (letters, digits, -._~) stay,
// so "&", "=" and spaces cannot split or end the value.
std::string percentEncodeQueryValue(const std::string& text);

}  // namespace devices
