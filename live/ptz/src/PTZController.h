// Pan, tilt, zoom, home and preset requests for one tile, and the test whether a device takes
// them at all. Stateless: class functions only, called on the main thread.
//
// Three roads: a camera gets a CGI request; a video server (CameraInfo IsVideoServer) first
// answers a parameter query for the channel's camera ID, then gets the CGI request with that ID;
// a TAVU server or substation (connection record device type other than camera) gets an XML
// message through the server client. Requests run asynchronously; the failure block is the only
// report, and it runs on a later turn of the main queue.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace devices {
class CameraInfo;
}
namespace livelayout {
class ViewCellSetting;
}

namespace liveptz {

class PTZController {
public:
    // Takes no arguments and may be empty (then nothing is reported).
    using Failure = std::function<void()>;

    // The movement commands; any other command text is a preset name.
    static constexpr const char* kLeft = "Left";
    static constexpr const char* kRight = "Right";
    static constexpr const char* kUp = "Up";
    static constexpr const char* kDown = "Down";
    static constexpr const char* kHome = "Home";
    static constexpr const char* kZoomIn = "ZoomIn";
    static constexpr const char* kZoomOut = "ZoomOut";

    // Older PTZ models that take their CGI requests directly under /cgi-bin/, without a
    // permission folder (compared with the camera's Model exactly).
    static constexpr std::array<const char*, 2> kFolderlessModels{"OLDPTZ-A", "OLDPTZ-B"};

    // Device types of the support test: a camera or video server, a TAVU server.
    static constexpr std::int64_t kDeviceTypeCamera = 0;
    static constexpr std::int64_t kDeviceTypeServer = 1;

    // PTZCap bit 0x80 clear: bit 0x4 or 0x8. Bit 0x80 set: bit 0x8000 for a server (type 1),
    // IsPTZ for a camera (type 0). Any other type: no.
    static bool isSupportPTZ(const devices::CameraInfo& camera, std::int64_t deviceType);
    // PTZCap bit 0x10.
    static bool isSupportZoom(const devices::CameraInfo& camera);

    static void actionLeftToCamera(const devices::CameraInfo& camera, const livelayout::ViewCellSetting& cell,
                                   Failure failure);
    static void actionRightToCamera(const devices::CameraInfo& camera, const livelayout::ViewCellSetting& cell,
                                    Failure failure);
    static void actionUpToCamera(const devices::CameraInfo& camera, const livelayout::ViewCellSetting& cell,
                                 Failure failure);
    static void actionDownToCamera(const devices::CameraInfo& camera, const livelayout::ViewCellSetting& cell,
                                   Failure failure);
    static void actionHomeToCamera(const devices::CameraInfo& camera, const livelayout::ViewCellSetting& cell,
                                   Failure failure);
    static void actionZoomInToCamera(const devices::CameraInfo& camera, const livelayout::ViewCellSetting& cell,
                                     Failure failure);
    static void actionZoomOutToCamera(const devices::CameraInfo& camera, const livelayout::ViewCellSetting& cell,
                                      Failure failure);
    // A preset named like a movement command runs that movement.
    static void actionPresetToCamera(const devices::CameraInfo& camera, const std::string& preset,
                                     const livelayout::ViewCellSetting& cell, Failure failure);

    // Picks the road from the tile's connection record (a device without one is a camera).
    static void sendPTZcommand(const std::string& command, const devices::CameraInfo& camera,
                               const livelayout::ViewCellSetting& cell, Failure failure);
    // The CGI road with a camera ID (0 when there is none; only a video server's request
    // carries it, and never a preset recall's).
    static void sendPTZcommand(const std::string& command, const devices::CameraInfo& camera,
                               const livelayout::ViewCellSetting& cell, std::int64_t camID, Failure failure);

    // The CGI request (without folder) for a command: "camctrl.cgi?channel=N[&camid=ID]&move=..."
    // or "recall.cgi?channel=N&recall=<preset, percent-encoded as one query value>", where N is
    // the tile channel - 1.
    static std::string cgiRequest(const std::string& command, std::int64_t tileChannel, bool isVideoServer,
                                  std::int64_t camID);
    // The camera-ID query of a video-server channel (tile channel counted from 1).
    static std::string cameraIDQuery(std::int64_t tileChannel);
    // The camera ID in a query answer: the number between "cameraid='" and the next "'" (any
    // case); 0 when the tag is missing; nothing when the value is not a number in the 64-bit
    // range.
    static std::optional<std::int64_t> cameraIDFromAnswer(const std::string& text);
    // "" for the older models that take their requests directly under /cgi-bin/, else "viewer".
    static std::string permissionForModel(const std::optional<std::string>& model);
    // Whether a successful answer still says the request was not authorised: it holds both
    // "authoriz" and "401", in any case.
    static bool answerSaysUnauthorized(const std::string& text);
};

}  // namespace liveptz
