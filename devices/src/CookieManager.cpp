/*
 * Finds the portal session by searching the cookies the jar gives for the portal's URL. The
 * overloads without a jar fill in the shared jar and the portal's URL, and the expiry test is the
 * ID search turned round.
 */
#include "CookieManager.h"

#include "PortalService.h"
#include "platform/CookieStorage.h"

namespace devices {

void CookieManager::cleanCookies() { cleanCookies(platform::CookieStorage::shared()); }

bool CookieManager::isCookieExpired() {
    return isCookieExpired(platform::CookieStorage::shared(), PortalService::sharedService().portalServerURL());
}

std::optional<std::string> CookieManager::sessionID() {
    return sessionID(platform::CookieStorage::shared(), PortalService::sharedService().portalServerURL());
}

void CookieManager::cleanCookies(platform::CookieStorage& jar) { jar.deleteAll(); }

bool CookieManager::isCookieExpired(const platform::CookieStorage& jar, std::string_view portalURL) {
    return !sessionID(jar, portalURL).has_value();
}

std::optional<std::string> CookieManager::sessionID(const platform::CookieStorage& jar, std::string_view portalURL) {
    // The first match wins, and an empty value still counts as a session, so isCookieExpired then
    // gives false.
    for (const auto& cookie : jar.cookiesForURL(portalURL))
        if (cookie.name == kSessionCookieName)
            return cookie.value;
    return std::nullopt;
}

}  // namespace devices
