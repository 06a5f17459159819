/*
 * Turns the text a device sends about itself into a DeviceInfoRecord, from two reply formats. A
 * sysinfo reply is read in two passes over its Key=Value lines: the first finds the model, whose
 * fourth character fixes the channel count, and the second matches each key against a row table,
 * checks its camera or preset index and stores the value. A getparam reply is not split up; each
 * wanted key is searched for in the whole text. The readers keep no state between calls.
 */
#include "SysInfoParser.h"

#include "DepSysInfo.h"
#include "ModelTable.h"
#include "TextCompare.h"
#include "TidewellLog.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

using QNTR::DeviceInfoRecord;

enum class ValueKind { text, number, version, list };
// What may follow the row's key: nothing, a camera digit, or a camera digit, a dash and a preset
// number. On a one-channel device the camera digit is left out, see readIndex.
enum class IndexForm { plain, camera, cameraPreset };

struct NamedValue {
    std::string_view name;
    std::uint32_t value;
};

// The values are single bits, so the names of one list combine with OR: "JPEG,MP4V" gives 1 | 4 =
// 5. A new name needs a bit of its own.
constexpr std::array kVideoCodecNames{NamedValue{"JPEG", 1}, NamedValue{"H263", 2}, NamedValue{"MP4V", 4}};
constexpr std::array kAudioCodecNames{NamedValue{"G722", 256}, NamedValue{"G729", 512}, NamedValue{"GAMR", 2048},
                                      NamedValue{"AAC4", 1024}};
constexpr std::array kStreamingProtocolNames{
    NamedValue{"SG_JPEG_HTTP", 1},   NamedValue{"MP_MJPEG_HTTP", 2},    NamedValue{"3000_V_HTTP", 4},
    NamedValue{"3000_AV_TCP", 8},    NamedValue{"3000_AV_UDP", 16},     NamedValue{"6000_AV_HTTP", 32},
    NamedValue{"6000_AV_UDP", 64},   NamedValue{"6000_TALK_HTTP", 128}, NamedValue{"RTSP_RTP_UDP", 256},
    NamedValue{"RTSP_RTP_TCP", 512}, NamedValue{"RTSP_RTP_HTTP", 1024}, NamedValue{"RTSP_RTP_MCAST", 2048},
    NamedValue{"RTP_MCAST", 4096},
};

// Names the record member a row writes. numberField and storeValue switch on it, so a new member
// needs a case there as well as a row; without one its value is silently dropped.
enum class Field {
    hostName,
    location,
    capVersion,
    event,
    rtspPort,
    rtspAccessName,
    preset,
    ptzEnabled,
    cameraNumber,
    uartNumber,
    digitalInputNumber,
    digitalOutputNumber,
    videoCodec,
    audioCodec,
    motionDetectionMethod,
    streamingProtocol,
};

struct KeyRow {
    std::string_view key;
    ValueKind kind;
    IndexForm form;
    std::size_t maxText;
    Field field;
};

// The sysinfo keys after "Model" (which is read in a pass of its own), in the order a line's key
// is matched against them: the first row whose key begins the line's key decides.
constexpr std::array kKeyRows{
    KeyRow{"HostName", ValueKind::text, IndexForm::plain, QNTR::kDeviceHostNameMax, Field::hostName},
    KeyRow{"Location", ValueKind::text, IndexForm::camera, QNTR::kDeviceLocationMax, Field::location},
    KeyRow{"CapVersion", ValueKind::version, IndexForm::plain, 0, Field::capVersion},
    KeyRow{"Event", ValueKind::number, IndexForm::plain, 0, Field::event},
    KeyRow{"RTSPPort", ValueKind::number, IndexForm::plain, 0, Field::rtspPort},
    KeyRow{"RTSPAccessName", ValueKind::text, IndexForm::plain, QNTR::kDeviceAccessNameMax, Field::rtspAccessName},
    KeyRow{"Preset", ValueKind::text, IndexForm::cameraPreset, QNTR::kDevicePresetLength, Field::preset},
    KeyRow{"PTZEnabled", ValueKind::number, IndexForm::camera, 0, Field::ptzEnabled},
    KeyRow{"CameraNumber", ValueKind::number, IndexForm::plain, 0, Field::cameraNumber},
    KeyRow{"UartNumber", ValueKind::number, IndexForm::plain, 0, Field::uartNumber},
    KeyRow{"DINumber", ValueKind::number, IndexForm::plain, 0, Field::digitalInputNumber},
    KeyRow{"DONumber", ValueKind::number, IndexForm::plain, 0, Field::digitalOutputNumber},
    KeyRow{"VideoCodec", ValueKind::list, IndexForm::plain, 0, Field::videoCodec},
    KeyRow{"AudioCodec", ValueKind::list, IndexForm::plain, 0, Field::audioCodec},
    KeyRow{"MotionDetectionMethod", ValueKind::number, IndexForm::plain, 0, Field::motionDetectionMethod},
    KeyRow{"StreamingProtocol", ValueKind::list, IndexForm::plain, 0, Field::streamingProtocol},
};

