// The client of the TAVU video-management servers: one XML message per HTTP or HTTPS POST to the
// server's "/Tunnel/Message.aspx", answered in XML. It builds the request (headers, envelope,
// the substation tunnel header), meets the server's Digest or NTLM challenge with the addressed
// device's credentials, classifies the reply, hands a good reply to the message's handler (which
// files it in the device stores and the live collection) and announces every outcome with one
// completion notification on the main queue.
//
// Threads: every operation is called on the main thread; replies, handlers and store writes run
// on the main queue. The handlers write AppState's cameraInfoCollection under its collections
// lock (which the route finder's thread also takes) and the per-user stores through their
// registry lock; a record already in the collection is never changed in place (a changed copy
// replaces it), since other threads may hold it.
//
// Credentials travel with each request, so overlapping requests to different servers each answer
// their own challenge. Certificates follow the devices' TLS policy (system trust, else the pin of
// the server's first certificate). Values put into a message are XML-escaped.
//
// Ownership: each request's handlers live in the requester's completion until it runs on the main
// queue; the collector owns the requester, whose destructor and cancel() drop every completion
// still waiting, so a handler never runs after its collector is gone.
#pragma once

#include "DeviceRequester.h"

#include "platform/Value.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devices {

class CameraInfo;
class QNTRRecordingClip;

// One built request: where it goes, what it carries and whose credentials answer its challenge.
struct ServerRequest {
    std::string method = "POST";
    std::string url;
    platform::URLHeaders headers;
    std::string body;
    std::string username;
    std::string password;
    bool useNTLM = false;
};

// What a success or failure handler is given: the HTTP status (0 when no answer came), the
// reply body (read for a 200 only) and what went wrong (empty on success).
struct ServerReply {
    long status = 0;
    std::string body;
    std::string error;
};

class BatchServerInfoCollector {
public:
    using Handler = std::function<void(const ServerReply&)>;
    using Date = std::chrono::system_clock::time_point;

    // The server's answer to an operation the account may not perform.
    static constexpr std::int64_t kPermissionRefused = 80260004;
    static constexpr const char* kMessagePath = "Tunnel/Message.aspx";
    // The most channels read from one channel-list reply (each may carry placeholder tables of
    // up to ParameterLimits::kMaxChannels x kMaxStreams names); further Cam elements are left out.
    static constexpr std::size_t kMaxServerChannels = 1024;
    static constexpr const char* kXMLDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

    static constexpr const char* kServerInfoCollectCompleted = "ServerInfoCollectCompletedNotification";
    static constexpr const char* kServerNameCollectCompleted = "ServerNameCollectCompletedNotification";
    static constexpr const char* kServerTopologyCollectCompleted = "ServerTopologyCollectCompletedNotification";
    static constexpr const char* kServerLogicalTreeViewCollectCompleted =
        "ServerLogicalTreeViewCollectCompletedNotification";
    static constexpr const char* kServerNodeInfoCollectCompleted = "ServerNodeInfoCollectCompletedNotification";
    static constexpr const char* kRefreshServerNodeCompleted = "RefreshServerNodeCompletedNotification";
    static constexpr const char* kServerPresetCollectCompleted = "ServerPresetCollectCompletedNotification";
    static constexpr const char* kSetServerDOCompleted = "SetServerDOCompletedNotification";
    static constexpr const char* kUpdateServerNameCompleted = "UpdateServerNameCompletedNotification";
    static constexpr const char* kServerLocationNameCollectCompleted = "ServerLocationNameCollectCompletedNotification";
    static constexpr const char* kQueryServerRecordingTimeIntervalCompleted =
        "QueryServerRecordingTimeIntervalCompletedNotification";
    static constexpr const char* kPTZControlCompleted = "PTZControlCompletedNotification";

    // The application-wide user default: station ID -> the camera node names it shows.
    static constexpr const char* kLogicalTreeCollection = "LogicalTreeCollection";
    // The relay request's parameter groups.
    static constexpr const char* kRelayQuery =
        "system_hostname&system_info_modelname&system_info_serialnumber&system_info_deviceid&"
        "system_info_firmwareversion&system_info_extendedmodelname&camctrl&videoin&network_http&network_https&"
        "network_rtsp&capability&network_sip";

    static BatchServerInfoCollector& sharedObject();
    // The application uses sharedObject(); a collector of its own has its own cancel.
    BatchServerInfoCollector();

