// The four transaction machines of the agent (RFC 3261 section 17.1 and 17.2): the client and
// server machines for INVITE and for every other request, one long function per kind, kept
// together so that each table of transitions reads in one place, and the step that hands an event
// to its transaction's machine. Finding, creating and timing transactions is in SIPTransaction.cpp.
#include "SIPLog.h"
#include "SIPUACore.h"

#include "NetUtility.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace {

void startTimer(SIPTimer& timer, std::int64_t now) {
    timer.deadline = timer.interval == -1 ? SIPTIMER_STOPPED : now + timer.interval;
}

int send(SIPUAContext* agent, SIPMsg* msg) { return msg != nullptr ? SIPMsg_SendComposed(agent->sockets, msg) : -1; }

// Keeps a response as the transaction's last one; the one kept before goes back to the pool.
void keepResponse(SIPTransaction* t, SIPEvent* event) {
    if (t->lastResponse != nullptr && t->lastResponse != event->msg) {
        SIPTU_FreeMessage(t->agent, t->lastResponse);
    }
    t->lastResponse = event->msg;
    event->msg = nullptr;
}

void reportSendFailure(SIPTransaction* t, SIPMsg* eventMsg) {
    SIPUAContext* agent = t->agent;
    const bool client = t->kind == SIPTRANS_ICT || t->kind == SIPTRANS_NICT;
    SIPMsg* msg = eventMsg != nullptr ? eventMsg : client ? t->request : t->lastResponse;
    if (msg == nullptr) {
        return;
    }
    if (msg->kind == SIPMSG_KIND_REQUEST) {
        SIPLog("[SIPUA] Send %s Requeset failed.", msg->method);
        if (std::strcmp(msg->method, "INFO") == 0) {
            if (SIPDialog* dialog = SIPDialog_Find(agent->dialogs, msg, 1); dialog != nullptr) {
                SIPUA_KeepAlive_Signal(agent, SIPKA_TIMER, dialog->id, 0, 0);
                SIPUA_KeepAlive_Signal(agent, SIPKA_LOSS_CHECK, dialog->id, 0, 0);
            }
        }
        char method[16];
        char target[128];
        std::snprintf(method, sizeof method, "%s", msg->method);
        std::snprintf(target, sizeof target, "%s", SIPTU_Target(msg->requestURI));
        SIPUA_Raise(agent, SIPUA_CALLBACKFLAG_SEND_FAIL, method, target);
    } else {
        SIPLog("[SIPUA] Send %d %s Response failed.", msg->statusCode, msg->reason);
        char method[16];
        char target[128];
        std::snprintf(method, sizeof method, "%s", msg->cseq.method);
        std::snprintf(target, sizeof target, "%s", SIPTU_Target(msg->to.uri));
        SIPUA_Raise(agent, SIPUA_CALLBACKFLAG_SEND_FAIL, method, target);
    }
}

// A client transaction that got no final answer in time ends with a send failure.
void timeOut(SIPTransaction* t, SIPTimer& retransmit, SIPTimer& limit, const char* name, int terminated) {
    stopTimer(retransmit);
    stopTimer(limit);
    SIPLog("Transaction ID %d Timer %s Fired, been TERMINATED.", static_cast<int>(t->id), name);
    reportSendFailure(t, nullptr);
    t->state = terminated;
}

// A provisional answer to a client transaction: kept, and handed to the transaction user.
void provisional(SIPTransaction* t, SIPEvent* e, int proceeding) {
    SIPMsg* response = e->msg;
    keepResponse(t, e);
    t->state = proceeding;
    SIPTU_ProcessResponse(t, response);
}

