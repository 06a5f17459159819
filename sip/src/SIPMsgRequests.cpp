#include "SIPMsgRequests.h"

#include "SIPDialog.h"

#include "MD5.h"
#include "NetUtility.h"
#include "SIPLog.h"
#include "SIPSockMan.h"

#include <arpa/inet.h>
#include <sys/times.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

namespace {

// What the agent takes: INVITE only within its calls (a new offer), a new call is refused.
constexpr const char* kAllow = "INVITE, ACK, CANCEL, OPTIONS, BYE, INFO";

}  // namespace

std::uint32_t SIPMsg_Milliseconds() {
    tms unused{};
    const auto ticks = static_cast<std::uint32_t>(::times(&unused));
    const auto rate = static_cast<std::uint32_t>(::sysconf(_SC_CLK_TCK));
    return (ticks & 0xFFFFu) * 1000u / rate + (((ticks >> 16) * 1000u / rate) << 16);
}

std::string SIPMsg_Uniqueness() {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    char text[48];
    std::snprintf(text, sizeof text, "%llu-%016llx", static_cast<unsigned long long>(++counter),
                  static_cast<unsigned long long>(random()));
    return text;
}

namespace {

// A text that goes into a header: no line break, no NUL, no blank, no quote, no angle bracket.
bool safeForHeader(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '\r' || *c == '\n' || *c == ' ' || *c == '\t' || *c == '"' || *c == '<' || *c == '>') {
            return false;
        }
    }
    return true;
}

// Copies text into a fixed field; false when it had to be cut.
bool copyText(char* field, std::size_t capacity, const char* text) {
    const int written = std::snprintf(field, capacity, "%s", text);
    return written >= 0 && static_cast<std::size_t>(written) < capacity;
}

// A copy of a Via or name-address parameter list, so each record frees only its own.
bool copyParams(VUList** target, VUList* source) {
    if (source == nullptr || VUList_Count(source) == 0) {
        *target = nullptr;
        return true;
    }
    *target = nullptr;
    return VUList_Initial(target, 1) == 0 &&
           SIPMsg_CopyVUList(*target, source, 0, SIPMsg_CopyUnknownParam, SIPMsg_FreeItem) == 0;
}

// Copies a Via or a name-address with its own copy of the parameter list.
template <typename Field>
bool copyWithParams(Field& to, const Field& from) {
    VUList* params = nullptr;
    if (!copyParams(&params, from.params)) {
        VUList_Empty(params, SIPMsg_FreeItem);
        VUList_Destroy(&params);
        return false;
    }
    to = from;
    to.params = params;
    return true;
}

