// The SIP message record: creation and reset, the body buffer pool, lists and matching.
#include "SIPMsg.h"

#include "SIPLog.h"
#include "SIPMsgText.h"
#include "SIPTextWriter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

using namespace siptext;

namespace {

// Pointers per block of a message's lists: few headers repeat.
constexpr int kListBlock = 3;

// Body buffers are taken by a request call on the caller's thread while the agent's steps parse
// and release others on theirs; this short lock is held only inside the three buffer calls.
std::mutex bodyLock;

}  // namespace

// The items go first, because the list holds only pointers to them.
void SIPMsg_FreeParamList(VUList** list) {
    VUList_Empty(*list, SIPMsg_FreeItem);
    VUList_Destroy(list);
}

// Fits items obtained from malloc or calloc, as the route strings and SIPParam records made here
// are.
void SIPMsg_FreeItem(void* item) { std::free(item); }

// The message only borrows bodyPool, which must outlive it: SIPMsg_Reset returns the body there.
// On failure *place is null, unless place itself was.
int SIPMsg_Create(SIPMsg** place, unsigned char* bodyPool, int bodyPoolCount) {
    if (place == nullptr) {
        return SIPMSG_FAILED;
    }
    *place = nullptr;
    auto* msg = static_cast<SIPMsg*>(std::calloc(1, sizeof(SIPMsg)));
    if (msg == nullptr) {
        return SIPMSG_OUT_OF_MEMORY;
    }
    // The record starts zeroed, so after a partial failure the lists not reached are still null
    // pointers when all three are destroyed.
    if (VUList_Initial(&msg->vias, kListBlock) != 0 || VUList_Initial(&msg->routes, kListBlock) != 0 ||
        VUList_Initial(&msg->otherHeaders, kListBlock) != 0) {
        VUList_Destroy(&msg->vias);
        VUList_Destroy(&msg->routes);
        VUList_Destroy(&msg->otherHeaders);
        std::free(msg);
        return SIPMSG_OUT_OF_MEMORY;
    }
    // 0 is a valid descriptor, so "no socket" needs -1. SIPMsg_Reset sets it again after its
    // memset.
    msg->via.socket = -1;
    msg->bodyPool = bodyPool;
    msg->bodyPoolCount = bodyPoolCount;
    *place = msg;
    return SIPMSG_OK;
}

// Empties a message for reuse without giving up what it was created with: the three list objects
// and the link to the body pool survive, while their items, the parameter lists and the body go.
int SIPMsg_Reset(SIPMsg* msg) {
    if (msg == nullptr) {
        return SIPMSG_FAILED;
    }
    VUList_Empty(msg->vias, SIPMsg_FreeItem);
    VUList_Empty(msg->routes, SIPMsg_FreeItem);
    VUList_Empty(msg->otherHeaders, SIPMsg_FreeItem);
    SIPMsg_FreeParamList(&msg->via.params);
    SIPMsg_FreeParamList(&msg->to.params);
    SIPMsg_FreeParamList(&msg->from.params);
    SIPMsg_FreeParamList(&msg->contact.params);
    // The body must go back before the memset, which wipes the only pointers to it and to its
    // pool.
    if (msg->body != nullptr) {
        SIPMsg_ReleaseMsgBodyBuf(msg->bodyPool, msg->bodyPoolCount, msg->body);
    }
    // Set aside across the memset; otherwise the lists would leak and the next use would find null
    // pointers.
    VUList* vias = msg->vias;
    VUList* routes = msg->routes;
    VUList* others = msg->otherHeaders;
    unsigned char* pool = msg->bodyPool;
    const int poolCount = msg->bodyPoolCount;
    std::memset(msg, 0, sizeof *msg);
    msg->vias = vias;
    msg->routes = routes;
    msg->otherHeaders = others;
    msg->bodyPool = pool;
    msg->bodyPoolCount = poolCount;
    msg->via.socket = -1;
    return SIPMSG_OK;
}

