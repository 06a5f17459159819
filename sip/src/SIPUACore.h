// Inside the SIP user agent: its context and tables, the four transaction machines with their
// transaction user (RFC 3261 section 17), and the keep-alive table of calls. Only the agent's
// own sources and the tests include this header; callers use SIPUA.h.
#pragma once

#include "OSIsolate.h"
#include "SIPDialog.h"
#include "SIPMsg.h"
#include "SIPMsgPool.h"
#include "SIPMsgRequests.h"
#include "SIPSockMan.h"
#include "SIPUA.h"

#include <cstdint>

// Transaction kinds.
constexpr int SIPTRANS_ICT = 1;
constexpr int SIPTRANS_IST = 2;
constexpr int SIPTRANS_NICT = 3;
constexpr int SIPTRANS_NIST = 4;

// Event codes.
enum SIPEventCode {
    SIPEV_TIMER_A = 1,
    SIPEV_TIMER_B = 2,
    SIPEV_TIMER_D = 3,
    SIPEV_TIMER_E = 4,
    SIPEV_TIMER_F = 5,
    SIPEV_TIMER_K = 6,
    SIPEV_TIMER_G = 7,
    SIPEV_TIMER_H = 8,
    SIPEV_TIMER_I = 9,
    SIPEV_TIMER_J = 10,
    SIPEV_RECV_INVITE = 11,
    SIPEV_RECV_ACK = 12,
    SIPEV_RECV_REQUEST = 13,
    SIPEV_RECV_1XX = 14,
    SIPEV_RECV_2XX = 15,
    SIPEV_RECV_3456XX = 16,
    SIPEV_SEND_INVITE = 17,
    SIPEV_SEND_REQUEST = 19,
    SIPEV_SEND_1XX = 20,
    SIPEV_SEND_2XX = 21,
    SIPEV_SEND_3456XX = 22,
    SIPEV_TERMINATE = 23,
};

// States, one numbering for the four machines.
enum SIPTransState {
    ICT_IDLE = 0,
    ICT_CALLING = 1,
    ICT_PROCEEDING = 2,
    ICT_COMPLETED = 3,
    ICT_TERMINATED = 4,
    IST_IDLE = 5,
    IST_PROCEEDING = 6,
    IST_COMPLETED = 7,
    IST_CONFIRMED = 8,
    IST_TERMINATED = 9,
    NICT_IDLE = 10,
    NICT_TRYING = 11,
    NICT_PROCEEDING = 12,
    NICT_COMPLETED = 13,
    NICT_TERMINATED = 14,
    NIST_IDLE = 15,
    NIST_TRYING = 16,
    NIST_PROCEEDING = 17,
    NIST_COMPLETED = 18,
    NIST_TERMINATED = 19,
};

// RFC 3261 timer values of this agent (milliseconds).
constexpr std::int64_t SIPTIMER_T1 = 480;
constexpr std::int64_t SIPTIMER_T2 = 3900;
constexpr std::int64_t SIPTIMER_T4 = 4900;
constexpr std::int64_t SIPTIMER_64T1 = 64 * SIPTIMER_T1;
constexpr std::int64_t SIPTIMER_STOPPED = -1;

// How many times one request is sent again with credentials before they count as refused.
constexpr int SIPUA_MAX_AUTH_RESENDS = 2;

struct SIPTimer {
    std::int64_t interval;  // -1: off
    std::int64_t deadline;  // monotonic milliseconds; SIPTIMER_STOPPED
};

inline void stopTimer(SIPTimer& timer) { timer.deadline = SIPTIMER_STOPPED; }

struct SIPEvent {
    std::uint32_t transactionID;  // 0: still to find or create its transaction
    int code;
    SIPMsg* msg;
    int authResends;  // credential resends the request has had so far
};

struct SIPUAContext;

