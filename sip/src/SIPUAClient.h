// The SIP call client: one outgoing audio call over a SIP user agent, an SDP offer and answer
// (RFC 3264 section 6), and RTP audio out (RFC 3550) once the call is up. A flat API that the
// caller advances one state routine per SIPUAClient_Process; it starts no thread.
//
// Threads: the steps of one handle (SIPUAClient_Process) run on one thread at a time. Dial and
// HangUp may come from another thread: they take the client's recursive lock, which guards the
// session information, and so does the transport routine. Every return releases what it took.
//
// Incoming calls are refused: the client only calls out, and an INVITE from anyone is answered
// 415 by the user agent, without media. Event 1 (call ended) is raised only for the session's own
// dialog. A 403 to an INVITE that carried credentials is reported as refused credentials
// (event 3), like a second challenge.
#pragma once

#include "RTPRTCP.h"
#include "SIPUA.h"

#include <cstdint>

struct SDPDescription;
struct SIPUAClientRec;
using SIPUAClient_Handle = SIPUAClientRec*;

constexpr std::uint32_t SIPUACLIENT_CONFIG_VERSION = 0x01000101u;

// Results.
constexpr int SIPUACLIENT_OK = 0;
constexpr int SIPUACLIENT_FAILED = -1;
constexpr int SIPUACLIENT_OUT_OF_MEMORY = static_cast<int>(0x80000002u);
constexpr int SIPUACLIENT_INVALID_ARGUMENT = static_cast<int>(0x80000003u);
constexpr int SIPUACLIENT_VERSION_REFUSED = static_cast<int>(0x80000005u);
constexpr int SIPUACLIENT_INVALID_STATE = static_cast<int>(0x810c0001u);

constexpr int SIPUACLIENT_SDP_SIZE = 999;
constexpr int SIPUACLIENT_URI_SIZE = 64;  // the URI text with its NUL

struct SIPUAClientConfig {
    std::uint32_t version;        // SIPUACLIENT_CONFIG_VERSION
    std::uint16_t localSipPort;   // 0: the user agent picks one
    unsigned long localAddress;   // IPv4, network byte order; required
    unsigned long publicAddress;  // 0: learnt from an OPTIONS answer
    std::uint16_t publicPort;
    std::uint32_t transport;  // 1 TCP, 2 UDP (3 to 5 pass, without a socket)
    unsigned long outboundAddress;
    std::uint16_t outboundPort;
    char uriName[65];            // required
    char uriDomain[65];          // required
    std::uint16_t rtpAudioPort;  // required; named in the SDP offer
    char authUser[65];
    char authPassword[65];
};

struct SIPUAClientURI {
    char name[65];
    char domain[65];
    std::uint16_t port;  // 0: none
};

enum SIPUAClientDirection : std::uint32_t {
    SIPUACLIENT_SENDONLY = 0,
    SIPUACLIENT_RECVONLY = 1,
    SIPUACLIENT_SENDRECV = 2
};

struct SIPUAClientMedia {
    std::uint32_t direction;   // SIPUAClientDirection
    std::uint32_t audio;       // non-zero: offer audio
    std::uint32_t codecIndex;  // 0 PCMU, 1 PCMA, 2 AMR
    std::uint32_t bandwidth;   // bit/s
    std::uint32_t clockRate;   // Hz
};

struct SIPUAClientCredentials {
    char user[65];
    char password[65];
};

enum e_SIPUAAcctEvent {
    esuacctSIPDialogStarted = 0,
    esuacctSIPDialogEnded = 1,
    esuacctSendFail = 2,  // out: const char* method
    esuacctAuthFail = 3,
    esuacctCallFail = 4,  // out: const SIPUACallFail*
    esuacctOptionsResponse = 5,
    esuacctSDPExchangeFail = 6,
    esuacctGetAudioData = 7,   // out: SIPUAClientAudioData** to fill
    esuacctAudioDataSent = 8,  // out: the SIPUAClientAudioData*
};

// The audio the user hands out on event 7: length bytes at buffer + offset, with at least
// RTPRTCP_HEADER_SIZE bytes of room in front for the RTP header; the hand-out time from
// NetUtility_GetLocalTime.
struct SIPUAClientAudioData {
    unsigned char* buffer;
    std::uint32_t offset;
    std::uint32_t length;
    std::int32_t seconds;
    std::int32_t fraction;
};

// (user data, event, out, reserved, handle) -> 0. A non-zero result for event 7 means "no audio
// now"; for event 8 it makes SIPUAClient_SendAudio return -1.
using SIPUAClient_Callback = int (*)(void* user, int event, void* out, void* reserved, SIPUAClient_Handle handle);

