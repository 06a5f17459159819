// The requests the user agent starts (INVITE, OPTIONS), the CANCEL and the ACK of a refused
// INVITE, the identifiers they carry (tags, Call-IDs, branches, RFC 3261 sections 8.1.1 and
// 19.3), and the destination of a request (RFC 3261 section 19.1).
#pragma once

#include "SIPMsg.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int SIPMSG_INVALID_TEXT = static_cast<int>(0x80010003u);

// The user agent's identity as the composers read it. The CSeq counters are the agent's own, so
// two agents on two threads never share one.
struct SIPUAIdentity {
    int transport;               // SIP_TRANSPORT_TCP or SIP_TRANSPORT_UDP
    std::uint32_t localAddress;  // IPv4, network byte order
    std::uint16_t localPort;
    std::uint32_t publicAddress;  // 0 until learnt
    std::uint16_t publicPort;
    char uriName[65];
    char uriDomain[65];
    char authUser[65];
    char authPassword[65];
    std::int32_t inviteCSeq;   // the last INVITE's number; the first INVITE takes 1
    std::int32_t optionsCSeq;  // the same for OPTIONS
};

// Fills an INVITE to target ("user@host[:port]", no scheme) carrying the SDP text as its body.
// 0; -1 for missing arguments, an empty target, an SDP text longer than a body buffer, or no
// free body buffer; SIPMSG_INVALID_TEXT when the target, the URI name or domain could break a
// header (CR, LF, a blank, a double quote, "<" or ">").
int SIPMsg_ComposeInvite(SIPMsg* msg, SIPUAIdentity* identity, const char* target, const char* sdp);
// The same for an OPTIONS: no body, no Allow, Content-Type all the same.
int SIPMsg_ComposeOptions(SIPMsg* msg, SIPUAIdentity* identity, const char* target);
// The CANCEL of an INVITE: its Request-URI, Call-ID, To, From and top Via, its CSeq number.
int SIPTU_ComposeCancel(const SIPMsg* invite, SIPMsg* msg);
// The ACK of a 3xx to 6xx answer to an INVITE: the answer's To and routes, the INVITE's rest.
int SIPMsg_ComposeAck(SIPMsg* msg, const SIPMsg* invite, const SIPMsg* response);

// A response to the request: the reason phrase of the code; the request's top Via, with rport
// set to the source port when the request asked for it, and received set to the source address
// when it asked for rport or its sent-by host is another (a received the request carried is
// dropped); further Vias, routes (sent back as Record-Route), From, To, Call-ID and CSeq; a new
// To tag for a final answer whose request had none; Contact = the request's Request-URI;
// User-Agent. A 401 asks for Digest in realm "streaming_server" (the caller gives the nonce);
// a 415 carries "Accept: application/sdp"; a 405, and a 200 to an OPTIONS, the Allow header of
// what the agent takes. 0, or -1 for null arguments, a code outside 100-699,
// or a list that cannot be copied.
int SIPTU_ComposeResponse(SIPMsg* msg, const SIPMsg* request, int statusCode);
// The same for an answer that no transaction keeps: its To tag (when the request had none) is
// made from the request's Call-ID, From tag, branch and method, so that a retransmission of the
// request gets the very same answer.
int SIPTU_ComposeStatelessResponse(SIPMsg* msg, const SIPMsg* request, int statusCode);

// Copies a name-address with its own copy of the parameter list (the target's list must be
// empty or freed by the caller); 0 or -1.
int SIPMsg_CopyNameAddr(SIPNameAddr* to, const SIPNameAddr* from);

// The Request-URI and the Route values of a request inside a dialog, from the dialog's remote
// target and route set (strings such as "<sip:proxy;lr>"): with no routes or a loose first
// route the target is the Request-URI and every route a Route value; with a strict first route
// that route (without its brackets and parameters) is the Request-URI, the other routes follow,
// and the target comes last as "<target>". 0, or -1 (logged) when a list item cannot be added.
int SIPMsg_ComposeRequestURIandRoute(char (&requestURI)[128], VUList* routes, const char* remoteTarget,
                                     VUList* routeSet);

// The URI of a route value: what stands between "<" and ">", or the whole value without them.
std::string SIPMsg_RouteURI(const char* route);
// True when the route's URI carries the "lr" parameter (a loose router, RFC 3261 section 19.1.1).
bool SIPMsg_IsLooseRoute(const char* route);

// Composes the message with its body and sends it through the socket table to the message's
// peer: a request to its next hop when one is set (the loose router a call's requests pass,
// SIPDialog_ComposeRequest), else to the host and port of its Request-URI; a response always to
// the address and port its request came from (the Via's received address and rport value,
// stamped on receipt), never to the host its Via names. A UDP response whose request has no
// known source is not sent.
// A message whose text and body reach SIPSOCK_MAX_SEND bytes is not sent (logged): its body is
// never cut. 0 or -1.
struct SIPSocketTable;
int SIPMsg_SendComposed(SIPSocketTable* table, SIPMsg* msg);

// The process clock in milliseconds (clock ticks, converted in two halves so nothing overflows).
std::uint32_t SIPMsg_Milliseconds();
// What makes two identifiers made in one clock tick differ: a process-wide count and random bits.
std::string SIPMsg_Uniqueness();

// A new branch: "z9hG4bK-" and 32 hex digits, unique in the process; -1 for no room.
int SIPMsg_GenerateBranch(char* buffer, std::size_t size, const char* method, const char* requestURI);
// A new tag of 8 hex digits and a new Call-ID identifier of 32, unique in the process.
void SIPMsg_GenerateTag(char (&tag)[64]);
void SIPMsg_GenerateCallID(char (&id)[64], const char* method, const char* requestURI);

// The host and port of a "sip:" URI: address in network byte order, port 5060 when absent or 0.
// A host name is resolved through the configured name server. 0 or -1.
int SIPMsg_ParseSipURI(const char* uri, std::uint32_t* address, std::uint16_t* port);
