// The RTSP transport mode that receives RTP as IPv4 multicast: the session description is taken
// over HTTP when the device serves one naming its groups (RFC 4566 section 5.7), otherwise from an
// RTSP 1.0 dialogue with "RTP/AVP;multicast" transports (RFC 2326 section 12.39), whose replies
// name each track's group ("destination=") and port ("port=").
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "BaseMode.h"
#include "RTSPStopCodes.h"

namespace QNTR {
class HTTPClientObj;
}

namespace QNTR::Network::RTSP {

// The terminal state (Phase::Stopped).
inline constexpr std::int32_t kMcastStateStopped = 9;

// One receive area per track; a datagram never exceeds it.
inline constexpr std::size_t kMcastReceiveArea = 65536;
// Entries of the process-wide interface table.
inline constexpr std::size_t kMcastInterfaceTableSize = 10;
// Session time-out assumed when the Session header names none (RFC 2326 section 12.37).
inline constexpr std::uint32_t kMcastDefaultSessionTimeoutMs = kRTSPDefaultSessionTimeoutMs;
// Shortest and (for the servers that want the in-band keep-alive) longest keep-alive interval.
inline constexpr std::uint32_t kMcastMinKeepAliveMs = 1000;
// How long the description over HTTP may take before the RTSP dialogue is tried instead.
inline constexpr std::uint32_t kMcastDescriptionTimeoutSeconds = 5;
// How long the connection is kept after the mode went, for a TEARDOWN to be written.
inline constexpr int kMcastTeardownWaitMs = 1000;

// Tracks, in the order of their sockets and areas.
inline constexpr int kMcastTrackVideo = 0;
inline constexpr int kMcastTrackAudio = 1;
inline constexpr int kMcastTrackMetadata = 2;

// What a SETUP reply's Transport header names; every field empty when not found.
struct t_MulticastTransport {
    std::string destination;
    std::string port;
    std::string secondPort;
};

// Reads the Transport lines of a reply: each line beginning "Transport:" is split at ';', and
// "destination=" and "port=" parameters (the last one included) give the group and the ports
// ("port=5000-5001": 5000 and 5001; without '-' the whole rest is the first port). A later match
// overwrites an earlier one. A trailing CR is not part of a line.
t_MulticastTransport MulticastMode_ReadTransport(std::string_view reply);

// One IPv4 interface: address and netmask in host byte order, and the address as dotted text.
struct t_MulticastInterface {
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
    std::string text;
};

// The process-wide interface table: the system's IPv4 interfaces in the order it lists them, at
// most kMcastInterfaceTableSize, read once per process (thread-safe; a reader sees the whole table
// or waits for it) and never refreshed. *filledNow (when given) tells whether this call read it.
const std::vector<t_MulticastInterface>& MulticastMode_InterfaceTable(bool* filledNow = nullptr);

// The IPv4 addresses (host byte order) of a host: the dotted address itself, or what the
// resolver gives for a name (AF_INET only); empty when it has none.
std::vector<std::uint32_t> MulticastMode_ResolveIPv4(const std::string& host);

// The local address on the subnet of one of the host's addresses: walking the table in order, an
// entry with a zero address or netmask is skipped; 127.0.0.1 chooses "127.0.0.1" once the table
// has a usable entry; otherwise the first entry with (address XOR host) AND netmask == 0 wins.
// Empty when none matches.
std::string MulticastMode_LocalAddressFor(const std::vector<t_MulticastInterface>& table,
                                          const std::vector<std::uint32_t>& hostAddresses);

// Ownership and threads
//
// The mode belongs to its RTSPClientImp and is created, connected, stopped and destroyed on the
// owner's thread. Everything else runs on the option record's Worker, one handler at a time,
// under the mode's close guard (BaseMode): the description completion of the HTTP client, the
// RTSP replies, the joins posted after each SETUP, the datagram completions of the three track
// sockets, the keep-alive tick and the action handler. They capture only `this`, which the guard
// keeps valid: the destructor closes the guard first and waits for a running one.
//
// The mode owns the three UDP sockets (created by connect, closed by every stop, destroyed by the
// destructor), the HTTP client, the RTSP socket (BaseMode) and one 64 KiB receive area per track.
// One receive per track socket is outstanding; the datagram is handed to the media callback in
// place, valid only during the call, and the next receive reuses the area.
//
// After PLAY is answered one read of the RTSP connection stays armed: it takes the replies to the
// keep-alives, to the force-I-frame OPTIONS and to TEARDOWN. The keep-alive (SET_PARAMETER) goes
// at half the session's time-out from the Worker's tick, so a server keeps the session (and its
// groups) although no RTCP goes back.
//
// Reporting: every stop or failure passes the base's one gate, so exactly one is reported
// whichever thread sees it first (stopStreaming with a non-zero reason reports on the caller's
// thread); a write failure of the base passes the same gate.
//
// TEARDOWN is handed to the socket directly with a completion that owns its bytes (TeardownWrite,
// shared with the destructor), so the destructor, on the owner's thread, can wait until it is
// written before it closes the socket.
class MulticastMode : public BaseMode {
public:
    MulticastMode(t_RTSPClientOption* option, void* owner, RTSPMediaCallback callback, RTSPEventFunction eventFunction);
    ~MulticastMode() override;

