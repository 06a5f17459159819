/*
 * Forwards the client's operations to an implementation held through a pointer that may be empty.
 * Each operation tests that pointer and answers a fixed fallback without it, so a client that
 * could not be built shows itself through return values.
 */
#include "HTTPClientObj.h"

#include "HTTPClientImplement.h"
#include "TidewellLog.h"

#include <new>

namespace QNTR {

HTTPClientObj::HTTPClientObj(Worker* worker, bool tls) {
    if (worker == nullptr) {
        return;
    }
    try {
        // When the constructor throws, nothing is assigned and implement_ stays null. Only
        // exceptions derived from std::exception end here; others reach the caller.
        implement_ = std::make_unique<Network::HTTP::Implement>(*worker, tls);
    } catch (const std::exception& e) {
        TDWL_LOG(QNTR::Log::kError, "TDWL2::HTTPClient: cannot make the client: %s", e.what());
    }
}

// Defined here because unique_ptr needs the complete Implement type to delete it, and the header
// only declares that class.
HTTPClientObj::~HTTPClientObj() = default;

int HTTPClientObj::connect(const char* host, const char* user, const char* password, int port) {
    return implement_ ? implement_->connect(host, user, password, port) : -1;
}

int HTTPClientObj::disconnect() { return implement_ ? implement_->disconnect() : -1; }

int HTTPClientObj::asyncRequest(const char* path, const std::uint8_t* body, std::uint32_t bodyLength,
                                HTTPResponseCallback callback, const Network::HTTP::t_httprequest_option* options,
                                bool post) {
    // Without an implementation the callback is dropped uncalled, so -1 is the caller's only sign
    // of failure.
    return implement_ ? implement_->asyncRequest(path, body, bodyLength, std::move(callback), options, post) : -1;
}

int HTTPClientObj::asyncRequestStream(const char* path, const std::uint8_t* body, std::uint32_t bodyLength, void* user,
                                      HTTPStreamCallback callback, const Network::HTTP::t_httprequest_option* options,
                                      bool post) {
    return implement_ ? implement_->asyncRequestStream(path, body, bodyLength, user, callback, options, post) : -1;
}

int HTTPClientObj::createTunnelObject(Network::HTTP::ITunnelInfo* info, Network::HTTP::TunnelStatusCallback callback,
                                      Network::HTTP::ITunnelObject** tunnel) {
    // *tunnel is read here, so the caller must set it to null beforehand. These checks come first:
    // a null info gives kHTTPTunnelBadArgument even on an empty handle.
    if (info == nullptr || tunnel == nullptr || *tunnel != nullptr) {
        return kHTTPTunnelBadArgument;
    }
    return implement_ ? implement_->createTunnelObject(info, std::move(callback), tunnel) : -1;
}

int HTTPClientObj::pauseReceive() { return implement_ ? implement_->pauseReceive() : -1; }

int HTTPClientObj::resumeReceive() { return implement_ ? implement_->resumeReceive() : -1; }

std::uint32_t HTTPClientObj::receiveBufferSize() const { return implement_ ? kHTTPReceiveBufferSize : 0; }

int HTTPClientObj::nativeHandle() const { return implement_ ? implement_->nativeHandle() : -1; }

int HTTPClientObj::tunnelNativeHandle() const { return implement_ ? implement_->tunnelNativeHandle() : -1; }

int HTTPClientObj::setUseADAuth(int on) { return implement_ ? implement_->setUseADAuth(on) : -1; }

// The fallback is 1, the same answer as for a client without a tunnel.
int HTTPClientObj::tunnelResult() const { return implement_ ? implement_->tunnelResult() : 1; }

}  // namespace QNTR
