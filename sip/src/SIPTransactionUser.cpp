// The transaction user of the agent: what it answers to each request it receives, what it does
// with each answer to its own requests, and what it reports to the agent's user (RFC 3261
// sections 8.2, 12, 13.3 and 22.2).
#include "SIPLog.h"
#include "SIPUACore.h"

#include "NetUtility.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace {

// Queues a response to a request as a command for the server transaction.
int queueResponse(SIPUAContext* agent, SIPTransaction* t, SIPMsg* response) {
    SIPEvent command{t->id,
                     response->statusCode < 200   ? SIPEV_SEND_1XX
                     : response->statusCode < 300 ? SIPEV_SEND_2XX
                                                  : SIPEV_SEND_3456XX,
                     response, 0};
    if (SIPUA_QueuePut(agent, command) != 0) {
        SIPTU_FreeMessage(agent, response);
        return -1;
    }
    return 0;
}

int composeAndQueue(SIPUAContext* agent, SIPTransaction* t, int code, SIPMsg* prepared) {
    SIPMsg* msg = prepared != nullptr ? prepared : SIPUA_TakeMessage(agent);
    if (msg == nullptr) {
        return -1;
    }
    if (SIPTU_ComposeResponse(msg, t->request, code) != 0) {
        SIPTU_FreeMessage(agent, msg);
        return -1;
    }
    return queueResponse(agent, t, msg);
}

// Takes a record and queues a response of this code to the transaction's request. A final
// answer that cannot be queued ends the transaction: waiting for it would hold its slot, and its
// records, for good (a flood could so fill the table).
int answer(SIPUAContext* agent, SIPTransaction* t, int code, SIPMsg* prepared = nullptr) {
    const int result = composeAndQueue(agent, t, code, prepared);
    if (result != 0 && code >= 200) {
        t->state = t->kind == SIPTRANS_IST ? IST_TERMINATED : NIST_TERMINATED;
    }
    return result;
}

// Runs the incoming-request check; -1 (and a 401 queued) when it refuses the request.
int checkCredentials(SIPUAContext* agent, SIPTransaction* t, const char* failLine) {
    if (agent->authCheck.enabled == 0) {
        return 0;
    }
    SIPMsg* msg = SIPUA_TakeMessage(agent);
    if (msg == nullptr) {
        t->state = t->kind == SIPTRANS_IST ? IST_TERMINATED : NIST_TERMINATED;
        return -1;
    }
    if (SIPDialog_CheckAuth(&agent->authCheck, msg, t->request, SIPUA_Now()) == 0) {
        SIPTU_FreeMessage(agent, msg);
        return 0;
    }
    if (answer(agent, t, 401, msg) != 0) {
        SIPLog(failLine, 401);
    }
    return -1;
}

void sendDialogRequest(SIPUAContext* agent, SIPDialog* dialog, int method, std::uint32_t transactionID) {
    SIPMsg* msg = SIPUA_TakeMessage(agent);
    if (msg == nullptr) {
        return;
    }
    OSMutex_Lock(agent->lock);
    const int composed = SIPDialog_ComposeRequest(msg, method, &agent->identity, dialog);
    OSMutex_Unlock(agent->lock);
    if (composed == 0) {
        SIPLog("ICT %d send 2xx ACK", static_cast<int>(transactionID));
        SIPMsg_SendComposed(agent->sockets, msg);
    }
    SIPTU_FreeMessage(agent, msg);
}

// A 2xx that no dialog of this side can hold (no INVITE of ours waits for it, or the table is
// full): the camera would keep a half-open call, so it is acknowledged and ended with BYE.
void acknowledgeAndEnd(SIPUAContext* agent, const SIPMsg* ok, std::uint32_t transactionID) {
    SIPDialogTable* scratch = nullptr;
    if (SIPDialog_CreateTable(&scratch, 1, agent->pool) != 0) {
        return;
    }
    SIPDialog* dialog = nullptr;
    if (SIPDialog_ClientCreate(scratch, SIPDIALOG_STATE_CONFIRMED, ok, ok, &dialog) == 0) {
        sendDialogRequest(agent, dialog, SIPDIALOG_METHOD_ACK, transactionID);
        SIPMsg* bye = SIPUA_TakeMessage(agent);
        if (bye != nullptr) {
            if (SIPTU_ComposeBye(agent, dialog, bye) == 0 &&
                SIPUA_QueuePut(agent, SIPEvent{0, SIPEV_SEND_REQUEST, bye, 0}) == 0) {
                bye = nullptr;
            }
            SIPTU_FreeMessage(agent, bye);
        }
    }
    SIPDialog_FreeTable(&scratch);
}