int SIPMsg_Destroy(SIPMsg** place) {
    if (place == nullptr || *place == nullptr) {
        return SIPMSG_FAILED;
    }
    SIPMsg* msg = *place;
    // The reset frees the items and returns the body, leaving just the three empty lists and the
    // record to free.
    SIPMsg_Reset(msg);
    VUList_Destroy(&msg->vias);
    VUList_Destroy(&msg->routes);
    VUList_Destroy(&msg->otherHeaders);
    std::free(msg);
    *place = nullptr;
    return SIPMSG_OK;
}

// Each slot is one flag byte, 0 for free and 1 for taken, followed by the body. The caller gets
// the address after the flag, so slot i's buffer starts at i * SIPMSG_BODY_SLOT_SIZE + 1. When all
// are taken, *buffer is left unchanged.
int SIPMsg_GetMsgBodyBuf(unsigned char* pool, int count, char** buffer) {
    if (pool == nullptr || count <= 0 || buffer == nullptr) {
        SIPLog("[SIPMsg_GetMsgBodyBuf] Invalid arguments");
        return SIPMSG_FAILED;
    }
    const std::lock_guard<std::mutex> guard(bodyLock);
    for (int i = 0; i < count; ++i) {
        unsigned char* slot = pool + static_cast<std::size_t>(i) * SIPMSG_BODY_SLOT_SIZE;
        if (slot[0] == 0) {
            slot[0] = 1;
            *buffer = reinterpret_cast<char*>(slot + 1);
            return SIPMSG_OK;
        }
    }
    SIPLog("[SIPMsg_GetMsgBodyBuf] No available message body buffer %d", count);
    return SIPMSG_FAILED;
}

// A null buffer counts as released, even without a pool. Otherwise the pointer must be exactly the
// one handed out; one moved forward into the body matches no slot and is refused.
int SIPMsg_ReleaseMsgBodyBuf(unsigned char* pool, int count, char* buffer) {
    if (buffer == nullptr) {
        return SIPMSG_OK;
    }
    if (pool == nullptr || count <= 0) {
        SIPLog("[SIPMsg_ReleaseMsgBodyBuf] Invalid arguments");
        return SIPMSG_FAILED;
    }
    const std::lock_guard<std::mutex> guard(bodyLock);
    for (int i = 0; i < count; ++i) {
        unsigned char* slot = pool + static_cast<std::size_t>(i) * SIPMSG_BODY_SLOT_SIZE;
        if (reinterpret_cast<char*>(slot + 1) == buffer) {
            slot[0] = 0;
            // SIPMsg_GetMsgBodyBuf does not clear a buffer, so the next taker relies on this wipe.
            // The lock keeps the slot from being taken before it is done.
            std::memset(slot + 1, 0, SIPMSG_BODY_SIZE);
            return SIPMSG_OK;
        }
    }
    SIPLog("[SIPMsg_ReleaseMsgBodyBuf] Unknow message body buffer pointer");
    return SIPMSG_FAILED;
}

// A null pool counts as 0. The figure can be out of date as soon as the lock is released.
int SIPMsg_CountUsedBodyBufs(const unsigned char* pool, int count) {
    const std::lock_guard<std::mutex> guard(bodyLock);
    int used = 0;
    for (int i = 0; pool != nullptr && i < count; ++i) {
        used += pool[static_cast<std::size_t>(i) * SIPMSG_BODY_SLOT_SIZE] != 0 ? 1 : 0;
    }
    return used;
}

