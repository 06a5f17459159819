// The scripted RTSP peer (rtsp_script_server.py) started on 127.0.0.1 with a free port: a small
// RTSP server that streams interleaved RTP over the RTSP connection and misbehaves on demand
// (RTCP BYE, refused or odd in-band replies, replies larger than any client buffer, replies held
// back), and records what it received so that a test can see what went on the wire. The same
// port serves the session tunnelled through HTTP (a GET and a POST paired by "x-sessioncookie"),
// where every scenario works alike.
#pragma once

#include "testpeers/PeerProcess.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testpeers {

struct RtspScriptOptions {
    // One RTP packet per track set up every this many milliseconds.
    int packetIntervalMs = 20;
    // An RTCP sender report on the video RTCP channel every N video packets; 0 for none.
    int senderReportEvery = 0;
    // After N video packets: one write with an RTCP BYE (after a sender report, or alone), a
    // second BYE and two more RTP packets, then no more media. 0 for none.
    int byeAfter = 0;
    std::string byeMedium = "video";  // "video" or "audio"
    bool byeAlone = false;
    // Status and body of every reply to an in-band request after the first PLAY (PAUSE,
    // PLAY, OPTIONS, SET_PARAMETER, GET_PARAMETER); TEARDOWN always gets 200.
    int actionStatus = 200;
    std::string actionBody{};
    // Status of SET_PARAMETER replies; 0 = actionStatus.
    int keepAliveStatus = 0;
    // SET_PARAMETER replies wait until a request of another method arrives (then go first).
    bool holdKeepAliveReply = false;
    // "header" or "body": after hugeAfter video packets, an unsolicited in-band reply whose
    // header or body is 70000 bytes long; empty for none.
    std::string hugeReply{};
    int hugeAfter = 5;
    // "same" or "separate": an unsolicited empty "200 OK" with another CSeq just before the
    // DESCRIBE reply, in its write or in one of its own; empty for none.
    std::string strayBeforeDescribe{};
    // "bignonce", "algorithm" or "authint": DESCRIBE is answered 401 with a Digest challenge no
    // client can answer; empty for none.
    std::string unusableChallenge{};
    // The "timeout=" of the Session header, in seconds.
    int sessionTimeoutSeconds = 60;
    // After PLAY: 200 RTCP sender reports with every video packet; and the peer reads nothing
    // more from the connection (over the tunnel: from the POST half).
    bool floodSenderReports = false;
    bool readNothingAfterPlay = false;
    // Every SETUP, whatever its transport, is answered with this status and no session when it
    // is not 200 (a server refusing the transports).
    int setupStatus = 200;
    // TEARDOWN is recorded but never answered; the media go on until the client closes.
    bool teardownUnanswered = false;
    // "Server: <text>" in every reply; empty for none.
    std::string serverHeader{};
    // The video track's rtpmap encodings, one a=rtpmap:96 line each, in order; empty for the
    // one H264/90000 line. The media sent stays H.264.
    std::vector<std::string> videoRtpmaps{};
    // Scalable video: whole SEI NAL units in hex (header included) that the key access units
    // carry in turn, a key unit every svcKeyEvery units; empty for the plain stream.
    std::vector<std::string> svcSeis{};
    int svcKeyEvery = 5;
    int lifetimeSeconds = 60;
    PeerOptions process{};
};

// One line of the peer's record.
struct RtspScriptRecord {
    int connection = 0;     // 1 for the first connection accepted
    long milliseconds = 0;  // since the peer started
    std::string what{};     // "REQUEST", "FRAME", "BYE", "CLOSED"
    std::string method{};   // REQUEST: the method
    int number = 0;         // REQUEST: the CSeq; FRAME, BYE: the channel
};

// A running scripted peer. The constructor throws PeerError when it cannot start; the
// destructor stops it and removes its record file. Not thread-safe.
class RtspScriptServer {
public:
    explicit RtspScriptServer(RtspScriptOptions options = {});
    ~RtspScriptServer();

    RtspScriptServer(const RtspScriptServer&) = delete;
    RtspScriptServer& operator=(const RtspScriptServer&) = delete;

    std::uint16_t port() const { return process_.port(); }
    const RtspScriptOptions& options() const { return options_; }
    // Everything recorded so far, in order.
    std::vector<RtspScriptRecord> records() const;
    // The requests recorded so far with this method ("" for all), in order.
    std::vector<RtspScriptRecord> requests(std::string_view method = {}) const;

    int stop() { return process_.stop(); }

    static std::vector<std::string> command(const RtspScriptOptions& options, const std::string& recordPath);

private:
    RtspScriptOptions options_;
    std::string recordPath_;
    PeerProcess process_;
};

}  // namespace testpeers
