/*
 * Builds and reads length-prefixed JSON frames. An outgoing request passes through
 * composeRequestJSON, which writes a 4-byte big-endian length and the text, then sealFrame, which
 * can replace the text in place with hex cipher text. An incoming frame passes through openFrame
 * first, then parseResponseMessage, where the caller names the expected kind, or
 * parseRequestJSONStringToTag, which takes the kind from the text. Both parsers end in one
 * dispatcher that turns a ParseFailure from the field readers into a log line and null. Encryption
 * uses one process-wide key behind a mutex and one Encryptor instance, given the key again for
 * each encrypted frame.
 */
#include "P2PProtocol.h"

#include "Encryptor.h"
#include "P2PProtocolLog.h"

#include <arpa/inet.h>
#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>

// The code of a "response" value; -1, with a log line, when it is not a string of the table.
int parseResponseJSONStringToTag(const Json::Value& value);

namespace {

// ---- The shared key ----------------------------------------------------------------------------

struct SharedKey {
    // Guards hex: setting, clearing, testing and installing the key each hold it while they touch
    // the string.
    std::mutex mutex;
    std::string hex;  // empty: none set
};

// A function-local static is built on first use, so the key can be set from another file's static
// initialiser without depending on initialisation order.
SharedKey& sharedKey() {
    static SharedKey key;
    return key;
}

// ---- Length word -------------------------------------------------------------------------------

std::uint32_t readLengthWord(const char* bytes) {
    // The bytes go through unsigned char because plain char may be signed, and a byte such as 0x80
    // would then be sign-extended over the higher bits. The bytes 00 00 01 2C read as 300.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

// The inverse of readLengthWord, most significant byte first whatever the host's byte order. The
// caller provides at least 4 writable bytes.
void writeLengthWord(char* bytes, std::uint32_t value) {
    bytes[0] = static_cast<char>((value >> 24) & 0xFF);
    bytes[1] = static_cast<char>((value >> 16) & 0xFF);
    bytes[2] = static_cast<char>((value >> 8) & 0xFF);
    bytes[3] = static_cast<char>(value & 0xFF);
}

// ---- Composing ---------------------------------------------------------------------------------

const char* requestName(int type) {
    // These texts go on the wire as they stand, as the value of "request". A type without a text
    // gives null, which must not reach a %s; composeText leaves by its own default branch before
    // using it.
    switch (type) {
    case eP2PRequestGetCameraInfo:
        return "Get camera info";
    case eP2PRequestSetCameraInfo:
        return "Set camera info";
    case eP2PRequestGetP2PServerList:
        return "Get p2pserver list";
    case eP2PRequestCameraLogin:
        return "Camera login";
    case eP2PRequestCameraLogout:
        return "Camera logout";
    case eP2PRequestCameraKeepAlive:
        return "Camera keep alive";
    case eP2PRequestInvite:
        return "P2P invite";
    case eP2PRequestAccept:
        return "P2P accept";
    case eP2PRequestReject:
        return "P2P reject";
    case eP2PRequestPortPredict:
        return "P2P port predict";
    default:
        return nullptr;
    }
}

// A device ID goes into the JSON text unescaped, so only letters and digits are let through.
bool isPlainID(const char* text, std::size_t maxLength) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    // The loop looks at no more than maxLength + 1 characters, so an overlong text is detected
    // without scanning it to its end. With a limit of 16, a text of 17 letters leaves the loop
    // with n = 17 and is refused.
    std::size_t n = 0;
    for (; n <= maxLength && text[n] != '\0'; ++n) {
        if (std::isalnum(static_cast<unsigned char>(text[n])) == 0) {
            return false;
        }
    }
    return n <= maxLength;
}

// Firmware versions hold dots and dashes; nothing that would end or escape a JSON string.
bool isPlainText(const char* text) {
    for (; *text != '\0'; ++text) {
        const auto c = static_cast<unsigned char>(*text);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x7F) {
            return false;
        }
    }
    return true;
}

