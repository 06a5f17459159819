// The SIP message composer: a record back into header text (RFC 3261 sections 7 and 20), in the
// order and forms the cameras of this system read.
#include "SIPMsg.h"

#include "SIPTextWriter.h"

#include <string_view>
#include <utility>

namespace {

// Writes one To, From or Contact line. The URI goes in angle brackets even without a display name,
// so that a parameter inside the URI stays apart from header parameters such as tag, which follow
// the closing bracket.
void writeNameAddr(SIPTextWriter& w, const char* header, const SIPNameAddr& na) {
    w.add("%s: ", header);
    if (na.displayName[0] != '\0') {
        w.add("\"%s\" ", na.displayName);
    }
    w.add("<%s>", na.uri);
    if (na.tag[0] != '\0') {
        w.add(";tag=%s", na.tag);
    }
    VUList* params = na.params;
    for (void* item = VUList_First(params); item != nullptr; item = VUList_Next(params)) {
        const auto* param = static_cast<const SIPParam*>(item);
        // A parameter stored with an empty value is written as a bare name, e.g. ";lr"; that
        // format has no second %s, so the value argument goes unused.
        w.add(param->value[0] != '\0' ? ";%s=%s" : ";%s", param->name, param->value);
    }
    w.add("\r\n");
}

// name="value" with the value escaped as a quoted string.
void writeQuoted(SIPTextWriter& w, const char* name, const char* value) {
    w.add("%s=", name);
    w.addQuoted(value);
}

// Uses two layouts: a WWW-Authenticate challenge returns early, and the other kinds share the form
// with username, uri and response. From the second parameter on, the separating comma is passed as
// part of the name, so leaving out an empty opaque leaves no stray comma behind.
void writeCredentials(SIPTextWriter& w, const SIPCredentials& c) {
    const bool opaque = c.opaque[0] != '\0';
    if (c.kind == SIP_CREDENTIALS_WWW_AUTHENTICATE) {
        w.add("WWW-Authenticate: Digest ");
        writeQuoted(w, "realm", c.realm);
        writeQuoted(w, ",nonce", c.nonce);
        if (opaque) {
            writeQuoted(w, ",opaque", c.opaque);
        }
        w.add("%s,algorithm=MD5\r\n", c.stale != 0 ? ",stale=TRUE" : "");
        return;
    }
    const char* header = c.kind == SIP_CREDENTIALS_PROXY_AUTHENTICATE    ? "Proxy-Authenticate"
                         : c.kind == SIP_CREDENTIALS_PROXY_AUTHORIZATION ? "Proxy-Authorization"
                                                                         : "Authorization";
    w.add("%s: Digest ", header);
    writeQuoted(w, "username", c.username);
    writeQuoted(w, ",realm", c.realm);
    writeQuoted(w, ",nonce", c.nonce);
    writeQuoted(w, ",uri", c.uri);
    writeQuoted(w, ",response", c.response);
    // The opaque value stands before the algorithm in the proxy forms and after it otherwise.
    if (c.kind == SIP_CREDENTIALS_AUTHORIZATION) {
        w.add(",algorithm=MD5");
        if (opaque) {
            writeQuoted(w, ",opaque", c.opaque);
        }
    } else {
        if (opaque) {
            writeQuoted(w, ",opaque", c.opaque);
        }
        w.add(",algorithm=MD5");
    }
    w.add("\r\n");
}

}  // namespace

// Writes the headers in a fixed order and leaves out those whose field is unset. The single add
// calls are not checked; the writer carries the overflow state to the end, where one test decides
// between the length and -1.
int SIPMsg_Compose(const SIPMsg* msg, char* buffer, int size) {
    if (msg == nullptr || buffer == nullptr || size <= 0) {
        return -1;
    }
    SIPTextWriter w{buffer, static_cast<std::size_t>(size)};
    if (msg->kind == SIPMSG_KIND_RESPONSE) {
        // The precision cuts the version to seven characters, the length of "SIP/2.0", although
        // the field can hold eight.
        w.add("%.7s %d %s\r\n", msg->version, msg->statusCode, msg->reason);
    } else {
        w.add("%s %s %s\r\n", msg->method, msg->requestURI, msg->version);
    }
    if (msg->to.uri[0] != '\0') {
        writeNameAddr(w, "To", msg->to);
    }
    if (msg->from.uri[0] != '\0') {
        writeNameAddr(w, "From", msg->from);
    }
    if (std::string_view(msg->via.version) == "SIP/2.0") {
        char via[SIPMSG_COMPOSE_ROOM];
        if (SIPMsg_ComposeViaValue(&msg->via, via, sizeof via) < 0) {
            return -1;
        }
        w.add("Via: %s\r\n", via);
    }
    VUList* vias = msg->vias;
    for (void* item = VUList_First(vias); item != nullptr; item = VUList_Next(vias)) {
        w.add("Via: %s\r\n", static_cast<const char*>(item));
    }
    if (msg->callID.id[0] != '\0') {
        // Both formats take the same two arguments: id "a1" with host "cam" gives "a1@cam", and
        // with an empty host the second %s adds nothing and the result is "a1".
        w.add(msg->callID.host[0] != '\0' ? "Call-ID: %s@%s\r\n" : "Call-ID: %s%s\r\n", msg->callID.id,
              msg->callID.host);
    }
    if (msg->contact.uri[0] != '\0') {
        writeNameAddr(w, "Contact", msg->contact);
    }
    if (msg->credentials.kind != SIP_CREDENTIALS_NONE) {
        writeCredentials(w, msg->credentials);
    }
    if (msg->cseq.number != 0) {
        w.add("CSeq: %d %s\r\n", msg->cseq.number, msg->cseq.method);
    }
    VUList* routes = msg->routes;
    for (void* item = VUList_First(routes); item != nullptr; item = VUList_Next(routes)) {
        // The one list serves both directions: its values go out as Record-Route in a response and
        // as Route in a request.
        w.add("%s: %s\r\n", msg->kind == SIPMSG_KIND_RESPONSE ? "Record-Route" : "Route",
              static_cast<const char*>(item));
    }
    VUList* others = msg->otherHeaders;
    for (void* item = VUList_First(others); item != nullptr; item = VUList_Next(others)) {
        const auto* header = static_cast<const SIPParam*>(item);
        w.add("%s: %s\r\n", header->name, header->value);
    }
    for (const auto& [name, value] :
         {std::pair{"Expires", msg->expires}, std::pair{"Max-Forwards", msg->maxForwards}}) {
        // Zero stands for an absent header. A value outside 1 to 999999999 is left out without
        // failing the message.
        if (value > 0 && value <= 999999999) {
            w.add("%s: %d\r\n", name, value);
        }
    }
    if (msg->contentType[0] != '\0') {
        w.add("Content-Type: %s\r\n", msg->contentType);
    }
    // Written even when it is 0, so that a receiver on a stream can tell where the message ends.
    w.add("Content-Length: %d\r\n", msg->contentLength);
    if (msg->userAgent[0] != '\0') {
        // No blank follows the colon, because the parser hands the received value to its field
        // without skipping the leading blank.
        w.add("User-Agent:%s\r\n", msg->userAgent);
    }
    w.add("\r\n");
    return w.overflow ? -1 : static_cast<int>(w.used);
}
