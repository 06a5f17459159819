// The user agent core: its tables, the command queue, the three steps and the request calls.
#include "SIPUA.h"

#include "MonotonicClock.h"
#include "SIPLog.h"
#include "SIPUACore.h"

#include <sys/times.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Holds null until SIPUA_SetTickSource stores a function; SIPUA_SetSocket then falls back on
// processTicks. It is shared by the whole process, not kept per agent, and atomic so that it can
// be swapped while another thread registers a socket.
std::atomic<SIPUA_TickSource> tickSource{nullptr};

// The return value of times() is the tick count wanted here; the struct is filled but not read.
// The cast keeps the low 32 bits, so the count wraps, and two readings should be compared by
// unsigned difference.
std::uint32_t processTicks() {
    tms unused{};
    return static_cast<std::uint32_t>(::times(&unused));
}

// Null clears the field and counts as success. The precision in the format also bounds the read,
// so text needs no terminator within its first 64 characters, and snprintf cuts earlier still if
// capacity is smaller, leaving the field terminated either way.
bool copyField(char* field, std::size_t capacity, const char* text) {
    if (text == nullptr) {
        field[0] = '\0';
        return true;
    }
    // At most 64 characters, as the settings block holds them.
    std::snprintf(field, capacity, "%.64s", text);
    return true;
}

// Size may be 0, as for the ICT table of an agent without client sessions. One entry is then
// allocated anyway, because calloc(0) may return null and that would look like a failure; the
// loops go by size and do not touch it.
bool createTable(SIPTransTable& table, int size, int kind, SIPUAContext* agent) {
    table.size = size;
    table.entries = static_cast<SIPTransaction*>(
        std::calloc(size > 0 ? static_cast<std::size_t>(size) : 1u, sizeof(SIPTransaction)));
    if (table.entries == nullptr) {
        return false;
    }
    // Kind and agent are stamped on each entry now, before any use, and SIPUA_ResetTransaction
    // puts them back after its wipe. The timers are set to stopped explicitly rather than left at
    // calloc's zero.
    for (int i = 0; i < size; ++i) {
        table.entries[i].kind = kind;
        table.entries[i].agent = agent;
        for (SIPTimer& timer : table.entries[i].timers) {
            timer.deadline = SIPTIMER_STOPPED;
        }
    }
    return true;
}

// Copes with a table that was never built: entries is null then and the loop does not start, even
// though size may already be set. Used entries hand their messages back through the agent, so the
// message pool must still exist at this point.
void destroyTable(SIPTransTable& table, SIPUAContext* agent) {
    for (int i = 0; table.entries != nullptr && i < table.size; ++i) {
        if (table.entries[i].id != 0 || table.entries[i].request != nullptr) {
            SIPUA_ResetTransaction(&table.entries[i], table.entries[i].kind, agent);
        }
    }
    std::free(table.entries);
    table.entries = nullptr;
}

// Each failure undoes the steps before it in reverse order. The agent gets the queue pointer only
// once lock and semaphore both exist, so destroyQueue does not meet a half-made queue.
int createQueue(SIPUAContext* agent) {
    auto* queue = static_cast<SIPCommandQueue*>(std::calloc(1, sizeof(SIPCommandQueue)));
    if (queue == nullptr) {
        return -32;
    }
    if (OSMutex_Create(&queue->lock) != kOSResultOk) {
        std::free(queue);
        return -32;
    }
    // The semaphore starts at 0 and can count up to the queue's capacity: one post stands for one
    // queued command.
    if (OSSema_Create(&queue->sema, 0, SIPUA_QUEUE_SIZE) != kOSResultOk) {
        OSMutex_Destroy(&queue->lock);
        std::free(queue);
        return -32;
    }
    agent->queue = queue;
    return 0;
}

void destroyQueue(SIPUAContext* agent) {
    SIPCommandQueue* queue = agent->queue;
    if (queue == nullptr) {
        return;
    }
    SIPEvent left{};
    // Zero timeout makes this a poll that ends when the queue is empty. The records of commands
    // not yet run go back to the pool, which is why destroyContext takes the queue down before the
    // pool.
    while (SIPUA_QueueGet(agent, &left, 0) == 0) {
        SIPTU_FreeMessage(agent, left.msg);
    }
    OSSema_Destroy(&queue->sema);
    OSMutex_Destroy(&queue->lock);
    std::free(queue);
    agent->queue = nullptr;
}

// Also the cleanup path of a failed SIPUA_Create, so it must accept an agent built only in part;
// calloc left the members not yet reached at null. The order matters: queue, transaction tables
// and dialogs hold message records and go first, then the pool, then the body memory the pool was
// created over.
void destroyContext(SIPUAContext* agent) {
    if (agent == nullptr) {
        return;
    }
    SIPUA_ReportDropped(agent, true);
    SIPUA_KeepAlive_Destroy(agent);
    destroyQueue(agent);
    destroyTable(agent->ist, agent);
    destroyTable(agent->nist, agent);
    destroyTable(agent->ict, agent);
    destroyTable(agent->nict, agent);
    SIPDialog_FreeTable(&agent->dialogs);
    if (agent->pool != nullptr) {
        SIPMsgPool_Destroy(agent->pool);
    }
    std::free(agent->bodyPool);
    SIPSockMan_Destroy(&agent->sockets);
    if (agent->lock != nullptr) {
        OSMutex_Destroy(&agent->lock);
    }
    std::free(agent);
}

