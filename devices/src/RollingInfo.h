// The route found for a cloud device: which kind of route answered, and the address, ports and
// extra query text to use on it. Built anew for every route request; kept in memory only.
#pragma once

#include "platform/Value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace devices {

// The kind of route that answered (a 32-bit value).
enum e_device_rolling_type : std::int32_t {
    eNONE = 0,    // no route known
    eLAN = 1,     // the device's LAN address
    ePUBLIC = 2,  // the device's public address
    eP2P = 3,     // a local port of the peer-to-peer tunnel
    eRELAY = 4,   // the relay server
};

// The name screens show for a route type: "Unknown", "LAN", "Public", "P2P", "Relay"; any other
// value is "Unknown".
std::string_view rollingTypeName(e_device_rolling_type type);

class RollingInfo : public platform::Object {
public:
    // No route: "0.0.0.0" with ports 80, 443 and 554.
    RollingInfo() = default;
    RollingInfo(std::string deviceID, std::string IP, std::int64_t httpPort, std::int64_t httpsPort,
                std::int64_t rtspPort, std::string extraParam, e_device_rolling_type rollingType);

    e_device_rolling_type rollingType = eNONE;
    std::string deviceID;
    std::string IP = "0.0.0.0";
    std::int64_t httpPort = 80;
    std::int64_t httpsPort = 443;
    std::int64_t rtspPort = 554;
    // Query text appended to requests on this route.
    std::string extraParam;
};

}  // namespace devices