// A new branch from the method and the Request-URI, and the top Via of a request this side
// starts: the local address and port, asking for rport.
void fillTopVia(SIPMsg* msg, const SIPUAIdentity* identity, const char* method) {
    SIPMsg_GenerateBranch(msg->via.branch, sizeof msg->via.branch, method, msg->requestURI);
    copyText(msg->via.version, sizeof msg->via.version, "SIP/2.0");
    msg->via.transport = identity->transport;
    char local[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = identity->localAddress;
    inet_ntop(AF_INET, &address, local, sizeof local);
    copyText(msg->via.host, sizeof msg->via.host, local);
    msg->via.port = identity->localPort;
    msg->via.rportRequest = identity->localPort;
}

// True when the Via's sent-by host is the dotted address the message came from.
bool sentByIsSource(const SIPVia& via) {
    in_addr host{};
    return inet_pton(AF_INET, via.host, &host) == 1 && host.s_addr == via.received;
}

// The top Via of a response: the request's, telling its sender where the request really came
// from (RFC 3261 section 18.2.1, RFC 3581). The composer writes "rport" with the source port,
// and "received" with it, when the request asked for rport; otherwise "received" is added when
// the sent-by host is not the source address. A "received" the request brought along is its
// sender's word, not this side's: it is left out.
bool answerVia(SIPVia& to, const SIPVia& from) {
    to = from;
    to.params = nullptr;
    for (void* item = VUList_First(from.params); item != nullptr; item = VUList_Next(from.params)) {
        const auto* param = static_cast<const SIPParam*>(item);
        if (SIPMsg_StrCaseCmp(param->name, "received") == 0) {
            continue;
        }
        void* copy = nullptr;
        if ((to.params == nullptr && VUList_Initial(&to.params, 1) != 0) ||
            SIPMsg_CopyUnknownParam(&copy, param) != 0 || VUList_Append(to.params, copy) != 0) {
            SIPMsg_FreeItem(copy);
            SIPMsg_FreeParamList(&to.params);
            return false;
        }
    }
    if (from.rportRequest != 0 || from.received == 0 || sentByIsSource(from)) {
        return true;
    }
    auto* received = static_cast<SIPParam*>(std::calloc(1, sizeof(SIPParam)));
    if (received == nullptr) {
        SIPMsg_FreeParamList(&to.params);
        return false;
    }
    in_addr source{};
    source.s_addr = from.received;
    copyText(received->name, sizeof received->name, "received");
    inet_ntop(AF_INET, &source, received->value, sizeof received->value);
    if ((to.params == nullptr && VUList_Initial(&to.params, 1) != 0) || VUList_Append(to.params, received) != 0) {
        std::free(received);
        SIPMsg_FreeParamList(&to.params);
        return false;
    }
    return true;
}

const char* reasonPhrase(int code) {
    switch (code) {
    case 100:
        return "Trying";
    case 180:
        return "Ringing";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 405:
        return "Method Not Allowed";
    case 415:
        return "Unsupported Media Type";
    case 481:
        return "Call/Transaction Does Not Exist";
    case 486:
        return "Busy Here";
    case 488:
        return "Not Acceptable Here";
    case 489:
        return "Bad Event";
    case 500:
        return "Server Internal Error";
    case 501:
        return "Not Implemented";
    default:
        return "Undefined";
    }
}

// The fields an INVITE and an OPTIONS share.
int composeRequest(SIPMsg* msg, SIPUAIdentity* identity, const char* target, const char* method,
                   std::int32_t& counter) {
    if (msg == nullptr || identity == nullptr || target == nullptr || target[0] == '\0') {
        return -1;
    }
    if (!safeForHeader(target) || !safeForHeader(identity->uriName) || !safeForHeader(identity->uriDomain)) {
        SIPLog("[SIPMsg_Compose%s] Text not allowed in a header", method);
        return SIPMSG_INVALID_TEXT;
    }
    msg->kind = SIPMSG_KIND_REQUEST;
    copyText(msg->version, sizeof msg->version, "SIP/2.0");
    copyText(msg->method, sizeof msg->method, method);
    // A URI that does not fit its field is refused: a cut one would name another party.
    const auto fits = [](int written, std::size_t room) {
        return written >= 0 && static_cast<std::size_t>(written) < room;
    };
    if (!fits(std::snprintf(msg->requestURI, sizeof msg->requestURI, "sip:%s", target), sizeof msg->requestURI) ||
        !fits(std::snprintf(msg->from.uri, sizeof msg->from.uri, "sip:%s@%s", identity->uriName, identity->uriDomain),
              sizeof msg->from.uri) ||
        !fits(std::snprintf(msg->to.uri, sizeof msg->to.uri, "sip:%s", target), sizeof msg->to.uri)) {
        SIPLog("[SIPMsg_Compose%s] Address too long for its header", method);
        return SIPMSG_FAILED;
    }
    SIPMsg_GenerateTag(msg->from.tag);
    fillTopVia(msg, identity, method);
    in_addr address{};
    SIPMsg_GenerateCallID(msg->callID.id, method, msg->requestURI);
    if (!copyText(msg->callID.host, sizeof msg->callID.host, identity->uriDomain)) {
        SIPLog("[SIPMsg_Compose%s] Address too long for its header", method);
        return SIPMSG_FAILED;
    }
    msg->cseq.number = ++counter;
    copyText(msg->cseq.method, sizeof msg->cseq.method, method);
    // The Contact names the public address once both its parts are learnt.
    const bool learnt = identity->publicAddress != 0 && identity->publicPort != 0;
    char contact[INET_ADDRSTRLEN] = {};
    address.s_addr = learnt ? identity->publicAddress : identity->localAddress;
    inet_ntop(AF_INET, &address, contact, sizeof contact);
    std::snprintf(msg->contact.uri, sizeof msg->contact.uri, "sip:%s@%s:%d", identity->uriName, contact,
                  learnt ? identity->publicPort : identity->localPort);
    msg->maxForwards = 70;
    copyText(msg->contentType, sizeof msg->contentType, "application/sdp");
    return 0;
}

}  // namespace