// Takes an address in network order in the low 32 bits; the cast drops the upper half of the
// 64-bit value.
std::string dottedQuad(std::uint64_t address) {
    in_addr a{};
    a.s_addr = static_cast<in_addr_t>(address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Formats twice: the first pass only measures, the second writes into a string of that exact size.
// The + 1 lets snprintf put its terminating zero on the string's own terminator; without it the
// last character would be cut. A formatting error in the first pass (negative n) gives an empty
// string.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    const int n = std::snprintf(nullptr, 0, pattern, args...);
    std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
    std::snprintf(out.data(), out.size() + 1, pattern, args...);
    return out;
}

// The "Set camera info" text of the camera role; also printed, as the camera side keeps a trace
// of what it announces.
bool composeSetCameraInfoRequestJSON(const t_P2PCameraInfo& info, std::string& out) {
    // A length equal to the array size means that no terminating zero was found. That test must
    // stay ahead of isPlainID, isPlainText and the %s conversions, which stop only at a zero and
    // would otherwise run past the field.
    const std::size_t idLength = strnlen(info.cameraID, sizeof info.cameraID);
    const std::size_t fwLength = strnlen(info.fwVersion, sizeof info.fwVersion);
    if (idLength == sizeof info.cameraID || fwLength == sizeof info.fwVersion || !isPlainID(info.cameraID, 16) ||
        !isPlainText(info.fwVersion)) {
        return false;
    }
    out = format("{\"request\":\"%s\",\"p2p version\":\"%s\",\"camera id\":\"%s\",\"fw version\":\"%s\",",
                 requestName(2), kP2PVersion, info.cameraID, info.fwVersion);
    out += format("\"lan\":{\"ip\":\"%s\",\"http port\":%u,\"rtsp port\":%u,\"audio rtp port\":0,\"https port\":%u},",
                  dottedQuad(info.lanIP).c_str(), unsigned{info.lanHTTPPort}, unsigned{info.lanRTSPPort},
                  unsigned{info.lanHTTPSPort});
    out +=
        format("\"public\":{\"ip\":\"%s\",\"http port\":%u,\"rtsp port\":%u,\"audio rtp port\":0,\"https port\":%u},",
               dottedQuad(info.publicIP).c_str(), unsigned{info.publicHTTPPort}, unsigned{info.publicRTSPPort},
               unsigned{info.publicHTTPSPort});
    out += format("\"p2p\":{\"server ip\":\"%s\",\"server port\":%u,\"camera ip\":\"%s\",\"camera port\":%u},",
                  dottedQuad(info.p2pServerIP).c_str(), unsigned{info.p2pServerPort},
                  dottedQuad(info.p2pCameraIP).c_str(), unsigned{info.p2pCameraPort});
    out += format(
        "\"relay\":{\"server ip\":\"%s\",\"camera ip\":\"%s\",\"vpn port\":%u,\"http port\":%u,\"rtsp port\":%u,"
        "\"audio rtp port\":0,\"https port\":%u},",
        dottedQuad(info.relayServerIP).c_str(), dottedQuad(info.relayCameraIP).c_str(), unsigned{info.relayVPNPort},
        unsigned{info.relayHTTPPort}, unsigned{info.relayRTSPPort}, unsigned{info.relayHTTPSPort});
    // This closes the JSON object. The parts before it each end in a comma, so a new member has to
    // be added ahead of this line.
    out += format("\"reset\":%u}", unsigned{info.reset});
    TidewellLog_Print("p2p", QNTR::Log::kInfo, "%s", out.c_str());
    return true;
}

// Writes the JSON text of one request, without the length word. It returns false, leaving out
// unset, when the type has no text here or when the context lacks what the type needs: a plain ID
// of 1 to 64 characters, or a camera record.
bool composeText(int type, const P2PRequestContext& context, std::string& out) {
    const char* name = requestName(type);
    switch (type) {
    case eP2PRequestGetP2PServerList:
    case eP2PRequestPortPredict:
        out = format("{\"request\":\"%s\",\"p2p version\":\"%s\"}", name, kP2PVersion);
        return true;
    case eP2PRequestGetCameraInfo:
    case eP2PRequestCameraLogin:
    case eP2PRequestCameraLogout:
    case eP2PRequestCameraKeepAlive:
        // The ID lands between quotes with no escaping, so this check is what keeps a quote or
        // backslash from changing the structure of the request. It also covers a null or empty ID.
        if (!isPlainID(context.cameraID, 64)) {
            return false;
        }
        out = format("{\"request\":\"%s\",\"p2p version\":\"%s\",\"camera id\":\"%s\"}", name, kP2PVersion,
                     context.cameraID);
        return true;
    case eP2PRequestSetCameraInfo:
        return context.cameraInfo != nullptr && composeSetCameraInfoRequestJSON(*context.cameraInfo, out);
    case eP2PRequestInvite:
        if (context.cameraInfo == nullptr) {
            return false;
        }
        // An invite takes its notify address from the camera record, unlike accept and reject,
        // which take theirs from the context's notifyIP and notifyPort.
        out = format(
            "{\"request\":\"%s\",\"p2p version\":\"%s\",\"notify ip\":\"%s\",\"notify port\":%d,\"port step\":%d}",
            name, kP2PVersion, dottedQuad(context.cameraInfo->p2pCameraIP).c_str(),
            int{context.cameraInfo->p2pCameraPort}, context.portStep);
        return true;
    case eP2PRequestAccept:
        out = format(
            "{\"request\":\"%s\",\"p2p version\":\"%s\",\"notify ip\":\"%s\",\"notify port\":%d,\"port step\":%d}",
            name, kP2PVersion, dottedQuad(context.notifyIP).c_str(), int{context.notifyPort}, context.portStep);
        return true;
    case eP2PRequestReject:
        // A reason code outside the table does not stop the request: lookupReasonText then
        // supplies "Unknown". parseRejectNotifyJSON would refuse that text, since it accepts only
        // texts of the table.
        out = format(
            "{\"request\":\"%s\",\"p2p version\":\"%s\",\"notify ip\":\"%s\",\"notify port\":%d,\"reason\":\"%s\"}",
            name, kP2PVersion, dottedQuad(context.notifyIP).c_str(), int{context.notifyPort},
            lookupReasonText(context.rejectReason, kP2PRejectReasonTable));
        return true;
    default:
        return false;
    }
}

// ---- Tables ------------------------------------------------------------------------------------

constexpr P2PCodeText kResponses[] = {
    {eP2PResponseSuccess, "Success"},
    {eP2PResponseExceedMaxConnection, "Exceed max connection number"},
    {eP2PResponseDeviceLoggedIn, "Device has logged in"},
    {eP2PResponseDeviceLoggedOut, "Device has logged out"},
    {eP2PResponseInvalidDeviceID, "Invalid device id"},
    {eP2PResponseInvalidRequest, "Invalid request"},
    {eP2PResponseInternalServerError, "Internal server error"},
};
// The only values of "request" that parseRequestJSONStringToTag recognises. A new incoming kind
// needs an entry here as well as a case in parseJSONToProtocolInfo.
constexpr P2PCodeText kRequestTags[] = {
    {eP2PTagInviteNotify, "P2P invite notify"},
    {eP2PRequestPortPredict, "P2P port predict"},
};
constexpr P2PCodeText kRejectReasons[] = {
    {eP2PReasonExceedMaxListenSocket, "Exceed max listen socket number"},
};

// Exact, case-sensitive match. Callers take a negative result as "not in the table", so a table
// entry must not use a negative code.
int lookupCode(std::string_view text, std::span<const P2PCodeText> table) {
    for (const P2PCodeText& entry : table) {
        if (text == entry.text) {
            return entry.code;
        }
    }
    return -1;
}

// ---- Reading JSON values -----------------------------------------------------------------------

// Any failure of a parse branch: the object built so far is dropped and the branch's message
// logged by the caller.
struct ParseFailure {};

// Compares the stored type instead of calling isInt(), which also accepts a real with a whole
// value: 8080.0 is refused as a port here. Both integer types are admitted because jsoncpp may
// store a positive number as either.
bool isInteger(const Json::Value& v) { return v.type() == Json::intValue || v.type() == Json::uintValue; }

// The base of the field readers. A missing key gives a shared null value, so it looks the same as
// an explicit JSON null and is refused by the caller's type test. The object test comes first
// because find() raises jsoncpp's own exception on a string or an array, which the handlers for
// ParseFailure would not catch.
const Json::Value& member(const Json::Value& object, const char* key) {
    static const Json::Value kNull;
    if (!object.isObject()) {
        throw ParseFailure{};
    }
    const Json::Value* found = object.find(key, key + std::strlen(key));
    return found != nullptr ? *found : kNull;
}

const Json::Value& objectOf(const Json::Value& object, const char* key) {
    const Json::Value& v = member(object, key);
    if (!v.isObject()) {
        throw ParseFailure{};
    }
    return v;
}

std::string stringOf(const Json::Value& object, const char* key) {
    const Json::Value& v = member(object, key);
    if (v.type() != Json::stringValue) {
        throw ParseFailure{};
    }
    return v.asString();
}

// Copies at most `keep` characters and a terminating zero; `out` holds at least keep + 1.
void copyText(char* out, std::size_t keep, const std::string& text) {
    // Text is cut at the first embedded zero or after keep characters, without an error. With keep
    // = 3, "1.0.2" is stored as "1.0".
    const std::size_t n = std::min(keep, strnlen(text.c_str(), text.size()));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Returns the member if it is an integer within low and high, both included; a missing key,
// another type or a value out of range throws ParseFailure.
std::int64_t integerOf(const Json::Value& object, const char* key, std::int64_t low, std::int64_t high) {
    const Json::Value& v = member(object, key);
    if (!isInteger(v)) {
        throw ParseFailure{};
    }
    // asInt64() raises jsoncpp's own exception for an unsigned value above the signed maximum, and
    // that would escape the ParseFailure handlers. So 9223372036854775808 has to be refused before
    // the conversion.
    if (v.type() == Json::uintValue &&
        v.asUInt64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw ParseFailure{};
    }
    const std::int64_t n = v.asInt64();
    if (n < low || n > high) {
        throw ParseFailure{};
    }
    return n;
}

// Port 0 is accepted; the range check makes the narrowing cast lossless.
std::uint16_t portOf(const Json::Value& object, const char* key) {
    return static_cast<std::uint16_t>(integerOf(object, key, 0, 65535));
}

// The standard dotted-quad reading: an unparsable text gives the all-ones address.
std::uint64_t addressOf(const Json::Value& object, const char* key) {
    const std::string text = stringOf(object, key);
    in_addr a{};
    if (text.find('\0') != std::string::npos || inet_pton(AF_INET, text.c_str(), &a) != 1) {
        return 0xFFFFFFFFu;
    }
    return a.s_addr;
}

// Reads "response"; logs and fails unless it is a string of the response table.
int responseOf(const Json::Value& root) {
    const int code = parseResponseJSONStringToTag(member(root, "response"));
    if (code < 0) {
        throw ParseFailure{};
    }
    return code;
}

// Both members must be present and be strings, but longer texts are cut to 3 and 15 characters
// rather than refused.
void readVersionAndID(const Json::Value& root, P2PProtocolInfo& info) {
    copyText(info.p2pVersion, 3, stringOf(root, "p2p version"));
    copyText(info.cameraID, 15, stringOf(root, "camera id"));
}

// Fills the list from its start. Elements past kP2PMaxServers are ignored without being looked at,
// which keeps the index inside the fixed array. One malformed element among those read fails the
// whole reply, unlike a malformed relay entry.
void parseServerListJSONArray(const Json::Value& array, t_P2PServerList& list) {
    if (!array.isArray()) {
        throw ParseFailure{};
    }
    list.count = 0;
    for (Json::ArrayIndex i = 0; i < array.size() && list.count < static_cast<std::int32_t>(kP2PMaxServers); ++i) {
        t_P2PServerEntry& entry = list.servers[list.count];
        entry.ip = addressOf(array[i], "ip");
        entry.port = portOf(array[i], "port");
        ++list.count;
    }
}

// A relay entry with a key missing or of the wrong type is kept with what it had.
void parseRelayServerInfoJSONObject(const Json::Value& object, t_P2PRelayServerEntry& entry) {
    try {
        // Fields are stored in this order until the first bad one. If "http port" is missing, the
        // address, online number and VPN port are the new ones, while the HTTP, RTSP and HTTPS
        // ports and the protocol keep their earlier values. Reordering the reads changes what an
        // incomplete entry holds.
        entry.ip = addressOf(object, "ip");
        entry.onlineNumber =
            static_cast<std::uint64_t>(integerOf(object, "online number", 0, std::numeric_limits<std::int64_t>::max()));
        entry.vpnPort = portOf(object, "vpn port");
        entry.httpPort = portOf(object, "http port");
        entry.rtspPort = portOf(object, "rtsp port");
        entry.httpsPort = portOf(object, "https port");
        copyText(entry.vpnProtocol, 9, stringOf(object, "vpn protocol"));
    } catch (const ParseFailure&) {
        p2pLog("parseRelayServerInfoJSONObject", "Missing expected node on RelayServerInfo ");
    }
}

// Reads the full camera record. Once the code is success, each key read here is mandatory, and one
// missing key drops the whole object.
std::unique_ptr<P2PProtocolInfo> parseGetCameraInfoResponseJSON(const Json::Value& root) {
    auto info = std::make_unique<P2PProtocolInfoGetCameraInfo>();
    info->responseCode = responseOf(root);
    // An error reply is a valid result, not null: it carries its code and none of the fields
    // below. Callers have to look at responseCode before they use the record.
    if (info->responseCode != eP2PResponseSuccess) {
        return info;
    }
    readVersionAndID(root, *info);
    t_P2PCameraInfo& c = *info->cameraInfo;
    copyText(c.cameraID, 16, stringOf(root, "camera id"));
    copyText(c.fwVersion, 32, stringOf(root, "fw version"));
    const Json::Value& lan = objectOf(root, "lan");
    c.lanIP = addressOf(lan, "ip");
    c.lanHTTPPort = portOf(lan, "http port");
    c.lanRTSPPort = portOf(lan, "rtsp port");
    c.lanHTTPSPort = portOf(lan, "https port");
    const Json::Value& pub = objectOf(root, "public");
    c.publicIP = addressOf(pub, "ip");
    c.publicHTTPPort = portOf(pub, "http port");
    c.publicRTSPPort = portOf(pub, "rtsp port");
    c.publicHTTPSPort = portOf(pub, "https port");
    const Json::Value& p2p = objectOf(root, "p2p");
    c.p2pServerIP = addressOf(p2p, "server ip");
    c.p2pServerPort = portOf(p2p, "server port");
    c.p2pCameraIP = addressOf(p2p, "camera ip");
    c.p2pCameraPort = portOf(p2p, "camera port");
    const Json::Value& relay = objectOf(root, "relay");
    c.relayServerIP = addressOf(relay, "server ip");
    c.relayCameraIP = addressOf(relay, "camera ip");
    c.relayVPNPort = portOf(relay, "vpn port");
    c.relayHTTPPort = portOf(relay, "http port");
    c.relayRTSPPort = portOf(relay, "rtsp port");
    c.relayHTTPSPort = portOf(relay, "https port");
    return info;
}

// On an error code the list is left as it was constructed, and the object is still returned with
// that code.
std::unique_ptr<P2PProtocolInfo> parseGetP2PServerListResponseJSON(const Json::Value& root) {
    auto info = std::make_unique<P2PProtocolInfoGetP2PServerList>();
    info->responseCode = responseOf(root);
    if (info->responseCode == eP2PResponseSuccess) {
        copyText(info->p2pVersion, 3, stringOf(root, "p2p version"));
        parseServerListJSONArray(member(root, "p2p server info"), *info->serverList);
    }
    return info;
}

// Both lists are required after a successful login, though either may be an empty array.
std::unique_ptr<P2PProtocolInfo> parseCameraLoginResponseJSON(const Json::Value& root) {
    auto info = std::make_unique<P2PProtocolInfoCameraLogin>();
    info->responseCode = responseOf(root);
    if (info->responseCode != eP2PResponseSuccess) {
        return info;
    }
    readVersionAndID(root, *info);
    parseServerListJSONArray(member(root, "p2p server info"), *info->serverList);
    const Json::Value& relays = member(root, "relay server info");
    if (!relays.isArray()) {
        throw ParseFailure{};
    }
    t_P2PRelayServerList& list = *info->relayServerList;
    for (Json::ArrayIndex i = 0; i < relays.size() && list.count < static_cast<std::int32_t>(kP2PMaxServers); ++i) {
        // An element that is no object must be refused here. parseRelayServerInfoJSONObject would
        // catch the failure itself, and the element would be counted as a relay with nothing read
        // into it.
        if (!relays[i].isObject()) {
            throw ParseFailure{};
        }
        parseRelayServerInfoJSONObject(relays[i], list.servers[list.count]);
        ++list.count;
    }
    return info;
}

// For replies where only the outcome matters; other members of the object are not looked at.
std::unique_ptr<P2PProtocolInfo> parseGeneralResponseJSON(const Json::Value& root) {
    auto info = std::make_unique<P2PProtocolInfo>();
    info->responseCode = responseOf(root);
    return info;
}

// This message is not expected to have a "response" member, so no code is read; its presence is
// judged by the two public address fields alone.
std::unique_ptr<P2PProtocolInfo> parsePortPredictJSON(const Json::Value& root) {
    auto info = std::make_unique<P2PProtocolInfoPortPredict>();
    info->publicIP = addressOf(root, "public ip");
    info->publicPort = portOf(root, "public port");
    return info;
}

std::unique_ptr<P2PProtocolInfo> parseNotifyJSON(const Json::Value& root) {
    auto info = std::make_unique<P2PProtocolInfoNotify>();
    info->publicIP = addressOf(root, "public ip");
    info->publicPort = portOf(root, "public port");
    // The step is signed. The range check comes before the cast, so -1 stays -1 and 40000 is
    // refused instead of wrapping to a negative step.
    info->portStep = static_cast<std::int16_t>(integerOf(root, "port step", -32768, 32767));
    return info;
}

// A bad reason produces two log lines: the specific one here and the branch's general one from
// parseJSONToProtocolInfo.
std::unique_ptr<P2PProtocolInfo> parseRejectNotifyJSON(const Json::Value& root) {
    auto info = std::make_unique<P2PProtocolInfoRejectNotify>();
    const Json::Value& reason = member(root, "reason");
    if (reason.type() != Json::stringValue) {
        p2pLog("parseRejectionReasonJSONStringToTag", "%d", static_cast<int>(reason.type()));
        throw ParseFailure{};
    }
    info->reason = lookupCode(reason.asString(), kRejectReasons);
    if (info->reason < 0) {
        p2pLog("parseRejectionReasonJSONStringToTag", "Invalid response field");
        throw ParseFailure{};
    }
    return info;
}

// Builds the object of `kind` from a parsed JSON object; null, with the branch's message, when
// it does not fit the kind.
std::unique_ptr<P2PProtocolInfo> parseJSONToProtocolInfo(const Json::Value& root, int kind) {
    struct Branch {
        std::unique_ptr<P2PProtocolInfo> (*parse)(const Json::Value&);
        const char* label;
        const char* failure;
    };
    Branch branch{};
    // Maps a kind to its parser and log texts. Kinds without a case, such as eP2PRequestInvite,
    // give null with no log line. A new parser only has to throw ParseFailure on bad input and
    // need not set the kind.
    switch (kind) {
    case eP2PRequestGetCameraInfo:
        branch = {parseGetCameraInfoResponseJSON, "parseGetCameraInfoResponseJSON", "Invalid response"};
        break;
    case eP2PRequestGetP2PServerList:
        branch = {parseGetP2PServerListResponseJSON, "parseGetP2PServerListResponseJSON", "Invalid response"};
        break;
    case eP2PRequestCameraLogin:
        branch = {parseCameraLoginResponseJSON, "parseCameraLoginResponseJSON", "Invalid response"};
        break;
    case eP2PRequestSetCameraInfo:
    case eP2PRequestCameraLogout:
    case eP2PRequestCameraKeepAlive:
    case eP2PRequestAccept:
        branch = {parseGeneralResponseJSON, "parseGeneralResponseJSON", "Invalid response"};
        break;
    case eP2PRequestPortPredict:
        branch = {parsePortPredictJSON, "parsePortPredictJSON", "Invalid notify"};
        break;
    case eP2PTagInviteNotify:
    case eP2PTagAcceptNotify:
        branch = {parseNotifyJSON, "parseNotifyJSON", "Invalid notify"};
        break;
    case eP2PTagRejectNotify:
        branch = {parseRejectNotifyJSON, "parseRejectNotifyJSON", "Invalid reject notify"};
        break;
    default:
        return nullptr;
    }
    // Only ParseFailure is turned into null; any other exception passes on to the caller. The
    // partly filled object is freed as the exception unwinds the parser.
    try {
        auto info = branch.parse(root);
        info->kind = kind;
        return info;
    } catch (const ParseFailure&) {
        p2pLog(branch.label, "%s", branch.failure);
        return nullptr;
    }
}

// Reads the JSON object of an opened frame. The text is taken from the span alone (4 + L
// bytes), and the frame must have room for the zero an opened frame keeps behind its text.
bool readFrameObject(std::span<const char> frame, Json::Value& root, const char* label) {
    // This test also keeps the subtraction below from wrapping around on a frame of fewer than 4
    // bytes.
    if (frame.size() < kP2PLengthWordSize) {
        p2pLog(label, "frame shorter than its length word");
        return false;
    }
    const std::uint64_t length = readLengthWord(frame.data());
    // The comparison is >= and not > so that one byte remains for the zero behind the text. In a
    // span of 20 bytes, 16 follow the length word: a length of 15 is accepted and 16 is refused.
    if (length >= frame.size() - kP2PLengthWordSize) {
        p2pLog(label, "length %llu past the buffer", static_cast<unsigned long long>(length));
        return false;
    }
    const char* begin = frame.data() + kP2PLengthWordSize;
    const char* end = begin + length;
    // A text ended early by a zero byte is read up to it, as the text it was opened to.
    end = std::find(begin, end, '\0');
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Nested values are read recursively, so this bounds the stack a deeply nested text can take
    // up.
    builder["stackLimit"] = 64;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool parsed = true;
    try {
        // An empty text skips the reader, which would report an error for it, and leaves root
        // null.
        parsed = begin == end || reader->parse(begin, end, &root, &errors);
    } catch (const std::exception&) {
        parsed = false;  // the reader throws past its nesting limit
    }
    if (!parsed) {
        p2pLog(label, "not JSON");
        return false;
    }
    // An empty text, or the literal null, is treated as an object without members. The field
    // readers then refuse it for the first key they need.
    if (root.isNull()) {
        root = Json::Value(Json::objectValue);
    }
    if (!root.isObject()) {
        p2pLog(label, "not a JSON object");
        return false;
    }
    return true;
}

}  // namespace

// ---- The shared key ----------------------------------------------------------------------------

bool setP2PSharedKey(std::string_view hexKey) {
    // Checks length and digits before taking the lock, so a refused key leaves the earlier one in
    // force. The log line gives only the required length, not the text that was passed.
    if (hexKey.size() != Encryptor::kKeyHexDigits || !std::all_of(hexKey.begin(), hexKey.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        p2pLog("setP2PSharedKey", "the key must be %zu hex digits; kept the previous one", Encryptor::kKeyHexDigits);
        return false;
    }
    SharedKey& key = sharedKey();
    const std::lock_guard lock(key.mutex);
    key.hex.assign(hexKey);
    return true;
}

void clearP2PSharedKey() {
    SharedKey& key = sharedKey();
    const std::lock_guard lock(key.mutex);
    // The digits are overwritten first because clear() only resets the length and may leave them
    // in the string's memory.
    std::fill(key.hex.begin(), key.hex.end(), '0');
    key.hex.clear();
}

// The answer can be out of date as soon as the lock is released, so installP2PSharedKey tests for
// an empty key again itself.
bool hasP2PSharedKey() {
    SharedKey& key = sharedKey();
    const std::lock_guard lock(key.mutex);
    return !key.hex.empty();
}

// Called ahead of each encrypt and decrypt in this file, so a key replaced through setP2PSharedKey
// takes effect with the next frame. False means the frame must be given up: either no key is set
// or the cipher did not accept it.
bool installP2PSharedKey(const char* label) {
    SharedKey& key = sharedKey();
    const std::lock_guard lock(key.mutex);
    if (key.hex.empty()) {
        p2pLog(label, "no shared key set: encryption is on, so nothing is sealed or sent");
        return false;
    }
    Encryptor& cipher = Encryptor::instance();
    cipher.setMode(1);
    return cipher.setKeyinHexStr(key.hex.c_str()) == 1;
}

// ---- Composing ---------------------------------------------------------------------------------

int composeRequestJSON(int requestType, std::span<char> buffer, const P2PRequestContext& context) {
    // Writes a plain frame and returns its size, length word included and terminating zero not.
    // Unsupported types, missing context and a buffer too small all give -1, and the buffer is
    // written only after those checks.
    std::string text;
    if (buffer.size() < kP2PLengthWordSize + 2 || !composeText(requestType, context, text)) {
        return -1;
    }
    // The 2 spare bytes are the zero behind the text and the zero in the buffer's last byte. A
    // buffer of 100 takes at most 94 characters: they fill bytes 4 to 97, and the zeros go to 98
    // and 99.
    if (text.size() > buffer.size() - kP2PLengthWordSize - 2) {
        p2pLog("composeRequestJSON", "request of %zu bytes does not fit a buffer of %zu", text.size(), buffer.size());
        return -1;
    }
    std::memcpy(buffer.data() + kP2PLengthWordSize, text.data(), text.size());
    buffer[kP2PLengthWordSize + text.size()] = '\0';
    buffer.back() = '\0';
    writeLengthWord(buffer.data(), static_cast<std::uint32_t>(text.size()));
    return static_cast<int>(kP2PLengthWordSize + text.size());
}

// ---- Sealing and opening -----------------------------------------------------------------------

int sealFrame(std::span<char> buffer, bool encryption) {
    // Takes the frame composeRequestJSON wrote and returns the number of bytes to send, or -1.
    // Call it once per frame: with encryption on, a second call would encrypt the hex text again.
    if (buffer.size() <= kP2PLengthWordSize) {
        return -1;
    }
    const std::uint32_t length = readLengthWord(buffer.data());
    if (length == 0 || length > buffer.size() - kP2PLengthWordSize) {
        p2pLog("sealFrame", "length %u does not fit a buffer of %zu", length, buffer.size());
        return -1;
    }
    // Without encryption the frame goes out as composed, and no shared key is needed.
    if (!encryption) {
        return static_cast<int>(kP2PLengthWordSize + length);
    }
    if (!installP2PSharedKey("sealFrame")) {
        return -1;
    }
    char* text = buffer.data() + kP2PLengthWordSize;
    // Source and destination are the same memory. The hex text is longer than the plain text, so
    // the buffer needs room well beyond the composed frame; the capacity passed here is all that
    // follows the length word.
    const int hexLength = Encryptor::instance().encrypt(text, length, text, buffer.size() - kP2PLengthWordSize);
    if (hexLength <= 0) {
        p2pLog("sealFrame", "request of %u bytes cannot be sealed into %zu", length,
               buffer.size() - kP2PLengthWordSize);
        return -1;
    }
    // From here on the length word counts hex digits, which is what openFrame expects to find on
    // an encrypted frame.
    writeLengthWord(buffer.data(), static_cast<std::uint32_t>(hexLength));
    return static_cast<int>(kP2PLengthWordSize) + hexLength;
}

// Opens a received frame in place and returns the length of its plain text, or -1. Without
// encryption an empty text is valid and gives 0, so callers must test for a negative value and not
// for zero.
int openFrame(std::span<char> buffer, std::size_t received, const char* label, bool encryption) {
    received = std::min(received, buffer.size());
    if (received < kP2PLengthWordSize) {
        p2pLog(label, "frame of %zu bytes has no length word", received);
        return -1;
    }
    const std::uint64_t length = readLengthWord(buffer.data());
    // Only a frame shorter than announced is refused; bytes received past the announced length are
    // ignored.
    if (length > received - kP2PLengthWordSize) {
        p2pLog(label, "frame announces %llu bytes, holds %zu", static_cast<unsigned long long>(length),
               received - kP2PLengthWordSize);
        return -1;
    }
    // Keeps a byte for the zero written below. With a buffer of 512 bytes, a length of 507 just
    // fits and 508 is refused. The sum is 64 bits wide, so a huge announced length cannot wrap
    // around.
    if (length + kP2PLengthWordSize + 1 > buffer.size()) {
        p2pLog(label, "frame of %llu bytes leaves no room for its end", static_cast<unsigned long long>(length));
        return -1;
    }
    char* text = buffer.data() + kP2PLengthWordSize;
    std::size_t plain = length;
    if (encryption) {
        // Each cipher byte takes two hex digits, so whole blocks mean a multiple of twice the
        // block size. An empty text is refused here, though it is accepted when encryption is off.
        if (length == 0 || length % (2 * Encryptor::kBlockSize) != 0 || length > Encryptor::kMaxDecryptHexLength) {
            p2pLog(label, "frame of %llu hex digits is not whole cipher blocks",
                   static_cast<unsigned long long>(length));
            return -1;
        }
        if (!installP2PSharedKey(label)) {
            return -1;
        }
        const std::size_t capacity = std::min(buffer.size() - kP2PLengthWordSize, Encryptor::kWorkAreaSize);
        const int n = Encryptor::instance().decrypt(text, length, text, capacity);
        if (n < 0) {
            p2pLog(label, "frame cannot be opened");
            return -1;
        }
        plain = static_cast<std::size_t>(n);
    }
    // Decrypting at least halves the length, so the room checked for the received text also covers
    // this zero. With the new length word the frame has the layout readFrameObject wants.
    text[plain] = '\0';
    writeLengthWord(buffer.data(), static_cast<std::uint32_t>(plain));
    return static_cast<int>(plain);
}

// ---- Parsing -----------------------------------------------------------------------------------

const std::span<const P2PCodeText> kP2PResponseTable{kResponses};
const std::span<const P2PCodeText> kP2PRequestTagTable{kRequestTags};
const std::span<const P2PCodeText> kP2PRejectReasonTable{kRejectReasons};

// Returns a text even for an unlisted code, so the result can go straight into a %s.
const char* lookupReasonText(int code, std::span<const P2PCodeText> table) {
    for (const P2PCodeText& entry : table) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return "Unknown";
}

int parseResponseJSONStringToTag(const Json::Value& value) {
    if (value.type() != Json::stringValue) {
        // Logs jsoncpp's number for the type that was found; 0 is null, which is also what a
        // missing "response" gives.
        p2pLog("parseResponseJSONStringToTag", "%d", static_cast<int>(value.type()));
        return -1;
    }
    const int code = lookupCode(value.asString(), kResponses);
    if (code < 0) {
        p2pLog("parseResponseJSONStringToTag", "Invalid response field");
    }
    return code;
}

// A reply does not name the request it answers, so the caller passes the kind it is waiting for.
// The span must reach at least one byte past the text, to include the zero openFrame wrote. Null
// means an unreadable or unfitting frame; an error reply gives an object with its code.
std::unique_ptr<P2PProtocolInfo> parseResponseMessage(int kind, std::span<const char> frame) {
    Json::Value root;
    if (!readFrameObject(frame, root, "parseResponseMessage")) {
        return nullptr;
    }
    return parseJSONToProtocolInfo(root, kind);
}

std::unique_ptr<P2PProtocolInfo> parseRequestJSONStringToTag(std::span<const char> frame) {
    Json::Value root;
    if (!readFrameObject(frame, root, "parseRequestJSONStringToTag")) {
        return nullptr;
    }
    // On a non-const value operator[] adds a null member when the key is missing, so an absent
    // "request" fails the type test below. It needs an object, which readFrameObject has already
    // made sure of.
    const Json::Value& request = root["request"];
    if (request.type() != Json::stringValue) {
        p2pLog("parseRequestJSONStringToTag", "%d", static_cast<int>(request.type()));
        return nullptr;
    }
    const int kind = lookupCode(request.asString(), kRequestTags);
    if (kind < 0) {
        p2pLog("parseRequestJSONStringToTag", "Invalid request field");
        return nullptr;
    }
    return parseJSONToProtocolInfo(root, kind);
}
