/*
 * Judges, without a window and without keeping state, whether text can name a device to add, first
 * edit by edit and then as finished strings. The limits applied while typing are looser than the
 * final check: "99999" can be typed as a port, but checkInput rejects it as out of range.
 * Everything works on its arguments alone except the search for an existing device, which reads
 * the stored connection records and the ports that cameras and servers reported. That search
 * expects an address and a port that already passed the check.
 */
#include "ManualAddRules.h"

#include "CameraInfo.h"
#include "ConnectionInfo.h"
#include "ConnectionInfoManager.h"
#include "ServerDataManager.h"

#include <QUuid>

#include <algorithm>

namespace adding::manualadd {

// The port follows both the kind and the scheme, the user name only the kind: a server over HTTPS
// gets "3443" and "admin". Both members point at string literals, so they stay valid for as long
// as the program runs.
Defaults defaultsFor(DeviceKind kind, bool useHTTPS) {
    if (kind == DeviceKind::Camera) {
        return {useHTTPS ? "443" : "80", "root"};
    }
    return {useHTTPS ? "3443" : "3454", "admin"};
}

Typing typingDecision(int tag, int currentLength, int replacedLength, std::u16string_view replacement) {
    const bool lineBreak =
        replacement.find(u'\n') != std::u16string_view::npos || replacement.find(u'\r') != std::u16string_view::npos;
    // Tested before length and digits, so pasting "80\n" into the port field counts as Return and
    // not as a refused edit.
    if (lineBreak && (tag == kAddressTag || tag == kPortTag || tag == kUsernameTag || tag == kPasswordTag)) {
        return Typing::Return;
    }
    // The length the field would have after the edit: 5 characters with 2 selected and "443"
    // pasted gives 5 - 2 + 3 = 6, one too many for a port. A deletion has an empty replacement,
    // which also passes the digit test because all_of is true for an empty range.
    const int newLength = currentLength - replacedLength + static_cast<int>(replacement.size());
    switch (tag) {
    case kAddressTag:
        return newLength <= kMaxAddressLength ? Typing::Accept : Typing::Refuse;
    case kPortTag: {
        const bool digits =
            std::all_of(replacement.begin(), replacement.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
        return digits && newLength <= kMaxPortDigits ? Typing::Accept : Typing::Refuse;
    }
    case kUsernameTag:
    case kPasswordTag:
        return newLength <= kMaxCredentialLength ? Typing::Accept : Typing::Refuse;
    default:
        return Typing::Accept;
    }
}

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}
}  // namespace

bool isValidIPv4(std::string_view text) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The empty test rejects "1..2.3" and a dot at either end. The cap of three digits keeps
        // the value below at 999 or less, so the sum cannot overflow.
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), isDigit)) {
            return false;
        }
        int value = 0;
        for (char c : part) {
            value = value * 10 + (c - '0');
        }
        if (value > 255) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    // The loop runs through every part before counting, so "1.2.3" arrives here with 3 and
    // "1.2.3.4.5" with 5, and both fail.
    return parts == 4;
}

bool isValidHostName(std::string_view text) {
    if (text.empty() || text.size() > kMaxHostNameLength) {
        return false;
    }
    // Length of the label being read. A dot sets it back to 0, so a second dot in a row, or the
    // end of the text right after a dot, finds it empty.
    std::size_t label = 0;
    for (char c : text) {
        if (c == '.') {
            if (label == 0) {
                return false;
            }
            label = 0;
            continue;
        }
        const bool allowed = isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!allowed) {
            return false;
        }
        ++label;
    }
    return label != 0;
}

bool isValidAddress(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    const bool numeric = std::all_of(text.begin(), text.end(), [](char c) { return isDigit(c) || c == '.'; });
    return numeric ? isValidIPv4(text) : isValidHostName(text);
}

bool isValidPort(std::string_view text) {
    // Five digits at most keep the value within 99999, so it fits an int before the range test.
    // Leading zeros pass: "00080" is port 80.
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), isDigit)) {
        return false;
    }
    int value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

AddressInputCheck checkInput(std::string_view address, std::string_view port) {
    AddressInputCheck check;
    check.addressBad = !isValidAddress(address);
    check.portBad = !isValidPort(port);
    if (check.addressBad) {
        check.bannerKey = kAddressBanner;
    } else if (check.portBad) {
        check.bannerKey = kPortBanner;
    }
    return check;
}

std::optional<std::string> existingDeviceWithAddress(std::string_view address, std::int64_t port) {
    for (const auto& record : devices::ConnectionInfoManager::allConnectionInfos()) {
        if (record == nullptr || !record->IP || !equalIgnoringAsciiCase(*record->IP, address)) {
            continue;
        }
        // A match is reported by device ID, so a record the manager has no ID for cannot be
        // returned and is passed over.
        const std::optional<std::string> deviceID = devices::ConnectionInfoManager::deviceIDForConnectionInfo(*record);
        if (!deviceID) {
            continue;
        }
        // The record's own port counts too: a camera whose facts are not loaded reports none.
        bool same = record->port == port;
        if (record->deviceType == devices::ConnectionInfo::kCamera) {
            if (const auto camera = devices::CameraInfo::cameraInfoOfDeviceID(*deviceID, std::nullopt)) {
                same = same || camera->Port == port || camera->HTTPSPort == port;
            }
        } else {
            same = same || devices::ServerDataManager::httpPortForDeviceID(*deviceID) == port ||
                   devices::ServerDataManager::httpsPortForDeviceID(*deviceID) == port;
        }
        if (same) {
            return deviceID;
        }
    }
    return std::nullopt;
}

// QUuid writes lower-case hex digits, hence toUpper; WithoutBraces leaves the 36 characters with
// hyphens.
std::string newDeviceID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

}  // namespace adding::manualadd