int SIPMsg_AddUnknownHeader(VUList* list, const char* text, int length) {
    if (list == nullptr || text == nullptr || length < 0) {
        return SIPMSG_FAILED;
    }
    const std::string_view line(text, static_cast<std::size_t>(length));
    // The first colon divides the line, so later ones stay in the value: "X-Test:a:b" gives the
    // name "X-Test" and the value "a:b".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return SIPMSG_FAILED;
    }
    auto* param = static_cast<SIPParam*>(std::calloc(1, sizeof(SIPParam)));
    if (param == nullptr) {
        return SIPMSG_OUT_OF_MEMORY;
    }
    copyNoBlanks(param->name, sizeof param->name, line.substr(0, colon));
    copyCut(param->value, sizeof param->value, skipBlanks(line.substr(colon + 1)));
    // The list owns the record only once the append succeeds; until then it must be freed here.
    if (VUList_Append(list, param) != 0) {
        std::free(param);
        return SIPMSG_OUT_OF_MEMORY;
    }
    return SIPMSG_OK;
}

// Direction 0 keeps the order; any other value walks from the last item, so A, B, C is appended as
// C, B, A. On failure the copies already appended stay in target, for the caller to empty. The
// walk uses the source list's own cursor, so copy must not traverse that list.
int SIPMsg_CopyVUList(VUList* target, VUList* source, int direction, SIPMsgItemCopier copy, SIPMsgItemFreer free) {
    if (target == nullptr || source == nullptr || copy == nullptr) {
        return SIPMSG_FAILED;
    }
    for (void* item = direction == 0 ? VUList_First(source) : VUList_Last(source); item != nullptr;
         item = direction == 0 ? VUList_Next(source) : VUList_Prev(source)) {
        void* duplicate = nullptr;
        if (copy(&duplicate, item) != 0) {
            return SIPMSG_FAILED;
        }
        if (VUList_Append(target, duplicate) != 0) {
            SIPLog("[SIPMsg_CopyVUList] VUList_Append failed");
            if (free != nullptr) {
                free(duplicate);
            }
            return SIPMSG_FAILED;
        }
    }
    return SIPMSG_OK;
}

// The copy is a separate heap block, so SIPMsg_FreeItem can free it independently of the source.
int SIPMsg_CopyRouteSet(void** place, const void* string) {
    const char* text = static_cast<const char*>(string);
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy == nullptr) {
        SIPLog("[SIPMsg_CopyRouteSet] Out of memory");
        return SIPMSG_FAILED;
    }
    std::memcpy(copy, text, size);
    *place = copy;
    return SIPMSG_OK;
}

int SIPMsg_CopyUnknownParam(void** place, const void* param) {
    auto* copy = static_cast<SIPParam*>(std::malloc(sizeof(SIPParam)));
    if (copy == nullptr) {
        SIPLog("[SIPMsg_CopyUnknownParam] Out of memory");
        return SIPMSG_FAILED;
    }
    // A plain byte copy is enough, as the name and value are stored inside the record.
    std::memcpy(copy, param, sizeof(SIPParam));
    *place = copy;
    return SIPMSG_OK;
}

// The record found still belongs to the list. Pass a null found to ask only whether there is one.
int SIPMsg_FindParam(VUList* list, const char* name, SIPParam** found) {
    if (list == nullptr || name == nullptr) {
        return SIPMSG_FAILED;
    }
    const std::size_t n = std::strlen(name);
    for (void* item = VUList_First(list); item != nullptr; item = VUList_Next(list)) {
        auto* param = static_cast<SIPParam*>(item);
        if (SIPMsg_StrNCaseCmp(param->name, name, n) == 0) {
            if (found != nullptr) {
                *found = param;
            }
            return SIPMSG_OK;
        }
    }
    return SIPMSG_FAILED;
}

// Both parts are compared with case; a null argument never matches.
int SIPMsg_MatchCallID(const SIPCallID* a, const SIPCallID* b) {
    return a != nullptr && b != nullptr && std::strcmp(a->id, b->id) == 0 && std::strcmp(a->host, b->host) == 0 ? 1 : 0;
}