void SIPMsg_GenerateTag(char (&tag)[64]) {
    char hash[kMD5HexSize];
    const std::string salt = SIPMsg_Uniqueness();
    char ms[16];
    std::snprintf(ms, sizeof ms, "%u", SIPMsg_Milliseconds());
    MD5_HashStrings(hash, ms, salt.c_str(), static_cast<const char*>(nullptr));
    std::snprintf(tag, sizeof tag, "%.8s", hash);
}

void SIPMsg_GenerateCallID(char (&id)[64], const char* method, const char* requestURI) {
    char ms[16];
    std::snprintf(ms, sizeof ms, "%d", static_cast<int>(SIPMsg_Milliseconds()));
    const std::string salt = SIPMsg_Uniqueness();
    MD5_HashStrings(id, ms, salt.c_str(), method, requestURI, static_cast<const char*>(nullptr));
}

int SIPMsg_GenerateBranch(char* buffer, std::size_t size, const char* method, const char* requestURI) {
    if (buffer == nullptr || size == 0) {
        return -1;
    }
    std::int32_t seconds = 0;
    std::int32_t fraction = 0;
    NetUtility_GetLocalTime(&seconds, &fraction);
    char time[20];
    std::snprintf(time, sizeof time, "%08x%08x", static_cast<unsigned>(seconds), static_cast<unsigned>(fraction));
    const std::string salt = SIPMsg_Uniqueness();
    char hash[kMD5HexSize];
    MD5_HashStrings(hash, time, salt.c_str(), method != nullptr ? method : "", requestURI != nullptr ? requestURI : "",
                    static_cast<const char*>(nullptr));
    const int n = std::snprintf(buffer, size, "z9hG4bK-%s", hash);
    return n < 0 || static_cast<std::size_t>(n) >= size ? -1 : 0;
}

int SIPMsg_ComposeInvite(SIPMsg* msg, SIPUAIdentity* identity, const char* target, const char* sdp) {
    if (sdp == nullptr || identity == nullptr) {
        return -1;
    }
    const std::size_t length = std::strlen(sdp);
    if (length >= static_cast<std::size_t>(SIPMSG_BODY_SIZE)) {
        return -1;
    }
    const int result = composeRequest(msg, identity, target, "INVITE", identity->inviteCSeq);
    if (result != 0) {
        return result;
    }
    const std::string allow = std::string("Allow: ") + kAllow;
    if (SIPMsg_AddUnknownHeader(msg->otherHeaders, allow.c_str(), static_cast<int>(allow.size())) != 0) {
        return -1;
    }
    char* body = nullptr;
    if (SIPMsg_GetMsgBodyBuf(msg->bodyPool, msg->bodyPoolCount, &body) != 0) {
        SIPLog("[SIPMsg_ComposeInvite] GetMsgBodyBuf failed");
        return -1;
    }
    std::memcpy(body, sdp, length + 1);
    msg->body = body;
    msg->contentLength = static_cast<std::int32_t>(length);
    return 0;
}

int SIPMsg_ComposeOptions(SIPMsg* msg, SIPUAIdentity* identity, const char* target) {
    if (identity == nullptr) {
        return -1;
    }
    return composeRequest(msg, identity, target, "OPTIONS", identity->optionsCSeq);
}

int SIPTU_ComposeCancel(const SIPMsg* invite, SIPMsg* msg) {
    if (invite == nullptr || msg == nullptr) {
        SIPLog("[SIPTU_ComposeCancel] Invalid arguments");
        return -1;
    }
    msg->kind = SIPMSG_KIND_REQUEST;
    copyText(msg->version, sizeof msg->version, "SIP/2.0");
    copyText(msg->method, sizeof msg->method, "CANCEL");
    copyText(msg->requestURI, sizeof msg->requestURI, invite->requestURI);
    msg->callID = invite->callID;
    if (!copyWithParams(msg->to, invite->to) || !copyWithParams(msg->from, invite->from) ||
        !copyWithParams(msg->via, invite->via)) {
        return -1;
    }
    msg->cseq.number = invite->cseq.number;
    copyText(msg->cseq.method, sizeof msg->cseq.method, "CANCEL");
    msg->maxForwards = 70;
    return 0;
}

