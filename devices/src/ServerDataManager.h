// Facts about each of the user's video servers that the device screens show and that survive
// restarts (display name, model, software version, ports, recording location names, capability
// array), in a plain per-user file, and the test whether a server can hold substations.
//
// No state of its own besides the model exclusions: every getter reads the file anew (a missing
// or unreadable file reads as empty) and every merge holds the registry lock across its load,
// change and save. A merge returns false, changing nothing, when the file exists but cannot be
// read, and false when the write fails.
#pragma once

#include "platform/Value.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace devices {

class ServerDataManager {
public:
    // Models that cannot hold substations, compared in lower case: exact model names and model
    // prefixes. Product data, so it comes from the application's configuration: the list
    // "substation_model_exclusions" of platform::Config, where an item ending in '*' is a
    // prefix ("NR8401", "ND*"); empty when the key is missing.
    struct SubstationModelExclusions {
        std::vector<std::string> models;
        std::vector<std::string> prefixes;
    };

    ServerDataManager() = delete;

    // "<current user, lower-cased>+ServerNameCollection"
    static std::string filename();

    static std::optional<std::string> refNameForDeviceID(const std::string& deviceID);
    static std::optional<std::string> modelForDeviceID(const std::string& deviceID);
    static std::optional<std::string> qntrModelForDeviceID(const std::string& deviceID);
    static std::optional<std::string> versionForDeviceID(const std::string& deviceID);
    // 0 when absent.
    static std::int64_t httpPortForDeviceID(const std::string& deviceID);
    static std::int64_t httpsPortForDeviceID(const std::string& deviceID);
    static std::optional<platform::Dictionary> locationNamesForDeviceID(const std::string& deviceID);
    static std::optional<platform::Array> capArrayForDeviceID(const std::string& deviceID);

    // By the capability array: element 6 equal to 1 when it has seven or more elements, element 1
    // equal to 2 when it has two to six, no for a single element. Without one, by the stored
    // model: no for an excluded model or prefix, yes otherwise (also with no model stored).
    static bool isSupportSubstationForDeviceID(const std::string& deviceID);

    // A missing name becomes "Server", a missing model or maker's model "Unknown".
    static bool addRefName(const std::optional<std::string>& refName, const std::optional<std::string>& model,
                           const std::optional<std::string>& qntrModel, const std::string& deviceID);
    // A missing version becomes "Unknown".
    static bool addVersion(const std::optional<std::string>& version, const std::string& deviceID);
    static bool addHTTPPort(std::int64_t httpPort, std::int64_t httpsPort, const std::string& deviceID);
    static bool addLocationNames(const platform::Dictionary& locationNames, const std::string& deviceID);
    static bool addCapArray(const platform::Array& capArray, const std::string& deviceID);
    static bool removeForDeviceID(const std::string& deviceID);
    static std::set<std::string> allDeviceIDs();

    // Sets the exclusions in place of the configuration's, until useConfiguredSubstationModelExclusions().
    static void setSubstationModelExclusions(SubstationModelExclusions exclusions);
    static void useConfiguredSubstationModelExclusions();
    static SubstationModelExclusions substationModelExclusions();
    // The configuration's list read as exclusions ('*' at the end marks a prefix).
    static SubstationModelExclusions configuredExclusions(const std::vector<std::string>& items);

    // The integer a capability value stands for: numbers as they are, text by its leading
    // decimal integer (0 without one), anything else 0.
    static std::int64_t integerValueOf(const platform::Value& value);
};

}  // namespace devices
