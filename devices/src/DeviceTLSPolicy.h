// The certificate policy of every device and server request: the system's trust store first,
// else trust on first use through the streaming library's certificate pins, so that one device
// has one pin whichever side (the streaming library or the URL session) reached it first.
#pragma once

#include "platform/URLSession.h"

#include <filesystem>
#include <string>

namespace devices {

// The TLS policy for a device or server request: a certificate the system trusts is accepted;
// otherwise the SHA-256 of the peer's own certificate (the digest the streaming library pins)
// is checked against QNTR::TLSPinStore::instance() for the URL's host and port: pinned now when
// nothing was pinned, accepted when it matches, and refused with
// URLErrorKind::certificateChanged (status 0) when another certificate is pinned.
platform::URLTLSPolicy deviceTLSPolicy();

// The trust decision itself, for one peer (what deviceTLSPolicy's callback runs).
platform::URLTrustVerdict decideDeviceTrust(const platform::URLTrustQuery& query);

// True when a certificate was pinned since the pins were last loaded or saved (the application
// saves the pin file then).
bool devicePinsChanged();

// The pin file: Paths::configDirectory() / "tls_pins.txt".
std::filesystem::path devicePinFile();
// Replaces the pins with the file's; a missing file leaves no pins and is no failure. False
// (pins unchanged) when the file cannot be read or is malformed; error says why.
bool loadDevicePins(const std::filesystem::path& file, std::string* error = nullptr);
// Writes every pin to the file (through a temporary file renamed into place).
bool saveDevicePins(const std::filesystem::path& file, std::string* error = nullptr);

}  // namespace devices
