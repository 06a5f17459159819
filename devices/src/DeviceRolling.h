// Device rolling: finds, per cloud device, a route (LAN, public address, peer-to-peer tunnel or
// relay) on which the device's HTTP service answers with the device's own ID, keeps it alive, and
// reports each outcome through a callback. A flat interface of four functions over RollingImp.
#pragma once

#include "RollingInfo.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace devices {

class P2PAccess;

// The route record of one device. The application keeps a byte copy of it, so the field order
// and widths are binding; texts are zero-terminated and cut to fit.
struct t_device_rolling_camera_info {
    std::int32_t rollingType;  // e_device_rolling_type; 0 while no route answers
    char deviceID[128];
    char firmwareVersion[128];
    char userName[128];
    char password[128];
    char lanIP[64];
    std::uint32_t lanHTTPPort;
    std::uint32_t lanRTSPPort;
    std::uint32_t lanHTTPSPort;
    char publicIP[64];
    std::uint32_t publicHTTPPort;
    std::uint32_t publicRTSPPort;
    std::uint32_t publicHTTPSPort;
    std::uint32_t p2pHTTPPort;   // the proxy's shared HTTP service port on 127.0.0.1
    std::uint32_t p2pRTSPPort;   // the proxy's shared RTSP service port
    std::uint32_t p2pHTTPSPort;  // the device's own tunnel port
    char relayIP[64];
    char relayCameraIP[64];  // the device's address as the relay server sees it
    std::uint32_t relayHTTPPort;
    std::uint32_t relayRTSPPort;
    std::uint32_t relayHTTPSPort;
    void* userData;              // the caller's value from the latest request
    std::uint32_t backOffTicks;  // keep-alive ticks between silent re-probes (0, then 1 to 6)
    std::uint32_t tickCount;     // keep-alive ticks since the last re-probe
};

// The type encoding under which the application stores a byte copy of the record.
inline constexpr const char* kDeviceRollingRecordEncoding =
    "{t_device_rolling_camera_info=i[128c][128c][128c][128c][64c]III[64c]IIIIII[64c][64c]III^vII}";

#if defined(__LP64__)
static_assert(sizeof(t_device_rolling_camera_info) == 840, "the stored byte copy is 840 bytes");
static_assert(offsetof(t_device_rolling_camera_info, userData) == 824, "userData sits at byte 824");
#endif

// The status handed to the callback.
enum e_device_rolling_status : std::int32_t {
    eStatusOK = 0,            // a route answered, or a known record is reported
    eGetCGIError = 1,         // no route answered
    eGetCameraInfoError = 2,  // the register server gave no record of the device
};

// (user value, status, record, body of the winning probe or null). Called on the engine thread;
// the record and the text are valid only during the call, and the callback must not release the
// engine.
using t_device_rolling_callback = void (*)(void* user, int status, const t_device_rolling_camera_info* info,
                                           const char* response);

// What the engine is built with beyond the function arguments: where it reaches the register
// server and the proxy, and its periods (tests run them short).
struct DeviceRollingSettings {
    // Null: the access without a register server (every device gives eGetCameraInfoError).
    std::shared_ptr<P2PAccess> p2p;
    std::chrono::milliseconds firstRequestDelay{33};
    std::chrono::milliseconds requestPeriod{50};
    std::chrono::milliseconds firstKeepAliveDelay{60000};
    std::chrono::milliseconds keepAlivePeriod{30000};
    std::chrono::milliseconds loopSleep{10};
    std::uint32_t probeTimeoutSeconds = 20;
    // Starts the engine thread; may throw std::system_error like std::thread does.
    std::function<std::thread(std::function<void()>)> startThread;
};

// Creates and starts an engine and stores it in *handle. 0; -1 with *handle null when handle is
// null or the engine's Worker or thread cannot be made. A register server without P2P servers
// still gives an engine.
int DeviceRolling_Init(void** handle, t_device_rolling_callback callback, void* user, const char* registerServerIP,
                       int registerServerPort, int p2pOnly, const char* cgiPath, const char* query);
int DeviceRolling_Init(void** handle, t_device_rolling_callback callback, void* user, const char* registerServerIP,
                       int registerServerPort, int p2pOnly, const char* cgiPath, const char* query,
                       const DeviceRollingSettings& settings);
// Queues a request. force 0: a known record may be reported at once; 1: ask the register server
// and probe again; 2: the same, silently. Null user name or password count as empty. 0, or -1
// when the handle or the device ID is null.
int DeviceRolling_UpdateInfo(void* handle, const char* deviceID, const char* userName, const char* password,
                             void* userData, int force);
// Replaces the portal session ID used in relay URLs. 0, or -1 for a null handle or text.
int DeviceRolling_SetSessionID(void* handle, const char* sessionID);
// Destroys the engine, if any, and nulls the handle. 0, or -1 for a null pointer. Never call it
// from the callback.
int DeviceRolling_Release(void** handle);

// The device ID held by the probe answer: the text after "system_info_deviceid='" (or, without
// it, "system_info_serialnumber='") up to the first CR LF, less its closing apostrophe. True only
// when it equals deviceID exactly.
bool matchDeviceID(std::string_view body, std::string_view deviceID);

// The byte copy of a record as the application keeps it in its collections.
class RollingRecordValue : public platform::Object {
public:
    explicit RollingRecordValue(const t_device_rolling_camera_info& info) : record(info) {}
    static constexpr const char* objCType() { return kDeviceRollingRecordEncoding; }
    t_device_rolling_camera_info record;
};

}  // namespace devices