// Transport values 1, 3 and 4 count as TCP when the socket kind is chosen. SIPUA_Create applies a
// narrower check afterwards, so 3 and 4 pass here yet are refused for a side that has sessions.
bool tcpLike(std::uint32_t t) { return t == 1 || t == 3 || t == 4; }

// Takes a record for a request call: null (logged) when the pool is dry.
SIPMsg* takeRecord(SIPUAContext* agent, const char* label) {
    SIPMsg* msg = SIPUA_TakeMessage(agent);
    if (msg == nullptr) {
        SIPLog("[%s] SIPMsgPool_GetAvailable failed", label);
    }
    return msg;
}

// Queues a composed request; a full queue gives the record back and fails the call.
int queueRequest(SIPUAContext* agent, SIPMsg* msg, int code, const char* label) {
    // The command carries transaction ID 0, the value that marks a free table entry, so it names
    // no existing transaction.
    if (SIPUA_QueuePut(agent, SIPEvent{0, code, msg, 0}) != 0) {
        SIPLog("[%s] Command queue full", label);
        SIPTU_FreeMessage(agent, msg);
        return -1;
    }
    return 0;
}

// Receive path for one message: turn it into an event, try the stateless answer, ask for
// admission, then hand the event to its transaction. The order keeps requests that are answered on
// the spot from reaching the admission check or taking a transaction entry.
int deliver(void* user, SIPMsg* msg) {
    auto* agent = static_cast<SIPUAContext*>(user);
    SIPEvent event{};
    if (SIPTU_MessageToEvent(&event, msg) != 0) {
        return SIPSOCK_DROPPED;
    }
    // What a camera asks outside the call (its keep-alive OPTIONS, a NOTIFY) is answered now and
    // holds nothing, whatever its pace.
    if (const int stateless = SIPTU_AnswerStatelessly(agent, &event); stateless != -1) {
        return stateless;
    }
    if (!SIPTU_Admit(agent, &event)) {
        return SIPSOCK_DROPPED;
    }
    return SIPTU_AddEvent(agent, &event);
}

// Adapter for the socket manager's callback, whose user pointer SIPUA_Create sets to the agent.
void dropped(void* user, std::uint32_t address, std::uint16_t port) {
    SIPUA_NoteDropped(static_cast<SIPUAContext*>(user), address, port);
}

// The incoming-request check asks the agent's user for a password through the one callback.
int askPassword(void* user, int flag, SIPUserCredentials* record) {
    return SIPUA_Raise(static_cast<SIPUAContext*>(user), flag, record, nullptr);
}

// Guards the public calls. The ready flag is set as the last step of SIPUA_Create, so a null
// handle and an agent that was not completed are both turned away.
bool invalid(SIPUAContext* agent, const char* label) {
    if (agent == nullptr || agent->ready == 0) {
        SIPLog("[%s] Invalid argument", label);
        return true;
    }
    return false;
}

}  // namespace

// Returns null for a null agent or when no record could be had. The caller owns the record until
// it is queued or given back with SIPTU_FreeMessage.
SIPMsg* SIPUA_TakeMessage(SIPUAContext* agent) {
    SIPMsg* msg = nullptr;
    // The last free record comes with its own code; it is handed out like any other.
    const int taken = agent != nullptr ? SIPMsgPool_GetAvailable(agent->pool, &msg) : -1;
    return taken == 0 || taken == SIPMSGPOOL_LAST_RECORD ? msg : nullptr;
}

// Milliseconds from a monotonic clock, so changes of the system time do not move the deadlines
// computed from it. Values are meaningful only against other values from this function.
std::int64_t SIPUA_Now() { return static_cast<std::int64_t>(QNTR::MonotonicClock::nowMs()); }

// Runs the user's callback directly in the calling thread and returns its result. Without an agent
// or a callback the result is 0, which a caller cannot tell from a callback that returned 0.
int SIPUA_Raise(SIPUAContext* agent, int type, void* first, void* second) {
    return agent != nullptr && agent->callback != nullptr ? agent->callback(agent->user, type, first, second) : 0;
}

void SIPUA_SetTickSource(SIPUA_TickSource source) { tickSource.store(source); }

