// The RTSP streamer: one RTSP client session (RFC 2326) turned into streamer events for the
// connection and into parser input, one RTP packet (RFC 3550 section 5.1 header) at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "CloseGuard.h"
#include "IStreamer.h"
#include "JaskPayloadMap.h"
#include "RTSPClient.h"
#include "RTSPClientOption.h"

namespace QNTR {

class Worker;
class PacketParser;

// Builds the RTSP streamer (stream type 4) from a creation record: 0 with *out set, -1 when the
// record is refused (size tag, empty host) or memory runs out (*out is then null).
int StreamerQNTRRTSP_Create(IStreamer** out, const t_StreamerCreateInfo& info);

// The streamer owns one RTSP client, fills its option record from the streamer options, turns
// the client's events into streamer events and hands every RTP packet to the packet parser.
//
// Ownership and threads
//
// The connection calls the slots on its own threads (caller, monitor, and the Worker for
// pauseReceive/disconnect from inside a delivery). The RTSP client's mode calls the media
// callback and the event function on the Worker of the option record, inside its guarded
// handlers - except that a stop with a non-zero client reason reports on the thread that asked
// for it. The streamer keeps no lock around its slots:
// - the client is created once by the first connect and destroyed only by the destructor; the
//   pointer is atomic so that the other slots, called after connect on other threads, see it;
// - the option record is embedded and shared with the mode by pointer. It is written by
//   setOptions before connect; after connect only the Worker touches it (the mode writes the
//   codecs and the request path, the event function the media mask). setOptions/updateOptions
//   therefore belong before connect;
// - the media mask, stopped and connected-reported flags are atomics: the mask is changed on the
//   Worker and read there, the flags are set on the connection's threads and the Worker;
// - the payload map handed to the parser and the sender-report record live in the streamer and
//   are touched only by the event function (Worker).
//
// A failure the client reports while connect is still running (it cannot create its socket,
// say) is not raised inside connect: connect defers it and posts it to the Worker, where the
// connection expects its events; a connect refused without any event is reported the same way,
// as a failed connection (eOnProtocolChanged (1, 0)). The posted work runs under the streamer's
// close guard, so it does nothing once the destructor has begun.
//
// The destructor disconnects with reason 1 (TEARDOWN while streaming) and destroys the client;
// the TCP mode writes a TEARDOWN still owed on the Worker before it closes its socket (bounded
// wait). Never destroy the streamer from inside its media callback or event function.
class StreamerQNTRRTSP : public IStreamer {
public:
    StreamerQNTRRTSP(Worker* worker, const std::string& host, std::uint32_t port, const std::string& user,
                     const std::string& password, StreamerStatusCallback status);
    ~StreamerQNTRRTSP() override;

    int setOptions(const t_StreamerOption& options) override;
    int updateOptions(const t_StreamerOption& options) override;
    int setDataCallback(StreamerDataCallback callback) override;
    int setPacketParser(PacketParser* parser) override;
    int setSocketCallback(StreamerSocketCallback callback) override;
    int connect() override;
    int pause() override;
    int resume() override;
    int forceIFrame() override;
    int setScale(float scale) override;
    int disconnect(int reason) override;
    int startTalk(const t_TalkBlock& talk, StreamerTalkPump pump, std::uint32_t value) override;
    int sendTalkData(const t_TalkFrame& frame) override;
    int stopTalk() override;
    int pauseReceive() override;
    int resumeReceive() override;
    int getTrafficCounters(std::uint32_t* received, std::uint32_t* sent) override;
    int setFrameRate(std::uint32_t value) override;
    int getBitrate(float* bitsPerSecond) override;
    int getSocketInfo(t_StreamerSocketInfo* info) override;
    int customPlay(const t_StreamerCustomPlay& block) override;

    // The client's stop reason for a disconnect reason 0 to 4; -1 for others (nothing stops).
    static int clientStopReason(int reason);

private:
    friend class StreamerQNTRRTSPTestAccess;

    // The client's media callback (owner = the streamer).
    static void onMedia(void* owner, void* reserved, Network::RTSP::t_RTSPPacket* packet, std::int32_t length,
                        std::int32_t size);
    void handleMedia(Network::RTSP::t_RTSPPacket* packet, std::int32_t length);
    // The client's event function: defers while connect runs on this thread, else handles.
    void onEvent(std::uint64_t code, std::uint64_t value, std::uint64_t extra);
    void handleEvent(std::uint64_t code, std::uint64_t value, std::uint64_t extra);
    // Posts the events deferred by connect to the Worker.
    void postDeferred(std::vector<std::uint64_t> events);
    void shrinkMediaMask(std::int32_t bit, std::uint32_t noneLeftEvent);
    void setParserOption(std::uint32_t option, const void* value, std::uint32_t length);
    void raiseStatus(std::uint32_t code, std::uintptr_t a = 0, std::uintptr_t b = 0);
    // The client when there is one; the action slots return -1 without it.
    Network::RTSP::RTSPClient* client() const { return client_.load(); }
    int action(std::int32_t action, std::int32_t level, const Network::RTSP::t_RTSPCustomPlay* play);
    // The request path for log lines: the record's on the Worker, the one set last elsewhere.
    const char* logPath() const;

    Network::RTSP::t_RTSPClientOption option_;
    std::atomic<Network::RTSP::RTSPClient*> client_{nullptr};
    // The request path as set by the options, for log lines written off the Worker (the mode
    // may replace the record's path with the aggregate URL on the Worker).
    std::string requestPath_;
    std::atomic<PacketParser*> parser_{nullptr};
    StreamerStatusCallback status_;
    Worker* worker_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> connectedReported_{false};
    std::atomic<std::int32_t> mediaMask_{Network::RTSP::kRTSPMediaAudio | Network::RTSP::kRTSPMediaVideo};

    // Events raised while connect runs, on connect's thread: code, value, extra (numbers only).
    std::atomic<std::thread::id> connectingThread_{};
    std::vector<std::uint64_t> deferred_;
    CloseGuard closeGuard_;

    // Worker only.
    JaskPayloadMap payloadMap_;
    t_JaskSenderReport senderReport_{};
};

}  // namespace QNTR
