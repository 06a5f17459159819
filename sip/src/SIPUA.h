// The SIP user agent: one agent per call client, created from a versioned configuration, given a
// socket, and advanced by its caller's steps. Requests are queued (SIPUA_Invite, SIPUA_Options,
// SIPUA_Cancel, SIPUA_Bye); each pass of the caller runs SIPUA_CommandDeQueue, SIPUA_TimerCheck
// and SIPUA_ExecuteFSM, and SIPUA_RecvSIPMessage whenever the socket is readable. The agent starts
// no thread: its callback runs inside those calls.
//
// Every timer of the agent reads the monotonic clock of osisolate (QNTR::MonotonicClock), which
// tests replace with a hand-driven one.
//
// SIPUA_Invite, SIPUA_Options and SIPUA_SetAuth may be called from another thread while steps
// run (the command queue, the record pools and the settings have their own locks). SIPUA_Cancel,
// SIPUA_RemoveDialog and SIPUA_Bye change the transaction and dialog tables: call them on the
// thread that steps the agent, between steps or from inside its callback. Steps of one agent
// run on one thread at a time; two agents may step on two threads.
#pragma once

#include <cstdint>

struct SIPMsg;
struct SIPUAContext;
using SIPUA_Handle = SIPUAContext*;

// The configuration's version word; any other is refused before anything is allocated.
constexpr std::uint32_t SIPUA_CONFIG_VERSION = 0x05000001u;

// Results of the agent.
constexpr int SIPUA_OK = 0;
constexpr int SIPUA_FAILED = -1;
constexpr int SIPUA_OUT_OF_MEMORY = -32;
constexpr int SIPUA_VERSION_REFUSED = static_cast<int>(0x80010001u);
constexpr int SIPUA_CREATE_FAILED = static_cast<int>(0x80010002u);
constexpr int SIPUA_INVALID_ARGUMENT = static_cast<int>(0x80010003u);
constexpr int SIPUA_THREAD_FAILED = static_cast<int>(0x80010004u);

// Transports of the configuration.
constexpr std::uint32_t SIPUA_TRANSPORT_TCP = 1;
constexpr std::uint32_t SIPUA_TRANSPORT_UDP = 2;
constexpr std::uint32_t SIPUA_TRANSPORT_BOTH = 5;

struct SIPUAConfig {
    std::uint32_t version;                // SIPUA_CONFIG_VERSION
    unsigned char serverThread;           // must be 0: the agent runs only inside its caller's steps
    std::uint32_t serverThreadParams[2];  // unused
    std::int32_t serverSessions;          // Ns >= 0
    std::int32_t clientSessions;          // Nc >= 0
    std::uint32_t serverTransport;        // 1, 2 or 5; checked only when Ns > 0
    std::uint32_t clientTransport;        // 1 or 2; checked only when Nc > 0 (else UDP)
    std::int32_t checkCredentials;        // non-zero: incoming requests need Digest credentials
    std::uint16_t localPort;              // 0: chosen by SIPUA_SetSocket
    std::uint32_t localAddress;           // IPv4, network byte order; the UDP socket listens there
    std::uint32_t publicAddress;          // 0: learnt from OPTIONS answers
    std::uint16_t publicPort;
    std::uint32_t outboundAddress;  // with outboundPort: every message goes there
    std::uint16_t outboundPort;
    char uriName[65];
    char uriDomain[65];
    char authUser[65];
    char authPassword[65];
};

// Callback types. The callback receives (user data, type, first, second) and returns 0 for
// success; what first and second point to is given per type.
// 1: first SIPUASDPRequest* (write the answer, fill the media), second the INVITE (const SIPMsg*).
//    Non-zero refuses the call with 415. Only for an INVITE outside every call: one within a call
//    is a new offer of that call (14 below).
constexpr int SIPUA_CALLBACKFLAG_SDP_REQUEST = 1;
// 2: first const std::uint32_t* dialog ID, second const SIPUAMediaInfo*.
constexpr int SIPUA_CALLBACKFLAG_DIALOG_CONFIRMED = 2;
// 3: first const std::uint32_t* dialog ID, second const int* reason (1 peer's BYE, 2 own BYE).
constexpr int SIPUA_CALLBACKFLAG_DIALOG_TERMINATED = 3;
// 5: first const char* method, second const char* target (Request-URI without "sip:").
constexpr int SIPUA_CALLBACKFLAG_SEND_FAIL = 5;
// 6: first const char* target.
constexpr int SIPUA_CALLBACKFLAG_AUTH_FAIL = 6;
// 7: first const SIPUACallFail*.
constexpr int SIPUA_CALLBACKFLAG_CALL_FAIL = 7;
// 8: first const char* Request-URI with its scheme.
constexpr int SIPUA_CALLBACKFLAG_EARLY_DIALOG = 8;
// 9: first const std::uint32_t* dialog ID, second const SIPUAAnswer*.
constexpr int SIPUA_CALLBACKFLAG_INVITE_ANSWERED = 9;
// 10: first const std::uint32_t* dialog ID.
constexpr int SIPUA_CALLBACKFLAG_ANSWER_REPEATED = 10;
// 11: first the response (const SIPMsg*).
constexpr int SIPUA_CALLBACKFLAG_OPTIONS_ANSWERED = 11;
// 12 (SIPUA_CALLBACKFLAG_PASSWORD_REQUEST, SIPDialog.h): first SIPUserCredentials*.
// 13: first const std::uint32_t* dialog ID of the BYE (0 when unknown).
constexpr int SIPUA_CALLBACKFLAG_BYE_SENT = 13;