// Checks the configuration, sizes and builds the tables, copies the identity and publishes the
// handle last. The handle is nulled early, so once both pointers are valid a failure leaves it
// null; after the allocation each failure goes through destroyContext.
int SIPUA_Create(SIPUA_Handle* handle, const SIPUAConfig* config) {
    if (handle == nullptr || config == nullptr) {
        SIPLog("[SIPUA_Create] Invalid argument");
        return SIPUA_INVALID_ARGUMENT;
    }
    *handle = nullptr;
    if (config->version != SIPUA_CONFIG_VERSION) {
        SIPLog("[SIP UserAgent] Invalid Version");
        return SIPUA_VERSION_REFUSED;
    }
    const int ns = config->serverSessions;
    const int nc = config->clientSessions;
    if (ns < 0 || nc < 0) {
        return SIPUA_CREATE_FAILED;
    }
    std::uint32_t st = config->serverTransport;
    std::uint32_t ct = config->clientTransport;
    int kind = 0;
    // Picks one socket kind for both directions. Server 2 with client 2 gives UDP, 1 with 3 gives
    // TCP, and 2 with 1 gives both. Unless one side is 5, both values must be known ones, even for
    // a side without sessions: server 2 with client 0 is refused.
    if (st == 5 || ct == 5) {
        kind = SIPSOCK_KIND_BOTH;
    } else if (tcpLike(st) && tcpLike(ct)) {
        kind = SIPSOCK_PROTOCOL_TCP;
    } else if (st == 2 && ct == 2) {
        kind = SIPSOCK_PROTOCOL_UDP;
    } else if ((tcpLike(st) || st == 2) && (tcpLike(ct) || ct == 2)) {
        kind = SIPSOCK_KIND_BOTH;
    } else {
        return SIPUA_CREATE_FAILED;
    }
    // Sessions narrow the choice further: a server side accepts 1, 2 or 5, a client side 1 or 2. A
    // side with no sessions is not tested here, so client value 5 passes when clientSessions is 0.
    if ((ns > 0 && st != 1 && st != 2 && st != 5) || (nc > 0 && ct != 1 && ct != 2)) {
        return SIPUA_CREATE_FAILED;
    }
    auto* agent = static_cast<SIPUAContext*>(std::calloc(1, sizeof(SIPUAContext)));
    if (agent == nullptr) {
        return SIPUA_CREATE_FAILED;
    }
    agent->serverSessions = ns;
    agent->clientSessions = nc;
    agent->authCheck.enabled = config->checkCredentials != 0 ? 1 : 0;
    // Worked sizes for one server and two client sessions: 4 ICT, 4 IST, 8 NICT and 5 NIST
    // entries. That makes 8 body slots, since only the two INVITE tables count towards them, and 2
    // * 21 = 42 message records.
    const int ictSize = 2 * nc;
    const int istSize = 2 * ns + 2;
    const int nictSize = 2 * (ns + nc) + 2;
    const int nistSize = 3 * ns + 2;
    agent->bodyCount = istSize + ictSize;
    const int messages = 2 * (ictSize + istSize + nictSize + nistSize);
    // The steps run in order and stop at the first failure. The pool needs the body memory, and
    // the dialog table is given the pool, so neither can move ahead of what it depends on.
    bool made = SIPSockMan_Create(&agent->sockets, kind, ns + nc) == 0;
    agent->bodyPool = made ? static_cast<unsigned char*>(
                                 std::calloc(static_cast<std::size_t>(agent->bodyCount), SIPMSG_BODY_SLOT_SIZE))
                           : nullptr;
    made = made && agent->bodyPool != nullptr &&
           SIPMsgPool_Create(&agent->pool, messages, agent->bodyPool, agent->bodyCount) == 0 &&
           createQueue(agent) == 0 && createTable(agent->ist, istSize, SIPTRANS_IST, agent) &&
           createTable(agent->nist, nistSize, SIPTRANS_NIST, agent) &&
           createTable(agent->ict, ictSize, SIPTRANS_ICT, agent) &&
           createTable(agent->nict, nictSize, SIPTRANS_NICT, agent) &&
           SIPDialog_CreateTable(&agent->dialogs, ns + nc, agent->pool) == 0;
    if (!made) {
        destroyContext(agent);
        return SIPUA_CREATE_FAILED;
    }
    agent->sockets->dropped = dropped;
    agent->sockets->droppedUser = agent;
    agent->serverTransport = static_cast<int>(st);
    SIPUAIdentity& id = agent->identity;
    // Without client sessions the configured client transport is ignored and the identity uses
    // UDP.
    id.transport = nc > 0 ? static_cast<int>(ct) : SIP_TRANSPORT_UDP;
    copyField(id.uriName, sizeof id.uriName, config->uriName);
    copyField(id.uriDomain, sizeof id.uriDomain, config->uriDomain);
    copyField(id.authUser, sizeof id.authUser, config->authUser);
    copyField(id.authPassword, sizeof id.authPassword, config->authPassword);
    id.localAddress = config->localAddress;
    id.localPort = config->localPort;
    id.publicAddress = config->publicAddress;
    id.publicPort = config->publicPort;
    // A fixed peer needs both address and port; one alone is ignored. The address is stored as
    // given, so the configuration must hold it in network byte order, while the port is in host
    // order and converted here. The peer applies to UDP only.
    if (config->outboundAddress != 0 && config->outboundPort != 0) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_addr.s_addr = config->outboundAddress;
        peer.sin_port = htons(config->outboundPort);
        SIPSockMan_SetFixedPeer(agent->sockets, SIPSOCK_PROTOCOL_UDP, &peer);
    }
    // The mutex is not attempted when the keep-alive part fails. In both cases lock is forced to
    // null so that destroyContext does not destroy a mutex that was not created.
    if (SIPUA_KeepAlive_Create(agent) != 0 || OSMutex_Create(&agent->lock) != kOSResultOk) {
        agent->lock = nullptr;
        destroyContext(agent);
        return SIPUA_CREATE_FAILED;
    }
    if (config->serverThread == 1) {
        // The agent runs only inside its caller's steps; it offers no receiving thread.
        SIPLog("[SIPUA_Create] No server thread");
        destroyContext(agent);
        return SIPUA_THREAD_FAILED;
    }
    agent->ready = 1;
    *handle = agent;
    return 0;
}

// Frees the agent without taking its lock, so no other call may still be using it. The caller's
// copy of the handle is not cleared and must not be used again.
int SIPUA_Destroy(SIPUA_Handle agent) {
    if (agent == nullptr) {
        return SIPUA_INVALID_ARGUMENT;
    }
    destroyContext(agent);
    return 0;
}

