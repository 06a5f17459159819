/*
 * Hides a RollingImp behind an opaque void* handle: Init allocates it, UpdateInfo and SetSessionID
 * cast the handle back and forward to it, and Release deletes it. The casts are unchecked, so a
 * non-null handle must come from a successful Init and not yet be released. The P2PAccess defined
 * here answers without any register server.
 */
#include "DeviceRolling.h"

#include "DeviceClientLog.h"
#include "P2PAccess.h"
#include "RollingImp.h"

#include <exception>

namespace devices {
namespace {

// Holds no state and opens nothing, so stop() has nothing to undo and a port of 0 means there is
// none.
class ProxyWithoutPorts : public LocalViewerProxy {
public:
    int start() override { return 0; }
    void stop() override {}
    std::uint16_t addCamera(const P2PCameraRecord&) override { return 0; }
    std::uint16_t getServicePort(int) override { return 0; }
};

class AccessWithoutRegisterServer : public P2PAccess {
public:
    std::unique_ptr<P2PServerList> getP2PServerList(const std::string&, int, bool) override { return nullptr; }
    std::unique_ptr<P2PCameraRecord> getCameraInfo(const std::string&, int, const std::string&, bool) override {
        return nullptr;
    }
    // Gives a real object rather than null, unlike the two lookups above; the server list passed
    // in is destroyed on return.
    std::unique_ptr<LocalViewerProxy> makeViewerProxy(std::unique_ptr<P2PServerList>, bool) override {
        return std::make_unique<ProxyWithoutPorts>();
    }
};

}  // namespace

std::shared_ptr<P2PAccess> makeAccessWithoutRegisterServer() { return std::make_shared<AccessWithoutRegisterServer>(); }

int DeviceRolling_Init(void** handle, t_device_rolling_callback callback, void* user, const char* registerServerIP,
                       int registerServerPort, int p2pOnly, const char* cgiPath, const char* query) {
    return DeviceRolling_Init(handle, callback, user, registerServerIP, registerServerPort, p2pOnly, cgiPath, query,
                              DeviceRollingSettings{});
}

int DeviceRolling_Init(void** handle, t_device_rolling_callback callback, void* user, const char* registerServerIP,
                       int registerServerPort, int p2pOnly, const char* cgiPath, const char* query,
                       const DeviceRollingSettings& settings) {
    if (handle == nullptr) {
        return -1;
    }
    *handle = nullptr;
    // If the constructor throws, the assignment never happens, so *handle keeps the null set above
    // and the exception becomes a -1.
    try {
        *handle = new RollingImp(callback, user, registerServerIP ? registerServerIP : "", registerServerPort,
                                 p2pOnly != 0, cgiPath ? cgiPath : "", query ? query : "", settings);
    } catch (const std::exception& e) {
        deviceClientLog(std::string("DeviceRolling: the engine cannot start: ") + e.what());
        return -1;
    }
    return 0;
}

int DeviceRolling_UpdateInfo(void* handle, const char* deviceID, const char* userName, const char* password,
                             void* userData, int force) {
    if (handle == nullptr || deviceID == nullptr) {
        return -1;
    }
    // The 0 returned below says only that the request was handed over; its outcome comes through
    // the callback.
    static_cast<RollingImp*>(handle)->enqueue(
        RollingRequest{deviceID, userName ? userName : "", password ? password : "", force, userData});
    return 0;
}

int DeviceRolling_SetSessionID(void* handle, const char* sessionID) {
    if (handle == nullptr || sessionID == nullptr) {
        return -1;
    }
    static_cast<RollingImp*>(handle)->setSessionID(sessionID);
    return 0;
}

int DeviceRolling_Release(void** handle) {
    if (handle == nullptr) {
        return -1;
    }
    // Deleting null does nothing, so a handle left null by a failed Init, or released twice
    // through the same variable, still gives 0. Other copies of the pointer are left dangling.
    delete static_cast<RollingImp*>(*handle);
    *handle = nullptr;
    return 0;
}

}  // namespace devices
