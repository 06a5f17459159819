// A socket in front of a real one that passes every call on and owns it; a test derives from it
// to change one operation (writes that complete short, writes that never complete...).
#pragma once

#include "ISocket.h"
#include "SocketAsio.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace testsupport {

class ForwardingSocket : public QNTR::ISocket {
public:
    explicit ForwardingSocket(QNTR::ISocket* inner) : inner_(inner) {}
    ~ForwardingSocket() override { TDWL2::FactoryDestroySocket(&inner_); }

    std::intptr_t open() override { return inner_->open(); }
    std::intptr_t close() override { return inner_->close(); }
    std::intptr_t asyncResolve(const char* host, const char* service, QNTR::SocketResolveHandler h) override {
        return inner_->asyncResolve(host, service, std::move(h));
    }
    std::intptr_t asyncConnectEndpoint(const QNTR::SocketEndpoint& e, QNTR::SocketResultHandler h,
                                       int timeout) override {
        return inner_->asyncConnectEndpoint(e, std::move(h), timeout);
    }
    std::intptr_t asyncWrite(const void* data, std::size_t length, QNTR::SocketIoHandler handler, bool raw) override {
        return inner_->asyncWrite(data, length, std::move(handler), raw);
    }
    std::intptr_t asyncReadSome(void* data, std::size_t length, QNTR::SocketIoHandler handler, int ignored,
                                bool raw) override {
        return inner_->asyncReadSome(data, length, std::move(handler), ignored, raw);
    }

protected:
    QNTR::ISocket* inner_;
};

}  // namespace testsupport
