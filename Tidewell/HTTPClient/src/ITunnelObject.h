// What a protocol holds of an HTTP tunnel (a GET half that brings the device's bytes and a POST
// half that takes the client's bytes, paired by "x-sessioncookie"), and the events it receives.
#pragma once

#include <cstddef>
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

// Bytes handed to the POST half and not yet written past which sendDroppable refuses: a device
// that stops reading cannot make the client's memory grow without end.
inline constexpr std::size_t kTunnelPostQueueLimit = 65536;
// sendDroppable's answer for bytes refused at the bound.
inline constexpr int kTunnelSendRefused = -2;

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
    // Meant for what a dialogue needs: it goes whatever is waiting. -1 also once the POST half
    // has ended (stalled, see ITunnelInfo::postStallSeconds).
    virtual int send(const std::uint8_t* /*data*/, std::uint32_t /*length*/) { return -1; }
    // As send, for what the session can do without (keep-alives, reports): kTunnelSendRefused,
    // nothing sent, when the bytes would take the waiting bytes past kTunnelPostQueueLimit.
    virtual int sendDroppable(const std::uint8_t* /*data*/, std::uint32_t /*length*/) { return -1; }
    // Bytes handed to the POST half and not yet written (or failed). Any thread.
    virtual std::size_t queuedBytes() const { return 0; }
    // Closes the GET half; 0, or -1 when a half is missing.
    virtual int close() { return -1; }

protected:
    ITunnelObject() = default;
    ITunnelObject(const ITunnelObject&) = delete;
    ITunnelObject& operator=(const ITunnelObject&) = delete;
};

}  // namespace QNTR::Network::HTTP
