/*
 * Ties the rolling engine to the application's shared state in both directions. A request goes out
 * through updateDeviceRollingInfo, which copies one device's credentials and the portal session
 * into member buffers and passes them to the engine. A report comes back through the C callback
 * into handleDeviceRollingStatus, which stores the record and the parsed facts and then queues a
 * notification. rollingInfoOfDeviceID reads the stored record back as an address, ports and extra
 * parameters. The engine handle, the buffers and the stores share one lock. The register server
 * has to be in the shared state before initDeviceRolling, or no engine is created.
 */
#include "DeviceRollingDelegate.h"

#include "CameraDataManager.h"
#include "CameraInfo.h"
#include "DeviceClientLog.h"
#include "ParameterParser.h"
#include "ServerDataManager.h"
#include "AppState.h"
#include "CookieManager.h"
#include "RemoteLogger.h"
#include "platform/Config.h"
#include "RegisterServerAccess.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <charconv>
#include <cstring>
#include <mutex>

namespace approlling {
namespace {

using devices::t_device_rolling_camera_info;

// Cuts the text at 127 bytes so that the terminator still fits: a 200-byte text leaves its first
// 127 bytes and a NUL at index 127. Taking the array by reference fixes its size at compile time,
// so a buffer of another size does not compile.
void copyCut(char (&buffer)[DeviceRollingDelegate::kBufferSize], std::string_view text) {
    const std::size_t n = std::min(text.size(), DeviceRollingDelegate::kBufferSize - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The length search stops at N, so a field filled to its last byte without a terminator is read
// whole and not past its end.
template <std::size_t N>
std::string textOf(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

const char* statusText(int status) {
    switch (status) {
    case devices::eStatusOK:
        return "eStatusOK";
    case devices::eGetCGIError:
        return "eGetCGIError";
    // A status outside the two above, including one unknown here, is logged under this name.
    default:
        return "eGetCameraInfoError";
    }
}

const char* routeText(int type) {
    switch (type) {
    case devices::eLAN:
        return "eLAN";
    case devices::ePUBLIC:
        return "ePUBLIC";
    case devices::eP2P:
        return "eP2P";
    case devices::eRELAY:
        return "eRELAY";
    // Covers both a report without a route and a type number this code does not know, such as 9.
    default:
        return "eNONE";
    }
}

// A missing key and a value that is not a string give the same empty result, while a stored empty
// text still counts as a value. The result is a copy, so it does not depend on the dictionary
// afterwards.
std::optional<std::string> stringOf(const platform::Dictionary& dictionary, const char* key) {
    const platform::Value* value = dictionary.find(key);
    if (value == nullptr || value->string() == nullptr) {
        return std::nullopt;
    }
    return *value->string();
}

}  // namespace

DeviceRollingDelegate::Services DeviceRollingDelegate::defaultServices() {
    Services services;
    services.sessionID = [] { return devices::CookieManager::sessionID(); };
    services.logRollingStatus = [](const std::string& status, const std::string& rollingType,
                                   const std::string& cameraID) {
        RemoteLogger::sharedService().logRollingStatus(status, rollingType, cameraID);
    };
    // The key is read from the configuration when this function is called, which is while an
    // engine is being created, not when the services are put together.
    services.p2pAccess = [] {
        return makeRegisterServerAccess(
            platform::Config::shared().string(platform::Config::kUsageLogKey).value_or(std::string()));
    };
    return services;
}

DeviceRollingDelegate::DeviceRollingDelegate(appcore::AppState& state, platform::NotificationCenter& center,
                                             Services services, devices::DeviceRollingSettings settings,
                                             platform::MainQueue* queue)
    : state_(state),
      center_(center),
      queue_(queue != nullptr ? *queue : platform::MainQueue::main()),
      self_(std::make_shared<const DeviceRollingDelegate*>(this)),
      services_(std::move(services)),
      settings_(std::move(settings)) {}

DeviceRollingDelegate::~DeviceRollingDelegate() {
    // From here on an announcement already queued finds its weak reference expired and posts
    // nothing.
    self_.reset();
    // The engine was given this object's address for its callback, so it has to be gone before the
    // members are.
    releaseDeviceRolling();
}

void DeviceRollingDelegate::initDeviceRolling() {
    // Held across the check and the creation, so two calls cannot both find no engine and make one
    // each.
    std::lock_guard lock(state_.collectionsLock());
    if (hDeviceRolling_ != nullptr) {
        return;
    }
    const std::optional<std::string> server = state_.registerServerIP();
    if (!server || server->empty()) {
        devices::deviceClientLog("DeviceRolling: no register server is set; device rolling stays off");
        return;
    }
    // The access is added to a copy, so settings_ keeps naming none and an engine started after a
    // release asks the services again. An access already in the settings takes precedence.
    devices::DeviceRollingSettings settings = settings_;
    if (!settings.p2p && services_.p2pAccess) {
        settings.p2p = services_.p2pAccess();
    }
    if (devices::DeviceRolling_Init(&hDeviceRolling_, &DeviceRollingDelegate::AppDelegate_deviceRollingCallback, this,
                                    server->c_str(), state_.registerServerPort(), 0, kCGIPath, kQuery, settings) != 0) {
        // Clears whatever a failed start left in the handle, so hasEngine answers false and a
        // later call can try again.
        hDeviceRolling_ = nullptr;
    }
}

void DeviceRollingDelegate::releaseDeviceRolling() {
    void* handle = nullptr;
    {
        // Taking the handle and clearing it in one step under the lock means that of two releases
        // just one gets the handle, and that nobody can pick it up for a new call once the release
        // has begun.
        std::lock_guard lock(state_.collectionsLock());
        handle = hDeviceRolling_;
        hDeviceRolling_ = nullptr;
    }
    // Outside the lock: the release waits for the engine thread, which may be handling a report
    // under it right now.
    if (handle != nullptr) {
        devices::DeviceRolling_Release(&handle);
    }
}

bool DeviceRollingDelegate::hasEngine() const {
    std::lock_guard lock(state_.collectionsLock());
    return hDeviceRolling_ != nullptr;
}

// The size is tested first, so back() is not reached for an empty ID. "0123456789ABCDEN" gives 1;
// the same text without its leading 0 has 15 characters and gives 0 although it ends in N.
int DeviceRollingDelegate::deviceTypeOfDeviceID(std::string_view deviceID) {
    return deviceID.size() == 16 && deviceID.back() == 'N' ? 1 : 0;
}

std::shared_ptr<devices::RollingInfo> DeviceRollingDelegate::rollingInfoOfDeviceID(const std::string& deviceID) const {
    std::lock_guard lock(state_.collectionsLock());
    // Holds a share of the stored object, so the record read below outlives the collection access.
    // A new report puts a new object in the store instead of changing this one.
    std::shared_ptr<devices::RollingRecordValue> stored;
    state_.withRollingInfoCollection([&](platform::Dictionary& rolling) {
        if (const platform::Value* value = rolling.find(std::string_view(deviceID))) {
            stored = value->object<devices::RollingRecordValue>();
        }
    });
    if (!stored) {
        // The address and ports are what a default RollingInfo holds; only the ID is filled in.
        auto none = std::make_shared<devices::RollingInfo>();
        none->deviceID = deviceID;
        return none;
    }
    const t_device_rolling_camera_info& r = stored->record;
    const auto type = static_cast<devices::e_device_rolling_type>(r.rollingType);
    switch (type) {
    case devices::eLAN:
        return std::make_shared<devices::RollingInfo>(deviceID, textOf(r.lanIP), r.lanHTTPPort, r.lanHTTPSPort,
                                                      r.lanRTSPPort, "", type);
    case devices::ePUBLIC:
        return std::make_shared<devices::RollingInfo>(deviceID, textOf(r.publicIP), r.publicHTTPPort, r.publicHTTPSPort,
                                                      r.publicRTSPPort, "", type);
    // The record supplies just the ports here. The address is fixed to localhost, and the device
    // is named in the extra parameters instead.
    case devices::eP2P:
        return std::make_shared<devices::RollingInfo>(deviceID, "localhost", r.p2pHTTPPort, r.p2pHTTPSPort,
                                                      r.p2pRTSPPort, "cameraID=" + textOf(r.deviceID), type);
    case devices::eRELAY: {
        // Without a session cookie the relay is told an empty session.
        const std::optional<std::string> session = services_.sessionID ? services_.sessionID() : std::nullopt;
        const std::string extra = "cameraIP=" + textOf(r.relayCameraIP) +
                                  "&servicePort=" + std::to_string(r.lanHTTPPort) +
                                  "&sessionID=" + session.value_or("") + "&cameraID=" + textOf(r.deviceID);
        return std::make_shared<devices::RollingInfo>(deviceID, textOf(r.relayIP), r.relayHTTPPort, r.relayHTTPSPort,
                                                      r.relayRTSPPort, extra, type);
    }
    // Unlike the case without a record, the stored type is passed on, so a record of type 9 comes
    // back as type 9 with the default address and ports.
    default: {
        auto none = std::make_shared<devices::RollingInfo>();
        none->deviceID = deviceID;
        none->rollingType = type;
        return none;
    }
    }
}

void DeviceRollingDelegate::updateDeviceRollingInfo(const std::string& deviceID, bool forceUpdate) {
    // Covers the member buffers and also the engine calls below: a release has to take this lock
    // to get the handle, so it cannot destroy the engine in the middle of them.
    std::lock_guard lock(state_.collectionsLock());
    // A device without credentials gets empty ones, never those of the device asked for before.
    copyCut(m_szUserName, "");
    copyCut(m_szPassword, "");
    state_.withAuthCollection([&](platform::Dictionary& auth) {
        // The two texts are taken independently: an entry with just a user name leaves the
        // password empty, and an entry that is not a dictionary leaves both empty.
        const platform::Value* entry = auth.find(std::string_view(deviceID));
        if (entry == nullptr || entry->dictionary() == nullptr) {
            return;
        }
        if (auto user = stringOf(*entry->dictionary(), "Username")) {
            copyCut(m_szUserName, *user);
        }
        if (auto password = stringOf(*entry->dictionary(), "Password")) {
            copyCut(m_szPassword, *password);
        }
    });
    // The session is handed over before the update that needs it. Without one the engine call is
    // skipped altogether.
    if (std::optional<std::string> session = services_.sessionID ? services_.sessionID() : std::nullopt) {
        copyCut(m_szSessionID, *session);
        devices::DeviceRolling_SetSessionID(hDeviceRolling_, m_szSessionID);
    }
    copyCut(m_szDeviceID, deviceID);
    devices::DeviceRolling_UpdateInfo(hDeviceRolling_, m_szDeviceID, m_szUserName, m_szPassword, nullptr,
                                      forceUpdate ? 1 : 0);
}

void DeviceRollingDelegate::AppDelegate_deviceRollingCallback(void* user, int status,
                                                              const t_device_rolling_camera_info* info,
                                                              const char* response) {
    if (user == nullptr) {
        return;
    }
    // Null and empty stay distinct: null leaves "Response" out of the notification, an empty text
    // puts it in, and neither is parsed. The copy frees later steps from the engine's buffer.
    std::optional<std::string> text;
    if (response != nullptr) {
        text = std::string(response);
    }
    static_cast<DeviceRollingDelegate*>(user)->handleDeviceRollingStatus(status, info, text);
}

void DeviceRollingDelegate::handleDeviceRollingStatus(int status, const t_device_rolling_camera_info* info,
                                                      const std::optional<std::string>& response) {
    // Without a record there is no device to name, so nothing is stored or logged and the
    // notification carries an empty dictionary.
    if (info == nullptr) {
        postUpdate({});
        return;
    }
    const std::string deviceID = textOf(info->deviceID);
    {
        // One lock spans the record and the parsed facts, so a reader under the same lock does not
        // see the route of one report beside the facts of another.
        std::lock_guard lock(state_.collectionsLock());
        // A failed report skips the stores, so the last route that worked stays available to the
        // screens.
        if (status == devices::eStatusOK) {
            state_.withRollingInfoCollection([&](platform::Dictionary& rolling) {
                // The record is copied and stored before the response is looked at, so the route
                // is known even when there is no answer to parse.
                rolling.set(deviceID, std::make_shared<devices::RollingRecordValue>(*info));
            });
            if (response && !response->empty()) {
                // The ID, not the answer, decides the parser and the shape of the stored value: a
                // camera gets one CameraInfo, a server a dictionary of channels under the same
                // kind of key. Readers of the collection have to tell the two apart.
                if (deviceTypeOfDeviceID(deviceID) == 0) {
                    std::shared_ptr<devices::CameraInfo> camera =
                        devices::CameraInfoParser::parseCameraInfoFromResponse(*response);
                    state_.withCameraInfoCollection(
                        [&](platform::Dictionary& cameras) { cameras.set(deviceID, camera); });
                    devices::CameraDataManager::addRefName(camera->RefName, camera->Model, camera->MAC,
                                                           camera->FirmwareVersion, deviceID);
                } else {
                    platform::Dictionary channels;
                    for (auto& [key, camera] : devices::ServerParamParser::parseCameraInfosFromResponse(*response)) {
                        channels.set(key, camera);
                    }
                    state_.withCameraInfoCollection(
                        [&](platform::Dictionary& cameras) { cameras.set(deviceID, std::move(channels)); });
                    devices::ServerDataManager::addRefName(
                        devices::ServerParamParser::parseServerNameFromResponse(*response),
                        devices::ServerParamParser::parseServerModelFromResponse(*response), std::nullopt, deviceID);
                    devices::ServerDataManager::addVersion(
                        devices::ServerParamParser::parseServerVersionFromResponse(*response), deviceID);
                }
            }
        }
        // Runs for failures as well as successes, and still under the lock, so a log function must
        // not wait for another thread that needs the collections.
        if (services_.logRollingStatus) {
            services_.logRollingStatus(statusText(status), routeText(info->rollingType), deviceID);
        }
    }
    platform::Dictionary userInfo{{"DeviceID", deviceID}, {"Status", status}};
    if (response) {
        userInfo.set("Response", *response);
    }
    postUpdate(std::move(userInfo));
}

void DeviceRollingDelegate::postUpdate(platform::Dictionary userInfo) {
    // The report arrives on the engine thread; its observers run main-thread code.
    queue_.post([self = std::weak_ptr<const DeviceRollingDelegate*>(self_), center = &center_,
                 userInfo = std::move(userInfo)]() mutable {
        // The locked share keeps just the stored pointer alive, not the delegate. The sender stays
        // valid during the post because the delegate is destroyed on the main thread, which is
        // also where this task runs.
        if (const std::shared_ptr<const DeviceRollingDelegate*> alive = self.lock()) {
            center->post(kUpdateNotification, *alive, std::move(userInfo));
        }
    });
}

std::optional<std::pair<std::string, int>> DeviceRollingDelegate::registerServerFromConfig(
    const platform::Config& config) {
    const std::optional<std::string> value = config.string(platform::Config::kRegisterServer);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    // The last colon separates the port, so the host may contain colons itself: "::1:8443" gives
    // host "::1" and port 8443.
    const std::size_t colon = value->rfind(':');
    int port = 0;
    const char* end = value->data() + value->size();
    // The missing colon is tested first, since the arithmetic after it needs a real position. The
    // number must reach the end of the text, so "84x3" stops at x and fails. A number too big for
    // an int is consumed whole but leaves port at 0, which the range test rejects.
    if (colon == std::string::npos || colon == 0 || std::from_chars(value->data() + colon + 1, end, port).ptr != end ||
        colon + 1 == value->size() || port < 1 || port > 65535) {
        devices::deviceClientLog("DeviceRolling: register_server is not \"host:port\"; device rolling stays off");
        return std::nullopt;
    }
    return std::make_pair(value->substr(0, colon), port);
}

void DeviceRollingDelegate::applyRegisterServerConfig(appcore::AppState& state, const platform::Config& config) {
    // Without a usable value the shared state is left as it is, not cleared.
    if (auto server = registerServerFromConfig(config)) {
        state.setRegisterServerIP(server->first);
        state.setRegisterServerPort(server->second);
    }
}

}  // namespace approlling