struct SIPTransaction {
    std::uint32_t id;  // 0: free
    SIPEvent events[3];
    SIPMsg* request;
    SIPMsg* lastResponse;
    SIPMsg* ack;
    int state;
    int kind;
    SIPTimer timers[3];  // ICT A B D; IST G H I; NICT E F K; NIST J
    SIPUAContext* agent;
    std::uint32_t dialogID;  // ICT: its early dialog; 0 none
    SIPUAMediaInfo media;    // IST: what the SDP callback returned
    int authResends;
    int stranger;  // server: its request came from outside the agent's calls and their peers
};

struct SIPTransTable {
    SIPTransaction* entries;
    int size;
};

// The share of a server table that requests of strangers may hold at once: the rest stays for
// the agent's calls, whatever anybody else sends.
inline int SIPUA_StrangerShare(const SIPTransTable& table) { return table.size / 2; }
// How many new server transactions strangers may open between two command dequeues: their
// answers (an INVITE's two) then leave the command queue room for those of the calls.
constexpr int SIPUA_STRANGERS_PER_PASS = 2;

// What was dropped of strangers' traffic since the last summary line: how much, since when, and
// from where (the first few sources, and whether there were more).
constexpr int SIPUA_DROP_SOURCES = 4;
constexpr std::int64_t SIPUA_DROP_REPORT_MS = 5000;
// An INVITE of this agent whose transaction has ended: a 2xx that still comes for it (its branch
// and Call-ID) is known for 64*T1 after, so that the call it opened can be acknowledged and
// ended.
constexpr int SIPUA_ENDED_INVITES = 4;
struct SIPEndedInvite {
    char branch[64];
    char callID[64];
    std::int64_t until;
};

struct SIPDropCount {
    int dropped;
    std::int64_t since;
    int sources;
    bool moreSources;
    std::uint32_t addresses[SIPUA_DROP_SOURCES];
    std::uint16_t ports[SIPUA_DROP_SOURCES];
};

// Requests outside every call that the agent answers at once, without a transaction (OPTIONS,
// NOTIFY, SUBSCRIBE, MESSAGE, REFER...): answers go out at this rate at most, with this burst,
// so that a flood of them costs no more than that; what comes over it is dropped and counted.
constexpr int SIPUA_STATELESS_BURST = 16;
constexpr int SIPUA_STATELESS_PER_SECOND = 16;

constexpr int SIPUA_QUEUE_SIZE = 10;

struct SIPCommandQueue {
    SIPEvent entries[SIPUA_QUEUE_SIZE];
    int head;
    int tail;
    int count;
    OSMutex lock;
    OSSema sema;
};

constexpr int SIPKEEPALIVE_SLOTS = 10;
constexpr std::int64_t SIPKEEPALIVE_INTERVAL = 35000;
constexpr std::int64_t SIPKEEPALIVE_NONE = -1;

enum SIPKeepAliveKind {
    SIPKA_FREE = 0,
    SIPKA_DIALOG_END = 1,
    SIPKA_DIALOG_START = 2,
    SIPKA_TIMER = 3,
    SIPKA_LOSS_CHECK = 4,
};

struct SIPKeepAliveSlot;
// Operations of a slot. An on-expiry result of SIPKA_RETRY keeps the slot due, so the next check
// runs it again.
constexpr int SIPKA_RETRY = 1;
using SIPKA_Attach = int (*)(SIPKeepAliveSlot* slot, std::uint32_t dialogID);
using SIPKA_OnSignal = int (*)(SIPKeepAliveSlot* slot, std::uint32_t dialogID, int ok);
using SIPKA_Match = int (*)(const SIPKeepAliveSlot* slot, std::uint32_t dialogID);
using SIPKA_OnExpiry = int (*)(SIPUAContext* agent, SIPKeepAliveSlot* slot);
using SIPKA_Release = void (*)(SIPKeepAliveSlot* slot);

