// The application's configuration file: config.ini in the user's configuration folder, read once
// at launch. Every key is optional; a missing or unreadable file gives the defaults.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// File format (INI, read through QSettings): keys at the top level, e.g.
//   substation_model_exclusions = "NR8401", "ND", "NVR"
// A list is a comma-separated value (quote items that hold commas or spaces); a single value
// is a list of one. Tests set values in-process with set() / setList().
//
// Every member may be called from any thread.
class Config {
public:
    // Models (exact names and name prefixes) whose servers cannot hold substations.
    static constexpr std::string_view kSubstationModelExclusions = "substation_model_exclusions";
    // The register server of device rolling as "host:port"; none when missing or empty. Read at
    // launch: without it rolling starts no engine.
    static constexpr std::string_view kRegisterServer = "register_server";
    // The cloud portal's base URL (scheme and host, no trailing slash); https://127.0.0.1:8443
    // when missing.
    static constexpr std::string_view kPortalServerURL = "portal_server_url";
    // A PEM file with an extra trust anchor for the portal's certificate; none when missing.
    // Certificates are verified either way.
    static constexpr std::string_view kPortalCAFile = "portal_ca_file";
    // The usage log server, host:port (IPv4); 127.0.0.1:8833 when missing.
    static constexpr std::string_view kUsageLogServer = "usage_log_server";
    // The key the usage records and the P2P messages are encrypted with: 64 hex digits. No
    // value is built in; without it no usage record is sent.
    static constexpr std::string_view kUsageLogKey = "usage_log_key";
    // The technical-support service's base URL (HTTPS); https://127.0.0.1:8444 when missing.
    static constexpr std::string_view kSupportServiceURL = "support_service_url";
    static constexpr std::string_view kDefaultSupportServiceURL = "https://127.0.0.1:8444";
    // A PEM file with an extra trust anchor for the support service's certificate; none when
    // missing. Certificates are verified either way.
    static constexpr std::string_view kSupportCAFile = "support_ca_file";
    // The user name every cloud camera added through the portal is reached with: 12 lower-case
    // letters; "cloudaccount" when missing or of another form.
    static constexpr std::string_view kCloudDeviceUsername = "cloud_device_username";
    static constexpr std::string_view kDefaultCloudDeviceUsername = "cloudaccount";
    // Where the LAN search sends its probe, as "address:port" (IPv4): a LAN's broadcast
    // address, or a responder's own address on a test machine. The limited broadcast address
    // and the devices' search port when missing; a value of another form is logged and ignored.
    static constexpr std::string_view kLanSearchAddress = "lan_search_address";
    // How much the program logs to standard error: "off", "error", "notice", "event" or "info",
    // each level taking in those before it. "info" (everything) when missing; a value of
    // another form is logged and ignored.
    static constexpr std::string_view kLogLevel = "log_level";

    Config() = default;

    // The process's configuration; loaded from file() on first use.
    static Config& shared();
    // Paths::configDirectory() / "config.ini".
    static std::filesystem::path file();

    // Replaces every value with the file's. A missing file gives no values (true); false when
    // the file exists but cannot be read or parsed (the values are then left empty).
    bool load(const std::filesystem::path& path);
    // Forgets every value.
    void clear();

    std::optional<std::string> string(std::string_view key) const;
    // The list under key; empty when missing.
    std::vector<std::string> list(std::string_view key) const;

    void set(std::string_view key, std::string value);
    void setList(std::string_view key, std::vector<std::string> values);
    void remove(std::string_view key);

private:
    struct Entry {
        std::string key;
        std::vector<std::string> values;
        bool isList = false;
    };
    const Entry* find(std::string_view key) const;

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace platform