int executeICT(SIPTransaction* t, SIPEvent* e, std::int64_t now) {
    SIPTimer& a = t->timers[0];
    SIPTimer& b = t->timers[1];
    SIPTimer& d = t->timers[2];
    const int id = static_cast<int>(t->id);
    switch (t->state) {
    case ICT_IDLE:
        if (e->code == SIPEV_SEND_INVITE) {
            SIPLog("ICT %d send %s", id, t->request->method);
            if (send(t->agent, t->request) != 0) {
                reportSendFailure(t, nullptr);
                t->state = ICT_TERMINATED;
            } else {
                startTimer(a, now);
                startTimer(b, now);
                t->state = ICT_CALLING;
            }
        } else if (e->code == SIPEV_RECV_2XX) {
            SIPTU_CallbackOnRecvResent2xx(t, t->request);
            t->state = ICT_TERMINATED;
        } else {
            SIPLog("[SIPUA:ExecuteICTEvent] Wrong event %d for ICT %d ICT_IDLE state", e->code, id);
        }
        return 0;
    case ICT_CALLING:
    case ICT_PROCEEDING:
        switch (e->code) {
        case SIPEV_TIMER_A:
            if (t->state == ICT_PROCEEDING) {
                return 0;
            }
            a.interval *= 2;
            startTimer(a, now);
            if (send(t->agent, t->request) != 0) {
                SIPLog("Transport Error : retransmit REQUEST fail.");
                reportSendFailure(t, nullptr);
                t->state = ICT_TERMINATED;
                return 0;
            }
            SIPLog("ICT %d send %s", id, t->request->method);
            return 0;
        case SIPEV_TIMER_B:
            if (t->state == ICT_PROCEEDING) {
                break;
            }
            timeOut(t, a, b, "B", ICT_TERMINATED);
            return 0;
        case SIPEV_RECV_1XX:
            provisional(t, e, ICT_PROCEEDING);
            return 0;
        case SIPEV_RECV_2XX: {
            SIPMsg* response = e->msg;
            keepResponse(t, e);
            SIPTU_ProcessResponse(t, response);
            SIPLog("ICT %d received 2XX Response.", id);
            stopTimer(a);
            stopTimer(b);
            t->state = ICT_TERMINATED;
            return 0;
        }
        case SIPEV_RECV_3456XX:
            break;
        default:
            break;
        }
        if (e->code != SIPEV_RECV_3456XX) {
            SIPLog(t->state == ICT_CALLING ? "[SIPUA:ExecuteICTEvent] Wrong event %d for ICT %d ICT_CALLING state"
                                           : "[SIPUA:ExecuteICTEvent] Wrong event %d for ICT %d ICT_PROCEEDING state",
                   e->code, id);
            return 0;
        }
        [[fallthrough]];
    case ICT_COMPLETED:
        if (e->code == SIPEV_RECV_3456XX) {
            SIPMsg* response = e->msg;
            keepResponse(t, e);
            SIPMsg* ack = SIPUA_TakeMessage(t->agent);
            if (ack != nullptr) {
                if (t->request != nullptr && SIPMsg_ComposeAck(ack, t->request, response) == 0) {
                    SIPLog("ICT %d send non-2xx ACK", id);
                    send(t->agent, ack);
                }
                SIPTU_FreeMessage(t->agent, ack);
            }
            if (t->state != ICT_COMPLETED) {
                SIPTU_ProcessResponse(t, response);
                SIPLog("ICT %d received 3456XX Response.", id);
                startTimer(d, now);
            }
            stopTimer(a);
            stopTimer(b);
            t->state = ICT_COMPLETED;
        } else if (e->code == SIPEV_TIMER_D) {
            stopTimer(d);
            SIPLog("Transaction ID %d Timer D Fired, been TERMINATED.", id);
            t->state = ICT_TERMINATED;
        } else {
            SIPLog("[SIPUA:ExecuteICTEvent] Wrong event %d for ICT %d ICT_COMPLETED state", e->code, id);
        }
        return 0;
    case ICT_TERMINATED:
        return 0;
    default:
        SIPLog("[SIPUA:ExecuteICTEvent]Invalid FSM state %d", t->state);
        return -1;
    }
}

void resendLast(SIPTransaction* t, SIPEvent* e, const char* failLine) {
    SIPTU_FreeMessage(t->agent, e->msg);
    e->msg = nullptr;
    if (t->lastResponse != nullptr && send(t->agent, t->lastResponse) != 0) {
        SIPLog("%s", failLine);
    }
}

