// The portal session cookie: clears the cookie jar, tells whether a portal session exists and
// gives its ID, which device rolling puts into the relay route's query.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {
class CookieStorage;
}

namespace devices {

// The portal session cookie is the live cookie named "connect.sid" among those the jar gives for
// the portal's URL. The members without a jar work on platform::CookieStorage::shared() and the
// shared PortalService's portalServerURL. Safe from any thread.
class CookieManager {
public:
    static constexpr std::string_view kSessionCookieName = "connect.sid";

    // Deletes every cookie of every domain.
    static void cleanCookies();
    // True when no live "connect.sid" cookie exists for the portal.
    static bool isCookieExpired();
    // The value of that cookie, or none.
    static std::optional<std::string> sessionID();

    static void cleanCookies(platform::CookieStorage& jar);
    static bool isCookieExpired(const platform::CookieStorage& jar, std::string_view portalURL);
    static std::optional<std::string> sessionID(const platform::CookieStorage& jar, std::string_view portalURL);
};

}  // namespace devices
