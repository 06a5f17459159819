/*
 * Keeps SIP dialogs in a table of fixed size and does digest authentication for both ends of a
 * call. A slot is taken from the table, filled from an INVITE and its response, looked up by
 * Call-ID and tags or by number, and emptied for reuse; its state field decides whether it is in
 * use, and the table's active count follows it. The client side computes the answer to a
 * challenge. The server side checks such answers against a table of nonces tied to source address
 * and port. Times are passed in by the caller, so deadlines and later queries must use one clock.
 */
#include "SIPDialog.h"

#include "MD5.h"
#include "SIPLog.h"
#include "SIPMsgPool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Route set lists grow in blocks of three.
constexpr int kRouteBlock = 3;

// Copies text into a fixed field; false when it had to be cut.
bool copyText(char* field, std::size_t capacity, const char* text) {
    // snprintf returns the length the whole text needs, not what it wrote, so a result equal to
    // the capacity already means a cut: a 33-byte field takes 32 characters. The field is
    // terminated even then.
    const int written = std::snprintf(field, capacity, "%s", text);
    return written >= 0 && static_cast<std::size_t>(written) < capacity;
}

// Zeroes a slot, keeping its route set list (emptied).
void clearSlot(SIPDialog* dialog) {
    // The lists must be released before the memset, which would wipe the only pointers to them.
    // The zeroing also marks the slot as free, so the code relies on SIPDIALOG_STATE_FREE being
    // zero.
    VUList_Empty(dialog->routeSet, SIPMsg_FreeItem);
    SIPMsg_FreeParamList(&dialog->local.params);
    SIPMsg_FreeParamList(&dialog->remote.params);
    VUList* routes = dialog->routeSet;
    std::memset(dialog, 0, sizeof *dialog);
    dialog->routeSet = routes;
}

// The first free slot, with its timers set up and stopped; null when all are in use.
SIPDialog* takeFreeSlot(SIPDialogTable* table) {
    // The slot is only picked here, not reserved: its state stays free until the caller sets it. A
    // caller that gives up midway therefore needs clearSlot but no change to the active count, and
    // two picks without a state change between them would return the same slot.
    for (int i = 0; i < table->size; ++i) {
        SIPDialog* dialog = &table->slots[i];
        if (dialog->state == SIPDIALOG_STATE_FREE) {
            dialog->resendInterval = SIPDIALOG_RESEND_INTERVAL;
            dialog->ackWaitInterval = SIPDIALOG_ACK_WAIT;
            dialog->resendDeadline = 0;
            dialog->ackWaitDeadline = 0;
            return dialog;
        }
    }
    return nullptr;
}

// A dialog identifier from the millisecond clock, made unique within the table and never 0: two
// calls made in one clock tick must still be told apart.
std::uint32_t newIdentifier(SIPDialogTable* table) {
    // The slot being filled is still marked free, so the lookup passes over it and compares only
    // with dialogs in use. If the clock reads 5000 and dialogs 5000 and 5001 exist, the result is
    // 5002; a wrap past the largest value skips 0.
    std::uint32_t id = SIPMsg_Milliseconds();
    while (id == 0 || SIPDialog_FindByID(table, id) != nullptr) {
        ++id;
    }
    return id;
}