// Kept out of kKeyRows because the channel count, which the index checks of the other keys need,
// comes from the model.
constexpr std::string_view kModelKey = "Model";
// Characters of a sysinfo model name kept after an alias replacement.
constexpr std::size_t kAliasTailMax = QNTR::kDeviceModelMax - QNTR::kModelAliasReplacementMax;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// An empty string fails, and so does a sign: std::from_chars alone would accept a leading minus
// for signed types.
bool allDecimal(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal number made of digits only, within [0, max].
template <typename T>
bool parseDecimal(std::string_view s, T max, T* out) {
    if (!allDecimal(s)) {
        return false;
    }
    T value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars reports a number too large for T as an error, so "70000" read as uint16_t fails
    // here instead of wrapping. *out is written only on success.
    if (ec != std::errc{} || end != s.data() + s.size() || value > max) {
        return false;
    }
    *out = value;
    return true;
}

// Copies at most capacity - 1 characters and zero-fills the rest of the field.
void copyText(char* dest, std::size_t capacity, std::string_view text) {
    // One byte is held back so that the fill below writes a terminator: a 50-character name in the
    // 33-byte hostName keeps 32. The capacity must be at least 1, or the subtraction would wrap.
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(dest, text.data(), n);
    std::memset(dest + n, 0, capacity - n);
}

template <std::size_t N>
void copyText(char (&dest)[N], std::string_view text) {
    copyText(dest, N, text);
}

// Both views point into the reply and are valid only as long as its text.
struct Line {
    std::string_view key;
    std::string_view value;
};

// Splits the reply into usable Key=Value lines and hands each to `use`.
template <typename Use>
void forEachLine(std::string_view text, Use use) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // CR and LF each end a line, so CRLF yields an extra empty line, which the test for "="
        // drops.
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(pos, end - pos);
        // Advanced before the checks, so that each continue below goes on to the next line instead
        // of looping on this one.
        pos = end + 1;
        if (line.size() > QNTR::kSysInfoLineMax) {
            continue;
        }
        // The first "=" splits the line, so a value may itself contain "=".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        const std::string_view key = trimBlanks(line.substr(0, eq));
        const std::string_view value = trimBlanks(line.substr(eq + 1));
        // Measured after trimming, so padding blanks do not count against the key limit.
        if (key.size() >= QNTR::kSysInfoKeyLimit || value.size() >= QNTR::kSysInfoValueLimit) {
            continue;
        }
        use(Line{key, value});
    }
}

template <std::size_t N>
std::uint32_t listValue(std::string_view value, const std::array<NamedValue, N>& names) {
    std::uint32_t sum = 0;
    std::size_t pos = 0;
    // The bound is inclusive, so an empty value or a trailing comma gives one empty name, which
    // matches nothing. After the last name pos becomes size + 1 and the loop ends.
    while (pos <= value.size()) {
        std::size_t comma = value.find(',', pos);
        if (comma == std::string_view::npos) {
            comma = value.size();
        }
        const std::string_view name = trimBlanks(value.substr(pos, comma - pos));
        for (const NamedValue& entry : names) {
            if (entry.name == name) {
                // A name listed twice counts once: each name stands for one bit.
                sum |= entry.value;
            }
        }
        pos = comma + 1;
    }
    return sum;
}

