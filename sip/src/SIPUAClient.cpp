/*
 * Runs the calling side of a SIP audio call on top of the SIPUA agent: it queues OPTIONS and
 * INVITE requests, opens an RTP socket when the INVITE is answered, sends the user's audio, and
 * ends the call with BYE or CANCEL. The owner drives it with repeated SIPUAClient_Process calls,
 * each running one state of a small cycle, while the agent reports through
 * SIPUAClient_SIPUACallback, which turns its callbacks into events for the user. Both directions
 * share one session record: an empty requestURI means no call, a requestURI with dialog ID 0 an
 * unanswered INVITE, and a non-zero dialog ID an answered one. Create the client, set its
 * callback, then step it.
 */
#include "SIPUAClient.h"

#include "KWENStrCodec.h"
#include "NetUtility.h"
#include "OSIsolate.h"
#include "SDPDecoder.h"
#include "SIPLog.h"
#include "SIPMsgRequests.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr int kStateCount = 5;
// Used twice: as the initial value of the settable transport wait, and as the fixed wait argument
// of every RTP send, which the setters do not change.
constexpr int kTransportWaitMs = 500;
// The pause of a step that found nothing to do, both before the first request and during a call
// with no audio ready. Without it the owner's loop would spin.
constexpr int kNoAudioSleepMs = 10;
// A transport step reads every datagram waiting on the SIP socket, but no more than this many
// and for no longer than this: the step runs once per captured buffer of 20 ms, which must still
// go out on time whatever strangers send.
constexpr int kMaxReadsPerStep = 256;
constexpr auto kReadBudget = std::chrono::milliseconds(6);

// Null means a real sleep of the calling thread. Atomic, because it is shared by all clients and
// may be replaced while they run.
std::atomic<SIPUAClient_Sleeper> gSleeper{nullptr};
std::atomic<int> gDefaultTransportWaitMs{kTransportWaitMs};

struct Codec {
    int payloadType;
    const char* name;
};
// Indexed by SIPUAClientMedia::codecIndex, so the order is part of the interface: index 1 offers
// payload type 8 with the name pcma. SIPUAClient_Dial and SIPUAClient_ComposeSDP refuse an index
// past the end.
constexpr Codec kCodecs[] = {{0, "pcmu"}, {8, "pcma"}, {123, "AMR"}};
// Indexed by SIPUAClientMedia::direction (0 gives sendonly). describeSession searches a composed
// description for these same words, so a direction added here is found there too.
constexpr const char* kDirections[] = {"sendonly", "recvonly", "sendrecv"};

// Copies at most 64 characters and terminates.
void copyText(char (&to)[65], const char* from) {
    // strnlen stops at 64, so an unterminated source field is not read beyond that; a text of 70
    // characters is cut to 64 and its NUL lands in to[64], the last element.
    const std::size_t n = strnlen(from, 64);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

}  // namespace

struct SIPUAClientRec {
    SIPUA_Handle agent = nullptr;
    SDPDescription* sdp = nullptr;
    // Guards the session and what belongs to it. The transport step holds it while the agent
    // receives, and the agent's callback, running inside that receive, takes it again on the same
    // thread; the mutex therefore has to allow repeated locking by its owner.
    OSMutex lock = nullptr;
    // The step SIPUAClient_Process runs next: 0 waits for the first request, 1 runs queued
    // commands, 2 timers, 3 transactions, 4 the transport, after which it is 1 again. Nothing but
    // SIPUAClient_Initial sets 0.
    std::atomic<int> state{0};
    SIPUAClient_Callback callback = nullptr;
    void* user = nullptr;
    std::uint32_t localAddress = 0;
    int sipSocket = -1;
    // Set once a request is queued and consumed by state 0 alone. After the cycle has started it
    // may stay set without effect.
    std::atomic<bool> pending{false};
    std::uint32_t transport = 0;
    SIPUAClientSessionInfo session{0, {}, -1, 0, 0, 1, 0, 0};
    RTPSession* composer = nullptr;
    // The number SIPUAClient_ComposeSDP encoded into the offer's a=x-session-id line; mediaSetUp
    // hands the same number to the RTP composer, which ties the audio stream to the offer.
    std::uint32_t sessionNumber = 0;
    std::uint32_t codecIndex = 0;
    std::uint32_t bandwidth = 0;
    std::uint32_t clockRate = 0;
    std::uint16_t rtpAudioPort = 0;
    // The session's dialog that the client itself ended with BYE: the BYE that goes out for it
    // is the session's end (event 1); a BYE for any other dialog is not.
    std::uint32_t endedDialogID = 0;
    // The last dial handed credentials to the agent.
    std::atomic<bool> credentialsGiven{false};
    // Copied from the default when the client is created, so a later change of the default leaves
    // existing clients alone.
    std::atomic<int> transportWaitMs{gDefaultTransportWaitMs.load()};
    // The description the call's INVITE offered; a new offer of the camera within the call is
    // answered with it (its version raised when the direction changes).
    char localSDP[SIPUACLIENT_SDP_SIZE] = {};
    // The version number in the o= line of the offer. The version of an answer within the call is
    // this base plus sdpChanges, so both start afresh with each successful dial.
    unsigned long long sdpVersionBase = 0;
    unsigned sdpChanges = 0;
    // The camera put the call on hold (it offered to send only, or nothing): no audio goes out
    // until it resumes.
    bool held = false;
};

