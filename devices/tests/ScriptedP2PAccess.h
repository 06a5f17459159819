// A register server and P2P proxy played from a script, for the tests and the benchmark of device
// rolling: camera records that point at the route fixture's addresses, queries that may block
// for a set time, and counts of every call.
#pragma once

#include "P2PAccess.h"
#include "testpeers/RouteFixture.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace rollingtest {

inline std::uint32_t ipv4(const char* text) {
    in_addr address{};
    ::inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

// Objects of this class have to be owned by a shared_ptr, because makeViewerProxy calls
// shared_from_this, which throws otherwise. One mutex guards the script and the counters, also for
// calls that arrive through a proxy, so tests can change the script while other threads query it.
class ScriptedP2PAccess : public devices::P2PAccess, public std::enable_shared_from_this<ScriptedP2PAccess> {
public:
    struct Camera {
        devices::P2PCameraRecord record;
        std::uint16_t tunnelPort = 0;  // what the proxy's addCamera gives
    };

    // An existing entry under the same id is replaced. The id should equal record.cameraID, since
    // queries look up by id but the proxy looks up by the ID in the record.
    void setCamera(const std::string& id, Camera camera) {
        std::lock_guard lock(mutex_);
        cameras_[id] = std::move(camera);
    }
    void removeCamera(const std::string& id) {
        std::lock_guard lock(mutex_);
        cameras_.erase(id);
    }
    // How long every getCameraInfo blocks.
    void setQueryDelay(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        delay_ = delay;
    }
    // With false, a list query is still counted but returns null.
    void setHasServerList(bool has) {
        std::lock_guard lock(mutex_);
        hasServerList_ = has;
    }
    void setServicePorts(std::uint16_t http, std::uint16_t rtsp) {
        std::lock_guard lock(mutex_);
        httpPort_ = http;
        rtspPort_ = rtsp;
    }

    int cameraQueries() const {
        std::lock_guard lock(mutex_);
        return cameraQueries_;
    }
    int listQueries() const {
        std::lock_guard lock(mutex_);
        return listQueries_;
    }
    int proxyStarts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    int proxyStops() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }
    // Reflects the latest makeViewerProxy call, and stays false until there has been one.
    bool proxyGotServerList() const {
        std::lock_guard lock(mutex_);
        return proxyGotList_;
    }
    // List and camera queries both write this, so it holds "host:port" of whichever came last.
    std::string lastRegisterServer() const {
        std::lock_guard lock(mutex_);
        return lastServer_;
    }

    std::unique_ptr<devices::P2PServerList> getP2PServerList(const std::string& host, int port, bool) override {
        std::lock_guard lock(mutex_);
        ++listQueries_;
        lastServer_ = host + ":" + std::to_string(port);
        return hasServerList_ ? std::make_unique<devices::P2PServerList>() : nullptr;
    }

    std::unique_ptr<devices::P2PCameraRecord> getCameraInfo(const std::string& host, int port,
                                                            const std::string& cameraID, bool) override {
        // The delay is copied under the lock and slept without it. Holding the mutex while asleep
        // would line up parallel queries one after another and block the counters too.
        std::chrono::milliseconds delay;
        {
            std::lock_guard lock(mutex_);
            ++cameraQueries_;
            lastServer_ = host + ":" + std::to_string(port);
            delay = delay_;
        }
        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        // The camera is looked up after the delay, so a setCamera or removeCamera made while a
        // query is blocked decides its answer. The query was already counted before the wait.
        std::lock_guard lock(mutex_);
        auto it = cameras_.find(cameraID);
        if (it == cameras_.end())
            return nullptr;
        // The caller gets its own copy, which later changes to the script do not touch.
        return std::make_unique<devices::P2PCameraRecord>(it->second.record);
    }

    std::unique_ptr<devices::LocalViewerProxy> makeViewerProxy(std::unique_ptr<devices::P2PServerList> servers,
                                                               bool) override {
        std::lock_guard lock(mutex_);
        // The list is only checked for presence; its contents play no part in the script.
        proxyGotList_ = servers != nullptr;
        return std::make_unique<Proxy>(shared_from_this());
    }

private:
    // A proxy keeps no state of its own. Starts, stops and ports live in the owner, so the counts
    // add up over all proxies it has made.
    class Proxy : public devices::LocalViewerProxy {
    public:
        explicit Proxy(std::shared_ptr<ScriptedP2PAccess> owner) : owner_(std::move(owner)) {}
        int start() override {
            std::lock_guard lock(owner_->mutex_);
            ++owner_->starts_;
            return 0;
        }
        void stop() override {
            std::lock_guard lock(owner_->mutex_);
            ++owner_->stops_;
        }
        std::uint16_t addCamera(const devices::P2PCameraRecord& camera) override {
            std::lock_guard lock(owner_->mutex_);
            auto it = owner_->cameras_.find(camera.cameraID);
            // An ID that is not in the script gives port 0, the same as a camera whose tunnel port
            // was never set.
            return it == owner_->cameras_.end() ? 0 : it->second.tunnelPort;
        }
        std::uint16_t getServicePort(int type) override {
            std::lock_guard lock(owner_->mutex_);
            // Any type other than kServiceHTTP gets the RTSP port.
            return type == kServiceHTTP ? owner_->httpPort_ : owner_->rtspPort_;
        }

    private:
        // Shared ownership keeps the script alive as long as a proxy exists. The script holds no
        // pointer back, so there is no cycle.
        std::shared_ptr<ScriptedP2PAccess> owner_;
    };

    // Mutable so that the const counters can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, Camera> cameras_;
    std::chrono::milliseconds delay_{0};
    bool hasServerList_ = true;
    bool proxyGotList_ = false;
    std::uint16_t httpPort_ = 0;
    std::uint16_t rtspPort_ = 0;
    int cameraQueries_ = 0;
    int listQueries_ = 0;
    int starts_ = 0;
    int stops_ = 0;
    std::string lastServer_;
};

// A camera whose LAN, public, relay and tunnel routes are the fixture's HTTPS ports; the relay
// sees the device at 198.51.100.5.
inline ScriptedP2PAccess::Camera cameraOnFixture(const testpeers::RouteFixture& fixture, const std::string& id) {
    ScriptedP2PAccess::Camera camera;
    devices::P2PCameraRecord& r = camera.record;
    r.cameraID = id;
    r.firmwareVersion = "RF100-0100a";
    // Each route has its own loopback address, so a test can tell from the address alone which
    // route was taken. Only the HTTPS ports come from the fixture; the plain HTTP and RTSP ports
    // are fixed numbers.
    r.lanIP = ipv4("127.0.0.2");
    r.lanHTTPPort = 80;
    r.lanRTSPPort = 554;
    r.lanHTTPSPort = fixture.port("lan");
    r.publicIP = ipv4("127.0.0.3");
    r.publicHTTPPort = 8080;
    r.publicRTSPPort = 8554;
    r.publicHTTPSPort = fixture.port("public");
    r.relayServerIP = ipv4("127.0.0.4");
    r.relayCameraIP = ipv4("198.51.100.5");
    r.relayHTTPPort = 9080;
    r.relayRTSPPort = 9554;
    r.relayHTTPSPort = fixture.port("relay");
    // The tunnel port is not part of the record. It becomes known only through the proxy's
    // addCamera, once this camera is in the script.
    camera.tunnelPort = fixture.port("tunnel");
    return camera;
}

}  // namespace rollingtest
