#include "DeviceFactsInstaller.h"

#include "BatchCameraInfoCollector.h"
#include "BatchServerInfoCollector.h"
#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"

namespace live {

media::DeviceFacts deviceFactsFromStores(PTZTest supportsPTZ) {
    media::DeviceFacts facts;
    facts.connection = [](const std::string& id) -> std::optional<media::ConnectionFacts> {
        const auto record = devices::ConnectionInfoManager::connectionInfoForDeviceID(id);
        if (!record) {
            return std::nullopt;
        }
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
        const auto camera = devices::CameraInfo::cameraInfoOfDeviceID(id, mac);
        return camera ? std::optional<int>(static_cast<int>(camera->NDo)) : std::nullopt;
    };
    facts.camera = [](const std::string& id, const std::string& mac, int channel) -> std::optional<media::CameraFacts> {
        const auto camera = devices::CameraInfo::cameraInfoOfDeviceID(id, mac);
        if (!camera) {
            return std::nullopt;
        }
        media::CameraFacts c;
        c.model = camera->Model.value_or("");
        c.name = camera->Name.value_or("");
        c.smallestStream = camera->streamWithSmallestResolutionOfChannel(channel);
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
    return facts;
}

void installDeviceFacts(PTZTest supportsPTZ) { media::FrameManager::setDeviceFacts(deviceFactsFromStores(std::move(supportsPTZ))); }

} // namespace live
