// A call of the user agent and what every later request of it carries (RFC 3261 section 12):
// the Call-ID, both parties with their tags, the remote target, the route set and the sequence
// numbers; and the requests composed inside it (ACK, BYE, INFO).
#pragma once

#include "SIPMsg.h"
#include "SIPMsgRequests.h"

#include <cstdint>

// The requests a dialog sends, by their index in the table of request names.
constexpr int SIPDIALOG_METHOD_ACK = 2;
constexpr int SIPDIALOG_METHOD_BYE = 4;
constexpr int SIPDIALOG_METHOD_INFO = 6;

constexpr int SIPDIALOG_STATE_FREE = 0;
constexpr int SIPDIALOG_STATE_EARLY = 1;  // client: early; server: waiting for the ACK
constexpr int SIPDIALOG_STATE_CONFIRMED = 2;

struct SIPDialog {
    SIPCallID callID;
    SIPNameAddr local;   // this side, with the local tag
    SIPNameAddr remote;  // the other side, with the remote tag (none in an early dialog without one)
    char remoteTarget[128];
    std::int32_t localCSeq;   // the last request this side sent in the dialog
    std::int32_t remoteCSeq;  // the request that created a server dialog; 0 for a client dialog
    SIPMsg* kept2xx;          // server: the 2xx resent until the ACK comes
    int state;
    std::int64_t resendInterval;  // milliseconds
    std::int64_t resendDeadline;  // 0: stopped
    std::int64_t ackWaitInterval;
    std::int64_t ackWaitDeadline;
    std::uint32_t id;  // how the agent's user knows the call; never 0
    std::uint32_t mediaAddress;
    std::uint16_t mediaPorts[2];
    VUList* routeSet;  // route strings ("<sip:proxy;lr>"), in the order requests use them
    int hasCredentials;
    SIPCredentials credentials;  // those of the INVITE, reused by the BYE and INFO of the call
};

// Fills a request inside the dialog: ACK (the dialog's current CSeq number), BYE or INFO (the
// next number, kept in the dialog). Request-URI and Route from the remote target and route set,
// To the remote party, From the local one, a new branch, no Contact and no body; with a loose
// first route, that route's URI as the request's next hop. 0, or -1 for a null argument, another
// method index, or a route that cannot be added.
int SIPDialog_ComposeRequest(SIPMsg* msg, int methodIndex, SIPUAIdentity* identity, SIPDialog* dialog);

// Composes the message with its body and sends it to its peer (as SIPMsg_SendComposed). 0 or -1.
int SIPDialog_SendMsg(SIPSocketTable* table, SIPMsg* msg);

struct SIPMsgPool;

// 2xx resending of a server dialog: first interval, and the wait for the ACK (milliseconds).
constexpr std::int64_t SIPDIALOG_RESEND_INTERVAL = 480;
constexpr std::int64_t SIPDIALOG_ACK_WAIT = 30720;

// The agent's dialogs: one slot per call it allows; a kept 2xx goes back to pool when its dialog
// ends.
struct SIPDialogTable {
    SIPDialog* slots;
    int size;
    int active;
    SIPMsgPool* pool;
};

// Zeroes a slot and creates its route set list; 0, or -1 (logged).
int SIPDialog_Initial(SIPDialog* dialog);
// A table of size slots; 0, -1 for bad arguments or no memory.
int SIPDialog_CreateTable(SIPDialogTable** table, int size, SIPMsgPool* pool);
// Ends every dialog, frees every route set list and the table; *table becomes null.
void SIPDialog_FreeTable(SIPDialogTable** table);

// Matching a message to a dialog in use: equal Call-IDs, and the tags of the two parties. With
// side 1 the message is this side's (or answers it): its From is the local party; with side 0
// it comes from the peer (or answers the peer): its From is the remote party. A dialog without a
// remote tag compares the remote URI instead. The first match, or null.
SIPDialog* SIPDialog_Find(SIPDialogTable* table, const SIPMsg* msg, int side);
SIPDialog* SIPDialog_FindByID(SIPDialogTable* table, std::uint32_t id);