struct SIPKeepAliveSlot {
    int kind;
    std::int64_t deadline;  // SIPKEEPALIVE_NONE
    std::uint32_t dialogID;
    int losses;  // loss check: answers other than 200 since the last 200
    SIPKA_Attach attach;
    SIPKA_OnSignal onSignal;
    SIPKA_Match match;
    SIPKA_OnExpiry onExpiry;
    SIPKA_Release release;
};

struct SIPKeepAliveTable {
    SIPKeepAliveSlot slots[SIPKEEPALIVE_SLOTS];
};

struct SIPUAContext {
    int ready;
    int serverSessions;
    int clientSessions;
    int serverTransport;
    SIPSocketTable* sockets;
    unsigned char* bodyPool;
    int bodyCount;
    SIPMsgPool* pool;
    SIPCommandQueue* queue;
    SIPTransTable ist, nist, ict, nict;
    SIPDialogTable* dialogs;
    SIPKeepAliveTable* keepAlive;
    // The settings block: the composers' identity (client transport, addresses, URI, Digest
    // credentials, CSeq counters). Guarded by lock, which is held only while it is read or written.
    SIPUAIdentity identity;
    OSMutex lock;
    int transactionsInUse;
    SIPUA_Callback callback;
    void* user;
    SIPAuthCheck authCheck;
    int statisticsCalls;
    int strangersThisPass;  // server transactions strangers opened since the last command dequeue
    int statelessTokens;    // answers without a transaction that may go out now
    std::int64_t statelessRefilled;
    SIPDropCount drops;
    SIPEndedInvite endedInvites[SIPUA_ENDED_INVITES];
    int nextEndedInvite;
};

// The agent's clock: monotonic milliseconds, replaced in tests.
std::int64_t SIPUA_Now();

// Raises a callback; 0 without one.
int SIPUA_Raise(SIPUAContext* agent, int type, void* first, void* second);
// Takes a record from the agent's pool; null when none is free.
SIPMsg* SIPUA_TakeMessage(SIPUAContext* agent);
// Returns a message to the pool; nothing for null.
void SIPTU_FreeMessage(SIPUAContext* agent, SIPMsg* msg);

// The command queue.
int SIPUA_QueuePut(SIPUAContext* agent, const SIPEvent& command);
int SIPUA_QueueGet(SIPUAContext* agent, SIPEvent* command, std::uint32_t timeoutMs);

// Transaction table operations.
void SIPUA_ResetTransaction(SIPTransaction* entry, int kind, SIPUAContext* agent);
int SIPUA_AddTransactionEvent(SIPTransaction* entry, const SIPEvent& event);
int SIPUA_TerminateTransaction(SIPTransaction* entry);
int SIPUA_SetTransactionState(SIPTransaction* entry, int state);

