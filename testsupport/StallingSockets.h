// Sockets whose writes stop completing once the test says so - a peer that takes none of our
// bytes - put in front of every socket the library makes while the switch is installed, so they
// reach sockets that a module owns deep inside (a tunnel's POST half, a control connection).
#pragma once

#include "ForwardingSocket.h"
#include "SocketAsio.h"

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace testsupport {

// Passes everything on until `stalled` is set; from then on a write is taken and its completion
// is never called (it is destroyed with the socket). Writes run on the owner's Worker thread.
class SwitchedStallSocket : public ForwardingSocket {
public:
    SwitchedStallSocket(QNTR::ISocket* inner, std::shared_ptr<std::atomic<bool>> stalled,
                        std::shared_ptr<std::atomic<int>> heldWrites)
        : ForwardingSocket(inner), stalled_(std::move(stalled)), heldWrites_(std::move(heldWrites)) {}

    std::intptr_t asyncWrite(const void* data, std::size_t length, QNTR::SocketIoHandler handler, bool raw) override {
        if (!stalled_->load()) {
            return ForwardingSocket::asyncWrite(data, length, std::move(handler), raw);
        }
        held_.push_back(std::move(handler));
        heldWrites_->fetch_add(1);
        return QNTR::kSocketOK;
    }

private:
    std::shared_ptr<std::atomic<bool>> stalled_;
    std::shared_ptr<std::atomic<int>> heldWrites_;
    std::vector<QNTR::SocketIoHandler> held_;
};

// While it lives, every TCP socket the factory makes is a SwitchedStallSocket; stallWrites()
// throws the switch for all of them at once.
class StallingSockets {
public:
    StallingSockets() {
        TDWL2::FactorySetSocketWrapper(
            [stalled = stalled_, held = heldWrites_](QNTR::ISocket* made, int type) -> QNTR::ISocket* {
                if (type != TDWL2::kSocketTypeTCP) {
                    return made;
                }
                return new SwitchedStallSocket(made, stalled, held);
            });
    }
    ~StallingSockets() { TDWL2::FactorySetSocketWrapper(nullptr); }
    StallingSockets(const StallingSockets&) = delete;
    StallingSockets& operator=(const StallingSockets&) = delete;

    void stallWrites() { stalled_->store(true); }
    // Writes taken since the switch was thrown (never to complete).
    int heldWrites() const { return heldWrites_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> stalled_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> heldWrites_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace testsupport