// Also connects the credential check to the same callback through askPassword; until this is
// called the check has no password source from here. A null callback is refused, so an installed
// one can be replaced but not removed. No lock is taken.
int SIPUA_SetCallback(SIPUA_Handle agent, SIPUA_Callback callback, void* user) {
    if (agent == nullptr || callback == nullptr) {
        return SIPUA_INVALID_ARGUMENT;
    }
    agent->callback = callback;
    agent->user = user;
    agent->authCheck.passwordRequest = askPassword;
    agent->authCheck.user = agent;
    return 0;
}

int SIPUA_SetSocket(SIPUA_Handle agent, int socket, int protocol) {
    if (invalid(agent, "SIPUA_SetSocket")) {
        return SIPUA_INVALID_ARGUMENT;
    }
    // The tick source is loaded once, so a concurrent SIPUA_SetTickSource cannot change it between
    // the null test and the call. It runs before the lock is taken and so cannot hold up other
    // users of the identity.
    const SIPUA_TickSource source = tickSource.load();
    const std::uint32_t ticks = source != nullptr ? source() : processTicks();
    OSMutex_Lock(agent->lock);
    // Starts as the configured port and is passed by address, so registration can report a
    // different one. Only a successful UDP registration updates the identity; later requests and
    // SIPUA_GetLocalPort then see that port.
    std::uint16_t port = agent->identity.localPort;
    const int result = SIPSockMan_RegisterSocket(agent->sockets, socket, protocol, agent->identity.localAddress,
                                                 agent->identity.localPort, ticks, &port);
    if (result == 0 && protocol == SIPSOCK_PROTOCOL_UDP) {
        agent->identity.localPort = port;
    }
    OSMutex_Unlock(agent->lock);
    return result;
}

std::uint16_t SIPUA_GetLocalPort(SIPUA_Handle agent) {
    if (agent == nullptr) {
        return 0;
    }
    OSMutex_Lock(agent->lock);
    const std::uint16_t port = agent->identity.localPort;
    OSMutex_Unlock(agent->lock);
    return port;
}

// Records for the incoming data come from the agent's pool, and deliver receives the agent back as
// its user pointer.
int SIPUA_RecvSIPMessage(SIPUA_Handle agent, int socket) {
    if (invalid(agent, "SIPUA_RecvSIPMessage")) {
        return SIPUA_INVALID_ARGUMENT;
    }
    return SIPSockMan_Receive(agent->sockets, socket, agent->pool, deliver, agent);
}

// Gathers drops into one log line per spell instead of one per datagram. The first drop after a
// report clears the record and starts the clock; later ones add to the count and to the list of
// distinct address and port pairs.
void SIPUA_NoteDropped(SIPUAContext* agent, std::uint32_t address, std::uint16_t port) {
    if (agent == nullptr) {
        return;
    }
    SIPDropCount& drops = agent->drops;
    if (drops.dropped == 0) {
        drops = SIPDropCount{};
        drops.since = SIPUA_Now();
    }
    ++drops.dropped;
    bool known = false;
    for (int i = 0; i < drops.sources && !known; ++i) {
        known = drops.addresses[i] == address && drops.ports[i] == port;
    }
    // Once the list is full, a new source only sets the flag that adds "and others" to the report.
    // The datagram itself is still counted.
    if (!known && drops.sources < SIPUA_DROP_SOURCES) {
        drops.addresses[drops.sources] = address;
        drops.ports[drops.sources] = port;
        ++drops.sources;
    } else if (!known) {
        drops.moreSources = true;
    }
    SIPUA_ReportDropped(agent, false);
}

// Logs and clears the current spell once it has lasted SIPUA_DROP_REPORT_MS, or at once when
// forced, as on destruction. SIPUA_TimerCheck calls it too, so a spell gets reported even if no
// further datagram is dropped.
void SIPUA_ReportDropped(SIPUAContext* agent, bool force) {
    if (agent == nullptr || agent->drops.dropped == 0) {
        return;
    }
    SIPDropCount& drops = agent->drops;
    const std::int64_t spell = SIPUA_Now() - drops.since;
    if (!force && spell < SIPUA_DROP_REPORT_MS) {
        return;
    }
    // A source takes at most 23 characters: separator 2, address 15, colon 1, port 5. With 24
    // reserved for each and 32 spare for the ending and terminator, used stays below the buffer
    // size and the subtraction in the snprintf calls cannot wrap.
    char sources[SIPUA_DROP_SOURCES * 24 + 32] = {};
    std::size_t used = 0;
    for (int i = 0; i < drops.sources; ++i) {
        const std::uint32_t a = ntohl(drops.addresses[i]);
        used += static_cast<std::size_t>(std::snprintf(sources + used, sizeof sources - used, "%s%u.%u.%u.%u:%u",
                                                       i == 0 ? "" : ", ", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                                                       a & 0xFF, static_cast<unsigned>(drops.ports[i])));
    }
    std::snprintf(sources + used, sizeof sources - used, "%s", drops.moreSources ? " and others" : "");
    SIPLog("[SIPUA] Dropped %d datagrams that belong to no call or transaction in %lld ms, from %s", drops.dropped,
           static_cast<long long>(spell), sources);
    drops = SIPDropCount{};
}