// The route set as the answer's Record-Route values reversed (RFC 3261 section 12.1.2). One
// header may hold several values separated by commas (RFC 3261 section 7.3.1); each is a route
// of its own, or a BYE would name two proxies as one.
int takeRouteSet(SIPDialog* dialog, const SIPMsg* response) {
    // Emptying first makes a second call replace the set: SIPDialog_Confirm runs this again on a
    // dialog that may already hold the routes of an early response.
    VUList_Empty(dialog->routeSet, SIPMsg_FreeItem);
    std::vector<std::string> routes;
    // Collects the values in header order, then appends them backwards. Headers "<sip:a;lr>,
    // <sip:b;lr>" and "<sip:c;lr>" give the set c, b, a.
    for (void* item = VUList_First(response->routes); item != nullptr; item = VUList_Next(response->routes)) {
        const std::string value = static_cast<const char*>(item);
        bool quoted = false;
        int angle = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= value.size(); ++i) {
            // The pass at i == size() sees an invented comma, so the last value is stored by the
            // same branch as the others.
            const char c = i < value.size() ? value[i] : ',';
            if (c == '"' && (i == 0 || value[i - 1] != '\\')) {
                quoted = !quoted;
            } else if (!quoted && c == '<') {
                ++angle;
            } else if (!quoted && c == '>' && angle > 0) {
                // Commas inside quotes or angle brackets belong to the value, so only one outside
                // both splits. A ">" with no open bracket is ignored, which keeps the depth from
                // going negative.
                --angle;
            } else if (c == ',' && !quoted && angle == 0) {
                std::string part = value.substr(start, i - start);
                // For a part made only of blanks the first erase removes everything; the second
                // then gets npos + 1, which is 0, and is harmless on the empty string. Such parts,
                // as in "a,,b", are dropped.
                part.erase(0, part.find_first_not_of(" \t"));
                part.erase(part.find_last_not_of(" \t") + 1);
                if (!part.empty()) {
                    routes.push_back(part);
                }
                start = i + 1;
            }
        }
    }
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        void* copy = nullptr;
        if (SIPMsg_CopyRouteSet(&copy, it->c_str()) != 0) {
            return -1;
        }
        // Once appended, the copy belongs to the list and is released through SIPMsg_FreeItem;
        // until then it has to be freed here.
        if (VUList_Append(dialog->routeSet, copy) != 0) {
            SIPMsg_FreeItem(copy);
            return -1;
        }
    }
    return 0;
}

// The tag decides when the stored party has one; the URI is compared only while it has none. The
// order of arguments matters, since only the first party's tag chooses the rule.
bool sameParty(const SIPNameAddr& party, const SIPNameAddr& other) {
    return party.tag[0] != '\0' ? std::strcmp(party.tag, other.tag) == 0 : std::strcmp(party.uri, other.uri) == 0;
}

}  // namespace

// Meant for raw storage only: the memset drops whatever the slot held, so on a used slot the old
// route list and parameters would be lost. Emptying a used slot is clearSlot's work, which keeps
// the list.
int SIPDialog_Initial(SIPDialog* dialog) {
    if (dialog == nullptr) {
        return -1;
    }
    std::memset(dialog, 0, sizeof *dialog);
    if (VUList_Initial(&dialog->routeSet, kRouteBlock) != 0) {
        SIPLog("[SIPDialog_Initial] VUList_Initial failed");
        return -1;
    }
    return 0;
}

int SIPDialog_CreateTable(SIPDialogTable** table, int size, SIPMsgPool* pool) {
    if (table == nullptr || size <= 0) {
        return -1;
    }
    auto* made = static_cast<SIPDialogTable*>(std::calloc(1, sizeof(SIPDialogTable)));
    if (made == nullptr) {
        return -1;
    }
    made->slots = static_cast<SIPDialog*>(std::calloc(static_cast<std::size_t>(size), sizeof(SIPDialog)));
    made->pool = pool;
    *table = made;
    // The size is still 0 here, so SIPDialog_FreeTable touches no slot, frees the table and sets
    // the caller's pointer back to null.
    if (made->slots == nullptr) {
        SIPDialog_FreeTable(table);
        return -1;
    }
    for (int i = 0; i < size; ++i) {
        // The size grows with the loop so that a failure at slot i makes SIPDialog_FreeTable visit
        // slots 0 to i and none that was not yet set up.
        made->size = i + 1;
        if (SIPDialog_Initial(&made->slots[i]) != 0) {
            SIPDialog_FreeTable(table);
            return -1;
        }
    }
    return 0;
}

void SIPDialog_FreeTable(SIPDialogTable** table) {
    if (table == nullptr || *table == nullptr) {
        return;
    }
    SIPDialogTable* t = *table;
    for (int i = 0; i < t->size && t->slots != nullptr; ++i) {
        SIPDialog* dialog = &t->slots[i];
        // Freeing an occupied dialog hands its kept 2xx back to the message pool, so the pool must
        // still exist when the table is freed. The route list itself survives that step and is
        // destroyed separately below.
        if (dialog->state != SIPDIALOG_STATE_FREE) {
            SIPDialog_FreeOccupied(t, dialog);
        }
        VUList_Empty(dialog->routeSet, SIPMsg_FreeItem);
        VUList_Destroy(&dialog->routeSet);
    }
    std::free(t->slots);
    std::free(t);
    *table = nullptr;
}