// "0100" gives (1 << 16) + 0; at most four decimal digits.
bool parseVersion(std::string_view value, std::int32_t* out) {
    if (!allDecimal(value) || value.size() > 4) {
        return false;
    }
    // The first two digits are the major part and the rest the minor, which stays 0 when absent:
    // "0201" gives (2 << 16) + 1 = 131073, and "1" gives 65536.
    const std::string_view majorText = value.substr(0, std::min<std::size_t>(2, value.size()));
    const std::string_view minorText = value.substr(majorText.size());
    std::int32_t major = 0;
    std::int32_t minor = 0;
    // The result can be ignored: the text is known to be one or two digits, so it cannot exceed
    // 99.
    parseDecimal<std::int32_t>(majorText, 99, &major);
    if (!minorText.empty()) {
        parseDecimal<std::int32_t>(minorText, 99, &minor);
    }
    *out = (major << 16) + minor;
    return true;
}

// Gives the slot a number goes to, or null for a field that holds no number, which storeValue
// checks. The camera matters only for ptzEnabled and must be below kDeviceMaxCameras.
std::int32_t* numberField(DeviceInfoRecord& r, Field field, int camera) {
    switch (field) {
    case Field::event:
        return &r.event;
    case Field::rtspPort:
        return &r.rtspPort;
    case Field::ptzEnabled:
        return &r.ptzEnabled[camera];
    case Field::cameraNumber:
        return &r.cameraNumber;
    case Field::uartNumber:
        return &r.uartNumber;
    case Field::digitalInputNumber:
        return &r.digitalInputNumber;
    case Field::digitalOutputNumber:
        return &r.digitalOutputNumber;
    case Field::motionDetectionMethod:
        return &r.motionDetectionMethod;
    default:
        return nullptr;
    }
}

// Where the line's key names a camera (and a preset): checks the index form of the row.
struct Index {
    int camera = 0;
    int preset = 0;
};

// The key must begin with row.key, as the caller's row search ensures. False tells the caller to
// ignore the line.
bool readIndex(const KeyRow& row, std::string_view key, int channelCount, Index* index) {
    const std::string_view rest = key.substr(row.key.size());
    switch (row.form) {
    case IndexForm::plain:
        // Rows match by prefix, so leftover characters mean a different key: "EventLog" finds the
        // Event row and is refused here.
        return rest.empty();
    case IndexForm::camera:
        if (channelCount == 1) {
            return rest.empty();
        }
        // One hex digit reaches 15 at most, which keeps the index inside the kDeviceMaxCameras
        // (16) slots. With 4 channels "Location3" selects camera 3. A channel count of 0 meets
        // neither condition, so the line is refused.
        if (channelCount > 1 && rest.size() == 1 && QNTR::Text_HexDigitValue(rest[0]) >= 0) {
            index->camera = QNTR::Text_HexDigitValue(rest[0]);
            return true;
        }
        return false;
    // "Preset7" on a one-channel device gives camera 0, preset 7; "Preset2-15" on a larger one
    // gives camera 2, preset 15. A bare "Preset" fails, since parseDecimal refuses empty text.
    case IndexForm::cameraPreset: {
        std::string_view presetText;
        if (channelCount == 1) {
            presetText = rest;
        } else if (channelCount > 1 && rest.size() >= 3 && QNTR::Text_HexDigitValue(rest[0]) >= 0 && rest[1] == '-') {
            index->camera = QNTR::Text_HexDigitValue(rest[0]);
            presetText = rest.substr(2);
        } else {
            return false;
        }
        // The preset number comes from the device: it must name one of the record's presets.
        return presetText.size() <= 3 && parseDecimal<int>(presetText, QNTR::kDeviceMaxPresets - 1, &index->preset);
    }
    }
    return false;
}

