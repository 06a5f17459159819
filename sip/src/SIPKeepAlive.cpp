// Keeping a call alive: an INFO inside the dialog 35 s after the call is up and after each
// answer; an answer that does not show the camera holding the call (the transaction user
// decides which do), or an INFO that cannot go out, ends the call with BYE.
#include "SIPLog.h"
#include "SIPUACore.h"

#include <cstdlib>

namespace {

// Id 0 is accepted but not stored, so the two slots that SIPUA_KeepAlive_Create sets up start
// without a call.
int storeDialog(SIPKeepAliveSlot* slot, std::uint32_t dialogID) {
    if (dialogID != 0) {
        slot->dialogID = dialogID;
    }
    return 0;
}

// The signal's id replaces the slot's own. This is how startWatching and stopWatching, run later
// from the check, learn which call they work on.
int storeSignalled(SIPKeepAliveSlot* slot, std::uint32_t dialogID, int) {
    slot->dialogID = dialogID;
    return 0;
}

// One good answer clears the count, and one failure already makes it positive, which is enough for
// lossCheck to end the call. From 0, a signal with ok 0 gives 1; a signal with ok 1 before the
// next check brings it back to 0.
int countLoss(SIPKeepAliveSlot* slot, std::uint32_t, int ok) {
    slot->losses = ok != 0 ? 0 : slot->losses + 1;
    return 0;
}

int sameDialog(const SIPKeepAliveSlot* slot, std::uint32_t dialogID) { return slot->dialogID == dialogID ? 1 : 0; }

void freeSlot(SIPKeepAliveSlot* slot) {
    // The release handler receives the slot still filled, so it has to run before the slot is
    // cleared.
    if (slot->release != nullptr) {
        slot->release(slot);
    }
    *slot = SIPKeepAliveSlot{};
    slot->deadline = SIPKEEPALIVE_NONE;
}

// SIPKA_RETRY keeps the slot due for the next check. With 0, or -1 when the dialog is gone, the
// check disarms the slot until a signal gives it a new deadline.
int sendKeepAlive(SIPUAContext* agent, SIPKeepAliveSlot* slot) {
    SIPDialog* dialog = SIPDialog_FindByID(agent->dialogs, slot->dialogID);
    if (dialog == nullptr) {
        return -1;
    }
    SIPMsg* msg = SIPUA_TakeMessage(agent);
    if (msg == nullptr) {
        // Tried again at the next check: a call must not lose its keep-alive to a busy moment.
        return SIPKA_RETRY;
    }
    SIPEvent event{0, SIPEV_SEND_REQUEST, msg, 0};
    // Once queued, the message is no longer freed here; after either failure it still belongs to
    // this function and goes back to the agent.
    if (SIPTU_ComposeInfo(agent, dialog, msg) != 0 || SIPTU_AddEvent(agent, &event) != 0) {
        SIPLog("[SIPUA] Send KeepAliveEvent fail!");
        SIPTU_FreeMessage(agent, msg);
        return SIPKA_RETRY;
    }
    return 0;
}

int lossCheck(SIPUAContext* agent, SIPKeepAliveSlot* slot) {
    if (slot->losses <= 0) {
        return 0;
    }
    // The id is copied first, so the search below does not depend on what SIPUA_Bye leaves in the
    // slot.
    const std::uint32_t dialogID = slot->dialogID;
    SIPLog("Lost Connection!!");
    SIPUA_Bye(agent, dialogID);
    // Freeing the timer stops further INFOs for this call. The loss slot is not freed here;
    // stopWatching finds it by its dialog id.
    for (SIPKeepAliveSlot& other : agent->keepAlive->slots) {
        if (other.kind == SIPKA_TIMER && other.dialogID == dialogID) {
            freeSlot(&other);
            return 0;
        }
    }
    return -1;
}

// Gives a call both its slots or neither: the loss check, which has no deadline until a signal
// arrives, and the INFO timer, which runs from now.
int startWatching(SIPUAContext* agent, SIPKeepAliveSlot* slot) {
    const std::uint32_t dialogID = slot->dialogID;
    if (dialogID == 0 || SIPDialog_FindByID(agent->dialogs, dialogID) == nullptr) {
        return -1;
    }
    if (SIPUA_KeepAlive_AddSlot(agent, SIPKA_LOSS_CHECK, SIPKEEPALIVE_NONE, dialogID, storeDialog, countLoss,
                                sameDialog, lossCheck, nullptr) != 0) {
        return -32;
    }
    if (SIPUA_KeepAlive_AddSlot(agent, SIPKA_TIMER, SIPKEEPALIVE_INTERVAL, dialogID, storeDialog, storeSignalled,
                                sameDialog, sendKeepAlive, nullptr) != 0) {
        // Without a timer the loss slot would occupy a place for nothing, so it is given back.
        for (SIPKeepAliveSlot& other : agent->keepAlive->slots) {
            if (other.kind == SIPKA_LOSS_CHECK && other.dialogID == dialogID) {
                freeSlot(&other);
            }
        }
        return -32;
    }
    return 0;
}

int stopWatching(SIPUAContext* agent, SIPKeepAliveSlot* slot) {
    for (SIPKeepAliveSlot& other : agent->keepAlive->slots) {
        // The test of the kind spares the start and end slots, which must survive to serve the
        // next call.
        if ((other.kind == SIPKA_TIMER || other.kind == SIPKA_LOSS_CHECK) && other.match != nullptr &&
            other.match(&other, slot->dialogID) != 0) {
            freeSlot(&other);
        }
    }
    return 0;
}

}  // namespace