// Side 1 takes From as the local party and To as the remote one; side 0 swaps them. A match needs
// the Call-ID, the exact local tag and the remote party, so two dialogs forked from one INVITE are
// told apart by their remote tags.
SIPDialog* SIPDialog_Find(SIPDialogTable* table, const SIPMsg* msg, int side) {
    if (table == nullptr || msg == nullptr) {
        return nullptr;
    }
    if (side != 0 && side != 1) {
        SIPLog("[MatchDialogID] Invalid SIPUA type:%d", side);
        return nullptr;
    }
    const SIPNameAddr& mine = side == 1 ? msg->from : msg->to;
    const SIPNameAddr& theirs = side == 1 ? msg->to : msg->from;
    for (int i = 0; i < table->size; ++i) {
        SIPDialog* dialog = &table->slots[i];
        if (dialog->state != SIPDIALOG_STATE_FREE && SIPMsg_MatchCallID(&dialog->callID, &msg->callID) == 1 &&
            std::strcmp(dialog->local.tag, mine.tag) == 0 && sameParty(dialog->remote, theirs)) {
            return dialog;
        }
    }
    return nullptr;
}

SIPDialog* SIPDialog_FindByID(SIPDialogTable* table, std::uint32_t id) {
    if (table == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < table->size; ++i) {
        if (table->slots[i].state != SIPDIALOG_STATE_FREE && table->slots[i].id == id) {
            return &table->slots[i];
        }
    }
    return nullptr;
}

// Builds the caller's dialog: the local party is the INVITE's From, the remote party is the
// response's To, which carries the tag chosen by the other end. The resend and ACK deadlines stay
// 0, so the timer queries answer 0 for it. The place is written only on success.
int SIPDialog_ClientCreate(SIPDialogTable* table, int state, const SIPMsg* invite, const SIPMsg* response,
                           SIPDialog** place) {
    if (table == nullptr || invite == nullptr || response == nullptr || place == nullptr) {
        SIPLog("[SIPDialog_ClientCreate] Invalid arguments");
        return -1;
    }
    if (state != SIPDIALOG_STATE_EARLY && state != SIPDIALOG_STATE_CONFIRMED) {
        SIPLog("[SIPDialog_ClientCreate] Invalid Dialog state %d", state);
        return -1;
    }
    SIPDialog* dialog = takeFreeSlot(table);
    if (dialog == nullptr) {
        SIPLog("[SIPDialog_ClientCreate] Create Dialog Fail!");
        return -1;
    }
    dialog->id = newIdentifier(table);
    dialog->callID = invite->callID;
    copyText(dialog->remoteTarget, sizeof dialog->remoteTarget, response->contact.uri);
    dialog->localCSeq = invite->cseq.number;
    dialog->remoteCSeq = 0;
    if (SIPMsg_CopyNameAddr(&dialog->local, &invite->from) != 0 ||
        SIPMsg_CopyNameAddr(&dialog->remote, &response->to) != 0 || takeRouteSet(dialog, response) != 0) {
        // The slot was neither marked as used nor counted, so releasing the partial copies is
        // enough to undo everything.
        clearSlot(dialog);
        SIPLog("[SIPDialog_ClientCreate] Create Dialog Fail!");
        return -1;
    }
    dialog->state = state;
    SIPLog(state == SIPDIALOG_STATE_EARLY ? "Early Dialog Call-ID %s, Session ID %d created."
                                          : "Confirmed Dialog Call-ID %s, Session ID %d created.",
           dialog->callID.id, static_cast<int>(dialog->id));
    ++table->active;
    *place = dialog;
    return 0;
}

// Moves a dialog to confirmed with the data of the final answer, which may differ from an early
// response in tag, contact and routes. The identifier, Call-ID and local CSeq stay. On failure the
// state is unchanged, though the remote party may already be replaced.
int SIPDialog_Confirm(SIPDialog* dialog, const SIPMsg* ok) {
    if (dialog == nullptr || ok == nullptr) {
        return -1;
    }
    // The old parameter list must go first, because the copy below writes over the record that
    // points to it.
    SIPMsg_FreeParamList(&dialog->remote.params);
    if (SIPMsg_CopyNameAddr(&dialog->remote, &ok->to) != 0 || takeRouteSet(dialog, ok) != 0) {
        return -1;
    }
    copyText(dialog->remoteTarget, sizeof dialog->remoteTarget, ok->contact.uri);
    dialog->state = SIPDIALOG_STATE_CONFIRMED;
    return 0;
}

