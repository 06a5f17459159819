#include "RemoteLogger.h"

#include "AppState.h"
#include "Logger.h"
#include "platform/Config.h"

RemoteLogger& RemoteLogger::sharedService() {
    static RemoteLogger* const shared =
        new RemoteLogger(platform::Config::shared(), appcore::AppState::shared(), Logger::getInstance());
    return *shared;
}

RemoteLogger::RemoteLogger(platform::Config&, appcore::AppState& state, Logger& logger)
    : state_(state), logger_(logger) {}

void RemoteLogger::logRollingStatus(std::string_view, std::string_view, std::string_view) {}

void RemoteLogger::logAPI(std::string_view, std::string_view, std::string_view) {}