int SIPMsg_ComposeAck(SIPMsg* msg, const SIPMsg* invite, const SIPMsg* response) {
    if (msg == nullptr || invite == nullptr || response == nullptr) {
        return -1;
    }
    msg->kind = SIPMSG_KIND_REQUEST;
    copyText(msg->version, sizeof msg->version, invite->version);
    copyText(msg->method, sizeof msg->method, "ACK");
    copyText(msg->requestURI, sizeof msg->requestURI, invite->requestURI);
    if (!copyWithParams(msg->from, invite->from) || !copyWithParams(msg->via, invite->via) ||
        !copyWithParams(msg->to, response->to)) {
        return -1;
    }
    msg->callID = invite->callID;
    msg->cseq.number = invite->cseq.number;
    copyText(msg->cseq.method, sizeof msg->cseq.method, "ACK");
    if (SIPMsg_CopyVUList(msg->routes, response->routes, 0, SIPMsg_CopyRouteSet, SIPMsg_FreeItem) != 0) {
        return -1;
    }
    msg->maxForwards = 70;
    return 0;
}

int SIPMsg_ParseSipURI(const char* uri, std::uint32_t* address, std::uint16_t* port) {
    if (uri == nullptr || address == nullptr || port == nullptr || std::strncmp(uri, "sip:", 4) != 0) {
        return -1;
    }
    std::string_view rest(uri + 4);
    const std::size_t at = rest.find('@');
    if (at != std::string_view::npos) {
        rest.remove_prefix(at + 1);
    }
    rest = rest.substr(0, rest.find(';'));
    const std::size_t colon = rest.find(':');
    const std::string_view host = rest.substr(0, colon);
    if (host.empty() || host.size() > 63) {
        return -1;
    }
    *port = 5060;
    if (colon != std::string_view::npos) {
        std::uint32_t value = 0;
        std::size_t i = colon + 1;
        for (; i < rest.size() && i < colon + 8 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
            value = value * 10 + static_cast<std::uint32_t>(rest[i] - '0');
        }
        if (value > 65535) {
            return -1;
        }
        if (value != 0) {
            *port = static_cast<std::uint16_t>(value);
        }
    }
    const std::string name(host);
    if (NetUtility_IsValidIP(name.c_str(), static_cast<int>(name.size())) == 1) {
        in_addr parsed{};
        if (inet_pton(AF_INET, name.c_str(), &parsed) != 1) {
            return -1;
        }
        *address = parsed.s_addr;
        return 0;
    }
    char server[16];
    if (NetUtility_GetDNSServer(server, nullptr) != 0) {
        return -1;
    }
    return NetUtility_DNSResolve(server, name.c_str(), 3, address) == 0 ? 0 : -1;
}

std::string SIPMsg_RouteURI(const char* route) {
    if (route == nullptr) {
        return {};
    }
    std::string_view value(route);
    const std::size_t open = value.find('<');
    if (open != std::string_view::npos) {
        value.remove_prefix(open + 1);
        value = value.substr(0, value.find('>'));
    }
    value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t")));
    return std::string(value.substr(0, value.find_last_not_of(" \t") + 1));
}

bool SIPMsg_IsLooseRoute(const char* route) {
    const std::string uri = SIPMsg_RouteURI(route);
    // The URI's parameters: ";name[=value]" up to its headers ("?"), names compared without case.
    const std::string_view params = std::string_view(uri).substr(0, uri.find('?'));
    for (std::size_t at = params.find(';'); at != std::string_view::npos; at = params.find(';', at + 1)) {
        std::string_view name = params.substr(at + 1);
        name = name.substr(0, name.find_first_of(";="));
        if (name.size() == 2 && SIPMsg_StrNCaseCmp(name.data(), "lr", 2) == 0) {
            return true;
        }
    }
    return false;
}

int SIPMsg_ComposeRequestURIandRoute(char (&requestURI)[128], VUList* routes, const char* remoteTarget,
                                     VUList* routeSet) {
    if (routes == nullptr || remoteTarget == nullptr) {
        return -1;
    }
    const char* first = static_cast<const char*>(VUList_First(routeSet));
    if (first == nullptr || SIPMsg_IsLooseRoute(first)) {
        copyText(requestURI, sizeof requestURI, remoteTarget);
        if (first != nullptr && SIPMsg_CopyVUList(routes, routeSet, 0, SIPMsg_CopyRouteSet, SIPMsg_FreeItem) != 0) {
            SIPLog("[SIPMsg_ComposeRequestURIandRoute] VUList_Append failed");
            return -1;
        }
        return 0;
    }
    // Strict routing: the first route is the next hop and the target travels as the last route.
    const std::string uri = SIPMsg_RouteURI(first);
    copyText(requestURI, sizeof requestURI, uri.substr(0, uri.find(';')).c_str());
    for (void* item = VUList_Next(routeSet); item != nullptr; item = VUList_Next(routeSet)) {
        void* copy = nullptr;
        if (SIPMsg_CopyRouteSet(&copy, item) != 0 || VUList_Append(routes, copy) != 0) {
            SIPMsg_FreeItem(copy);
            SIPLog("[SIPMsg_ComposeRequestURIandRoute] VUList_Append failed");
            return -1;
        }
    }
    const std::string last = std::string("<") + remoteTarget + ">";
    void* copy = nullptr;
    if (SIPMsg_CopyRouteSet(&copy, last.c_str()) != 0 || VUList_Append(routes, copy) != 0) {
        SIPMsg_FreeItem(copy);
        SIPLog("[SIPMsg_ComposeRequestURIandRoute] VUList_Append failed for request URI");
        return -1;
    }
    return 0;
}