// The authentication step: the request goes out again with credentials, in a new transaction.
int authenticate(SIPTransaction* t, const SIPMsg* challenge) {
    SIPUAContext* agent = t->agent;
    SIPMsg* request = t->request;
    if (request == nullptr) {
        return -1;
    }
    const bool answered = request->credentials.response[0] != '\0';
    SIPDialog* dialog = request->to.tag[0] != '\0' ? SIPDialog_Find(agent->dialogs, request, 1) : nullptr;
    bool refused = t->authResends >= SIPUA_MAX_AUTH_RESENDS;
    if (!refused && answered && challenge->credentials.stale == 0) {
        // A request that reused the call's nonce may meet a nonce the camera has since renewed:
        // that is answered once with the new one before the credentials count as refused.
        const bool renewed = dialog != nullptr && dialog->hasCredentials != 0 && t->authResends == 0 &&
                             std::strcmp(request->credentials.nonce, dialog->credentials.nonce) == 0 &&
                             std::strcmp(challenge->credentials.nonce, request->credentials.nonce) != 0;
        refused = !renewed;
    }
    char target[128];
    std::snprintf(target, sizeof target, "%s", SIPTU_Target(request->requestURI));
    if (refused) {
        SIPUA_Raise(agent, SIPUA_CALLBACKFLAG_AUTH_FAIL, target, nullptr);
        return 0;
    }
    t->request = nullptr;
    SIPUA_QueuePut(agent, SIPEvent{t->id, SIPEV_TERMINATE, nullptr, 0});
    SIPMsg_GenerateBranch(request->via.branch, sizeof request->via.branch, request->method, request->requestURI);
    request->cseq.number += 1;
    if (dialog != nullptr && dialog->localCSeq < request->cseq.number) {
        dialog->localCSeq = request->cseq.number;
    }
    OSMutex_Lock(agent->lock);
    const int digest = SIPDialog_ComputeDigest(&agent->identity, &challenge->credentials, request);
    OSMutex_Unlock(agent->lock);
    if (digest != 0) {
        SIPTU_FreeMessage(agent, request);
        SIPUA_Raise(agent, SIPUA_CALLBACKFLAG_AUTH_FAIL, target, nullptr);
        return -1;
    }
    if (dialog != nullptr) {
        // The call answers its later requests with the nonce the camera gave last.
        dialog->credentials = challenge->credentials;
        dialog->hasCredentials = 1;
    }
    const int code = std::strcmp(request->method, "INVITE") == 0 ? SIPEV_SEND_INVITE : SIPEV_SEND_REQUEST;
    if (SIPUA_QueuePut(agent, SIPEvent{0, code, request, t->authResends + 1}) != 0) {
        SIPTU_FreeMessage(agent, request);
        return -1;
    }
    return 0;
}

// An INVITE that ends without a call: its method, target and the status that ended it.
void reportCallFailure(SIPUAContext* agent, const SIPMsg* invite, int status) {
    SIPUACallFail record{};
    std::snprintf(record.method, sizeof record.method, "%s", invite->method);
    std::snprintf(record.target, sizeof record.target, "%s", SIPTU_Target(invite->requestURI));
    record.statusCode = status;
    SIPUA_Raise(agent, SIPUA_CALLBACKFLAG_CALL_FAIL, &record, nullptr);
}

