// Whether a message record holds nothing, as SIPMsg_Create and SIPMsg_Reset leave it: no field,
// no list item, no body buffer of its pool in use. Shared by the tests and the fuzz target.
#pragma once

#include "SIPMsg.h"

#include <cstring>

inline bool SIPMsgIsFresh(const SIPMsg* msg) {
    SIPMsg blank{};
    blank.vias = msg->vias;
    blank.routes = msg->routes;
    blank.otherHeaders = msg->otherHeaders;
    blank.bodyPool = msg->bodyPool;
    blank.bodyPoolCount = msg->bodyPoolCount;
    blank.via.socket = -1;
    return std::memcmp(&blank, msg, sizeof blank) == 0 && VUList_Count(msg->vias) == 0 &&
           VUList_Count(msg->routes) == 0 && VUList_Count(msg->otherHeaders) == 0 &&
           SIPMsg_CountUsedBodyBufs(msg->bodyPool, msg->bodyPoolCount) == 0;
}
