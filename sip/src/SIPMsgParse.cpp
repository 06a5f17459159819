// The SIP message parser: start line, header lines, bodies (RFC 3261 sections 7 and 20).
#include "SIPMsg.h"

#include "SIPLog.h"
#include "SIPMsgText.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

using namespace siptext;

namespace {

constexpr int kParamBlock = 1;

// Callers also run this on fields whose list was never created, so both list calls can meet a null
// list. appendParam later takes a null place as the sign to create a new one.
void freeParamList(VUList** list) {
    VUList_Empty(*list, SIPMsg_FreeItem);
    VUList_Destroy(list);
}

// Appends a SIPParam, creating the list on first use; false when memory runs out.
bool appendParam(VUList** list, std::string_view name, std::string_view value) {
    if (*list == nullptr && VUList_Initial(list, kParamBlock) != 0) {
        return false;
    }
    auto* param = static_cast<SIPParam*>(std::calloc(1, sizeof(SIPParam)));
    if (param == nullptr) {
        return false;
    }
    copyNoBlanks(param->name, sizeof param->name, name);
    copyNoBlanks(param->value, sizeof param->value, value);
    // The list owns the item only once the append has succeeded; until then it must be freed here.
    if (VUList_Append(*list, param) != 0) {
        std::free(param);
        return false;
    }
    return true;
}

// Appends a heap copy of a raw header value (after its leading blanks); false when memory runs out.
bool appendRaw(VUList* list, std::string_view value) {
    value = skipBlanks(value);
    // One byte more than the value, for the NUL: the value is a view into the message text and has
    // no terminator of its own.
    auto* copy = static_cast<char*>(std::malloc(value.size() + 1));
    if (copy == nullptr) {
        return false;
    }
    std::memcpy(copy, value.data(), value.size());
    copy[value.size()] = '\0';
    if (VUList_Append(list, copy) != 0) {
        std::free(copy);
        return false;
    }
    return true;
}

// The fields the Via parser fills; what the receive path set (socket, source) stays.
void clearParsedVia(SIPVia* via) {
    freeParamList(&via->params);
    // An empty version marks the Via as absent. storeHeader tests this byte to decide whether a
    // Via line is parsed into the record or kept as raw text.
    via->version[0] = '\0';
    via->transport = 0;
    via->host[0] = '\0';
    via->port = 0;
    via->branch[0] = '\0';
    via->rportRequest = 0;
}

// The list is freed before the memset, which would otherwise overwrite the sole pointer to it.
// Afterwards the empty URI marks the header as absent.
void clearNameAddr(SIPNameAddr* na) {
    freeParamList(&na->params);
    std::memset(na, 0, sizeof *na);
}

// Splits "a;b;c" into its parts, calling part(text) for each; stops when part returns false.
template <typename Part>
bool forEachParam(std::string_view text, Part part) {
    while (true) {
        const std::size_t semi = text.find(';');
        // Empty parts are passed on too: "a;;b" gives "a", "" and "b", and an empty text gives one
        // call with "". The callbacks therefore skip an empty parameter themselves.
        if (!part(skipBlanks(text.substr(0, semi)))) {
            return false;
        }
        if (semi == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(semi + 1);
    }
}

bool readPort(std::string_view text, std::uint16_t& port) {
    text = trim(text);
    std::uint64_t value = 0;
    std::size_t used = 0;
    // The number must fill the whole trimmed text: for "5060x" the digits use 4 of 5 characters,
    // so the port is refused and the field is left as it was.
    if (!readUnsigned(text, 65535, value, used) || used != text.size()) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Needs via->port to be filled already, because rport falls back to it. Parameters other than
// branch and rport go to the list, so a "received" in the text becomes a list item and does not
// touch via->received.
bool parseViaParams(SIPVia* via, std::string_view params) {
    return forEachParam(params, [via](std::string_view param) {
        if (param.empty()) {
            return true;
        }
        const std::size_t eq = param.find('=');
        const std::string_view rawName = param.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view{} : trim(param.substr(eq + 1));
        // This short copy serves the comparisons alone; the list item is built from rawName, so a
        // long parameter name is not limited to this buffer's size.
        char name[10];
        copyNoBlanks(name, sizeof name, rawName);
        if (std::strcmp(name, "branch") == 0) {
            // The branch identifies the transaction, so a Via that names one without a value is
            // refused as a whole.
            if (value.empty()) {
                return false;
            }
            copyNoBlanks(via->branch, sizeof via->branch, value);
            return true;
        }
        if (std::strcmp(name, "rport") == 0) {
            std::uint64_t number = 0;
            std::size_t used = 0;
            if (!value.empty() && (!readUnsigned(value, 65535, number, used, 5) || used != value.size())) {
                return false;
            }
            // Any "rport" asks for the source port in the answer; a request that gives no number
            // (or 0) stands for the Via's own port, 5060 when the Via names none.
            via->rportRequest = static_cast<std::uint16_t>(number != 0 ? number : via->port != 0 ? via->port : 5060);
            return true;
        }
        return appendParam(&via->params, rawName, value);
    });
}

// Reads the protocol, the transport, the host and port, and then the parameters, each step
// consuming the front of the text. A false result can leave fields half filled; storeHeader clears
// them.
bool parseVia(SIPVia* via, std::string_view value) {
    std::string_view rest = skipBlanks(value);
    if (startsWith(rest, "SIP/2.0/")) {
        rest.remove_prefix(8);
    } else if (startsWith(rest, "SIP ")) {
        // The form with blanks, taken apart step by step: "SIP / 2.0 / UDP host" becomes "/ 2.0 /
        // UDP host", then "2.0 / UDP host", then "/ UDP host" once the 2 and the ".0" are
        // consumed, and finally "UDP host", where the short form arrives directly.
        rest = skipBlanks(rest.substr(4));
        if (rest.empty() || rest[0] != '/') {
            return false;
        }
        rest = skipBlanks(rest.substr(1));
        std::uint64_t major = 0;
        std::size_t used = 0;
        if (!readUnsigned(rest, 9, major, used) || major != 2) {
            return false;
        }
        rest.remove_prefix(used);
        // The minor version is skipped without being looked at; the record gets "SIP/2.0" whatever
        // it was.
        if (!rest.empty() && rest[0] == '.') {
            rest.remove_prefix(1);
            while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
                rest.remove_prefix(1);
            }
        }
        rest = skipBlanks(rest);
        if (rest.empty() || rest[0] != '/') {
            return false;
        }
        rest = skipBlanks(rest.substr(1));
    } else {
        return false;
    }
    // The blank is part of the test, so a longer transport name that merely begins with UDP does
    // not match. Three characters are removed below, and trim takes the blank.
    if (startsWith(rest, "UDP ")) {
        via->transport = SIP_TRANSPORT_UDP;
    } else if (startsWith(rest, "TCP ")) {
        via->transport = SIP_TRANSPORT_TCP;
    } else {
        return false;
    }
    rest.remove_prefix(3);
    const std::size_t semi = rest.find(';');
    const std::string_view sentBy = trim(rest.substr(0, semi));
    const std::size_t colon = sentBy.find(':');
    if (colon != std::string_view::npos) {
        copyNoBlanks(via->host, sizeof via->host, sentBy.substr(0, colon));
        if (!readPort(sentBy.substr(colon + 1), via->port)) {
            return false;
        }
    } else {
        copyNoBlanks(via->host, sizeof via->host, sentBy);
        via->port = 5060;
    }
    if (via->host[0] == '\0') {
        return false;
    }
    // The parameters come last because a bare rport takes its number from the port read above.
    if (semi != std::string_view::npos && !parseViaParams(via, rest.substr(semi + 1))) {
        return false;
    }
    // Seven characters and the NUL fill the field exactly. It is written after the last check, so
    // a Via that fails earlier does not get the mark of a present one.
    std::memcpy(via->version, "SIP/2.0", 8);
    return true;
}

// Only the tag has a field of its own; other parameters become list items. An empty tag is
// accepted, so a false result here comes from appendParam running out of memory.
bool parseNameAddrParams(SIPNameAddr* na, std::string_view params) {
    return forEachParam(params, [na](std::string_view param) {
        if (param.empty()) {
            return true;
        }
        const std::size_t eq = param.find('=');
        const std::string_view rawName = param.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view{} : param.substr(eq + 1);
        char name[8];
        copyNoBlanks(name, sizeof name, rawName);
        if (std::strcmp(name, "tag") == 0) {
            copyNoBlanks(na->tag, sizeof na->tag, value);
            return true;
        }
        return appendParam(&na->params, rawName, value);
    });
}

// Without angle brackets the first semicolon ends the URI: "sip:a@b;tag=5" gives the URI "sip:a@b"
// and the tag "5". With brackets, "<sip:a@b;transport=tcp>;tag=5" keeps the transport parameter
// inside the URI.
bool parseNameAddr(SIPNameAddr* na, std::string_view value) {
    value = trimRight(skipBlanks(value));
    const std::size_t lt = value.find('<');
    if (lt == std::string_view::npos) {
        const std::size_t semi = value.find(';');
        copyNoBlanks(na->uri, sizeof na->uri, value.substr(0, semi));
        return semi == std::string_view::npos || parseNameAddrParams(na, value.substr(semi + 1));
    }
    const std::size_t gt = value.find('>', lt + 1);
    if (gt == std::string_view::npos) {
        return false;
    }
    const std::string_view before = value.substr(0, lt);
    const std::size_t firstQuote = before.find('"');
    if (firstQuote != std::string_view::npos) {
        const std::size_t lastQuote = before.rfind('"');
        // First and last quote are the same character, so the quoted name is not closed and the
        // header is refused.
        if (lastQuote == firstQuote) {
            return false;
        }
        copyCut(na->displayName, sizeof na->displayName, before.substr(firstQuote + 1, lastQuote - firstQuote - 1));
    } else {
        copyNoBlanks(na->displayName, sizeof na->displayName, before);
    }
    copyNoBlanks(na->uri, sizeof na->uri, value.substr(lt + 1, gt - lt - 1));
    // Text between the closing bracket and the next semicolon is ignored.
    const std::string_view after = value.substr(gt + 1);
    const std::size_t semi = after.find(';');
    return semi == std::string_view::npos || parseNameAddrParams(na, after.substr(semi + 1));
}

// Both parts must be there: "4711 INVITE" gives 4711 and "INVITE". For "4711 " the trailing blank
// is trimmed first, so no blank is found and the value is refused. The record is written after
// both checks.
bool parseCSeq(SIPCSeq* cseq, std::string_view value) {
    value = trimRight(skipBlanks(value));
    std::uint64_t number = 0;
    std::size_t used = 0;
    // The bound is the largest value that the signed 32-bit field can hold.
    if (!readUnsigned(value, INT32_MAX, number, used)) {
        return false;
    }
    const std::size_t space = value.find(' ');
    if (space == std::string_view::npos) {
        return false;
    }
    cseq->number = static_cast<std::int32_t>(number);
    copyCut(cseq->method, sizeof cseq->method, skipBlanks(value.substr(space)));
    return true;
}

// Splits at the first "@": "a1@cam" gives id "a1" and host "cam", and "a1" alone leaves the host
// empty. "@cam" has an empty id and fails, upon which storeHeader clears the host as well.
bool parseCallID(SIPCallID* callID, std::string_view value) {
    value = trimRight(skipBlanks(value));
    const std::size_t at = value.find('@');
    copyCut(callID->id, sizeof callID->id, value.substr(0, at));
    if (at != std::string_view::npos) {
        copyCut(callID->host, sizeof callID->host, skipBlanks(value.substr(at + 1)));
    }
    return callID->id[0] != '\0';
}

void parseContentType(SIPMsg* msg, std::string_view value) {
    value = skipBlanks(value);
    const std::size_t semi = value.find(';');
    copyCut(msg->contentType, sizeof msg->contentType, trimRight(value.substr(0, semi)));
    // Cleared first, so that a repeated Content-Type without parameters does not keep those of the
    // earlier one.
    msg->contentTypeParams[0] = '\0';
    if (semi != std::string_view::npos) {
        copyNoBlanks(msg->contentTypeParams, sizeof msg->contentTypeParams, skipBlanks(value.substr(semi + 1)));
    }
}

// One Digest parameter value: a quoted string (a backslash escapes the next character, a comma
// inside belongs to the value) or a token up to the next comma, blanks removed. Keeps at most
// SIPMSG_DIGEST_VALUE_MAX characters in `out` and counts them all in `length`; `rest` is the
// text after the comma that ends the parameter. False for a quoted string without its end.
bool readDigestValue(std::string_view text, char (&out)[SIPMSG_DIGEST_VALUE_MAX + 1], std::size_t& length,
                     std::string_view& rest) {
    length = 0;
    auto put = [&](char c) {
        // Characters past the limit are counted but not stored. The caller can then see that the
        // value was too long and refuse it, rather than use a cut one.
        if (length < SIPMSG_DIGEST_VALUE_MAX) {
            out[length] = c;
        }
        ++length;
    };
    std::string_view after;
    if (!text.empty() && text[0] == '"') {
        std::size_t i = 1;
        bool closed = false;
        while (i < text.size()) {
            // An escaped quote does not end the value: the text "a\"b" in quotes yields a, a quote
            // and b. A backslash that is the very last character has nothing to escape and is
            // taken as an ordinary one.
            if (text[i] == '\\' && i + 1 < text.size()) {
                put(text[i + 1]);
                i += 2;
            } else if (text[i] == '"') {
                closed = true;
                break;
            } else {
                put(text[i]);
                ++i;
            }
        }
        if (!closed) {
            return false;
        }
        after = text.substr(i + 1);
    } else {
        const std::size_t comma = text.find(',');
        for (char c : text.substr(0, comma)) {
            if (!isBlank(c)) {
                put(c);
            }
        }
        // Starts at the comma, not behind it, so that the search below works alike for tokens and
        // for quoted strings, where other text may stand between the closing quote and the comma.
        after = comma == std::string_view::npos ? std::string_view{} : text.substr(comma);
    }
    // The index is at most 255, the last element of the 256-byte buffer.
    out[length < SIPMSG_DIGEST_VALUE_MAX ? length : SIPMSG_DIGEST_VALUE_MAX] = '\0';
    const std::size_t comma = after.find(',');
    rest = comma == std::string_view::npos ? std::string_view{} : after.substr(comma + 1);
    return true;
}

// Four headers share this one record, and each call starts by clearing it, so the last of them in
// a message replaces the earlier ones. Parameters are taken one by one until the text is used up.
bool parseCredentials(SIPCredentials* cred, int kind, std::string_view value) {
    std::memset(cred, 0, sizeof *cred);
    cred->kind = kind;
    value = skipBlanks(value);
    if (!startsWith(value, "Digest ")) {
        return false;
    }
    // Seven is the length of "Digest " with its blank.
    std::string_view rest = value.substr(7);
    while (true) {
        rest = skipBlanks(rest);
        if (rest.empty()) {
            return true;
        }
        const std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos) {
            return false;
        }
        const std::string_view rawName = trim(rest.substr(0, eq));
        const std::string_view valueText = skipBlanks(rest.substr(eq + 1));
        if (valueText.empty()) {
            return false;
        }
        char buffer[SIPMSG_DIGEST_VALUE_MAX + 1];
        std::size_t length = 0;
        // Besides filling the buffer, this moves rest past the parameter, which is why the
        // branches below can simply continue with the next one.
        if (!readDigestValue(valueText, buffer, length, rest)) {
            SIPLog("[SIPMsg_ParseCredentials] Quoted value of %.15s has no closing quote",
                   std::string(rawName.substr(0, 15)).c_str());
            return false;
        }
        // Branches that leave this null either continue or return, so the copy at the end of the
        // loop has a target whenever it is reached.
        char* field = nullptr;
        if (equalsNoCase(rawName, "nonce")) {
            field = cred->nonce;
        } else if (equalsNoCase(rawName, "realm")) {
            field = cred->realm;
        } else if (equalsNoCase(rawName, "username")) {
            field = cred->username;
        } else if (equalsNoCase(rawName, "response")) {
            field = cred->response;
        } else if (equalsNoCase(rawName, "uri")) {
            field = cred->uri;
        } else if (equalsNoCase(rawName, "opaque")) {
            field = cred->opaque;
        } else if (equalsNoCase(rawName, "stale")) {
            // The length counts characters that were not stored as well, so the view is limited
            // before it is made. "TRUE" in any case gives 1; other values give 0.
            cred->stale = equalsNoCase(std::string_view(buffer, length < 7 ? length : 7), "true") ? 1 : 0;
            continue;
        } else if (equalsNoCase(rawName, "algorithm")) {
            // The length is tested first, because a shorter value leaves the rest of the buffer
            // unset. An algorithm such as SHA-256 fails the whole header.
            if (length < 3 || !equalsNoCase(std::string_view(buffer, 3), "MD5")) {
                return false;
            }
            continue;
        } else {
            continue;  // qop and any other parameter: not used in the RFC 2069 answer
        }
        // The limit applies to the six stored values. Parameters that are not kept have continued
        // above and may be longer.
        if (length > SIPMSG_DIGEST_VALUE_MAX) {
            SIPLog("[SIPMsg_ParseCredentials] Digest %s of %zu characters refused (at most %d)",
                   std::string(rawName).c_str(), length, SIPMSG_DIGEST_VALUE_MAX);
            return false;
        }
        // Copies the NUL too; at most 256 bytes, the size of each of these fields.
        std::memcpy(field, buffer, length + 1);
    }
}

enum class Header {
    unknown,
    to,
    via,
    from,
    cseq,
    route,
    callID,
    contact,
    expires,
    userAgent,
    recordRoute,
    contentType,
    maxForwards,
    authorization,
    contentLength,
    wwwAuthenticate,
    proxyAuthenticate,
    proxyAuthorization,
};

// One-letter names are the compact forms and are settled by the switch alone, since the table has
// no one-letter entry. Full names are compared without regard to case. What matches neither is
// kept as an unknown header.
Header classify(std::string_view name) {
    if (name.size() == 1) {
        switch (name[0]) {
        case 't':
            return Header::to;
        case 'v':
            return Header::via;
        case 'f':
            return Header::from;
        case 'i':
            return Header::callID;
        case 'm':
            return Header::contact;
        case 'c':
            return Header::contentType;
        case 'l':
            return Header::contentLength;
        default:
            return Header::unknown;
        }
    }
    static constexpr struct {
        std::string_view name;
        Header header;
    } known[] = {
        {"To", Header::to},
        {"Via", Header::via},
        {"From", Header::from},
        {"CSeq", Header::cseq},
        {"Route", Header::route},
        {"Call-ID", Header::callID},
        {"Contact", Header::contact},
        {"Expires", Header::expires},
        {"User-Agent", Header::userAgent},
        {"Record-Route", Header::recordRoute},
        {"Content-Type", Header::contentType},
        {"Max-Forwards", Header::maxForwards},
        {"Authorization", Header::authorization},
        {"Content-Length", Header::contentLength},
        {"WWW-Authenticate", Header::wwwAuthenticate},
        {"Proxy-Authenticate", Header::proxyAuthenticate},
        {"Proxy-Authorization", Header::proxyAuthorization},
    };
    for (const auto& k : known) {
        if (equalsNoCase(name, k.name)) {
            return k.header;
        }
    }
    return Header::unknown;
}

// Stores one header line. A repeated single-valued header replaces its whole field. Value
// parsers that fail leave their field empty; only a memory failure is returned (-32).
int storeHeader(SIPMsg* msg, std::string_view line, std::size_t colon) {
    std::string_view name = line.substr(0, colon);
    // Cuts blanks standing before the colon: "To : x" gives the name "To".
    name = name.substr(0, name.find_first_of(" \t"));
    const std::string_view value = line.substr(colon + 1);
    bool memoryOk = true;
    switch (classify(name)) {
    case Header::to:
        // Cleared before parsing because the parser appends to the parameter list and may leave
        // fields unwritten, and again after a failure to drop what was filled up to that point.
        clearNameAddr(&msg->to);
        if (!parseNameAddr(&msg->to, value)) {
            clearNameAddr(&msg->to);
        }
        break;
    case Header::from:
        clearNameAddr(&msg->from);
        if (!parseNameAddr(&msg->from, value)) {
            clearNameAddr(&msg->from);
        }
        break;
    case Header::contact:
        clearNameAddr(&msg->contact);
        if (!parseNameAddr(&msg->contact, value)) {
            clearNameAddr(&msg->contact);
        }
        break;
    case Header::via:
        if (msg->via.version[0] == '\0') {
            clearParsedVia(&msg->via);
            if (!parseVia(&msg->via, value)) {
                clearParsedVia(&msg->via);
            }
        } else {
            // Later Via lines are not taken apart. They are kept as text in order of arrival, so
            // the composer can write them back unchanged below the top one.
            memoryOk = appendRaw(msg->vias, value);
        }
        break;
    case Header::cseq:
        std::memset(&msg->cseq, 0, sizeof msg->cseq);
        if (!parseCSeq(&msg->cseq, value)) {
            std::memset(&msg->cseq, 0, sizeof msg->cseq);
        }
        break;
    case Header::callID:
        std::memset(&msg->callID, 0, sizeof msg->callID);
        if (!parseCallID(&msg->callID, value)) {
            std::memset(&msg->callID, 0, sizeof msg->callID);
        }
        break;
    case Header::route:
    case Header::recordRoute:
        memoryOk = appendRaw(msg->routes, value);
        break;
    case Header::expires:
        msg->expires = readClampedInt(value);
        break;
    case Header::maxForwards:
        msg->maxForwards = readClampedInt(value);
        break;
    case Header::contentLength:
        // The range is not judged here; takeBody does that after the last header. When the header
        // is repeated, the last value decides.
        msg->contentLength = readClampedInt(value);
        break;
    case Header::userAgent:
        copyCut(msg->userAgent, sizeof msg->userAgent, value);
        break;
    case Header::contentType:
        parseContentType(msg, value);
        break;
    case Header::authorization:
        parseCredentials(&msg->credentials, SIP_CREDENTIALS_AUTHORIZATION, value);
        break;
    case Header::wwwAuthenticate:
        parseCredentials(&msg->credentials, SIP_CREDENTIALS_WWW_AUTHENTICATE, value);
        break;
    case Header::proxyAuthenticate:
        parseCredentials(&msg->credentials, SIP_CREDENTIALS_PROXY_AUTHENTICATE, value);
        break;
    case Header::proxyAuthorization:
        parseCredentials(&msg->credentials, SIP_CREDENTIALS_PROXY_AUTHORIZATION, value);
        break;
    case Header::unknown:
        // Gets the whole line, name included. Any result other than a lack of memory is dropped,
        // so a line that cannot be kept does not fail the message.
        return SIPMsg_AddUnknownHeader(msg->otherHeaders, line.data(), static_cast<int>(line.size())) ==
                       SIPMSG_OUT_OF_MEMORY
                   ? SIPMSG_OUT_OF_MEMORY
                   : SIPMSG_OK;
    }
    return memoryOk ? SIPMSG_OK : SIPMSG_OUT_OF_MEMORY;
}

// Joins continuation lines to their header, in place, up to the end of the header block: a line
// break followed by a blank becomes spaces. A break that the joining leaves followed by a blank
// (CR LF before a lone CR that was joined) is joined too, so a second pass changes nothing and
// parsing the same text again gives the same result.
void unfold(char* t, std::size_t length) {
    auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
    std::size_t i = 0;
    // The tests below look up to three characters ahead, so the loop stops where t[i + 3] would
    // lie outside the text.
    while (i + 3 < length) {
        // The empty line ends the header block. Stopping here keeps the body, where a line may
        // well begin with a blank, unchanged.
        if ((t[i] == '\r' && t[i + 1] == '\r') || (t[i] == '\n' && t[i + 1] == '\n') ||
            (t[i] == '\r' && t[i + 1] == '\n' && t[i + 2] == '\r' && t[i + 3] == '\n')) {
            return;
        }
        std::size_t lineBreak = 0;
        if (t[i] == '\r' && t[i + 1] == '\n' && isBlank(t[i + 2])) {
            lineBreak = 2;
        } else if (isBreak(t[i]) && isBlank(t[i + 1])) {
            lineBreak = 1;
        }
        if (lineBreak == 0) {
            ++i;
            continue;
        }
        // Goes back over breaks already passed. In CR LF CR blank, the join is found at the second
        // CR (i = 2), start moves back to 0, and all four characters become spaces.
        std::size_t start = i;
        while (start > 0 && isBreak(t[start - 1])) {
            --start;
        }
        std::size_t j = start;
        for (; j <= i + lineBreak; ++j) {
            t[j] = ' ';
        }
        // The remaining blanks become spaces too, so a tab does not survive. Characters are
        // replaced one for one: the text keeps its length and positions in it stay valid.
        while (j < length && isBlank(t[j])) {
            t[j++] = ' ';
        }
        i = j;
    }
}

// The line from pos to its CR, LF or CR LF: false when no line end follows.
bool nextLine(std::string_view text, std::size_t pos, std::string_view& line, std::size_t& next) {
    const std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
        return false;
    }
    line = text.substr(pos, end - pos);
    next = end + 1;
    // CR LF counts as one line end. If the text stops right after a CR, next equals its size, and
    // SIPMsg_ParseHeaders treats that as unfinished.
    if (text[end] == '\r' && next < text.size() && text[next] == '\n') {
        ++next;
    }
    return true;
}