int processInviteResponse(SIPTransaction* t, SIPMsg* response) {
    SIPUAContext* agent = t->agent;
    SIPMsg* invite = t->request;
    const int code = response->statusCode;
    if (code < 200) {
        if (response->to.tag[0] == '\0' || invite == nullptr) {
            return 0;
        }
        SIPDialog* dialog = SIPDialog_Find(agent->dialogs, response, 1);
        if (dialog == nullptr) {
            if (SIPDialog_ClientCreate(agent->dialogs, SIPDIALOG_STATE_EARLY, invite, response, &dialog) != 0) {
                SIPLog("[SIPUA] Create UAC early dialog failed");
                return -1;
            }
            t->dialogID = dialog->id;
        }
        char uri[128];
        std::snprintf(uri, sizeof uri, "%s", invite->requestURI);
        SIPUA_Raise(agent, SIPUA_CALLBACKFLAG_EARLY_DIALOG, uri, nullptr);
        return 0;
    }
    if (code < 300) {
        if (invite == nullptr) {
            return -1;
        }
        SIPDialog* dialog = SIPDialog_Find(agent->dialogs, response, 1);
        SIPUAAnswer body{response->body, response->body != nullptr ? response->contentLength : 0, response};
        if (dialog == nullptr) {
            if (SIPDialog_ClientCreate(agent->dialogs, SIPDIALOG_STATE_CONFIRMED, invite, response, &dialog) != 0) {
                // The camera holds the call up: it is acknowledged, ended and reported as failed.
                acknowledgeAndEnd(agent, response, t->id);
                reportCallFailure(agent, invite, code);
                return 0;
            }
            sendDialogRequest(agent, dialog, SIPDIALOG_METHOD_ACK, t->id);
            if (invite->credentials.username[0] != '\0') {
                dialog->credentials = invite->credentials;
                dialog->hasCredentials = 1;
            }
            std::uint32_t id = dialog->id;
            SIPUA_Raise(agent, SIPUA_CALLBACKFLAG_INVITE_ANSWERED, &id, &body);
            SIPUA_KeepAlive_Signal(agent, SIPKA_DIALOG_START, id, 0, 0);
        } else if (dialog->state == SIPDIALOG_STATE_EARLY) {
            if (SIPDialog_Confirm(dialog, response) != 0) {
                return -1;
            }
            if (invite->credentials.username[0] != '\0') {
                dialog->credentials = invite->credentials;
                dialog->hasCredentials = 1;
            }
            sendDialogRequest(agent, dialog, SIPDIALOG_METHOD_ACK, t->id);
            std::uint32_t id = dialog->id;
            SIPUA_Raise(agent, SIPUA_CALLBACKFLAG_INVITE_ANSWERED, &id, &body);
            // A camera that rings first (180 with a To tag) is watched like one that answers at
            // once: otherwise a call through an early dialog would never notice a camera gone.
            SIPUA_KeepAlive_Signal(agent, SIPKA_DIALOG_START, id, 0, 0);
        } else {
            std::snprintf(dialog->remoteTarget, sizeof dialog->remoteTarget, "%s", response->contact.uri);
            sendDialogRequest(agent, dialog, SIPDIALOG_METHOD_ACK, t->id);
            if (invite->to.tag[0] != '\0') {
                std::uint32_t id = dialog->id;
                SIPUA_Raise(agent, SIPUA_CALLBACKFLAG_ANSWER_REPEATED, &id, nullptr);
            }
        }
        return 0;
    }
    if (t->dialogID != 0) {
        if (SIPDialog* early = SIPDialog_FindByID(agent->dialogs, t->dialogID);
            early != nullptr && early->state == SIPDIALOG_STATE_EARLY) {
            SIPLog("close early dialog: %d", static_cast<int>(early->id));
            SIPDialog_FreeOccupied(agent->dialogs, early);
        }
        t->dialogID = 0;
    }
    if (code == 401 || code == 407) {
        return authenticate(t, response);
    }
    if (SIPDialog* dialog = SIPDialog_Find(agent->dialogs, response, 1);
        dialog != nullptr && dialog->state == SIPDIALOG_STATE_CONFIRMED) {
        SIPUA_Bye(agent, dialog->id);
        return 0;
    }
    if (invite != nullptr) {
        reportCallFailure(agent, invite, code);
    }
    return 0;
}

// A "received" address of an OPTIONS answer: a private or link-local one is this side's local
// address as the camera sees it; a public one is learnt once, with the rport it came with.
void learnReceived(SIPUAContext* agent, const SIPMsg* response, const char* value) {
    int kind = NetUtility_ClassifyIP(value, static_cast<int>(std::strlen(value)));
    in_addr address{};
    if (inet_pton(AF_INET, value, &address) != 1) {
        kind = 0;  // not an address: nothing is learnt, the answer is still reported
    }
    OSMutex_Lock(agent->lock);
    if (kind == 1 || kind == 3) {
        agent->identity.localAddress = address.s_addr;
    } else if (kind == 2 && agent->identity.publicAddress == 0) {
        agent->identity.publicAddress = address.s_addr;
        if (agent->identity.publicPort == 0 && response->via.rportRequest != 0) {
            agent->identity.publicPort = response->via.rportRequest;
        }
    }
    OSMutex_Unlock(agent->lock);
}

