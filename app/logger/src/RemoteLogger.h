// The application's front of the usage log: builds the rolling and portal records and hands them
// to the Logger, pointed at the configured log server with the configured key.
#pragma once

#include <optional>
#include <string_view>

namespace appcore {
class AppState;
}
namespace platform {
class Config;
}

class Logger;

// Configuration (platform::Config): "usage_log_server" (host:port, 127.0.0.1:8833 by default)
// and "usage_log_key" (64 hex digits, no default: without it no record is sent).
//
// The records carry "userID": the current user of the application state at the time of the call
// ("Orvisto" before anyone signs in). Every text value is escaped by the Logger.
//
// Threads: every member may be called from any thread (the rolling engine's thread, the main
// thread).
class RemoteLogger {
public:
    static constexpr std::string_view kDefaultServer = "127.0.0.1:8833";

    // The shared instance, made on the first call (safe under concurrent first use) from
    // Config::shared(), AppState::shared() and Logger::getInstance().
    static RemoteLogger& sharedService();

    // Points logger at the server and key of config; the records take their user from state.
    RemoteLogger(platform::Config& config, appcore::AppState& state, Logger& logger);

    // "DeviceRolling": status ("eStatusOK"...), route type ("eLAN"...) and device ID.
    void logRollingStatus(std::string_view status, std::string_view rollingType, std::string_view cameraID);
    // "PortalServer": the service name, the status text, the device ID (empty for none).
    void logAPI(std::string_view api, std::string_view status, std::string_view cameraID);

    RemoteLogger(const RemoteLogger&) = delete;
    RemoteLogger& operator=(const RemoteLogger&) = delete;

private:
    appcore::AppState& state_;
    Logger& logger_;
};
