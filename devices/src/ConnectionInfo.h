// The connection record: how to reach one device (address, port, scheme, credentials, device
// type) and, for a substation of a TAVU server, where it sits in its owner's topology. Stored in
// the encrypted per-user connection files as a keyed archive under "ConnectionInfo".
#pragma once

#include "platform/KeyedArchiver.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devices {

// A plain value object shared by std::shared_ptr. It has no equality of its own: two records are
// the same only when they are the same object (the stores compare addresses and ports).
//
// String and array properties can be unset (std::nullopt), which differs from empty: a record
// decoded from an archive without "OwnerDeviceID" has no owner, while a new record has "".
class ConnectionInfo : public platform::Coding {
public:
    using Strings = std::vector<std::string>;

    static constexpr const char* kClassName = "ConnectionInfo";

    // Device types.
    static constexpr std::int64_t kCamera = 0;
    static constexpr std::int64_t kVideoServer = 1;

    // A record with the defaults: empty strings and arrays, port 80, a camera, no flags.
    ConnectionInfo();
    ConnectionInfo(const ConnectionInfo&) = default;
    ConnectionInfo& operator=(const ConnectionInfo&) = default;

    std::shared_ptr<ConnectionInfo> copy() const { return std::make_shared<ConnectionInfo>(*this); }

    // Decodes a record: starts from nothing, so a missing string or array key leaves the
    // property unset and a missing flag or number reads as false or 0. Any non-zero
    // "DeviceType" reads as a video server (1).
    static std::shared_ptr<ConnectionInfo> decode(platform::KeyedUnarchiver& coder);

    std::string archiveClassName() const override { return kClassName; }
    // Writes the twelve properties under "IP", "Port", "UseHTTPS", "Username", "Password",
    // "DeviceType", "UseNTLM", "IsSubstation", "OwnerDeviceID", "SubstationID",
    // "ParentSubstationIDs" and "ChildSubstationIDs", and the certificate pin under
    // "CertificateSHA256" when it is set.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;

    // Host name or IPv4 address; a substation carries its owner's.
    std::optional<std::string> IP;
    // The HTTP port, or the HTTPS port when useHTTPS is set.
    std::int64_t port = 80;
    bool useHTTPS = false;
    std::optional<std::string> username;
    std::optional<std::string> password;
    // kCamera or kVideoServer (a TAVU server or recorder).
    std::int64_t deviceType = kCamera;
    // Windows (NTLM) login instead of digest, for video servers whose login needs it.
    bool useNTLM = false;
    // A substation of a TAVU server, reached through its owner's tunnel.
    bool isSubstation = false;
    // The top server that owns the record; a top server names itself.
    std::optional<std::string> ownerDeviceID;
    // The substation's name inside its owner's topology.
    std::optional<std::string> substationID;
    // Substation IDs from the owner down to this substation's parent, the highest first.
    std::optional<Strings> parentSubstationIDs;
    // Substation IDs of the direct children.
    std::optional<Strings> childSubstationIDs;
    // The certificate the device is trusted with at the record's host and port, kept in the
    // record itself so that it cannot be lost without the credentials it protects:
    //   - unset: a record written before records kept their pin (its pin, if any, is in the
    //     older pin store and moves into the record when the pins are loaded);
    //   - "": no certificate trusted yet, the first one met is (trust on first use);
    //   - 64 lower-case hex digits: the SHA-256 of the trusted certificate; kRefuseEveryCertificate
    //     when the pin was lost, so that no certificate is trusted until the user trusts one.
    // Set by the connection store and the pin functions (DeviceTLSPolicy.h), not by the screens.
    std::optional<std::string> certificateSHA256;
    // A digest no certificate has.
    static constexpr const char* kRefuseEveryCertificate =
        "0000000000000000000000000000000000000000000000000000000000000000";

private:
    struct Empty {};
    explicit ConnectionInfo(Empty);
};

}  // namespace devices