// Builds the called side's dialog, so the parties are mirrored: local is To and remote is From,
// both read from the 2xx. It starts as early, and its route set stays empty.
int SIPDialog_ServerCreate(SIPDialogTable* table, const SIPMsg* invite, SIPMsg* ok, std::uint32_t mediaAddress,
                           std::uint16_t audioPort, std::uint16_t otherPort, std::int64_t now, SIPDialog** place) {
    SIPDialog* dialog =
        table != nullptr && invite != nullptr && ok != nullptr && place != nullptr ? takeFreeSlot(table) : nullptr;
    if (dialog == nullptr) {
        SIPLog("Create Dialog Fail!");
        return -1;
    }
    dialog->id = newIdentifier(table);
    dialog->callID = ok->callID;
    if (SIPMsg_CopyNameAddr(&dialog->local, &ok->to) != 0 || SIPMsg_CopyNameAddr(&dialog->remote, &ok->from) != 0) {
        clearSlot(dialog);
        SIPLog("Create Dialog Fail!");
        return -1;
    }
    ++table->active;
    dialog->state = SIPDIALOG_STATE_EARLY;
    copyText(dialog->remoteTarget, sizeof dialog->remoteTarget, invite->contact.uri);
    dialog->localCSeq = 0;
    dialog->remoteCSeq = invite->cseq.number;
    dialog->resendDeadline = now + dialog->resendInterval;
    dialog->ackWaitDeadline = now + dialog->ackWaitInterval;
    // From here the dialog owns the 2xx, kept for resending, and SIPDialog_FreeOccupied returns it
    // to the pool. When this function returns -1 the message still belongs to the caller.
    dialog->kept2xx = ok;
    dialog->mediaAddress = mediaAddress;
    dialog->mediaPorts[0] = audioPort;
    dialog->mediaPorts[1] = otherPort;
    SIPLog("Dialog Call-ID %s, Session ID %d created .", dialog->callID.id, static_cast<int>(dialog->id));
    *place = dialog;
    return 0;
}

// Ends a dialog and makes its slot reusable. Pointers to it held elsewhere then refer to a free
// slot or, later, to another call. A second call before the slot is reused returns -1 and leaves
// the count alone.
int SIPDialog_FreeOccupied(SIPDialogTable* table, SIPDialog* dialog) {
    if (table == nullptr || dialog == nullptr || table->active <= 0 || dialog->state == SIPDIALOG_STATE_FREE) {
        return -1;
    }
    --table->active;
    // The message goes back before clearSlot wipes the pointer to it. A refusal by the pool is
    // only logged, and the slot is freed regardless.
    if (dialog->kept2xx != nullptr && SIPMsgPool_FreeOccupied(table->pool, dialog->kept2xx) != 0) {
        SIPLog("[SIPDialog_FreeOccupied] FreeMessage failed");
    }
    clearSlot(dialog);
    return 0;
}

// A deadline of 0 means the timer is stopped. The comparison is strict: with a deadline of 1000
// the answer is 0 at 1000 and 1 at 1001. Nothing is rearmed here, so it keeps answering 1 until
// the caller moves the deadline.
int SIPDialog_ResendDue(const SIPDialog* dialog, std::int64_t now) {
    return dialog != nullptr && dialog->resendDeadline != 0 && dialog->resendDeadline < now ? 1 : 0;
}

int SIPDialog_AckWaitOver(const SIPDialog* dialog, std::int64_t now) {
    return dialog != nullptr && dialog->ackWaitDeadline != 0 && dialog->ackWaitDeadline < now ? 1 : 0;
}