// A client dialog from the answer to this side's INVITE: state 1 (a provisional answer with a To
// tag) or 2 (a 2xx). The route set is the answer's Record-Route values reversed. 0 or -1 (logged).
int SIPDialog_ClientCreate(SIPDialogTable* table, int state, const SIPMsg* invite, const SIPMsg* response,
                           SIPDialog** place);
// An early client dialog confirmed by a 2xx: remote party, target and route set from the 2xx.
int SIPDialog_Confirm(SIPDialog* dialog, const SIPMsg* ok);
// A server dialog once the 2xx to an incoming INVITE is queued: it keeps the 2xx (returned to
// the pool when the dialog ends) and waits for the ACK, resending from now. 0 or -1 (logged).
int SIPDialog_ServerCreate(SIPDialogTable* table, const SIPMsg* invite, SIPMsg* ok, std::uint32_t mediaAddress,
                           std::uint16_t audioPort, std::uint16_t otherPort, std::int64_t now, SIPDialog** place);
// Ends a dialog in use: its kept 2xx back to the pool, its lists emptied, the slot free. 0 or -1.
int SIPDialog_FreeOccupied(SIPDialogTable* table, SIPDialog* dialog);
// 1 when the deadline is set and has passed at now (milliseconds of the agent's clock), else 0.
int SIPDialog_ResendDue(const SIPDialog* dialog, std::int64_t now);
int SIPDialog_AckWaitOver(const SIPDialog* dialog, std::int64_t now);

// Meets a Digest challenge (RFC 2617, MD5, no qop): fills the request's credentials for its
// CSeq method and Request-URI with the identity's user name and password. A WWW-Authenticate
// challenge gives Authorization, a Proxy-Authenticate one Proxy-Authorization; credentials kept
// in a dialog keep their kind. 0; -1 for null arguments or another kind; SIPMSG_INVALID_TEXT
// when the user name holds a line break or a double quote.
int SIPDialog_ComputeDigest(const SIPUAIdentity* identity, const SIPCredentials* challenge, SIPMsg* request);

// The check of incoming requests' Digest credentials (off in the talk client, built all the same).
constexpr int SIPUA_CALLBACKFLAG_PASSWORD_REQUEST = 12;
constexpr int SIPAUTH_NONCE_ENTRIES = 8;
constexpr std::int64_t SIPAUTH_NONCE_LIFETIME = 40;  // seconds

struct SIPNonceEntry {
    std::uint32_t address;  // the peer's source, network byte order
    std::uint16_t port;
    char nonce[64];
    std::int64_t expiry;  // seconds of the agent's clock; 0: free
};

// What the password callback receives: the request's user name, and room for the value that
// stands in for HA1 (MD5 of "user:streaming_server:password" in lower-case hexadecimal).
struct SIPUserCredentials {
    char username[65];
    char password[65];
};
using SIPAuth_PasswordRequest = int (*)(void* user, int flag, SIPUserCredentials* record);

struct SIPAuthCheck {
    int enabled;
    SIPNonceEntry entries[SIPAUTH_NONCE_ENTRIES];
    SIPAuth_PasswordRequest passwordRequest;
    void* user;
};

// Checks the credentials of an incoming request from its source (peerAddress, peerPort) at now
// (milliseconds of the agent's clock). 0 accepts it (always when the check is off); -1 refuses
// it, and the prepared 401 then carries a new nonce, with stale set when the response was right
// but for a nonce no longer known. A request without credentials is challenged. An INFO that
// passes keeps its nonce alive 40 s more; a BYE that passes ends it.
int SIPDialog_CheckAuth(SIPAuthCheck* check, SIPMsg* response, const SIPMsg* request, std::int64_t now);

// What the agent holds in use, against the size of each table, for the statistics line.
struct SIPStatistics {
    int dialogs, dialogTableSize;
    int transactions, ictSize, istSize, nictSize, nistSize;
    int messages, messagePoolSize;
    int bodies, bodyPoolSize;
};

// Logs the statistics line on the first call and then on every 50th; *calls counts the calls.
// Returns 1 when it logged.
int SIPDialog_PrintStatistics(int* calls, const SIPStatistics& counts);
