/*
 * Turns the text of a device's parameter answer into CameraInfo records. Values come in a current
 * form, key='value', and an older one, dotted.key = value up to the line end. The current form is
 * indexed once per answer, so that the many lookups by channel and stream need no new scan of the
 * text. The camera parser fills one record and falls back to older keys for some values; the
 * server parser reads the current form only and returns a record per occupied channel. Reported
 * counts are limited before they drive a loop, and missing names get placeholders.
 */
#include "ParameterParser.h"

#include "ConsoleLog.h"
#include "StringCategories.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

namespace devices {
namespace {

const ConsoleLog& parserLog() {
    static const ConsoleLog log("parameters");
    return log;
}

void logLine(const std::string& line) { parserLog().write(line); }

constexpr std::string_view kCRLF = "\r\n";

// Searches the text directly, without an index: for keys the index does not hold, and for the
// server lookups that need a single value.
std::optional<std::string> scanCurrent(std::string_view response, std::string_view key) {
    return appcore::substringBetweenStartTag(response, std::string(key) + "='", "'");
}

// Plain range checks give the same result in any locale and accept negative char values, which
// std::isalnum does not.
bool isKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One answer with the index of its current-form values.
struct Answer {
    // Both members only view the text, so the caller's buffer must outlive the Answer.
    explicit Answer(std::string_view response) : text(response), index(response) {}
    std::string_view text;
    ParameterAnswerIndex index;
};

std::optional<std::string> current(const Answer& answer, const std::string& key) { return answer.index.value(key); }

std::optional<std::string> older(const Answer& answer, const std::string& dottedKey) {
    return appcore::substringBetweenStartTag(answer.text, dottedKey + " = ", kCRLF);
}

// The current key's value, else the older key's.
std::optional<std::string> currentOrOlder(const Answer& response, const std::string& key,
                                          const std::string& dottedKey) {
    // A current key that is present but empty still wins: system_hostname='' yields an empty
    // string, and system.hostname is not consulted.
    auto value = current(response, key);
    return value ? value : older(response, dottedKey);
}

// A missing value and a reported 0 both give 0; callers that must tell them apart test the
// optional first.
std::int64_t integerOf(const std::optional<std::string>& value) { return value ? appcore::leadingInteger(*value) : 0; }

// A missing or empty value leaves the property as it was, so a default in the record survives.
void setWhenNotEmpty(std::optional<std::string>& property, std::optional<std::string> value) {
    if (value && !value->empty()) {
        property = std::move(value);
    }
}

// A count the device reports: 0, a negative number or nothing means one; more than `limit` is
// cut to `limit`, and the cut is logged (key and numbers only).
std::int64_t countOf(const Answer& response, const std::string& key, std::int64_t limit) {
    // The result lies between 1 and the limit, so a loop over it runs at least once and a huge
    // reported number cannot make it run long.
    const std::int64_t reported = integerOf(current(response, key));
    if (reported <= 0) {
        return 1;
    }
    if (reported > limit) {
        logLine("Parameter answer: " + key + " of " + std::to_string(reported) + " clamped to " +
                std::to_string(limit));
        return limit;
    }
    return reported;
}

// The pattern must hold exactly one %lld, hence the cast to long long. Results beyond 127
// characters are cut off.
std::string format(const char* pattern, std::int64_t a) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, static_cast<long long>(a));
    return buffer;
}

std::string format(const char* pattern, std::int64_t a, std::int64_t b) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, pattern, static_cast<long long>(a), static_cast<long long>(b));
    return buffer;
}

// Streams count from 0 in keys but from 1 in this text: stream 0 becomes "Stream 1".
std::string streamPlaceholder(std::int64_t stream) { return format("Stream %lld", stream + 1); }

}  // namespace

