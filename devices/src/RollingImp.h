// The device-rolling engine behind the flat interface of DeviceRolling.h: a request queue taken
// at most one per request period, four probes per attempt (LAN, public, P2P tunnel, relay),
// keep-alives of the routes found and silent re-probes of the devices without one.
#pragma once

#include "DeviceRolling.h"
#include "P2PAccess.h"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace QNTR {
class HTTPClientObj;
class Worker;
}  // namespace QNTR

namespace devices {

struct RollingRequest {
    std::string deviceID;
    std::string userName;
    std::string password;
    int force = 0;
    void* userData = nullptr;
};

// Threads and ownership
//
// The engine owns its Worker (no thread of its own), both timers, the proxy, the records and
// every HTTP client. The engine thread polls the Worker, so every timer, every HTTP completion and
// every callback runs there, one at a time; handlers capture `this` because the Worker, which
// holds them, is destroyed only after that thread has ended. Records are changed only on the
// engine thread; the map lock guards the map's membership against the release. Callers on other
// threads touch only the request queue and the session ID, under the request lock. Lock order:
// map lock, then request lock; no lock is held while the callback runs.
//
// HTTP clients: one per probe or keep-alive, kept in active_ while a request runs; its completion
// moves it to retired_, which the run loop empties outside any completion. A client's sockets
// close on the Worker's run thread, so the engine thread itself disconnects and destroys every
// client, running or retired, once it sees the stop flag, before the release destroys the Worker.
class RollingImp {
public:
    // Throws (std::system_error, std::bad_alloc...) when the Worker or the engine thread cannot
    // be made; nothing is left running then.
    RollingImp(t_device_rolling_callback callback, void* user, std::string registerServerIP, int registerServerPort,
               bool p2pOnly, std::string cgiPath, std::string query, const DeviceRollingSettings& settings);
    ~RollingImp();

    RollingImp(const RollingImp&) = delete;
    RollingImp& operator=(const RollingImp&) = delete;

    void enqueue(RollingRequest request);
    void setSessionID(std::string sessionID);

private:
    // The shared state of one attempt, owned by its probes' completions.
    struct CallBackStatus {
        bool done = false;
        std::uint32_t status[5] = {};  // by route index 1 to 4; 0 while unanswered
        std::string relayBody;
        bool report = false;
    };
    using Completion = std::function<void(std::uint32_t status, std::string_view body)>;

    void run();
    void armRequestTimer(std::chrono::milliseconds delay);
    void armKeepAliveTimer(std::chrono::milliseconds delay);
    void onRequestTimer();
    void fillCameraInfo(t_device_rolling_camera_info& info, const P2PCameraRecord& camera);
    void probeAllRoutes(t_device_rolling_camera_info* info, bool report);
    void onProbeResponse(const std::shared_ptr<CallBackStatus>& attempt, t_device_rolling_camera_info* info, int route,
                         std::uint32_t status, std::string_view body);
    void probeP2POnly(t_device_rolling_camera_info* info, bool report);
    void onP2PProbeResponse(t_device_rolling_camera_info* info, bool report, std::uint32_t status,
                            std::string_view body);
    void onKeepAliveTimer();
    void keepAlive(t_device_rolling_camera_info* info);
    // One GET on a new client; false (and no completion) when it cannot be sent.
    bool send(const char* routeName, const char* host, std::uint32_t port, const std::string& url,
              const t_device_rolling_camera_info& info, Completion completion);
    void report(int status, const t_device_rolling_camera_info* info, const char* response);
    std::string directURL(const std::string& deviceID, const std::string& query) const;

    const t_device_rolling_callback callback_;
    void* const user_;
    const std::string registerServerIP_;
    const int registerServerPort_;
    const bool p2pOnly_;
    const std::string cgiPath_;
    const std::string query_;
    const bool useHTTPS_ = true;
    const DeviceRollingSettings settings_;
    const std::shared_ptr<P2PAccess> access_;

    std::mutex requestLock_;
    std::deque<RollingRequest> requests_;
    std::string sessionID_;

    std::mutex mapLock_;
    std::map<std::string, t_device_rolling_camera_info> records_;

    std::atomic<int> stop_{0};

    std::unique_ptr<QNTR::Worker> worker_;
    std::unique_ptr<boost::asio::steady_timer> requestTimer_;
    std::unique_ptr<boost::asio::steady_timer> keepAliveTimer_;
    std::unique_ptr<LocalViewerProxy> proxy_;
    std::map<QNTR::HTTPClientObj*, std::unique_ptr<QNTR::HTTPClientObj>> active_;
    std::vector<std::unique_ptr<QNTR::HTTPClientObj>> retired_;
    std::thread thread_;
};

}  // namespace devices