// What an OPTIONS answer teaches: the address and port the camera saw this side's messages from.
// An answer without "received" (user agents commonly leave it out when the source matched the
// Via) says the camera saw the request's own address, which this side already uses: nothing is
// learnt, and the answer is reported all the same, so that the call follows.
void learnAddress(SIPUAContext* agent, SIPMsg* response) {
    SIPParam* received = nullptr;
    if (SIPMsg_FindParam(response->via.params, "received", &received) == 0 && received != nullptr) {
        learnReceived(agent, response, received->value);
    }
    SIPUA_Raise(agent, SIPUA_CALLBACKFLAG_OPTIONS_ANSWERED, response, nullptr);
}

// An INFO answer that shows the camera still holds the call: 200, or a refusal of the INFO
// itself, of its method or of its empty content, which only a camera that is there can give
// (user agents that take INFO only for key presses answer a bodiless one with 488). Any other
// answer (481 for a call it no longer knows, 403, 408...) counts as a miss.
bool infoKeepsCall(int code) { return code == 200 || code == 405 || code == 415 || code == 488 || code == 501; }

int processNonInviteResponse(SIPTransaction* t, SIPMsg* response) {
    SIPUAContext* agent = t->agent;
    const int code = response->statusCode;
    if (code == 401 || code == 407) {
        return authenticate(t, response);
    }
    if (std::strcmp(response->cseq.method, "OPTIONS") == 0) {
        learnAddress(agent, response);
    } else if (std::strcmp(response->cseq.method, "INFO") == 0) {
        if (code < 200) {
            return 0;  // not an answer yet: neither alive nor lost
        }
        SIPDialog* dialog = SIPDialog_Find(agent->dialogs, response, 1);
        if (dialog == nullptr) {
            SIPLog("[SIPUA] Received Unknown Response of %s", response->cseq.method);
            return 0;
        }
        SIPUA_KeepAlive_Signal(agent, SIPKA_TIMER, dialog->id, SIPKEEPALIVE_INTERVAL, 0);
        SIPUA_KeepAlive_Signal(agent, SIPKA_LOSS_CHECK, dialog->id, 0, infoKeepsCall(code) ? 1 : 0);
    }
    return 0;
}

}  // namespace

int SIPTU_ProcessResponse(SIPTransaction* t, SIPMsg* response) {
    return std::strcmp(response->cseq.method, "INVITE") == 0 ? processInviteResponse(t, response)
                                                             : processNonInviteResponse(t, response);
}

// A 2xx to an INVITE that no client transaction waits for any more.
void SIPTU_CallbackOnRecvResent2xx(SIPTransaction* t, SIPMsg* ok) {
    if (std::strcmp(ok->cseq.method, "INVITE") != 0) {
        return;
    }
    if (SIPDialog* dialog = SIPDialog_Find(t->agent->dialogs, ok, 1); dialog != nullptr) {
        sendDialogRequest(t->agent, dialog, SIPDIALOG_METHOD_ACK, t->id);
        return;
    }
    acknowledgeAndEnd(t->agent, ok, t->id);
}