ParameterAnswerIndex::ParameterAnswerIndex(std::string_view response) : response_(response) {
    lowered_.resize(response.size());
    for (std::size_t i = 0; i < response.size(); ++i) {
        // Lower-casing changes no lengths, so a position found in the lowered copy is also valid
        // in the original text, from which values are cut with their case intact.
        lowered_[i] = lowerASCII(response[i]);
    }
    // A start tag key + "='" ends at an "='" of the answer, and its key is a suffix of the run of
    // key characters in front of it. Every such suffix is recorded at its first "='", in order,
    // which is where the tag search would find it first.
    const std::string_view lowered(lowered_);
    std::size_t equals = lowered.find("='");
    while (equals != std::string_view::npos) {
        std::size_t run = 0;
        // Stops at the start of the text and at the longest indexed key, which bounds the work
        // done for one "='".
        while (run < kMaxIndexedKey && run < equals && isKeyCharacter(lowered[equals - run - 1])) {
            ++run;
        }
        // For a_b='1' the equals sign is at 3, and "b", "_b" and "a_b" are recorded with 3.
        // try_emplace keeps an earlier position, so a later duplicate key changes nothing.
        for (std::size_t length = 1; length <= run; ++length) {
            firstEnd_.try_emplace(lowered.substr(equals - length, length), equals);
        }
        equals = lowered.find("='", equals + 1);
    }
}

std::optional<std::string> ParameterAnswerIndex::value(std::string_view key) const {
    // Keys that are empty, too long, or contain capitals or other characters never enter the
    // index; a miss there would prove nothing, so the text is scanned instead.
    if (key.empty() || key.size() > kMaxIndexedKey ||
        !std::all_of(key.begin(), key.end(), [](char c) { return isKeyCharacter(c) && lowerASCII(c) == c; })) {
        return scanCurrent(response_, key);
    }
    const auto found = firstEnd_.find(key);
    if (found == firstEnd_.end()) {
        return std::nullopt;
    }
    // Skips the "='" itself: in a='xy' the equals sign is at 1, the value starts at 3 and the
    // closing quote is at 5, giving "xy". Without a closing quote there is no value.
    const std::size_t start = found->second + 2;
    const std::size_t end = response_.find('\'', start);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(response_.substr(start, end - start));
}