// The transaction user.
int SIPTU_MessageToEvent(SIPEvent* event, SIPMsg* msg);
int SIPTU_GetTransaction(SIPUAContext* agent, SIPEvent* event, SIPTransaction** place);
// True when an incoming request belongs to one of the agent's calls by what only the call's
// peers know: its dialog (Call-ID and both tags), or for a CANCEL the branch of an INVITE being
// answered. Its source address and port say nothing: anybody may send from them.
bool SIPTU_InKnownDialog(SIPUAContext* agent, const SIPMsg* request);
// Whether a received message's event is taken in: a response to a request of this agent (or a
// 2xx that comes again for one of its calls or for an INVITE of its own that ended), a request
// of a transaction under way or of a call,
// and a stranger's request while strangers hold less than their share and have not opened their
// number of transactions in this pass. Anything else is dropped at once, for no more work than
// this look-up: no transaction, no record kept.
bool SIPTU_Admit(SIPUAContext* agent, const SIPEvent* event);
// The final status the agent gives a request outside every call without keeping a transaction
// for it: 200 to an OPTIONS, 481 to a NOTIFY (the agent subscribes to nothing) or to a request
// naming a call it does not know, 489 to a SUBSCRIBE (it serves no event package), 405 to a
// method it does not take. 0 for INVITE, ACK, CANCEL, BYE and INFO, which go to transactions.
int SIPTU_StatelessStatus(const SIPMsg* request);
// The status a request of one of the agent's calls gets for a method the agent has no more to
// do with than to answer it (NOTIFY 481, SUBSCRIBE 489, anything it does not take 405).
int SIPTU_InCallStatus(const SIPMsg* request);
// Answers a received request statelessly when SIPTU_StatelessStatus gives a status and it is of
// no call and no transaction: 0 answered (the record goes back to the pool), SIPSOCK_DROPPED
// over the rate (the caller drops it), -1 not such a request (nothing done).
int SIPTU_AnswerStatelessly(SIPUAContext* agent, const SIPEvent* event);
// Counts a datagram dropped whole; a summary line (how many, from where) is written once
// SIPUA_DROP_REPORT_MS has passed since the first of them, at a drop or a timer check.
void SIPUA_NoteDropped(SIPUAContext* agent, std::uint32_t address, std::uint16_t port);
// Writes the summary line of what was dropped when it is due, or now when force is set.
void SIPUA_ReportDropped(SIPUAContext* agent, bool force);
// Finds or creates the event's transaction and places the event in its slots. 0, or -1 when it
// could not: the caller still owns the message then.
int SIPTU_AddEvent(SIPUAContext* agent, SIPEvent* event);
SIPTransaction* SIPTU_FindByID(SIPUAContext* agent, std::uint32_t id);
int SIPTU_FindICTByRequestURI(SIPUAContext* agent, const char* requestURI, SIPTransaction** place);
// The timer check of the transaction's kind: the event code due now, or 0.
int SIPTU_TimerCheck(SIPTransaction* transaction, std::int64_t now);
// Runs one event through the transaction's machine; 0, or -1 for a client machine's error.
int SIPTU_Execute(SIPTransaction* transaction, SIPEvent* event);
// What the transaction user does for the machines: a response to a request of this side; a 2xx
// that no INVITE transaction waits for; an INVITE, ACK or other request that created a server
// transaction; the INVITE transaction a CANCEL is for (-1 when none is left).
int SIPTU_ProcessResponse(SIPTransaction* transaction, SIPMsg* response);
void SIPTU_CallbackOnRecvResent2xx(SIPTransaction* transaction, SIPMsg* ok);
void SIPTU_ProcessInvite(SIPTransaction* transaction);
int SIPTU_ProcessAck(SIPTransaction* transaction);
void SIPTU_ProcessRequest(SIPTransaction* transaction);
int SIPUA_PrepareToCancel(SIPUAContext* agent, SIPTransaction* cancel);
// A Request-URI without its "sip:", as the failure callbacks name a request.
const char* SIPTU_Target(const char* uri);
// BYE and INFO inside a dialog, with the dialog's credentials when it keeps some.
int SIPTU_ComposeBye(SIPUAContext* agent, SIPDialog* dialog, SIPMsg* msg);
int SIPTU_ComposeInfo(SIPUAContext* agent, SIPDialog* dialog, SIPMsg* msg);

// The keep-alive table.
int SIPUA_KeepAlive_Create(SIPUAContext* agent);
void SIPUA_KeepAlive_Destroy(SIPUAContext* agent);
int SIPUA_KeepAlive_AddSlot(SIPUAContext* agent, int kind, std::int64_t ms, std::uint32_t dialogID, SIPKA_Attach attach,
                            SIPKA_OnSignal onSignal, SIPKA_Match match, SIPKA_OnExpiry onExpiry, SIPKA_Release release);
// Signals the first slot of the kind that concerns the dialog; its deadline becomes now + ms.
// The on-signal result, or -1 when no slot matches.
int SIPUA_KeepAlive_Signal(SIPUAContext* agent, int kind, std::uint32_t dialogID, std::int64_t ms, int ok);
void SIPUA_KeepAlive_Check(SIPUAContext* agent);
