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

// The pins of the signed-in user's devices. Each is kept in the device's connection record
// (ConnectionInfo::certificateSHA256, in the encrypted connection files, the favourites' copies
// included), so that a pin cannot be lost without the credentials it protects: a device whose
// record is gone has nothing to send. Every path that speaks TLS to a stored device (the RTSP
// tunnel, the CGI, configuration, adding) goes to the host and port of its record, so the pin is
// that of the record's host (ignoring case) and port.
//
// Records of earlier builds kept no pin: theirs were in the per-user encrypted store
// devicePinFilename() ("<user>+TLSPinCollection"), a dictionary from device ID to an array of
// pins, each a dictionary {"Host": text, "Port": number, "SHA256": 64 lower-case hex digits}.
// The first load moves them into the records and out of that store.
std::string devicePinFilename();

// Puts the current user's pins (those of the records) into the streaming library's pin store, in
// place of the ones of the user loaded before (a pin that belongs to no stored device stays), and
// from then on keeps each new pin of a stored device in its records as it is made (the library's
// check listener). Records of an earlier build take their pins from the older store first; when
// that store was lost (it cannot be read, or it is gone while the file store's note says it was
// written), such a record over HTTPS trusts no certificate until the user trusts one, and
// lostPins (when given) says how many records that is, so that the user can be told. Called
// before the first connection of a run and whenever the user changes. False when a connection
// file exists but cannot be read: the pins of the other file are loaded all the same (its
// records may stand in), and with neither readable the pins stay as they were.
bool loadDevicePins(std::size_t* lostPins = nullptr);

// The pin a record keeps when it is stored for a device in place of `stored` (its record until
// now, or null): the stored one while the host and port stay; at another place (a new device, an
// edited address or port, a record moved by a tool) the library's pin of the new place (a device
// added over HTTPS was pinned before it had a record), else none. The one rule for every change
// of a record, so that no pin is left behind at a port the device left.
void carryCertificatePin(ConnectionInfo& record, const ConnectionInfo* stored);

// After a record was stored: puts its pin into the library when the library has none for its
// place (a trust kept in the record comes back with it).
void applyCertificatePin(const ConnectionInfo& record);

// Forgets the pins of devices whose records were removed (given with their records as they
// were): the library forgets the pin of each one's host and port unless a remaining record has
// the same host and port. A device added again is pinned afresh.
bool forgetDevicePins(const std::vector<std::pair<std::string, std::shared_ptr<ConnectionInfo>>>& removed);

// Devices reached through the cloud have no connection record: their credentials come from the
// portal and their address from the route device rolling finds, which changes between sessions.
// Their pins are kept by device ID in the per-user encrypted store cloudPinFilename()
// ("<user>+CloudTLSPinCollection"): a dictionary from device ID to the SHA-256 of its trusted
// certificate (64 lower-case hex digits), and, once the store was found lost, ".lost": true.
std::string cloudPinFilename();

// Before a route of a cloud device is tried at host and port (the device itself answering there,
// not a relay): the library's pin of that place becomes the device's, so that its certificate is
// checked wherever it is reached, and a first certificate met there is kept under its ID. A device
// without a pin trusts its first certificate, unless the store was lost (it cannot be read, or it
// is gone while the file store's note says it was written, or it says ".lost"): then it trusts
// none until the user trusts one. Nothing is done while there is no at-rest pass phrase (nothing
// can be kept then). Any thread.
void pinCloudDeviceRoute(const std::string& deviceID, const std::string& host, int port);

// Where a cloud device was refused in this run for showing another certificate than its pin (or
// any certificate, while its pin is lost): the route's host and port and the SHA-256 of what it
// showed there, which the user may choose to trust (trustDeviceCertificate with a record of that
// host and port). Nothing when none of its places refused it, or once the pin it was refused
// against changed. Any thread.
struct RefusedCloudCertificate {
    std::string host;
    int port = 0;
    std::string sha256Hex;
};
std::optional<RefusedCloudCertificate> refusedCloudCertificate(const std::string& deviceID);

// Trusts the certificate whose SHA-256 (64 lower-case hex digits) is given as the device's
// new one for the host and port of its record, in place of the pinned one: the streaming
// library's pin and the stored pin are both replaced. False when it could not be kept. A device
// without a connection record is a cloud device: its pin is kept by its ID.
bool trustDeviceCertificate(const std::string& deviceID, const ConnectionInfo& record, const std::string& sha256Hex);

// How many certificates the library refused for host and port in this run (a count that grows
// with each refused handshake or request); any thread.
std::uint64_t certificateRefusals(const std::string& host, int port);

// The SHA-256 (64 lower-case hex digits) of the certificate the library refused last for host
// and port, as long as the pin it was refused against stands; empty when none. This is the
// certificate the device offers now, which the user may choose to trust (trustDeviceCertificate);
// any thread.
std::string refusedCertificate(const std::string& host, int port);

}  // namespace devices
