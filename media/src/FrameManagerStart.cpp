// The stream driver's start by device ID: the device's address and credentials from its
// connection record or its current route (a tile waits for a route not found yet), the stream
// choice from its camera record, a server channel's live path, the wait for a camera record that
// is not known yet, and the requests for what the tile will need.
#include "FrameManager.h"

#include "TidewellLog.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace media {

namespace {

// Stream numbers from 1 to the driver's index from 0; a record that names no stream above 0
// gives the first.
std::uint32_t streamIndexFrom(std::int64_t streamFromOne) {
    return static_cast<std::uint32_t>(std::max<std::int64_t>(streamFromOne - 1, 0));
}

}  // namespace

std::string FrameManager::percentEncoded(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::string FrameManager::serverLivePath(const ConnectionFacts& record, const std::string& name, std::uint32_t index) {
    std::string path = "/Media/Live/Normal";
    if (record.isSubstation) {
        path += "/";
        for (const std::string& parent : record.parentSubstationIDs) {
            path += "S_" + percentEncoded(parent) + "/";
        }
        path += "S_" + percentEncoded(record.substationID);
    }
    path += "?camera=" + percentEncoded(name) + "&streamindex=" + std::to_string(std::uint64_t{index} + 1);
    return path;
}

void FrameManager::startLiveStream(int liveChannel, int stream) {
    channel = static_cast<std::uint32_t>(liveChannel);
    streamIndex = static_cast<std::uint32_t>(std::max(stream, 0));
    smallestResolution = false;
    isPlayback = false;
    startStreaming();
}

void FrameManager::startLiveStreamWithSmallestResolution(int liveChannel) {
    channel = static_cast<std::uint32_t>(liveChannel);
    smallestResolution = true;
    isPlayback = false;
    startStreaming();
}

void FrameManager::startPlayback(const char* url) {
    isPlayback = true;
    // Where the playback time comes from is chosen from the URL by the connect of every start.
    if (url == nullptr || std::strlen(url) >= sizeof(videoURL)) {
        TidewellLog_Print("media", QNTR::Log::kError, "FrameManager: refused a recording URL %s",
                          url == nullptr ? "that is missing" : "too long");
        videoURL[0] = '\0';
    } else {
        std::memmove(videoURL, url, std::strlen(url) + 1);
    }
    startStreaming();
}

void FrameManager::setFisheyeModelName(const std::string& model) {
    std::lock_guard lock(viewLock);
    if (EAGLView* view = eaglView.load()) {
        view->setFisheyeModelName(model);
    }
}

void FrameManager::startStreaming() {
    connectIssued = false;
    drawConnecting();
    if (isPlayback) {
        connectIssued = true;
        // A refused URL (missing or too long) left no address: the connect refuses it in turn.
        connectPlayback(videoURL[0] != '\0' ? videoURL : nullptr);
        return;
    }

    std::string id;
    std::string mac;
    {
        std::lock_guard lock(identityLock);
        id = deviceID;
        mac = cameraMAC;
    }
    const DeviceFacts lookUps = currentDeviceFacts();
    // A device without a record counts as a camera: its record may still come, and with it the
    // collector's answer that connects the tile.
    const std::optional<ConnectionFacts> known = lookUps.connection ? lookUps.connection(id) : std::nullopt;
    const ConnectionFacts record = known.value_or(ConnectionFacts{});
    // The address is taken again at every start, so a reconnect follows a route that has changed
    // since the last one. A device with neither a record nor a route has no address yet: its
    // tile waits for the route's announcement rather than connect to nothing (a camera record
    // alone, such as the placeholder of a cloud camera, does not say where the camera is).
    waitsForAddress = lookUps.connection && !known;
    if (known) {
        takeAddress(*known);
    }
    const std::optional<CameraFacts> camera =
        lookUps.camera ? lookUps.camera(id, mac, static_cast<int>(channel)) : std::nullopt;

    if (record.deviceType == 0) {
        if (camera && !waitsForAddress) {
            connectWaitingCamera(camera);
        }
        if (lookUps.collectCamera) {
            lookUps.collectCamera(id);
        }
        return;
    }
    if (record.deviceType != 1) {
        return;
    }

    if (camera) {
        setFisheyeModelName(camera->model);
        if (smallestResolution) {
            streamIndex = streamIndexFrom(camera->smallestStream);
        }
    }
    const std::string path = serverLivePath(record, camera ? camera->name : std::string(), streamIndex);
    connectServer(path.c_str());
    connectIssued = true;
    // What a channel without a camera record, or with no resolutions, cannot tell is not asked.
    if (!camera) {
        return;
    }
    if (lookUps.supportsPTZ && lookUps.collectPresets && lookUps.supportsPTZ(id, mac, 1)) {
        lookUps.collectPresets(id, mac);
    }
    if (camera->firstResolution && camera->firstResolution->starts_with("Stream") && lookUps.relayNode) {
        lookUps.relayNode(id, mac);
    }
}

void FrameManager::connectWaitingCamera(const std::optional<CameraFacts>& camera) {
    if (camera) {
        setFisheyeModelName(camera->model);
        if (smallestResolution) {
            streamIndex = streamIndexFrom(camera->smallestStream);
        }
    } else {
        streamIndex = 0;
    }
    connectIssued = true;
    connectCamera(static_cast<int>(channel), static_cast<int>(streamIndex));
}

void FrameManager::onCameraInfoReady(const platform::Dictionary* userInfo) {
    if (userInfo == nullptr || connectIssued) {
        return;
    }
    std::string id;
    std::string mac;
    {
        std::lock_guard lock(identityLock);
        id = deviceID;
        mac = cameraMAC;
    }
    const platform::Value* named = userInfo->find("DeviceID");
    const std::string* namedID = named != nullptr ? named->string() : nullptr;
    if (namedID == nullptr || *namedID != id) {
        return;
    }
    const DeviceFacts lookUps = currentDeviceFacts();
    const std::optional<ConnectionFacts> known = lookUps.connection ? lookUps.connection(id) : std::nullopt;
    if (waitsForAddress) {
        if (!known) {
            return;  // still no route: the next announcement may bring one
        }
        waitsForAddress = false;
        takeAddress(*known);
        if (known->deviceType != 0) {
            // A server found by its route starts as any server does, now that its address is known.
            startStreaming();
            return;
        }
    }
    const ConnectionFacts record = known.value_or(ConnectionFacts{});
    if (record.deviceType != 0) {
        return;
    }
    connectWaitingCamera(lookUps.camera ? lookUps.camera(id, mac, static_cast<int>(channel)) : std::nullopt);
}

}  // namespace media
