/*
 * Adapts the P2P layer's own types and free functions to the interfaces device rolling calls. The
 * factory at the end builds one access object, which passes the shared key to the P2P layer at
 * once and keeps a copy for the proxies it makes. Query results are either wrapped, as the server
 * list is, or translated field by field, as camera records are. A list obtained from the query
 * comes back later through makeViewerProxy, which unwraps it for the proxy, so the list and the
 * proxy are meant to come from the same access.
 */
#include "RegisterServerAccess.h"

#include "DeviceClientLog.h"
#include "Logger.h"
#include "P2PProxy.h"
#include "P2PUsageLog.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace approlling {
namespace {

// The register server's list, kept as the P2P layer returned it until the proxy copies it.
class ServerList final : public devices::P2PServerList {
public:
    explicit ServerList(std::unique_ptr<t_P2PServerList> list) : list_(std::move(list)) {}
    // The pointer is borrowed and is valid just as long as this wrapper lives.
    const t_P2PServerList* get() const { return list_.get(); }

private:
    std::unique_ptr<t_P2PServerList> list_;
};

// Keeps the low 32 bits of the wider field: 0x1C0A80114 becomes 0xC0A80114.
std::uint32_t address32(std::uint64_t address) { return static_cast<std::uint32_t>(address & 0xffffffffu); }

devices::P2PCameraRecord recordOf(const t_P2PCameraInfo& info) {
    devices::P2PCameraRecord r;
    // The array's size bounds the search, so an ID that fills the array without a terminator is
    // still read within it.
    r.cameraID = std::string(info.cameraID, ::strnlen(info.cameraID, sizeof(info.cameraID)));
    r.firmwareVersion = std::string(info.fwVersion, ::strnlen(info.fwVersion, sizeof(info.fwVersion)));
    r.lanIP = address32(info.lanIP);
    r.lanHTTPPort = info.lanHTTPPort;
    r.lanRTSPPort = info.lanRTSPPort;
    r.lanHTTPSPort = info.lanHTTPSPort;
    r.publicIP = address32(info.publicIP);
    r.publicHTTPPort = info.publicHTTPPort;
    r.publicRTSPPort = info.publicRTSPPort;
    r.publicHTTPSPort = info.publicHTTPSPort;
    r.relayServerIP = address32(info.relayServerIP);
    r.relayCameraIP = address32(info.relayCameraIP);
    r.relayHTTPPort = info.relayHTTPPort;
    r.relayRTSPPort = info.relayRTSPPort;
    r.relayHTTPSPort = info.relayHTTPSPort;
    r.p2pServerIP = address32(info.p2pServerIP);
    r.p2pServerPort = info.p2pServerPort;
    r.p2pCameraIP = address32(info.p2pCameraIP);
    r.p2pCameraPort = info.p2pCameraPort;
    return r;
}

// The reverse of recordOf; a field added to one has to be added to the other or it is lost on the
// way to the proxy. The structure starts zeroed, so whatever is not assigned here reads as zero.
// Texts too long for their arrays are cut and still terminated.
t_P2PCameraInfo infoOf(const devices::P2PCameraRecord& r) {
    t_P2PCameraInfo info{};
    std::snprintf(info.cameraID, sizeof(info.cameraID), "%s", r.cameraID.c_str());
    std::snprintf(info.fwVersion, sizeof(info.fwVersion), "%s", r.firmwareVersion.c_str());
    info.lanIP = r.lanIP;
    info.lanHTTPPort = r.lanHTTPPort;
    info.lanRTSPPort = r.lanRTSPPort;
    info.lanHTTPSPort = r.lanHTTPSPort;
    info.publicIP = r.publicIP;
    info.publicHTTPPort = r.publicHTTPPort;
    info.publicRTSPPort = r.publicRTSPPort;
    info.publicHTTPSPort = r.publicHTTPSPort;
    info.p2pServerIP = r.p2pServerIP;
    info.p2pServerPort = r.p2pServerPort;
    info.p2pCameraIP = r.p2pCameraIP;
    info.p2pCameraPort = r.p2pCameraPort;
    info.relayServerIP = r.relayServerIP;
    info.relayCameraIP = r.relayCameraIP;
    info.relayHTTPPort = r.relayHTTPPort;
    info.relayRTSPPort = r.relayRTSPPort;
    info.relayHTTPSPort = r.relayHTTPSPort;
    return info;
}

class ViewerProxy final : public devices::LocalViewerProxy {
public:
    ViewerProxy(const t_P2PServerList* servers, bool encryption, const std::string& key)
        : proxy_(servers, encryption ? 1 : 0, key) {}

