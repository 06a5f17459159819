// Device system-information readers: what a camera or video server says about itself in reply to
// "/cgi-bin/sysinfo.cgi" (lines Key=Value, older devices) and to the "getparam.cgi" queries of
// newer ones (lines key='value'), gathered into one fixed record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace QNTR {

inline constexpr int kDeviceMaxCameras = 16;
inline constexpr int kDeviceMaxPresets = 20;
inline constexpr std::size_t kDeviceModelMax = 40;
inline constexpr std::size_t kDeviceHostNameMax = 32;
inline constexpr std::size_t kDeviceLocationMax = 32;
inline constexpr std::size_t kDevicePresetLength = 32;
inline constexpr std::size_t kDeviceAccessNameMax = 256;
inline constexpr std::size_t kDeviceSerialMax = 64;

// Lines of a sysinfo reply longer than this are skipped; keys of kSysInfoKeyLimit characters or
// more and values of kSysInfoValueLimit or more make a line unusable.
inline constexpr std::size_t kSysInfoLineMax = 298;
inline constexpr std::size_t kSysInfoKeyLimit = 25;
inline constexpr std::size_t kSysInfoValueLimit = 300;

// The device-information record. Text fields are zero-terminated, except the presets, which
// fill their 32 characters without a terminator when the name is that long.
struct DeviceInfoRecord {
    char model[kDeviceModelMax + 1];
    char hostName[kDeviceHostNameMax + 1];
    char locations[kDeviceMaxCameras][kDeviceLocationMax + 1];
    char presets[kDeviceMaxCameras][kDeviceMaxPresets][kDevicePresetLength];
    char rtspAccessName[kDeviceAccessNameMax + 1];
    std::int32_t ptzEnabled[kDeviceMaxCameras];  // -1 when not reported
    std::int32_t capVersion;                     // (major << 16) + minor, -1 when not reported
    std::int32_t event;                          // -1 when not reported
    std::int32_t rtspPort;
    std::int32_t cameraNumber;
    std::int32_t uartNumber;
    std::int32_t digitalInputNumber;
    std::int32_t digitalOutputNumber;
    std::uint32_t videoCodec;  // media type bits: 1 JPEG, 2 H.263, 4 MPEG-4, 8 H.264, 16 H.265
    std::uint32_t audioCodec;  // 0x100 G.722.1, 0x200 G.729A, 0x400 AAC, 0x800 AMR
    std::int32_t motionDetectionMethod;
    std::uint32_t streamingProtocol;  // bits of the streaming protocol names the device lists
};

// Capability version 01.00: the newest version of the old device kind.
inline constexpr std::int32_t kCapVersionOldKindMax = 0x10000;

// True for a capability version that marks a device of the old kind: not reported, or 1 to
// 0x10000.
constexpr bool isOldKindCapVersion(std::int32_t capVersion) {
    return capVersion == -1 || (capVersion >= 1 && capVersion <= kCapVersionOldKindMax);
}

}  // namespace QNTR

// Reads a sysinfo reply into the record, which is cleared first (PTZ flags, capability version
// and event -1, camera number and motion detection method 1, everything else 0). Never reads
// outside `text`; device-supplied indices and numbers outside their fields are ignored.
void SysInfo_ParseText(std::string_view text, QNTR::DeviceInfoRecord& record);

// Parses a sysinfo reply (SysInfo_ParseText). Returns true when it comes from a device of the
// old kind (isOldKindCapVersion). `parsed` (when not null) is false only for an empty reply.
bool DepSysInfo_ParseSysInfo(std::string_view text, QNTR::DeviceInfoRecord& record, bool* parsed);

// Reads the viewer getparam reply for one camera channel (counted from 1; 0 and 1 both mean the
// first) and stream index (0-based; -1 counts as 0): model and host name (both required), the
// stream's codec (required, one the library knows), its access name (required: the "http" one
// for a JPEG stream without seamless recording, else the "rtsp" one), the RTSP port, and when
// present the SIP port and serial number. Returns true on success. Copies are cut to the record's
// fields; `serial` (when not null) gets at most 64 characters.
bool DepSysInfo_ParseParam(QNTR::DeviceInfoRecord& record, std::string_view text, int channel, int streamIndex,
                           std::uint16_t* sipPort, std::string* serial, bool seamless);

// Reads the admin getparam reply: the access name gives `mediaPath` "/<name>" and
// "network.rtspport" the port. Returns true when both are there and the port is a number from
// 0 to 65535; nothing is written otherwise.
bool DepSysInfo_ParseAdmin(std::string_view text, std::string* mediaPath, std::int32_t* rtspPort);

// True when the getparam value of `key` is "1".
bool DepSysInfo_HasCapability(std::string_view text, std::string_view key);

// The value of `key` in a getparam reply: at the first occurrence of the whole key (not the tail
// of a longer key) directly followed by "=", the text from two characters after the "=" (the
// opening quote is skipped) up to the next "'" or line end, or the end of the text. Returns false
// when the key or its value is missing.
bool DepSysInfo_GetParamValue(std::string_view text, std::string_view key, std::string_view* value);
