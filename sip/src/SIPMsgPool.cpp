/*
 * Manages a fixed array of message records split by `count`: entries below it are handed out,
 * those from it up to `size` are free. Taking a record advances `count`, and giving one back swaps
 * its entry to the boundary before lowering it, so entries change places while record pointers
 * stay valid. Creating and destroying take no lock, so neither may overlap another call on the
 * same pool.
 */
#include "SIPMsgPool.h"

#include "SIPLog.h"

#include <cstdlib>
#include <mutex>
#include <utility>

namespace {
// Records are taken by request calls on the caller's thread while the agent's steps return
// others on theirs; every pool shares this short lock, held only inside these calls.
std::mutex poolLock;
}  // namespace

int SIPMsgPool_Create(SIPMsgPool** out, int size, unsigned char* bodyPool, int bodyPoolCount) {
    if (out == nullptr || size <= 0) {
        return SIPMSG_OUT_OF_MEMORY;
    }
    *out = nullptr;
    auto* pool = static_cast<SIPMsgPool*>(std::calloc(1, sizeof(SIPMsgPool)));
    if (pool == nullptr) {
        return SIPMSG_OUT_OF_MEMORY;
    }
    pool->entries =
        static_cast<SIPMsgPoolEntry*>(std::calloc(static_cast<std::size_t>(size) + 1, sizeof(SIPMsgPoolEntry)));
    if (pool->entries == nullptr) {
        std::free(pool);
        return SIPMSG_OUT_OF_MEMORY;
    }
    for (int i = 0; i < size; ++i) {
        if (SIPMsg_Create(&pool->entries[i].msg, bodyPool, bodyPoolCount) != 0) {
            // Limits the cleanup to records already made: a failure at i = 3 destroys entries 0 to
            // 2.
            pool->size = static_cast<std::uint32_t>(i);
            SIPMsgPool_Destroy(pool);
            return SIPMSG_OUT_OF_MEMORY;
        }
    }
    pool->size = static_cast<std::uint32_t>(size);
    *out = pool;
    return 0;
}

int SIPMsgPool_Destroy(SIPMsgPool* pool) {
    if (pool == nullptr) {
        return -1;
    }
    // Handed-out records go too, so no caller may still hold one.
    for (std::uint32_t i = 0; i < pool->size; ++i) {
        SIPMsg_Destroy(&pool->entries[i].msg);
    }
    std::free(pool->entries);
    std::free(pool);
    return 0;
}

int SIPMsgPool_GetAvailable(SIPMsgPool* pool, SIPMsg** out) {
    if (pool == nullptr || out == nullptr) {
        SIPLog("[SIPMsgPool_GetAvailable] Invalide arguments");
        return SIPMSGPOOL_INVALID_ARGUMENTS;
    }
    *out = nullptr;
    const std::lock_guard<std::mutex> guard(poolLock);
    if (pool->count >= pool->size) {
        SIPLog("MsgPool dried up!");
        return -1;
    }
    SIPMsgPoolEntry& entry = pool->entries[pool->count];
    entry.inUse = 1;
    *out = entry.msg;
    ++pool->count;
    // With size 4, the fourth take returns SIPMSGPOOL_LAST_RECORD with a record, the fifth -1
    // without one.
    return pool->count == pool->size ? SIPMSGPOOL_LAST_RECORD : 0;
}

int SIPMsgPool_FreeOccupied(SIPMsgPool* pool, SIPMsg* msg) {
    if (pool == nullptr || msg == nullptr) {
        SIPLog("[SIPMsgPool_FreeOccupied] Invalide arguments");
        return SIPMSGPOOL_INVALID_ARGUMENTS;
    }
    const std::lock_guard<std::mutex> guard(poolLock);
    std::uint32_t index = 0;
    // Searches free entries as well, so a record given back twice is found and refused below.
    while (pool->entries[index].msg != nullptr && pool->entries[index].msg != msg) {
        ++index;
    }
    SIPMsgPoolEntry& entry = pool->entries[index];
    if (entry.msg == nullptr) {
        return -1;
    }
    // Swapping a free entry would push a record still in use into the free part.
    if (entry.inUse == 0) {
        SIPLog("Warning:Giveback unused Msg in %u/%u message pool(%d)(%s)(%d)(%s).", index, pool->count, msg->kind,
               msg->requestURI, msg->statusCode, msg->reason);
        return -1;
    }
    SIPMsg_Reset(msg);
    entry.inUse = 0;
    if (pool->count == 0) {
        SIPLog("Error:Msg record corrupted.");
        return -1;
    }
    // With count 3 and index 0, entries 0 and 2 trade places; count becomes 2 and the returned
    // record is next out.
    std::swap(entry, pool->entries[pool->count - 1]);
    --pool->count;
    return 0;
}

int SIPMsgPool_CountInUse(SIPMsgPool* pool) {
    if (pool == nullptr) {
        return 0;
    }
    const std::lock_guard<std::mutex> guard(poolLock);
    return static_cast<int>(pool->count);
}
