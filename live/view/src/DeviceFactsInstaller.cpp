/*
 * Builds the callbacks through which the stream driver asks about a device, and hands them to the
 * frame manager. Each callback reads the stores when it is called, so answers follow later changes
 * to the records. A device with a connection record is answered from that record; one without is
 * answered from its cloud route, and its camera record comes from the live collection instead. An
 * empty optional tells the driver that nothing is known, as distinct from a known value of zero or
 * an empty string.
 */
#include "DeviceFactsInstaller.h"

#include "AppState.h"
#include "BatchCameraInfoCollector.h"
#include "BatchServerInfoCollector.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "DeviceTLSPolicy.h"

namespace live {

namespace {

// The camera record of a device without a connection record (a cloud device), which the camera
// record look-up does not serve: the live collection's record of a camera, or the channel (by
// MAC) of a server's channel dictionary.
std::shared_ptr<devices::CameraInfo> cloudCameraRecord(const std::string& id, const std::string& mac) {
    // The raw pointers found below are used only inside this callback. What leaves it is a
    // shared_ptr, which keeps the camera record alive on its own.
    return appcore::AppState::shared().withCameraInfoCollection(
        [&](platform::Dictionary& live) -> std::shared_ptr<devices::CameraInfo> {
            const platform::Value* entry = live.find(std::string_view(id));
            if (entry == nullptr) {
                return nullptr;
            }
            // An entry that is itself a camera is returned without looking at the MAC. Only an
            // entry of another kind is tried as a dictionary of channels.
            if (auto camera = entry->object<devices::CameraInfo>()) {
                return camera;
            }
            const platform::Dictionary* channels = entry->dictionary();
            const platform::Value* channel = channels != nullptr ? channels->find(std::string_view(mac)) : nullptr;
            return channel != nullptr ? channel->object<devices::CameraInfo>() : nullptr;
        });
}

// Tries the ordinary look-up first and the cloud collection last. A null result means that neither
// has a record for this ID and MAC.
std::shared_ptr<devices::CameraInfo> cameraRecordOf(const std::string& id, const std::string& mac) {
    if (auto camera = devices::CameraInfo::cameraInfoOfDeviceID(id, mac)) {
        return camera;
    }
    if (devices::ConnectionInfoManager::connectionInfoForDeviceID(id)) {
        // A connection record shows that this is not a cloud device, so the miss above is final
        // and the live collection is not consulted.
        return nullptr;
    }
    return cloudCameraRecord(id, mac);
}

}  // namespace

std::optional<media::ConnectionFacts> connectionFactsFromRoute(const devices::RollingInfo& route, int deviceType,
                                                               const std::string& username,
                                                               const std::string& password) {
    // A route record without a winner still carries the placeholder address 0.0.0.0.
    if (route.rollingType == devices::eNONE || route.IP.empty() || route.IP == "0.0.0.0") {
        return std::nullopt;
    }
    // The range is tested on the 64-bit value, before the narrowing to int. 443 and 65535 pass
    // unchanged, while -1, 0 and 65536 all become 0.
    const auto portOf = [](std::int64_t port) { return port > 0 && port <= 65535 ? static_cast<int>(port) : 0; };
    media::ConnectionFacts c;
    c.deviceType = deviceType;
    c.host = route.IP;
    c.port = portOf(route.httpPort);
    c.httpsPort = portOf(route.httpsPort);
    c.username = username;
    c.password = password;
    return c;
}

media::DeviceFacts deviceFactsFromStores(PTZTest supportsPTZ, CloudLookUps cloud) {
    media::DeviceFacts facts;
    // The closure owns its own CloudLookUps, so it stays usable after this function returns. What
    // those functions capture must live as long as the closure does.
    facts.connection = [cloud = std::move(cloud)](const std::string& id) -> std::optional<media::ConnectionFacts> {
        const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(id);
        if (!record) {
            // An unset route function and a null route end the same way, with no facts.
            const auto route = cloud.route ? cloud.route(id) : nullptr;
            if (!route) {
                return std::nullopt;
            }
            const auto credentials = cloud.credentials ? cloud.credentials(id) : std::nullopt;
            // This can still yield nothing, when the route has no winner or no address. Missing
            // credentials become two empty strings and do not stop the connection.
            return connectionFactsFromRoute(*route, cloud.deviceType ? cloud.deviceType(id) : 0,
                                            credentials ? credentials->first : std::string(),
                                            credentials ? credentials->second : std::string());
        }
        // Absent optional fields become empty values here. The port is taken as recorded, without
        // the range test that route ports get.
        media::ConnectionFacts c;
        c.useNTLM = record->useNTLM;
        c.deviceType = static_cast<int>(record->deviceType);
        c.host = record->IP.value_or("");
        c.port = static_cast<int>(record->port);
        c.username = record->username.value_or("");
        c.password = record->password.value_or("");
        c.isSubstation = record->isSubstation;
        c.substationID = record->substationID.value_or("");
        c.parentSubstationIDs = record->parentSubstationIDs.value_or(std::vector<std::string>{});
        return c;
    };
    facts.digitalOutputCount = [](const std::string& id, const std::string& mac) -> std::optional<int> {
        const auto camera = cameraRecordOf(id, mac);
        // An empty result means no camera record was found; 0 means a record that counts no
        // outputs.
        return camera ? std::optional<int>(static_cast<int>(camera->NDo)) : std::nullopt;
    };
    facts.camera = [](const std::string& id, const std::string& mac, int channel) -> std::optional<media::CameraFacts> {
        const auto camera = cameraRecordOf(id, mac);
        if (!camera) {
            return std::nullopt;
        }
        media::CameraFacts c;
        c.model = camera->Model.value_or("");
        c.name = camera->Name.value_or("");
        c.smallestStream = camera->streamWithSmallestResolutionOfChannel(channel);
        // The tests run left to right and each guards the next: the list must be present, have a
        // first entry, and that entry must have a first element. Otherwise firstResolution keeps
        // its default.
        if (camera->Resolutions && !camera->Resolutions->empty() && !camera->Resolutions->front().empty()) {
            c.firstResolution = camera->Resolutions->front().front();
        }
        return c;
    };
    facts.collectCamera = [](const std::string& id) {
        devices::BatchCameraInfoCollector::sharedObject().collectCameraWithDeviceID(id);
    };
    facts.collectPresets = [](const std::string& id, const std::string& mac) {
        devices::BatchServerInfoCollector::sharedObject().collectCameraPresetInfoWithDeviceID(id, mac);
    };
    facts.relayNode = [](const std::string& id, const std::string& mac) {
        devices::BatchServerInfoCollector::sharedObject().relayCameraNodeWithDeviceID(id, mac);
    };
    facts.supportsPTZ = std::move(supportsPTZ);
    facts.certificateRefusals = [](const std::string& host, int port) {
        return devices::certificateRefusals(host, port);
    };
    return facts;
}

void installDeviceFacts(PTZTest supportsPTZ, CloudLookUps cloud) {
    // setDeviceFacts is called without an instance, so the look-ups belong to the frame manager
    // class and not to one view.
    media::FrameManager::setDeviceFacts(deviceFactsFromStores(std::move(supportsPTZ), std::move(cloud)));
}

}  // namespace live