// Takes "SIP/2.0 200 OK" apart into the version, 200 and "OK". The record is written once all
// checks have passed.
int parseStatusLine(SIPMsg* msg, std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0) {
        return SIPMSG_FAILED;
    }
    std::string_view rest = skipBlanks(line.substr(space));
    std::uint64_t code = 0;
    std::size_t used = 0;
    if (!readUnsigned(rest, 1000, code, used) || code < 100) {
        return SIPMSG_FAILED;
    }
    rest.remove_prefix(used);
    // The blank after the code is required even when no reason follows: "SIP/2.0 200 " is accepted
    // with an empty reason, "SIP/2.0 200" is not.
    if (rest.empty() || rest[0] != ' ') {
        return SIPMSG_FAILED;
    }
    copyCut(msg->version, sizeof msg->version, line.substr(0, space));
    msg->statusCode = static_cast<std::int32_t>(code);
    copyCut(msg->reason, sizeof msg->reason, skipBlanks(rest));
    msg->kind = SIPMSG_KIND_RESPONSE;
    return SIPMSG_OK;
}

// Takes method, URI and version, separated by blanks, as in "INVITE sip:cam@host SIP/2.0". A line
// with fewer than three parts is refused before anything is stored.
int parseRequestLine(SIPMsg* msg, std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0) {
        return SIPMSG_FAILED;
    }
    std::string_view rest = skipBlanks(line.substr(space));
    const std::size_t uriEnd = rest.find(' ');
    if (uriEnd == std::string_view::npos || uriEnd == 0) {
        return SIPMSG_FAILED;
    }
    const std::string_view version = skipBlanks(rest.substr(uriEnd));
    if (version.empty()) {
        return SIPMSG_FAILED;
    }
    copyCut(msg->method, sizeof msg->method, line.substr(0, space));
    copyNoBlanks(msg->requestURI, sizeof msg->requestURI, rest.substr(0, uriEnd));
    copyCut(msg->version, sizeof msg->version, version);
    msg->kind = SIPMSG_KIND_REQUEST;
    return SIPMSG_OK;
}

