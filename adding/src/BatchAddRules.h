// The decisions of the LAN list, without a window: the device dictionary a found device becomes,
// which devices are servers, which found devices are listed and in what order, the list's title,
// the snapshot addresses of a row and the alert that ends a batch.
#pragma once

#include "DRMSearchClient.h"
#include "DRMSearchMessage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Config;
}

namespace adding::batchadd {

// Where the LAN search's probe goes, from the configuration's "lan_search_address"
// ("IPv4 address:port"): nothing when it is missing or empty (the search keeps the LAN's
// broadcast), nothing and one log line when it has another form.
std::optional<DRMSearchSettings> searchSettingsFromConfig(const platform::Config& config);

// One found device as the list keeps it: text values under "IP", "HTTPPort", "HTTPSPort",
// "FirmwareVersion", "Model", "MAC" and "DeviceID".
using DeviceDictionary = std::map<std::string, std::string>;

// The fixed model names of the list and the server rule. They are this system's own names for
// the devices it knows; a device model is compared with them exactly (the two listed models) or
// without letter case (the server names).
inline constexpr const char* kServerFamilyName = "TAVU";
inline constexpr const char* kVideoServerModel = "SVX-1000";
inline constexpr const char* kServerModelPrefixes[] = {"SVR-", "SVN-"};
inline constexpr const char* kListedModels[] = {"LX-100", "LX-200"};
// Firmware tags of the devices the list shows.
inline constexpr const char* kFirmwareTags[] = {"QNTR", "KARU"};

// The dictionary of one search record: the effective HTTP port, the HTTPS port ("0" when the
// reply gave none), the MAC as twelve lower-case hex digits.
DeviceDictionary deviceDictionaryWithDRMMessageInfo(const TDRMMessageInfo& info);

// A server when the model, compared without letter case, is the family name or the video
// server's model, or begins with one of the server prefixes.
bool isServerModel(std::string_view model);

// The ports a stored connection at an address was reached on: a camera's reported HTTP and
// HTTPS ports, a server's stored ones. 0 where none is known; a 0 never matches.
struct StoredPorts {
    std::int64_t http = 0;
    std::int64_t https = 0;
};
// The stored connections whose address equals the given one exactly.
using RegisteredPortsView = std::function<std::vector<StoredPorts>(const std::string& ip)>;
// The view over the application's stores. A camera whose record is not loaded gives the port of
// its connection record, so a device stored at an address and port is never listed again, and a
// found device that reported no HTTPS port is not hidden by a zero.
std::vector<StoredPorts> storedPortsAtIP(const std::string& ip);

// True when a stored port (non-zero) equals the device's "HTTPPort" or "HTTPSPort".
bool isRegistered(const DeviceDictionary& device, const std::vector<StoredPorts>& stored);
// Listed: a firmware with one of the tags (any letter case), or one of the listed models.
bool hasAcceptedTag(const DeviceDictionary& device);

// The rows the list shows, in the given order: devices already registered, devices without an
// address ("0.0.0.0") and devices without an accepted tag are left out.
std::vector<DeviceDictionary> displayAvailableDevices(const std::vector<DeviceDictionary>& found,
                                                      const RegisteredPortsView& registered = storedPortsAtIP);

// Sorts by "IP", ascending, numerically ("127.0.0.9" before "127.0.0.10"); stable.
void sortByIP(std::vector<DeviceDictionary>& devices);

// The dictionaries of a search's map, in key order, sorted by address and filtered: what the list
// shows after a search.
std::vector<DeviceDictionary> rowsOfSearch(const DRMDeviceMap& devicemap,
                                           const RegisteredPortsView& registered = storedPortsAtIP);

// A localisation key, used as a format with one count when it has one.
struct Text {
    std::string key;
    std::optional<std::size_t> count;
    bool operator==(const Text&) const = default;
};

// "no_device_found", "_1_device_found", or "devices_found" with the count.
Text titleForRowCount(std::size_t rows);

// "http(s)://IP:PORT/cgi-bin/viewer/video.jpg?channel=0", and the older models' "/cgi-bin/video.jpg".
std::string snapshotURL(const std::string& ip, const std::string& port, bool useHTTPS);
std::string snapshotURLOfOldModel(const std::string& ip, const std::string& port, bool useHTTPS);

// The end of a batch from the sizes of its succeeded (S), failed (F) and credential-needing (A)
// sets and the rows still selected (R).
struct EndAlert {
    // F is 0 and S equals R: the success image, then back to the layout.
    bool success = false;
    std::optional<Text> title;
    Text message;
    Text button;
    int tag = 0;
};
EndAlert endAlertFor(std::size_t succeeded, std::size_t failed, std::size_t authRequired, std::size_t selectedRows);

}  // namespace adding::batchadd