// When a key is repeated, a later text or valid number replaces the earlier one, while list values
// add to the bits already set. The index is used unchecked, so it must come from a readIndex call
// that returned true.
void storeValue(DeviceInfoRecord& r, const KeyRow& row, const Index& index, std::string_view value) {
    switch (row.kind) {
    case ValueKind::text:
        switch (row.field) {
        case Field::hostName:
            copyText(r.hostName, value);
            break;
        case Field::location:
            copyText(r.locations[index.camera], value);
            break;
        case Field::rtspAccessName:
            copyText(r.rtspAccessName, value);
            break;
        case Field::preset: {
            // A preset fills its field without a terminator when it is that long.
            char* dest = r.presets[index.camera][index.preset];
            const std::size_t n = std::min(value.size(), QNTR::kDevicePresetLength);
            // Cleared first, so that a shorter name on a repeated line leaves no tail of the
            // earlier one.
            std::memset(dest, 0, QNTR::kDevicePresetLength);
            std::memcpy(dest, value.data(), n);
            break;
        }
        default:
            break;
        }
        break;
    case ValueKind::number: {
        std::int32_t number = 0;
        // A value that is not a plain non-negative number, such as "-1" or "on", leaves the field
        // at its default or at what an earlier line set.
        if (parseDecimal<std::int32_t>(value, std::numeric_limits<std::int32_t>::max(), &number)) {
            if (std::int32_t* field = numberField(r, row.field, index.camera)) {
                *field = number;
            }
        }
        break;
    }
    case ValueKind::version:
        // A malformed version changes nothing, so without another usable CapVersion line the value
        // stays -1 and the device counts as the old kind.
        parseVersion(value, &r.capVersion);
        break;
    case ValueKind::list:
        switch (row.field) {
        case Field::videoCodec:
            r.videoCodec |= listValue(value, kVideoCodecNames);
            break;
        case Field::audioCodec:
            r.audioCodec |= listValue(value, kAudioCodecNames);
            break;
        case Field::streamingProtocol:
            r.streamingProtocol |= listValue(value, kStreamingProtocolNames);
            break;
        default:
            break;
        }
        break;
    }
}

void clearRecord(DeviceInfoRecord& r) {
    // Relies on DeviceInfoRecord staying a plain struct; a member such as std::string would be
    // corrupted. The -1 values set next keep "not reported" apart from a reported 0.
    std::memset(&r, 0, sizeof r);
    std::fill(std::begin(r.ptzEnabled), std::end(r.ptzEnabled), -1);
    r.capVersion = -1;
    r.event = -1;
    r.cameraNumber = 1;
    r.motionDetectionMethod = 1;
}

// Only the first Model line counts, even when its value is then rejected.
void readModel(std::string_view text, DeviceInfoRecord& r) {
    bool done = false;
    forEachLine(text, [&](const Line& line) {
        // forEachLine cannot be stopped early, so the flag makes the remaining lines pass without
        // effect.
        if (done || line.key != kModelKey) {
            return;
        }
        done = true;
        // An alias matches as a prefix, and the first row that fits wins; what follows the alias
        // name is kept behind the replacement.
        for (const QNTR::ModelAliasRow& alias : ModelTable_Aliases()) {
            if (line.value.starts_with(alias.name)) {
                std::string model(alias.replacement);
                // The tail is limited so that a replacement of kModelAliasReplacementMax
                // characters plus the tail still fits kDeviceModelMax.
                model.append(line.value.substr(alias.name.size(), kAliasTailMax));
                copyText(r.model, model);
                return;
            }
        }
        // A longer name is dropped rather than cut. The model then stays empty and
        // SysInfo_ParseText falls back to one channel.
        if (line.value.size() <= QNTR::kDeviceModelMax) {
            copyText(r.model, line.value);
        }
    });
}

}  // namespace

void SysInfo_ParseText(std::string_view text, DeviceInfoRecord& record) {
    clearRecord(record);
    // Has to finish before the second pass, because the Model line may come after lines whose
    // index depends on the channel count.
    readModel(text, record);
    // The fourth character of the model gives the number of camera channels.
    const int digit = std::strlen(record.model) >= 4 ? QNTR::Text_HexDigitValue(record.model[3]) : -1;
    // A fourth character of "4" means 4 channels and "A" means 10. A shorter model, or one with no
    // hex digit there, counts as one channel.
    const int channelCount = digit >= 0 ? digit : 1;
    forEachLine(text, [&](const Line& line) {
        // A new key that begins with another row's key must stand before that row in kKeyRows;
        // otherwise the shorter row takes its lines and readIndex refuses them.
        const auto row = std::find_if(kKeyRows.begin(), kKeyRows.end(),
                                      [&](const KeyRow& r) { return line.key.starts_with(r.key); });
        if (row == kKeyRows.end()) {
            return;
        }
        Index index;
        if (readIndex(*row, line.key, channelCount, &index)) {
            storeValue(record, *row, index, line.value);
        }
    });
}