// Expects pos just behind the empty line and moves it past the body. With a length of 0 no buffer
// is taken, msg->body stays as it was, and a following message on a stream begins at pos.
int takeBody(SIPMsg* msg, std::string_view text, std::size_t& pos) {
    const std::int32_t length = msg->contentLength;
    if (length == 0) {
        return SIPMSG_OK;
    }
    // The sign is tested before the cast, which would turn a negative length into a huge one. pos
    // never exceeds the text size, so the subtraction cannot wrap. A length of 20 with 12 bytes
    // left gives SIPMSG_BODY_INCOMPLETE.
    if (length < 0 || length > SIPMSG_MAX_BODY_LENGTH || static_cast<std::size_t>(length) > text.size() - pos) {
        return SIPMSG_BODY_INCOMPLETE;
    }
    char* buffer = nullptr;
    // With no free slot the whole message is refused, even though its headers were read.
    if (SIPMsg_GetMsgBodyBuf(msg->bodyPool, msg->bodyPoolCount, &buffer) != 0) {
        return SIPMSG_FAILED;
    }
    std::memcpy(buffer, text.data() + pos, static_cast<std::size_t>(length));
    buffer[length] = '\0';
    msg->body = buffer;
    pos += static_cast<std::size_t>(length);
    return SIPMSG_OK;
}

}  // namespace

