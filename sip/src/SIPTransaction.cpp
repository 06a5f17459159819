// The transactions of the agent (RFC 3261 section 17): finding or creating the transaction of
// each event and checking its timers. The four machines themselves are in
// SIPTransactionMachines.cpp.
#include "SIPLog.h"
#include "SIPUACore.h"

#include "NetUtility.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Transaction IDs come from one process-wide counter and are never reused.
std::uint32_t nextTransactionID() {
    static std::atomic<std::uint32_t> counter{0};
    std::uint32_t id = ++counter;
    while (id == 0) {
        id = ++counter;
    }
    return id;
}

SIPTransTable* tableOf(SIPUAContext* agent, int kind) {
    switch (kind) {
    case SIPTRANS_ICT:
        return &agent->ict;
    case SIPTRANS_IST:
        return &agent->ist;
    case SIPTRANS_NICT:
        return &agent->nict;
    case SIPTRANS_NIST:
        return &agent->nist;
    default:
        return nullptr;
    }
}

// A timer fires at its deadline: with a millisecond clock "at" and "just after" are one tick apart,
// and firing at it keeps the retransmission schedule on whole multiples of T1.
bool expired(const SIPTimer& timer, std::int64_t now) {
    return timer.deadline != SIPTIMER_STOPPED && timer.deadline <= now;
}

void setIntervals(SIPTransaction* t) {
    const int transport = t->request != nullptr ? t->request->via.transport : 0;
    std::int64_t udp[3] = {0, 0, 0};
    std::int64_t tcp[3] = {0, 0, 0};
    switch (t->kind) {
    case SIPTRANS_ICT:
        udp[0] = SIPTIMER_T1, udp[1] = SIPTIMER_64T1, udp[2] = 31900;
        tcp[0] = -1, tcp[1] = SIPTIMER_64T1, tcp[2] = 0;
        break;
    case SIPTRANS_IST:
        udp[0] = SIPTIMER_T1, udp[1] = SIPTIMER_64T1, udp[2] = SIPTIMER_T4;
        tcp[0] = -1, tcp[1] = SIPTIMER_64T1, tcp[2] = 0;
        break;
    case SIPTRANS_NICT:
        udp[0] = SIPTIMER_T1, udp[1] = SIPTIMER_64T1, udp[2] = SIPTIMER_T4;
        tcp[0] = -1, tcp[1] = SIPTIMER_64T1, tcp[2] = 0;
        break;
    case SIPTRANS_NIST:
        udp[0] = SIPTIMER_64T1;
        tcp[0] = 0;
        break;
    default:
        break;
    }
    for (int i = 0; i < 3; ++i) {
        t->timers[i].interval = transport == SIP_TRANSPORT_UDP ? udp[i] : transport == SIP_TRANSPORT_TCP ? tcp[i] : 0;
        stopTimer(t->timers[i]);
    }
}

// Server matching (RFC 3261 section 17.2.3, with the RFC 2543 fallback).
bool matchRequest(const SIPMsg* held, const SIPMsg* request) {
    if (request->cseq.method[0] == '\0' || request->via.version[0] == '\0' || held == nullptr) {
        SIPLog("Remote UA is not compliant: missing a Via header!");
        return false;
    }
    const char* branch = request->via.branch;
    const char* heldBranch = held->via.branch;
    constexpr char kMagic[] = "z9hG4bK";
    if (branch[0] != '\0') {
        if (std::strlen(heldBranch) != std::strlen(branch)) {
            return false;
        }
        if (std::strncmp(branch, kMagic, 7) == 0 && std::strncmp(heldBranch, kMagic, 7) == 0) {
            if (std::strcmp(branch, heldBranch) != 0 || request->via.host[0] == '\0' ||
                std::strcmp(request->via.host, held->via.host) != 0) {
                return false;
            }
            const auto port = [](std::uint16_t p) { return p == 0 ? 5060 : p; };
            if (port(request->via.port) != port(held->via.port)) {
                return false;
            }
            return std::strcmp(request->cseq.method, held->cseq.method) == 0 ||
                   (std::strcmp(held->cseq.method, "INVITE") == 0 && std::strcmp(request->cseq.method, "ACK") == 0);
        }
    } else if (heldBranch[0] != '\0') {
        return false;
    }
    if (SIPMsg_MatchCallID(&held->callID, &request->callID) != 1 ||
        std::strcmp(held->requestURI, request->requestURI) != 0 ||
        std::strcmp(held->from.tag, request->from.tag) != 0 || SIPMsg_MatchVia(&held->via, &request->via) != 1) {
        return false;
    }
    if (std::strcmp(request->method, "ACK") == 0) {
        return held->cseq.number == request->cseq.number;
    }
    return SIPMsg_MatchCSeq(&held->cseq, &request->cseq, 1) == 1 && std::strcmp(held->to.tag, request->to.tag) == 0;
}