// Fills the request's credentials with the digest answer to a challenge. The request's method and
// URI must be final before the call, since both enter the hash and a later change would invalidate
// the answer.
int SIPDialog_ComputeDigest(const SIPUAIdentity* identity, const SIPCredentials* challenge, SIPMsg* request) {
    if (identity == nullptr || challenge == nullptr || request == nullptr) {
        return -1;
    }
    // The answer's header follows the challenge's: WWW-Authenticate leads to Authorization,
    // Proxy-Authenticate to Proxy-Authorization. The answer kinds map to themselves, so stored
    // credentials can serve again as the challenge.
    int kind = 0;
    switch (challenge->kind) {
    case SIP_CREDENTIALS_WWW_AUTHENTICATE:
    case SIP_CREDENTIALS_AUTHORIZATION:
        kind = SIP_CREDENTIALS_AUTHORIZATION;
        break;
    case SIP_CREDENTIALS_PROXY_AUTHENTICATE:
    case SIP_CREDENTIALS_PROXY_AUTHORIZATION:
        kind = SIP_CREDENTIALS_PROXY_AUTHORIZATION;
        break;
    default:
        return -1;
    }
    // The user name goes into a quoted value: a line break or a quote would forge a header.
    if (std::strpbrk(identity->authUser, "\r\n\"") != nullptr) {
        SIPLog("[SIPDialog_ComputeDigest] Text not allowed in a header");
        return SIPMSG_INVALID_TEXT;
    }
    // The challenge may be the request's own record (a dialog's stored credentials).
    const SIPCredentials from = *challenge;
    SIPCredentials& out = request->credentials;
    out = SIPCredentials{};
    out.kind = kind;
    copyText(out.uri, sizeof out.uri, request->requestURI);
    copyText(out.username, sizeof out.username, identity->authUser);
    copyText(out.nonce, sizeof out.nonce, from.nonce);
    copyText(out.realm, sizeof out.realm, from.realm);
    copyText(out.opaque, sizeof out.opaque, from.opaque);
    char ha1[kMD5HexSize];
    char ha2[kMD5HexSize];
    // The digest form without qop: HA1 = MD5(user:realm:password), HA2 = MD5(method:URI), response
    // = MD5(HA1:nonce:HA2). The null pointer ends each list of pieces.
    MD5_HashStrings(ha1, identity->authUser, ":", from.realm, ":", identity->authPassword,
                    static_cast<const char*>(nullptr));
    MD5_HashStrings(ha2, request->cseq.method, ":", request->requestURI, static_cast<const char*>(nullptr));
    MD5_HashStrings(out.response, ha1, ":", from.nonce, ":", ha2, static_cast<const char*>(nullptr));
    return 0;
}

namespace {

// A new nonce for the source, into the prepared 401 and, with an entry, into the table. The
// random part keeps it from being guessed from the source and the time.
void makeNonce(SIPAuthCheck* check, SIPMsg* response, const SIPMsg* request, int index, std::int64_t seconds,
               std::int64_t millis) {
    // Four fields of eight hex digits make 32 characters plus the terminator. The last one scales
    // the milliseconds by 1000/1024, so 500 gives 488 and 999 gives 975.
    char text[40];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", static_cast<unsigned>(request->peerAddress),
                  static_cast<unsigned>(request->peerPort), static_cast<unsigned>(seconds),
                  static_cast<unsigned>((millis * 1000) >> 10));
    const std::string salt = SIPMsg_Uniqueness();
    char nonce[kMD5HexSize];
    MD5_HashStrings(nonce, text, salt.c_str(), static_cast<const char*>(nullptr));
    copyText(response->credentials.nonce, sizeof response->credentials.nonce, nonce);
    // Without a free entry the client still receives a nonce, but it is not remembered, so an
    // answer built on it will be challenged again.
    if (index < 0) {
        SIPLog("[SIPUA] Nonce Table No Space");
        return;
    }
    SIPNonceEntry& entry = check->entries[index];
    copyText(entry.nonce, sizeof entry.nonce, nonce);
    entry.address = request->peerAddress;
    entry.port = request->peerPort;
    entry.expiry = seconds + SIPAUTH_NONCE_LIFETIME;
    SIPLog("Generate Nonce[%d]=%s", index, nonce);
}

}  // namespace

