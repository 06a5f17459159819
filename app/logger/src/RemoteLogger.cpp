/*
 * Connects the application to the usage-log sender. Construction reads the server and key from the
 * configuration and writes them into the Logger it is given, so in the shared setup it changes
 * process-wide settings. The two logging methods then add the current user to their arguments and
 * pass a fixed record layout to the Logger.
 */
#include "RemoteLogger.h"

#include "AppState.h"
#include "Logger.h"
#include "platform/Config.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <charconv>
#include <string>

namespace {

// "host:port" -> IPv4 address (network byte order) and port; the host may be a name that
// resolves to IPv4. Nothing when the text is not of that form.
std::optional<std::pair<std::uint32_t, std::uint16_t>> parseServer(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    const std::string host(text.substr(0, colon));
    const std::string_view portText = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The number must use up the whole rest of the text, so "8833x" and an empty port fail.
    // Parsing into unsigned lets 70000 be seen as out of range instead of wrapping to a valid
    // 16-bit port.
    if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535)
        return std::nullopt;
    in_addr address{};
    // A numeric address is taken directly; only other hosts go to the resolver, which can block
    // the caller.
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
            return std::nullopt;
        // The hints ask for IPv4 alone, which makes this cast valid. The address is copied out
        // before the list is freed.
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
    }
    return std::make_pair(address.s_addr, static_cast<std::uint16_t>(port));
}

}  // namespace

RemoteLogger& RemoteLogger::sharedService() {
    // Made once, safely under concurrent first use; never destroyed.
    static RemoteLogger* const shared =
        new RemoteLogger(platform::Config::shared(), appcore::AppState::shared(), Logger::getInstance());
    return *shared;
}

RemoteLogger::RemoteLogger(platform::Config& config, appcore::AppState& state, Logger& logger)
    : state_(state), logger_(logger) {
    // The default applies only when the setting is absent. A setting that is present but malformed
    // becomes server 0 below, which stops sending rather than falling back to the default.
    const std::string server = config.string(platform::Config::kUsageLogServer).value_or(std::string(kDefaultServer));
    if (const auto parsed = parseServer(server))
        logger_.setServer(parsed->first, parsed->second);
    else
        logger_.setServer(0, 0);
    logger_.setKey(config.string(platform::Config::kUsageLogKey).value_or(std::string()));
}

void RemoteLogger::logRollingStatus(std::string_view status, std::string_view rollingType, std::string_view cameraID) {
    const std::string user = state_.currentUser();
    // A string_view need not end in '\0', which %s relies on, so the texts are copied into strings
    // that live until the call returns.
    const std::string statusText(status), typeText(rollingType), camera(cameraID);
    logger_.sendLog(1, "mobile app", "DeviceRolling",
                    "\"platform\":\"iOS\",\"userID\":\"%s\",\"cameraID\":\"%s\",\"rollingStatus\":\"%s\","
                    "\"rollingType\":\"%s\"",
                    user.c_str(), camera.c_str(), statusText.c_str(), typeText.c_str());
}

// The send result is dropped, so a record that can't be sent doesn't disturb the caller. The
// arguments must keep the order of the %s conversions in the format.
void RemoteLogger::logAPI(std::string_view api, std::string_view status, std::string_view cameraID) {
    const std::string user = state_.currentUser();
    const std::string apiText(api), statusText(status), camera(cameraID);
    logger_.sendLog(1, "mobile app", "PortalServer",
                    "\"platform\":\"iOS\",\"userID\":\"%s\",\"api\":\"%s\",\"status\":\"%s\",\"cameraID\":\"%s\"",
                    user.c_str(), apiText.c_str(), statusText.c_str(), camera.c_str());
}