namespace {

// Passes an event to the user and returns the user's result. Without a callback it returns 0 and
// leaves out untouched, so a caller that expects out to be filled must start it at null, as
// SIPUAClient_SendAudio does. Some callers hold the client's lock here, so the user's code can run
// under it.
int raise(SIPUAClientRec* client, int event, void* out) {
    if (client->callback == nullptr)
        return 0;
    return client->callback(client->user, event, out, nullptr, client);
}

// Also serves a client that SIPUAClient_Initial built only in part, which is why each member is
// tested first. Descriptor 0 is a valid one, so a missing socket is -1. It takes no lock: no step
// or other call on this client may be running.
void destroy(SIPUAClientRec* client) {
    if (client->session.rtpSocket >= 0)
        ::close(client->session.rtpSocket);
    if (client->sipSocket >= 0)
        ::close(client->sipSocket);
    if (client->agent != nullptr)
        SIPUA_Destroy(client->agent);
    if (client->sdp != nullptr)
        SDPDecoder_Destroy(&client->sdp);
    if (client->lock != nullptr)
        OSMutex_Destroy(&client->lock);
    if (client->composer != nullptr)
        RTPRTCP_Free(client->composer);
    delete client;
}

int initialSocket(SIPUAClientRec* client) {
    if (client == nullptr)
        return SIPUACLIENT_INVALID_ARGUMENT;
    // An open socket is kept, so a repeated call neither opens a second one nor binds another
    // port.
    if (client->sipSocket >= 0)
        return 0;
    int protocol = 0;
    if (client->transport == SIPUA_TRANSPORT_TCP) {
        protocol = SIPUA_TRANSPORT_TCP;
    } else if (client->transport == SIPUA_TRANSPORT_UDP) {
        protocol = SIPUA_TRANSPORT_UDP;
    } else {
        return 0;
    }
    const int fd = ::socket(AF_INET, protocol == SIPUA_TRANSPORT_TCP ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (fd < 0) {
        SIPLog("[SIPUAClient_InitialSocket] create SIP %s socket failed",
               protocol == SIPUA_TRANSPORT_TCP ? "TCP" : "UDP");
        return -1;
    }
    // The descriptor is stored in the client only after the agent accepted it. On failure it is
    // closed here while sipSocket is still -1, so destroy does not close it a second time.
    if (SIPUA_SetSocket(client->agent, fd, protocol) != 0) {
        SIPLog("[SIPUAClient_InitialSocket] Set socket to SIP UA failed");
        ::close(fd);
        return -1;
    }
    client->sipSocket = fd;
    return 0;
}

// Accepts a dotted address or a valid domain name; label only names the calling function in the
// log.
bool domainAcceptable(const char* domain, const char* label) {
    if (NetUtility_IsValidIP(domain, static_cast<int>(std::strlen(domain))) == 1)
        return true;
    int result = -1;
    if (NetUtility_IsValidDomainName(domain, &result) == 1)
        return true;
    SIPLog("[%s] URI domain must be IP format now", label);
    return false;
}

// The address of the dialled host: its dotted form, or what the first name server answers.
std::uint32_t dialledAddress(const char* requestURI) {
    SIPUAClientURI uri{};
    // Zero stands for failure here and in the last return. SIPUAClient_SendRTPMedia refuses a zero
    // peer address, so a call whose host cannot be resolved stays up but sends no audio.
    if (SIPUAClient_ParseURI(requestURI, &uri) != 0)
        return 0;
    in_addr address{};
    if (NetUtility_IsValidIP(uri.domain, static_cast<int>(std::strlen(uri.domain))) == 1 &&
        ::inet_pton(AF_INET, uri.domain, &address) == 1) {
        return address.s_addr;
    }
    // Only a host that is not a dotted address needs the name lookup. It runs inside the agent's
    // callback with the client's lock held, so the step lasts as long as the lookup does.
    char server[16] = {};
    std::uint32_t resolved = 0;
    if (NetUtility_GetDNSServer(server, nullptr) == 0 && NetUtility_DNSResolve(server, uri.domain, 2, &resolved) == 0) {
        return resolved;
    }
    return 0;
}

// A public answer address is used as it is; a private, link-local or missing one is replaced by
// the host that was dialled (a camera behind the same NAT names an address we cannot reach).
void setPeerMediaIp(SIPUAClientRec* client, std::uint32_t answered) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = answered;
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    // Zero is tested by itself because it means the description named no address; it must not be
    // taken for a usable one. The classifier works on text, hence the conversion above.
    if (answered != 0 && NetUtility_ClassifyIP(text, static_cast<int>(std::strlen(text))) == 2) {
        client->session.peerAddress = answered;
    } else {
        client->session.peerAddress = dialledAddress(client->session.requestURI);
    }
}

// Turns the answer to our INVITE into a running call: it claims the dialog, checks the answer's
// description, opens the RTP socket, sets the destination and starts the composer, and only then
// tells the user. It holds the lock throughout, so a hang-up on another thread comes either before
// the claim, and the dialog is ended, or after the whole set-up.
int mediaSetUp(SIPUAClientRec* client, std::uint32_t dialogID, const SIPUAAnswer* answer) {
    OSMutex_Lock(client->lock);
    OSMutexGuard_Release unlock(client->lock);
    if (client->session.requestURI[0] == '\0' || client->session.dialogID != 0) {
        // No INVITE of ours waits for this answer (hung up meanwhile, or answered already): the
        // dialog is ended at once and the session stays as it is.
        SIPLog("[SIPUAClient_SIPUACallback] Dialog %u answers no pending call, ended", dialogID);
        SIPUA_RemoveDialog(client->agent, dialogID);
        return -1;
    }
    // From here on the session counts as answered: a second answer fails the test above, and a new
    // offer or a BYE for this ID is recognised as the session's own.
    client->session.dialogID = dialogID;
    std::uint32_t peerAddress = 0;
    std::uint16_t peerPort = 0;
    // An answer without a body is passed with length 0, which SIPUAClient_SDPExchange refuses, so
    // it ends the call just like an unsuitable description.
    if (answer == nullptr ||
        SIPUAClient_SDPExchange(client->sdp, answer->body, answer->body != nullptr ? answer->length : 0, &peerAddress,
                                &peerPort) != 0) {
        raise(client, esuacctSDPExchangeFail, nullptr);
        // The session's own call, ended by us: its BYE going out is the end (event 1).
        client->endedDialogID = dialogID;
        SIPUA_RemoveDialog(client->agent, dialogID);
        SIPUAClient_ResetSessionInfo(&client->session);
        return -1;
    }
    if (client->session.audio != 0) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) {
            SIPLog("[SIPUAClient_SIPUACallback] create RTP audio TX socket failed");
            // Recorded before the dialog is removed, so that the BYE_SENT callback is recognised
            // whether it comes during that call or in a later step. The session is reset right
            // below and could no longer identify it.
            client->endedDialogID = dialogID;
            SIPUA_RemoveDialog(client->agent, dialogID);
            SIPUAClient_ResetSessionInfo(&client->session);
            return -1;
        }
        client->session.rtpSocket = fd;
        setPeerMediaIp(client, peerAddress);
        client->session.peerPort = peerPort;
        // The payload type must be the one offered in the m=audio line; both come from codecIndex,
        // which SIPUAClient_Dial stored after the INVITE was queued.
        const RTPInitParams params{static_cast<std::uint32_t>(kCodecs[client->codecIndex].payloadType),
                                   client->clockRate,
                                   dialogID,
                                   0,
                                   0,
                                   client->sessionNumber};
        RTPRTCP_Init(client->composer, &params);
    }
    // Raised last, so a user who reads the session from the callback sees the socket and the peer
    // already set. A call dialled without audio skips the socket and still starts.
    raise(client, esuacctSIPDialogStarted, nullptr);
    return 0;
}