// Runs unfolding, start line, headers and body in that order, each step only if the one before
// succeeded, and ends in one place that resets the record on failure.
int SIPMsg_Parse(SIPMsg* msg, char* text, int length, int* offset) {
    if (msg == nullptr || text == nullptr || length < 0 || offset == nullptr) {
        return SIPMSG_FAILED;
    }
    *offset = 0;
    const std::size_t size = strnlen(text, static_cast<std::size_t>(length));
    // Must come before any line is cut out, since a continuation line would otherwise be read as a
    // header of its own.
    unfold(text, size);
    const std::string_view all(text, size);
    std::string_view line;
    std::size_t next = 0;
    int result = SIPMSG_OK;
    if (!nextLine(all, 0, line, next)) {
        // The start line has no end yet: on a stream, more text may complete it.
        result = SIPMSG_HEADERS_INCOMPLETE;
    } else {
        // A response begins with its version, a request with its method, so the first four
        // characters decide.
        result = startsWith(line, "SIP/") ? parseStatusLine(msg, line) : parseRequestLine(msg, line);
    }
    int position = static_cast<int>(next);
    if (result == SIPMSG_OK) {
        result = SIPMsg_ParseHeaders(msg, text, static_cast<int>(size), &position);
    }
    std::size_t pos = static_cast<std::size_t>(position);
    if (result == SIPMSG_OK) {
        result = takeBody(msg, all, pos);
    }
    if (result != SIPMSG_OK) {
        // Gives back list items and fields already stored. With offset still 0, a caller on a
        // stream can parse the same text again from its start when more has arrived.
        SIPMsg_Reset(msg);
        return result;
    }
    *offset = static_cast<int>(pos);
    return SIPMSG_OK;
}