// Returns 0 when the request may pass, which includes checking being switched off, and -1
// otherwise. After a challenge the response holds the fresh nonce. The time is in milliseconds,
// while nonce expiry is kept in whole seconds.
int SIPDialog_CheckAuth(SIPAuthCheck* check, SIPMsg* response, const SIPMsg* request, std::int64_t now) {
    if (check == nullptr || check->enabled == 0) {
        return 0;
    }
    if (response == nullptr || request == nullptr) {
        return -1;
    }
    SIPUserCredentials record{};
    // A user name too long for the record is nobody's: cut short it could name another user.
    const bool wholeName = copyText(record.username, sizeof record.username, request->credentials.username);
    const std::int64_t seconds = now / 1000;
    const std::int64_t millis = now % 1000;

    // The live entry of this source (the last one wins), else the first free or expired one;
    // expired entries met on the way are cleared.
    int match = -1;
    int chosen = -1;
    for (int i = 0; i < SIPAUTH_NONCE_ENTRIES; ++i) {
        SIPNonceEntry& entry = check->entries[i];
        // An expiry of 0 marks a free entry. The limit is inclusive: an entry expiring at second
        // 100 is still live during second 100 and is cleared from 101 on.
        if (entry.expiry != 0 && entry.expiry >= seconds) {
            if (entry.address == request->peerAddress && entry.port == request->peerPort) {
                match = i;
            }
            continue;
        }
        if (entry.expiry != 0) {
            entry = SIPNonceEntry{};
        }
        if (chosen < 0) {
            chosen = i;
        }
    }
    const bool found = match >= 0;
    // A known source reuses its own entry, so a new challenge replaces its old nonce rather than
    // filling a second place. The index is -1 only when every entry is live and none is this
    // source's.
    const int index = found ? match : chosen;

    bool right = false;
    const bool hasCredentials = request->credentials.kind != SIP_CREDENTIALS_NONE;
    // The callback is asked even for a request without credentials, then with an empty user name.
    // A missing callback or a cut name counts as a refusal.
    const int refused = !wholeName || check->passwordRequest == nullptr
                            ? -1
                            : check->passwordRequest(check->user, SIPUA_CALLBACKFLAG_PASSWORD_REQUEST, &record);
    if (hasCredentials && refused == 0) {
        // Neither the stand-in for HA1 nor the expected answer is logged: either would let a
        // reader of the log answer any later challenge.
        char ha2[kMD5HexSize];
        char expected[kMD5HexSize];
        MD5_HashStrings(ha2, request->method, ":", request->requestURI, static_cast<const char*>(nullptr));
        // The record's password stands where HA1 stands in SIPDialog_ComputeDigest, so an answer
        // computed there matches only if the callback supplies MD5(user:realm:password) in hex.
        MD5_HashStrings(expected, record.password, ":", request->credentials.nonce, ":", ha2,
                        static_cast<const char*>(nullptr));
        right = std::strlen(request->credentials.response) >= 32 &&
                std::strncmp(request->credentials.response, expected, 32) == 0;
    }
    std::memset(&record, 0, sizeof record);
    SIPLog("scAuthResult scLookupResult iNonceIndex = %d %d %d", right ? 0 : -1, found ? 0 : -1, index);

    // A request without credentials is challenged like any other that does not pass.
    if (!found || std::strcmp(check->entries[match].nonce, request->credentials.nonce) != 0) {
        response->credentials.stale = right ? 1 : 0;
        makeNonce(check, response, request, index, seconds, millis);
        return -1;
    }
    // The nonce was current but the answer wrong. The entry gets a new nonce, so the old one
    // cannot be tried again.
    if (!right) {
        makeNonce(check, response, request, index, seconds, millis);
        return -1;
    }
    // INFO prolongs the nonce from the present second, so a call that keeps sending it does not
    // have to authenticate anew. BYE ends its use at once. Other methods leave the expiry as it
    // was.
    if (std::strcmp(request->method, "INFO") == 0) {
        check->entries[match].expiry = seconds + SIPAUTH_NONCE_LIFETIME;
    } else if (std::strcmp(request->method, "BYE") == 0) {
        check->entries[match] = SIPNonceEntry{};
    }
    return 0;
}

// The caller owns the counter, which must start at 0 for the first call to print. With that start,
// calls 1, 51 and 101 write the line and return 1; those between return 0.
int SIPDialog_PrintStatistics(int* calls, const SIPStatistics& c) {
    if (calls == nullptr) {
        return 0;
    }
    const int call = (*calls)++;
    if (call % 50 != 0) {
        return 0;
    }
    SIPLog("Current Dialog | Transaction | Msg | MsgBody: %d(%d) | %d(%d %d %d %d) | %d(%d) | %d(%d)", c.dialogs,
           c.dialogTableSize, c.transactions, c.ictSize, c.istSize, c.nictSize, c.nistSize, c.messages,
           c.messagePoolSize, c.bodies, c.bodyPoolSize);
    return 1;
}
