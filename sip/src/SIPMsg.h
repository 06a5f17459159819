// SIPMsg: the SIP stack's fixed message record, its pool of body buffers, the parser that turns a
// received message's text into a record, and the matching operations of the transaction and
// dialog layers (RFC 3261 sections 7, 8.1.3.5, 17.2.3, 20, 22.4 and 25, read in the forms this
// stack's cameras send).
//
// Every text field is a NUL-terminated array of fixed size inside the record; nothing is
// allocated per message except list items. The module does no locking: the user agent calls it
// from its one processing context.
#pragma once

#include "VUList.h"

#include <cstddef>
#include <cstdint>

// Body buffer pool: `count` slots, each one in-use byte followed by SIPMSG_BODY_SIZE bytes.
constexpr int SIPMSG_BODY_SIZE = 1000;
constexpr int SIPMSG_BODY_SLOT_SIZE = 1 + SIPMSG_BODY_SIZE;
// The longest body the parser takes (the buffer keeps a NUL after it).
constexpr int SIPMSG_MAX_BODY_LENGTH = 998;

// Results of the parser and the record operations.
constexpr int SIPMSG_OK = 0;
constexpr int SIPMSG_FAILED = -1;              // malformed text, no free body buffer, null arguments
constexpr int SIPMSG_BODY_INCOMPLETE = -4;     // body length out of range, or body not all there
constexpr int SIPMSG_HEADERS_INCOMPLETE = -8;  // no empty line yet: more text may complete it
constexpr int SIPMSG_OUT_OF_MEMORY = -32;

constexpr int SIPMSG_KIND_REQUEST = 1;
constexpr int SIPMSG_KIND_RESPONSE = 2;

constexpr int SIP_TRANSPORT_TCP = 1;
constexpr int SIP_TRANSPORT_UDP = 2;

// Digest values (nonce, realm, opaque, username, uri, response) are kept whole up to this many
// characters; a longer one is refused, never cut, so a cut nonce never yields a wrong answer.
constexpr int SIPMSG_DIGEST_VALUE_MAX = 255;

// One name and value pair: a header the parser does not know, or a parameter of a Via or a
// name-address header.
struct SIPParam {
    char name[16];
    char value[128];
};

struct SIPVia {
    char version[8];  // "SIP/2.0" once parsed or set; empty: the message has no Via
    int transport;    // SIP_TRANSPORT_TCP or SIP_TRANSPORT_UDP
    char host[64];
    std::uint16_t port;  // 5060 when the header gives none
    char branch[64];
    std::uint32_t received;      // network byte order
    std::uint16_t rportValue;    // received: the source port; sent: the value written with rport
    std::uint16_t rportRequest;  // non-zero when the header carried rport
    int socket;                  // socket the message arrived on; -1 when none
    VUList* params;              // SIPParam items, created on first use
};

// To, From, Contact. Present when the URI is not empty.
struct SIPNameAddr {
    char displayName[64];
    char uri[128];
    char tag[64];
    VUList* params;  // SIPParam items, created on first use
};

struct SIPCSeq {
    char method[16];
    std::int32_t number;
};

struct SIPCallID {
    char id[64];
    char host[64];
};

enum SIPCredentialsKind {
    SIP_CREDENTIALS_NONE = 0,
    SIP_CREDENTIALS_PROXY_AUTHENTICATE = 1,
    SIP_CREDENTIALS_PROXY_AUTHORIZATION = 2,
    SIP_CREDENTIALS_WWW_AUTHENTICATE = 3,
    SIP_CREDENTIALS_AUTHORIZATION = 4,
};

struct SIPCredentials {
    int kind;
    char nonce[SIPMSG_DIGEST_VALUE_MAX + 1];
    char response[SIPMSG_DIGEST_VALUE_MAX + 1];
    char realm[SIPMSG_DIGEST_VALUE_MAX + 1];
    char username[SIPMSG_DIGEST_VALUE_MAX + 1];
    char uri[SIPMSG_DIGEST_VALUE_MAX + 1];
    char opaque[SIPMSG_DIGEST_VALUE_MAX + 1];
    int stale;
};

