// The decisions of the device configuration screen, without a window: the port an HTTPS switch
// proposes, the input check, the check against other stored devices, the typing limits of the
// fields, what a substation locks, how an information answer moves the apply on (with the one
// retry with the other authentication), when a server's layout group is emptied and what a
// rename answer leads to.
//
// Pure functions over plain values; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace adding {

enum class DeviceKind { Camera, Server, Substation };

// Field tags of the device forms; a substation's name field takes kLockedNameTag, so Return
// there applies.
enum FieldTag : int {
    kNameTag = 1,
    kAddressTag = 2,
    kPortTag = 3,
    kUsernameTag = 4,
    kPasswordTag = 5,
    kLockedNameTag = 99
};

// ---- HTTPS switch -------------------------------------------------------------------------------

struct ReportedPorts {
    std::int64_t http = 80;
    std::int64_t https = 443;
};

// The port text both port fields take when the HTTPS switch goes to `switchOn`. Back to the
// loaded state gives the loaded (or last applied) port; otherwise a server proposes 3443 or
// 3454, a camera its reported ports, or 443 or 80 when none were loaded.
std::string portForHTTPSSwitch(DeviceKind kind, bool switchOn, bool loadedHTTPS, const std::string& loadedPort,
                               const std::optional<ReportedPorts>& camera);

// ---- Input -------------------------------------------------------------------------------------
// Addresses and ports follow the add-by-address form's rules: an address of digits and dots is
// an IPv4 address, anything else a host name.

// Decimal digits only, 1 to 65535 (the adding form's port rule).
std::optional<std::int64_t> parsePort(std::string_view text);

struct ConfigInputCheck {
    bool nameBad = false;
    bool addressBad = false;
    bool portBad = false;
    // The one banner shown: the first problem's key; empty when all is well.
    std::string banner;
    bool ok() const { return banner.empty(); }
};
ConfigInputCheck checkInput(std::string_view name, std::string_view address, std::string_view port);

// ASCII letters compare without case.
bool sameAddress(std::string_view a, std::string_view b);

// One stored device as the duplicate check sees it: its record's address and port, and the
// ports the device reported (empty when its facts are not loaded).
struct StoredDevice {
    std::string deviceID;
    std::string address;
    std::int64_t port = 0;
    std::vector<std::int64_t> reportedPorts;
};

// The stored device (other than `self`) that already answers at `address`:`port`, matched on its
// record's own port or a port it reported; nullopt when there is none or address and port are
// unchanged from `self`'s record.
std::optional<std::string> deviceAlreadyInUse(const StoredDevice& self, std::string_view address, std::int64_t port,
                                              const std::vector<StoredDevice>& stored);

// ---- Typing --------------------------------------------------------------------------------------

enum class EditVerdict {
    Accept,
    Refuse,
    // The replacement holds a line feed: it is never inserted, and acts as Return.
    Return,
};
// The add-by-address form's limits for the address, port and credential fields; a line feed in
// any field, the name's included, acts as Return. Lengths in UTF-16 units.
EditVerdict editVerdict(int tag, int currentLength, int replacedLength, std::u16string_view replacement);

// ---- What a substation locks ----------------------------------------------------------------------

struct FieldLocks {
    bool connectionEditable = true;  // address, port, user name, password, HTTPS switch
    int nameTag = kNameTag;
    bool nameReturnIsDone = false;
    bool showsUpdate = false;
};
FieldLocks fieldLocks(DeviceKind kind, bool supportsSubstations);

// ---- Information answer --------------------------------------------------------------------------

enum class InfoStep {
    RetryOtherAuth,      // send again with tryNTLM flipped; the overlay stays
    CredentialsRefused,  // alert "user_name_or_password_is_incorrect"; tryNTLM back to the record's
    Accepted,            // store the record, then rename or finish
    Failed,              // alert "failed_connecting_to_device"; nothing stored
};
// `tryNTLM` is the authentication the answer was asked with; the result's tryNTLM is the one of
// the next request.
struct InfoDecision {
    InfoStep step;
    bool tryNTLM;
};
InfoDecision infoDecision(DeviceKind kind, bool recordUseNTLM, bool tryNTLM, std::int64_t status);

// A server's layout group is emptied when its address or port changed (letters compare without
// case: the same host).
bool clearsServerGroup(DeviceKind kind, std::string_view recordAddress, std::int64_t recordPort,
                       std::string_view newAddress, std::int64_t newPort);

enum class AfterStore {
    Rename,   // the name changed: rename on the device first
    Success,  // nothing more to do
    Rebuild,  // a top-level server rebuilds its substation records
};
AfterStore afterStore(DeviceKind kind, bool nameChanged);

// ---- Rename answer ---------------------------------------------------------------------------------

struct RenameDecision {
    std::optional<AfterStore> next;  // Success or Rebuild on 200
    std::string failureMessage;      // the alert's message otherwise
};
RenameDecision renameDecision(DeviceKind kind, std::int64_t status);

}  // namespace adding