namespace {

// An INVITE within one of the agent's calls changes that call's session: it is answered at once
// (no ringing: the call is up) with the user's answer to the new offer, or 488 when the user
// cannot take it. The call goes on either way; a refused offer leaves the session as it was.
void answerNewOffer(SIPUAContext* agent, SIPTransaction* t, const SIPDialog* dialog) {
    SIPMsg* invite = t->request;
    char offer[SIPMSG_BODY_SIZE];
    int offerLength = 0;
    if (invite->body != nullptr && invite->contentLength > 0) {
        offerLength = invite->contentLength < SIPMSG_BODY_SIZE - 1 ? invite->contentLength : SIPMSG_BODY_SIZE - 1;
        std::memcpy(offer, invite->body, static_cast<std::size_t>(offerLength));
    }
    offer[offerLength] = '\0';
    SIPMsg* ok = SIPUA_TakeMessage(agent);
    char* body = nullptr;
    if (ok == nullptr || SIPMsg_GetMsgBodyBuf(ok->bodyPool, ok->bodyPoolCount, &body) != 0) {
        SIPTU_FreeMessage(agent, ok);
        if (answer(agent, t, 500) != 0) {
            SIPLog("[SIPUA] Send 500 Event fail!");
        }
        return;
    }
    ok->body = body;
    body[0] = '\0';
    SIPUASessionOffer change{dialog->id, offer, offerLength, body, SIPMSG_BODY_SIZE};
    const int refused = SIPUA_Raise(agent, SIPUA_CALLBACKFLAG_SESSION_OFFER, &change, invite);
    body[SIPMSG_BODY_SIZE - 1] = '\0';
    if (refused == 0 && body[0] != '\0' && SIPTU_ComposeResponse(ok, invite, 200) == 0) {
        SIPLog("[SIPUA] New offer within dialog %u answered", static_cast<unsigned>(dialog->id));
        std::snprintf(ok->contentType, sizeof ok->contentType, "application/sdp");
        ok->contentLength = static_cast<std::int32_t>(std::strlen(ok->body));
        if (queueResponse(agent, t, ok) != 0) {
            t->state = IST_TERMINATED;
        }
        return;
    }
    SIPLog("[SIPUA] New offer within dialog %u refused", static_cast<unsigned>(dialog->id));
    SIPTU_FreeMessage(agent, ok);
    if (answer(agent, t, 488) != 0) {
        SIPLog("[SIPUA] Send 488 Event fail!");
    }
}

}  // namespace

void SIPTU_ProcessInvite(SIPTransaction* t) {
    SIPUAContext* agent = t->agent;
    SIPMsg* invite = t->request;
    if (agent->callback == nullptr) {
        t->state = IST_TERMINATED;
        return;
    }
    if (checkCredentials(agent, t, "[SIPUA] Send %d Event fail!") != 0) {
        return;
    }
    if (const SIPDialog* dialog = invite->to.tag[0] != '\0' ? SIPDialog_Find(agent->dialogs, invite, 0) : nullptr;
        dialog != nullptr) {
        answerNewOffer(agent, t, dialog);
        return;
    }
    if (agent->dialogs->active >= agent->dialogs->size) {
        if (answer(agent, t, 486) != 0) {
            SIPLog("[SIPUA] Send 486 Event fail!");
        }
        return;
    }
    if (answer(agent, t, 180) != 0) {
        SIPLog("[SIPUA] Send 1XX Event fail!");
    }
    SIPMsg* ok = SIPUA_TakeMessage(agent);
    if (ok == nullptr) {
        t->state = IST_TERMINATED;
        return;
    }
    if (invite->body == nullptr && SIPMsg_GetMsgBodyBuf(invite->bodyPool, invite->bodyPoolCount, &invite->body) != 0) {
        invite->body = nullptr;
    }
    SIPUASDPRequest request{invite->body, SIPMSG_BODY_SIZE, {}};
    const int refused =
        invite->body == nullptr ? -1 : SIPUA_Raise(agent, SIPUA_CALLBACKFLAG_SDP_REQUEST, &request, invite);
    if (refused == 0 && SIPTU_ComposeResponse(ok, invite, 200) == 0) {
        t->media = request.media;
        invite->body[SIPMSG_BODY_SIZE - 1] = '\0';
        ok->body = invite->body;
        invite->body = nullptr;
        invite->contentLength = 0;
        std::snprintf(ok->contentType, sizeof ok->contentType, "application/sdp");
        ok->contentLength = static_cast<std::int32_t>(std::strlen(ok->body));
        if (queueResponse(agent, t, ok) != 0) {
            t->state = IST_TERMINATED;
        }
        return;
    }
    SIPLog("Callback SIPUA_CALLBACKFLAG_SDP_REQUEST return fail");
    t->media = SIPUAMediaInfo{};
    if (invite->body != nullptr) {
        std::memset(invite->body, 0, SIPMSG_BODY_SIZE);
    }
    SIPTU_FreeMessage(agent, ok);
    if (answer(agent, t, 415) != 0) {
        SIPLog("[SIPUA] Send 415 Event fail!");
    }
}

