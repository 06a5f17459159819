#include "platform/Paths.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace fs = std::filesystem;

namespace {

std::mutex& nameMutex() {
    static std::mutex m;
    return m;
}

std::string& nameStorage() {
    static std::string name = "Orvisto";
    return name;
}

fs::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return fs::temp_directory_path();
}

// An XDG base-directory variable counts only when it holds an absolute path; a relative one is
// to be ignored, as the base-directory rules say.
fs::path xdgDirectory(const char* variable, const fs::path& fallbackUnderHome) {
    if (const char* value = std::getenv(variable); value && *value == '/')
        return value;
    return homeDirectory() / fallbackUnderHome;
}

// The pictures folder as the user-dirs file names it: a line XDG_PICTURES_DIR="$HOME/Photos"
// or XDG_PICTURES_DIR="/abs/path". Anything else in the file is left alone.
std::optional<fs::path> picturesFromUserDirs() {
    std::ifstream in(xdgDirectory("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    std::string line;
    const std::string prefix = "XDG_PICTURES_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::string value = line.substr(prefix.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) {
            std::string rest = value.substr(5);
            while (!rest.empty() && rest.front() == '/')
                rest.erase(0, 1);
            return rest.empty() ? homeDirectory() : homeDirectory() / rest;
        }
        if (!value.empty() && value.front() == '/')
            return fs::path(value);
        return std::nullopt;
    }
    return std::nullopt;
}

// Creates the folder (and its parents) when missing. With `ownerOnly` the folder itself is set
// to rwx------ whether it was just made or already there: it holds secrets. A failure is left
// for the caller's first file operation to report.
fs::path ensureDirectory(const fs::path& dir, bool ownerOnly) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ownerOnly)
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    return dir;
}

}  // namespace

void Paths::setApplicationName(std::string name) {
    std::lock_guard lock(nameMutex());
    nameStorage() = std::move(name);
}

std::string Paths::applicationName() {
    std::lock_guard lock(nameMutex());
    return nameStorage();
}

std::string Paths::bundleIdentifier() { return "org.orvisto.viewer"; }

fs::path Paths::documentsDirectory() {
    // The Documents folder holds the per-user files, device passwords among them.
    const fs::path app = xdgDirectory("XDG_DATA_HOME", ".local/share") / applicationName();
    ensureDirectory(app, true);
    return ensureDirectory(app / "Documents", true);
}

fs::path Paths::picturesDirectory() {
    fs::path base;
    if (const char* value = std::getenv("XDG_PICTURES_DIR"); value && *value == '/')
        base = value;
    else if (auto fromFile = picturesFromUserDirs())
        base = *fromFile;
    else
        base = homeDirectory() / "Pictures";
    return ensureDirectory(base / applicationName(), false);
}

fs::path Paths::configDirectory() {
    return ensureDirectory(xdgDirectory("XDG_CONFIG_HOME", ".config") / applicationName(), true);
}

}  // namespace platform
