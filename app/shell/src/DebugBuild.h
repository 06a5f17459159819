// Whether this build carries the developer's settings screen and the reserved user name that
// opens it. Only builds configured with TIDEWELL_DEBUG_SETTINGS=ON have them: in any other build
// no typed name can point the portal or the register server elsewhere, so a later sign-in can
// never send the password to a server the user did not choose.
#pragma once

#include <string_view>

namespace appshell {

#if defined(TIDEWELL_DEBUG_SETTINGS) && TIDEWELL_DEBUG_SETTINGS
inline constexpr bool kDebugSettingsBuilt = true;
// The user name that opens the debug settings screen from the sign-in screen.
inline constexpr std::string_view kDebugUserName = "plainkeel";
#else
inline constexpr bool kDebugSettingsBuilt = false;
#endif

// True only in a debug-settings build, for exactly the reserved name.
constexpr bool isDebugUserName(std::string_view typed) {
#if defined(TIDEWELL_DEBUG_SETTINGS) && TIDEWELL_DEBUG_SETTINGS
    return typed == kDebugUserName;
#else
    (void)typed;
    return false;
#endif
}

}  // namespace appshell