int SIPMsg_SendComposed(SIPSocketTable* table, SIPMsg* msg) {
    if (table == nullptr || msg == nullptr) {
        return -1;
    }
    if (msg->kind == SIPMSG_KIND_REQUEST) {
        const char* hop = msg->nextHop[0] != '\0' ? msg->nextHop : msg->requestURI;
        if (SIPMsg_ParseSipURI(hop, &msg->peerAddress, &msg->peerPort) != 0) {
            return -1;
        }
    } else {
        // A response goes back where its request came from, whatever host its Via names: that
        // host is the sender's word, and answering it would let anybody aim this side's answers
        // at a third party. A camera behind NAT is reached so too, through the mapping its
        // request opened. Over TCP the response goes down the request's own connection.
        if (msg->via.transport == SIP_TRANSPORT_UDP && (msg->via.received == 0 || msg->via.rportValue == 0)) {
            SIPLog("[SIPUA] Response not sent: the source of its request is unknown");
            return -1;
        }
        msg->peerAddress = msg->via.received;
        msg->peerPort = msg->via.rportValue;
    }
    char text[SIPSOCK_MAX_SEND + 1];
    const int header = SIPMsg_Compose(msg, text, SIPSOCK_MAX_SEND);
    const int body = msg->body != nullptr ? msg->contentLength : 0;
    if (header < 0 || header + body >= SIPSOCK_MAX_SEND) {
        SIPLog("[SIPUA]Warning: packet size %d larger than MTU.", header < 0 ? -1 : header + body);
        return -1;
    }
    if (body > 0) {
        std::memcpy(text + header, msg->body, static_cast<std::size_t>(body));
    }
    return SIPUA_SockMan_SendMessage(table, msg, text, header + body);
}

int SIPMsg_CopyNameAddr(SIPNameAddr* to, const SIPNameAddr* from) {
    return to != nullptr && from != nullptr && copyWithParams(*to, *from) ? 0 : -1;
}

int SIPDialog_SendMsg(SIPSocketTable* table, SIPMsg* msg) { return SIPMsg_SendComposed(table, msg); }

int SIPTU_ComposeResponse(SIPMsg* msg, const SIPMsg* request, int statusCode) {
    if (msg == nullptr || request == nullptr || statusCode < 100 || statusCode > 699) {
        return -1;
    }
    msg->kind = SIPMSG_KIND_RESPONSE;
    copyText(msg->version, sizeof msg->version, "SIP/2.0");
    msg->statusCode = statusCode;
    copyText(msg->reason, sizeof msg->reason, reasonPhrase(statusCode));
    if (statusCode == 401) {
        // The nonce and the stale flag are the check of the request's credentials to give.
        msg->credentials.kind = SIP_CREDENTIALS_WWW_AUTHENTICATE;
        copyText(msg->credentials.realm, sizeof msg->credentials.realm, "streaming_server");
    } else if (statusCode == 415) {
        const char accept[] = "Accept: application/sdp";
        if (SIPMsg_AddUnknownHeader(msg->otherHeaders, accept, static_cast<int>(sizeof accept - 1)) != 0) {
            return -1;
        }
    }
    if (statusCode == 405 || (statusCode == 200 && std::strcmp(request->cseq.method, "OPTIONS") == 0)) {
        // What the agent takes, as a 405 must say and an OPTIONS answer should.
        const std::string allow = std::string("Allow: ") + kAllow;
        if (SIPMsg_AddUnknownHeader(msg->otherHeaders, allow.c_str(), static_cast<int>(allow.size())) != 0) {
            return -1;
        }
    }
    copyText(msg->contact.uri, sizeof msg->contact.uri, request->requestURI);
    // The response keeps its own copies of every list it takes from the request; the routes
    // go back as Record-Route values.
    if (!answerVia(msg->via, request->via) ||
        SIPMsg_CopyVUList(msg->vias, request->vias, 0, SIPMsg_CopyRouteSet, SIPMsg_FreeItem) != 0 ||
        SIPMsg_CopyVUList(msg->routes, request->routes, 0, SIPMsg_CopyRouteSet, SIPMsg_FreeItem) != 0 ||
        !copyWithParams(msg->from, request->from) || !copyWithParams(msg->to, request->to)) {
        return -1;
    }
    msg->callID = request->callID;
    msg->cseq = request->cseq;
    // A final answer names this side with a tag of its own; a provisional one leaves To as it came.
    if (statusCode >= 200 && msg->to.tag[0] == '\0') {
        SIPMsg_GenerateTag(msg->to.tag);
    }
    copyText(msg->userAgent, sizeof msg->userAgent, "KWENSIPUA v0.1");
    return 0;
}