std::shared_ptr<CameraInfo> CameraInfoParser::parseCameraInfoFromResponse(std::string_view text) {
    const Answer response(text);
    auto info = std::make_shared<CameraInfo>();
    setWhenNotEmpty(info->MAC, currentOrOlder(response, "system_info_serialnumber", "system.serialnumber"));
    setWhenNotEmpty(info->FirmwareVersion,
                    currentOrOlder(response, "system_info_firmwareversion", "system.firmwareversion"));
    setWhenNotEmpty(info->RefName, currentOrOlder(response, "system_hostname", "system.hostname"));
    setWhenNotEmpty(info->Model, currentOrOlder(response, "system_info_modelname", "system.modelname"));
    // A reported "0" counts as no extended model name.
    if (auto ext = currentOrOlder(response, "system_info_extendedmodelname", "system.extendedmodelname");
        ext && *ext != "0") {
        setWhenNotEmpty(info->ExtModel, std::move(ext));
    }
    // Tested before conversion, because integerOf would turn a missing port into 0 and overwrite
    // the record's own value.
    if (const auto port = current(response, "network_http_port"); port && !port->empty()) {
        info->Port = appcore::leadingInteger(*port);
    }
    if (const auto port = current(response, "network_https_port"); port && !port->empty()) {
        info->HTTPSPort = appcore::leadingInteger(*port);
    }
    // Both counts must be set before the loops below, which use them as bounds.
    info->NStream = countOf(response, "capability_nmediastream", ParameterLimits::kMaxStreams);
    info->NCh = countOf(response, "capability_nvideoin", ParameterLimits::kMaxChannels);
    info->IsVideoServer = info->NCh >= 2 ? 1 : 0;

    CameraInfo::Strings lenses;
    for (std::int64_t ch = 0; ch < info->NCh; ++ch) {
        auto lens = current(response, format("capability_videoin_c%lld_lens_modelname", ch));
        // Skipped channels leave no gap, so a position in this list is not a channel number: with
        // "-" for channel 0 and a name for channel 1, that name comes first.
        if (lens && *lens != "-") {
            lenses.push_back(std::move(*lens));
        }
    }
    info->LensModelNames = std::move(lenses);

    // The older forms carry one value that stands for every channel and stream.
    const auto olderResolution = older(response, "video.resolution");
    CameraInfo::StringTable resolutions;
    for (std::int64_t ch = 0; ch < info->NCh; ++ch) {
        CameraInfo::Strings streams;
        for (std::int64_t s = 0; s < info->NStream; ++s) {
            auto value = current(response, format("videoin_c%lld_s%lld_resolution", ch, s));
            if (!value) {
                // The older value fills in only for a missing key; a key that is present but empty
                // gets the placeholder. This is a copy, so the move below leaves olderResolution
                // intact for the next stream.
                value = olderResolution;
            }
            streams.push_back(value && !value->empty() ? std::move(*value) : streamPlaceholder(s));
        }
        resolutions.push_back(std::move(streams));
    }
    info->Resolutions = std::move(resolutions);

    const auto olderAccessName = older(response, "network.accessname");
    CameraInfo::Strings httpNames;
    CameraInfo::Strings rtspNames;
    for (std::int64_t s = 0; s < info->NStream; ++s) {
        auto http = current(response, format("network_http_s%lld_accessname", s));
        httpNames.push_back(http && !http->empty() ? std::move(*http) : std::string("video.mjpg"));
        auto rtsp = current(response, format("network_rtsp_s%lld_accessname", s));
        if (!rtsp) {
            // Only the RTSP name has an older form to fall back on; the HTTP name goes straight to
            // its default.
            rtsp = olderAccessName;
        }
        rtspNames.push_back(rtsp && !rtsp->empty() ? std::move(*rtsp) : std::string("live.sdp"));
    }
    info->HTTPAccessName = std::move(httpNames);
    info->RTSPAccessName = std::move(rtspNames);

    info->PTZCap = integerOf(current(response, "capability_ptzenabled"));
    // Also reached when the current key itself says 0, so a non-zero older value overrides it.
    if (info->PTZCap == 0) {
        info->PTZCap = integerOf(older(response, "system.ptzenabled"));
    }
    info->ePTZCap = integerOf(current(response, "capability_eptz"));
    if (info->IsVideoServer == 1) {
        for (std::int64_t ch = 0; ch < info->NCh; ++ch) {
            // Combines the channels' values by OR, so one PTZ channel is enough to mark the whole
            // server.
            info->IsPTZ |= integerOf(current(response, format("camctrl_c%lld_isptz", ch)));
        }
    } else {
        info->IsPTZ = integerOf(current(response, "camctrl_c0_isptz"));
    }
    // Assigned directly, so unlike the names above a missing key clears the property.
    info->LocalStorageModVersion = current(response, "capability_localstorage_modversion");
    info->LocalStorageModNum = integerOf(current(response, "capability_localstorage_modnum"));

    // Checked first because countOf turns 0 into 1; without this a device with no presets would
    // still get a table.
    if (integerOf(current(response, "capability_npreset")) > 0) {
        const std::int64_t presets = countOf(response, "capability_npreset", ParameterLimits::kMaxPresets);
        CameraInfo::StringTable table;
        for (std::int64_t ch = 0; ch < info->NCh; ++ch) {
            CameraInfo::Strings names;
            for (std::int64_t k = 0; k < presets; ++k) {
                auto name = current(response, format("camctrl_c%lld_preset_i%lld_name", ch, k));
                // Unnamed presets are dropped, so "Door", "" and "Gate" give two names and
                // positions no longer match preset numbers. The table still gets one row per
                // channel, even an empty one.
                if (name && !name->empty()) {
                    names.push_back(std::move(*name));
                }
            }
            table.push_back(std::move(names));
        }
        info->PTZPresets = std::move(table);
    }
    info->NDo = integerOf(current(response, "capability_ndo"));
    info->SIPPort = integerOf(current(response, "network_sip_port"));
    info->TwoWay = integerOf(current(response, "capability_protocol_sip")) != 0;
    return info;
}