    int start() override { return proxy_.start(); }
    void stop() override { proxy_.stop(); }
    std::uint16_t addCamera(const devices::P2PCameraRecord& camera) override {
        const t_P2PCameraInfo info = infoOf(camera);
        return proxy_.addCamera(&info);
    }
    std::uint16_t getServicePort(int serviceType) override { return proxy_.getServicePort(serviceType); }

private:
    ::P2PViewerProxy proxy_;
};

// The P2P layer's usage records ("Port Predict", "Hole Punching") go to the application's usage log.
void sendP2PUsageRecord(int level, const char* module, const char* message, const char* format, va_list args) {
    Logger::getInstance().sendLogV(level, module, message, format, args);
}

class RegisterServerAccess final : public devices::P2PAccess {
public:
    RegisterServerAccess(std::string key, P2PExchangeTimeouts timeouts) : key_(std::move(key)), timeouts_(timeouts) {
        // This call and the next go to free functions of the P2P layer, not to this object, so
        // making another access repeats both with its own key.
        setP2PUsageSender(&sendP2PUsageRecord);
        // A rejected key is logged and the construction goes on, so the caller gets an access
        // object either way and learns of the problem from its queries.
        if (!setP2PSharedKey(key_)) {
            devices::deviceClientLog("DeviceRolling: the usage log key is not 64 hex digits; P2P access cannot seal");
        }
    }

    std::unique_ptr<devices::P2PServerList> getP2PServerList(const std::string& host, int port, bool tls) override {
        // The leading :: is needed: inside the class the bare name finds this member, which hides
        // the P2P layer's function. The same holds for getCameraInfo below.
        auto list = ::getP2PServerList(host.c_str(), port, tls, timeouts_);
        // A failed query stays a null result; wrapping it would give the caller a list object with
        // nothing in it.
        if (!list) {
            return nullptr;
        }
        return std::make_unique<ServerList>(std::move(list));
    }

    std::unique_ptr<devices::P2PCameraRecord> getCameraInfo(const std::string& host, int port,
                                                            const std::string& cameraID, bool tls) override {
        auto info = ::getCameraInfo(host.c_str(), port, cameraID.c_str(), tls, timeouts_);
        if (!info) {
            return nullptr;
        }
        return std::make_unique<devices::P2PCameraRecord>(recordOf(*info));
    }

    std::unique_ptr<devices::LocalViewerProxy> makeViewerProxy(std::unique_ptr<devices::P2PServerList> servers,
                                                               bool encryption) override {
        // The interface type could hold another implementation, so the cast is checked. A null or
        // foreign list reaches the proxy as null. The list belongs to the servers parameter and
        // goes with it after this call, so the proxy has to take its copy while being constructed.
        const auto* list = dynamic_cast<const ServerList*>(servers.get());
        return std::make_unique<ViewerProxy>(list != nullptr ? list->get() : nullptr, encryption, key_);
    }

private:
    std::string key_;
    P2PExchangeTimeouts timeouts_;
};

}  // namespace

std::shared_ptr<devices::P2PAccess> makeRegisterServerAccess(const std::string& sharedKeyHex,
                                                             P2PExchangeTimeouts timeouts) {
    return std::make_shared<RegisterServerAccess>(sharedKeyHex, timeouts);
}

}  // namespace approlling