bool DepSysInfo_ParseSysInfo(std::string_view text, DeviceInfoRecord& record, bool* parsed) {
    SysInfo_ParseText(text, record);
    if (parsed != nullptr) {
        *parsed = !text.empty();
    }
    // "0100" is stored as 65536 and counts as old, "0101" is 65537 and does not, and "0000" is 0
    // and does not either.
    return QNTR::isOldKindCapVersion(record.capVersion);
}

// The view put in *value points into the text and must not outlive it. On a false return *value is
// left untouched.
bool DepSysInfo_GetParamValue(std::string_view text, std::string_view key, std::string_view* value) {
    // "_" and "." count as key characters, so a search for "rtsp_port" passes over
    // "network_rtsp_port".
    const auto isKeyChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    };
    std::size_t pos = 0;
    while (!key.empty() && (pos = text.find(key, pos)) != std::string_view::npos) {
        const std::size_t eq = pos + key.size();
        // The whole key: not the tail of a longer one, and followed by "=".
        if ((pos == 0 || !isKeyChar(text[pos - 1])) && eq < text.size() && text[eq] == '=') {
            // Steps over the "=" and the one character after it, whatever that is. When the text
            // ends right at the "=", start lies past the end and substr would throw, hence the
            // check.
            const std::size_t start = eq + 2;
            if (start > text.size()) {
                return false;
            }
            // Up to the closing quote, but never past the end of the line.
            std::size_t end = text.find_first_of("'\r\n", start);
            if (end == std::string_view::npos) {
                end = text.size();
            }
            *value = text.substr(start, end - start);
            return true;
        }
        pos += 1;
    }
    return false;
}

// The comparison is exact: "10", an empty value and a missing key all give false.
bool DepSysInfo_HasCapability(std::string_view text, std::string_view key) {
    std::string_view value;
    return DepSysInfo_GetParamValue(text, key, &value) && value == "1";
}

namespace {

// Getparam replies spell codecs differently from sysinfo lists, hence a table of its own. "h264"
// and "svc" share bit 8; 0 means unknown, as no entry uses it.
std::uint32_t codecByName(std::string_view name) {
    constexpr std::array codecs{NamedValue{"mjpeg", 1}, NamedValue{"h263", 2}, NamedValue{"mpeg4", 4},
                                NamedValue{"h264", 8},  NamedValue{"svc", 8},  NamedValue{"h265", 16}};
    for (const NamedValue& c : codecs) {
        if (c.name == name) {
            return c.value;
        }
    }
    return 0;
}

}  // namespace