// Each round stores one header and then looks for the empty line behind it. At least one header is
// therefore needed: an empty line right at the start has no colon and fails. The offset moves on
// success alone.
int SIPMsg_ParseHeaders(SIPMsg* msg, const char* text, int length, int* offset) {
    if (msg == nullptr || text == nullptr || offset == nullptr || length < 0 || *offset < 0 || *offset > length) {
        return SIPMSG_FAILED;
    }
    const std::string_view all(text, static_cast<std::size_t>(length));
    std::size_t pos = static_cast<std::size_t>(*offset);
    while (true) {
        if (pos >= all.size()) {
            return SIPMSG_HEADERS_INCOMPLETE;
        }
        std::string_view line;
        std::size_t next = 0;
        // A line that ends exactly where the text ends is not stored yet, because what follows it,
        // the empty line or another header, has not arrived.
        if (!nextLine(all, pos, line, next) || next >= all.size()) {
            return SIPMSG_HEADERS_INCOMPLETE;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return SIPMSG_FAILED;
        }
        if (storeHeader(msg, line, colon) != SIPMSG_OK) {
            // storeHeader reports nothing but a lack of memory, so its failure is passed on as
            // that.
            return SIPMSG_OUT_OF_MEMORY;
        }
        // Only CR LF counts as the empty line here. With a bare LF the next round reads an empty
        // line without a colon and fails.
        if (all.size() - next >= 2 && all[next] == '\r' && all[next + 1] == '\n') {
            *offset = static_cast<int>(next + 2);
            return SIPMSG_OK;
        }
        // A single CR at the end may be the first half of the closing CR LF, so the block counts
        // as unfinished, not as malformed.
        if (all.size() - next == 1 && all[next] == '\r') {
            return SIPMSG_HEADERS_INCOMPLETE;
        }
        pos = next;
    }
}