// Resets the session when target names its INVITE.
void resetIfSession(SIPUAClientRec* client, const char* target) {
    OSMutex_Lock(client->lock);
    OSMutexGuard_Release unlock(client->lock);
    // The comparison is by text: requestURI holds the very string SIPUAClient_Dial gave to
    // SIPUA_Invite, without a scheme. An empty requestURI is excluded so that an empty target
    // cannot match an idle session.
    if (target != nullptr && client->session.requestURI[0] != '\0' &&
        std::strcmp(target, client->session.requestURI) == 0) {
        SIPUAClient_ResetSessionInfo(&client->session);
    }
}

// The call's own description again, as the answer to a new offer: sendonly while the camera
// receives, inactive while it holds the call. The origin's version goes up with every change of
// direction (RFC 3264 section 8). False when it does not fit or there is none.
bool describeSession(SIPUAClientRec* client, bool held, char* out, int size) {
    const std::string_view base(client->localSDP);
    const std::size_t origin = base.find("o=SIP ");
    if (base.empty() || origin == std::string_view::npos)
        return false;
    // Compares with the state before this offer, so the caller must update client->held after this
    // call, not before. With a base version of 1234, a hold is answered with 1235, a repeated hold
    // with 1235 again, and the resume with 1236.
    if (held != client->held)
        ++client->sdpChanges;
    // Every answer starts from the original offer, not from the previous answer, so a resume finds
    // the original direction line instead of an earlier a=inactive.
    std::string text(base);
    const std::size_t lineEnd = text.find("\r\n", origin);
    unsigned long long sessionId = 0;
    char rest[96] = {};
    if (lineEnd == std::string::npos ||
        std::sscanf(text.c_str() + origin, "o=SIP %llu %*u %95[^\r]", &sessionId, rest) != 2)
        return false;
    char line[160];
    std::snprintf(line, sizeof line, "o=SIP %llu %llu %s", sessionId, client->sdpVersionBase + client->sdpChanges,
                  rest);
    text.replace(origin, lineEnd - origin, line);
    // A composed description has at most one direction line, so the search ends at the first hit.
    // When the call is not held the line is replaced by itself.
    for (const char* direction : kDirections) {
        const std::string attribute = std::string("a=") + direction + "\r\n";
        if (const std::size_t at = text.find(attribute); at != std::string::npos) {
            text.replace(at, attribute.size(), held ? "a=inactive\r\n" : attribute);
            break;
        }
    }
    // The extra byte is the terminating NUL, which belongs to the size the agent allows.
    if (text.size() + 1 > static_cast<std::size_t>(size))
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// A new offer of the camera within the talk (hold, resume, a refresh of the session). Taken when
// it still has audio in the talk's codec on a port: the talk answers with its own description
// and sends to where the offer says, or holds its audio while the camera will not receive.
// Anything else is refused (488) and the talk goes on as it was.
int answerNewOffer(SIPUAClientRec* client, SIPUASessionOffer* change) {
    OSMutex_Lock(client->lock);
    OSMutexGuard_Release unlock(client->lock);
    // Dialog ID 0 is refused explicitly, because an idle session has ID 0 as well and would
    // otherwise match.
    if (change == nullptr || change->answer == nullptr || change->dialogID == 0 ||
        change->dialogID != client->session.dialogID) {
        SIPLog("[SIPUAClient_SIPUACallback] A new offer for no call of ours refused");
        return -1;
    }
    if (change->offerLength <= 0 || change->offer == nullptr) {
        // No offer: the talk offers itself again as it stands.
        return describeSession(client, client->held, change->answer, change->answerSize) ? 0 : -1;
    }
    // The decoder's record is shared with the answer to the INVITE and with earlier offers; the
    // reset clears their media before the new text is parsed.
    SDPDecoder_Reset(client->sdp);
    SDPDecoder_Parse(change->offer, change->offerLength, client->sdp, SDP_SOURCE_TEXT);
    SDPMediaInfo info{};
    if (SDPDecoder_GetMediaInfo(client->sdp, &info) != SDP_OK || info.audioPort == 0) {
        SIPLog("[SIPUAClient_SIPUACallback] A new offer without audio refused");
        return -1;
    }
    const int payloadType = kCodecs[client->codecIndex].payloadType;
    const SDPAudioMedia& audio = client->sdp->audio;
    bool codec = false;
    // The list is bounded by both the reported count and the array's size, so a count larger than
    // the array cannot lead past its end. With PCMA in use, an offer of formats 0 and 8 passes and
    // one of 0 alone is refused.
    for (int i = 0; i < audio.formatCount && i < SDP_MAX_FORMATS; ++i)
        codec = codec || audio.formats[i] == payloadType;
    if (!codec) {
        SIPLog("[SIPUAClient_SIPUACallback] A new offer without the talk's codec refused");
        return -1;
    }
    int direction = SDP_DIRECTION_NONE;
    SDPDecoder_GetDirection(client->sdp, SDP_KIND_AUDIO, &direction);
    // The audio section's own attribute wins; the session's is asked only when audio has none.
    if (direction == SDP_DIRECTION_NONE)
        SDPDecoder_GetDirection(client->sdp, SDP_KIND_SESSION, &direction);
    const std::string_view offer(change->offer, static_cast<std::size_t>(change->offerLength));
    // With no direction reported for audio or session, the raw text decides whether the offer is
    // inactive. So a=sendonly and a=inactive hold the call, while a=recvonly, a=sendrecv and an
    // offer with no direction at all keep the audio going.
    const bool held = direction == SDP_DIRECTION_SENDONLY ||
                      (direction == SDP_DIRECTION_NONE && offer.find("a=inactive") != std::string_view::npos);
    // The answer is written before anything in the session changes: if it does not fit, the offer
    // is refused and the old destination and hold state still apply.
    if (!describeSession(client, held, change->answer, change->answerSize))
        return -1;
    client->held = held;
    // A hold leaves the last destination in place; only an offer that lets audio flow replaces the
    // address and port.
    if (!held) {
        setPeerMediaIp(client, info.audioAddress != 0 ? info.audioAddress : info.videoAddress);
        client->session.peerPort = info.audioPort;
    }
    SIPLog("[SIPUAClient_SIPUACallback] New offer within the talk taken (%s)", held ? "held" : "receiving");
    return 0;
}

// The agent calls this from inside its own steps, with or without the client's lock held, so each
// case that touches the session takes the lock itself. The return value goes back to the agent,
// where non-zero refuses an offer or an answer.
int SIPUAClient_SIPUACallback(void* user, int type, void* first, void* second) {
    auto* client = static_cast<SIPUAClientRec*>(user);
    if (client == nullptr)
        return -1;
    switch (type) {
    case SIPUA_CALLBACKFLAG_SDP_REQUEST:
        // This client only calls out: an incoming INVITE gets no answer of ours, so the agent
        // refuses it (415) and no media is set up for it.
        SIPLog("[SIPUAClient_SIPUACallback] Incoming call refused");
        return -1;
    case SIPUA_CALLBACKFLAG_DIALOG_TERMINATED: {
        const std::uint32_t dialogID = first != nullptr ? *static_cast<const std::uint32_t*>(first) : 0;
        const int reason = second != nullptr ? *static_cast<const int*>(second) : 0;
        bool ours = false;
        {
            OSMutex_Lock(client->lock);
            OSMutexGuard_Release unlock(client->lock);
            ours = dialogID != 0 && dialogID == client->session.dialogID;
            // The session is cleared at once for either side's BYE, but the user hears of the end
            // at different times: for the peer's BYE (reason 1) right here, for our own (reason 2)
            // when BYE_SENT arrives, which endedDialogID then matches.
            if (ours) {
                SIPUAClient_ResetSessionInfo(&client->session);
                if (reason == 2)
                    client->endedDialogID = dialogID;
            }
        }
        if (ours && reason == 1)
            raise(client, esuacctSIPDialogEnded, nullptr);
        return 0;
    }
    // The method comes first and the target second here, while the authentication failure below
    // has its target first. The user is told before the reset, so the session can still be read
    // inside the event.
    case SIPUA_CALLBACKFLAG_SEND_FAIL:
        raise(client, esuacctSendFail, first);
        resetIfSession(client, static_cast<const char*>(second));
        return 0;
    case SIPUA_CALLBACKFLAG_AUTH_FAIL:
        raise(client, esuacctAuthFail, nullptr);
        resetIfSession(client, static_cast<const char*>(first));
        return 0;
    case SIPUA_CALLBACKFLAG_CALL_FAIL: {
        // A 403 to an INVITE that carried our credentials is the camera refusing them: the user
        // hears about credentials, not about a failed call.
        const auto* record = static_cast<const SIPUACallFail*>(first);
        // With credentials given, a 403 becomes esuacctAuthFail without a record; a 486, or a 403
        // to a dial without credentials, becomes esuacctCallFail with the agent's record.
        const bool refused = record != nullptr && record->statusCode == 403 && client->credentialsGiven.load();
        raise(client, refused ? esuacctAuthFail : esuacctCallFail, refused ? nullptr : first);
        resetIfSession(client, record != nullptr ? record->target : nullptr);
        return 0;
    }
    case SIPUA_CALLBACKFLAG_EARLY_DIALOG:
        return 0;
    case SIPUA_CALLBACKFLAG_SESSION_OFFER:
        return answerNewOffer(client, static_cast<SIPUASessionOffer*>(first));
    case SIPUA_CALLBACKFLAG_INVITE_ANSWERED:
        if (first == nullptr)
            return -1;
        return mediaSetUp(client, *static_cast<const std::uint32_t*>(first), static_cast<const SIPUAAnswer*>(second));
    case SIPUA_CALLBACKFLAG_OPTIONS_ANSWERED:
        raise(client, esuacctOptionsResponse, nullptr);
        return 0;
    case SIPUA_CALLBACKFLAG_BYE_SENT: {
        const std::uint32_t dialogID = first != nullptr ? *static_cast<const std::uint32_t*>(first) : 0;
        bool ours = false;
        {
            OSMutex_Lock(client->lock);
            OSMutexGuard_Release unlock(client->lock);
            // An unknown dialog (ID 0) counts as ours only while an ending is awaited. Clearing
            // the ID under the lock makes one ending raise one event, even if the BYE is reported
            // again.
            ours = client->endedDialogID != 0 && (dialogID == client->endedDialogID || dialogID == 0);
            if (ours)
                client->endedDialogID = 0;
        }
        if (ours)
            raise(client, esuacctSIPDialogEnded, nullptr);
        return 0;
    }
    default:
        SIPLog("[SIPUAClient_SIPUACallback] Invalid callback type %d", type);
        return -1;
    }
}

// Reads what waits on the SIP socket, one message after another, within the step's bounds. A
// stranger's datagram costs its parse and a look-up; the calls' own are taken in as they come.
void readWaiting(SIPUAClientRec* client) {
    const auto until = std::chrono::steady_clock::now() + kReadBudget;
    for (int reads = 0; reads < kMaxReadsPerStep; ++reads) {
        // The first read needs no poll, because both callers come here only after finding the
        // socket readable. The time limit is checked after a read, so each call takes in at least
        // one message, however late it is.
        SIPUA_RecvSIPMessage(client->agent, client->sipSocket);
        pollfd waiting{client->sipSocket, POLLIN, 0};
        if (::poll(&waiting, 1, 0) != 1 || (waiting.revents & POLLIN) == 0 ||
            std::chrono::steady_clock::now() >= until) {
            return;
        }
    }
}

// The steps between two transport steps read too, without waiting: whatever comes is taken in
// every step, so that a step's bounded read keeps up with more than it could once in four.
void readIfWaiting(SIPUAClientRec* client) {
    OSMutex_Lock(client->lock);
    OSMutexGuard_Release unlock(client->lock);
    if (client->sipSocket < 0)
        return;
    pollfd waiting{client->sipSocket, POLLIN, 0};
    if (::poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) != 0)
        readWaiting(client);
}