// Client matching (RFC 3261 section 17.1.3).
bool matchResponse(const SIPMsg* request, const SIPMsg* response) {
    if (response->cseq.method[0] == '\0' || response->via.version[0] == '\0') {
        SIPLog("Remote UA is not compliant: missing a Via header!");
        return false;
    }
    return request != nullptr && response->via.branch[0] != '\0' &&
           std::strcmp(response->via.branch, request->via.branch) == 0 &&
           std::strcmp(response->cseq.method, request->cseq.method) == 0;
}

SIPTransaction* findMatching(SIPTransTable& table, const SIPMsg* msg, bool server) {
    for (int i = 0; i < table.size; ++i) {
        SIPTransaction* t = &table.entries[i];
        if (t->id != 0 && (server ? matchRequest(t->request, msg) : matchResponse(t->request, msg))) {
            return t;
        }
    }
    return nullptr;
}

// A stranger's server transaction that only absorbs retransmissions of a request already
// answered finally: the oldest such one, or null.
SIPTransaction* oldestSettledStranger(SIPTransTable& table) {
    SIPTransaction* oldest = nullptr;
    for (int i = 0; i < table.size; ++i) {
        SIPTransaction* t = &table.entries[i];
        const bool settled = t->state == NIST_COMPLETED || t->state == IST_COMPLETED || t->state == IST_CONFIRMED;
        if (t->id != 0 && t->stranger != 0 && settled && (oldest == nullptr || t->id < oldest->id)) {
            oldest = t;
        }
    }
    return oldest;
}

// How many entries of the table strangers' transactions hold.
int strangersIn(const SIPTransTable& table) {
    int strangers = 0;
    for (int i = 0; i < table.size; ++i) {
        strangers += table.entries[i].id != 0 && table.entries[i].stranger != 0 ? 1 : 0;
    }
    return strangers;
}

// The entry a new transaction takes. A server transaction of a stranger takes a free one only
// while strangers hold less than their share of the table (SIPTU_Admit has let it in); one of
// the agent's calls takes any free one, and when none is left, the entry of a stranger's
// settled transaction, which is ended for it. Null when there is no room.
SIPTransaction* roomFor(SIPUAContext* agent, SIPTransTable& table, int kind, const SIPMsg* request, bool* stranger) {
    const bool server = kind == SIPTRANS_IST || kind == SIPTRANS_NIST;
    *stranger = server && !SIPTU_InKnownDialog(agent, request);
    SIPTransaction* free = nullptr;
    for (int i = 0; i < table.size && free == nullptr; ++i) {
        free = table.entries[i].id == 0 ? &table.entries[i] : nullptr;
    }
    if (*stranger) {
        return strangersIn(table) < SIPUA_StrangerShare(table) ? free : nullptr;
    }
    if (free == nullptr && server) {
        free = oldestSettledStranger(table);
        if (free != nullptr) {
            SIPLog("[SIPUA] Transaction ID %d of a stranger ended early for a request of a call",
                   static_cast<int>(free->id));
            SIPUA_ResetTransaction(free, kind, agent);
            --agent->transactionsInUse;
        }
    }
    return free;
}

int createTransaction(SIPUAContext* agent, SIPEvent* event, SIPTransaction** place, int kind) {
    if (event->msg == nullptr || event->msg->callID.id[0] == '\0') {
        return -1;
    }
    SIPTransTable* table = tableOf(agent, kind);
    bool stranger = false;
    SIPTransaction* t = roomFor(agent, *table, kind, event->msg, &stranger);
    if (t == nullptr) {
        SIPLog("Transaction run out");
        return -64;
    }
    SIPUA_ResetTransaction(t, kind, agent);
    t->request = event->msg;
    setIntervals(t);
    t->state = kind == SIPTRANS_ICT    ? ICT_IDLE
               : kind == SIPTRANS_IST  ? IST_IDLE
               : kind == SIPTRANS_NICT ? NICT_IDLE
                                       : NIST_IDLE;
    t->authResends = event->authResends;
    t->stranger = stranger ? 1 : 0;
    agent->strangersThisPass += stranger ? 1 : 0;
    ++agent->transactionsInUse;
    t->id = nextTransactionID();
    *place = t;
    return 0;
}

