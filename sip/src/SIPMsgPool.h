// The user agent's pool of message records: made once at start, handed out and taken back
// without allocation. No lock: only the user agent's steps use it.
#pragma once

#include "SIPMsg.h"

#include <cstdint>

struct SIPMsgPoolEntry {
    unsigned char inUse;
    SIPMsg* msg;
};

struct SIPMsgPool {
    std::uint32_t size;        // records
    std::uint32_t count;       // records handed out: always the first `count` entries
    SIPMsgPoolEntry* entries;  // size + 1; the last has no record and ends every scan
};

constexpr int SIPMSGPOOL_LAST_RECORD = -128;
constexpr int SIPMSGPOOL_INVALID_ARGUMENTS = static_cast<int>(0x80010003u);

// Creates `size` records whose bodies come from the user agent's body pool; 0 or -32.
int SIPMsgPool_Create(SIPMsgPool** out, int size, unsigned char* bodyPool, int bodyPoolCount);
// Frees every record and the pool; 0, or -1 for no pool.
int SIPMsgPool_Destroy(SIPMsgPool* pool);
// Hands out a free record: 0, or SIPMSGPOOL_LAST_RECORD when it was the last free one (handed
// out too: the caller gives it back with SIPMsgPool_FreeOccupied like any other); -1 with
// "MsgPool dried up!" when none is free; SIPMSGPOOL_INVALID_ARGUMENTS.
int SIPMsgPool_GetAvailable(SIPMsgPool* pool, SIPMsg** out);
// Resets a handed-out record and takes it back: 0; -1 for a record not in the pool, one not
// handed out (logged, nothing changes), or a corrupted count; SIPMSGPOOL_INVALID_ARGUMENTS.
int SIPMsgPool_FreeOccupied(SIPMsgPool* pool, SIPMsg* msg);
// How many records are handed out now (0 for no pool); safe beside the calls above on another
// thread.
int SIPMsgPool_CountInUse(SIPMsgPool* pool);
