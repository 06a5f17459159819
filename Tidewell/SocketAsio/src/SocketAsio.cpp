/*
 * Makes and frees sockets and socket servers through handles that must start out null. Creation
 * refuses a filled handle, which would leak its object, and destruction refuses an empty one;
 * since destruction clears the handle, a second destroy through it gets an error code instead of a
 * double free. The installed wrapper is shared by all callers under a mutex and applies to
 * sockets, not to servers.
 */
#include "SocketAsio.h"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "SocketAsioImp.h"
#include "SocketAsioSSL.h"
#include "SocketAsioServer.h"
#include "TidewellLog.h"
#include "Worker.h"

namespace TDWL2 {

namespace {
std::mutex wrapperMutex;
SocketWrapper installedWrapper;
}  // namespace

void FactorySetSocketWrapper(SocketWrapper wrapper) {
    std::lock_guard<std::mutex> lock(wrapperMutex);
    // An empty function removes the wrapper; sockets handed out earlier keep theirs.
    installedWrapper = std::move(wrapper);
}

std::intptr_t FactoryCreateSocket(QNTR::ISocket** socket, int type, QNTR::Worker* worker, bool ipv4) {
    if (socket == nullptr || worker == nullptr) {
        return kFactoryInvalidArgument;
    }
    if (*socket != nullptr) {
        return kFactoryHandleState;
    }
    std::unique_ptr<QNTR::ISocket> made;
    // SocketAsio opens its descriptor in the constructor, which throws on failure; the catch turns
    // that into -1 with *socket still null.
    try {
        switch (type) {
        case kSocketTypeTCP:
            made = std::make_unique<QNTR::SocketAsio>(*worker, false, ipv4);
            break;
        case kSocketTypeUDP:
            made = std::make_unique<QNTR::SocketAsio>(*worker, true, ipv4);
            break;
        case kSocketTypeTLS:
            made = std::make_unique<QNTR::SocketAsioSSL>(*worker);
            break;
        default:
            TDWL_LOG(QNTR::Log::kError, "TDWL2::FactoryCreateSocket error type");
            return QNTR::kSocketError;
        }
    } catch (const std::exception& e) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2::FactoryCreateSocket: cannot open the socket: %s", e.what());
        return QNTR::kSocketError;
    }
    SocketWrapper wrapper;
    {
        // Copied under the lock and called after it is released, so a wrapper may itself call the
        // factories without deadlocking on the mutex.
        std::lock_guard<std::mutex> lock(wrapperMutex);
        wrapper = installedWrapper;
    }
    // Ownership leaves the unique_ptr here, so from now on the wrapper's result is the only
    // pointer the caller gets.
    QNTR::ISocket* handed = made.release();
    if (wrapper) {
        handed = wrapper(handed, type);
    }
    *socket = handed;
    return kFactoryOK;
}

std::intptr_t FactoryDestroySocket(QNTR::ISocket** socket) {
    if (socket == nullptr) {
        return kFactoryInvalidArgument;
    }
    if (*socket == nullptr) {
        return kFactoryHandleState;
    }
    delete *socket;
    *socket = nullptr;
    return kFactoryOK;
}

std::intptr_t FactoryCreateSocketServer(QNTR::ISocketServer** server, QNTR::Worker* worker) {
    if (server == nullptr || worker == nullptr) {
        return kFactoryInvalidArgument;
    }
    if (*server != nullptr) {
        return kFactoryHandleState;
    }
    *server = new QNTR::SocketAsioServer(*worker);
    return kFactoryOK;
}

// Unlike FactoryDestroySocket, this calls close() explicitly before the delete, while the object
// is still whole.
std::intptr_t FactoryDestroySocketServer(QNTR::ISocketServer** server) {
    if (server == nullptr) {
        return kFactoryInvalidArgument;
    }
    if (*server == nullptr) {
        return kFactoryHandleState;
    }
    (*server)->close();
    delete *server;
    *server = nullptr;
    return kFactoryOK;
}

}  // namespace TDWL2