    // --- Transport ---------------------------------------------------------------------------
    // "http(s)://IP:port/Tunnel/Message.aspx" of a stored server (a substation: its owner's
    // endpoint); "/" for a record that is no server or no record.
    static std::string messageURLOfDeviceID(const std::string& deviceID);
    static std::string messageURLOfIP(const std::string& IP, std::int64_t port, bool useHTTPS);
    // The POST of the message: "Content-Type" application/xml, "AuthType" "AD" (NTLM) or
    // "digest", for a substation "Tunnel-Headers" {"target":"S_{parent}/.../S_{id}"} as valid
    // JSON, the body the XML declaration directly followed by the message. No cookie is sent.
    static ServerRequest requestWithURL(const std::string& url, const std::string& message, bool useNTLM);
    static ServerRequest requestWithURL(const std::string& url, const std::string& message, bool useNTLM,
                                        const std::optional<std::vector<std::string>>& parentSubstationIDs,
                                        const std::optional<std::string>& substationID);
    // With the device's tunnel header, NTLM flag and credentials (none without a record).
    static ServerRequest requestWithURL(const std::string& url, const std::string& message,
                                        const std::string& deviceID);
    // A device ID given as a literal is a device ID, not an NTLM flag.
    static ServerRequest requestWithURL(const std::string& url, const std::string& message, const char* deviceID) {
        return requestWithURL(url, message, std::string(deviceID));
    }
    // The "Tunnel-Headers" value, or nothing without a substation ID or parent list.
    static std::optional<std::string> tunnelHeaderValue(
        const std::optional<std::vector<std::string>>& parentSubstationIDs,
        const std::optional<std::string>& substationID);

    // Sends and classifies: a 200 whose "<Code>" (any case) holds 80260004 runs failure and
    // posts 80260004; another 200 runs success and posts 200; a connection reset or lost
    // connection is sent again (three times at most, after 0.25, 0.5 and 1 s), and then, like
    // any other outcome, runs failure and posts the last attempt's status (0 without an answer).
    // The handler runs before the notification is queued.
    void performSessionTaskForRequest(ServerRequest request, const std::string& deviceID,
                                      const std::optional<std::string>& MAC, const std::string& notificationName,
                                      Handler success, Handler failure);
    // Posts on the main queue: "DeviceID", "MAC" (or ""), "Status", "UserInfo" (or "").
    void notifyCompleteWithStatus(std::int64_t status, const std::string& deviceID,
                                  const std::optional<std::string>& MAC, const std::string& notificationName,
                                  platform::Value userInfo = {});
    // The integer value between the first "<Code>" and the next "</Code>" (any case); 0 without.
    static std::int64_t parseServerErrorCode(std::string_view reply);
    // No request outstanding now runs a handler or posts; their transfers are aborted.
    void cancel();

    // --- Server, topology and channel queries -------------------------------------------------
    void collectServerInfoWithIP(const std::string& IP, std::int64_t port, bool useHTTPS, const std::string& username,
                                 const std::string& password, bool useNTLM, const std::string& deviceID);
    void collectServerInfoWithDeviceID(const std::string& deviceID);
    void collectServerNameWithDeviceID(const std::string& deviceID);
    void collectStationTopologyWithDeviceID(const std::string& deviceID);
    void collectLogicalTreeViewWithDeviceID(const std::string& deviceID);
    void collectAllCameraNodeInfoWithDeviceID(const std::string& deviceID);
    void refreshCameraNodeInfoWithDeviceID(const std::string& deviceID, const std::string& MAC);
    void relayCameraNodeWithDeviceID(const std::string& deviceID, const std::string& MAC);
    void relayOldModelCameraNodeWithDeviceID(const std::string& deviceID, const std::string& MAC);

