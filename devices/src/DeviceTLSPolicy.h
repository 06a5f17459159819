// The certificate policy of every device and server request: the system's trust store first,
// else trust on first use through the streaming library's certificate pins, so that one device
// has one pin whichever side (the streaming library or the URL session) reached it first.
#pragma once

#include "ConnectionInfo.h"
#include "platform/URLSession.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace devices {

// The TLS policy for a device or server request: a certificate the system trusts is accepted;
// otherwise the SHA-256 of the peer's own certificate (the digest the streaming library pins)
// is checked against QNTR::TLSPinStore::instance() for the URL's host and port: pinned now when
// nothing was pinned, accepted when it matches, and refused with
// URLErrorKind::certificateChanged (status 0) when another certificate is pinned.
platform::URLTLSPolicy deviceTLSPolicy();

// The trust decision itself, for one peer (what deviceTLSPolicy's callback runs).
platform::URLTrustVerdict decideDeviceTrust(const platform::URLTrustQuery& query);

// The pins of the signed-in user's devices, kept beside their connection records so that a
// device's certificate is checked against the one it showed first across restarts.
//
// Stored in the per-user encrypted store devicePinFilename() ("<user>+TLSPinCollection"): a
// dictionary from device ID to an array of pins, each a dictionary {"Host": text, "Port":
// number, "SHA256": 64 lower-case hex digits}. Every path that speaks TLS to a stored device
// (the RTSP tunnel, the CGI, configuration, adding) goes to the host and port of its record, so
// a pin belongs to the device whose record has that host (ignoring case) and port; the array
// leaves room for more than one port. A file without it, or without a device's entry, simply
// has no pins yet.
std::string devicePinFilename();

// Puts the current user's kept pins into the streaming library's pin store, in place of the
// ones of the user loaded before (a pin that belongs to no stored device stays), and from then
// on keeps each new pin of a stored device in the store as it is made (the library's check
// listener). Only a pin whose host and port are its device's record's now is put in. Called
// before the first connection of a run and whenever the user changes. False, with the pins as
// they were, when the store exists but cannot be read.
bool loadDevicePins();

// Keeps the library's pin of the record's host and port for the device: after its record was
// added or changed (a device added over HTTPS was pinned before it had a record). The device's
// pins of another host or port go. True when there was nothing to keep.
bool keepDevicePins(const std::string& deviceID, const ConnectionInfo& record);

// Forgets the pins of devices whose records were removed (given with their records as they
// were): their entries go from the store, and the library forgets the pin of each one's host
// and port unless a remaining record has the same host and port. A device added again is
// pinned afresh.
bool forgetDevicePins(const std::vector<std::pair<std::string, std::shared_ptr<ConnectionInfo>>>& removed);

// How many certificates the library refused for host and port in this run (a count that grows
// with each refused handshake or request); any thread.
std::uint64_t certificateRefusals(const std::string& host, int port);

// The SHA-256 (64 lower-case hex digits) of the certificate the library refused last for host
// and port, as long as the pin it was refused against stands; empty when none. This is the
// certificate the device offers now, which the user may choose to trust (trustDeviceCertificate);
// any thread.
std::string refusedCertificate(const std::string& host, int port);

// Trusts the certificate whose SHA-256 (64 lower-case hex digits) is given as the device's
// new one for the host and port of its record, in place of the pinned one: the streaming
// library's pin and the stored pin are both replaced. False when it could not be kept.
bool trustDeviceCertificate(const std::string& deviceID, const ConnectionInfo& record, const std::string& sha256Hex);

}  // namespace devices
