/*
 * Turns the replies of a LAN search into list rows, and the outcome counts of a batch into an
 * alert. rowsOfSearch is the main path: each reply becomes a dictionary of strings, the
 * dictionaries are sorted by address, and displayAvailableDevices then drops the ones that should
 * not be offered. What is already stored reaches that filter through a RegisteredPortsView, so it
 * works with any look-up; storedPortsAtIP is the one that reads the connection, camera and server
 * stores. The functions keep no state between calls.
 */
#include "BatchAddRules.h"

#include "platform/Config.h"
#include "TidewellLog.h"

#include <arpa/inet.h>

#include <charconv>

#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "ServerDataManager.h"

#include "platform/TextCompare.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace adding::batchadd {

std::optional<DRMSearchSettings> searchSettingsFromConfig(const platform::Config& config) {
    const auto value = config.string(platform::Config::kLanSearchAddress);
    if (!value || value->empty())
        return std::nullopt;
    // Splitting at the last colon leaves any earlier one in the address part, where inet_pton
    // refuses it: "::1:80" fails as address "::1".
    const auto colon = value->rfind(':');
    in_addr address{};
    unsigned port = 0;
    const char* end = value->data() + value->size();
    // The order of the checks matters: the colon is known to lie inside the text before substr and
    // from_chars use it, and port is tested only after from_chars has run. Parsing must stop
    // exactly at the end, so "80x" is refused; a number too large for unsigned leaves port at 0,
    // which the range check refuses.
    const bool valid = colon != std::string::npos && colon > 0 && colon + 1 < value->size() &&
                       inet_pton(AF_INET, value->substr(0, colon).c_str(), &address) == 1 &&
                       std::from_chars(value->data() + colon + 1, end, port).ptr == end && port >= 1 && port <= 65535;
    if (!valid) {
        TidewellLog_Print("search", QNTR::Log::kError,
                          "lan_search_address is not \"IPv4 address:port\"; the LAN search keeps its broadcast");
        return std::nullopt;
    }
    DRMSearchSettings settings;
    settings.address = value->substr(0, colon);
    settings.port = static_cast<std::uint16_t>(port);
    return settings;
}

namespace {

// Changes only A to Z, so the result does not depend on the locale and other bytes pass through
// unchanged.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lowerAscii);
    return out;
}

// A text member of the record: it ends at its first NUL or at the end of its array.
template <std::size_t N>
std::string textOf(const char (&member)[N]) {
    // Without the length limit, a text that fills its array with no NUL would be read past the
    // end.
    return std::string(member, strnlen(member, N));
}

// A missing key and an empty value look the same to the callers.
std::string valueOf(const DeviceDictionary& device, const char* key) {
    const auto found = device.find(key);
    return found == device.end() ? std::string() : found->second;
}

// A decimal port text; 0 for anything else.
std::int64_t portOf(const std::string& text) {
    std::int64_t port = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The whole text must be consumed: "8080" gives 8080, while "80a" and an empty text give 0,
    // which isRegistered takes as no port.
    return ec == std::errc() && ptr == text.data() + text.size() ? port : 0;
}

}  // namespace

DeviceDictionary deviceDictionaryWithDRMMessageInfo(const TDRMMessageInfo& info) {
    std::uint8_t address[4];
    std::memcpy(address, &info.ipAddress, sizeof address);  // network byte order: first byte first
    char ip[16];
    std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    char mac[13];
    std::snprintf(mac, sizeof mac, "%02x%02x%02x%02x%02x%02x", info.mac[0], info.mac[1], info.mac[2], info.mac[3],
                  info.mac[4], info.mac[5]);
    return {{"IP", ip},
            {"HTTPPort", std::to_string(DRM_EffectiveHttpPort(info))},
            {"HTTPSPort", std::to_string(info.httpsPort)},
            {"FirmwareVersion", textOf(info.firmwareVersion)},
            {"Model", textOf(info.modelName)},
            {"MAC", mac},
            {"DeviceID", textOf(info.deviceID)}};
}