// Compares the composed texts, so transport, port, branch and the order of parameters all count,
// and letter case too. A Via that cannot be composed matches nothing, not even itself.
int SIPMsg_MatchVia(const SIPVia* a, const SIPVia* b) {
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    // Room for any Via a message can carry, so two Vias never match by a cut.
    char left[SIPMSG_COMPOSE_ROOM];
    char right[SIPMSG_COMPOSE_ROOM];
    if (SIPMsg_ComposeViaValue(a, left, sizeof left) < 0 || SIPMsg_ComposeViaValue(b, right, sizeof right) < 0) {
        return 0;
    }
    return std::strcmp(left, right) == 0 ? 1 : 0;
}

// With compareMethods 0 the number alone decides: "5 INVITE" and "5 ACK" match, as needed to pair
// an ACK with its INVITE. With any other value they do not.
int SIPMsg_MatchCSeq(const SIPCSeq* a, const SIPCSeq* b, int compareMethods) {
    if (a == nullptr || b == nullptr || a->number != b->number) {
        return 0;
    }
    return compareMethods == 0 || std::strcmp(a->method, b->method) == 0 ? 1 : 0;
}

// Returns the length written, or -1 for an unknown transport or too little room; after an
// overflow, out must not be used. Version "SIP/2.0", UDP, host "host", port 5070, branch "b1" and
// a bare rport request give "SIP/2.0/UDP host:5070;branch=b1;rport".
int SIPMsg_ComposeViaValue(const SIPVia* via, char* out, std::size_t capacity) {
    if (via == nullptr || out == nullptr || capacity == 0) {
        return -1;
    }
    if (via->transport != SIP_TRANSPORT_UDP && via->transport != SIP_TRANSPORT_TCP) {
        out[0] = '\0';
        return -1;
    }
    SIPTextWriter put{out, capacity};
    put.add("%s/%s %s", via->version, via->transport == SIP_TRANSPORT_UDP ? "UDP" : "TCP", via->host);
    if (via->port != 0) {
        put.add(":%u", static_cast<unsigned>(via->port));
    }
    if (via->branch[0] != '\0') {
        put.add(";branch=%s", via->branch);
    }
    if (via->rportRequest != 0) {
        put.add(";rport");
        // A request carries rport without a value; the number is added once the source port is
        // known.
        if (via->rportValue != 0) {
            put.add("=%u", static_cast<unsigned>(via->rportValue));
        }
        if (via->received != 0) {
            char dotted[INET_ADDRSTRLEN] = {};
            in_addr address{};
            // The address is kept in network byte order, as inet_ntop expects, so it is not
            // swapped.
            address.s_addr = via->received;
            inet_ntop(AF_INET, &address, dotted, sizeof dotted);
            put.add(";received=%s", dotted);
        }
    }
    VUList* params = via->params;
    // This walk moves the cursor of the parameter list, although via itself is const.
    for (void* item = VUList_First(params); item != nullptr; item = VUList_Next(params)) {
        const auto* param = static_cast<const SIPParam*>(item);
        if (param->value[0] != '\0') {
            put.add(";%s=%s", param->name, param->value);
        } else {
            put.add(";%s", param->name);
        }
    }
    return put.overflow ? -1 : static_cast<int>(put.used);
}

int SIPMsg_StrCaseCmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const char x = lower(*a);
        const char y = lower(*b);
        if (x != y) {
            // Compared as unsigned, so bytes above 127 sort after ASCII whether or not char is
            // signed.
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        }
        // Both characters are equal here, so one test shows that both strings have ended. "ab"
        // against "abc" has already returned -1 above.
        if (x == '\0') {
            return 0;
        }
    }
}

// Looks at no more than n characters: "Tag" and "tax" are equal for n 2, and give -1 for n 3. An n
// of 0 is always equal.
int SIPMsg_StrNCaseCmp(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char x = lower(a[i]);
        const char y = lower(b[i]);
        if (x != y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        }
        // Stops at a common end, so an n beyond both strings does not read past their terminators.
        if (x == '\0') {
            return 0;
        }
    }
    return 0;
}