// The record is not cleared first, and fields are stored as they are found. A false return can
// therefore leave the model, the host name or the codec already replaced.
bool DepSysInfo_ParseParam(DeviceInfoRecord& record, std::string_view text, int channel, int streamIndex,
                           std::uint16_t* sipPort, std::string* serial, bool seamless) {
    std::string_view model;
    std::string_view hostName;
    if (!DepSysInfo_GetParamValue(text, "system_info_modelname", &model) ||
        !DepSysInfo_GetParamValue(text, "system_hostname", &hostName)) {
        return false;
    }
    copyText(record.model, model);
    copyText(record.hostName, hostName);

    // Stream indices count from 0, as the device's keys do.
    const int stream = streamIndex < 0 ? 0 : streamIndex;
    char key[96];
    // Channels count from 1 but keys from 0: channel 3 with stream 1 asks for
    // "videoin_c2_s1_codectype".
    if (channel > 1) {
        std::snprintf(key, sizeof key, "videoin_c%d_s%d_codectype", channel - 1, stream);
    } else {
        std::snprintf(key, sizeof key, "videoin_c0_s%d_codectype", stream);
    }
    std::string_view codecName;
    if (!DepSysInfo_GetParamValue(text, key, &codecName)) {
        return false;
    }
    const std::uint32_t codec = codecByName(codecName);
    if (codec == 0) {
        return false;
    }
    // Assigned rather than combined, so the record then names the codec of this one stream.
    record.videoCodec = codec;

    const char* word = (codec == 1 && !seamless) ? "http" : "rtsp";
    // For the first channel the key has no channel part: JPEG without seamless on stream 0 gives
    // "network_http_s0_accessname", while H.264 on channel 2 gives
    // "network_rtsp_c1_s0_accessname".
    if (channel > 1) {
        std::snprintf(key, sizeof key, "network_%s_c%d_s%d_accessname", word, channel - 1, stream);
    } else {
        std::snprintf(key, sizeof key, "network_%s_s%d_accessname", word, stream);
    }
    std::string_view accessName;
    if (!DepSysInfo_GetParamValue(text, key, &accessName)) {
        return false;
    }
    copyText(record.rtspAccessName, accessName);

    constexpr std::string_view kPortMarker = "network_rtsp_port='";
    std::string portText;
    // A nonzero result means the marker was found. A port that is not a number up to 65535 is only
    // logged: rtspPort keeps its value and parsing goes on.
    if (DepSysInfo_FindValue(text, kPortMarker, "'", &portText, false, true, true) != 0) {
        std::int32_t port = 0;
        if (parseDecimal<std::int32_t>(portText, 65535, &port)) {
            record.rtspPort = port;
        } else {
            TDWL_LOG(QNTR::Log::kError, "TDWL2:Get RTSP port fail. The word is %s.", portText.c_str());
        }
    } else {
        // The port is optional: a device that leaves it out keeps the port already set.
        TDWL_LOG(QNTR::Log::kInfo, "TDWL2:Can't get %s.", std::string(kPortMarker).c_str());
    }

    std::string_view value;
    // The SIP port and the serial number are optional: a null pointer skips them, and a missing
    // value leaves the caller's variable as it was without failing the call.
    if (sipPort != nullptr && DepSysInfo_GetParamValue(text, "network_sip_port", &value)) {
        std::uint16_t port = 0;
        if (parseDecimal<std::uint16_t>(value, 65535, &port)) {
            *sipPort = port;
        }
    }
    if (serial != nullptr && DepSysInfo_GetParamValue(text, "system_info_serialnumber", &value)) {
        serial->assign(value.substr(0, QNTR::kDeviceSerialMax));
    }
    return true;
}

bool DepSysInfo_ParseAdmin(std::string_view text, std::string* mediaPath, std::int32_t* rtspPort) {
    if (text.find("network.accessname") == std::string_view::npos) {
        return false;
    }
    // key=value or key='value', up to the end of the line.
    const auto valueAfter = [text](std::size_t eq) {
        std::size_t end = text.find_first_of("\r\n", eq + 1);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view v = trimBlanks(text.substr(eq + 1, end - eq - 1));
        // Quotes are removed only as a pair, so 554 and '554' read the same. The size test keeps a
        // lone quote from counting as both ends.
        if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
            v = v.substr(1, v.size() - 2);
        }
        return v;
    };
    const std::size_t firstEq = text.find('=');
    constexpr std::string_view kPortKey = "network.rtspport=";
    const std::size_t portKey = text.find(kPortKey);
    if (firstEq == std::string_view::npos || portKey == std::string_view::npos) {
        return false;
    }
    std::int32_t port = 0;
    // kPortKey ends in "=", so its length minus one gives the position of that "=", which
    // valueAfter expects. This check comes before both writes, so a bad port leaves mediaPath
    // untouched too.
    if (!parseDecimal<std::int32_t>(valueAfter(portKey + kPortKey.size() - 1), 65535, &port)) {
        return false;
    }
    // Taken after the first "=" of the whole reply, so this relies on the access name line coming
    // first.
    const std::string_view name = valueAfter(firstEq);
    if (mediaPath != nullptr) {
        mediaPath->assign("/");
        mediaPath->append(name);
    }
    if (rtspPort != nullptr) {
        *rtspPort = port;
    }
    return true;
}