// Copies the command into the ring under the lock. On -1 nothing was stored and the message still
// belongs to the caller; on 0 it passes to whoever takes the command out.
int SIPUA_QueuePut(SIPUAContext* agent, const SIPEvent& command) {
    SIPCommandQueue* queue = agent->queue;
    OSMutex_Lock(queue->lock);
    if (queue->count >= SIPUA_QUEUE_SIZE) {
        OSMutex_Unlock(queue->lock);
        return -1;
    }
    queue->entries[queue->tail] = command;
    // The tail wraps to 0 after the last slot. Count, not the two indexes, tells full from empty,
    // since head equals tail in both cases.
    queue->tail = (queue->tail + 1) % SIPUA_QUEUE_SIZE;
    ++queue->count;
    OSSema_Post(queue->sema);
    OSMutex_Unlock(queue->lock);
    return 0;
}

// Waits up to timeoutMs for a command; -1 means none was obtained and *command is unchanged.
int SIPUA_QueueGet(SIPUAContext* agent, SIPEvent* command, std::uint32_t timeoutMs) {
    SIPCommandQueue* queue = agent->queue;
    // The wait comes before the lock: waiting with the lock held would keep SIPUA_QueuePut from
    // adding the command awaited. A successful wait stands for one stored entry, so count is not
    // tested again.
    if (OSSema_Wait(queue->sema, timeoutMs) != 0) {
        return -1;
    }
    OSMutex_Lock(queue->lock);
    *command = queue->entries[queue->head];
    // Clears the slot so that the ring keeps no second pointer to a message now owned by the
    // receiver.
    queue->entries[queue->head] = SIPEvent{};
    queue->head = (queue->head + 1) % SIPUA_QUEUE_SIZE;
    --queue->count;
    OSMutex_Unlock(queue->lock);
    return 0;
}

// Returns an entry to its empty state: notes an ended INVITE, frees the messages the entry holds
// and wipes it. It does not touch transactionsInUse; SIPUA_ExecuteFSM lowers that itself.
void SIPUA_ResetTransaction(SIPTransaction* entry, int kind, SIPUAContext* agent) {
    if (entry == nullptr) {
        return;
    }
    if (const SIPMsg* invite = entry->request; agent != nullptr && entry->id != 0 && entry->kind == SIPTRANS_ICT &&
                                               invite != nullptr && invite->kind == SIPMSG_KIND_REQUEST &&
                                               std::strcmp(invite->method, "INVITE") == 0) {
        // Branch and Call-ID of a client INVITE are kept for 64*T1 after its transaction has gone.
        // The list is a ring, so when it is full the oldest note is overwritten even if its time
        // is not up. The strings are copied because the request is freed just below.
        SIPEndedInvite& ended = agent->endedInvites[agent->nextEndedInvite];
        agent->nextEndedInvite = (agent->nextEndedInvite + 1) % SIPUA_ENDED_INVITES;
        std::snprintf(ended.branch, sizeof ended.branch, "%s", invite->via.branch);
        std::snprintf(ended.callID, sizeof ended.callID, "%s", invite->callID.id);
        ended.until = SIPUA_Now() + SIPTIMER_64T1;
    }
    // One record can sit in several of these places, for instance as the request and as the
    // message of a pending event. Each distinct pointer is freed once: if owned[3] equals
    // owned[0], the inner loop finds it and index 3 is skipped.
    SIPMsg* owned[6] = {entry->request,       entry->lastResponse,  entry->ack,
                        entry->events[0].msg, entry->events[1].msg, entry->events[2].msg};
    for (int i = 0; i < 6; ++i) {
        bool seen = false;
        for (int j = 0; j < i; ++j) {
            seen = seen || owned[j] == owned[i];
        }
        if (!seen) {
            SIPTU_FreeMessage(agent, owned[i]);
        }
    }
    // The timers are carried across the wipe exactly as they stood, running deadlines included.
    // The timer pass skips entries whose id is 0, so they have no effect while the entry is free.
    SIPTimer timers[3];
    std::memcpy(timers, entry->timers, sizeof timers);
    *entry = SIPTransaction{};
    std::memcpy(entry->timers, timers, sizeof timers);
    entry->kind = kind;
    entry->agent = agent;
}

// Puts the event in the first slot whose code is 0 and overwrites its transaction ID with the
// entry's own. On -1 nothing is stored, and a message in the event stays with the caller.
int SIPUA_AddTransactionEvent(SIPTransaction* entry, const SIPEvent& event) {
    if (entry == nullptr) {
        return -1;
    }
    for (SIPEvent& slot : entry->events) {
        if (slot.code == 0) {
            slot = event;
            slot.transactionID = entry->id;
            return 0;
        }
    }
    SIPLog("[SIPUA]Transaction ID %d add Event %d fail!No more event slot available.", static_cast<int>(entry->id),
           event.code);
    return -1;
}

// Ends a transaction through its state machine: the event waits in a slot until SIPUA_ExecuteFSM
// runs it. It fails when no slot is free.
int SIPUA_TerminateTransaction(SIPTransaction* entry) {
    return SIPUA_AddTransactionEvent(entry, SIPEvent{entry != nullptr ? entry->id : 0, SIPEV_TERMINATE, nullptr, 0});
}

// Changes the state alone, leaving timers and pending events as they are. Setting a terminated
// state makes the next SIPUA_ExecuteFSM release the entry.
int SIPUA_SetTransactionState(SIPTransaction* entry, int state) {
    if (entry == nullptr) {
        return -1;
    }
    entry->state = state;
    return 0;
}