std::optional<std::string> ServerParamParser::parseServerNameFromResponse(std::string_view response) {
    return scanCurrent(response, "system_hostname");
}

std::optional<std::string> ServerParamParser::parseServerModelFromResponse(std::string_view response) {
    return scanCurrent(response, "system_info_modelname");
}

std::optional<std::string> ServerParamParser::parseServerVersionFromResponse(std::string_view response) {
    return scanCurrent(response, "system_info_firmwareversion");
}

ServerParamParser::CameraInfos ServerParamParser::parseCameraInfosFromResponse(std::string_view text) {
    const Answer response(text);
    CameraInfos infos;
    // No reported inputs means no channels here, whereas countOf alone would invent one.
    if (integerOf(current(response, "capability_nvideoin")) <= 0) {
        return infos;
    }
    const std::int64_t channels = countOf(response, "capability_nvideoin", ParameterLimits::kMaxChannels);
    for (std::int64_t i = 0; i < channels; ++i) {
        auto info = std::make_shared<CameraInfo>();
        setWhenNotEmpty(info->MAC, current(response, format("videoin_c%lld_serialnumber", i)));
        info->Name = format("C_%lld", i + 1);
        setWhenNotEmpty(info->RefName, current(response, format("videoin_c%lld_name", i)));
        setWhenNotEmpty(info->Model, current(response, format("videoin_c%lld_modelname", i)));
        info->NStream = countOf(response, format("capability_c%lld_nmediastream", i), ParameterLimits::kMaxStreams);
        info->NCh = 1;

        CameraInfo::Strings streams;
        CameraInfo::Strings rtspNames;
        for (std::int64_t s = 0; s < info->NStream; ++s) {
            auto resolution = current(response, format("videoin_c%lld_s%lld_resolution", i, s));
            streams.push_back(resolution && !resolution->empty() ? std::move(*resolution) : streamPlaceholder(s));
            auto rtsp = current(response, format("network_rtsp_c%lld_s%lld_accessname", i, s));
            // Channel 0, stream 1 without a reported name gives
            // "/Media/Live/Normal?camera=C_1&streamindex=1": the camera number counts from 1, the
            // stream index from 0.
            std::string name = rtsp && !rtsp->empty()
                                   ? std::move(*rtsp)
                                   : format("/Media/Live/Normal?camera=C_%lld&streamindex=%lld", i + 1, s);
            // Applies to reported names as well as the default, and removes one slash only.
            if (!name.empty() && name.front() == '/') {
                name.erase(0, 1);
            }
            rtspNames.push_back(std::move(name));
        }
        // The record stands for a single channel, so its table has one row.
        info->Resolutions = CameraInfo::StringTable{std::move(streams)};
        info->RTSPAccessName = std::move(rtspNames);
        info->PTZCap = integerOf(current(response, format("capability_c%lld_ptzenabled", i)));
        info->ePTZCap = integerOf(current(response, format("capability_c%lld_eptz", i)));
        // The channel name makes the key distinct when channels share a serial number: "ABC" on
        // channel 0 becomes "ABC+C_1". It is also the record's MAC from here on, so map key and
        // record agree.
        info->MAC = *info->MAC + "+" + *info->Name;

        const std::string key = *info->MAC;
        infos[key] = info;
        // An empty slot's record is taken out again. A channel that reports no status compares
        // unequal and stays.
        if (current(response, format("videoin_c%lld_status", i)) == std::optional<std::string>("CAM_EMPTY")) {
            infos.erase(key);
        }
    }
    return infos;
}

}  // namespace devices