// A 2xx for an INVITE of ours whose transaction ended not long ago (cancelled before any
// answer, say): the call it opened is acknowledged and ended.
bool answersEndedInvite(const SIPUAContext* agent, const SIPMsg* ok) {
    const std::int64_t now = SIPUA_Now();
    for (const SIPEndedInvite& ended : agent->endedInvites) {
        if (ended.branch[0] != '\0' && now <= ended.until && std::strcmp(ended.branch, ok->via.branch) == 0 &&
            std::strcmp(ended.callID, ok->callID.id) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool SIPTU_InKnownDialog(SIPUAContext* agent, const SIPMsg* request) {
    if (agent == nullptr || request == nullptr) {
        return false;
    }
    if (SIPDialog_Find(agent->dialogs, request, 0) != nullptr) {
        return true;
    }
    // A CANCEL names the transaction of the INVITE it cancels by that INVITE's branch.
    if (std::strcmp(request->method, "CANCEL") == 0 && request->via.branch[0] != '\0') {
        for (int i = 0; i < agent->ist.size; ++i) {
            const SIPTransaction& t = agent->ist.entries[i];
            if (t.id != 0 && t.stranger == 0 && t.request != nullptr &&
                std::strcmp(t.request->via.branch, request->via.branch) == 0) {
                return true;
            }
        }
    }
    return false;
}

bool SIPTU_Admit(SIPUAContext* agent, const SIPEvent* event) {
    if (agent == nullptr || event == nullptr || event->msg == nullptr) {
        return false;
    }
    const SIPMsg* msg = event->msg;
    if (msg->via.version[0] == '\0' || msg->cseq.method[0] == '\0') {
        // Nothing can match it, nor can it be answered.
        return false;
    }
    switch (event->code) {
    case SIPEV_RECV_INVITE:
    case SIPEV_RECV_ACK:
    case SIPEV_RECV_REQUEST: {
        SIPTransTable& table = event->code == SIPEV_RECV_REQUEST ? agent->nist : agent->ist;
        if (findMatching(table, msg, true) != nullptr || SIPTU_InKnownDialog(agent, msg)) {
            return true;
        }
        // A stranger's: answered while strangers have room, else dropped. An ACK of no call and
        // no INVITE being answered has nothing to acknowledge.
        return event->code != SIPEV_RECV_ACK && msg->callID.id[0] != '\0' &&
               agent->strangersThisPass < SIPUA_STRANGERS_PER_PASS && strangersIn(table) < SIPUA_StrangerShare(table);
    }
    case SIPEV_RECV_1XX:
    case SIPEV_RECV_2XX:
    case SIPEV_RECV_3456XX:
        if (std::strcmp(msg->cseq.method, "INVITE") == 0) {
            // A 2xx no INVITE transaction waits for is taken only for a call it confirms again.
            return findMatching(agent->ict, msg, false) != nullptr ||
                   (event->code == SIPEV_RECV_2XX &&
                    (SIPDialog_Find(agent->dialogs, msg, 1) != nullptr || answersEndedInvite(agent, msg)));
        }
        return findMatching(agent->nict, msg, false) != nullptr;
    default:
        return false;
    }
}

int SIPTU_StatelessStatus(const SIPMsg* request) {
    if (request == nullptr || request->kind != SIPMSG_KIND_REQUEST) {
        return 0;
    }
    const char* method = request->method;
    for (const char* transacted : {"INVITE", "ACK", "CANCEL", "BYE", "INFO"}) {
        if (std::strcmp(method, transacted) == 0) {
            return 0;
        }
    }
    const bool inCall = request->to.tag[0] != '\0';
    if (std::strcmp(method, "NOTIFY") == 0 || inCall) {
        return 481;
    }
    if (std::strcmp(method, "OPTIONS") == 0) {
        return 200;
    }
    return std::strcmp(method, "SUBSCRIBE") == 0 ? 489 : 405;
}

int SIPTU_InCallStatus(const SIPMsg* request) {
    if (std::strcmp(request->method, "NOTIFY") == 0) {
        return 481;
    }
    return std::strcmp(request->method, "SUBSCRIBE") == 0 ? 489 : 405;
}

int SIPTU_AnswerStatelessly(SIPUAContext* agent, const SIPEvent* event) {
    if (agent == nullptr || event == nullptr || event->msg == nullptr || event->code != SIPEV_RECV_REQUEST) {
        return -1;
    }
    SIPMsg* request = event->msg;
    const int status = SIPTU_StatelessStatus(request);
    if (status == 0 || request->via.version[0] == '\0' || request->cseq.method[0] == '\0' ||
        request->callID.id[0] == '\0' || findMatching(agent->nist, request, true) != nullptr ||
        SIPTU_InKnownDialog(agent, request)) {
        return -1;
    }
    const std::int64_t now = SIPUA_Now();
    if (agent->statelessRefilled == 0 || now < agent->statelessRefilled) {
        agent->statelessRefilled = now;
        agent->statelessTokens = SIPUA_STATELESS_BURST;
    }
    const std::int64_t earned = (now - agent->statelessRefilled) * SIPUA_STATELESS_PER_SECOND / 1000;
    if (earned > 0) {
        agent->statelessTokens =
            static_cast<int>(std::min<std::int64_t>(SIPUA_STATELESS_BURST, agent->statelessTokens + earned));
        agent->statelessRefilled += earned * 1000 / SIPUA_STATELESS_PER_SECOND;
    }
    if (agent->statelessTokens <= 0) {
        return SIPSOCK_DROPPED;
    }
    --agent->statelessTokens;
    SIPMsg* response = SIPUA_TakeMessage(agent);
    if (response == nullptr) {
        return SIPSOCK_DROPPED;
    }
    // The receipt's own line tells of the request; the answer adds none (a flood's answers,
    // within the rate, would double the lines).
    if (SIPTU_ComposeStatelessResponse(response, request, status) == 0) {
        SIPMsg_SendComposed(agent->sockets, response);
    }
    SIPTU_FreeMessage(agent, response);
    SIPTU_FreeMessage(agent, request);
    return 0;
}

const char* SIPTU_Target(const char* uri) { return std::strncmp(uri, "sip:", 4) == 0 ? uri + 4 : uri; }

void SIPTU_FreeMessage(SIPUAContext* agent, SIPMsg* msg) {
    if (agent != nullptr && msg != nullptr) {
        SIPMsgPool_FreeOccupied(agent->pool, msg);
    }
}

int SIPTU_MessageToEvent(SIPEvent* event, SIPMsg* msg) {
    if (event == nullptr || msg == nullptr) {
        return -1;
    }
    int code = 0;
    if (msg->kind == SIPMSG_KIND_REQUEST) {
        if (msg->method[0] == '\0' || msg->requestURI[0] == '\0') {
            return -1;
        }
        code = std::strcmp(msg->method, "INVITE") == 0 ? SIPEV_RECV_INVITE
               : std::strcmp(msg->method, "ACK") == 0  ? SIPEV_RECV_ACK
                                                       : SIPEV_RECV_REQUEST;
    } else if (msg->kind == SIPMSG_KIND_RESPONSE) {
        const int status = msg->statusCode;
        code = status >= 100 && status < 200   ? SIPEV_RECV_1XX
               : status >= 200 && status < 300 ? SIPEV_RECV_2XX
               : status >= 300 && status < 700 ? SIPEV_RECV_3456XX
                                               : 0;
    }
    if (code == 0) {
        return -1;
    }
    *event = SIPEvent{0, code, msg, 0};
    return 0;
}

SIPTransaction* SIPTU_FindByID(SIPUAContext* agent, std::uint32_t id) {
    for (SIPTransTable* table : {&agent->ist, &agent->nist, &agent->ict, &agent->nict}) {
        for (int i = 0; id != 0 && i < table->size; ++i) {
            if (table->entries[i].id == id) {
                return &table->entries[i];
            }
        }
    }
    return nullptr;
}

int SIPTU_GetTransaction(SIPUAContext* agent, SIPEvent* event, SIPTransaction** place) {
    if (agent == nullptr || event == nullptr || place == nullptr) {
        return -1;
    }
    *place = nullptr;
    if (event->transactionID != 0) {
        SIPTransTable* first = nullptr;
        SIPTransTable* second = nullptr;
        if (event->code >= SIPEV_SEND_INVITE && event->code <= SIPEV_SEND_REQUEST) {
            first = &agent->ict, second = &agent->nict;
        } else if (event->code >= SIPEV_SEND_1XX && event->code <= SIPEV_SEND_3456XX) {
            first = &agent->ist, second = &agent->nist;
        }
        SIPTransaction* found = nullptr;
        if (first != nullptr) {
            for (SIPTransTable* table : {first, second}) {
                for (int i = 0; found == nullptr && i < table->size; ++i) {
                    found = table->entries[i].id == event->transactionID ? &table->entries[i] : nullptr;
                }
            }
        } else {
            found = SIPTU_FindByID(agent, event->transactionID);
        }
        if (found == nullptr) {
            SIPLog("Transaction ID doesn't exist!");
            return -1;
        }
        *place = found;
        return 0;
    }
    SIPMsg* msg = event->msg;
    SIPTransaction* found = nullptr;
    int create = 0;
    switch (event->code) {
    case SIPEV_RECV_INVITE:
    case SIPEV_RECV_ACK:
        found = msg != nullptr ? findMatching(agent->ist, msg, true) : nullptr;
        create = SIPTRANS_IST;
        break;
    case SIPEV_RECV_REQUEST:
        found = msg != nullptr ? findMatching(agent->nist, msg, true) : nullptr;
        create = SIPTRANS_NIST;
        break;
    case SIPEV_RECV_1XX:
    case SIPEV_RECV_2XX:
    case SIPEV_RECV_3456XX:
        if (msg != nullptr && std::strcmp(msg->cseq.method, "INVITE") == 0) {
            found = findMatching(agent->ict, msg, false);
            create = event->code == SIPEV_RECV_2XX ? SIPTRANS_ICT : 0;
        } else if (msg != nullptr) {
            found = findMatching(agent->nict, msg, false);
        }
        break;
    case SIPEV_SEND_INVITE:
        create = SIPTRANS_ICT;
        break;
    case SIPEV_SEND_REQUEST:
        create = SIPTRANS_NICT;
        break;
    default:
        break;
    }
    if (found == nullptr && create != 0) {
        if (createTransaction(agent, event, &found, create) != 0) {
            SIPLog("SIPTU_GetTransactionByNew failed");
            found = nullptr;
        }
    }
    if (found == nullptr) {
        SIPLog("[SIPUA] Event %d fails to get transaction.", event->code);
        return -1;
    }
    event->transactionID = found->id;
    *place = found;
    return 0;
}

int SIPTU_AddEvent(SIPUAContext* agent, SIPEvent* event) {
    SIPTransaction* t = nullptr;
    if (SIPTU_GetTransaction(agent, event, &t) != 0) {
        SIPLog("[SIPTU_AddEvent] Get Transaction failed");
        return -1;
    }
    if (SIPUA_AddTransactionEvent(t, *event) != 0) {
        SIPLog("[SIPTU_AddEvent] Add Event failed");
        return -1;
    }
    return 0;
}

int SIPTU_FindICTByRequestURI(SIPUAContext* agent, const char* requestURI, SIPTransaction** place) {
    if (agent == nullptr || requestURI == nullptr || place == nullptr) {
        return -1;
    }
    for (int i = 0; i < agent->ict.size; ++i) {
        SIPTransaction* t = &agent->ict.entries[i];
        if (t->id != 0 && t->request != nullptr && std::strcmp(t->request->requestURI, requestURI) == 0) {
            *place = t;
            return 0;
        }
    }
    return -1;
}

int SIPTU_TimerCheck(SIPTransaction* t, std::int64_t now) {
    const SIPTimer* timers = t->timers;
    switch (t->state) {
    case ICT_CALLING:
        return expired(timers[1], now) ? SIPEV_TIMER_B : expired(timers[0], now) ? SIPEV_TIMER_A : 0;
    case ICT_COMPLETED:
        return expired(timers[2], now) ? SIPEV_TIMER_D : 0;
    case IST_COMPLETED:
        return expired(timers[1], now) ? SIPEV_TIMER_H : expired(timers[0], now) ? SIPEV_TIMER_G : 0;
    case IST_CONFIRMED:
        return expired(timers[2], now) ? SIPEV_TIMER_I : 0;
    case NICT_TRYING:
    case NICT_PROCEEDING:
        return expired(timers[1], now) ? SIPEV_TIMER_F : expired(timers[0], now) ? SIPEV_TIMER_E : 0;
    case NICT_COMPLETED:
        return expired(timers[2], now) ? SIPEV_TIMER_K : 0;
    case NIST_COMPLETED:
        return expired(timers[0], now) ? SIPEV_TIMER_J : 0;
    default:
        return 0;
    }
}