// The fourth step: waits for the SIP socket to become readable or the RTP socket writable, takes
// in messages first and then sends at most one audio packet. The lock is held during the wait, so
// a call from another thread that needs it waits as well.
int transportRoutine(SIPUAClientRec* client) {
    // Set before anything can fail, so the cycle goes on with the commands even when select
    // reports an error, such as an interruption by a signal.
    client->state = 1;
    OSMutex_Lock(client->lock);
    OSMutexGuard_Release unlock(client->lock);
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    int highest = -1;
    if (client->sipSocket >= 0) {
        FD_SET(client->sipSocket, &readable);
        highest = client->sipSocket;
    }
    // Remembered because the receive below may end the call; the comparison before sending then
    // notices that the session no longer has this socket.
    const int rtpSocket = client->session.rtpSocket;
    if (rtpSocket >= 0) {
        FD_SET(rtpSocket, &writable);
        highest = std::max(highest, rtpSocket);
    }
    // The wait is for what the camera sends next, and only while nothing else is left to do: a
    // request queued meanwhile (the INVITE after the OPTIONS answer), or an answer an earlier
    // step took in (the 200 that wants its ACK), would otherwise sit out the whole wait.
    const int waitMs = rtpSocket >= 0 || SIPUA_HasWork(client->agent) ? 0 : client->transportWaitMs.load();
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. The
    // microsecond part has to stay below one million.
    timeval timeout{waitMs / 1000, (waitMs % 1000) * 1000};
    const int ready = ::select(highest + 1, &readable, &writable, nullptr, &timeout);
    if (ready < 0) {
        SIPLog("[SIPUAClient_StateRoutine_Transport] select failed (%d)", errno);
        return -1;
    }
    if (ready == 0)
        return 0;
    if (client->sipSocket >= 0 && FD_ISSET(client->sipSocket, &readable)) {
        readWaiting(client);
    }
    // The receive may have ended the session and closed its socket.
    if (rtpSocket >= 0 && client->session.rtpSocket == rtpSocket && FD_ISSET(rtpSocket, &writable)) {
        SIPUAClient_SendAudio(client);
    }
    return 0;
}

}  // namespace

