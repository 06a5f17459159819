// Where the application keeps its files. The application name (the folder under the user's
// data and pictures folders) is set once at start-up; tests point the folders at a temporary
// directory through the XDG variables or setDataHomeForTesting.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

class Paths {
public:
    // The application's folder name, e.g. "Orvisto".
    static void setApplicationName(std::string name);
    static std::string applicationName();
    // The identifier keychain items are filed under.
    static std::string bundleIdentifier();

    // $XDG_DATA_HOME/<app>/Documents (default ~/.local/share/<app>/Documents); created on first use.
    static std::filesystem::path documentsDirectory();
    // The user's pictures folder (XDG_PICTURES_DIR, else ~/Pictures) / <app>; created on first use.
    static std::filesystem::path picturesDirectory();
    // $XDG_CONFIG_HOME/<app> (default ~/.config/<app>): settings and the keychain's fallback file.
    static std::filesystem::path configDirectory();
};

}  // namespace platform