    // Reply readers (no side effects but log lines). Values read by scanning the text are
    // unescaped for the five predefined entities.
    static std::optional<std::string> parseServerVersion(std::string_view reply);
    static std::int64_t parseServerHTTPPort(std::string_view reply);
    static std::int64_t parseServerHTTPSPort(std::string_view reply);
    static std::int64_t parseServerCMSPort(std::string_view reply);
    // "00" first, then the value of each element of the capability string, read within the
    // text: a header or element that runs past the end ends the list there.
    static platform::Array parsServerCapArray(std::string_view reply);
    // Appends the values of the elements in text[location, length) (hex digits: tag, length n,
    // 2n digits of value), never reading past the text.
    static void parseTagFromString(std::string_view text, std::size_t length, std::size_t tagLocation,
                                   platform::Array& array);
    static std::string parseServerName(std::string_view reply);
    static std::optional<std::string> parseServerModel(std::string_view reply);
    static std::optional<std::string> parseServerQNTRModel(std::string_view reply);
    // Nothing when the reply has no readable topology.
    static std::optional<std::vector<std::string>> parseStationTopologyFromXMLData(std::string_view reply);
    // Nothing when the reply has no readable tree list.
    static std::optional<platform::Dictionary> parseLogicalTreeViewFromXMLData(std::string_view reply,
                                                                               const std::string& deviceID);
    // Channel key -> CameraInfo; nothing when the reply has no readable channel list. At most
    // kMaxServerChannels channels are read.
    static std::optional<platform::Dictionary> parseCameraInfosFromXMLData(std::string_view reply);
    // The records in reply order (what parseCameraInfosFromXMLData keys).
    static std::optional<std::vector<std::shared_ptr<CameraInfo>>> parseCameraInfoListFromXMLData(
        std::string_view reply);
    static bool checkServerVersion(std::string_view version);

    // --- Commands, presets, locations and recordings ------------------------------------------
    void collectCameraPresetInfoWithDeviceID(const std::string& deviceID, const std::string& MAC);
    // "Left", "Right", "Up", "Down", "Home", "ZoomIn", "ZoomOut" are PTZ actions; any other
    // command is a preset name. failure (may be empty) runs on the main queue after any failure.
    void controlPTZWithDeviceID(const std::string& deviceID, const std::string& cameraName, std::int64_t channel,
                                std::int64_t stream, const std::string& ptzCommand, std::function<void()> failure);
    // index counts from 0; a non-zero status sets the output ("H"), 0 clears it ("L"). Numbers
    // and texts are read for their integer value.
    void setServerDO(const platform::Value& index, const platform::Value& status, const std::string& deviceID,
                     const std::string& MAC);
    void updateServerName(const std::string& name, const std::string& deviceID);
    void collectLocationNameWithDeviceID(const std::string& deviceID);
    // "UserInfo" holds an Array of QNTRRecordingClip after a 200 reply.
    void queryRecordingTimeIntervalWithDeviceID(const std::string& deviceID, const std::string& locationName,
                                                Date startTime, Date endTime);

    // The names inside the "<Pos ...>" elements (any case), at most ParameterLimits::kMaxPresets.
    static std::vector<std::string> parsePresetLocList(std::string_view reply);
    // Alias (first character made "C") -> name, for each "<Name>" followed by an "<Alias>".
    static platform::Dictionary parseQueryLocation(std::string_view reply);
    static platform::Dictionary generateDefaultLocationNamesForServer(const std::string& deviceID);
    static std::vector<std::shared_ptr<QNTRRecordingClip>> parseRecordingClipsFromXMLData(std::string_view reply);
    // "yyyy-MM-ddTHH:mm:ss.SSS" (the first 23 characters, UTC); nothing for a shorter or
    // malformed text.
    static std::optional<std::chrono::system_clock::time_point> parseRecordingTime(std::string_view text);

private:
    static DeviceRequest deviceRequestOf(ServerRequest request);
    // The four steps of every message: the device's credentials, URL and request, then send.
    void sendMessage(const std::string& deviceID, const std::string& message, const std::optional<std::string>& MAC,
                     const std::string& notificationName, Handler success, Handler failure = {});
    void relay(const std::string& deviceID, const std::string& MAC, bool olderForm);
    void fileRelayAnswer(const std::string& deviceID, const std::string& MAC, const std::string& body);

    void handleServerInfo(const std::string& deviceID, const std::string& body);
    void handleServerName(const std::string& deviceID, const std::string& body);
    void handleTopology(const std::string& deviceID, const std::string& body);
    void handleLogicalTree(const std::string& deviceID, const std::string& body);
    void handleAllCameras(const std::string& deviceID, const std::string& body);
    void handleRefresh(const std::string& deviceID, const std::string& MAC, const std::string& body);

    DeviceRequester requester_;
};

// Writes one channel record into the server's entry of the live collection, under the
// collections lock; the other channels stay.
void storeServerChannelRecord(const std::string& deviceID, std::shared_ptr<CameraInfo> record);
// Replaces the server's whole channel dictionary in the live collection, under the lock.
void replaceServerChannels(const std::string& deviceID, platform::Dictionary channels);

}  // namespace devices