// The two full names must match whole, the prefixes only at the start: "svr-16" is a server,
// "TAVU2" is not.
bool isServerModel(std::string_view model) {
    const std::string name = lowered(model);
    if (name == lowered(kServerFamilyName) || name == lowered(kVideoServerModel)) {
        return true;
    }
    return std::any_of(std::begin(kServerModelPrefixes), std::end(kServerModelPrefixes),
                       [&](const char* prefix) { return name.starts_with(lowered(prefix)); });
}

// Several stored devices may share one address on different ports, so each usable record adds its
// own entry and the caller compares ports. Records of other device types add nothing.
std::vector<StoredPorts> storedPortsAtIP(const std::string& ip) {
    std::vector<StoredPorts> ports;
    for (const auto& record : devices::ConnectionInfoManager::allConnectionInfos()) {
        // Addresses are compared as text, so both sides must be written the same way.
        if (record == nullptr || !record->IP || *record->IP != ip) {
            continue;
        }
        const std::optional<std::string> deviceID = devices::ConnectionInfoManager::deviceIDForConnectionInfo(*record);
        if (!deviceID) {
            continue;
        }
        // A camera's own record gives both ports. Without it only one side is known: a connection
        // over HTTPS on port 443 gives {0, 443}.
        if (record->deviceType == devices::ConnectionInfo::kCamera) {
            if (const auto camera = devices::CameraInfo::cameraInfoOfDeviceID(*deviceID, std::nullopt)) {
                ports.push_back({camera->Port, camera->HTTPSPort});
            } else {
                // Not loaded: the port the record reaches it on is the one that is known.
                ports.push_back({record->useHTTPS ? 0 : record->port, record->useHTTPS ? record->port : 0});
            }
        } else if (record->deviceType == devices::ConnectionInfo::kVideoServer) {
            ports.push_back({devices::ServerDataManager::httpPortForDeviceID(*deviceID),
                             devices::ServerDataManager::httpsPortForDeviceID(*deviceID)});
        }
    }
    return ports;
}

// Looks at ports only, so the caller must pass the stored ports of this device's own address. Each
// stored port is tried against both of the device's ports.
bool isRegistered(const DeviceDictionary& device, const std::vector<StoredPorts>& stored) {
    const std::int64_t http = portOf(valueOf(device, "HTTPPort"));
    const std::int64_t https = portOf(valueOf(device, "HTTPSPort"));
    // Zero means unknown on both sides. Without the first test, stored {80, 0} would hide a device
    // on 8080 whose HTTPS port is "0".
    auto matches = [&](std::int64_t port) { return port != 0 && (port == http || port == https); };
    return std::any_of(stored.begin(), stored.end(),
                       [&](const StoredPorts& ports) { return matches(ports.http) || matches(ports.https); });
}

// A tag may stand anywhere in the firmware text. The model is the fallback and is compared with
// letter case, so "lx-100" does not pass.
bool hasAcceptedTag(const DeviceDictionary& device) {
    const std::string firmware = lowered(valueOf(device, "FirmwareVersion"));
    const bool tagged = std::any_of(std::begin(kFirmwareTags), std::end(kFirmwareTags),
                                    [&](const char* tag) { return firmware.find(lowered(tag)) != std::string::npos; });
    if (tagged) {
        return true;
    }
    const std::string model = valueOf(device, "Model");
    return std::any_of(std::begin(kListedModels), std::end(kListedModels),
                       [&](const char* listed) { return model == listed; });
}

std::vector<DeviceDictionary> displayAvailableDevices(const std::vector<DeviceDictionary>& found,
                                                      const RegisteredPortsView& registered) {
    std::vector<DeviceDictionary> rows;
    // One look-up per address, however many devices share it.
    std::map<std::string, std::vector<StoredPorts>> storedByIP;
    for (const DeviceDictionary& device : found) {
        const std::string ip = valueOf(device, "IP");
        // These tests come before the look-up, so a refused device never costs a walk through the
        // stores.
        if (ip == "0.0.0.0" || !hasAcceptedTag(device)) {
            continue;
        }
        auto stored = storedByIP.find(ip);
        if (stored == storedByIP.end()) {
            // An empty view counts as nothing stored, since calling an empty std::function would
            // throw. An empty answer is kept too, so the address is not asked for again.
            stored = storedByIP.emplace(ip, registered ? registered(ip) : std::vector<StoredPorts>{}).first;
        }
        if (isRegistered(device, stored->second)) {
            continue;
        }
        // A removal takes out every equal dictionary; so does keeping only the first.
        if (std::find(rows.begin(), rows.end(), device) == rows.end()) {
            rows.push_back(device);
        }
    }
    return rows;
}

