// Readers of a device's parameter answer (the text of getparam.cgi): one for a camera, giving one
// CameraInfo, and one for a video server, giving its name, model, version and one CameraInfo per
// channel. The answer has one parameter per line, either key='value' (current firmware) or
// group.key = value (older firmware); values are found by the first occurrence of their start tag,
// letters compared without regard to case.
//
// The answer comes from the network and is not trusted: every read stays inside it, and the counts
// it reports (channels, streams, presets) are clamped before they drive any loop or allocation. A
// clamp is logged with the key and both numbers; no value of the answer ever reaches the log, since
// an all-parameters answer carries the device's accounts.
#pragma once

#include "CameraInfo.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace devices {

// The most channels, streams per channel and presets per channel a device answer may claim.
struct ParameterLimits {
    static constexpr std::int64_t kMaxChannels = 64;
    static constexpr std::int64_t kMaxStreams = 16;
    static constexpr std::int64_t kMaxPresets = 256;
};

// The current-form values of one answer, found through an index built in one pass, so that the
// thousand-odd lookups of a multi-channel answer with presets cost a hash look-up each instead of
// a search through the whole answer. Gives exactly what the tag search gives for the start tag
// key + "='" and the end mark "'": the first occurrence, letters compared without regard to case.
// The index holds one entry per distinct key suffix (up to kMaxIndexedKey characters in front of
// each "='"), so it grows with the answer, never faster than about one entry per answer byte. The
// answer must outlive the index.
class ParameterAnswerIndex {
public:
    explicit ParameterAnswerIndex(std::string_view response);
    // `key` without its "='"; nothing when the answer lacks the tag or the closing apostrophe.
    std::optional<std::string> value(std::string_view key) const;

    // Keys up to this length are indexed; a longer one is searched for.
    static constexpr std::size_t kMaxIndexedKey = 48;

private:
    std::string_view response_;
    std::string lowered_;
    std::unordered_map<std::string_view, std::size_t> firstEnd_;  // lowered key -> position of its "='"
};

class CameraInfoParser {
public:
    // Always a new record, starting from the defaults; what the answer carries replaces them.
    static std::shared_ptr<CameraInfo> parseCameraInfoFromResponse(std::string_view response);
};

class ServerParamParser {
public:
    using CameraInfos = std::map<std::string, std::shared_ptr<CameraInfo>>;

    static std::optional<std::string> parseServerNameFromResponse(std::string_view response);
    static std::optional<std::string> parseServerModelFromResponse(std::string_view response);
    static std::optional<std::string> parseServerVersionFromResponse(std::string_view response);
    // One record per channel, keyed by its MAC ("<serial>+C_<n>"); empty when the answer names no
    // channel. Channels reported empty ("CAM_EMPTY") are left out.
    static CameraInfos parseCameraInfosFromResponse(std::string_view response);
};

}  // namespace devices
