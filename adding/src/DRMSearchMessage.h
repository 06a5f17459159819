// The LAN device search's wire format: the 5-byte probe that devices on the LAN answer, the
// device record one reply fills, its reply parser and the map key the screens list devices by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>

// The probe, sent once per search to every host of the LAN (limited broadcast by default).
inline constexpr std::uint8_t kDRMProbe[5] = {0x01, 0x8A, 0xE2, 0x1E, 0x05};
inline constexpr std::uint16_t kDRMSearchPort = 10000;
inline constexpr const char* kDRMSearchAddress = "255.255.255.255";
// A reply is parsed within this many bytes; a longer datagram is counted as cut.
inline constexpr std::size_t kDRMReceiveBufferSize = 512;
// The reply header: one type byte and a 4-byte word, neither interpreted.
inline constexpr std::size_t kDRMHeaderSize = 5;
// firmwareVersion keeps this many bytes of a longer text.
inline constexpr std::size_t kDRMFirmwareKept = 40;
inline constexpr std::size_t kDRMModelMax = 40;
inline constexpr std::size_t kDRMShortTextMax = 5;
inline constexpr std::size_t kDRMLongTextMax = 96;

// Filled by no reply and read by nothing; kept so the record has its full layout.
struct TLorqInstallCap {
    bool flagA;
    std::int32_t valueA;
    std::uint16_t port;
    std::int32_t valueB;
    std::int32_t valueC;
    bool flagB;
    std::int32_t valueD;
};

// One device as parsed from one reply: a plain value, all zero before parsing, so every text
// member ends with a NUL even where the parser writes none.
struct TDRMMessageInfo {
    std::int32_t headerType;
    std::uint32_t headerWord;  // header bytes 1 to 4 as received
    char firmwareVersion[44];
    std::uint8_t mac[6];
    std::uint32_t ipAddress;  // network byte order; 0 when the reply names none
    char modelName[44];
    std::int32_t element5Value;
    std::uint16_t httpPort;  // part of the map key
    std::uint16_t secondPort;
    char shortText[6];
    std::uint32_t element16Value;
    char longText[97];
    char deviceID[17];
    TLorqInstallCap installCap;      // always zero
    std::uint16_t httpPortOverride;  // when non-zero, the device's HTTP port instead of httpPort
    std::uint16_t httpsPort;         // 0 when the reply has none
};

// Fills info from one reply of `length` bytes, as far as the reply allows, never reading past
// `length` bytes of buffer and never clearing what info holds. Returns 0 when the reply was
// complete (used up exactly, with an HTTP port), -1 otherwise; -1 at once, filling nothing, when
// buffer or info is null or length is 0 or below.
int DRM_ParseMessageInfo(const unsigned char* buffer, std::int32_t length, TDRMMessageInfo* info);
int DRM_ParseMessageInfo(std::span<const std::uint8_t> reply, TDRMMessageInfo* info);

// The port the device serves HTTP on: httpPortOverride when non-zero, else httpPort.
std::uint16_t DRM_EffectiveHttpPort(const TDRMMessageInfo& info);

// "0a1b2c3d4e5f:80": the MAC in lower-case hex and httpPort (not the effective port) in decimal.
std::string DRM_DeviceKey(const TDRMMessageInfo& info);

// The devices one search found, by DRM_DeviceKey, ordered byte-wise; the first reply per key wins.
using DRMDeviceMap = std::map<std::string, TDRMMessageInfo>;