void sortByIP(std::vector<DeviceDictionary>& devices) {
    // Stability matters for devices that share an address: they keep the order they were given in.
    std::stable_sort(devices.begin(), devices.end(), [](const DeviceDictionary& x, const DeviceDictionary& y) {
        return platform::compareNumeric(valueOf(x, "IP"), valueOf(y, "IP")) < 0;
    });
}

std::vector<DeviceDictionary> rowsOfSearch(const DRMDeviceMap& devicemap, const RegisteredPortsView& registered) {
    std::vector<DeviceDictionary> found;
    found.reserve(devicemap.size());
    for (const auto& [key, info] : devicemap) {
        found.push_back(deviceDictionaryWithDRMMessageInfo(info));
    }
    // Sorting first is enough, because the filter keeps the order of its input.
    sortByIP(found);
    return displayAvailableDevices(found, registered);
}

Text titleForRowCount(std::size_t rows) {
    if (rows == 0) {
        return {"no_device_found", std::nullopt};
    }
    if (rows == 1) {
        return {"_1_device_found", std::nullopt};
    }
    // Zero and one have keys of their own with no number to fill in; 3 rows give "devices_found"
    // with 3.
    return {"devices_found", rows};
}

std::string snapshotURL(const std::string& ip, const std::string& port, bool useHTTPS) {
    return (useHTTPS ? "https://" : "http://") + ip + ":" + port + "/cgi-bin/viewer/video.jpg?channel=0";
}

std::string snapshotURLOfOldModel(const std::string& ip, const std::string& port, bool useHTTPS) {
    return (useHTTPS ? "https://" : "http://") + ip + ":" + port + "/cgi-bin/video.jpg";
}

// The cases are tried in order, and the tag follows the button: 2 with the credential button, 0
// with the live view one.
EndAlert endAlertFor(std::size_t succeeded, std::size_t failed, std::size_t authRequired, std::size_t selectedRows) {
    EndAlert alert;
    auto failedTitle = [](std::size_t n) {
        return n == 1 ? Text{"failed_to_add_1_device", std::nullopt} : Text{"failed_to_add_x_devices", n};
    };
    // Only success is set here. The tag stays 0, as in the last case, so the tag alone does not
    // tell success from failure.
    if (failed == 0 && succeeded == selectedRows) {
        alert.success = true;
        return alert;
    }
    if (authRequired > 0 && failed > 0) {
        // The title counts both groups and the message only the second: 2 failed and 1 needing
        // credentials give a title for 3 and the message for one device.
        alert.title = failedTitle(failed + authRequired);
        alert.message = authRequired == 1
                            ? Text{"check_your_network_settings_1_device_need_verification", std::nullopt}
                            : Text{"check_your_network_settings_x_devices_need_verification", authRequired};
        alert.button = {"enter_user_name_password", std::nullopt};
        alert.tag = 2;
    } else if (authRequired > 0) {
        // The title stays unset here, as no device has failed outright.
        alert.message = authRequired == 1 ? Text{"_1_device_need_verification", std::nullopt}
                                          : Text{"devices_need_verification", authRequired};
        alert.button = {"enter_user_name_password", std::nullopt};
        alert.tag = 2;
    } else {
        alert.title = failedTitle(failed);
        alert.message = {"check_your_network_settings", std::nullopt};
        alert.button = {"go_to_liveview", std::nullopt};
        alert.tag = 0;
    }
    return alert;
}

}  // namespace adding::batchadd