int SIPTU_ProcessAck(SIPTransaction* t) {
    SIPUAContext* agent = t->agent;
    SIPDialog* dialog = SIPDialog_Find(agent->dialogs, t->request, 0);
    if (dialog == nullptr) {
        SIPLog("Invaild ACK received.");
        return -1;
    }
    const bool again = dialog->state == SIPDIALOG_STATE_CONFIRMED;
    SIPLog(again ? "Dialog ID %s CONFIRMED AGAIN." : "Dialog ID %s CONFIRMED.", dialog->callID.id);
    dialog->state = SIPDIALOG_STATE_CONFIRMED;
    SIPTU_FreeMessage(agent, dialog->kept2xx);
    dialog->kept2xx = nullptr;
    dialog->resendDeadline = 0;
    dialog->ackWaitDeadline = 0;
    if (!again) {
        // The dialog is settled before the user hears of it: the callback may end it at once.
        std::uint32_t id = dialog->id;
        SIPUAMediaInfo media{dialog->mediaAddress, {dialog->mediaPorts[0], dialog->mediaPorts[1]}};
        SIPUA_KeepAlive_Signal(agent, SIPKA_DIALOG_START, id, 0, 0);
        SIPUA_Raise(agent, SIPUA_CALLBACKFLAG_DIALOG_CONFIRMED, &id, &media);
    }
    return 0;
}

void SIPTU_ProcessRequest(SIPTransaction* t) {
    SIPUAContext* agent = t->agent;
    SIPMsg* request = t->request;
    if (std::strcmp(request->method, "BYE") == 0) {
        if (checkCredentials(agent, t, "[SIPUA] Send Bye Event TYPE %d fail!") != 0) {
            return;
        }
        SIPDialog* dialog = SIPDialog_Find(agent->dialogs, request, 0);
        const int code = dialog != nullptr ? 200 : 481;
        if (answer(agent, t, code) != 0) {
            SIPLog("[SIPUA] Send Bye Event TYPE %d fail!", code);
        }
        if (dialog != nullptr) {
            // Freed before the user hears of it: the callback may not end it a second time.
            std::uint32_t id = dialog->id;
            int reason = 1;
            SIPLog("Dialog ID %s received BYE, been terminated.", dialog->callID.id);
            SIPUA_KeepAlive_Signal(agent, SIPKA_DIALOG_END, id, 0, 0);
            SIPDialog_FreeOccupied(agent->dialogs, dialog);
            SIPUA_Raise(agent, SIPUA_CALLBACKFLAG_DIALOG_TERMINATED, &id, &reason);
        }
    } else if (std::strcmp(request->method, "OPTIONS") == 0) {
        answer(agent, t, 200);
    } else if (std::strcmp(request->method, "INFO") == 0) {
        if (checkCredentials(agent, t, "[SIPUA] Send INFO Event TYPE %d fail!") != 0) {
            return;
        }
        const int code = SIPDialog_Find(agent->dialogs, request, 0) != nullptr ? 200 : 481;
        if (answer(agent, t, code) != 0) {
            SIPLog("[SIPUA] Send INFO Event TYPE %d fail!", code);
        }
    } else {
        const int code = SIPTU_InCallStatus(request);
        SIPLog("[SIPUA] Receive %s Request, answered %d", request->method, code);
        answer(agent, t, code);
    }
}

// Finds the INVITE transaction a CANCEL is for; its early dialog ends here.
int SIPUA_PrepareToCancel(SIPUAContext* agent, SIPTransaction* cancel) {
    SIPTransaction* ict = nullptr;
    if (SIPTU_FindICTByRequestURI(agent, cancel->request->requestURI, &ict) != 0) {
        SIPLog("[SIPUA_PrepareToCancel] Wanted cancel ICT not found");
        return -1;
    }
    if (ict->dialogID != 0) {
        if (SIPDialog* early = SIPDialog_FindByID(agent->dialogs, ict->dialogID); early != nullptr) {
            SIPDialog_FreeOccupied(agent->dialogs, early);
        }
        ict->dialogID = 0;
    }
    return 0;
}

int SIPTU_ComposeBye(SIPUAContext* agent, SIPDialog* dialog, SIPMsg* msg) {
    OSMutex_Lock(agent->lock);
    const int result = SIPDialog_ComposeRequest(msg, SIPDIALOG_METHOD_BYE, &agent->identity, dialog);
    OSMutex_Unlock(agent->lock);
    return result;
}

int SIPTU_ComposeInfo(SIPUAContext* agent, SIPDialog* dialog, SIPMsg* msg) {
    OSMutex_Lock(agent->lock);
    const int result = SIPDialog_ComposeRequest(msg, SIPDIALOG_METHOD_INFO, &agent->identity, dialog);
    OSMutex_Unlock(agent->lock);
    return result;
}