int executeIST(SIPTransaction* t, SIPEvent* e, std::int64_t now) {
    SIPTimer& g = t->timers[0];
    SIPTimer& h = t->timers[1];
    SIPTimer& i = t->timers[2];
    const int id = static_cast<int>(t->id);
    switch (t->state) {
    case IST_IDLE:
        if (e->code == SIPEV_RECV_INVITE) {
            t->state = IST_PROCEEDING;
            SIPTU_ProcessInvite(t);
        } else if (e->code == SIPEV_RECV_ACK) {
            SIPTU_ProcessAck(t);
            t->state = IST_TERMINATED;
        } else {
            SIPLog("Case1:Wrong event %d?", e->code);
        }
        return 0;
    case IST_PROCEEDING:
        switch (e->code) {
        case SIPEV_RECV_INVITE:
            resendLast(t, e, "Transport Error : retransmit RESPONSE fail.");
            return 0;
        case SIPEV_SEND_1XX:
            keepResponse(t, e);
            if (send(t->agent, t->lastResponse) != 0) {
                SIPLog("Transport Error : send 1XX fail.");
            }
            return 0;
        case SIPEV_SEND_2XX: {
            SIPMsg* ok = e->msg;
            e->msg = nullptr;
            if (send(t->agent, ok) != 0) {
                SIPLog("Transport Error : send 2XX fail.");
            }
            // The dialog keeps the 2xx and resends it until the ACK; else it ends with this one.
            bool kept = false;
            for (int k = 0; k < t->agent->dialogs->size; ++k) {
                kept = kept || t->agent->dialogs->slots[k].kept2xx == ok;
            }
            if (!kept) {
                SIPEvent own{t->id, e->code, ok, 0};
                keepResponse(t, &own);
            }
            t->state = IST_TERMINATED;
            return 0;
        }
        case SIPEV_SEND_3456XX:
            keepResponse(t, e);
            if (send(t->agent, t->lastResponse) != 0) {
                SIPLog("Transport Error : send 3456XX fail.");
            }
            if (g.interval != -1) {
                startTimer(g, now);
            }
            startTimer(h, now);
            t->state = IST_COMPLETED;
            return 0;
        default:
            SIPLog("Case2:Wrong event ?");
            return 0;
        }
    case IST_COMPLETED:
        switch (e->code) {
        case SIPEV_RECV_INVITE:
            resendLast(t, e, "Transport Error : retransmit RESPONSE fail.");
            return 0;
        case SIPEV_TIMER_G:
            g.interval = g.interval * 2 > SIPTIMER_T2 ? SIPTIMER_T2 : g.interval * 2;
            startTimer(g, now);
            if (t->lastResponse != nullptr && send(t->agent, t->lastResponse) != 0) {
                SIPLog("Transport Error : retransmit RESPONSE fail.");
            }
            return 0;
        case SIPEV_TIMER_H:
            stopTimer(h);
            SIPLog("Transaction ID %d Timer H Fired, been TERMINATED.", id);
            t->state = IST_TERMINATED;
            return 0;
        case SIPEV_RECV_ACK:
            startTimer(i, now);
            stopTimer(g);
            stopTimer(h);
            SIPLog("Transaction ID %d received ACK, been CONFIRMED.", id);
            SIPTU_FreeMessage(t->agent, t->ack);
            t->ack = e->msg;
            e->msg = nullptr;
            t->state = IST_CONFIRMED;
            return 0;
        default:
            SIPLog("Case3:Wrong event ?");
            return 0;
        }
    case IST_CONFIRMED:
        if (e->code == SIPEV_RECV_ACK) {
            SIPLog("Transaction ID %d received ACK again.", id);
            SIPTU_FreeMessage(t->agent, t->ack);
            t->ack = e->msg;
            e->msg = nullptr;
        } else if (e->code == SIPEV_TIMER_I) {
            stopTimer(i);
            SIPLog("Transaction ID %d Timer I Fired, been TERMINATED.", id);
            t->state = IST_TERMINATED;
        } else {
            SIPLog("Case4:Wrong event %d", e->code);
        }
        return 0;
    case IST_TERMINATED:
        SIPLog("Case5:Wrong event ?");
        return 0;
    default:
        SIPLog("Case6:Wrong event ?");
        return 0;
    }
}