// First of the agent's steps: moves queued commands to their transactions until the queue is
// empty. Nothing is executed here; SIPUA_ExecuteFSM runs the events afterwards.
int SIPUA_CommandDeQueue(SIPUA_Handle agent) {
    if (invalid(agent, "SIPUA_CommandDeQueue")) {
        return SIPUA_INVALID_ARGUMENT;
    }
    agent->strangersThisPass = 0;
    SIPEvent command{};
    while (SIPUA_QueueGet(agent, &command, 0) == 0) {
        // A 2xx to an INVITE also concerns the dialog. If one matches, this answers an offer
        // within the call; otherwise the server transaction named by the command supplies the
        // request and media from which a dialog is created.
        if (command.code == SIPEV_SEND_2XX && command.msg != nullptr &&
            std::strcmp(command.msg->cseq.method, "INVITE") == 0) {
            SIPMsg* ok = command.msg;
            SIPDialog* dialog = SIPDialog_Find(agent->dialogs, ok, 0);
            if (dialog != nullptr) {
                // The answer to a new offer within the call: resent until its ACK like the first
                // one, while the call itself stays as it is (a confirmed call stays confirmed).
                SIPLog("Dialog ID %s re-INVITE received.", dialog->callID.id);
                // The dialog owns a single kept answer, so the previous one is freed before the
                // pointer is replaced.
                SIPTU_FreeMessage(agent, dialog->kept2xx);
                // Within a dialog the local tag must not change, so the new answer gets the tag
                // the dialog already has.
                std::snprintf(ok->to.tag, sizeof ok->to.tag, "%s", dialog->local.tag);
                dialog->kept2xx = ok;
                const std::int64_t now = SIPUA_Now();
                // Both clocks restart from the same instant: the first resend comes after
                // SIPDIALOG_RESEND_INTERVAL, and the wait for the ACK gets its full length again.
                dialog->resendInterval = SIPDIALOG_RESEND_INTERVAL;
                dialog->resendDeadline = now + dialog->resendInterval;
                dialog->ackWaitDeadline = now + dialog->ackWaitInterval;
            } else if (SIPTransaction* ist = SIPTU_FindByID(agent, command.transactionID);
                       ist != nullptr && ist->request != nullptr) {
                SIPDialog_ServerCreate(agent->dialogs, ist->request, ok, ist->media.address, ist->media.ports[0],
                                       ist->media.ports[1], SIPUA_Now(), &dialog);
            }
        }
        if (SIPTU_AddEvent(agent, &command) != 0) {
            SIPLog("[SIPUA] Add TU Event fail in CommandQueueCheck");
            // A 2xx a dialog keeps stays with the dialog; any other message goes back.
            bool kept = false;
            // Ownership is decided by comparing pointers over all dialog slots. The null test is
            // needed because a slot without a kept answer holds null and would otherwise match a
            // command that has no message.
            for (int k = 0; k < agent->dialogs->size; ++k) {
                kept = kept || (command.msg != nullptr && agent->dialogs->slots[k].kept2xx == command.msg);
            }
            if (!kept) {
                SIPTU_FreeMessage(agent, command.msg);
            }
        }
    }
    return 0;
}

// Tells whether a queued command, a pending event or a due transaction timer is waiting. Dialog
// resends, ACK waits and keep-alives are not considered; they depend on SIPUA_TimerCheck being
// called regularly.
bool SIPUA_HasWork(SIPUA_Handle agent) {
    if (agent == nullptr || agent->ready == 0) {
        return false;
    }
    // Reads the count under the lock instead of trying the semaphore, since a successful wait
    // would use up the post that belongs to the command.
    OSMutex_Lock(agent->queue->lock);
    const bool queued = agent->queue->count > 0;
    OSMutex_Unlock(agent->queue->lock);
    if (queued) {
        return true;
    }
    const std::int64_t now = SIPUA_Now();
    for (SIPTransTable* table : {&agent->ist, &agent->nist, &agent->ict, &agent->nict}) {
        for (int i = 0; i < table->size; ++i) {
            SIPTransaction* t = &table->entries[i];
            if (t->id == 0) {
                continue;
            }
            for (const SIPEvent& slot : t->events) {
                if (slot.code != 0) {
                    return true;
                }
            }
            if (SIPTU_TimerCheck(t, now) != 0) {
                return true;
            }
        }
    }
    return false;
}

// Turns due timers into events for SIPUA_ExecuteFSM, then looks after keep-alives, the drop report
// and unacknowledged 2xx answers. One time reading serves all the transaction and dialog checks in
// the pass.
int SIPUA_TimerCheck(SIPUA_Handle agent) {
    if (invalid(agent, "SIPUA_TimerCheck")) {
        return SIPUA_INVALID_ARGUMENT;
    }
    const std::int64_t now = SIPUA_Now();
    for (SIPTransTable* table : {&agent->ist, &agent->nist, &agent->nict, &agent->ict}) {
        for (int i = 0; i < table->size; ++i) {
            SIPTransaction* t = &table->entries[i];
            if (t->id == 0) {
                continue;
            }
            if (const int code = SIPTU_TimerCheck(t, now); code != 0) {
                SIPUA_AddTransactionEvent(t, SIPEvent{t->id, code, nullptr, 0});
            }
        }
    }
    SIPUA_KeepAlive_Check(agent);
    SIPUA_ReportDropped(agent, false);
    for (int i = 0; i < agent->dialogs->size; ++i) {
        SIPDialog* dialog = &agent->dialogs->slots[i];
        // Only a dialog that still keeps its 2xx has an ACK outstanding; the others have nothing
        // to resend or time out.
        if (dialog->state == SIPDIALOG_STATE_FREE || dialog->kept2xx == nullptr) {
            continue;
        }
        if (SIPDialog_AckWaitOver(dialog, now) != 0) {
            SIPLog("Dialog ID %s wait ACK timeout, been terminated.", dialog->callID.id);
            // SIPUA_Bye frees the dialog and calls the user, so the dialog must not be touched
            // after it. The else below keeps the resend from running on it.
            SIPUA_Bye(agent, dialog->id);
        } else if (SIPDialog_ResendDue(dialog, now) != 0) {
            SIPMsg_SendComposed(agent->sockets, dialog->kept2xx);
            // The interval doubles up to the limit SIPTIMER_T2: starting from 500 ms it becomes
            // 1000, then 2000, as long as the doubled value does not exceed the limit.
            dialog->resendInterval =
                dialog->resendInterval * 2 > SIPTIMER_T2 ? SIPTIMER_T2 : dialog->resendInterval * 2;
            dialog->resendDeadline = now + dialog->resendInterval;
        }
    }
    return 0;
}

