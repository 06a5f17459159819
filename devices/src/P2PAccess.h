// What device rolling needs of peer-to-peer access: the register server's blocking queries and
// the local viewer proxy. The application's access without a register server lives here; the
// peer-to-peer layer supplies the real one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace devices {

// One camera as the register server describes it (the fields rolling reads). Addresses are IPv4
// in network byte order (0: none); ports are in host order (0: none).
struct P2PCameraRecord {
    std::string cameraID;
    std::string firmwareVersion;
    std::uint32_t lanIP = 0;
    std::uint16_t lanHTTPPort = 0;
    std::uint16_t lanRTSPPort = 0;
    std::uint16_t lanHTTPSPort = 0;
    std::uint32_t publicIP = 0;
    std::uint16_t publicHTTPPort = 0;
    std::uint16_t publicRTSPPort = 0;
    std::uint16_t publicHTTPSPort = 0;
    std::uint32_t relayServerIP = 0;
    std::uint32_t relayCameraIP = 0;
    std::uint16_t relayHTTPPort = 0;
    std::uint16_t relayRTSPPort = 0;
    std::uint16_t relayHTTPSPort = 0;
    // Where the proxy invites the camera: its P2P server and the camera's address there. Rolling
    // only hands them back to the proxy with the record.
    std::uint32_t p2pServerIP = 0;
    std::uint16_t p2pServerPort = 0;
    std::uint32_t p2pCameraIP = 0;
    std::uint16_t p2pCameraPort = 0;
};

// The register server's list of P2P servers; rolling only hands it to the proxy.
class P2PServerList {
public:
    virtual ~P2PServerList() = default;
};

// The local viewer proxy: shared HTTP and RTSP service ports and one tunnel port per camera.
class LocalViewerProxy {
public:
    static constexpr int kServiceHTTP = 0;
    static constexpr int kServiceRTSP = 1;

    virtual ~LocalViewerProxy() = default;
    // Starts the proxy's threads: 0, or -1 when already started or a thread cannot be made.
    virtual int start() = 0;
    // Stops and joins the proxy's threads.
    virtual void stop() = 0;
    // Opens the camera's tunnel port; its number, or 0 when there is none.
    virtual std::uint16_t addCamera(const P2PCameraRecord& camera) = 0;
    // The shared service port of the type (kServiceHTTP, kServiceRTSP); 0 when there is none.
    virtual std::uint16_t getServicePort(int serviceType) = 0;
};

// The register server and the proxy factory. The queries block the calling thread until the
// server replies or their own time-out passes; every member may be called from any thread.
class P2PAccess {
public:
    virtual ~P2PAccess() = default;
    // Null when the exchange fails or the reply is no success.
    virtual std::unique_ptr<P2PServerList> getP2PServerList(const std::string& host, int port, bool tls) = 0;
    // Null when the exchange fails or the server has no record of the camera.
    virtual std::unique_ptr<P2PCameraRecord> getCameraInfo(const std::string& host, int port,
                                                           const std::string& cameraID, bool tls) = 0;
    // A proxy over the servers of the list (null: none).
    virtual std::unique_ptr<LocalViewerProxy> makeViewerProxy(std::unique_ptr<P2PServerList> servers,
                                                              bool encryption) = 0;
};

// Access without a register server: no P2P servers, no camera records, and a proxy without
// ports. Every reporting request of rolling then ends in eGetCameraInfoError.
std::shared_ptr<P2PAccess> makeAccessWithoutRegisterServer();

}  // namespace devices
