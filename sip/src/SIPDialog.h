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
// To the remote party, From the local one, a new branch, no Contact and no body. 0, or -1 for a
// null argument, another method index, or a route that cannot be added.
int SIPDialog_ComposeRequest(SIPMsg* msg, int methodIndex, SIPUAIdentity* identity, SIPDialog* dialog);

// Composes the message with its body and sends it to its peer (as SIPMsg_SendComposed). 0 or -1.
int SIPDialog_SendMsg(SIPSocketTable* table, SIPMsg* msg);
