// The flat function API: argument checks, then the instance or the connection does the work.
#include <new>

#include "Connection.h"
#include "TidewellImp.h"
#include "TidewellLog.h"

using QNTR::Connection;
using QNTR::ITDWL2Connection;
using QNTR::TidewellImp;

namespace {

// A connection handle is the connection seen through its interface.
ITDWL2Connection* asInterface(TTidewellConnection handle) { return static_cast<ITDWL2Connection*>(handle); }

// A handle holds the address of the ITDWL2Connection part, so the way back goes through that type
// first; the second cast then applies whatever offset the base has inside Connection. Casting in
// one step could give a wrong address.
Connection* asConnection(TTidewellConnection handle) {
    return static_cast<Connection*>(static_cast<ITDWL2Connection*>(handle));
}

// The counterpart of asConnection: handles given to callers must be made here, so that both
// directions agree on the address.
TTidewellConnection toHandle(Connection* connection) { return static_cast<ITDWL2Connection*>(connection); }

}  // namespace

extern "C" {

std::intptr_t Tidewell_Initial(TTidewellHandle* handle, std::uint32_t maxConnections,
                               TTidewellStatusCallback statusCallback, TTidewellMediaCallback mediaCallback,
                               std::uint32_t mediaTypeMask, void* reserved, std::uint32_t apiVersion) {
    if (handle == nullptr) {
        return kTidewellInvalidArgument;
    }
    // The nothrow form turns a failed allocation into a null pointer and so into a result code for
    // the caller.
    auto* instance = new (std::nothrow) TidewellImp();
    if (instance == nullptr) {
        return kTidewellFail;
    }
    const std::intptr_t result =
        instance->init(maxConnections, statusCallback, mediaCallback, mediaTypeMask, reserved, apiVersion);
    // An instance whose init failed is deleted here and the caller gets a null handle with init's
    // own code, so there is nothing for the caller to release.
    if (result != kTidewellOk) {
        delete instance;
        *handle = nullptr;
        return result;
    }
    *handle = instance;
    TDWL_LOG(QNTR::Log::kInfo, "TDWL2: Tidewell_Initial OK, handle=%p", static_cast<void*>(instance));
    return kTidewellOk;
}

std::intptr_t Tidewell_CreateConnection(TTidewellHandle handle, TTidewellConnection* connection) {
    if (handle == nullptr || connection == nullptr) {
        return kTidewellInvalidArgument;
    }
    // Starts as a failure, so that a createConnection that returns null without setting a code is
    // still reported as one.
    std::intptr_t code = kTidewellFail;
    Connection* created = static_cast<TidewellImp*>(handle)->createConnection(&code);
    if (created == nullptr) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2: Tidewell_CreateConnection fail, hTidewell=%p", handle);
        *connection = nullptr;
        // A null connection must not be reported as success, so an OK code is replaced by
        // kTidewellFail.
        return code != kTidewellOk ? code : kTidewellFail;
    }
    *connection = toHandle(created);
    return kTidewellOk;
}

std::intptr_t Tidewell_DeleteConnection(TTidewellHandle handle, TTidewellConnection* connection) {
    if (handle == nullptr || connection == nullptr || *connection == nullptr) {
        return kTidewellInvalidArgument;
    }
    // A local copy is passed on to deleteConnection, so the caller's handle changes only after the
    // deletion succeeded; on failure it keeps its value.
    Connection* target = asConnection(*connection);
    auto* instance = static_cast<TidewellImp*>(handle);
    // Looked up before the deletion, since the connection cannot be searched for afterwards and
    // the closing log line still needs the id.
    const int id = instance->findConnectionId(target);
    TDWL_LOG(QNTR::Log::kInfo, "TDWL2: Tidewell_DeleteConnection start: id=%d, conn=%p", id, *connection);
    if (instance->deleteConnection(&target) != 0) {
        return kTidewellFail;
    }
    *connection = nullptr;
    TDWL_LOG(QNTR::Log::kInfo, "TDWL2: Tidewell_DeleteConnection end: id=%d", id);
    return kTidewellOk;
}

std::intptr_t Tidewell_Connect(TTidewellConnection connection) {
    if (connection == nullptr) {
        return kTidewellInvalidArgument;
    }
    TDWL_LOG(QNTR::Log::kInfo, "Tidewell_Connect \n");
    // The result of connect() goes back to the caller unchanged, so codes other than those of this
    // layer can appear.
    return asConnection(connection)->connect();
}

std::intptr_t Tidewell_Disconnect(TTidewellConnection connection) {
    if (connection == nullptr) {
        return kTidewellInvalidArgument;
    }
    TDWL_LOG(QNTR::Log::kNotice, "User call Tidewell_Disconnect API.\n");
    return asInterface(connection)->disconnect();
}

std::intptr_t Tidewell_SetConnectionOption(TTidewellConnection connection, TConnectionOption* option) {
    if (connection == nullptr || option == nullptr) {
        return kTidewellInvalidArgument;
    }
    // Nothing from setConnectionOption is passed on: once both pointers are non-null, the caller
    // gets kTidewellOk.
    asConnection(connection)->setConnectionOption(option);
    return kTidewellOk;
}

std::intptr_t Tidewell_SetParameter(TTidewellConnection connection, std::uint32_t id, std::uintptr_t value,
                                    std::uintptr_t extra) {
    if (connection == nullptr) {
        return kTidewellInvalidArgument;
    }
    // The id and both values are forwarded as they are; only the handle is checked at this level,
    // and the result is whatever setParameter returns.
    return asInterface(connection)->setParameter(id, value, extra);
}

std::intptr_t Tidewell_SetURL(TTidewellConnection connection, const char* path, const char* query) {
    if (connection == nullptr) {
        return kTidewellInvalidArgument;
    }
    // A null path or query is not refused here but handed to setURL as given.
    return asConnection(connection)->setURL(path, query);
}

std::intptr_t Tidewell_Pause(TTidewellConnection connection) {
    if (connection == nullptr) {
        return kTidewellInvalidArgument;
    }
    return asInterface(connection)->pause();
}

std::intptr_t Tidewell_Resume(TTidewellConnection connection) {
    if (connection == nullptr) {
        return kTidewellInvalidArgument;
    }
    return asInterface(connection)->resume();
}

std::intptr_t Tidewell_SetPlaybackControl(TTidewellConnection connection, const TPlaybackControl* control) {
    // Unlike the path and query of Tidewell_SetURL, a null control is refused here and never
    // reaches the connection.
    if (connection == nullptr || control == nullptr) {
        return kTidewellInvalidArgument;
    }
    return asConnection(connection)->setPlaybackControl(control);
}

}  // extern "C"
