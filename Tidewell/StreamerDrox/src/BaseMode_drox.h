// The base of the Drox modes (HTTP media, UDP media, talk): the WXM/1.0 control tunnel on its own
// HTTP client, the request composers and reply readers, keep-alive, stop codes and status
// reporting.
#pragma once

#include "CloseGuard.h"
#include "DroxProtocol.h"
#include "HTTPClientObj.h"
#include "IStreamer.h"
#include "PacketParser.h"
#include "TunnelInfo_drox.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace QNTR {
class Worker;
}

namespace QNTR::Network {

// The description of one mode, built and owned by the streamer, read (and, for the codecs,
// written) by the mode.
struct t_droxmode_info {
    std::int32_t kind = kDroxKindUDP;         // 2 UDP media, 3 HTTP media, 4 talk
    std::int32_t channel = kDroxChannelBoth;  // 1 audio, 2 video, 3 both
    std::string host;
    std::string user;
    std::string password;
    std::int32_t port = 80;
    Worker* worker = nullptr;
    std::string proxyHost;        // for log lines only
    std::int32_t videoCodec = 0;  // from the SETUP reply: 1 JPEG, 2 H.263, 4 MPEG-4
    std::int32_t audioCodec = 0;  // 256 G.722.1, 512 G.729, 1024 AAC
};

// What a mode reports to its streamer: (code, value 1, value 2).
enum e_streamerdrox_status_code : std::int32_t {
    eDroxSetupAccepted = 1,  // value 1: the mode information
    eDroxTunnelClosed = 2,   // by a stop
    eDroxTunnelCreateFailed = 3,
    eDroxClientClosed = 4,  // by a stop
    eDroxClientSetupFailed = 5,
    eDroxSidWriteFailed = 7,
    eDroxStartStreamSent = 8,
    eDroxAudioSocketClosed = 9,
    eDroxVideoSocketClosed = 10,
    eDroxStopped = 11,  // value 1: the stop code
    eDroxNoSid = 12,
    eDroxNoTunnelInfo = 14,
    eDroxPortFound = 15,
    eDroxPortMissing = 16,
    eDroxTunnelCreated = 22,
    eDroxTalkStarted = 24,
    eDroxTalkEnded = 25,
    eDroxTalkRefused = 26,
    eDroxLocation = 27,   // value 1: the text (valid during the call)
    eDroxAudioMode = 28,  // value 1: 1 Full Duplex, 2 Half Duplex, 3 Talk Only, 4 Listen Only
    eDroxChannelsFallback = 29,
    eDroxPrivilege = 30,
};

// Stop codes (value 1 of status 11).
inline constexpr std::int32_t kDroxStopPostFailed = 601;
inline constexpr std::int32_t kDroxStopGetFailed = 602;
inline constexpr std::int32_t kDroxStopTunnelClosed = 603;
inline constexpr std::int32_t kDroxStopHTTPDisconnect = 604;
inline constexpr std::int32_t kDroxStopDownstreamStatus = 605;
inline constexpr std::int32_t kDroxStopHTTPNoTunnel = 606;
inline constexpr std::int32_t kDroxStopHTTPOverflow = 607;
inline constexpr std::int32_t kDroxStopDownstreamNotStarted = 608;
inline constexpr std::int32_t kDroxStopUDPDisconnect = 609;
inline constexpr std::int32_t kDroxStopUDPNoTunnel = 610;
inline constexpr std::int32_t kDroxStopUDPReadFailed = 610;
inline constexpr std::int32_t kDroxStopUDPOverflow = 611;
inline constexpr std::int32_t kDroxStopUDPConnectFailed = 612;
// START_STREAM would not fit the message area (a session line too long): refused, not sent.
inline constexpr std::int32_t kDroxStopRequestTooLong = 613;
inline constexpr std::int32_t kDroxStopClientSetupFailed = 614;
inline constexpr std::int32_t kDroxStopNoSid = 615;
inline constexpr std::int32_t kDroxStopTunnelCreateFailed = 616;
inline constexpr std::int32_t kDroxStopNoTunnelInfo = 620;
inline constexpr std::int32_t kDroxStopSidWriteFailed = 621;

// Control states.
inline constexpr std::int32_t kDroxStateWaitHeader = 1;
inline constexpr std::int32_t kDroxStateSetupSent = 2;
inline constexpr std::int32_t kDroxStateMediaRequested = 3;  // talk: upstream request sent
inline constexpr std::int32_t kDroxStateStartSent = 4;
inline constexpr std::int32_t kDroxStateLocationSent = 5;
inline constexpr std::int32_t kDroxStateTalking = 6;
inline constexpr std::int32_t kDroxStateStopped = 7;

// Keep-alive: one KEEP_ALIVE every this many Worker ticks.
inline constexpr int kDroxKeepAliveTicks = 25;

// Ownership and threads
//
// A mode is owned by its streamer. It owns its HTTP client (which owns the tunnel object), the
// tunnel information and the control buffer. The streamer calls connect, disconnect, forceIntra,
// getTrafficCounters (and, for talk, sendAudio) from the connection's threads; everything else -
// tunnel events, socket and request completions, the keep-alive tick - runs on the Worker.
//
// connect posts the set-up to the Worker, so the tunnel's first event can never overtake the
// mode's record of its tunnel object. Every completion the mode hands out carries its close
// guard: the destructor closes the guard first (waiting for a completion that is running), so a
// late callback finds the guard closed and does nothing, whatever memory the mode had. The
// control state is atomic; every stop path moves it to 7 by one exchange, so a stop is reported
// once whichever thread gets there first. The control buffer, the parsed strings and the loss
// count belong to the Worker.
//
// disconnect closes the tunnel and the client's connections but keeps the client allocated until
// the destructor: a disconnect called on the Worker from inside one of the client's callbacks
// must not wait for that callback. Destroy a mode from a thread that is not running one of its
// callbacks, while its Worker still runs.
class BaseMode_Drox {
public:
    using StatusCallback = std::function<void(e_streamerdrox_status_code code, std::uintptr_t a, std::uintptr_t b)>;