void SIPUAClient_SetSleeper(SIPUAClient_Sleeper sleeper) { gSleeper = sleeper; }

void SIPUAClient_Sleep(int milliseconds) {
    // The pointer is loaded once into a local, so a replacement by another thread cannot turn it
    // null between the test and the call.
    if (SIPUAClient_Sleeper sleeper = gSleeper.load()) {
        sleeper(milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

// Builds the client in stages: agent, SIP socket, SDP decoder, lock, RTP composer. The handle
// stays null until the last stage has succeeded, and a failure at any stage releases what exists
// by then. No agent callback can arrive meanwhile, because SIPUAClient_SetCallback installs it on
// a finished client.
int SIPUAClient_Initial(SIPUAClient_Handle* handle, const SIPUAClientConfig* config) {
    if (handle == nullptr || config == nullptr) {
        SIPLog("[SIPUAClient_Initial] Invalid argument");
        return SIPUACLIENT_INVALID_ARGUMENT;
    }
    *handle = nullptr;
    if (config->version != SIPUACLIENT_CONFIG_VERSION) {
        SIPLog("[SIPUAClient_Initial] Invalid version");
        return SIPUACLIENT_VERSION_REFUSED;
    }
    auto* client = new (std::nothrow) SIPUAClientRec;
    if (client == nullptr) {
        SIPLog("[SIPUAClient_Initial] malloc error");
        return SIPUACLIENT_OUT_OF_MEMORY;
    }
    // Every failure after the allocation has to return through this, or the client and its sockets
    // would leak.
    const auto fail = [client](int code) {
        destroy(client);
        return code;
    };
    if (config->transport < 1 || config->transport > 5) {
        SIPLog("[SIPUAClient_Initial] Invalid SIP transport mode %u", config->transport);
        return fail(SIPUACLIENT_INVALID_ARGUMENT);
    }
    if (config->localAddress == 0) {
        SIPLog("[SIPUAClient_Initial] Need local IP");
        return fail(SIPUACLIENT_INVALID_ARGUMENT);
    }
    if (config->uriName[0] == '\0') {
        SIPLog("[SIPUAClient_Initial] Need URI name");
        return fail(SIPUACLIENT_INVALID_ARGUMENT);
    }
    if (config->uriDomain[0] == '\0') {
        SIPLog("[SIPUAClient_Initial] Need URI domain");
        return fail(SIPUACLIENT_INVALID_ARGUMENT);
    }
    // Zero initialisation matters: serverThread 0 is what the agent demands, and checkCredentials
    // 0 means incoming requests need no Digest credentials.
    SIPUAConfig ua{};
    ua.version = SIPUA_CONFIG_VERSION;
    // Server sessions let the agent process requests the peer sends, although an incoming INVITE
    // outside a call is refused in the callback.
    ua.serverSessions = 5;
    ua.clientSessions = 1;
    ua.serverTransport = SIPUA_TRANSPORT_BOTH;
    ua.clientTransport = config->transport;
    ua.localPort = config->localSipPort;
    ua.localAddress = static_cast<std::uint32_t>(config->localAddress);
    ua.publicAddress = static_cast<std::uint32_t>(config->publicAddress);
    ua.publicPort = config->publicPort;
    ua.outboundAddress = static_cast<std::uint32_t>(config->outboundAddress);
    ua.outboundPort = config->outboundPort;
    copyText(ua.uriName, config->uriName);
    copyText(ua.uriDomain, config->uriDomain);
    copyText(ua.authUser, config->authUser);
    copyText(ua.authPassword, config->authPassword);
    const int created = SIPUA_Create(&client->agent, &ua);
    if (created != 0) {
        SIPLog("[SIPUAClient_Initial] Initial SIP UA module failed (%08x)", static_cast<unsigned>(created));
        return fail(-1);
    }
    client->transport = config->transport;
    client->sipSocket = -1;
    client->session.rtpSocket = -1;
    if (initialSocket(client) != 0) {
        SIPLog("[SIPUAClient_Initial] Initial SIP UA module failed (%08x)", 0u);
        return fail(-1);
    }
    const int decoder = SDPDecoder_Create(&client->sdp, SDPDECODER_VERSION);
    if (decoder != 0) {
        SIPLog("[SIPUAClient_Initial] Initial SDP decoder module failed (%d)", decoder);
        return fail(-1);
    }
    const int mutex = OSMutex_Create(&client->lock);
    if (mutex != 0) {
        SIPLog("[SIPUAClient_Initial] Initial critial section failed (%d)", mutex);
        return fail(-1);
    }
    client->composer = RTPRTCP_Create();
    if (client->composer == nullptr) {
        SIPLog("[SIPUAClient_Initial] Create RTPRTCP composer module failed");
        return fail(-1);
    }
    // Checked after everything else was built, so a missing port also goes through fail, which
    // closes the SIP socket again.
    if (config->rtpAudioPort == 0) {
        SIPLog("[SIPUAClient_Initial] Need RTP audio port");
        return fail(SIPUACLIENT_INVALID_ARGUMENT);
    }
    client->rtpAudioPort = config->rtpAudioPort;
    client->localAddress = static_cast<std::uint32_t>(config->localAddress);
    SIPUAClient_ResetSessionInfo(&client->session);
    client->state = 0;
    *handle = client;
    return 0;
}

// Clears the caller's handle, so a second release of the same variable does nothing and returns 0.
int SIPUAClient_Release(SIPUAClient_Handle* handle) {
    if (handle == nullptr)
        return SIPUACLIENT_INVALID_ARGUMENT;
    if (*handle != nullptr)
        destroy(*handle);
    *handle = nullptr;
    return 0;
}

int SIPUAClient_SetCallback(SIPUAClient_Handle handle, SIPUAClient_Callback callback, void* user) {
    if (handle == nullptr || callback == nullptr) {
        SIPLog("[SIPUAClient_SetCallback] Invalid argument");
        return SIPUACLIENT_INVALID_ARGUMENT;
    }
    // Stored before the agent's callback is installed, so the first event already finds its
    // receiver. The two writes take no lock; set the callback before stepping the client.
    handle->callback = callback;
    handle->user = user;
    if (SIPUA_SetCallback(handle->agent, SIPUAClient_SIPUACallback, handle) != 0) {
        SIPLog("[SIPUAClient_SetCallback] set callback function to SIPUA module failed");
        return -1;
    }
    return 0;
}

// Runs one step and returns, so a full round takes four calls. Each case stores the next state
// before it runs, which keeps the cycle moving when a step returns an error. The three agent steps
// run without the client's lock, then read what is waiting on the socket.
int SIPUAClient_Process(SIPUAClient_Handle handle) {
    if (handle == nullptr) {
        SIPLog("[SIPUAClient_Process] Invalid argument");
        return SIPUACLIENT_INVALID_ARGUMENT;
    }
    const int state = handle->state.load();
    switch (state) {
    case 0:
        // The exchange reads and clears the flag in one operation, so a request queued at the same
        // moment is not lost. This call only moves to state 1; the queued command is sent by the
        // next one.
        if (!handle->pending.exchange(false)) {
            SIPUAClient_Sleep(kNoAudioSleepMs);
            return 0;
        }
        handle->state = 1;
        return 0;
    case 1: {
        handle->state = 2;
        const int result = SIPUA_CommandDeQueue(handle->agent);
        readIfWaiting(handle);
        return result;
    }
    case 2: {
        handle->state = 3;
        const int result = SIPUA_TimerCheck(handle->agent);
        readIfWaiting(handle);
        return result;
    }
    case 3: {
        handle->state = 4;
        const int result = SIPUA_ExecuteFSM(handle->agent);
        readIfWaiting(handle);
        return result;
    }
    case 4:
        return transportRoutine(handle);
    default:
        SIPLog("[SIPUAClient_Process] Invalid state %d", state);
        return SIPUACLIENT_INVALID_STATE;
    }
}

// Queues an OPTIONS request and leaves the session alone, so it needs no lock and works with or
// without a call. The answer arrives as esuacctOptionsResponse.
int SIPUAClient_SendOptions(SIPUAClient_Handle handle, const SIPUAClientURI* uri) {
    if (handle == nullptr || uri == nullptr) {
        SIPLog("[SIPUAClient_SendOptions] Invalid arguments");
        return SIPUACLIENT_INVALID_ARGUMENT;
    }
    if (uri->name[0] == '\0' || uri->domain[0] == '\0') {
        SIPLog("[SIPUAClient_SendOptions] Invalid request URI name or domain");
        return SIPUACLIENT_INVALID_ARGUMENT;
    }
    if (!domainAcceptable(uri->domain, "SIPUAClient_SendOptions"))
        return SIPUACLIENT_INVALID_ARGUMENT;
    char target[SIPUACLIENT_URI_SIZE];
    if (SIPUAClient_FormatURI(uri, target, sizeof target) != 0) {
        SIPLog("[SIPUAClient_SendOptions] Invalid request URI name or domain");
        return SIPUACLIENT_INVALID_ARGUMENT;
    }
    if (SIPUA_Options(handle->agent, target) != 0) {
        SIPLog("[SIPUAClient_SendOptions] SIPUA_Options failed");
        return -1;
    }
    // Set after the request is queued: a step that sees the flag and starts the cycle then finds
    // the command already there.
    handle->pending = true;
    return 0;
}

// Composes the offer, queues the INVITE and records the call. The lock is held until all fields
// are written: an answer taken in on the stepping thread has to wait, as mediaSetUp would
// otherwise find an empty requestURI and end the dialog.
int SIPUAClient_Dial(SIPUAClient_Handle handle, const SIPUAClientURI* uri, const SIPUAClientMedia* media,
                     const SIPUAClientCredentials* credentials) {
    if (handle == nullptr || uri == nullptr || media == nullptr || uri->name[0] == '\0' || uri->domain[0] == '\0' ||
        media->codecIndex >= std::size(kCodecs) || media->direction >= std::size(kDirections)) {
        SIPLog("[SIPUAClient_Dial] Invalid arguments");
        return SIPUACLIENT_INVALID_ARGUMENT;
    }
    if (!domainAcceptable(uri->domain, "SIPUAClient_Dial"))
        return SIPUACLIENT_INVALID_ARGUMENT;
    char target[SIPUACLIENT_URI_SIZE];
    if (SIPUAClient_FormatURI(uri, target, sizeof target) != 0) {
        SIPLog("[SIPUAClient_Dial] Invalid arguments");
        return SIPUACLIENT_INVALID_ARGUMENT;
    }
    // Every return below releases the lock: a hang-up from another thread must never wait for
    // a dial that has returned.
    OSMutex_Lock(handle->lock);
    OSMutexGuard_Release unlock(handle->lock);
    if (handle->session.dialogID != 0) {
        SIPLog("[SIPUAClient_Dial] Session has been created");
        return -1;
    }
    char sdp[SIPUACLIENT_SDP_SIZE];
    std::uint32_t sessionNumber = 0;
    if (SIPUAClient_ComposeSDP(sdp, sizeof sdp, handle->localAddress, "SIPUA", media, handle->rtpAudioPort,
                               &sessionNumber) != 0) {
        SIPLog("[SIPUAClient_Dial] Compose SDP failed");
        return -1;
    }
    const bool withCredentials =
        credentials != nullptr && (credentials->user[0] != '\0' || credentials->password[0] != '\0');
    // Given to the agent before the INVITE is queued, so the credentials are in place when the
    // request goes out. One non-empty field is enough; with none, the agent's settings are not
    // touched.
    if (withCredentials)
        SIPUA_SetAuth(handle->agent, credentials->user, credentials->password);
    if (SIPUA_Invite(handle->agent, target, sdp) != 0) {
        SIPLog("[SIPUAClient_Dial] SIPUA_Invite failed");
        return -1;
    }
    // The call's fields change only from here on, after the INVITE was accepted, so a failed dial
    // leaves the previous session record as it was.
    handle->pending = true;
    handle->credentialsGiven = withCredentials;
    handle->sessionNumber = sessionNumber;
    std::snprintf(handle->localSDP, sizeof handle->localSDP, "%s", sdp);
    handle->sdpVersionBase = 0;
    if (const char* origin = std::strstr(sdp, "o=SIP "); origin != nullptr)
        std::sscanf(origin, "o=SIP %*u %llu", &handle->sdpVersionBase);
    handle->sdpChanges = 0;
    handle->held = false;
    std::snprintf(handle->session.requestURI, sizeof handle->session.requestURI, "%s", target);
    handle->session.localRtpPort = handle->rtpAudioPort;
    handle->session.direction = media->direction;
    handle->session.audio = media->audio;
    handle->codecIndex = media->codecIndex;
    handle->bandwidth = media->bandwidth;
    handle->clockRate = media->clockRate;
    return 0;
}

// Ends an answered call with BYE and an unanswered one with CANCEL; with neither it returns -1.
// The session is cleared even if the request cannot be queued, which closes the RTP socket and
// stops the audio.
int SIPUAClient_HangUp(SIPUAClient_Handle handle) {
    if (handle == nullptr) {
        SIPLog("[SIPUAClient_HangUp] Invalid arguments");
        return SIPUACLIENT_INVALID_ARGUMENT;
    }
    OSMutex_Lock(handle->lock);
    OSMutexGuard_Release unlock(handle->lock);
    if (handle->session.dialogID != 0) {
        const std::uint32_t dialogID = handle->session.dialogID;
        // The reset must follow this call. If the agent reports the termination (reason 2) from
        // inside it, the callback still has to find the dialog ID in the session, because that is
        // where endedDialogID gets set.
        const int result = SIPUA_Bye(handle->agent, dialogID);
        SIPUAClient_ResetSessionInfo(&handle->session);
        if (result != 0) {
            SIPLog("[SIPUAClient_HangUp] Send BYE for session %u failed", dialogID);
            return -1;
        }
        return 0;
    }
    if (handle->session.requestURI[0] != '\0') {
        // A 2xx that crosses the CANCEL is covered: the reset empties requestURI, so mediaSetUp
        // sees no pending call and ends the new dialog.
        const int result = SIPUA_Cancel(handle->agent, handle->session.requestURI);
        SIPUAClient_ResetSessionInfo(&handle->session);
        if (result != 0) {
            SIPLog("[SIPUAClient_HangUp] Send CANCEL failed");
            return -1;
        }
        return 0;
    }
    SIPLog("[SIPUAClient_HangUp] No session or ICT now");
    return -1;
}

int SIPUAClient_ComposeSDP(char* buffer, int size, std::uint32_t localAddress, const char* sessionName,
                           const SIPUAClientMedia* media, std::uint16_t rtpAudioPort, std::uint32_t* sessionNumber) {
    if (buffer == nullptr || size <= 0 || sessionName == nullptr || media == nullptr ||
        media->codecIndex >= std::size(kCodecs) || media->direction >= std::size(kDirections)) {
        SIPLog("[SIPUAClient_ComposeSDP] Invalid argument");
        return SIPUACLIENT_INVALID_ARGUMENT;
    }
    std::int32_t seconds = 0;
    std::int32_t fraction = 0;
    NetUtility_GetLocalTime(&seconds, &fraction);
    char address[INET_ADDRSTRLEN] = {};
    in_addr local{};
    local.s_addr = localAddress;
    ::inet_ntop(AF_INET, &local, address, sizeof address);
    const std::uint32_t number = SIPMsg_Milliseconds();
    char numberText[16];
    // Printed as a signed number, so a millisecond count of 4294967295 becomes "-1". The longest
    // result has 11 characters and fits with its NUL.
    std::snprintf(numberText, sizeof numberText, "%d", static_cast<int>(number));
    char sessionId[63];
    int capacity = sizeof sessionId;
    const std::uint32_t encoded = KWENStrCodec_Encode(reinterpret_cast<const unsigned char*>(numberText),
                                                      static_cast<int>(std::strlen(numberText)), sessionId, &capacity);
    // Tested before the general error so that the size the encoder asks for, returned in capacity,
    // can be logged. Other failures show as a negative value once the result is read as signed.
    if (encoded == KWENSTRCODEC_NO_ROOM) {
        SIPLog("[SIPUAClient_ComposeSDP] Encode:Require output size = %d", capacity);
        return -1;
    }
    if (static_cast<std::int32_t>(encoded) < 0) {
        SIPLog("[SIPUAClient_ComposeSDP] KWENStrCodec_Encode failed with Encode error = %x", encoded);
        return -1;
    }
    // The "o=SIP " prefix and the order of its fields are read back by SIPUAClient_Dial and
    // describeSession; change them together. The local time supplies the session ID (seconds) and
    // the version (fraction).
    int written = std::snprintf(buffer, static_cast<std::size_t>(size),
                                "v=0\r\no=SIP %u %u IN IP4 %s\r\ns=%s\r\nc=IN IP4 %s\r\nt=0 0\r\na=x-session-id:%s\r\n",
                                static_cast<unsigned>(seconds), static_cast<unsigned>(fraction), address, sessionName,
                                address, sessionId);
    // snprintf returns the length it needed, so a result equal to size already means the text was
    // cut.
    if (written < 0 || written >= size)
        return -1;
    if (media->audio != 0) {
        const Codec& codec = kCodecs[media->codecIndex];
        // For port 5004, codec index 1, bandwidth 64000, clock rate 8000 and direction 0 this
        // writes m=audio 5004 RTP/AVP 8, b=AS:64, a=rtpmap:8 pcma/8000 and a=sendonly. The
        // bandwidth is given in bits per second, while b=AS counts kilobits.
        const int more = std::snprintf(
            buffer + written, static_cast<std::size_t>(size - written),
            "m=audio %d RTP/AVP %d\r\nb=AS:%.0f\r\na=rtpmap:%d %s/%d\r\na=%s\r\n", static_cast<int>(rtpAudioPort),
            codec.payloadType, static_cast<double>(static_cast<float>(media->bandwidth) / 1000.0F), codec.payloadType,
            codec.name, static_cast<int>(media->clockRate), kDirections[media->direction]);
        if (more < 0 || more >= size - written)
            return -1;
    }
    if (sessionNumber != nullptr)
        *sessionNumber = number;
    return 0;
}

// Checks the answer to our INVITE and extracts where the audio goes. It is stricter than
// answerNewOffer: recvonly is required, so an answer with sendrecv or with no direction fails, and
// mediaSetUp then ends the call. The two outputs are written only on success.
int SIPUAClient_SDPExchange(SDPDescription* reader, const char* body, int length, std::uint32_t* peerAddress,
                            std::uint16_t* peerPort) {
    if (reader == nullptr || body == nullptr || length <= 0 || peerAddress == nullptr || peerPort == nullptr)
        return -1;
    SDPDecoder_Reset(reader);
    SDPDecoder_Parse(body, length, reader, SDP_SOURCE_TEXT);
    SDPMediaInfo info{};
    if (SDPDecoder_GetMediaInfo(reader, &info) != SDP_OK)
        return -1;
    int direction = SDP_DIRECTION_NONE;
    if (SDPDecoder_GetDirection(reader, SDP_KIND_AUDIO, &direction) != SDP_OK)
        return -1;
    if (direction == SDP_DIRECTION_NONE) {
        // A session-level attribute holds for every medium without one of its own.
        SDPDecoder_GetDirection(reader, SDP_KIND_SESSION, &direction);
    }
    // The camera must only receive; and a call that sends audio needs the port to send it to.
    if (direction != SDP_DIRECTION_RECVONLY || info.audioPort == 0)
        return -1;
    *peerAddress = info.audioAddress != 0 ? info.audioAddress : info.videoAddress;
    *peerPort = info.audioPort;
    return 0;
}

// Fetches one buffer from the user, sends it as one RTP packet and reports it with
// esuacctAudioDataSent, also when the call is held or the send failed, so the user can reuse it.
// The result is -1 only when the user's callback rejects that report.
int SIPUAClient_SendAudio(SIPUAClient_Handle handle) {
    if (handle == nullptr)
        return SIPUACLIENT_INVALID_ARGUMENT;
    SIPUAClientAudioData* audio = nullptr;
    // No audio waiting: no packet (a bare header would only confuse the receiver's clock).
    if (raise(handle, esuacctGetAudioData, &audio) != 0 || audio == nullptr || audio->buffer == nullptr ||
        audio->length == 0 || audio->offset < RTPRTCP_HEADER_SIZE) {
        SIPUAClient_Sleep(kNoAudioSleepMs);
        return 0;
    }
    if (handle->held) {
        // The camera holds the call: the audio is taken and not sent.
        return raise(handle, esuacctAudioDataSent, audio) != 0 ? -1 : 0;
    }
    // Going through 32 unsigned bits first keeps a negative value from being sign-extended: -1
    // becomes 4294967295, not a number with all 64 bits set.
    RTPPacketDesc description{audio->buffer + audio->offset,
                              static_cast<int>(audio->length),
                              0,
                              static_cast<std::uint64_t>(static_cast<std::uint32_t>(audio->seconds)),
                              static_cast<std::uint64_t>(static_cast<std::uint32_t>(audio->fraction)),
                              0};
    // A failed send is not reported: the call's keep-alive finds a dead path.
    SIPUAClient_SendRTPMedia(handle->composer, handle->session.rtpSocket, &description, handle->session.peerAddress,
                             handle->session.peerPort);
    return raise(handle, esuacctAudioDataSent, audio) != 0 ? -1 : 0;
}

// Composes the header and sends the packet. The checks also cover a user who hung up while handing
// over the audio: the reset session then has socket -1 and nothing is sent.
int SIPUAClient_SendRTPMedia(RTPSession* composer, int rtpSocket, RTPPacketDesc* description, std::uint32_t peerAddress,
                             std::uint16_t peerPort) {
    if (composer == nullptr) {
        SIPLog("[SIPUAClient_SendRTPMedia] Invalid RTPRTCP handle");
        return -1;
    }
    if (rtpSocket < 0) {
        SIPLog("[SIPUAClient_SendRTPMedia] Invalid socket");
        return -1;
    }
    if (description == nullptr || peerAddress == 0 || peerPort == 0) {
        SIPLog("[SIPUAClient_SendRTPMedia] Invalid arguments");
        return -1;
    }
    if (RTPRTCP_ComposeRTPHeader(composer, description) != 0)
        return -1;
    // The data and length are read from the description only after the header was composed, so the
    // packet that goes out includes it.
    return SIPUAClient_SendUDPData(rtpSocket, description->data, description->length, kTransportWaitMs, peerAddress,
                                   peerPort);
}

// Returns a session to the idle state: no dialog, no target, no peer. It closes the RTP socket, so
// rtpSocket must be -1 or a descriptor the session owns; a copy from SIPUAClient_GetSessionInfo
// must not be passed here, as that would close the client's live socket.
int SIPUAClient_ResetSessionInfo(SIPUAClientSessionInfo* session) {
    if (session == nullptr) {
        SIPLog("[SIPUAClient_ResetSessionInfo] Invalid arguments");
        return SIPUACLIENT_INVALID_ARGUMENT;
    }
    if (session->rtpSocket >= 0)
        ::close(session->rtpSocket);
    // The local RTP port outlives the call, and audio returns to 1, the value a new client starts
    // with.
    const std::uint16_t localRtpPort = session->localRtpPort;
    *session = SIPUAClientSessionInfo{};
    session->rtpSocket = -1;
    session->audio = 1;
    session->localRtpPort = localRtpPort;
    return 0;
}

// Applies to clients created afterwards. A wait of 0 is allowed and makes the transport step poll
// without blocking.
int SIPUAClient_SetDefaultTransportWait(int milliseconds) {
    if (milliseconds < 0)
        return SIPUACLIENT_INVALID_ARGUMENT;
    gDefaultTransportWaitMs = milliseconds;
    return 0;
}

// Takes effect at the next transport step; a wait already running keeps its old length.
int SIPUAClient_SetTransportWait(SIPUAClient_Handle handle, int milliseconds) {
    if (handle == nullptr || milliseconds < 0)
        return SIPUACLIENT_INVALID_ARGUMENT;
    handle->transportWaitMs = milliseconds;
    return 0;
}

int SIPUAClient_GetState(SIPUAClient_Handle handle) { return handle != nullptr ? handle->state.load() : -1; }

// Tells the owner whether to step again at once instead of waiting. It takes the lock, so while a
// transport step is waiting on another thread, this call waits for that step to end.
bool SIPUAClient_HasWork(SIPUAClient_Handle handle) {
    if (handle == nullptr)
        return false;
    // The first request waits in state 0 until a step sees it.
    if (handle->state.load() == 0 && handle->pending.load())
        return true;
    OSMutex_Lock(handle->lock);
    OSMutexGuard_Release unlock(handle->lock);
    return SIPUA_HasWork(handle->agent);
}

// Copies the session under the lock, so the fields belong to one moment. The copied rtpSocket is
// only a number: the client still owns the descriptor and may close it when the call ends.
int SIPUAClient_GetSessionInfo(SIPUAClient_Handle handle, SIPUAClientSessionInfo* session) {
    if (handle == nullptr || session == nullptr)
        return SIPUACLIENT_INVALID_ARGUMENT;
    OSMutex_Lock(handle->lock);
    OSMutexGuard_Release unlock(handle->lock);
    *session = handle->session;
    return 0;
}

std::uint16_t SIPUAClient_GetLocalSipPort(SIPUAClient_Handle handle) {
    return handle != nullptr ? SIPUA_GetLocalPort(handle->agent) : 0;
}
