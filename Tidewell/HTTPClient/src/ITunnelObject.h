// What a protocol holds of an HTTP tunnel (a GET half that brings the device's bytes and a POST
// half that takes the client's bytes, paired by "x-sessioncookie"), and the events it receives.
#pragma once

#include <cstdint>
#include <functional>

namespace QNTR::Network::HTTP {

// The argument of the tunnel's status callback.
enum t_tunnelinfo_status_code : std::int32_t {
    eTunnelOpened = 0,   // the tunnel is usable
    ePostSent = 1,       // the POST half connected or finished a write
    eGetData = 2,        // bytes from the GET half are available through the tunnel object
    ePostFailed = 3,     // the POST half failed to resolve, connect or write
    eGetFailed = 4,      // the GET half failed: refused status, bad reply, write or read error
    eTunnelClosed = 5,   // the GET half failed to resolve or connect, or the device closed it
    eReplyRejected = 6,  // the protocol's reply check rejected the first data
};

// Called on the client's Worker thread, one event at a time.
using TunnelStatusCallback = std::function<void(t_tunnelinfo_status_code)>;

// The tunnel as its protocol sees it; owned by the HTTP client that made it. Base operations
// answer -1 (no data).
class ITunnelObject {
public:
    virtual ~ITunnelObject() = default;

    // The bytes of the delivery in progress: meaningful only inside the status callback for
    // eGetData, and for eTunnelOpened and eReplyRejected when they replace the first data (the
    // checked reply). The byte after the last one may be overwritten (to terminate a text).
    virtual std::uint8_t* data() { return nullptr; }
    virtual std::uint32_t length() { return 0; }
    // Hands a copy of the bytes to the POST half; 0, or -1 when there is no POST half. May be
    // called from any thread: the bytes are written on the Worker thread, in the order sent.
    virtual int send(const std::uint8_t* /*data*/, std::uint32_t /*length*/) { return -1; }
    // Closes the GET half; 0, or -1 when a half is missing.
    virtual int close() { return -1; }

protected:
    ITunnelObject() = default;
    ITunnelObject(const ITunnelObject&) = delete;
    ITunnelObject& operator=(const ITunnelObject&) = delete;
};

}  // namespace QNTR::Network::HTTP
