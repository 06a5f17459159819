// Keeps the screen from blanking or locking while the application runs: asks the desktop's
// screen saver (org.freedesktop.ScreenSaver on the session bus) to inhibit itself, and lifts
// the inhibition when released. Without a session bus, or when no screen saver answers,
// nothing is kept awake and nothing fails.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class ScreenAwake {
public:
    static constexpr const char* kService = "org.freedesktop.ScreenSaver";
    static constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
    static constexpr const char* kInterface = "org.freedesktop.ScreenSaver";

    // `application` and `reason` go with the request, as the desktop shows them. The session
    // bus serves unless `busAddress` names another bus.
    ScreenAwake(std::string application, std::string reason, std::optional<std::string> busAddress = std::nullopt);
    ~ScreenAwake();
    ScreenAwake(const ScreenAwake&) = delete;
    ScreenAwake& operator=(const ScreenAwake&) = delete;

    // Asks for the inhibition; true when a screen saver granted it (again: true, no new request).
    bool inhibit();
    // Lifts it; does nothing when none was granted.
    void release();
    // The screen saver's cookie for the inhibition held.
    std::optional<std::uint32_t> cookie() const { return cookie_; }

private:
    std::string application_;
    std::string reason_;
    std::optional<std::string> busAddress_;
    std::string connectionName_;
    std::optional<std::uint32_t> cookie_;
};

}  // namespace platform