// Runs the pending events of each transaction and releases those that have ended. One failing
// event does not stop the pass; only failures of client transactions turn the result into -1.
int SIPUA_ExecuteFSM(SIPUA_Handle agent) {
    if (invalid(agent, "SIPUA_ExecuteFSM")) {
        return SIPUA_INVALID_ARGUMENT;
    }
    bool failed = false;
    for (SIPTransTable* table : {&agent->ist, &agent->nist, &agent->ict, &agent->nict}) {
        for (int i = 0; i < table->size; ++i) {
            SIPTransaction* t = &table->entries[i];
            for (SIPEvent& slot : t->events) {
                // The id is tested again for each slot, because running an earlier event may have
                // changed the entry.
                if (t->id == 0 || slot.code == 0) {
                    continue;
                }
                // The slot is emptied before the event runs, so the state machine can queue a
                // follow-up in it. An event added while slot 0 runs takes slot 0 again and waits
                // for the next pass.
                SIPEvent event = slot;
                slot = SIPEvent{};
                if (SIPTU_Execute(t, &event) != 0 && (t->kind == SIPTRANS_ICT || t->kind == SIPTRANS_NICT)) {
                    failed = true;
                }
            }
            // States are compared only within the entry's own kind, as each kind has its own set
            // of values. The test stands outside the event loop, so an entry that SIPUA_Cancel
            // marked terminated is released even with no event pending.
            const bool terminated = (t->kind == SIPTRANS_ICT && t->state == ICT_TERMINATED) ||
                                    (t->kind == SIPTRANS_IST && t->state == IST_TERMINATED) ||
                                    (t->kind == SIPTRANS_NICT && t->state == NICT_TERMINATED) ||
                                    (t->kind == SIPTRANS_NIST && t->state == NIST_TERMINATED);
            if (terminated && t->id != 0) {
                SIPUA_ResetTransaction(t, t->kind, agent);
                --agent->transactionsInUse;
            }
        }
    }
    // Gathered after the releases above, so transactions that ended in this pass no longer count.
    SIPStatistics counts{};
    counts.dialogs = agent->dialogs->active;
    counts.dialogTableSize = agent->dialogs->size;
    counts.transactions = agent->transactionsInUse;
    counts.ictSize = agent->ict.size;
    counts.istSize = agent->ist.size;
    counts.nictSize = agent->nict.size;
    counts.nistSize = agent->nist.size;
    counts.messages = SIPMsgPool_CountInUse(agent->pool);
    counts.messagePoolSize = static_cast<int>(agent->pool->size);
    counts.bodies = SIPMsg_CountUsedBodyBufs(agent->bodyPool, agent->bodyCount);
    counts.bodyPoolSize = agent->bodyCount;
    SIPDialog_PrintStatistics(&agent->statisticsCalls, counts);
    if (failed) {
        SIPLog("[SIPUA] FSM execute error!");
        return -1;
    }
    return 0;
}

// Takes a record, composes the INVITE and queues it. A result of 0 means queued, not sent: the
// request goes on when SIPUA_CommandDeQueue and SIPUA_ExecuteFSM run.
int SIPUA_Invite(SIPUA_Handle agent, const char* target, const char* sdp) {
    if (invalid(agent, "SIPUA_Invite") || target == nullptr || sdp == nullptr) {
        return SIPUA_INVALID_ARGUMENT;
    }
    SIPMsg* msg = takeRecord(agent, "SIPUA_Invite");
    if (msg == nullptr) {
        return -1;
    }
    // The lock covers composing because SIPUA_SetAuth and SIPUA_SetSocket may change the identity
    // from another thread.
    OSMutex_Lock(agent->lock);
    const int composed = SIPMsg_ComposeInvite(msg, &agent->identity, target, sdp);
    OSMutex_Unlock(agent->lock);
    if (composed != 0) {
        SIPLog("[SIPUA_Invite] SIPMsg_ComposeInvite failed");
        SIPTU_FreeMessage(agent, msg);
        // Text that cannot be used is reported as the caller's mistake; other composing failures
        // give -1. The record has already gone back to the pool in both cases.
        return composed == SIPMSG_INVALID_TEXT ? SIPUA_INVALID_ARGUMENT : -1;
    }
    return queueRequest(agent, msg, SIPEV_SEND_INVITE, "SIPUA_Invite");
}