int executeNICT(SIPTransaction* t, SIPEvent* e, std::int64_t now) {
    SIPTimer& eTimer = t->timers[0];
    SIPTimer& f = t->timers[1];
    SIPTimer& k = t->timers[2];
    const int id = static_cast<int>(t->id);
    const bool reg = t->request != nullptr && std::strcmp(t->request->method, "REGISTER") == 0;
    switch (t->state) {
    case NICT_IDLE:
        if (e->code != SIPEV_SEND_REQUEST) {
            SIPLog("[SIPUA:ExecuteNICTEvent] Wrong event %d for NICT %d NICT_IDLE state", e->code, id);
            return 0;
        }
        if (std::strcmp(t->request->method, "CANCEL") == 0 && SIPUA_PrepareToCancel(t->agent, t) != 0) {
            t->state = NICT_TERMINATED;
            return 0;
        }
        if (!reg) {
            SIPLog("NICT %d send %s", id, t->request->method);
        }
        {
            const int sent = send(t->agent, t->request);
            if (sent != 0) {
                reportSendFailure(t, nullptr);
            }
            if (std::strcmp(t->request->method, "BYE") == 0) {
                std::uint32_t none = 0;
                SIPUA_Raise(t->agent, SIPUA_CALLBACKFLAG_BYE_SENT, &none, nullptr);
            }
            if (sent != 0) {
                t->state = NICT_TERMINATED;
                return 0;
            }
        }
        startTimer(eTimer, now);
        startTimer(f, now);
        t->state = NICT_TRYING;
        return 0;
    case NICT_TRYING:
    case NICT_PROCEEDING:
        switch (e->code) {
        case SIPEV_TIMER_E:
            if (t->state == NICT_TRYING) {
                eTimer.interval = eTimer.interval * 2 > SIPTIMER_T2 ? SIPTIMER_T2 : eTimer.interval * 2;
            } else {
                eTimer.interval = SIPTIMER_T2;
            }
            startTimer(eTimer, now);
            if (send(t->agent, t->request) != 0) {
                SIPLog("Transport Error : retransmit REQUEST fail.");
                reportSendFailure(t, nullptr);
                t->state = NICT_TERMINATED;
                return 0;
            }
            if (!reg) {
                SIPLog("NICT %d resend %s", id, t->request->method);
            }
            return 0;
        case SIPEV_TIMER_F:
            timeOut(t, eTimer, f, "F", NICT_TERMINATED);
            return 0;
        case SIPEV_RECV_1XX:
            provisional(t, e, NICT_PROCEEDING);
            SIPLog("NICT Transaction ID %d received 1XX Response.", id);
            return 0;
        case SIPEV_RECV_2XX:
        case SIPEV_RECV_3456XX: {
            SIPMsg* response = e->msg;
            keepResponse(t, e);
            SIPTU_ProcessResponse(t, response);
            startTimer(k, now);
            stopTimer(eTimer);
            stopTimer(f);
            t->state = NICT_COMPLETED;
            return 0;
        }
        default:
            SIPLog("[SIPUA:ExecuteNICTEvent] Wrong event %d for NICT %d %d state", e->code, id, t->state);
            return 0;
        }
    case NICT_COMPLETED:
        switch (e->code) {
        case SIPEV_RECV_1XX:
        case SIPEV_RECV_2XX:
        case SIPEV_RECV_3456XX:
        case SIPEV_TIMER_E:
            return 0;
        case SIPEV_TIMER_K:
            stopTimer(k);
            if (!reg) {
                SIPLog("NICT Transaction ID %d Timer K Fired, been TERMINATED.", id);
            }
            t->state = NICT_TERMINATED;
            return 0;
        default:
            SIPLog("[SIPUA:ExecuteNICTEvent] Wrong event %d for NICT %d NICT_COMPLETED state", e->code, id);
            return 0;
        }
    case NICT_TERMINATED:
        return 0;
    default:
        SIPLog("[SIPUA:ExecuteNICTEvent] Invalid FSM state: %d", t->state);
        return -1;
    }
}

