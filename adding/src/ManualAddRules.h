// The decisions of adding one device by its address, without a window: the defaults the form
// writes, what may be typed into each field, whether an address and a port are well-formed, and
// whether a stored device already has them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace adding::manualadd {

// The device-type control's segments, in order.
enum class DeviceKind { Server = 0, Camera = 1 };

// The form's fields by tag.
inline constexpr int kAddressTag = 1;
inline constexpr int kPortTag = 2;
inline constexpr int kUsernameTag = 3;
inline constexpr int kPasswordTag = 4;

// Typing limits (characters, UTF-16 units as the fields count them).
inline constexpr int kMaxAddressLength = 128;
inline constexpr int kMaxPortDigits = 5;
inline constexpr int kMaxCredentialLength = 64;
inline constexpr std::size_t kMaxHostNameLength = 253;

// Banner keys.
inline constexpr const char* kAddressBanner = "address_format_is_incorrect";
inline constexpr const char* kPortBanner = "please_input_the_port_value_from_1_to_65535";
inline constexpr const char* kInUseBanner = "this_device_is_already_in_use";

struct Defaults {
    const char* port;
    const char* username;
};
// Camera 80 / 443 and "root"; server 3454 / 3443 and "admin".
Defaults defaultsFor(DeviceKind kind, bool useHTTPS);

// What an edit of a field does: applied, refused, or (a line feed in it, typed or pasted) taken
// as Return and never inserted.
enum class Typing { Accept, Refuse, Return };
Typing typingDecision(int tag, int currentLength, int replacedLength, std::u16string_view replacement);

// Four dot-separated decimal numbers of 0 to 255 (no sign, at most three digits each).
bool isValidIPv4(std::string_view text);
// Letters, digits, hyphens and dots, 1 to 253 characters, no empty label.
bool isValidHostName(std::string_view text);
// Digits and dots only: an IPv4 address; otherwise a host name.
bool isValidAddress(std::string_view text);
// Digits only, 1 to 65535.
bool isValidPort(std::string_view text);

struct AddressInputCheck {
    bool addressBad = false;
    bool portBad = false;
    // The one banner to show, or null when both are good: the address's whatever the port.
    const char* bannerKey = nullptr;
    bool ok() const { return !addressBad && !portBad; }
};
AddressInputCheck checkInput(std::string_view address, std::string_view port);

// The stored device that already has this address (compared without ASCII letter case) and
// port: the port of its record, or for a camera the HTTP and HTTPS ports it reported, or for a
// server the ports its GetServerInfo reported. Nothing when there is none.
std::optional<std::string> existingDeviceWithAddress(std::string_view address, std::int64_t port);

// A new device ID: a random UUID in its 36-character text form.
std::string newDeviceID();

}  // namespace adding::manualadd