// 14: first SIPUASessionOffer* (a re-INVITE within a call: read the offer, write the answer),
//     second the INVITE (const SIPMsg*). 0 answers 200 with the answer; non-zero 488.
constexpr int SIPUA_CALLBACKFLAG_SESSION_OFFER = 14;

using SIPUA_Callback = int (*)(void* user, int type, void* first, void* second);

// A new offer within an established call (hold, resume, a session refresh). The offer is a copy
// of the INVITE's body (length 0: the INVITE made no offer, and the answer is the offer then).
struct SIPUASessionOffer {
    std::uint32_t dialogID;
    const char* offer;
    int offerLength;
    char* answer;  // at most answerSize bytes with the NUL
    int answerSize;
};

// The media of a call: where the peer receives, as the SDP callback reported it.
struct SIPUAMediaInfo {
    std::uint32_t address;  // IPv4, network byte order
    std::uint16_t ports[2];
};

// The SDP callback's record: the answer is written into body (at most size bytes with its NUL).
struct SIPUASDPRequest {
    char* body;
    int size;  // 1000
    SIPUAMediaInfo media;
};

// What a final 3xx to 6xx to an INVITE without a dialog reports.
struct SIPUACallFail {
    char method[16];
    char target[128];
    int statusCode;
};

// The 2xx that answered an INVITE: its body and the whole message.
struct SIPUAAnswer {
    const char* body;  // null when it has none
    int length;        // Content-Length
    const SIPMsg* message;
};

int SIPUA_Create(SIPUA_Handle* handle, const SIPUAConfig* config);
int SIPUA_Destroy(SIPUA_Handle handle);
int SIPUA_SetCallback(SIPUA_Handle agent, SIPUA_Callback callback, void* user);

// Registers the caller's socket (protocol 1 TCP, 2 UDP). A UDP socket is bound here on the
// configured local address (every local address when it is 0) to the configured port, or to
// 5060 + ticks mod 60475 and the next free one up.
int SIPUA_SetSocket(SIPUA_Handle agent, int socket, int protocol);
// The local SIP port bound by SIPUA_SetSocket (0 before).
std::uint16_t SIPUA_GetLocalPort(SIPUA_Handle agent);
// Reads what the readable socket holds and hands each message to its transaction.
int SIPUA_RecvSIPMessage(SIPUA_Handle agent, int socket);

// The three steps; 0, -1, or SIPUA_INVALID_ARGUMENT for a null agent.
int SIPUA_CommandDeQueue(SIPUA_Handle agent);
// True when a step has something to do now: a queued command (a request or an answer to send),
// an event a transaction has not run yet (a message taken in), or a transaction timer that is
// due. The caller's steps must not wait on the socket then.
bool SIPUA_HasWork(SIPUA_Handle agent);
int SIPUA_TimerCheck(SIPUA_Handle agent);
int SIPUA_ExecuteFSM(SIPUA_Handle agent);

// Request calls. target is "name@domain[:port]" without a scheme. 0, -1 (nothing queued: no
// record, a message that cannot be composed, a full queue), or SIPUA_INVALID_ARGUMENT (null
// arguments, or a text that could break a header).
int SIPUA_Invite(SIPUA_Handle agent, const char* target, const char* sdp);
int SIPUA_Options(SIPUA_Handle agent, const char* target);
int SIPUA_Cancel(SIPUA_Handle agent, const char* target);
int SIPUA_RemoveDialog(SIPUA_Handle agent, std::uint32_t dialogID);
int SIPUA_Bye(SIPUA_Handle agent, std::uint32_t dialogID);
int SIPUA_SetAuth(SIPUA_Handle agent, const char* user, const char* password);

// The tick count behind the local port choice; tests replace it (nullptr restores the process
// clock ticks).
using SIPUA_TickSource = std::uint32_t (*)();
void SIPUA_SetTickSource(SIPUA_TickSource source);
