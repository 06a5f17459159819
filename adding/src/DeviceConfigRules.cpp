/*
 * Answers the configuration screen's questions from plain arguments and keeps no state between
 * calls. The screen runs checkInput and then deviceAlreadyInUse before it sends anything;
 * infoDecision judges the answer, clearsServerGroup and afterStore steer what is stored and what
 * follows, and renameDecision judges a rename answer. Port, address and typing rules come from
 * manualadd, so both forms accept the same input.
 */
#include "DeviceConfigRules.h"

#include "ManualAddRules.h"

#include <algorithm>
#include <charconv>

namespace adding {

std::string portForHTTPSSwitch(DeviceKind kind, bool switchOn, bool loadedHTTPS, const std::string& loadedPort,
                               const std::optional<ReportedPorts>& camera) {
    // Tested before the kind, so flipping the switch twice brings a custom port back: a server
    // loaded without HTTPS on 8080 gets 3443 for on and 8080 again for off.
    if (switchOn == loadedHTTPS) {
        return loadedPort;
    }
    if (kind != DeviceKind::Camera) {
        return switchOn ? "3443" : "3454";
    }
    if (camera.has_value()) {
        return std::to_string(switchOn ? camera->https : camera->http);
    }
    return switchOn ? "443" : "80";
}

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::int64_t> parsePort(std::string_view text) {
    if (!manualadd::isValidPort(text)) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    // The result of from_chars goes unread, so isValidPort must already have limited the text to
    // digits in range.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

ConfigInputCheck checkInput(std::string_view name, std::string_view address, std::string_view port) {
    ConfigInputCheck out;
    out.nameBad = name.empty();
    out.addressBad = !manualadd::isValidAddress(address);
    out.portBad = !parsePort(port).has_value();
    // The flags are independent but the banner names one problem: an empty name with port "0" sets
    // nameBad and portBad and shows the name's key.
    if (out.nameBad) {
        out.banner = "device_name_is_empty";
    } else if (out.addressBad) {
        out.banner = "address_format_is_incorrect";
    } else if (out.portBad) {
        out.banner = "please_input_the_port_value_from_1_to_65535";
    }
    return out;
}

bool sameAddress(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads b for as long as a lasts.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string> deviceAlreadyInUse(const StoredDevice& self, std::string_view address, std::int64_t port,
                                              const std::vector<StoredDevice>& stored) {
    // An unchanged address and port is accepted before the list is looked at, even when another
    // record shares them.
    if (sameAddress(address, self.address) && port == self.port) {
        return std::nullopt;
    }
    for (const StoredDevice& other : stored) {
        if (other.deviceID == self.deviceID) {
            continue;
        }
        // Records sharing the configured device's own address and port (its substations) are
        // the device itself.
        if (sameAddress(other.address, self.address) && other.port == self.port) {
            continue;
        }
        if (!sameAddress(other.address, address)) {
            continue;
        }
        const bool reported =
            std::find(other.reportedPorts.begin(), other.reportedPorts.end(), port) != other.reportedPorts.end();
        if (other.port == port || reported) {
            return other.deviceID;
        }
    }
    return std::nullopt;
}

EditVerdict editVerdict(int tag, int currentLength, int replacedLength, std::u16string_view replacement) {
    if (replacement.find(u'\n') != std::u16string_view::npos || replacement.find(u'\r') != std::u16string_view::npos) {
        return EditVerdict::Return;
    }
    // This form's tags, in the add-by-address form's numbering.
    int formTag = 0;
    switch (tag) {
    case kAddressTag:
        formTag = manualadd::kAddressTag;
        break;
    case kPortTag:
        formTag = manualadd::kPortTag;
        break;
    case kUsernameTag:
        formTag = manualadd::kUsernameTag;
        break;
    case kPasswordTag:
        formTag = manualadd::kPasswordTag;
        break;
    default:
        return EditVerdict::Accept;  // the name has no limit
    }
    switch (manualadd::typingDecision(formTag, currentLength, replacedLength, replacement)) {
    case manualadd::Typing::Accept:
        return EditVerdict::Accept;
    case manualadd::Typing::Refuse:
        return EditVerdict::Refuse;
    case manualadd::Typing::Return:
        return EditVerdict::Return;
    }
    return EditVerdict::Refuse;
}

FieldLocks fieldLocks(DeviceKind kind, bool supportsSubstations) {
    FieldLocks out;
    if (kind == DeviceKind::Substation) {
        out.connectionEditable = false;
        out.nameTag = kLockedNameTag;
        out.nameReturnIsDone = true;
    }
    // Needs both: a server without substation support, or a substation, shows no update button.
    out.showsUpdate = kind == DeviceKind::Server && supportsSubstations;
    return out;
}

InfoDecision infoDecision(DeviceKind kind, bool recordUseNTLM, bool tryNTLM, std::int64_t status) {
    if (status == 200) {
        return {InfoStep::Accepted, tryNTLM};
    }
    if (status == 401) {
        // A server is asked once more with the other authentication; the second refusal ends it.
        if (kind != DeviceKind::Camera && tryNTLM == recordUseNTLM) {
            return {InfoStep::RetryOtherAuth, !recordUseNTLM};
        }
        return {InfoStep::CredentialsRefused, recordUseNTLM};
    }
    return {InfoStep::Failed, recordUseNTLM};
}

bool clearsServerGroup(DeviceKind kind, std::string_view recordAddress, std::int64_t recordPort,
                       std::string_view newAddress, std::int64_t newPort) {
    if (kind == DeviceKind::Camera) {
        return false;
    }
    return !sameAddress(recordAddress, newAddress) || recordPort != newPort;
}

AfterStore afterStore(DeviceKind kind, bool nameChanged) {
    // A changed name wins for a server as well; its rebuild then follows from renameDecision.
    if (nameChanged) {
        return AfterStore::Rename;
    }
    return kind == DeviceKind::Server ? AfterStore::Rebuild : AfterStore::Success;
}

// Sets either next or failureMessage, so the caller can tell success by next alone.
RenameDecision renameDecision(DeviceKind kind, std::int64_t status) {
    RenameDecision out;
    if (status == 200) {
        out.next = kind == DeviceKind::Server ? AfterStore::Rebuild : AfterStore::Success;
    } else if (status == 400) {
        out.failureMessage = "this_device_doesnt_support_renaming";
    } else if (status == 401 || status == 80260004) {
        out.failureMessage = "obtain_authorization_before_editing_device_name";
    } else {
        out.failureMessage = "failed_connecting_to_device";
    }
    return out;
}

}  // namespace adding