int executeNIST(SIPTransaction* t, SIPEvent* e, std::int64_t now) {
    SIPTimer& j = t->timers[0];
    const int id = static_cast<int>(t->id);
    switch (t->state) {
    case NIST_IDLE:
        if (e->code == SIPEV_RECV_REQUEST) {
            t->state = NIST_TRYING;
            SIPTU_ProcessRequest(t);
        } else {
            SIPLog("Case7:Wrong event %d?", e->code);
        }
        return 0;
    case NIST_TRYING:
    case NIST_PROCEEDING:
        if (e->code == SIPEV_SEND_1XX) {
            keepResponse(t, e);
            if (send(t->agent, t->lastResponse) != 0) {
                SIPLog("NIST Transport Error : send 1XX fail.");
            }
            t->state = NIST_PROCEEDING;
            return 0;
        }
        if (e->code == SIPEV_SEND_2XX || e->code == SIPEV_SEND_3456XX) {
            keepResponse(t, e);
            if (send(t->agent, t->lastResponse) != 0) {
                SIPLog("NIST Transport Error : send 1XX fail.");
            }
            startTimer(j, now);
            t->state = NIST_COMPLETED;
            return 0;
        }
        if (e->code == SIPEV_RECV_REQUEST && t->state == NIST_PROCEEDING) {
            resendLast(t, e, "NIST Transport Error : retransmit RESPONSE fail.");
            return 0;
        }
        SIPLog(t->state == NIST_TRYING ? "Case8:Wrong event %d" : "Case9:Wrong event ?", e->code);
        return 0;
    case NIST_COMPLETED:
        if (e->code == SIPEV_RECV_REQUEST) {
            resendLast(t, e, "NIST Transport Error : retransmit RESPONSE fail.");
        } else if (e->code == SIPEV_TIMER_J) {
            stopTimer(j);
            SIPLog("NIST ID %d Timer J Fired, been TERMINATED.", id);
            t->state = NIST_TERMINATED;
        } else {
            SIPLog("Case10:Wrong event ?");
        }
        return 0;
    case NIST_TERMINATED:
        SIPLog("Case5:Wrong event ?");
        return 0;
    default:
        SIPLog("Case6:Wrong event ?");
        return 0;
    }
}

}  // namespace

int SIPTU_Execute(SIPTransaction* t, SIPEvent* e) {
    if (e->code == SIPEV_TERMINATE) {
        t->state = t->kind == SIPTRANS_ICT    ? ICT_TERMINATED
                   : t->kind == SIPTRANS_IST  ? IST_TERMINATED
                   : t->kind == SIPTRANS_NICT ? NICT_TERMINATED
                                              : NIST_TERMINATED;
    }
    const std::int64_t now = SIPUA_Now();
    int result = 0;
    if (e->code != SIPEV_TERMINATE) {
        switch (t->kind) {
        case SIPTRANS_ICT:
            result = executeICT(t, e, now);
            break;
        case SIPTRANS_IST:
            result = executeIST(t, e, now);
            break;
        case SIPTRANS_NICT:
            result = executeNICT(t, e, now);
            break;
        case SIPTRANS_NIST:
            result = executeNIST(t, e, now);
            break;
        default:
            break;
        }
    }
    // Whatever message the machine did not take over goes back to the pool.
    SIPMsg* left = e->msg;
    e->msg = nullptr;
    if (left != nullptr && left != t->request && left != t->lastResponse && left != t->ack) {
        bool kept = false;
        for (int k = 0; k < t->agent->dialogs->size; ++k) {
            kept = kept || t->agent->dialogs->slots[k].kept2xx == left;
        }
        if (!kept) {
            SIPTU_FreeMessage(t->agent, left);
        }
    }
    return result;
}