int SIPTU_ComposeStatelessResponse(SIPMsg* msg, const SIPMsg* request, int statusCode) {
    if (SIPTU_ComposeResponse(msg, request, statusCode) != 0) {
        return -1;
    }
    if (statusCode >= 200 && request->to.tag[0] == '\0') {
        // No transaction remembers the tag: a retransmission of the request must get the same
        // one (RFC 3261 section 8.2.6.2), so it is made from what identifies the request.
        char hash[kMD5HexSize];
        if (MD5_HashStrings(hash, request->callID.id, request->from.tag, request->via.branch, request->cseq.method,
                            static_cast<const char*>(nullptr)) != 0) {
            return -1;
        }
        std::snprintf(msg->to.tag, sizeof msg->to.tag, "%.16s", hash);
    }
    return 0;
}

int SIPDialog_ComposeRequest(SIPMsg* msg, int methodIndex, SIPUAIdentity* identity, SIPDialog* dialog) {
    static constexpr const char* kMethods[] = {"REGISTER", "INVITE", "ACK", "CANCEL", "BYE", "OPTIONS", "INFO"};
    if (msg == nullptr || identity == nullptr || dialog == nullptr ||
        (methodIndex != SIPDIALOG_METHOD_ACK && methodIndex != SIPDIALOG_METHOD_BYE &&
         methodIndex != SIPDIALOG_METHOD_INFO)) {
        return -1;
    }
    const char* method = kMethods[methodIndex];
    msg->kind = SIPMSG_KIND_REQUEST;
    copyText(msg->version, sizeof msg->version, "SIP/2.0");
    copyText(msg->method, sizeof msg->method, method);
    if (SIPMsg_ComposeRequestURIandRoute(msg->requestURI, msg->routes, dialog->remoteTarget, dialog->routeSet) != 0 ||
        !copyWithParams(msg->to, dialog->remote) || !copyWithParams(msg->from, dialog->local)) {
        return -1;
    }
    // A loose-routing first route is the next hop (RFC 3261 sections 8.1.2 and 12.2.1.1): the
    // proxy that record-routed the call must see its ACK, BYE and INFO, or a camera reachable
    // only through it never gets them. A strict one already is the Request-URI. Decided here,
    // from the route set, because the Route values of a strictly routed request can start with
    // a loose router that is not the next hop.
    msg->nextHop[0] = '\0';
    if (const char* first = static_cast<const char*>(VUList_First(dialog->routeSet));
        first != nullptr && SIPMsg_IsLooseRoute(first) &&
        !copyText(msg->nextHop, sizeof msg->nextHop, SIPMsg_RouteURI(first).c_str())) {
        SIPLog("[SIPDialog_ComposeRequest] Route too long for the next hop");
        return -1;
    }
    fillTopVia(msg, identity, method);
    msg->callID = dialog->callID;
    // An ACK carries the number of the INVITE it acknowledges; any other request the next one.
    msg->cseq.number = methodIndex == SIPDIALOG_METHOD_ACK ? dialog->localCSeq : ++dialog->localCSeq;
    copyText(msg->cseq.method, sizeof msg->cseq.method, method);
    msg->maxForwards = 70;
    // A call whose INVITE was authenticated answers each later request with the same nonce.
    if (dialog->hasCredentials != 0) {
        return SIPDialog_ComputeDigest(identity, &dialog->credentials, msg) == 0 ? 0 : -1;
    }
    return 0;
}