    BaseMode_Drox(t_droxmode_info& info, StatusCallback status);
    virtual ~BaseMode_Drox();

    BaseMode_Drox(const BaseMode_Drox&) = delete;
    BaseMode_Drox& operator=(const BaseMode_Drox&) = delete;

    // Sets up the client, the tunnel and keep-alive on the Worker; 0.
    virtual int connect();
    // FORCE_INTRA, sent from the Worker; 0.
    virtual int forceIntra();
    virtual int disconnect() = 0;
    virtual void idle() {}
    // Talk only: -1 for the media modes.
    virtual int sendAudio(const t_TalkFrame* /*frame*/) { return -1; }

    // Reads and resets the byte counters.
    void getTrafficCounters(std::uint32_t* video, std::uint32_t* audio);

    std::int32_t state() const { return state_.load(); }
    std::int32_t stopCode() const { return stopCode_.load(); }
    const t_droxmode_info& info() const { return info_; }

protected:
    virtual void onTunnelCreated() = 0;
    virtual void onTunnelData() = 0;
    // Talk: status 25 for every failure; media: status 11 with the code.
    virtual bool isTalk() const { return false; }

    // Worker side.
    void onTunnelStatus(HTTP::t_tunnelinfo_status_code code);
    void onKeepAliveTick();
    // Every Worker tick, before the keep-alive count: a mode's own checks.
    virtual void onTick() {}
    int sendSetup();
    int sendStartStream();
    int sendGetLocation();
    int sendForceIntra();
    // Frames and sends one request; -1 (nothing sent) without a tunnel or when it does not fit.
    // A droppable one (KEEP_ALIVE, FORCE_INTRA) is refused, -2, while the tunnel's POST half
    // holds its bound of unwritten bytes; the dialogue's requests go whatever waits.
    int sendMessage(std::string_view text, bool droppable = false);

    // Moves the state to 7 unless it is there already; true for the caller that did.
    bool enterStopped();
    // State 7, the stop code and status 11 (code, 0), once.
    void stopWith(std::int32_t code);
    // The second half of stopWith for a caller that moved the state itself (first: it did).
    void reportStop(bool first, std::int32_t code);
    // A state change on the Worker that a stop has not overtaken.
    bool advance(std::int32_t from, std::int32_t to);
    void report(e_streamerdrox_status_code code, std::uintptr_t a = 0, std::uintptr_t b = 0);

    // Appends the tunnel's delivery to the control buffer; false (nothing appended) when it would
    // exceed 3,999 bytes.
    bool appendControl(const std::uint8_t* data, std::uint32_t length);
    // State 1: the tunnel reply header when it is whole (parsed, removed, state 2); false while
    // it is not.
    bool takeTunnelHeader();
    // The first whole message held (its text without the length bytes); false while none is.
    bool frontMessage(std::string_view* text);
    // Removes the first message.
    void dropFrontMessage();
    void parseSetupReply(std::string_view text);
    // The control dialogue of the media modes (the codes and the log tag differ by transport).
    void mediaTunnelData(std::int32_t noTunnelCode, std::int32_t overflowCode, const char* tag);
    // Media modes: the SETUP reply was accepted (state 3) / START_STREAM went out (state 4).
    virtual void startMedia() {}
    virtual void onStartStreamSent() {}

    // Closes the tunnel (status 2 when there was one), disconnects the client (status 4) and
    // unregisters keep-alive: the first steps of every mode's disconnect.
    void closeControl(bool reportClient);
    // The guard every derived destructor closes first, before its own members go.
    void closeGuard() { CloseGuard_WaitClose(guard_); }

    // Log prefix: "proxy-host" as the log lines print it.
    const char* host() const { return info_.host.c_str(); }

    t_droxmode_info& info_;
    StatusCallback status_;
    Worker* worker_;
    CloseGuard guard_;
    std::unique_ptr<HTTPClientObj> client_;
    t_streamermedia_buffer record_{};
    std::unique_ptr<TunnelInfo_drox> tunnelInfo_;
    std::atomic<HTTP::ITunnelObject*> tunnel_{nullptr};
    std::atomic<std::int32_t> state_{kDroxStateWaitHeader};
    std::atomic<std::int32_t> stopCode_{1};
    std::atomic<bool> clientClosed_{false};

    // Worker only.
    std::string sessionLine_;
    std::string audioPort_;
    std::string videoPort_;
    std::string sid_;
    std::string audioMode_;
    std::string videoCodecName_;
    std::string audioCodecName_;
    std::array<std::uint8_t, kDroxControlBuffer> tunnelBuffer_{};
    std::array<std::uint8_t, kDroxControlBuffer> control_{};
    std::uint32_t held_ = 0;
    int keepAliveTicks_ = 0;
    DroxLossCounter loss_;
    // Control messages refused at the tunnel's bound (logged sparingly).
    std::uint64_t droppedMessages_ = 0;

    std::atomic<int> timerIndex_{-1};
    std::atomic<std::uint32_t> videoBytes_{0};
    std::atomic<std::uint32_t> audioBytes_{0};

private:
    void setUp();
};

}  // namespace QNTR::Network