    int connect() override;
    int streamingAction(const t_RTSPStreamAction& action) override;
    int stopStreaming(int reason) override;
    int getSocketInfo(std::int32_t* info) override;

    // For tests and logs.
    bool describedOverHTTP() const { return describedOverHTTP_.load(); }
    bool latched() const { return stopped(); }
    std::uint16_t lastSequence(int track) const { return lastSequence_[track].load(); }
    const std::string& group(int track) const { return groups_[track]; }
    const std::string& port(int track) const { return ports_[track]; }
    std::uint32_t keepAliveIntervalMs() const { return keepAliveIntervalMs_; }

private:
    // The mode's states (the base's state_): Stopped is terminal.
    enum class Phase : std::int32_t {
        Created,
        Describing,  // the HTTP request for the description is out
        Connecting,  // RTSP connection
        Describe,
        SetupVideo,
        SetupAudio,
        SetupMetadata,
        Play,
        Streaming,  // PLAY answered, or groups joined from the description over HTTP
        Stopped,
    };
    static_assert(static_cast<std::int32_t>(Phase::Stopped) == kMcastStateStopped);
    Phase phase() const { return static_cast<Phase>(state_.load()); }
    void setPhase(Phase phase) { setState(static_cast<std::int32_t>(phase)); }

    // Description over HTTP (MulticastMode.cpp).
    void HDParseSDP(std::uint32_t status, const std::uint8_t* data, std::uint32_t length, std::intptr_t code);
    void joinFromDescription();
    void fallBackToRTSP();
    // The RTSP dialogue's transport.
    void HDConnect(std::intptr_t code);
    bool haltIfStopping() override;
    void sendSetupFor(std::uint32_t medium, bool first) override;
    void HDSetUp(std::uint32_t medium, std::intptr_t code, std::size_t count);
    bool takeTransport(std::uint32_t medium, std::string_view reply) override;
    void sendPlayRequest() override;
    void HDPlayReply(std::intptr_t code, std::size_t count);
    // Collects the reply to the request of kind `expected` in the receive buffer, matched by
    // CSeq: a whole reply that answers another request (an unsolicited one) is skipped. True with
    // *reply (at the buffer's start) once it is whole; false when it needs more (a read is armed
    // with `again`) or is unreadable (*invalid set).
    bool collectReply(std::size_t count, RTSPRequestKind expected, const SocketIoHandler& again,
                      std::string_view* reply, bool* invalid);
    // Stopping.
    bool stopPending() const { return stopRequested_.load(); }
    void sendTeardown();
    void closeAll();
    void finishStop(std::int32_t stopCode);

    // Replies after PLAY, receiving, keep-alive and actions (MulticastModeReceive.cpp).
    void armControlRead();
    void HDControlRead(std::intptr_t code, std::size_t count);
    void handleControlReply(std::string_view reply);
    void join(int track);
    void HDGetStreamData(int track, std::intptr_t code, std::size_t count);
    void startKeepAlive();
    void onTick() override;
    void onKeepAliveTick();
    void sendKeepAliveNow() override;
    void onTeardownUnanswered() override { finishStop(kMcastStopNormal); }
    void onStreamingAction(std::int32_t action);

    std::array<QNTR::ISocket*, 3> trackSockets_{};
    std::array<std::string, 3> groups_;
    std::array<std::string, 3> ports_;
    std::array<std::string, 3> secondPorts_;  // stored, never read
    bool paused_ = false;
    std::unique_ptr<QNTR::HTTPClientObj> http_;
    std::atomic<bool> describedOverHTTP_{true};
    std::vector<std::array<std::uint8_t, kMcastReceiveArea>> areas_;
    std::array<std::atomic<std::uint16_t>, 3> lastSequence_{};
    std::atomic<bool> stopRequested_{false};
    std::size_t replyBytes_ = 0;
    std::atomic<bool> teardownSent_{false};
    std::uint32_t keepAliveIntervalMs_ = kMcastDefaultSessionTimeoutMs / 2;
    std::chrono::steady_clock::time_point lastKeepAlive_{};
};

}  // namespace QNTR::Network::RTSP
