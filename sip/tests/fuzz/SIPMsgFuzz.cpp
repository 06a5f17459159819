// libFuzzer target: one received SIP message, parsed from an exact-size copy so a read past its
// length is caught. A refused message must leave the record empty (no field, no list item, no
// body buffer); an accepted one must be consistent, and parsing the same bytes again (as a
// stream reader does when more data arrives) must give the same result.
#include "SIPLog.h"
#include "SIPMsg.h"
#include "SIPMsgFresh.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

template <std::size_t N>
void requireTerminated(const char (&field)[N]) {
    if (strnlen(field, N) == N) {
        std::abort();
    }
}

void check(const SIPMsg* msg, int result, int offset, std::size_t size) {
    if (result != SIPMSG_OK) {
        if (!SIPMsgIsFresh(msg)) {
            std::abort();
        }
        return;
    }
    if (offset < 0 || static_cast<std::size_t>(offset) > size ||
        (msg->kind != SIPMSG_KIND_REQUEST && msg->kind != SIPMSG_KIND_RESPONSE) ||
        (msg->body != nullptr) != (msg->contentLength > 0)) {
        std::abort();
    }
    requireTerminated(msg->version);
    requireTerminated(msg->method);
    requireTerminated(msg->reason);
    requireTerminated(msg->requestURI);
    requireTerminated(msg->via.host);
    requireTerminated(msg->via.branch);
    requireTerminated(msg->to.uri);
    requireTerminated(msg->credentials.nonce);
    requireTerminated(msg->credentials.realm);
    requireTerminated(msg->userAgent);
    requireTerminated(msg->contentType);
    // A Via that can be written whole matches itself; one longer than a datagram matches nothing.
    static char via[SIPMSG_COMPOSE_ROOM];
    const bool viaFits = SIPMsg_ComposeViaValue(&msg->via, via, sizeof via) >= 0;
    // Composing what was read writes within the room, whole or not at all.
    static char text[SIPMSG_COMPOSE_ROOM];
    const int composed = SIPMsg_Compose(msg, text, sizeof text);
    if (composed >= static_cast<int>(sizeof text) || (composed >= 0 && text[composed] != '\0')) {
        std::abort();
    }
    if (viaFits && SIPMsg_MatchVia(&msg->via, &msg->via) != 1) {
        std::abort();
    }
}

}  // namespace

int SIPMsgFuzzOne(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 65535) {
        return 0;
    }
    std::vector<unsigned char> pool(SIPMSG_BODY_SLOT_SIZE, 0);
    SIPMsg* msg = nullptr;
    if (SIPMsg_Create(&msg, pool.data(), 1) != 0) {
        return 0;
    }
    std::vector<char> text(data, data + size);
    int offset = -1;
    const int first = SIPMsg_Parse(msg, text.data(), static_cast<int>(text.size()), &offset);
    check(msg, first, offset, size);
    SIPMsg_Reset(msg);
    const int again = SIPMsg_Parse(msg, text.data(), static_cast<int>(text.size()), &offset);
    if (again != first) {
        std::abort();
    }
    check(msg, again, offset, size);
    SIPMsg_Destroy(&msg);
    return 0;
}

#ifndef TIDEWELL_FUZZ_IN_SUITE
extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { return SIPMsgFuzzOne(data, size); }
#endif
