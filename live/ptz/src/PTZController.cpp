/*
 * Turns a tile's movement or preset command into a request to the device behind it. The named
 * actions all funnel into the four-argument sendPTZcommand, which chooses between the server
 * client and the CGI road. The five-argument overload ends the CGI road: it builds the request,
 * picks the folder and watches the answer for a refused authorisation. For a video server that
 * overload is entered only from the success callback of the camera-ID query, so the query always
 * comes first. Callbacks run after the caller has returned, so what they need is captured by
 * value.
 */
#include "PTZController.h"

#include "BatchServerInfoCollector.h"
#include "CameraCommander.h"
#include "CameraInfo.h"
#include "ConnectionInfoManager.h"
#include "DeviceClientLog.h"
#include "StringCategories.h"
#include "ViewCellSetting.h"

#include "platform/MainQueue.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace liveptz {
namespace {

// One row of the table: the command text and the query piece it becomes. The piece brings its own
// "&", so it can be appended straight after the channel or the camera ID.
struct Movement {
    std::string_view command;
    std::string_view part;
};

// The size is written out and must match the rows. A larger number would leave entries with an
// empty command, and an empty preset name would match them.
constexpr std::array<Movement, 7> kMovements{{
    {PTZController::kLeft, "&move=left"},
    {PTZController::kRight, "&move=right"},
    {PTZController::kUp, "&move=up"},
    {PTZController::kDown, "&move=down"},
    {PTZController::kHome, "&move=home"},
    {PTZController::kZoomIn, "&zoom=tele"},
    {PTZController::kZoomOut, "&zoom=wide"},
}};

constexpr std::string_view kViewer = "viewer";

// The match is exact and case-sensitive: "Left" finds its row, while "left" finds none and is then
// recalled as a preset. The pointer leads into the static table and stays valid.
const Movement* movementFor(const std::string& command) {
    for (const Movement& m : kMovements) {
        if (m.command == command)
            return &m;
    }
    return nullptr;
}

// ASCII letters compared without regard to case.
bool containsIgnoringCase(std::string_view text, std::string_view word) {
    // Done by hand so that the result does not depend on the locale and negative char values,
    // which std::tolower must not be given, pass through unchanged.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// The failure block on a later turn of the main queue; an absent block is skipped.
void reportFailure(const PTZController::Failure& failure) {
    // The posted lambda holds its own copy of the block, because the reference may be gone when
    // its turn comes.
    if (failure)
        platform::MainQueue::main().post([failure] { failure(); });
}

}  // namespace

// The device type counts only when bit 0x80 is set. PTZCap 0x04 gives yes for any type; 0x84 gives
// no for a server, which then needs 0x8000, and leaves a camera to IsPTZ.
bool PTZController::isSupportPTZ(const devices::CameraInfo& camera, std::int64_t deviceType) {
    if ((camera.PTZCap & 0x80) == 0)
        return (camera.PTZCap & (0x4 | 0x8)) != 0;
    if (deviceType == kDeviceTypeServer)
        return (camera.PTZCap & 0x8000) != 0;
    if (deviceType == kDeviceTypeCamera)
        return camera.IsPTZ != 0;
    return false;
}

// Independent of isSupportPTZ: PTZCap 0x10 alone gives yes here and no there.
bool PTZController::isSupportZoom(const devices::CameraInfo& camera) { return (camera.PTZCap & 0x10) != 0; }

void PTZController::actionLeftToCamera(const devices::CameraInfo& camera, const livelayout::ViewCellSetting& cell,
                                       Failure failure) {
    sendPTZcommand(kLeft, camera, cell, std::move(failure));
}
void PTZController::actionRightToCamera(const devices::CameraInfo& camera, const livelayout::ViewCellSetting& cell,
                                        Failure failure) {
    sendPTZcommand(kRight, camera, cell, std::move(failure));
}
void PTZController::actionUpToCamera(const devices::CameraInfo& camera, const livelayout::ViewCellSetting& cell,
                                     Failure failure) {
    sendPTZcommand(kUp, camera, cell, std::move(failure));
}
void PTZController::actionDownToCamera(const devices::CameraInfo& camera, const livelayout::ViewCellSetting& cell,
                                       Failure failure) {
    sendPTZcommand(kDown, camera, cell, std::move(failure));
}
void PTZController::actionHomeToCamera(const devices::CameraInfo& camera, const livelayout::ViewCellSetting& cell,
                                       Failure failure) {
    sendPTZcommand(kHome, camera, cell, std::move(failure));
}
void PTZController::actionZoomInToCamera(const devices::CameraInfo& camera, const livelayout::ViewCellSetting& cell,
                                         Failure failure) {
    sendPTZcommand(kZoomIn, camera, cell, std::move(failure));
}
void PTZController::actionZoomOutToCamera(const devices::CameraInfo& camera, const livelayout::ViewCellSetting& cell,
                                          Failure failure) {
    sendPTZcommand(kZoomOut, camera, cell, std::move(failure));
}
void PTZController::actionPresetToCamera(const devices::CameraInfo& camera, const std::string& preset,
                                         const livelayout::ViewCellSetting& cell, Failure failure) {
    sendPTZcommand(preset, camera, cell, std::move(failure));
}

void PTZController::sendPTZcommand(const std::string& command, const devices::CameraInfo& camera,
                                   const livelayout::ViewCellSetting& cell, Failure failure) {
    const auto connection = devices::ConnectionInfoManager::connectionInfoForDeviceID(cell.deviceID);
    const std::int64_t deviceType = connection ? connection->deviceType : devices::ConnectionInfo::kCamera;
    const std::string deviceID = cell.deviceID.value_or("");
    // Decided before IsVideoServer is looked at, so a device on the server road never causes a
    // camera-ID query.
    if (deviceType != devices::ConnectionInfo::kCamera) {
        // The server gets the tile's channel as it stands; only the CGI road subtracts one.
        devices::BatchServerInfoCollector::sharedObject().controlPTZWithDeviceID(
            deviceID, camera.Name.value_or(""), cell.channel, cell.preferedStreamIndex, command, std::move(failure));
        return;
    }
    if (camera.IsVideoServer == 0) {
        // The 0 is a filler: cgiRequest leaves camid out when IsVideoServer is 0.
        sendPTZcommand(command, camera, cell, 0, std::move(failure));
        return;
    }
    // The camera record and the tile are copied: the answer comes on a later turn.
    auto cameraCopy = std::make_shared<devices::CameraInfo>(camera);
    auto cellCopy = std::make_shared<livelayout::ViewCellSetting>(cell);
    // The query goes under the viewer folder for any model; only the command after it chooses its
    // folder by model.
    devices::CameraCommander::sharedObject().sendCommand(
        cameraIDQuery(cell.channel), std::string(kViewer), deviceID, cell.MAC.value_or(""),
        [command, cameraCopy, cellCopy, failure](const std::string& text) {
            // Stays 0 for an empty answer. A missing tag and an unreadable value also end as 0, so
            // each successful query is followed by the command.
            std::int64_t camID = 0;
            if (!text.empty()) {
                const auto read = cameraIDFromAnswer(text);
                if (!read)
                    devices::deviceClientLog("PTZ camera ID is not a number in range; sending none");
                camID = read.value_or(0);
            }
            sendPTZcommand(command, *cameraCopy, *cellCopy, camID, failure);
        },
        // A failed query ends the command: nothing is sent and nothing reported.
        [](long, const std::string& error) { devices::deviceClientLog("PTZ camera ID query failed: " + error); });
}

void PTZController::sendPTZcommand(const std::string& command, const devices::CameraInfo& camera,
                                   const livelayout::ViewCellSetting& cell, std::int64_t camID, Failure failure) {
    // The flag is read from the camera record and not inferred from camID, so a video server whose
    // ID came out as 0 still gets camid=0.
    const std::string request = cgiRequest(command, cell.channel, camera.IsVideoServer != 0, camID);
    devices::deviceClientLog("PTZ command: " + request);
    // An empty folder puts the request directly under /cgi-bin/.
    devices::CameraCommander::sharedObject().sendCommand(
        request, permissionForModel(camera.Model), cell.deviceID.value_or(""), cell.MAC.value_or(""),
        [failure](const std::string& text) {
            // The length only: the device clients never log an answer's body.
            devices::deviceClientLog("Response: " + std::to_string(text.size()) + " bytes");
            // A request can succeed over HTTP and still carry a refusal in its text, so the body
            // is examined too.
            if (answerSaysUnauthorized(text))
                reportFailure(failure);
        },
        [failure](long status, const std::string& error) {
            devices::deviceClientLog("PTZ request failed: " + error);
            // Other failures, such as status 500, end at the log line above and the caller hears
            // nothing.
            if (status == 401)
                reportFailure(failure);
        });
}

std::string PTZController::cgiRequest(const std::string& command, std::int64_t tileChannel, bool isVideoServer,
                                      std::int64_t camID) {
    // Tiles count channels from 1 and the CGI from 0: tile channel 4 becomes channel=3. The caller
    // must pass 1 or more, as nothing is clamped here.
    const std::string channel = std::to_string(tileChannel - 1);
    if (const Movement* movement = movementFor(command)) {
        std::string request = "camctrl.cgi?channel=" + channel;
        if (isVideoServer)
            request += "&camid=" + std::to_string(camID);
        return request + std::string(movement->part);
    }
    // One query value whatever the device named it: "&", "=" or "#" cannot add a parameter.
    return "recall.cgi?channel=" + channel + "&recall=" + devices::percentEncodeQueryValue(command);
}

// Tile channel 4 gives "getparam.cgi?camctrl_c3_cameraid=", a parameter name with no value after
// it.
std::string PTZController::cameraIDQuery(std::int64_t tileChannel) {
    return "getparam.cgi?" +
           devices::percentEncodeQueryValue("camctrl_c" + std::to_string(tileChannel - 1) + "_cameraid") + "=";
}

std::optional<std::int64_t> PTZController::cameraIDFromAnswer(const std::string& text) {
    const auto value = appcore::substringBetweenStartTag(text, "cameraid='", "'");
    if (!value)
        return 0;
    // Only borrows the characters of value, which therefore has to stay alive until the number is
    // read.
    std::string_view digits(*value);
    // std::from_chars does not skip leading blanks itself and would fail on them.
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t'))
        digits.remove_prefix(1);
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // An empty value or "none" fails as no number and too many digits as out of range; a negative
    // number parses but is turned down here. Reading stops at the first character that is not a
    // digit, so "2 " gives 2.
    if (ec != std::errc() || end == digits.data() || id < 0)
        return std::nullopt;
    return id;
}

std::string PTZController::permissionForModel(const std::optional<std::string>& model) {
    if (model) {
        for (std::string_view old : kFolderlessModels) {
            if (*model == old)
                return {};
        }
    }
    // A camera without a model is treated like one whose model is not listed.
    return std::string(kViewer);
}

// The two pieces may stand anywhere and in either order: "Authorization failed (401)" counts,
// "error 401" does not. The stem also matches "Unauthorized".
bool PTZController::answerSaysUnauthorized(const std::string& text) {
    return containsIgnoringCase(text, "authoriz") && containsIgnoringCase(text, "401");
}

}  // namespace liveptz