// Follows the same path as SIPUA_Invite, but has no body text and is queued as a plain request.
int SIPUA_Options(SIPUA_Handle agent, const char* target) {
    if (invalid(agent, "SIPUA_Options") || target == nullptr) {
        return SIPUA_INVALID_ARGUMENT;
    }
    SIPMsg* msg = takeRecord(agent, "SIPUA_Options");
    if (msg == nullptr) {
        return -1;
    }
    OSMutex_Lock(agent->lock);
    const int composed = SIPMsg_ComposeOptions(msg, &agent->identity, target);
    OSMutex_Unlock(agent->lock);
    if (composed != 0) {
        SIPLog("[SIPUA_Options] SIPMsg_ComposeOptions failed");
        SIPTU_FreeMessage(agent, msg);
        return composed == SIPMSG_INVALID_TEXT ? SIPUA_INVALID_ARGUMENT : -1;
    }
    return queueRequest(agent, msg, SIPEV_SEND_REQUEST, "SIPUA_Options");
}

// Finds the call by its request URI, so target must be the same text that was given to
// SIPUA_Invite.
int SIPUA_Cancel(SIPUA_Handle agent, const char* target) {
    if (invalid(agent, "SIPUA_Cancel") || target == nullptr) {
        return SIPUA_INVALID_ARGUMENT;
    }
    char uri[128];
    const int n = std::snprintf(uri, sizeof uri, "sip:%s", target);
    SIPTransaction* ict = nullptr;
    // The buffer holds 127 characters and a terminator, and "sip:" takes 4, so a target longer
    // than 123 characters is refused rather than looked up in a shortened form.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof uri || SIPTU_FindICTByRequestURI(agent, uri, &ict) != 0) {
        SIPLog("[SIPUA_Cancel] Matched ICT not found");
        return -1;
    }
    // Until a provisional answer (100 included) the camera may not know the INVITE: nothing is sent.
    if (ict->state == ICT_IDLE || ict->state == ICT_CALLING) {
        SIPUA_SetTransactionState(ict, ICT_TERMINATED);
        return 0;
    }
    SIPMsg* msg = takeRecord(agent, "SIPUA_Cancel");
    if (msg == nullptr) {
        return -1;
    }
    // The CANCEL is built from the INVITE the transaction holds, not from the identity, so the
    // agent's lock is not needed here.
    if (SIPTU_ComposeCancel(ict->request, msg) != 0) {
        SIPTU_FreeMessage(agent, msg);
        return -1;
    }
    return queueRequest(agent, msg, SIPEV_SEND_REQUEST, "SIPUA_Cancel");
}

// Ends a dialog from this side without telling the user; SIPUA_Bye adds the callback. The dialog
// is freed and 0 returned even when no BYE could be composed or queued, so success does not mean a
// BYE will go out.
int SIPUA_RemoveDialog(SIPUA_Handle agent, std::uint32_t dialogID) {
    if (invalid(agent, "SIPUA_RemoveDialog")) {
        return SIPUA_INVALID_ARGUMENT;
    }
    SIPDialog* dialog = SIPDialog_FindByID(agent->dialogs, dialogID);
    if (dialog == nullptr) {
        SIPLog("[SIPUA] Cann't remove dialog. Dialog ID doesn't exist.");
        return -1;
    }
    SIPUA_KeepAlive_Signal(agent, SIPKA_DIALOG_END, dialogID, 0, 0);
    SIPMsg* msg = SIPUA_TakeMessage(agent);
    if (msg != nullptr) {
        // The BYE is composed from the dialog and so must come before the dialog is freed. If
        // composing or queueing fails, the record is still ours and goes back.
        if (SIPTU_ComposeBye(agent, dialog, msg) != 0 ||
            SIPUA_QueuePut(agent, SIPEvent{0, SIPEV_SEND_REQUEST, msg, 0}) != 0) {
            SIPLog("[SIPUA] Cann't send BYE message.");
            SIPTU_FreeMessage(agent, msg);
        }
    } else {
        SIPLog("[SIPUA] Cann't send BYE message.");
    }
    SIPDialog_FreeOccupied(agent->dialogs, dialog);
    return 0;
}

// Removes the dialog and then reports its end, so the callback runs when the dialog is already
// gone. An unknown ID gives -1 and no callback; otherwise the result is the callback's own.
int SIPUA_Bye(SIPUA_Handle agent, std::uint32_t dialogID) {
    if (agent == nullptr) {
        return SIPUA_INVALID_ARGUMENT;
    }
    if (SIPUA_RemoveDialog(agent, dialogID) != 0) {
        return -1;
    }
    // The callback receives pointers to these two locals, which are valid only while it runs.
    std::uint32_t id = dialogID;
    int reason = 2;
    return SIPUA_Raise(agent, SIPUA_CALLBACKFLAG_DIALOG_TERMINATED, &id, &reason);
}

// Here null means "leave as it is", unlike in copyField, where null clears the field; passing an
// empty string clears it. Giving only a password therefore keeps the user name. Requests already
// composed are not changed.
int SIPUA_SetAuth(SIPUA_Handle agent, const char* user, const char* password) {
    if (agent == nullptr) {
        return SIPUA_INVALID_ARGUMENT;
    }
    OSMutex_Lock(agent->lock);
    if (user != nullptr) {
        copyField(agent->identity.authUser, sizeof agent->identity.authUser, user);
    }
    if (password != nullptr) {
        copyField(agent->identity.authPassword, sizeof agent->identity.authPassword, password);
    }
    OSMutex_Unlock(agent->lock);
    return 0;
}