struct SIPUAClientSessionInfo {
    std::uint32_t dialogID;                 // 0: none
    char requestURI[SIPUACLIENT_URI_SIZE];  // of the pending or established INVITE
    int rtpSocket;                          // -1: none
    std::uint16_t localRtpPort;
    std::uint32_t direction;
    std::uint32_t audio;
    std::uint32_t peerAddress;  // IPv4, network byte order
    std::uint16_t peerPort;
};

int SIPUAClient_Initial(SIPUAClient_Handle* handle, const SIPUAClientConfig* config);
int SIPUAClient_Release(SIPUAClient_Handle* handle);
int SIPUAClient_SetCallback(SIPUAClient_Handle handle, SIPUAClient_Callback callback, void* user);
int SIPUAClient_Process(SIPUAClient_Handle handle);
int SIPUAClient_SendOptions(SIPUAClient_Handle handle, const SIPUAClientURI* uri);
int SIPUAClient_Dial(SIPUAClient_Handle handle, const SIPUAClientURI* uri, const SIPUAClientMedia* media,
                     const SIPUAClientCredentials* credentials);
int SIPUAClient_HangUp(SIPUAClient_Handle handle);

// The offer, each line ending in CR LF, into buffer (size bytes with its NUL), naming rtpAudioPort;
// the session number of its "a=x-session-id:" line goes to sessionNumber (when given), for the RTP
// SSRC. 0, -1 (no room), or SIPUACLIENT_INVALID_ARGUMENT.
int SIPUAClient_ComposeSDP(char* buffer, int size, std::uint32_t localAddress, const char* sessionName,
                           const SIPUAClientMedia* media, std::uint16_t rtpAudioPort, std::uint32_t* sessionNumber);
// Reads the answer: 0 with the peer's RTP address (0 when none) and port, or -1 when it cannot
// be read, does not declare the audio recvonly, or names no media port.
int SIPUAClient_SDPExchange(SDPDescription* reader, const char* body, int length, std::uint32_t* peerAddress,
                            std::uint16_t* peerPort);
int SIPUAClient_SendAudio(SIPUAClient_Handle handle);
int SIPUAClient_SendRTPMedia(RTPSession* composer, int rtpSocket, RTPPacketDesc* description, std::uint32_t peerAddress,
                             std::uint16_t peerPort);
int SIPUAClient_SendUDPData(int socket, const unsigned char* data, int length, int timeoutMs, std::uint32_t address,
                            std::uint16_t port);
int SIPUAClient_ResetSessionInfo(SIPUAClientSessionInfo* session);

// "name@domain:port", or "name@domain" for port 0, into text (at most 62 characters and the NUL);
// -1 when it does not fit.
int SIPUAClient_FormatURI(const SIPUAClientURI* uri, char* text, int size);
// Splits such text; -1 without "@" or with nothing after it, or when a part does not fit.
int SIPUAClient_ParseURI(const char* text, SIPUAClientURI* uri);

// How long the transport routine waits for the SIP socket while the call has no RTP socket
// (500 ms); 0 makes it poll, for a caller that steps a hang-up and must not block on it.
int SIPUAClient_SetTransportWait(SIPUAClient_Handle handle, int milliseconds);
// The same wait for the clients made from now on (500 ms unless set); process-wide. Tests make
// it long so that a step that waits with work at hand shows as a stalled call.
int SIPUAClient_SetDefaultTransportWait(int milliseconds);

// Read-only views for the caller and tests.
int SIPUAClient_GetState(SIPUAClient_Handle handle);
// True when the next steps have something to do at once (a request or answer queued, a message
// taken in and not yet handled, a timer due): a caller that steps while this holds never leaves
// a call's set-up waiting for its next turn. The transport step never waits on the socket then.
bool SIPUAClient_HasWork(SIPUAClient_Handle handle);
// A copy of the session information, taken under the lock.
int SIPUAClient_GetSessionInfo(SIPUAClient_Handle handle, SIPUAClientSessionInfo* session);
std::uint16_t SIPUAClient_GetLocalSipPort(SIPUAClient_Handle handle);

// Every fixed sleep of the client (10 ms in state 0 and without audio) goes through this, so
// tests run them on a virtual clock; nullptr restores the real sleep. Process-wide.
using SIPUAClient_Sleeper = void (*)(int milliseconds);
void SIPUAClient_SetSleeper(SIPUAClient_Sleeper sleeper);
void SIPUAClient_Sleep(int milliseconds);
