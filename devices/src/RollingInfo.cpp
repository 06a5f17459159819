/*
 * Gives route types their display names and builds a route record from its parts, taking the texts
 * over by move.
 */
#include "RollingInfo.h"

#include <utility>

namespace devices {

std::string_view rollingTypeName(e_device_rolling_type type) {
    switch (type) {
    case eLAN:
        return "LAN";
    case ePUBLIC:
        return "Public";
    case eP2P:
        return "P2P";
    case eRELAY:
        return "Relay";
    // Leaves the switch to share the fallback below with values outside the enumeration, so every
    // input gets a name.
    case eNONE:
        break;
    }
    return "Unknown";
}

RollingInfo::RollingInfo(std::string deviceID, std::string IP, std::int64_t httpPort, std::int64_t httpsPort,
                         std::int64_t rtspPort, std::string extraParam, e_device_rolling_type rollingType)
    : rollingType(rollingType),
      deviceID(std::move(deviceID)),
      IP(std::move(IP)),
      httpPort(httpPort),
      httpsPort(httpsPort),
      rtspPort(rtspPort),
      extraParam(std::move(extraParam)) {}

}  // namespace devices