int SIPUA_KeepAlive_Create(SIPUAContext* agent) {
    auto* table = static_cast<SIPKeepAliveTable*>(std::calloc(1, sizeof(SIPKeepAliveTable)));
    if (table == nullptr) {
        return -32;
    }
    for (SIPKeepAliveSlot& slot : table->slots) {
        slot.deadline = SIPKEEPALIVE_NONE;
    }
    // The table has to be in the agent before the first SIPUA_KeepAlive_AddSlot, which reaches it
    // through agent->keepAlive.
    agent->keepAlive = table;
    if (SIPUA_KeepAlive_AddSlot(agent, SIPKA_DIALOG_START, SIPKEEPALIVE_NONE, 0, storeDialog, storeSignalled, nullptr,
                                startWatching, nullptr) != 0 ||
        SIPUA_KeepAlive_AddSlot(agent, SIPKA_DIALOG_END, SIPKEEPALIVE_NONE, 0, storeDialog, storeSignalled, nullptr,
                                stopWatching, nullptr) != 0) {
        std::free(table);
        agent->keepAlive = nullptr;
        return -32;
    }
    return 0;
}

void SIPUA_KeepAlive_Destroy(SIPUAContext* agent) {
    if (agent == nullptr || agent->keepAlive == nullptr) {
        return;
    }
    for (SIPKeepAliveSlot& slot : agent->keepAlive->slots) {
        if (slot.kind != SIPKA_FREE) {
            freeSlot(&slot);
        }
    }
    std::free(agent->keepAlive);
    agent->keepAlive = nullptr;
}

int SIPUA_KeepAlive_AddSlot(SIPUAContext* agent, int kind, std::int64_t ms, std::uint32_t dialogID, SIPKA_Attach attach,
                            SIPKA_OnSignal onSignal, SIPKA_Match match, SIPKA_OnExpiry onExpiry,
                            SIPKA_Release release) {
    for (SIPKeepAliveSlot& slot : agent->keepAlive->slots) {
        if (slot.kind != SIPKA_FREE) {
            continue;
        }
        // A negative ms leaves the slot waiting for a signal; 0 makes it due at the next check.
        slot = SIPKeepAliveSlot{
            kind, ms < 0 ? SIPKEEPALIVE_NONE : SIPUA_Now() + ms, 0, 0, attach, onSignal, match, onExpiry, release};
        // Attach works on a filled slot, so when it refuses, freeSlot can still call the release
        // handler.
        if (attach != nullptr && attach(&slot, dialogID) != 0) {
            freeSlot(&slot);
            return -32;
        }
        return 0;
    }
    return -32;
}

// Only the first slot of the kind that matches is signalled; a slot without a match function takes
// any dialog. The work itself waits for SIPUA_KeepAlive_Check: with ms 0 the slot is due there the
// next time.
int SIPUA_KeepAlive_Signal(SIPUAContext* agent, int kind, std::uint32_t dialogID, std::int64_t ms, int ok) {
    if (agent == nullptr || agent->keepAlive == nullptr) {
        return -1;
    }
    for (SIPKeepAliveSlot& slot : agent->keepAlive->slots) {
        if (slot.kind == kind && (slot.match == nullptr || slot.match(&slot, dialogID) != 0)) {
            slot.deadline = SIPUA_Now() + ms;
            return slot.onSignal != nullptr ? slot.onSignal(&slot, dialogID, ok) : 0;
        }
    }
    return -1;
}

void SIPUA_KeepAlive_Check(SIPUAContext* agent) {
    if (agent == nullptr || agent->keepAlive == nullptr) {
        return;
    }
    // One reading of the clock serves the whole pass: at 1000 a deadline of 1000 is due and 1001
    // is not.
    const std::int64_t now = SIPUA_Now();
    for (SIPKeepAliveSlot& slot : agent->keepAlive->slots) {
        if (slot.kind == SIPKA_FREE || slot.deadline == SIPKEEPALIVE_NONE || slot.deadline > now) {
            continue;
        }
        const int result = slot.onExpiry != nullptr ? slot.onExpiry(agent, &slot) : 0;
        // The operation may have freed or reused the slot; only a slot still due keeps its time.
        if (slot.kind != SIPKA_FREE && slot.deadline != SIPKEEPALIVE_NONE && slot.deadline <= now) {
            // Deadlines fire once. A retry is set to now, which the next check finds due again;
            // anything else waits for a new signal.
            slot.deadline = result == SIPKA_RETRY ? now : SIPKEEPALIVE_NONE;
        }
    }
}