struct SIPMsg {
    int kind;  // 0 unset, SIPMSG_KIND_REQUEST, SIPMSG_KIND_RESPONSE
    char version[9];
    char method[16];
    char reason[65];
    char requestURI[128];
    std::int32_t statusCode;
    SIPVia via;
    VUList* vias;  // raw values (heap strings) of the second and later Via headers
    SIPNameAddr to;
    SIPNameAddr from;
    SIPNameAddr contact;
    SIPCSeq cseq;
    SIPCallID callID;
    SIPCredentials credentials;
    char userAgent[64];
    std::int32_t contentLength;
    char contentType[32];
    char contentTypeParams[32];
    std::int32_t maxForwards;  // 0: absent
    std::int32_t expires;      // 0: absent
    VUList* routes;            // raw values (heap strings) of Route and Record-Route, in order
    VUList* otherHeaders;      // SIPParam items
    char* body;                // a slot of the body pool, or null
    unsigned char* bodyPool;
    int bodyPoolCount;
    // Where a received message came from, or where a message to send goes (IPv4, network byte
    // order; port in host order). The transport and the socket are the top Via's.
    std::uint32_t peerAddress;
    std::uint16_t peerPort;
    // A request inside a call whose first route is a loose router: that route's URI, where the
    // request goes instead of its Request-URI (RFC 3261 section 8.1.2). Empty otherwise.
    char nextHop[128];
};

int SIPMsg_Create(SIPMsg** place, unsigned char* bodyPool, int bodyPoolCount);
int SIPMsg_Reset(SIPMsg* msg);
int SIPMsg_Destroy(SIPMsg** place);

// Parses one whole message of `length` bytes (a NUL inside ends the text) into a record fresh
// from SIPMsg_Create or SIPMsg_Reset. Unfolds continuation lines in place. On 0 `offset` is the
// position after the body; on any other result the record is reset, so nothing of a refused
// message (no field, no list item, no body buffer) is left behind. Reads no byte past `length`.
int SIPMsg_Parse(SIPMsg* msg, char* text, int length, int* offset);
// Parses header lines from *offset up to the empty line (CR LF) and moves *offset past it;
// 0, -1 for a line without a colon, -8 when the block is unfinished.
int SIPMsg_ParseHeaders(SIPMsg* msg, const char* text, int length, int* offset);

int SIPMsg_GetMsgBodyBuf(unsigned char* pool, int count, char** buffer);
int SIPMsg_ReleaseMsgBodyBuf(unsigned char* pool, int count, char* buffer);
int SIPMsg_CountUsedBodyBufs(const unsigned char* pool, int count);

int SIPMsg_AddUnknownHeader(VUList* list, const char* text, int length);

using SIPMsgItemCopier = int (*)(void** place, const void* item);
using SIPMsgItemFreer = void (*)(void* item);
int SIPMsg_CopyVUList(VUList* target, VUList* source, int direction, SIPMsgItemCopier copy, SIPMsgItemFreer free);
int SIPMsg_CopyRouteSet(void** place, const void* string);
int SIPMsg_CopyUnknownParam(void** place, const void* param);
// Frees a heap string or a SIPParam item of the lists above.
void SIPMsg_FreeItem(void* item);
// Frees a Via's or name-address's parameter list and its items; the place becomes null.
void SIPMsg_FreeParamList(VUList** list);

int SIPMsg_FindParam(VUList* list, const char* name, SIPParam** found);
int SIPMsg_MatchCallID(const SIPCallID* a, const SIPCallID* b);
int SIPMsg_MatchVia(const SIPVia* a, const SIPVia* b);
int SIPMsg_MatchCSeq(const SIPCSeq* a, const SIPCSeq* b, int compareMethods);

// Room for one composed message: the payload of a 1500-byte IPv4/UDP packet, less its NUL.
constexpr int SIPMSG_COMPOSE_ROOM = 1472;

// Writes the message's header text (start line through the empty line; the body is not written)
// into buffer, NUL-terminated: the length, or -1 when it does not fit whole in size bytes or the
// top Via's transport is neither TCP nor UDP. Nothing is left out to make it fit.
int SIPMsg_Compose(const SIPMsg* msg, char* buffer, int size);

// Writes the top Via's value in the form the composer sends ("SIP/2.0/UDP host:port;branch=...")
// into out (NUL-terminated); returns the length, or -1 for a transport other than TCP and UDP or
// when it does not fit.
int SIPMsg_ComposeViaValue(const SIPVia* via, char* out, std::size_t capacity);

// ASCII case-insensitive comparison of two whole strings, and of their first n characters:
// 0 when equal, else -1 or 1 by the first differing character folded to lower case.
int SIPMsg_StrCaseCmp(const char* a, const char* b);
int SIPMsg_StrNCaseCmp(const char* a, const char* b, std::size_t n);
